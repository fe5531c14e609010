/*
 * Checks the parsing of numeric options. ParseOptionNumber accepts decimal, or hexadecimal after
 * 0x or 0X, optionally followed by exactly one multiplier written as in the table (K, KiB, M, MiB,
 * G, GiB). It refuses signs, spaces, other suffixes, stray characters and any value past 64 bits,
 * either before or after the multiplier. ReadOptionNumber's fault separates a value too large from
 * a text that is no number. ParseOptionByte takes 0 to 255 with no multiplier.
 */
#include "convert/option_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using wadrix::ParseOptionByte;
using wadrix::ParseOptionNumber;

// want is empty when the text must be refused.
struct NumberCase {
  std::string text;
  std::optional<uint64_t> want;
};

// The edge rows are products around 2^64. 17179869183G is (2^34 - 1) * 2^30 and fits, while
// 17179869184G is 2^34 * 2^30 = 2^64 and does not. 18014398509481984K is 2^54 * 2^10, also 2^64.
// Leading zeros are allowed, so the digit count alone sets no limit.
const NumberCase kNumberCases[] = {
    // Decimal and hexadecimal, with and without a multiplier.
    {"0", 0},
    {"4194304", 4194304},
    {"007", 7},
    {"32M", 32 << 20},
    {"0x100000", 0x100000},
    {"0X1f", 31},
    {"0xDeadBeef", 0xdeadbeef},
    {"1K", 1024},
    {"1KiB", 1024},
    {"3MiB", 3 << 20},
    {"0X1fK", 31 << 10},
    {"0x10M", 16 << 20},
    {"4G", uint64_t{4} << 30},
    {"2GiB", uint64_t{2} << 30},
    {"0K", 0},
    // The 64-bit edge, before and after the multiplier.
    {"18446744073709551615", UINT64_MAX},
    {"0xffffffffffffffff", UINT64_MAX},
    {"00000000000000000000000018446744073709551615", UINT64_MAX},
    {"17179869183G", (uint64_t{17179869183} << 30)},
    {"18446744073709551616", std::nullopt},
    {"0x10000000000000000", std::nullopt},
    {"17179869184G", std::nullopt},
    {"18014398509481984K", std::nullopt},
    {"16777216T", std::nullopt},
    // Refused: anything but the number and one multiplier as written.
    {"", std::nullopt},
    {"-1", std::nullopt},
    {"+1", std::nullopt},
    {" 1", std::nullopt},
    {"1 ", std::nullopt},
    {"0x", std::nullopt},
    {"0xK", std::nullopt},
    {"K", std::nullopt},
    {"1k", std::nullopt},
    {"1Ki", std::nullopt},
    {"1kiB", std::nullopt},
    {"1KIB", std::nullopt},
    {"1MB", std::nullopt},
    {"1KK", std::nullopt},
    {"1.5M", std::nullopt},
    {"1e3", std::nullopt},
    {"0b1", std::nullopt},
    {"x10", std::nullopt},
    {"0x0x1", std::nullopt},
    {"12a", std::nullopt},
    {"0xfg", std::nullopt},
    {std::string("1\0", 2), std::nullopt},
};

// PrintToString shows the text with escapes, so the row with an embedded NUL is readable in a
// trace.
TEST(ParseOptionNumber, AcceptsAndRefuses) {
  for (const NumberCase& c : kNumberCases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(ParseOptionNumber(c.text), c.want);
  }
}

// A number written as one whose value passes 64 bits is told from a text
// that is no number, whichever part makes it so.
TEST(ReadOptionNumber, TellsAValuePast64BitsFromAMalformedOne) {
  using wadrix::NumberFault;
  // Each text with the fault expected from it. Only the fault is compared, not the value.
  const struct {
    std::string text;
    NumberFault want;
  } cases[] = {
      {"18446744073709551615", NumberFault::kNone},
      {"17179869183G", NumberFault::kNone},
      {"18446744073709551616", NumberFault::kPast64Bits},
      {"99999999999999999999", NumberFault::kPast64Bits},
      {"0x10000000000000000", NumberFault::kPast64Bits},
      {"17179869184G", NumberFault::kPast64Bits},
      {"18014398509481984KiB", NumberFault::kPast64Bits},
      {"99999999999999999999999999999999999999M", NumberFault::kPast64Bits},
      // Malformed first: no digit, a suffix that is none, anything after.
      {"99999999999999999999B", NumberFault::kNotANumber},
      {"99999999999999999999 ", NumberFault::kNotANumber},
      {"-99999999999999999999", NumberFault::kNotANumber},
      {"0x", NumberFault::kNotANumber},
      {"", NumberFault::kNotANumber},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(wadrix::ReadOptionNumber(c.text).fault, c.want);
  }
}

// Hex is accepted up to 0xff and decimal up to 255. Any multiplier, and any value too large even
// for 64 bits, is refused.
TEST(ParseOptionByte, AcceptsZeroTo255WithoutMultiplier) {
  const struct {
    std::string text;
    std::optional<uint8_t> want;
  } cases[] = {
      {"0", 0},
      {"255", 255},
      {"0xff", 255},
      {"0XA5", 0xa5},
      {"00", 0},
      {"256", std::nullopt},
      {"0x100", std::nullopt},
      {"1K", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"0x", std::nullopt},
      {" 1", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(ParseOptionByte(c.text), c.want);
  }
}

}  // namespace
