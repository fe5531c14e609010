/*
 * Reads the argument vector once into an Arguments record. ReadArguments first decides whether
 * options are recognised at all, then looks each option up in kOptions and takes its value either
 * after '=' or from the next argument. TakeOption hands the option to a reader for its kind, and
 * the first refusal is kept in `error`. Once every option is read, the options are checked against
 * --to-binary, TakePositional places the positional arguments, and JudgeShapeArguments checks the
 * rules that join options to those names. RequestedShape lays the shape options over DumpShape's
 * defaults.
 */
#include "cli/arguments.h"

#include <cctype>

#include "cli/output_set.h"
#include "convert/option_number.h"
#include "convert/placement.h"

namespace wadrix {

namespace {

enum class Option {
  kFlashSize,
  kImageSize,
  kAt,
  kAdd,
  kBase,
  kFill,
  kToBinary,
  kHelp,
  kVersion,
  kWordBytes,
  kByteOrder,
  kLanes,
  kLaneBytes,
};

// One spelling of an option. `takes_value` decides whether the next argument is consumed as its
// value, and an entry whose `for_to_binary` is false is refused once --to-binary is seen.
struct OptionName {
  std::string_view name;
  Option option;
  bool takes_value;
  bool for_to_binary;  // applies to --to-binary too
};

// Looked up by exact name, without the leading dashes. Of these entries, only add and base are
// refused with --to-binary.
constexpr OptionName kOptions[] = {
    {"flash-size", Option::kFlashSize, true, true},
    {"image-size", Option::kImageSize, true, true},
    {"at", Option::kAt, true, true},
    {"add", Option::kAdd, true, false},
    {"base", Option::kBase, true, false},
    {"fill", Option::kFill, true, true},
    {"to-binary", Option::kToBinary, false, true},
    {"help", Option::kHelp, false, true},
    {"version", Option::kVersion, false, true},
    {"word-bytes", Option::kWordBytes, true, true},
    {"byte-order", Option::kByteOrder, true, true},
    {"lanes", Option::kLanes, true, true},
    {"lane-bytes", Option::kLaneBytes, true, true},
};

// An option as it is written on the command line.
std::string OptionText(std::string_view name) {
  std::string text = "--";
  text.append(name);
  return text;
}

// A letter must follow the dashes, so "--" alone and "--5" are positional rather than options.
bool IsOption(std::string_view argument) {
  return argument.size() > 2 && argument.substr(0, 2) == "--" &&
         std::isalpha(static_cast<unsigned char>(argument[2])) != 0;
}

ArgumentError Refused(ArgumentFault fault, std::string_view given, bool of_address = false) {
  return {fault, std::string(given), of_address};
}

// The refusal of a number as read, or none when it is one.
ArgumentError JudgeNumber(const OptionNumber& number, std::string_view given, bool of_address) {
  // kPast64Bits is kept apart; every other fault of the reader becomes kNotANumber.
  if (number.fault == NumberFault::kNone) return {};
  return Refused(number.fault == NumberFault::kPast64Bits ? ArgumentFault::kPast64Bits
                                                          : ArgumentFault::kNotANumber,
                 given, of_address);
}

ArgumentError TakeNumber(std::optional<uint64_t>& into, std::string_view value,
                         std::string_view name, std::string_view given) {
  // The repeat is refused before its value is read, so the refusal names only the option, as
  // --NAME.
  if (into) return Refused(ArgumentFault::kGivenTwice, name);
  const OptionNumber read = ReadOptionNumber(value);
  if (read.fault == NumberFault::kNone) into = read.value;
  return JudgeNumber(read, given, false);
}

ArgumentError TakeAdded(std::string_view value, std::string_view given, Arguments& arguments) {
  const size_t at = value.rfind('@');
  if (at == std::string_view::npos && !value.empty()) {
    // Without an address the file gives its own.
    arguments.added.push_back({std::string(value), 0, AddedKind::kAddressed});
    return {};
  }
  // An empty value, or one such as "@256" that starts with '@', has no file and is refused.
  if (at == std::string_view::npos || at == 0) {
    return Refused(ArgumentFault::kNotFileAtAddress, given);
  }
  const OptionNumber address = ReadOptionNumber(value.substr(at + 1));
  if (address.fault != NumberFault::kNone) return JudgeNumber(address, given, true);
  arguments.added.push_back({std::string(value.substr(0, at)), address.value, AddedKind::kRaw});
  return {};
}

ArgumentError TakeFlag(bool& flag, std::string_view name) {
  if (flag) return Refused(ArgumentFault::kGivenTwice, name);
  flag = true;
  return {};
}

// A shape's size option: one of the powers of two from 1 to `largest`, and
// at least `smallest`.
ArgumentError TakeShapeSize(std::optional<uint32_t>& into, std::string_view value,
                            uint64_t smallest, uint64_t largest, ArgumentFault fault,
                            std::string_view name, std::string_view given) {
  if (into) return Refused(ArgumentFault::kGivenTwice, name);
  const OptionNumber read = ReadOptionNumber(value);
  const uint64_t size = read.value;
  // A power of two has one set bit, so size & (size - 1) is 0: 8 & 7 = 0 passes, while 12 & 11 = 8
  // is refused. Zero fails the `smallest` test first, since every caller passes 1 or more.
  if (read.fault != NumberFault::kNone || size < smallest || size > largest ||
      (size & (size - 1)) != 0) {
    return Refused(fault, given);
  }
  into = static_cast<uint32_t>(size);
  return {};
}

// Reads one option of the dump's shape into `arguments`; its refusal, if any.
ArgumentError TakeShapeOption(Option option, std::string_view value, std::string_view name,
                              std::string_view given, Arguments& arguments) {
  switch (option) {
    case Option::kWordBytes:
      return TakeShapeSize(arguments.word_bytes, value, 1, 16, ArgumentFault::kNotAWordSize, name,
                           given);
    case Option::kLanes:
      return TakeShapeSize(arguments.lanes, value, 2, 8, ArgumentFault::kNotALaneCount, name,
                           given);
    case Option::kLaneBytes:
      return TakeShapeSize(arguments.lane_bytes, value, 1, 8, ArgumentFault::kNotALaneSize, name,
                           given);
    default:
      break;
  }
  // Only --byte-order gets here, as the other three cases return. Its value must be exactly
  // "little" or "big".
  if (arguments.byte_order) return Refused(ArgumentFault::kGivenTwice, name);
  if (value != "little" && value != "big") return Refused(ArgumentFault::kNotAByteOrder, given);
  arguments.byte_order = value == "big" ? ByteOrder::kBig : ByteOrder::kLittle;
  return {};
}

// Once the whole command line is read: --lane-bytes needs --lanes, and with
// --lanes the name of the parts' files, the outputs or with --to-binary the
// dumps, must say where each part's number goes.
void JudgeShapeArguments(Arguments& arguments) {
  // An earlier refusal is kept. The pattern checks also wait for a good count, so a wrong count is
  // reported as a usage fault instead.
  if (arguments.error.fault != ArgumentFault::kNone) return;
  if (arguments.lane_bytes && !arguments.lanes) {
    arguments.error = Refused(ArgumentFault::kLaneBytesWithoutLanes, "");
  } else if (arguments.lanes && arguments.count_ok && arguments.to_binary &&
             !IsPartNamePattern(arguments.input)) {
    arguments.error = Refused(ArgumentFault::kNotADumpPattern, arguments.input);
  } else if (arguments.lanes && arguments.count_ok && !arguments.to_binary &&
             !IsPartNamePattern(arguments.output)) {
    arguments.error = Refused(ArgumentFault::kNotAPartPattern, arguments.output);
  }
}

// Reads one option and its value into `arguments`; its refusal, if any.
ArgumentError TakeOption(const OptionName& option, std::string_view spelled,
                         std::optional<std::string_view> value, Arguments& arguments) {
  const std::string name = OptionText(option.name);
  if (!option.takes_value && value) return Refused(ArgumentFault::kTakesNoValue, name);
  if (option.takes_value && !value) return Refused(ArgumentFault::kNeedsValue, name);
  std::string given(spelled);
  // When the value was the next argument, it is appended after a space so the refusal shows "--at
  // 256". With '=' the spelling already holds it.
  if (spelled.find('=') == std::string_view::npos && value) given.append(" ").append(*value);
  switch (option.option) {
    case Option::kFlashSize:
      return TakeNumber(arguments.flash_size, *value, name, given);
    case Option::kImageSize:
      return TakeNumber(arguments.image_size, *value, name, given);
    case Option::kAt:
      return TakeNumber(arguments.at, *value, name, given);
    case Option::kAdd:
      return TakeAdded(*value, given, arguments);
    case Option::kBase:
      return TakeNumber(arguments.base, *value, name, given);
    case Option::kFill:
      if (arguments.fill) return Refused(ArgumentFault::kGivenTwice, name);
      // A value that is not a byte leaves `fill` empty, and that emptiness is what the next line
      // tests.
      arguments.fill = ParseOptionByte(*value);
      return arguments.fill ? ArgumentError{} : Refused(ArgumentFault::kNotAByte, given);
    case Option::kToBinary:
      return TakeFlag(arguments.to_binary, name);
    case Option::kHelp:
      return TakeFlag(arguments.help, name);
    case Option::kVersion:
      return TakeFlag(arguments.version, name);
    case Option::kWordBytes:
    case Option::kByteOrder:
    case Option::kLanes:
    case Option::kLaneBytes:
      return TakeShapeOption(option.option, *value, name, given, arguments);
  }
  return {};
}

// Reads the positional arguments into `arguments`, once its options are.
void TakePositional(const std::vector<const char*>& positional, Arguments& arguments) {
  const size_t count = positional.size();
  arguments.positional_count = count;
  // --to-binary takes exactly two positional arguments; otherwise two or four are accepted.
  arguments.count_ok = arguments.to_binary ? count == 2 : count == 2 || count == 4;
  // A single positional argument is the output only when there is no --to-binary and at least one
  // --add.
  if (count == 1 && !arguments.to_binary && !arguments.added.empty()) {
    // The output alone: the flash holds the added files only.
    arguments.count_ok = true;
    arguments.output = positional[0];
    // --at and --image-size are about the input, which this run lacks.
    if (arguments.error.fault == ArgumentFault::kNone && (arguments.at || arguments.image_size)) {
      arguments.error = Refused(ArgumentFault::kNeedsInput, arguments.at ? "--at" : "--image-size");
    }
    return;
  }
  if (!arguments.count_ok && count > 2) {
    // The first argument past what the run takes: with --to-binary, or with three arguments, it is
    // index 2; with five or more it is index 4.
    arguments.first_extra = positional[arguments.to_binary || count < 4 ? 2 : 4];
  }
  if (count >= 1) arguments.input = positional[0];
  if (count >= 2) arguments.output = positional[1];
  if (count == 4 && arguments.count_ok) {
    arguments.positional_sizes =
        PositionalSizes{ParseSizeArgument(positional[2]), ParseSizeArgument(positional[3])};
    // Sizes given as positional arguments clash with the options. --flash-size is checked first,
    // so it is the one named when both are given.
    if (arguments.error.fault == ArgumentFault::kNone && arguments.flash_size) {
      arguments.error = Refused(ArgumentFault::kFlashSizeTwice, "");
    } else if (arguments.error.fault == ArgumentFault::kNone && arguments.image_size) {
      arguments.error = Refused(ArgumentFault::kImageSizeTwice, "");
    }
  }
}

}  // namespace

Arguments ReadArguments(int argc, const char* const argv[]) {
  Arguments arguments;
  std::vector<const char*> positional;
  // A command line with no option at all is read as it always was: there,
  // -- is a file name like any other.
  bool options_ended = true;
  // `options_ended` stays true only when no argument looks like an option. In that case every
  // argument, including "--", is positional.
  for (int i = 1; i < argc && options_ended; ++i) options_ended = !IsOption(argv[i]);
  std::vector<Option> seen;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (options_ended || !IsOption(argument)) {
      if (!options_ended && argument == "--") {
        options_ended = true;
      } else {
        positional.push_back(argv[i]);
      }
      continue;
    }
    arguments.any_option = true;
    // After the first refusal, later options are skipped but still count toward `any_option`, and
    // positional arguments are still gathered.
    if (arguments.error.fault != ArgumentFault::kNone) continue;
    const size_t equals = argument.find('=');
    const std::string_view name =
        argument.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
    const OptionName* option = nullptr;
    for (const OptionName& known : kOptions) {
      if (known.name == name) option = &known;
    }
    if (option == nullptr) {
      arguments.error = Refused(ArgumentFault::kUnknownOption, argument.substr(0, equals));
      continue;
    }
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
    } else if (option->takes_value && i + 1 < argc) {
      value = argv[++i];
    }
    arguments.error = TakeOption(*option, argument, value, arguments);
    // Options are kept in order so they can be checked against --to-binary after the whole line is
    // read, since --to-binary may come after --add.
    seen.push_back(option->option);
  }
  if (arguments.error.fault == ArgumentFault::kNone && arguments.to_binary) {
    // If several options are not for --to-binary, each one overwrites the last, so the one seen
    // last is named.
    for (const Option option : seen) {
      for (const OptionName& known : kOptions) {
        if (known.option == option && !known.for_to_binary) {
          arguments.error = Refused(ArgumentFault::kNotForToBinary, OptionText(known.name));
        }
      }
    }
  }
  // With --to-binary, --image-size needs --flash-size or --at as well.
  if (arguments.error.fault == ArgumentFault::kNone && arguments.to_binary &&
      arguments.image_size && !arguments.flash_size && !arguments.at) {
    arguments.error = Refused(ArgumentFault::kImageSizeWithoutPlace, "");
  }
  // This order is needed: TakePositional reads `to_binary`, `added` and `error`, and
  // JudgeShapeArguments then reads the `input`, `output` and `count_ok` that TakePositional sets.
  TakePositional(positional, arguments);
  JudgeShapeArguments(arguments);
  return arguments;
}

DumpShape RequestedShape(const Arguments& arguments) {
  DumpShape shape;
  // Each option left unset keeps the value a default-constructed DumpShape already holds.
  shape.word_bytes = arguments.word_bytes.value_or(shape.word_bytes);
  shape.byte_order = arguments.byte_order.value_or(shape.byte_order);
  shape.lanes = arguments.lanes.value_or(shape.lanes);
  shape.lane_bytes = arguments.lane_bytes.value_or(shape.lane_bytes);
  return shape;
}

}  // namespace wadrix
