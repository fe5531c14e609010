/*
 * Builds the text of the program's messages: command-line refusals followed by the usage, and
 * failures to open, seek or read a file. It also words refusals of a layout, window, request or
 * shape, faults in dumps, records and ELF files, and the reports of a finished conversion. Names
 * from the command line or from files pass through EscapedName, so control bytes print as escapes.
 * Functions named ...Text or ...Message return strings, and those named Print... write straight to
 * the given stream. The switches over fault kinds give an empty string when there is no fault.
 */
#include "cli/messages.h"

#include <cinttypes>
#include <cstdint>

namespace wadrix {

// Printed by PrintHelp after kUsage and a newline.
const char kOptionsHelp[] =
    "Options:\n"
    "  --flash-size=SIZE     size of the flash in bytes, in place of FlashSize\n"
    "  --image-size=SIZE     convert the last SIZE bytes of the input, in place of ImageSize\n"
    "  --at=ADDRESS          byte address where the input's converted bytes begin\n"
    "                        (without it they end at the top of the flash)\n"
    "  --add=FILE@ADDRESS    also place the whole of FILE from byte ADDRESS; may be repeated\n"
    "  --add=FILE            also place an ELF, Intel HEX or S-record FILE at the addresses\n"
    "                        it gives (less --base); may be repeated\n"
    "  --base=ADDRESS        the address of flash byte 0 in those files (default 0)\n"
    "  --fill=BYTE           cover the whole flash: words no file holds, and the last\n"
    "                        1 to 3 bytes of a file, are BYTE\n"
    "  --word-bytes=W        each line's word has W bytes: 1, 2, 4 (the default), 8 or 16;\n"
    "                        addresses count W-byte words\n"
    "  --byte-order=ORDER    little (the default: the first byte is the least significant)\n"
    "                        or big\n"
    "  --lanes=N             the flash is N parts side by side (2, 4 or 8), each dumped to\n"
    "                        the output name with its one %d replaced by the part's number\n"
    "  --lane-bytes=K        with --lanes: the flash's K-byte groups (1, 2, 4 or 8; default 1)\n"
    "                        go to the parts in turn\n"
    "  --to-binary           read a dump (or any 32-bit $readmemh file) back to its bytes:\n"
    "                        Wadrix --to-binary [options] <dump_file> <output_file>\n"
    "  --help                print this text\n"
    "  --version             print the version\n"
    "SIZE and ADDRESS are decimal, or hexadecimal after 0x, optionally followed by\n"
    "K, M, G, KiB, MiB or GiB (1024, 1024^2, 1024^3); BYTE is 0 to 255, decimal or 0x hex.\n";

// Keeps every byte from 0x20 up except 0x7f, so bytes above 0x7f, as in UTF-8 names, pass
// unchanged. Tab, newline and carriage return become \t, \n and \r, and any other control byte or
// 0x7f becomes \xNN. Example: a name holding byte 0x1b shows as \x1b. The reserve is only a lower
// bound, as escapes lengthen the text.
std::string EscapedName(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
    } else if (c == '\t' || c == '\n' || c == '\r') {
      shown += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
    } else {
      char escaped[8];
      // The text is at most five characters with its terminator: \x, two lowercase digits and the
      // NUL, so it fits in eight bytes.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(byte));
      shown += escaped;
    }
  }
  return shown;
}

