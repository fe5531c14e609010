// The program's result kinds by name, for test failures: GoogleTest finds
// these beside the kinds and prints the name instead of a raw number.
#ifndef WADRIX_TESTS_ENUM_NAMES_H_
#define WADRIX_TESTS_ENUM_NAMES_H_

#include <ostream>

#include "cli/arguments.h"
#include "cli/output_file.h"
#include "convert/ik_dump.h"
#include "convert/layout.h"

namespace wadrix {

// Maps each DumpResult to its enumerator's spelling as a string literal that is never freed. The
// switch has no default, so a compiler warning on unhandled enumerators points at this function
// when a kind is added without a case here.
inline const char* NameOf(DumpResult result) {
  switch (result) {
    case DumpResult::kFinished:
      return "kFinished";
    case DumpResult::kReadFailed:
      return "kReadFailed";
    case DumpResult::kWriteFailed:
      return "kWriteFailed";
  }
  // Reached only by a value matching no case, such as an integer cast into the enum; the type name
  // in the text still tells a reader which enum was printed.
  return "DumpResult(?)";
}

// Same pattern as for DumpResult. kNone also appears in ArgumentFault and OutputRefusal with the
// same text, so a printed "kNone" relies on the surrounding assertion to say which enum it was.
inline const char* NameOf(LayoutError error) {
  switch (error) {
    case LayoutError::kNone:
      return "kNone";
    case LayoutError::kFlashNegative:
      return "kFlashNegative";
    case LayoutError::kFlashNotWords:
      return "kFlashNotWords";
    case LayoutError::kFlashTooLarge:
      return "kFlashTooLarge";
    case LayoutError::kImageNegative:
      return "kImageNegative";
    case LayoutError::kImageLargerThanFile:
      return "kImageLargerThanFile";
    case LayoutError::kAddressNotWords:
      return "kAddressNotWords";
    case LayoutError::kPartialWordWithoutFill:
      return "kPartialWordWithoutFill";
    case LayoutError::kDoesNotFit:
      return "kDoesNotFit";
    case LayoutError::kPastFlash:
      return "kPastFlash";
    case LayoutError::kOverlap:
      return "kOverlap";
    case LayoutError::kBelowBase:
      return "kBelowBase";
    case LayoutError::kPastFlashEnd:
      return "kPastFlashEnd";
    case LayoutError::kByteGivenTwice:
      return "kByteGivenTwice";
    case LayoutError::kPartWordUncovered:
      return "kPartWordUncovered";
  }
  // Fallback for an out-of-range LayoutError, spelled with the type so it cannot be mistaken for a
  // real kind.
  return "LayoutError(?)";
}

// Every ArgumentFault listed in the enum needs its own case here. A missing one prints
// "ArgumentFault(?)" instead of failing to compile.
inline const char* NameOf(ArgumentFault fault) {
  switch (fault) {
    case ArgumentFault::kNone:
      return "kNone";
    case ArgumentFault::kUnknownOption:
      return "kUnknownOption";
    case ArgumentFault::kTakesNoValue:
      return "kTakesNoValue";
    case ArgumentFault::kNeedsValue:
      return "kNeedsValue";
    case ArgumentFault::kGivenTwice:
      return "kGivenTwice";
    case ArgumentFault::kNotANumber:
      return "kNotANumber";
    case ArgumentFault::kPast64Bits:
      return "kPast64Bits";
    case ArgumentFault::kNotFileAtAddress:
      return "kNotFileAtAddress";
    case ArgumentFault::kNotAByte:
      return "kNotAByte";
    case ArgumentFault::kFlashSizeTwice:
      return "kFlashSizeTwice";
    case ArgumentFault::kImageSizeTwice:
      return "kImageSizeTwice";
    case ArgumentFault::kNotForToBinary:
      return "kNotForToBinary";
    case ArgumentFault::kImageSizeWithoutPlace:
      return "kImageSizeWithoutPlace";
    case ArgumentFault::kNotAWordSize:
      return "kNotAWordSize";
    case ArgumentFault::kNotAByteOrder:
      return "kNotAByteOrder";
    case ArgumentFault::kNotALaneCount:
      return "kNotALaneCount";
    case ArgumentFault::kNotALaneSize:
      return "kNotALaneSize";
    case ArgumentFault::kLaneBytesWithoutLanes:
      return "kLaneBytesWithoutLanes";
    case ArgumentFault::kNotAPartPattern:
      return "kNotAPartPattern";
    case ArgumentFault::kNotADumpPattern:
      return "kNotADumpPattern";
    case ArgumentFault::kNeedsInput:
      return "kNeedsInput";
  }
  return "ArgumentFault(?)";
}

// OutputRefusal has the fewest kinds of the four enums, but the rules are the same: one case per
// kind, and the fallback below covers anything else.
inline const char* NameOf(OutputRefusal refusal) {
  switch (refusal) {
    case OutputRefusal::kNone:
      return "kNone";
    case OutputRefusal::kCannotOpen:
      return "kCannotOpen";
    case OutputRefusal::kSharesAnInput:
      return "kSharesAnInput";
    case OutputRefusal::kIsWhereMessagesGo:
      return "kIsWhereMessagesGo";
  }
  return "OutputRefusal(?)";
}

// Each PrintTo only forwards to NameOf. A failing EXPECT_EQ on, for example,
// ArgumentFault::kGivenTwice then shows "kGivenTwice", and the fallback text for a stray value.
inline void PrintTo(DumpResult value, std::ostream* os) { *os << NameOf(value); }
inline void PrintTo(LayoutError value, std::ostream* os) { *os << NameOf(value); }
inline void PrintTo(ArgumentFault value, std::ostream* os) { *os << NameOf(value); }
inline void PrintTo(OutputRefusal value, std::ostream* os) { *os << NameOf(value); }

}  // namespace wadrix

#endif  // WADRIX_TESTS_ENUM_NAMES_H_
