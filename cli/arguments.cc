#include "cli/arguments.h"

#include <cctype>

#include "cli/report.h"
#include "convert/option_number.h"
#include "convert/placement.h"

namespace wadrix {

const char kOptionsHelp[] =
    "Options:\n"
    "  --flash-size=SIZE     size of the flash in bytes, in place of FlashSize\n"
    "  --image-size=SIZE     convert the last SIZE bytes of the input, in place of ImageSize\n"
    "  --at=ADDRESS          byte address where the input's converted bytes begin\n"
    "                        (without it they end at the top of the flash)\n"
    "  --add=FILE@ADDRESS    also place the whole of FILE from byte ADDRESS; may be repeated\n"
    "  --fill=BYTE           cover the whole flash: words no file holds, and the last\n"
    "                        1 to 3 bytes of a file, are BYTE\n"
    "  --to-binary           read a dump (or any 32-bit $readmemh file) back to its bytes:\n"
    "                        Wadrix --to-binary [options] <dump_file> <output_file>\n"
    "  --help                print this text\n"
    "  --version             print the version\n"
    "SIZE and ADDRESS are decimal, or hexadecimal after 0x, optionally followed by\n"
    "K, M, G, KiB, MiB or GiB (1024, 1024^2, 1024^3); BYTE is 0 to 255, decimal or 0x hex.\n";

namespace {

constexpr char kSizeSyntax[] =
    "a decimal or 0x hex number, optionally followed by K, M, G, KiB, MiB or GiB";
constexpr char kByteSyntax[] = "a byte, 0 to 255, decimal or 0x hex";
constexpr char kPast64Bits[] = "past 64 bits (at most 18446744073709551615)";

enum class Option { kFlashSize, kImageSize, kAt, kAdd, kFill, kToBinary, kHelp, kVersion };

struct OptionName {
  std::string_view name;
  Option option;
  bool takes_value;
  bool for_to_binary;  // applies to --to-binary too
};

constexpr OptionName kOptions[] = {
    {"flash-size", Option::kFlashSize, true, true},
    {"image-size", Option::kImageSize, true, true},
    {"at", Option::kAt, true, true},
    {"add", Option::kAdd, true, false},
    {"fill", Option::kFill, true, true},
    {"to-binary", Option::kToBinary, false, true},
    {"help", Option::kHelp, false, true},
    {"version", Option::kVersion, false, true},
};

// An option as it is written on the command line.
std::string OptionText(std::string_view name) {
  std::string text = "--";
  text.append(name);
  return text;
}

bool IsOption(std::string_view argument) {
  return argument.size() > 2 && argument.substr(0, 2) == "--" &&
         std::isalpha(static_cast<unsigned char>(argument[2])) != 0;
}

// Reads one option and its value into `arguments`; the text of its refusal,
// or empty.
std::string TakeOption(const OptionName& option, std::string_view spelled,
                       std::optional<std::string_view> value, Arguments& arguments) {
  const std::string name = OptionText(option.name);
  if (!option.takes_value) {
    if (value) return name + " takes no value";
  } else if (!value) {
    return name + " needs a value";
  }
  std::string given(spelled);
  if (spelled.find('=') == std::string_view::npos && value) given.append(" ").append(*value);
  given = EscapedName(given);
  // The refusal of a number, after what it is called; empty when it is one.
  const auto judge = [&](const OptionNumber& number, const char* called) -> std::string {
    if (number.fault == NumberFault::kNone) return "";
    return given + ": " + called +
           (number.fault == NumberFault::kPast64Bits ? std::string(" is ") + kPast64Bits
                                                     : std::string(" must be ") + kSizeSyntax);
  };
  const auto number = [&](std::optional<uint64_t>& into) -> std::string {
    if (into) return name + " is given twice";
    const OptionNumber read = ReadOptionNumber(*value);
    if (read.fault == NumberFault::kNone) into = read.value;
    return judge(read, "the value");
  };
  switch (option.option) {
    case Option::kFlashSize:
      return number(arguments.flash_size_option);
    case Option::kImageSize:
      return number(arguments.image_size_option);
    case Option::kAt:
      return number(arguments.at);
    case Option::kAdd: {
      const size_t at = value->rfind('@');
      if (at == std::string_view::npos || at == 0) {
        return given + ": the value must be FILE@ADDRESS";
      }
      const OptionNumber address = ReadOptionNumber(value->substr(at + 1));
      if (address.fault != NumberFault::kNone) return judge(address, "ADDRESS");
      arguments.added.push_back({std::string(value->substr(0, at)), address.value});
      return "";
    }
    case Option::kFill:
      if (arguments.fill) return name + " is given twice";
      arguments.fill = ParseOptionByte(*value);
      return arguments.fill ? "" : given + ": the value must be " + kByteSyntax;
    case Option::kToBinary:
    case Option::kHelp:
    case Option::kVersion: {
      bool& flag = option.option == Option::kToBinary ? arguments.to_binary
                   : option.option == Option::kHelp   ? arguments.help
                                                      : arguments.version;
      if (flag) return name + " is given twice";
      flag = true;
      return "";
    }
  }
  return "";
}

// Reads the positional arguments into `arguments`, once its options are.
void TakePositional(const std::vector<const char*>& positional, Arguments& arguments) {
  const size_t count = positional.size();
  arguments.positional_count = count;
  arguments.count_ok = arguments.to_binary ? count == 2 : count == 2 || count == 4;
  if (!arguments.count_ok && count > 2) {
    arguments.first_extra = positional[arguments.to_binary || count < 4 ? 2 : 4];
  }
  if (count >= 1) arguments.input = positional[0];
  if (count >= 2) arguments.output = positional[1];
  if (count == 4 && arguments.count_ok) {
    arguments.sizes_given = true;
    arguments.flash_size = ParseSizeArgument(positional[2]);
    arguments.image_size = ParseSizeArgument(positional[3]);
    if (arguments.error.empty() && arguments.flash_size_option) {
      arguments.error = "FlashSize is given both as an argument and as --flash-size";
    } else if (arguments.error.empty() && arguments.image_size_option) {
      arguments.error = "ImageSize is given both as an argument and as --image-size";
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
    if (!arguments.error.empty()) continue;
    const size_t equals = argument.find('=');
    const std::string_view name =
        argument.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
    const OptionName* option = nullptr;
    for (const OptionName& known : kOptions) {
      if (known.name == name) option = &known;
    }
    if (option == nullptr) {
      arguments.error = "unknown option " + EscapedName(argument.substr(0, equals)) +
                        "; the options are --flash-size, --image-size, --at, --add, --fill, "
                        "--to-binary, --help and --version";
      continue;
    }
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
    } else if (option->takes_value && i + 1 < argc) {
      value = argv[++i];
    }
    arguments.error = TakeOption(*option, argument, value, arguments);
    seen.push_back(option->option);
  }
  if (arguments.error.empty() && arguments.to_binary) {
    for (const Option option : seen) {
      for (const OptionName& known : kOptions) {
        if (known.option == option && !known.for_to_binary) {
          arguments.error = OptionText(known.name) +
                            " does not apply to --to-binary, which takes --flash-size, "
                            "--image-size, --at and --fill";
        }
      }
    }
  }
  if (arguments.error.empty() && arguments.to_binary && arguments.image_size_option &&
      !arguments.flash_size_option && !arguments.at) {
    arguments.error =
        "--image-size needs --flash-size or --at with --to-binary, to tell where its bytes are";
  }
  TakePositional(positional, arguments);
  return arguments;
}

}  // namespace wadrix