// Lowercase hex without padding after 0x, e.g. 4096 gives 0x1000. The largest 64-bit value takes
// 18 characters plus the terminator, within the 24.
std::string HexAddress(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

// Carries no trailing newline, unlike the seek, size and same-file messages below.
std::string FlashNotWordsMessage(const std::string& shown, uint32_t word_bytes) {
  return "Error - FlashSize " + shown + " is not a multiple of " + std::to_string(word_bytes);
}

std::string FlashTooLargeMessage(const std::string& shown) {
  return "Error - FlashSize " + shown + " is larger than 4 GiB (4294967296 bytes)";
}

namespace {

// Wordings shared by several argument refusals, so each refusal describes a value in the same
// words.
constexpr char kSizeSyntax[] =
    "a decimal or 0x hex number, optionally followed by K, M, G, KiB, MiB or GiB";
constexpr char kByteSyntax[] = "a byte, 0 to 255, decimal or 0x hex";
constexpr char kPast64Bits[] = "past 64 bits (at most 18446744073709551615)";

// The line (without "Error - " and its end) that refuses a command line.
std::string ArgumentErrorText(const ArgumentError& error) {
  // Only the value the user gave is escaped; option names in the fixed text are not. called names
  // the value ADDRESS when the refused value is an address.
  const std::string given = EscapedName(error.given);
  const char* const called = error.of_address ? "ADDRESS" : "the value";
  switch (error.fault) {
    case ArgumentFault::kNone:
      break;
    case ArgumentFault::kUnknownOption:
      return "unknown option " + given +
             "; the options are --flash-size, --image-size, --at, --add, --base, --fill, "
             "--word-bytes, --byte-order, --lanes, --lane-bytes, --to-binary, --help and "
             "--version";
    case ArgumentFault::kTakesNoValue:
      return given + " takes no value";
    case ArgumentFault::kNeedsValue:
      return given + " needs a value";
    case ArgumentFault::kGivenTwice:
      return given + " is given twice";
    case ArgumentFault::kNotANumber:
      // With of_address set the line says ADDRESS must be a number of the size syntax; otherwise
      // it says the value must be.
      return given + ": " + called + " must be " + kSizeSyntax;
    case ArgumentFault::kPast64Bits:
      return given + ": " + called + " is " + kPast64Bits;
    case ArgumentFault::kNotFileAtAddress:
      return given + ": the value must be FILE@ADDRESS";
    case ArgumentFault::kNotAByte:
      return given + ": the value must be " + kByteSyntax;
    case ArgumentFault::kFlashSizeTwice:
      return "FlashSize is given both as an argument and as --flash-size";
    case ArgumentFault::kImageSizeTwice:
      return "ImageSize is given both as an argument and as --image-size";
    case ArgumentFault::kNotForToBinary:
      return given +
             " does not apply to --to-binary, which takes --flash-size, --image-size, --at, "
             "--fill, --word-bytes, --byte-order, --lanes and --lane-bytes";
    case ArgumentFault::kImageSizeWithoutPlace:
      return "--image-size needs --flash-size or --at with --to-binary, to tell where its "
             "bytes are";
    case ArgumentFault::kNotAWordSize:
      return given + ": the value must be 1, 2, 4, 8 or 16";
    case ArgumentFault::kNotAByteOrder:
      return given + ": the value must be little or big";
    case ArgumentFault::kNotALaneCount:
      return given + ": the value must be 2, 4 or 8";
    case ArgumentFault::kNotALaneSize:
      return given + ": the value must be 1, 2, 4 or 8";
    case ArgumentFault::kLaneBytesWithoutLanes:
      return "--lane-bytes needs --lanes";
    case ArgumentFault::kNotAPartPattern:
      return given +
             ": with --lanes, the output name must hold one %d, for the part's number, "
             "and no other %";
    case ArgumentFault::kNotADumpPattern:
      return given +
             ": with --lanes, the dump's name must hold one %d, for the part's number, "
             "and no other %";
    case ArgumentFault::kNeedsInput:
      return given + " is about <input_file>, which is not given";
  }
  return "";
}

// The line that refuses the count of positional arguments.
std::string CountText(const Arguments& arguments) {
  // The first unexpected argument is reported before any count. Without one, both names are
  // missing when no positional argument was given and either --to-binary is set or no --add file
  // was given. With --add files and no positional argument, or with one positional argument, only
  // <output_file> is named.
  const std::string see = "; see Wadrix --help\n";
  if (arguments.first_extra != nullptr) {
    return "Error - " + EscapedName(arguments.first_extra) + ": unexpected argument" + see;
  }
  const std::string input = arguments.to_binary ? "<dump_file>" : "<input_file>";
  if (arguments.positional_count == 0 && (arguments.to_binary || arguments.added.empty())) {
    return "Error - " + input + " and <output_file> are missing" + see;
  }
  return "Error - <output_file> is missing" + see;
}

}  // namespace

// Prints kUsage, a newline, then the options text.
void PrintHelp(FILE* messages) { std::fprintf(messages, "%s\n%s", kUsage, kOptionsHelp); }

// WADRIX_VERSION is joined to the literals around it, so it has to expand to a string literal.
void PrintVersion(FILE* messages) { std::fputs("Wadrix " WADRIX_VERSION "\n", messages); }

// The refusal's line comes first, then kUsage and kUsageOptions with nothing between them.
void PrintCommandLineError(const ArgumentError& error, FILE* messages) {
  std::fprintf(messages, "Error - %s\n%s%s", ArgumentErrorText(error).c_str(), kUsage,
               kUsageOptions);
}

void PrintCountError(const Arguments& arguments, FILE* messages) {
  // CountText already ends with a newline, so kUsage follows it directly.
  std::fprintf(messages, "%s%s%s", CountText(arguments).c_str(), kUsage, kUsageOptions);
}

void PrintConverting(FILE* messages) { std::fputs("Converting...\n", messages); }

void PrintDone(FILE* messages) { std::fputs("Done.\n", messages); }

// too_many_open selects the line for a full table of open files instead of the plain refusal.
void PrintCannotOpen(const std::string& shown, bool too_many_open, FILE* messages) {
  std::fprintf(messages,
               too_many_open ? "Error - %s: cannot be opened: too many open files\n"
                             : "Error - %s: cannot be opened to be read\n",
               shown.c_str());
}

// Returned with its newline, so it can be passed on as a whole line.
std::string NamedSeekEndMessage(const std::string& shown) {
  return "Error - " + shown + ": can't seek to the end of file\n";
}

std::string NamedTooLargeMessage(const std::string& shown) {
  return "Error - " + shown + ": its size is 2 GiB or more\n";
}

void PrintAddedReadFailure(const std::string& shown, FILE* messages) {
  // One wording covers both a read error and a file that ended before the expected bytes.
  std::fprintf(messages, "Error - %s: reading failed, or it ended early\n", shown.c_str());
}

// The offset is reinterpreted as 32-bit unsigned before printing, so -1 shows as 0xFFFFFFFF and
// 0x7FFFFFFF as itself. Its digits are uppercase, unlike those of HexAddress.
void PrintSeekOffsetFailure(int32_t file_offset, FILE* messages) {
  std::fprintf(messages, "Can't seek in the input file, offset = 0x%lX \n",
               static_cast<unsigned long>(static_cast<uint32_t>(file_offset)));
}

std::string SameAsAddedFileMessage(const std::string& shown) {
  return "Error - " + shown + " and the output are the same file\n";
}

void PrintDumpChanged(const std::string& shown, FILE* messages) {
  std::fprintf(messages, "Error - %s changed while it was read\n", shown.c_str());
}

// The window is named by what was asked: an image size of 256 at address 0x1000 reads "the 256
// bytes from 0x1000", and with neither set it reads "the top bytes". The flash size prints as 0
// when none was given. span picks "parts" or "dump" for the highest-word fault. No trailing
// newline is added here.
std::string WindowMessage(WindowFault fault, const BinaryRequest& request, DumpSpan span) {
  const std::string count = request.image_size ? std::to_string(*request.image_size) + " " : "";
  const std::string window = request.address
                                 ? "the " + count + "bytes from " + HexAddress(*request.address)
                                 : "the top " + count + "bytes";
  switch (fault) {
    case WindowFault::kNone:
      break;
    case WindowFault::kOutsideFlash:
      return "Error - " + window + " do not lie inside the flash of " +
             std::to_string(request.flash_size.value_or(0)) + " bytes";
    case WindowFault::kPastLastWord:
      return "Error - " + window + " lie past the last word address ffffffff";
    case WindowFault::kPastHighestWord:
      return "Error - " + window + " begin past the end of the highest word of the " +
             (span == DumpSpan::kPart ? "parts" : "dump");
  }
  return "";
}

std::string RequestMessage(const RequestJudgement& judged, const BinaryRequest& request,
                           uint64_t multiple) {
  // multiple is the step that every not-a-multiple fault names, and unset sizes and addresses
  // print as 0. kWindow reuses WindowMessage with the whole flash as its span.
  const std::string flash = std::to_string(request.flash_size.value_or(0));
  switch (judged.fault) {
    case RequestFault::kNone:
      break;
    case RequestFault::kFlashNotWords:
      return FlashNotWordsMessage(flash, static_cast<uint32_t>(multiple));
    case RequestFault::kFlashTooLarge:
      return FlashTooLargeMessage(flash);
    case RequestFault::kAddressNotWords:
      return "Error - address " + HexAddress(request.address.value_or(0)) +
             " is not a multiple of " + std::to_string(multiple);
    case RequestFault::kImageNotWords:
      return "Error - ImageSize " + std::to_string(request.image_size.value_or(0)) +
             " is not a multiple of " + std::to_string(multiple);
    case RequestFault::kWindow:
      return WindowMessage(judged.window_fault, request, DumpSpan::kFlash);
  }
  return "";
}

std::string PartEndsMessage(const std::string& shown, uint64_t end, const std::string& first_shown,
                            uint64_t first_end) {
  // Example: a part ending at byte 512 against a first part ending at 1024 reads "... ends at byte
  // 512, but ... at byte 1024: the parts of a flash end together".
  return "Error - " + shown + " ends at byte " + std::to_string(end) + ", but " + first_shown +
         " at byte " + std::to_string(first_end) + ": the parts of a flash end together\n";
}

namespace {

// The highest word address a dump of words of word_bytes may give: ffffffff,
// or, for words of more than 4 bytes, that of the last word to end by byte
// 16 GiB, where the reading's address space ends.
uint64_t LastDumpAddress(uint32_t word_bytes) {
  // A 4-byte word at 0xffffffff ends at byte 2^34, and wider words keep that same bound in bytes.
  // So 8-byte words stop at 0x7fffffff (2^31 words) and 16-byte words at 0x3fffffff.
  return word_bytes <= 4 ? 0xffffffff : (uint64_t{1} << 34) / word_bytes - 1;
}

// A word of more than 4 bytes given twice: its address, and the value it is
// now given, 2 x word_bytes digits.
std::string GivenTwiceText(const DumpFaultDetail& fault, uint32_t word_bytes) {
  // The address is lowercase hex without padding or 0x. Each of now_word's word_bytes bytes
  // follows in index order as two lowercase digits, so an 8-byte word gives 16 digits. No previous
  // value is shown for words this wide.
  char address[24];
  std::snprintf(address, sizeof address, "%" PRIx32, fault.address);
  std::string now;
  for (uint32_t i = 0; i < word_bytes; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(fault.now_word[i]));
    now += byte;
  }
  return std::string("the word at address ") + address +
         " was given before with another value, now " + now;
}

// What is wrong with a refused dump, as its line tells it after the line's
// number: an item in double quotes as it stands in the dump, each byte that
// does not print as \xNN, with "..." after the bytes of one cut short.
std::string DumpFaultText(const DumpFaultDetail& fault, uint32_t word_bytes, DumpSpan span) {
  // Only bytes 0x21 to 0x7e stand as they are. Unlike in EscapedName, a space, tab or newline and
  // any byte above 0x7e become \xNN, so a space shows as \x20.
  std::string quoted = "\"";
  for (const char c : fault.item) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > ' ' && byte < 0x7f) {
      quoted += c;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    quoted += escaped;
  }
  quoted += fault.item_cut ? "...\"" : "\"";
  // The cases that build their line from numbers fill this buffer and fall through to the final
  // return. The others return at once, and kNone leaves the buffer empty.
  char numbers[96] = "";
  switch (fault.kind) {
    case DumpFault::kNone:
      break;
    case DumpFault::kNotHexWord:
      return quoted + " is not a hex word";
    case DumpFault::kNotHexAddress:
      return quoted + " is not a hex address";
    case DumpFault::kNoAddress:
      return quoted + " has no address";
    case DumpFault::kUnknownDigit:
      return quoted + " holds an x or z digit";
    case DumpFault::kTooManyDigits:
      // An item that begins with '@' is an address, of 8 digits at most
      // whatever the words' width.
      return quoted + " has more than " +
             std::to_string(!fault.item.empty() && fault.item[0] == '@' ? 8 : 2 * word_bytes) +
             " hex digits";
    case DumpFault::kPastLastAddress:
      std::snprintf(numbers, sizeof numbers, "a word past address %" PRIx64,
                    LastDumpAddress(word_bytes));
      break;
    case DumpFault::kPastFlash:
      std::snprintf(numbers, sizeof numbers,
                    "the word at address %" PRIx32 " lies past %s of %" PRIu64 " bytes",
                    fault.address, span == DumpSpan::kPart ? "its part" : "the flash",
                    fault.flash_size);
      break;
    case DumpFault::kGivenTwice:
      // before and now are printed with 32-bit formats, so words wider than 4 bytes are shown byte
      // by byte by GivenTwiceText instead. Narrower ones are zero-padded to 2 x word_bytes digits:
      // with 2-byte words a value of 0x12 prints as 0012.
      if (word_bytes > 4) return GivenTwiceText(fault, word_bytes);
      // Each value in the 2 x word_bytes digits of the dump's words.
      std::snprintf(numbers, sizeof numbers,
                    "the word at address %" PRIx32 " was %0*" PRIx32 " before, now %0*" PRIx32,
                    fault.address, static_cast<int>(2 * word_bytes), fault.before,
                    static_cast<int>(2 * word_bytes), fault.now);
      break;
    case DumpFault::kCommentNotClosed:
      return "the comment opened here is never closed";
  }
  return numbers;
}

}  // namespace

