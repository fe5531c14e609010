// Numbers in the command-line options: sizes, addresses and the fill byte.
#ifndef WADRIX_CONVERT_OPTION_NUMBER_H_
#define WADRIX_CONVERT_OPTION_NUMBER_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace wadrix {

/// Why an option's number was refused.
enum class NumberFault {
  kNone,
  kNotANumber,  // the text is not written as a number is
  kPast64Bits,  // written as one, but its value, or the value times its multiplier, passes 64 bits
};

/// What ReadOptionNumber made of a text: its value when `fault` is kNone.
struct OptionNumber {
  uint64_t value = 0;
  NumberFault fault = NumberFault::kNone;
};

/// Reads an option's number: decimal digits, or hexadecimal digits of either
/// case after "0x" or "0X", then at most one multiplier written exactly as
/// K, M, G, KiB, MiB or GiB (1024, 1024^2, 1024^3 each). The whole text must
/// be the number: no sign, no white space, nothing else before or after.
/// Any other text is kNotANumber; one so written whose value does not fit in
/// 64 bits, before or after its multiplier, is kPast64Bits.
OptionNumber ReadOptionNumber(std::string_view text);

/// ReadOptionNumber's value, or nullopt for any fault.
std::optional<uint64_t> ParseOptionNumber(std::string_view text);

/// Reads a byte value in the same notation, without a multiplier: 0 to 255.
std::optional<uint8_t> ParseOptionByte(std::string_view text);

}  // namespace wadrix

#endif  // WADRIX_CONVERT_OPTION_NUMBER_H_
