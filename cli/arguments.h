// The command line, read once into one plain record: the run asks it, never
// the argument vector.
#ifndef WADRIX_CLI_ARGUMENTS_H_
#define WADRIX_CLI_ARGUMENTS_H_

#include <cstdint>
#include <optional>

namespace wadrix {

struct Arguments {
  /// Two or four positional arguments; false for any other count, which
  /// gets the usage text.
  bool count_ok = false;
  const char* input = nullptr;   // the first argument, when there is one
  const char* output = nullptr;  // the second, when there is one
  /// The third and fourth arguments were given, and what ParseSizeArgument
  /// made of each (nothing when it refused it: the run reports that once the
  /// input is measured).
  bool sizes_given = false;
  std::optional<int32_t> flash_size;
  std::optional<int32_t> image_size;
};

/// Reads the argument vector (argv[0] is the program's name).
Arguments ReadArguments(int argc, const char* const argv[]);

}  // namespace wadrix

#endif  // WADRIX_CLI_ARGUMENTS_H_