std::string BadDumpMessage(const std::string& shown, uint64_t line, const DumpFaultDetail& fault,
                           uint32_t word_bytes, DumpSpan span) {
  // line is the dump's line number in decimal. DumpFaultText supplies the rest, and the newline is
  // added here.
  return "Error - " + shown + " line " + std::to_string(line) + ": " +
         DumpFaultText(fault, word_bytes, span) + "\n";
}

// Highest is read whenever Lowest is present, so a result must hold both or neither. The written
// and filled counts print even when no word was read.
void PrintBinaryReport(const BinaryResult& result, FILE* messages) {
  std::fprintf(messages, "WordsRead  = %" PRIu64 "\n", result.words_read);
  if (result.lowest) {
    std::fprintf(messages, "Lowest     = %" PRIu32 "\n", *result.lowest);
    std::fprintf(messages, "Highest    = %" PRIu32 "\n", *result.highest);
  } else {
    std::fputs("Lowest     = none\nHighest    = none\n", messages);
  }
  std::fprintf(messages, "Written    = %" PRIu64 "\n", result.bytes_written);
  std::fprintf(messages, "Filled     = %" PRIu64 "\n", result.words_filled);
}

void PrintReport(const Placement& p, FILE* messages) {
  // Each field is printed in decimal as a long.
  std::fprintf(messages, "FlashSize  = %ld\n", static_cast<long>(p.flash_size));
  std::fprintf(messages, "ImageSize  = %ld\n", static_cast<long>(p.image_size));
  std::fprintf(messages, "FileSize   = %ld\n", static_cast<long>(p.file_size));
  std::fprintf(messages, "Offset     = %ld\n", static_cast<long>(p.offset));
  std::fprintf(messages, "FileOffset = %ld\n", static_cast<long>(p.file_offset));
}

