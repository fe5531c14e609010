#include "cli/arguments.h"

#include "convert/placement.h"

namespace wadrix {

Arguments ReadArguments(int argc, const char* const argv[]) {
  Arguments arguments;
  const int count = argc - 1;
  arguments.count_ok = count == 2 || count == 4;
  if (count >= 1) arguments.input = argv[1];
  if (count >= 2) arguments.output = argv[2];
  if (count == 4) {
    arguments.sizes_given = true;
    arguments.flash_size = ParseSizeArgument(argv[3]);
    arguments.image_size = ParseSizeArgument(argv[4]);
  }
  return arguments;
}

}  // namespace wadrix
