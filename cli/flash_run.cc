#include "cli/flash_run.h"

#include <algorithm>
#include <cinttypes>
#include <string>

#include "cli/exit_status.h"
#include "cli/messages.h"
#include "cli/output_set.h"
#include "cli/run_steps.h"
#include "convert/dump_shape.h"
#include "convert/flash_dump.h"
#include "convert/layout.h"

namespace wadrix {
namespace {

uint64_t RoundUp(uint64_t bytes, uint64_t step) { return bytes + (step - bytes % step) % step; }

// An option's size for the layout, which judges signed values: one past
// what they hold is as much too large as the largest whole words they hold.
int64_t Saturated(uint64_t value) {
  return static_cast<int64_t>(std::min<uint64_t>(value, INT64_MAX - 3));
}

// Every file is opened and measured before anything else is judged: their
// sizes go into `request`. The input's measuring keeps the messages it always
// had, an added file's name it. Returns the status.
int MeasureFiles(const Arguments& arguments, const std::vector<OpenedInput>& files,
                 const std::vector<std::string>& names, LayoutRequest& request, FILE* messages) {
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string prefix = "Error - " + names[i] + ": ";
    if (files[i].result != OpenResult::kOpened) return FailToOpen(messages, files[i], names[i]);
    const MeasuredSize measured = MeasureInput(files[i].file.get());
    if (measured.result == MeasureResult::kCannotSeekEnd) {
      return Fail(messages, i == 0 ? kSeekEndFailed : prefix + "can't seek to the end of file\n",
                  kExitSeekEnd);
    }
    if (measured.result == MeasureResult::kCannotTell) {
      return Fail(messages, i == 0 ? kTellFailed : prefix + "its size is 2 GiB or more\n",
                  kExitSize);
    }
    const auto size = static_cast<uint64_t>(measured.size);
    if (i == 0) {
      request.input_size = size;
    } else {
      request.added.push_back({size, arguments.added[i - 1].address});
    }
  }
  return kExitDone;
}

// The flash and image sizes into `request`, and as the messages show them:
// the positional ones as they were always read, or the options', or the
// input's own. Returns the status.
int TakeSizes(const Arguments& arguments, LayoutRequest& request, ShownSizes& shown,
              FILE* messages) {
  if (const std::optional<PositionalSizes>& sizes = arguments.positional_sizes) {
    if (!sizes->flash_size) return Fail(messages, kBadFlashSize, kExitBadSize);
    if (!sizes->image_size) return Fail(messages, kBadImageSize, kExitBadSize);
    request.flash_size = *sizes->flash_size;
    request.image_size = *sizes->image_size;
    shown = {std::to_string(*sizes->flash_size), std::to_string(*sizes->image_size)};
    return kExitDone;
  }
  const uint64_t step = FlashSizeStep(RequestedShape(arguments));
  const uint64_t flash = arguments.flash_size.value_or(RoundUp(request.input_size, step));
  const uint64_t image = arguments.image_size.value_or(request.input_size);
  request.flash_size = Saturated(flash);
  request.image_size = Saturated(image);
  shown = {std::to_string(flash), std::to_string(image)};
  return kExitDone;
}

bool IsDefaultShape(const DumpShape& shape) {
  const DumpShape ik_dump;
  return shape.word_bytes == ik_dump.word_bytes && shape.byte_order == ik_dump.byte_order &&
         shape.lanes == ik_dump.lanes;
}

// The files read, each with the line that refuses an output that is it.
std::vector<SourceFile> SourcesOf(const std::vector<OpenedInput>& files,
                                  const std::vector<std::string>& names) {
  std::vector<SourceFile> sources;
  for (size_t i = 0; i < files.size(); ++i) {
    sources.push_back(
        {&files[i], i == 0 ? std::string(kSameFile) : SameAsAddedFileMessage(names[i])});
  }
  return sources;
}

// The split of the flash into its parts judged once the layout is: status 5
// with its line when the shape does not fit it.
int JudgeShapeStep(const DumpShape& shape, const LayoutRequest& request, const Layout& layout,
                   const ShownSizes& shown, const std::vector<std::string>& names, FILE* messages) {
  const ShapeJudgement judged =
      JudgeShape(shape, static_cast<uint64_t>(request.flash_size), layout.pieces, request.fill);
  if (judged.fault == ShapeFault::kNone) return kExitDone;
  return Fail(messages, ShapeMessage(judged, shape, shown, names) + "\n", kExitLayout);
}

// The dump in a shape other than the IK dump's, once the layout is judged:
// the split judged, then written to one output for each part.
int RunShapedDump(const Arguments& arguments, const DumpShape& shape, const LayoutRequest& request,
                  const Layout& layout, const ShownSizes& shown,
                  const std::vector<std::string>& names, std::vector<OpenedInput>& files,
                  FILE* messages) {
  if (const int status = JudgeShapeStep(shape, request, layout, shown, names, messages);
      status != kExitDone) {
    return status;
  }
  const ShapedDumpBuffers buffers = AllocateShapedDumpBuffers();
  if (!buffers.lanes) return Fail(messages, kOutOfMemory, kExitNoMemory);
  const std::vector<std::string> outputs = PartNames(arguments.output, shape.lanes);
  std::vector<std::string> shown_outputs;
  for (const std::string& output : outputs) shown_outputs.push_back(EscapedName(output));
  std::vector<FILE*> streams;
  for (const OpenedInput& file : files) streams.push_back(file.file.get());
  const std::vector<SourceFile> sources = SourcesOf(files, names);
  // From the outputs' opening on, nothing takes memory.
  OutputSetStep step = OpenOutputSet(outputs, shown_outputs, sources, messages);
  if (step.status != kExitDone) return step.status;

  PrintFlashReport(request, layout, names, arguments.fill, messages);
  PrintShapeReport(shape, messages);
  PrintConverting(messages);
  const FlashDumpResult result =
      WriteShapedFlashDump(layout.pieces, streams.data(), static_cast<uint64_t>(request.flash_size),
                           arguments.fill, shape, step.sinks.data(), buffers);
  files.clear();
  return EndDumpSet(result.result, result.file == 0 ? "" : names[result.file], step.outputs,
                    messages);
}

}  // namespace