namespace {

// An addressed file's piece as messages name it: the file, and its line
// (records) or segment (ELF); a raw file by its name alone.
std::string PlaceText(const std::vector<std::string>& names, const std::vector<FileFormat>& formats,
                      size_t file, uint64_t place) {
  // place counts segments for an ELF file and lines for record files. A raw file has neither, so
  // only its name is given.
  switch (formats[file]) {
    case FileFormat::kElf:
      return names[file] + " segment " + std::to_string(place);
    case FileFormat::kIntelHex:
    case FileFormat::kSrecord:
      return names[file] + " line " + std::to_string(place);
    case FileFormat::kUnknown:
      break;
  }
  return names[file];
}

// The line that refuses a layout for an addressed file's piece.
std::string AddressedLayoutMessage(const Layout& layout, const ShownSizes& shown,
                                   const std::vector<std::string>& names,
                                   const std::vector<FileFormat>& formats, uint64_t base) {
  // Handles only the faults found at an addressed piece's own address; any other error gives an
  // empty string. For a byte given twice, the other piece is named before this one.
  const std::string place = PlaceText(names, formats, layout.file, layout.place);
  const std::string address = HexAddress(layout.address);
  switch (layout.error) {
    case LayoutError::kBelowBase:
      return "Error - " + place + ": address " + address + " lies below --base " + HexAddress(base);
    case LayoutError::kPastFlashEnd:
      return "Error - " + place + ": address " + address + " lies past the flash of " +
             shown.flash + " bytes from --base " + HexAddress(base);
    case LayoutError::kByteGivenTwice:
      return "Error - " + PlaceText(names, formats, layout.other_file, layout.other_place) +
             " and " + place + " both give flash byte " + address;
    case LayoutError::kPartWordUncovered:
      return "Error - " + place + ": the 4-byte word at flash byte " + address +
             " is covered only partly; --fill completes it";
    default:
      break;
  }
  return "";
}

}  // namespace

