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

// Reads the digits at the start of `text`, as many as there are; returns
// nullopt when there is none or the value passes 64 bits. `used` tells how
// many characters they took.
std::optional<uint64_t> ReadDigits(std::string_view text, uint64_t base, size_t& used) {
  uint64_t value = 0;
  used = 0;
  for (; used < text.size(); ++used) {
    const int digit = DigitValue(text[used], base);
    if (digit < 0) break;
    const auto d = static_cast<uint64_t>(digit);
    if (value > (UINT64_MAX - d) / base) return std::nullopt;
    value = value * base + d;
  }
  if (used == 0) return std::nullopt;
  return value;
}

// The number without a multiplier, and where it ends.
std::optional<uint64_t> ReadPlainNumber(std::string_view text, size_t& used) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const std::optional<uint64_t> value = ReadDigits(text.substr(2), 16, used);
    used += 2;
    return value;
  }
  return ReadDigits(text, 10, used);
}

}  // namespace

std::optional<uint64_t> ParseOptionNumber(std::string_view text) {
  size_t used = 0;
  const std::optional<uint64_t> value = ReadPlainNumber(text, used);
  if (!value) return std::nullopt;
  const std::string_view suffix = text.substr(used);
  uint64_t multiplier = 0;
  if (suffix.empty()) {
    multiplier = 1;
  } else if (suffix == "K" || suffix == "KiB") {
    multiplier = uint64_t{1} << 10;
  } else if (suffix == "M" || suffix == "MiB") {
    multiplier = uint64_t{1} << 20;
  } else if (suffix == "G" || suffix == "GiB") {
    multiplier = uint64_t{1} << 30;
  } else {
    return std::nullopt;
  }
  if (*value > UINT64_MAX / multiplier) return std::nullopt;
  return *value * multiplier;
}

std::optional<uint8_t> ParseOptionByte(std::string_view text) {
  size_t used = 0;
  const std::optional<uint64_t> value = ReadPlainNumber(text, used);
  if (!value || used != text.size() || *value > 255) return std::nullopt;
  return static_cast<uint8_t>(*value);
}

}  // namespace wadrix
