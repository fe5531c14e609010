// The command line, read once into one plain record: the run asks it, never
// the argument vector.
#ifndef WADRIX_CLI_ARGUMENTS_H_
#define WADRIX_CLI_ARGUMENTS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wadrix {

/// An --add=FILE@ADDRESS: the whole of FILE placed from byte ADDRESS.
struct AddedFileArgument {
  std::string path;
  uint64_t address = 0;
};

struct Arguments {
  // The positional arguments.
  /// Two or four of them (exactly two with --to-binary); any other count
  /// gets the usage text.
  bool count_ok = false;
  size_t positional_count = 0;
  /// When there are more than the run takes, the first one past them.
  const char* first_extra = nullptr;
  const char* input = nullptr;   // the first, when there is one
  const char* output = nullptr;  // the second, when there is one
  /// The third and fourth were given, and what ParseSizeArgument made of
  /// each (nothing when it refused it: the run reports that at its step).
  bool sizes_given = false;
  std::optional<int32_t> flash_size;
  std::optional<int32_t> image_size;

  // The options. A run without any keeps every byte it had before there
  // were options.
  bool any_option = false;
  /// The one line (without its line end) that refuses the command line, or
  /// empty; the usage text follows it. What it quotes of the arguments is
  /// escaped as EscapedName does.
  std::string error;
  bool help = false;
  bool version = false;
  bool to_binary = false;
  std::optional<uint64_t> flash_size_option;
  std::optional<uint64_t> image_size_option;
  std::optional<uint64_t> at;
  std::vector<AddedFileArgument> added;
  std::optional<uint8_t> fill;
};

/// Reads the argument vector (argv[0] is the program's name). An argument
/// --NAME or --NAME=VALUE whose NAME begins with a letter is an option,
/// wherever it stands, until an argument -- alone; every other argument is
/// positional.
Arguments ReadArguments(int argc, const char* const argv[]);

/// One line for each option, as --help prints them.
extern const char kOptionsHelp[];

}  // namespace wadrix

#endif  // WADRIX_CLI_ARGUMENTS_H_