std::string LayoutMessage(const Layout& layout, const LayoutRequest& request,
                          const ShownSizes& shown, const std::vector<std::string>& names,
                          const std::vector<FileFormat>& formats, uint64_t base) {
  const std::string& flash = shown.flash;
  const std::string& name = names[layout.file];
  // File 0 is the input and file n is request.added[n - 1], so bytes_of(2) is the second added
  // file's size. The input's address is the one asked for, or else the one the layout chose.
  const auto bytes_of = [&](size_t file) {
    return file == 0 ? static_cast<uint64_t>(request.image_size) : request.added[file - 1].size;
  };
  const auto address_of = [&](size_t file) {
    return file == 0 ? request.input_address.value_or(layout.input_address)
                     : request.added[file - 1].address;
  };
  const auto placed = [&](size_t file) {
    return names[file] + ": " + std::to_string(bytes_of(file)) + " bytes at " +
           HexAddress(address_of(file));
  };
  switch (layout.error) {
    case LayoutError::kNone:
      break;
    case LayoutError::kFlashNegative:
      return "Error - FlashSize " + flash + " is negative";
    case LayoutError::kFlashNotWords:
      return FlashNotWordsMessage(flash, request.word_bytes);
    case LayoutError::kFlashTooLarge:
      return FlashTooLargeMessage(flash);
    case LayoutError::kImageNegative:
      return "Error - " + name + ": ImageSize " + shown.image + " is negative";
    case LayoutError::kImageLargerThanFile:
      return "Error - " + name + ": ImageSize " + shown.image + " is larger than its " +
             std::to_string(request.input_size) + " bytes";
    case LayoutError::kAddressNotWords:
      return "Error - " + name + ": address " + HexAddress(address_of(layout.file)) +
             " is not a multiple of " + std::to_string(request.word_bytes);
    case LayoutError::kPartialWordWithoutFill:
      return "Error - " + name + ": " + std::to_string(bytes_of(layout.file)) +
             " bytes are not whole " + std::to_string(request.word_bytes) +
             "-byte words; --fill completes the last one";
    case LayoutError::kDoesNotFit:
      return "Error - " + name + ": " + std::to_string(bytes_of(layout.file)) +
             " bytes do not fit in the flash of " + flash + " bytes";
    case LayoutError::kPastFlash:
      return "Error - " + placed(layout.file) + " end past the flash of " + flash + " bytes";
    case LayoutError::kOverlap:
      return "Error - " + placed(layout.file) + " overlap " + placed(layout.other_file);
    case LayoutError::kBelowBase:
    // Faults tied to an addressed piece are worded by AddressedLayoutMessage, which also names the
    // piece's line or segment.
    case LayoutError::kPastFlashEnd:
    case LayoutError::kByteGivenTwice:
    case LayoutError::kPartWordUncovered:
      return AddressedLayoutMessage(layout, shown, names, formats, base);
  }
  return "";
}

