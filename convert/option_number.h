// Numbers in the command-line options: sizes, addresses and the fill byte.
#ifndef WADRIX_CONVERT_OPTION_NUMBER_H_
#define WADRIX_CONVERT_OPTION_NUMBER_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace wadrix {

/// Reads an option's number: decimal digits, or hexadecimal digits of either
/// case after "0x" or "0X", then at most one multiplier written exactly as
/// K, M, G, KiB, MiB or GiB (1024, 1024^2, 1024^3 each). The whole text must
/// be the number: no sign, no white space, nothing else before or after.
/// Returns nullopt for any other text, and for a value that does not fit in
/// 64 bits, before or after its multiplier.
std::optional<uint64_t> ParseOptionNumber(std::string_view text);

/// Reads a byte value in the same notation, without a multiplier: 0 to 255.
std::optional<uint8_t> ParseOptionByte(std::string_view text);

}  // namespace wadrix

#endif  // WADRIX_CONVERT_OPTION_NUMBER_H_
