// Everything a run prints on standard output that is not a failure's own
// message: the banner, the usage text and the report.
#ifndef WADRIX_CLI_REPORT_H_
#define WADRIX_CLI_REPORT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "convert/placement.h"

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

/// The lines (without their ends) that refuse a flash size given as `shown`.
std::string FlashNotWordsMessage(const std::string& shown);
std::string FlashTooLargeMessage(const std::string& shown);

/// The five report lines, each value as signed decimal.
void PrintReport(const Placement& placement, FILE* messages);

}  // namespace wadrix

#endif  // WADRIX_CLI_REPORT_H_