namespace {

const char* FormatName(FileFormat format) {
  // Any file with no recognized format is reported as raw.
  switch (format) {
    case FileFormat::kElf:
      return "ELF";
    case FileFormat::kIntelHex:
      return "Intel HEX";
    case FileFormat::kSrecord:
      return "S-record";
    case FileFormat::kUnknown:
      break;
  }
  return "raw";
}

// Two hex digits, as a byte stands in a record.
std::string HexByte(uint64_t value) {
  // At least two lowercase digits: 5 gives 05, but 0x123 gives three digits.
  char text[24];
  std::snprintf(text, sizeof text, "%02" PRIx64, value);
  return text;
}

// Bytes of a file quoted in a message, escaped, with "..." when cut.
std::string Quoted(const RecordFault& fault) {
  // Escaped with EscapedName, so spaces stay as they are, unlike the dump items quoted by
  // DumpFaultText. A "..." marks text that was cut.
  std::string quoted = "\"";
  quoted.append(EscapedName(fault.text)).append(fault.text_cut ? "...\"" : "\"");
  return quoted;
}

// What is wrong with a record, as a message says it after the line.
std::string RecordFaultText(FileFormat format, const RecordFault& f) {
  // hex picks the Intel HEX wording. Any other format gets the S-record wording, with 'S' as the
  // start code and S-types for record types.
  const bool hex = format == FileFormat::kIntelHex;
  const auto n = [](uint64_t value) { return std::to_string(value); };
  switch (f.kind) {
    case RecordFaultKind::kNoStartCode:
      return Quoted(f) + " is no record: a record begins with " + (hex ? "':'" : "'S'");
    case RecordFaultKind::kUnknownType:
      return hex ? "record type " + HexByte(f.given) + " is none of 00 to 05"
                 : "record type " + Quoted(f) + " is none of S0 to S3 and S5 to S9";
    case RecordFaultKind::kBadCharacter:
      return "column " + n(f.column) + ": " + Quoted(f) + " is not a hex digit";
    case RecordFaultKind::kOddDigitCount:
      return n(f.found) + " hex digits make no whole bytes";
    case RecordFaultKind::kTooShort:
      return "the record has " + n(f.found) + " bytes, fewer than the " + n(f.expected) +
             " its type needs";
    case RecordFaultKind::kByteCountWrong:
      // The byte count is set against the data bytes in Intel HEX, but against all bytes after the
      // count in an S-record, and the text says which.
      return "byte count " + HexByte(f.given) + " (" + n(f.given) + "), the record holds " +
             n(f.found) + (hex ? " data bytes" : " bytes after it");
    case RecordFaultKind::kChecksumWrong:
      // All three print as two hex digits: given is the checksum found, found is the record's sum,
      // and expected is the checksum that would match.
      return "checksum " + HexByte(f.given) + ", the record sums to " + HexByte(f.found) +
             ", which needs checksum " + HexByte(f.expected);
    case RecordFaultKind::kTypeLengthWrong:
      return "a record of its type holds " + n(f.expected) + " data bytes, this one " + n(f.given);
    case RecordFaultKind::kAfterEnd:
      return "a record after the end record on line " + n(f.other_line);
    case RecordFaultKind::kNoEndRecord:
      return "the file ends without its end-of-file record (01): it is cut off";
    case RecordFaultKind::kRecordCountWrong:
      return "the count record gives " + n(f.given) + " data records, " + n(f.found) +
             " came before it";
    case RecordFaultKind::kDataAfterCount:
      return "a data record after the count record on line " + n(f.other_line);
    case RecordFaultKind::kPastAddressSpace:
      // found is the byte count and given the start address: 16 bytes at 0xfffffff8 run past 4
      // GiB.
      return n(f.found) + " bytes at " + HexAddress(f.given) + " run past 4 GiB";
    case RecordFaultKind::kNone:
    case RecordFaultKind::kReadFailed:
    case RecordFaultKind::kNoMemory:
      break;
  }
  return "";
}

// What is wrong with an ELF file, as a message says it after the offset.
std::string ElfFaultText(const ElfFault& f) {
  // value and limit mean different things for each kind. Mostly they are a size against the file's
  // size, but for kPastAddressSpace value is the address and limit the segment's byte count.
  const auto n = [](uint64_t value) { return std::to_string(value); };
  const std::string segment = "segment " + n(f.segment) + ": ";
  switch (f.kind) {
    case ElfFaultKind::kNotElf:
      return "no ELF identification bytes";
    case ElfFaultKind::kUnknownClass:
      return "class " + n(f.value) + " is neither 1 (32-bit) nor 2 (64-bit)";
    case ElfFaultKind::kUnknownByteOrder:
      return "byte order " + n(f.value) + " is neither 1 (little-endian) nor 2 (big-endian)";
    case ElfFaultKind::kUnknownVersion:
      return "version " + n(f.value) + " is not 1";
    case ElfFaultKind::kHeaderPastEnd:
      return "the ELF header of " + n(f.value) + " bytes ends past the file's " + n(f.limit);
    case ElfFaultKind::kProgramHeaderSize:
      return "program headers of " + n(f.value) + " bytes, where the class has " + n(f.limit);
    case ElfFaultKind::kProgramHeadersPastEnd:
      return "the program header table of " + n(f.value) + " bytes ends past the file's " +
             n(f.limit);
    case ElfFaultKind::kFileSizeAboveMemory:
      return segment + "its file size " + n(f.value) + " is above its memory size " + n(f.limit);
    case ElfFaultKind::kSegmentPastEnd:
      return segment + "its " + n(f.value) + " bytes end past the file's " + n(f.limit);
    case ElfFaultKind::kPastAddressSpace:
      return segment + "its " + n(f.limit) + " bytes at " + HexAddress(f.value) +
             " run past the 64-bit address space";
    case ElfFaultKind::kNoLoadableBytes:
      return "no loadable segment gives a byte";
    case ElfFaultKind::kLibraryFailed:
      return std::string("libelf: ") + ElfLibraryMessage(f.library_error);
    case ElfFaultKind::kNone:
    case ElfFaultKind::kReadFailed:
      break;
  }
  return "";
}

}  // namespace

