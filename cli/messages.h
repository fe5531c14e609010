// Every line the program prints on standard output, made here and nowhere
// else: the banner, the usage text, the option help, the three reports and
// every message. The runs choose which line and when.
#ifndef WADRIX_CLI_MESSAGES_H_
#define WADRIX_CLI_MESSAGES_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "convert/dump_result.h"
#include "convert/dump_shape.h"
#include "convert/dump_window.h"
#include "convert/elf_file.h"
#include "convert/file_format.h"
#include "convert/layout.h"
#include "convert/placement.h"
#include "convert/record_file.h"

namespace wadrix {

inline constexpr char kBanner[] = "Produce an IK dump of a binary file.\n\n";
inline constexpr char kUsage[] =
    "Usage  : Wadrix <input_file> <output_file> [FlashSize ImageSize]\n"
    "Example: Wadrix data.bin data.ik 4194304 131072                 \n"
    "\n"
    "FlashSize - size of the SPI BFM flash on the emulator           \n"
    "ImageSize - size of the top part of the binary to be converted  \n"
    "Sizes are in bytes                                              \n";
/// Follows the usage text after a command-line error in a run with options.
inline constexpr char kUsageOptions[] =
    "Options: Wadrix --help lists them; Wadrix --to-binary reads a dump back\n";

// The one line that ends a failed run, by cause.
inline constexpr char kOpenInputFailed[] = "Error opening input file \n";
inline constexpr char kCreateOutputFailed[] = "Error creating output file \n";
inline constexpr char kSameFile[] = "Error - input and output are the same file \n";
inline constexpr char kSameAsMessages[] = "Error - output and standard output are the same file \n";
inline constexpr char kSeekEndFailed[] = "Error - can't seek to the end of file \n";
inline constexpr char kTellFailed[] = "Error - can't ftell() \n";
inline constexpr char kBadFlashSize[] = "Bad FlashSize argument\n";
inline constexpr char kBadImageSize[] = "Bad ImageSize argument\n";
inline constexpr char kWriteError[] = "Error writing output file \n";
inline constexpr char kReadError[] = "Error reading input file \n";
inline constexpr char kOutOfMemory[] = "Error - not enough memory \n";

/// A name (a file's, or an argument as given) as messages with options show
/// it: each control character (below 0x20, and 0x7f) escaped, as \t, \n, \r
/// or \xNN, so that no name can break a message line or forge one. Every
/// other byte is kept.
std::string EscapedName(std::string_view name);

/// A byte address as messages show it: lower-case hex after 0x.
std::string HexAddress(uint64_t value);

/// The lines (without their ends) that refuse a flash size given as `shown`:
/// not whole words of `word_bytes`, or too large.
std::string FlashNotWordsMessage(const std::string& shown, uint32_t word_bytes = 4);
std::string FlashTooLargeMessage(const std::string& shown);

/// One line for each option, as --help prints them.
extern const char kOptionsHelp[];

/// The text --help prints, and --version.
void PrintHelp(FILE* messages);
void PrintVersion(FILE* messages);

/// The line that refuses a command line, then the usage text with its
/// pointer to the options.
void PrintCommandLineError(const ArgumentError& error, FILE* messages);
/// The line that refuses the count of positional arguments in a run with
/// options, naming the first one too many or what is missing, then the
/// usage text with its pointer to the options.
void PrintCountError(const Arguments& arguments, FILE* messages);

/// The lines of a dump under way and done.
void PrintConverting(FILE* messages);
void PrintDone(FILE* messages);

/// A file of a run with options that cannot be opened, named as `shown`;
/// `too_many_open` when the cause is that too many files are open.
void PrintCannotOpen(const std::string& shown, bool too_many_open, FILE* messages);
/// An added file or a part that cannot be positioned at its end (a pipe),
/// named as `shown`; and an added file whose size is 2 GiB or more.
std::string NamedSeekEndMessage(const std::string& shown);
std::string NamedTooLargeMessage(const std::string& shown);
/// An added file that failed, or ended early, while it was read.
void PrintAddedReadFailure(const std::string& shown, FILE* messages);
/// The input positioned where the image starts, at a FileOffset it cannot
/// reach.
void PrintSeekOffsetFailure(int32_t file_offset, FILE* messages);
/// The line that refuses an output that is the added file named `shown`.
std::string SameAsAddedFileMessage(const std::string& shown);
/// A dump that changed between --to-binary's two readings. Takes no memory.
void PrintDumpChanged(const std::string& shown, FILE* messages);

/// The line (without its end) that refuses --to-binary's sizes as judged,
/// where each size and address must be a multiple of `multiple`.
std::string RequestMessage(const RequestJudgement& judged, const BinaryRequest& request,
                           uint64_t multiple);
/// The line that refuses parts of one flash that end at different bytes:
/// the part named `shown` ends at byte `end`, the first part, `first_shown`,
/// at first_end.
std::string PartEndsMessage(const std::string& shown, uint64_t end, const std::string& first_shown,
                            uint64_t first_end);

/// What a dump read back describes: the whole flash, or one part of a flash
/// side by side with others, whose end is its own.
enum class DumpSpan { kFlash, kPart };
/// The line (without its end) that refuses bytes asked for where they cannot
/// be written, from a dump of `span`.
std::string WindowMessage(WindowFault fault, const BinaryRequest& request, DumpSpan span);
/// The line that refuses a dump at fault on `line`, named as `shown`, read in
/// words of word_bytes, of `span`.
std::string BadDumpMessage(const std::string& shown, uint64_t line, const DumpFaultDetail& fault,
                           uint32_t word_bytes, DumpSpan span);
/// The report of a dump read back.
void PrintBinaryReport(const BinaryResult& result, FILE* messages);

/// The five report lines, each value as signed decimal.
void PrintReport(const Placement& placement, FILE* messages);

/// A flash size as the command line gave it, or as it was worked out, and
/// the image size likewise.
struct ShownSizes {
  std::string flash;
  std::string image;
};

/// What an addressed file placed, for its report line: its flash file
/// index, format, pieces and bytes, and its lowest and highest flash byte.
struct PlacedFile {
  size_t file;
  FileFormat format;
  uint64_t pieces;
  uint64_t bytes;
  uint64_t lowest;
  uint64_t highest;
};

/// The report of a whole flash: the five lines in 64 bits, a line for each
/// added file named in `names` (the input first) in command-line order (a raw
/// one's size and place, an addressed one's from `placed`), and the fill byte.
void PrintFlashReport(const LayoutRequest& request, const Layout& layout,
                      const std::vector<std::string>& names, const std::vector<PlacedFile>& placed,
                      std::optional<uint8_t> fill, FILE* messages);

/// The line (without its end) that refuses a layout, naming the file and the
/// numbers as given; `formats` holds each file's format (kUnknown for the raw
/// ones), to name an addressed file's place in it, `base` the --base.
std::string LayoutMessage(const Layout& layout, const LayoutRequest& request,
                          const ShownSizes& shown, const std::vector<std::string>& names,
                          const std::vector<FileFormat>& formats, uint64_t base);

/// The line that refuses an added file without @ADDRESS that is none of the
/// formats that carry their own addresses.
void PrintNoAddressedFormat(const std::string& shown, FILE* messages);

/// The line that reports a malformed Intel HEX or S-record file (`format`),
/// naming its line and what is wrong. Not for kReadFailed and kNoMemory.
void PrintRecordFault(const std::string& shown, FileFormat format, const RecordFault& fault,
                      FILE* messages);

/// The line that reports a malformed ELF file, naming the byte offset and
/// what is wrong. Not for kReadFailed.
void PrintElfFault(const std::string& shown, const ElfFault& fault, FILE* messages);

/// The line that refuses an output, named `shown`, that is the output named
/// `other` before it (both escaped as EscapedName does).
void PrintOutputsSameFile(const std::string& shown, const std::string& other, FILE* messages);

/// The line (without its end) that refuses a shape for a flash whose size is
/// shown as `shown`, naming the numbers and, for a partly covered word, the
/// file among `names`.
std::string ShapeMessage(const ShapeJudgement& judgement, const DumpShape& shape,
                         const ShownSizes& shown, const std::vector<std::string>& names);

/// The report line of a shape other than the IK dump's:
/// "Shape      = 8-byte words, big-endian", then ", 2 lanes of 1 byte" with lanes.
void PrintShapeReport(const DumpShape& shape, FILE* messages);

}  // namespace wadrix

#endif  // WADRIX_CLI_MESSAGES_H_
