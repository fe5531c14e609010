// Writes a whole flash in any shape through the library directly, for the
// benchmark and for the $readmemh interop check, which compares its dumps
// with those Wadrix writes with its shape options. A developer's tool: its
// messages go to standard error, and a refused layout or shape is told by
// its fault's number.
// Usage: shape_dump [--word-bytes=W] [--byte-order=little|big] [--lanes=N]
//          [--lane-bytes=K] [--flash-size=SIZE] [--fill=BYTE] [--at=ADDRESS]
//          [--add=FILE@ADDRESS]... <input_file> <part_0_output> [<part_1_output> ...]
// The whole input is placed, at --at or at the top of the flash; the flash is
// the input's size rounded up to the shape's step unless --flash-size is given.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/dump_shape.h"
#include "convert/flash_dump.h"
#include "convert/layout.h"
#include "convert/option_number.h"

namespace {

struct Request {
  wadrix::DumpShape shape;
  std::optional<uint64_t> flash_size;
  std::optional<uint8_t> fill;
  std::optional<uint64_t> at;
  std::vector<std::string> files;  // the input, then the added files
  std::vector<uint64_t> added_at;
  std::vector<std::string> outputs;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "shape_dump: %s\n", message.c_str());
  return 2;
}

// Reads one option into the request; false for one it does not know.
bool ReadOption(std::string_view name, std::string_view value, Request& request) {
  const std::optional<uint64_t> number = wadrix::ParseOptionNumber(value);
  const auto small = [&]() { return static_cast<uint32_t>(number.value_or(0)); };
  const size_t at_sign = value.rfind('@');
  if (name == "word-bytes" && number) {
    request.shape.word_bytes = small();
  } else if (name == "byte-order" && (value == "little" || value == "big")) {
    request.shape.byte_order =
        value == "big" ? wadrix::ByteOrder::kBig : wadrix::ByteOrder::kLittle;
  } else if (name == "lanes" && number) {
    request.shape.lanes = small();
  } else if (name == "lane-bytes" && number) {
    request.shape.lane_bytes = small();
  } else if (name == "flash-size" && number) {
    request.flash_size = number;
  } else if (name == "fill" && wadrix::ParseOptionByte(value)) {
    request.fill = wadrix::ParseOptionByte(value);
  } else if (name == "at" && number) {
    request.at = number;
  } else if (name == "add" && at_sign != std::string_view::npos &&
             wadrix::ParseOptionNumber(value.substr(at_sign + 1))) {
    request.files.emplace_back(value.substr(0, at_sign));
    request.added_at.push_back(*wadrix::ParseOptionNumber(value.substr(at_sign + 1)));
  } else {
    return false;
  }
  return true;
}

std::optional<Request> ReadArguments(int argc, char** argv) {
  Request request;
  request.files.emplace_back();  // the input's place
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const size_t equals = argument.find('=');
    if (argument.rfind("--", 0) != 0) {
      positional.emplace_back(argument);
    } else if (equals == std::string_view::npos ||
               !ReadOption(argument.substr(2, equals - 2), argument.substr(equals + 1), request)) {
      return std::nullopt;
    }
  }
  if (positional.size() < 2) return std::nullopt;
  request.files[0] = positional[0];
  request.outputs.assign(positional.begin() + 1, positional.end());
  return request;
}

// The layout of the measured files, in the shape's words.
wadrix::LayoutRequest MakeLayoutRequest(const Request& request,
                                        const std::vector<uint64_t>& sizes) {
  wadrix::LayoutRequest layout{};
  const uint64_t step = wadrix::FlashSizeStep(request.shape);
  layout.flash_size =
      static_cast<int64_t>(request.flash_size.value_or((sizes[0] + step - 1) / step * step));
  layout.image_size = static_cast<int64_t>(sizes[0]);
  layout.input_size = sizes[0];
  layout.input_address = request.at;
  for (size_t i = 1; i < sizes.size(); ++i)
    layout.added.push_back({sizes[i], request.added_at[i - 1]});
  layout.fill = request.fill.has_value();
  layout.word_bytes = request.shape.word_bytes;
  return layout;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Request> request = ReadArguments(argc, argv);
  if (!request) return Fail("bad arguments; see the comment at the top of bench/shape_dump.cc");
  const wadrix::DumpShape& shape = request->shape;
  const wadrix::ShapeFault value_fault = wadrix::JudgeShape(shape, 0, {}, true).fault;
  if (value_fault != wadrix::ShapeFault::kNone) {
    return Fail("shape fault " + std::to_string(static_cast<int>(value_fault)));
  }
  if (request->outputs.size() != shape.lanes) return Fail("give one output for each lane");
  std::vector<FILE*> files;
  std::vector<uint64_t> sizes;
  for (const std::string& name : request->files) {
    FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr || fseeko(file, 0, SEEK_END) != 0) return Fail("cannot read " + name);
    files.push_back(file);
    sizes.push_back(static_cast<uint64_t>(ftello(file)));
  }
  const wadrix::LayoutRequest layout_request = MakeLayoutRequest(*request, sizes);
  const wadrix::Layout layout = wadrix::ComputeLayout(layout_request);
  if (layout.error != wadrix::LayoutError::kNone) {
    return Fail("layout fault " + std::to_string(static_cast<int>(layout.error)));
  }
  const auto flash_size = static_cast<uint64_t>(layout_request.flash_size);
  const wadrix::ShapeJudgement judged =
      wadrix::JudgeShape(shape, flash_size, layout.pieces, layout_request.fill);
  if (judged.fault != wadrix::ShapeFault::kNone) {
    return Fail("shape fault " + std::to_string(static_cast<int>(judged.fault)));
  }
  std::vector<wadrix::OutputSink> outputs;
  for (const std::string& name : request->outputs) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Fail("cannot write " + name);
    outputs.push_back({fd});
  }
  const wadrix::ShapedDumpBuffers buffers = wadrix::AllocateShapedDumpBuffers();
  if (!buffers.lanes) return Fail("not enough memory");
  const wadrix::FlashDumpResult result = wadrix::WriteShapedFlashDump(
      layout.pieces, files.data(), flash_size, request->fill, shape, outputs.data(), buffers);
  for (const wadrix::OutputSink& output : outputs) {
    if (close(output.fd) != 0) return Fail("cannot finish writing");
  }
  if (result.result != wadrix::DumpResult::kFinished) {
    return Fail(result.result == wadrix::DumpResult::kReadFailed ? "reading failed"
                                                                 : "writing failed");
  }
  return 0;
}