void PrintFlashReport(const LayoutRequest& request, const Layout& layout,
                      const std::vector<std::string>& names, const std::vector<PlacedFile>& placed,
                      std::optional<uint8_t> fill, FILE* messages) {
  const auto print = [&](const char* label, int64_t value) {
    std::fprintf(messages, "%-10s = %" PRId64 "\n", label, value);
  };
  // FileOffset is input_size minus image_size, so an input of 1000 bytes with ImageSize 600
  // reports 400. Offset is the input's byte address divided by 4, so 0x1000 reports 1024.
  print("FlashSize", request.flash_size);
  print("ImageSize", request.image_size);
  print("FileSize", static_cast<int64_t>(request.input_size));
  print("Offset", static_cast<int64_t>(layout.input_address / 4));
  print("FileOffset", static_cast<int64_t>(request.input_size) - request.image_size);
  size_t next_placed = 0;
  // placed is walked with a cursor while added is walked in order, so the entries of placed must
  // come in rising file number. An added file with no placed entry gets an Added line with its
  // size and its address divided by 4.
  for (size_t i = 0; i < request.added.size(); ++i) {
    if (next_placed < placed.size() && placed[next_placed].file == i + 1) {
      const PlacedFile& file = placed[next_placed++];
      // Formatted as printed: the report takes no memory.
      std::fprintf(messages, "Placed     = %s, %s, %" PRIu64 " piece%s, %" PRIu64 " bytes",
                   names[i + 1].c_str(), FormatName(file.format), file.pieces,
                   file.pieces == 1 ? "" : "s", file.bytes);
      // A file that gave no bytes has no range to show.
      if (file.bytes > 0) {
        std::fprintf(messages, ", 0x%" PRIx64 " to 0x%" PRIx64, file.lowest, file.highest);
      }
      std::fputc('\n', messages);
      continue;
    }
    std::fprintf(messages, "Added      = %s, FileSize %" PRIu64 ", Offset %" PRIu64 "\n",
                 names[i + 1].c_str(), request.added[i].size, request.added[i].address / 4);
  }
  // Printed only when a fill byte was given, as two hex digits.
  if (fill) std::fprintf(messages, "Fill       = 0x%02x\n", static_cast<unsigned>(*fill));
}

