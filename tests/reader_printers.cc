/*
 * Gives googletest readable names for this program's result enums and judgement structs, so a
 * failed EXPECT_EQ shows enumerator names instead of bare integers. Googletest looks each PrintTo
 * overload up through the namespace of the printed type, so each one sits in the same namespace as
 * its type. The struct printers build on the enum printers: a judgement prints its fault through
 * the fault's overload, then its window or window fault.
 */
#include "tests/reader_printers.h"

#include <gtest/gtest.h>

namespace wadrix {

// With no default label, a value outside the listed enumerators, such as one cast from an int,
// leaves the switch and prints with its number, for example "BinaryOutcome(9)".
void PrintTo(BinaryOutcome outcome, std::ostream* os) {
  switch (outcome) {
    case BinaryOutcome::kDone:
      *os << "kDone";
      return;
    case BinaryOutcome::kBadDump:
      *os << "kBadDump";
      return;
    case BinaryOutcome::kNotAscending:
      *os << "kNotAscending";
      return;
    case BinaryOutcome::kReadFailed:
      *os << "kReadFailed";
      return;
    case BinaryOutcome::kWriteFailed:
      *os << "kWriteFailed";
      return;
    case BinaryOutcome::kNoMemory:
      *os << "kNoMemory";
      return;
    case BinaryOutcome::kWindowOutsideFlash:
      *os << "kWindowOutsideFlash";
      return;
  }
  *os << "BinaryOutcome(" << static_cast<int>(outcome) << ")";
}

// Same shape as the BinaryOutcome printer: each named value returns early, anything else falls
// through to the numbered form.
void PrintTo(DumpFault fault, std::ostream* os) {
  switch (fault) {
    case DumpFault::kNone:
      *os << "kNone";
      return;
    case DumpFault::kNotHexWord:
      *os << "kNotHexWord";
      return;
    case DumpFault::kNotHexAddress:
      *os << "kNotHexAddress";
      return;
    case DumpFault::kNoAddress:
      *os << "kNoAddress";
      return;
    case DumpFault::kUnknownDigit:
      *os << "kUnknownDigit";
      return;
    case DumpFault::kTooManyDigits:
      *os << "kTooManyDigits";
      return;
    case DumpFault::kPastLastAddress:
      *os << "kPastLastAddress";
      return;
    case DumpFault::kPastFlash:
      *os << "kPastFlash";
      return;
    case DumpFault::kGivenTwice:
      *os << "kGivenTwice";
      return;
    case DumpFault::kCommentNotClosed:
      *os << "kCommentNotClosed";
      return;
  }
  *os << "DumpFault(" << static_cast<int>(fault) << ")";
}

// The kind with what it is about: the item (cut ones with "..." after it) or
// the numbers.
void PrintTo(const DumpFaultDetail& fault, std::ostream* os) {
  PrintTo(fault.kind, os);
  if (!fault.item.empty()) *os << " " << testing::PrintToString(fault.item);
  if (fault.item_cut) *os << "...";
  // The address goes out in hex and std::dec follows it, because the base flag sticks to the
  // stream; address 64 with a flash of 64 prints " address 40, flash of 64 bytes".
  if (fault.kind == DumpFault::kPastFlash) {
    *os << std::hex << " address " << fault.address << std::dec << ", flash of " << fault.flash_size
        << " bytes";
  }
  // All three numbers print in hex here, and the base is reset only after the last one, so later
  // output on the stream is decimal again.
  if (fault.kind == DumpFault::kGivenTwice) {
    *os << std::hex << " address " << fault.address << ", " << fault.before << " then " << fault.now
        << std::dec;
  }
}

// Only two outcomes: any value other than kAscending, including one outside the enum, prints as
// kAnyOrder.
void PrintTo(DumpOrder order, std::ostream* os) {
  *os << (order == DumpOrder::kAscending ? "kAscending" : "kAnyOrder");
}

void PrintTo(WindowFault fault, std::ostream* os) {
  switch (fault) {
    case WindowFault::kNone:
      *os << "kNone";
      return;
    case WindowFault::kOutsideFlash:
      *os << "kOutsideFlash";
      return;
    case WindowFault::kPastLastWord:
      *os << "kPastLastWord";
      return;
    case WindowFault::kPastHighestWord:
      *os << "kPastHighestWord";
      return;
  }
  *os << "WindowFault(" << static_cast<int>(fault) << ")";
}

void PrintTo(RequestFault fault, std::ostream* os) {
  switch (fault) {
    case RequestFault::kNone:
      *os << "kNone";
      return;
    case RequestFault::kFlashNotWords:
      *os << "kFlashNotWords";
      return;
    case RequestFault::kFlashTooLarge:
      *os << "kFlashTooLarge";
      return;
    case RequestFault::kAddressNotWords:
      *os << "kAddressNotWords";
      return;
    case RequestFault::kImageNotWords:
      *os << "kImageNotWords";
      return;
    case RequestFault::kWindow:
      *os << "kWindow";
      return;
  }
  *os << "RequestFault(" << static_cast<int>(fault) << ")";
}

// Printed in half-open interval notation, with start and end as stored.
void PrintTo(const ByteWindow& window, std::ostream* os) {
  *os << "bytes [" << window.start << ", " << window.end << ")";
}

void PrintTo(const WindowJudgement& judged, std::ostream* os) {
  PrintTo(judged.fault, os);
  *os << ", ";
  // An empty window prints a fixed phrase, so the fault still shows when no window was computed.
  if (judged.window) {
    PrintTo(*judged.window, os);
  } else {
    *os << "no window yet";
  }
}

void PrintTo(const RequestJudgement& judged, std::ostream* os) {
  PrintTo(judged.fault, os);
  // The window fault is printed only when the request fault is kWindow; for any other fault it is
  // left out.
  if (judged.fault == RequestFault::kWindow) {
    *os << " ";
    PrintTo(judged.window_fault, os);
  }
}

namespace internal {

// WordHeld lives in wadrix::internal, so its printer must be declared there for googletest to find
// it.
void PrintTo(WordHeld held, std::ostream* os) {
  switch (held) {
    case WordHeld::kNew:
      *os << "kNew";
      return;
    case WordHeld::kSameAgain:
      *os << "kSameAgain";
      return;
    case WordHeld::kOtherValue:
      *os << "kOtherValue";
      return;
    case WordHeld::kNoMemory:
      *os << "kNoMemory";
      return;
  }
  *os << "WordHeld(" << static_cast<int>(held) << ")";
}

}  // namespace internal
}  // namespace wadrix
