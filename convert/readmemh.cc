#include "convert/readmemh.h"

#include <new>
#include <optional>

#include "convert/dump_blocks.h"
#include "convert/dump_image.h"
#include "convert/dump_pages.h"

namespace wadrix {
namespace {

using internal::DumpBlocks;
using internal::ImageUse;
using internal::OutputBlock;

// Reads the dump once, in the order asked for, or in memory where the window
// is known only at the end; its bytes for `use`.
BinaryResult ReadDump(int dump_fd, const ReadBackBlocks& read_back, const BinaryRequest& request,
                      DumpOrder order, ImageUse use, const OutputSink& output) {
  BinaryResult result;
  // The window is judged before the dump is read, and known then unless it
  // waits on the highest word.
  const WindowJudgement judged = JudgeWindow(request, std::nullopt);
  if (judged.fault != WindowFault::kNone) {
    result.outcome = BinaryOutcome::kWindowOutsideFlash;
    result.window_fault = judged.fault;
    return result;
  }
  if (read_back.dump == nullptr || read_back.image == nullptr) {
    result.outcome = BinaryOutcome::kNoMemory;
    return result;
  }
  const std::optional<ByteWindow> window = judged.window;
  // The top of a flash that ends at the highest word: where the window starts
  // is known only once every word is read.
  const bool in_memory =
      order == DumpOrder::kAnyOrder || (!window && request.image_size.has_value());
  DumpBlocks blocks;
  internal::StartDumpBlocks(dump_fd, read_back.dump.get(), read_back.dump_capacity, blocks);
  OutputBlock out;
  internal::StartOutputBlock(use, output, read_back.image.get(), read_back.image_capacity, out);
  if (in_memory) {
    internal::ReadInMemory(blocks, request, window, FlashWords(request), out, result);
  } else {
    internal::StreamDump(blocks, request, window, FlashWords(request), out, result);
  }
  result.bytes_read = blocks.offset;
  internal::CountInDumpWords(request, result);
  return result;
}

}  // namespace

ReadBackBlocks AllocateReadBackBlocks(uint64_t size_hint, const BinaryRequest& request) {
  ReadBackBlocks blocks;
  blocks.dump_capacity = internal::DumpBlockSize(size_hint);
  blocks.image_capacity = internal::OutputBlockSize(JudgeWindow(request, std::nullopt).window);
  blocks.dump.reset(new (std::nothrow) char[blocks.dump_capacity]);
  blocks.image.reset(new (std::nothrow) char[blocks.image_capacity]);
  if (!blocks.dump || !blocks.image) return ReadBackBlocks{};
  return blocks;
}

BinaryResult JudgeDump(int dump_fd, const ReadBackBlocks& blocks, const BinaryRequest& request,
                       DumpOrder order) {
  return ReadDump(dump_fd, blocks, request, order, ImageUse::kJudge, OutputSink{});
}

BinaryResult WriteDumpImage(int dump_fd, const ReadBackBlocks& blocks, const BinaryRequest& request,
                            DumpOrder order, const OutputSink& output) {
  return ReadDump(dump_fd, blocks, request, order, ImageUse::kWrite, output);
}

}  // namespace wadrix
