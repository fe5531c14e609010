#include "convert/option_number.h"

#include <cstddef>

namespace wadrix {
namespace {

// The value of c as a digit of `base` (10 or 16), or -1.
int DigitValue(char c, uint64_t base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digits at the start of a text: their value, how many characters they
// and any 0x before them took, and whether the value passed 64 bits (the
// digits are still read to their end, so that what follows them is judged).
struct Digits {
  uint64_t value = 0;
  size_t used = 0;
  bool past_64_bits = false;
};

Digits ReadDigits(std::string_view text, uint64_t base) {
  Digits digits;
  for (; digits.used < text.size(); ++digits.used) {
    const int digit = DigitValue(text[digits.used], base);
    if (digit < 0) break;
    const auto d = static_cast<uint64_t>(digit);
    if (digits.value > (UINT64_MAX - d) / base) digits.past_64_bits = true;
    digits.value = digits.value * base + d;
  }
  return digits;
}

// The number without a multiplier, and where it ends; none when there is no
// digit.
std::optional<Digits> ReadPlainNumber(std::string_view text) {
  const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  Digits digits = hex ? ReadDigits(text.substr(2), 16) : ReadDigits(text, 10);
  if (digits.used == 0) return std::nullopt;
  if (hex) digits.used += 2;
  return digits;
}

// The multiplier a suffix stands for, or 0 when it is none of them.
uint64_t Multiplier(std::string_view suffix) {
  if (suffix.empty()) return 1;
  if (suffix == "K" || suffix == "KiB") return uint64_t{1} << 10;
  if (suffix == "M" || suffix == "MiB") return uint64_t{1} << 20;
  if (suffix == "G" || suffix == "GiB") return uint64_t{1} << 30;
  return 0;
}

}  // namespace

OptionNumber ReadOptionNumber(std::string_view text) {
  const std::optional<Digits> digits = ReadPlainNumber(text);
  if (!digits) return {0, NumberFault::kNotANumber};
  const uint64_t multiplier = Multiplier(text.substr(digits->used));
  if (multiplier == 0) return {0, NumberFault::kNotANumber};
  if (digits->past_64_bits || digits->value > UINT64_MAX / multiplier) {
    return {0, NumberFault::kPast64Bits};
  }
  return {digits->value * multiplier, NumberFault::kNone};
}

std::optional<uint64_t> ParseOptionNumber(std::string_view text) {
  const OptionNumber number = ReadOptionNumber(text);
  if (number.fault != NumberFault::kNone) return std::nullopt;
  return number.value;
}

std::optional<uint8_t> ParseOptionByte(std::string_view text) {
  const std::optional<Digits> digits = ReadPlainNumber(text);
  if (!digits || digits->used != text.size() || digits->past_64_bits || digits->value > 255) {
    return std::nullopt;
  }
  return static_cast<uint8_t>(digits->value);
}

}  // namespace wadrix
