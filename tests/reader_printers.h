// How the dump reader's values show in test failures: enums by name, windows
// as their byte ranges. Every test of the reader includes this, so that each
// value prints the same way in all of them.
#ifndef WADRIX_TESTS_READER_PRINTERS_H_
#define WADRIX_TESTS_READER_PRINTERS_H_

#include <ostream>

#include "convert/dump_pages.h"
#include "convert/dump_window.h"
#include "convert/readmemh.h"

namespace wadrix {

void PrintTo(BinaryOutcome outcome, std::ostream* os);
void PrintTo(DumpFault fault, std::ostream* os);
void PrintTo(const DumpFaultDetail& fault, std::ostream* os);
void PrintTo(DumpOrder order, std::ostream* os);
void PrintTo(WindowFault fault, std::ostream* os);
void PrintTo(RequestFault fault, std::ostream* os);
void PrintTo(const ByteWindow& window, std::ostream* os);
void PrintTo(const WindowJudgement& judged, std::ostream* os);
void PrintTo(const RequestJudgement& judged, std::ostream* os);

namespace internal {

void PrintTo(WordHeld held, std::ostream* os);

}  // namespace internal
}  // namespace wadrix

#endif  // WADRIX_TESTS_READER_PRINTERS_H_
