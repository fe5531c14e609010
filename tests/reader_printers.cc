#include "tests/reader_printers.h"

namespace wadrix {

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
    case RequestFault::kWindow:
      *os << "kWindow";
      return;
  }
  *os << "RequestFault(" << static_cast<int>(fault) << ")";
}

void PrintTo(const ByteWindow& window, std::ostream* os) {
  *os << "bytes [" << window.start << ", " << window.end << ")";
}

void PrintTo(const WindowJudgement& judged, std::ostream* os) {
  PrintTo(judged.fault, os);
  *os << ", ";
  if (judged.window) {
    PrintTo(*judged.window, os);
  } else {
    *os << "no window yet";
  }
}

void PrintTo(const RequestJudgement& judged, std::ostream* os) {
  PrintTo(judged.fault, os);
  if (judged.fault == RequestFault::kWindow) {
    *os << " ";
    PrintTo(judged.window_fault, os);
  }
}

}  // namespace wadrix
