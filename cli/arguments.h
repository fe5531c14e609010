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

#include "convert/dump_shape.h"

namespace wadrix {

/// How an added file is placed.
enum class AddedKind {
  kRaw,        // --add=FILE@ADDRESS: the whole of FILE, as raw bytes, from byte ADDRESS
  kAddressed,  // --add=FILE: an ELF, Intel HEX or S-record file, at the addresses it gives
};

/// An --add=FILE@ADDRESS or --add=FILE.
struct AddedFileArgument {
  std::string path;
  uint64_t address = 0;  // with kRaw
  AddedKind kind = AddedKind::kRaw;
};

/// What refuses a command line. The run prints it, then the usage text.
enum class ArgumentFault {
  kNone,
  kUnknownOption,          // `given`: the option as written, up to any '='
  kTakesNoValue,           // `given`: the option's name, --NAME
  kNeedsValue,             // likewise
  kGivenTwice,             // likewise
  kNotANumber,             // `given`: the option and its value as written; `of_address`: the
                           // number was the ADDRESS of --add
  kPast64Bits,             // likewise, a number past 64 bits
  kNotFileAtAddress,       // `given`: --add and its value, which is no FILE@ADDRESS
  kNotAByte,               // `given`: --fill and its value
  kFlashSizeTwice,         // FlashSize both as an argument and as --flash-size
  kImageSizeTwice,         // ImageSize likewise
  kNotForToBinary,         // `given`: the option's name, which --to-binary does not take
  kImageSizeWithoutPlace,  // --to-binary's --image-size without --flash-size or --at
  kNotAWordSize,           // `given`: --word-bytes and its value, which is not 1, 2, 4, 8 or 16
  kNotAByteOrder,          // `given`: --byte-order and its value, which is not little or big
  kNotALaneCount,          // `given`: --lanes and its value, which is not 2, 4 or 8
  kNotALaneSize,           // `given`: --lane-bytes and its value, which is not 1, 2, 4 or 8
  kLaneBytesWithoutLanes,  // --lane-bytes without --lanes
  kNotAPartPattern,        // `given`: the output's name, which with --lanes does not hold exactly
                           // one %d and no other % sequence
  kNotADumpPattern,        // `given`: the dump's name, which with --to-binary and --lanes does
                           // not hold exactly one %d and no other % sequence
  kNeedsInput,             // `given`: the option's name (--at, --image-size), which is about
                           // the positional input, in a run without one
};

struct ArgumentError {
  ArgumentFault fault = ArgumentFault::kNone;
  std::string given;  // what of the command line it is about, as written (not escaped)
  bool of_address = false;
};

/// The third and fourth positional arguments, read as they always were:
/// what ParseSizeArgument made of each (nothing when it refused it; the run
/// reports that at its step).
struct PositionalSizes {
  std::optional<int32_t> flash_size;
  std::optional<int32_t> image_size;
};

struct Arguments {
  // The positional arguments.
  /// Two or four of them (exactly two with --to-binary; one too, the output,
  /// with options and an --add); any other count gets the usage text.
  bool count_ok = false;
  size_t positional_count = 0;
  /// When there are more than the run takes, the first one past them.
  const char* first_extra = nullptr;
  const char* input = nullptr;                      // the first, when there is one, of two or four
  const char* output = nullptr;                     // the second, or the only one
  std::optional<PositionalSizes> positional_sizes;  // the third and fourth, when given

  // The options. A run without any keeps every byte it had before there
  // were options.
  bool any_option = false;
  /// The first fault of the command line, if any.
  ArgumentError error;
  bool help = false;
  bool version = false;
  bool to_binary = false;
  std::optional<uint64_t> flash_size;  // --flash-size, in bytes
  std::optional<uint64_t> image_size;  // --image-size, in bytes
  std::optional<uint64_t> at;
  std::vector<AddedFileArgument> added;
  std::optional<uint64_t> base;  // --base: flash byte 0's address in addressed files' own space
  std::optional<uint8_t> fill;
  // The dump's shape; each unset one keeps the IK dump's.
  std::optional<uint32_t> word_bytes;
  std::optional<ByteOrder> byte_order;
  std::optional<uint32_t> lanes;
  std::optional<uint32_t> lane_bytes;
};

/// Reads the argument vector (argv[0] is the program's name). An argument
/// --NAME or --NAME=VALUE whose NAME begins with a letter is an option,
/// wherever it stands, until an argument -- alone; every other argument is
/// positional.
Arguments ReadArguments(int argc, const char* const argv[]);

/// The shape the options ask for: the IK dump's where they say nothing.
DumpShape RequestedShape(const Arguments& arguments);

}  // namespace wadrix

#endif  // WADRIX_CLI_ARGUMENTS_H_