void PrintOutputsSameFile(const std::string& shown, const std::string& other, FILE* messages) {
  std::fprintf(messages, "Error - %s and %s are the same file\n", shown.c_str(), other.c_str());
}

std::string ShapeMessage(const ShapeJudgement& judgement, const DumpShape& shape,
                         const ShownSizes& shown, const std::vector<std::string>& names) {
  // value and multiple are both formatted for every fault, whichever of them the fault's line
  // uses.
  const std::string value = std::to_string(judgement.value);
  const std::string multiple = std::to_string(judgement.multiple);
  switch (judgement.fault) {
    case ShapeFault::kNone:
      break;
    case ShapeFault::kWordBytesUnsupported:
      return "Error - words of " + value + " bytes are not supported";
    case ShapeFault::kLanesUnsupported:
      return "Error - " + value + " lanes are not supported";
    case ShapeFault::kLaneBytesUnsupported:
      return "Error - lanes of " + value + " bytes are not supported";
    case ShapeFault::kFlashNotLaneGroups:
      return "Error - FlashSize " + shown.flash + " is not a multiple of " + multiple + " (" +
             std::to_string(shape.lanes) + " lanes of " + std::to_string(shape.lane_bytes) +
             (shape.lane_bytes == 1 ? " byte)" : " bytes)");
    case ShapeFault::kPartNotWords:
      return "Error - FlashSize " + shown.flash + " gives " + std::to_string(shape.lanes) +
             " parts of " + value + " bytes, not a multiple of " + multiple;
    case ShapeFault::kPartWordPartlyCovered:
      // The word shows as @ and its hex digits without 0x, so word 0x40 reads @40.
      return "Error - " + names[judgement.file] + ": its bytes cover only part of word @" +
             HexAddress(judgement.word).substr(2) + " of part " + std::to_string(judgement.part) +
             "; --fill completes it";
  }
  return "";
}

void PrintShapeReport(const DumpShape& shape, FILE* messages) {
  std::fprintf(messages, "Shape      = %u-byte words, %s-endian", shape.word_bytes,
               shape.byte_order == ByteOrder::kBig ? "big" : "little");
  // The lane part appears only for more than one lane, e.g. ", 2 lanes of 1 byte" after "4-byte
  // words, little-endian".
  if (shape.lanes > 1) {
    std::fprintf(messages, ", %u lanes of %u byte%s", shape.lanes, shape.lane_bytes,
                 shape.lane_bytes == 1 ? "" : "s");
  }
  std::fputs("\n", messages);
}

void PrintNoAddressedFormat(const std::string& shown, FILE* messages) {
  std::fprintf(messages,
               "Error - %s: not an ELF, Intel HEX or S-record file; a raw binary needs "
               "@ADDRESS (--add=FILE@ADDRESS)\n",
               shown.c_str());
}

void PrintRecordFault(const std::string& shown, FileFormat format, const RecordFault& fault,
                      FILE* messages) {
  // A line of 0 means the fault is tied to no line, so only the name is shown.
  const std::string where = fault.line == 0 ? shown : shown + " line " + std::to_string(fault.line);
  std::fprintf(messages, "Error - %s: %s\n", where.c_str(), RecordFaultText(format, fault).c_str());
}

void PrintElfFault(const std::string& shown, const ElfFault& fault, FILE* messages) {
  // The fault's offset in the file is printed through HexAddress, e.g. 0x40.
  std::fprintf(messages, "Error - %s offset %s: %s\n", shown.c_str(),
               HexAddress(fault.offset).c_str(), ElfFaultText(fault).c_str());
}

}  // namespace wadrix