int RunWholeFlash(const Arguments& arguments, std::vector<OpenedInput> files, FILE* messages) {
  // Every name as the messages show it.
  std::vector<std::string> names = {EscapedName(arguments.input)};
  for (const AddedFileArgument& added : arguments.added) names.push_back(EscapedName(added.path));
  LayoutRequest request{};
  if (const int status = MeasureFiles(arguments, files, names, request, messages);
      status != kExitDone) {
    return status;
  }
  ShownSizes shown;
  if (const int status = TakeSizes(arguments, request, shown, messages); status != kExitDone) {
    return status;
  }
  request.input_address = arguments.at;
  request.fill = arguments.fill.has_value();
  const DumpShape shape = RequestedShape(arguments);
  request.word_bytes = shape.word_bytes;
  const Layout layout = ComputeLayout(request);
  if (layout.error != LayoutError::kNone) {
    return Fail(messages, LayoutMessage(layout, request, shown, names) + "\n", kExitLayout);
  }
  if (!IsDefaultShape(shape)) {
    return RunShapedDump(arguments, shape, request, layout, shown, names, files, messages);
  }
  const DumpBuffers buffers = AllocateDumpBuffers();
  if (!buffers.input) return Fail(messages, kOutOfMemory, kExitNoMemory);
  // From the output's opening on, nothing takes memory: a shortage would end
  // the run with a file it made, or part of a dump, left behind.
  std::vector<FILE*> streams;
  for (const OpenedInput& file : files) streams.push_back(file.file.get());
  OutputStep step = OpenOutput(arguments.output, SourcesOf(files, names), messages);
  if (step.status != kExitDone) return step.status;

  PrintFlashReport(request, layout, names, arguments.fill, messages);
  PrintConverting(messages);
  const FlashDumpResult result =
      WriteFlashDump(layout.pieces, streams.data(), static_cast<uint64_t>(request.flash_size),
                     arguments.fill, step.output.sink(), buffers);
  files.clear();
  return EndDump(result.result, result.file == 0 ? "" : names[result.file], step.output, messages);
}

}  // namespace wadrix
