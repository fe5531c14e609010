#include "cli/flash_run.h"

#include <algorithm>
#include <cinttypes>
#include <string>
#include <utility>

#include "cli/exit_status.h"
#include "cli/messages.h"
#include "cli/output_set.h"
#include "cli/run_steps.h"
#include "convert/dump_shape.h"
#include "convert/elf_file.h"
#include "convert/file_format.h"
#include "convert/flash_dump.h"
#include "convert/layout.h"
#include "convert/record_file.h"

namespace wadrix {
namespace {

// `bytes` rounded up to a multiple of `step`, short of passing 64 bits.
uint64_t RoundUp(uint64_t bytes, uint64_t step) {
  const uint64_t up = (step - bytes % step) % step;
  return bytes > UINT64_MAX - up ? UINT64_MAX - (step - 1) : bytes + up;
}

// An option's size for the layout, which judges signed values: one past
// what they hold is as much too large as the largest whole words they hold.
int64_t Saturated(uint64_t value) {
  return static_cast<int64_t>(std::min<uint64_t>(value, INT64_MAX - 3));
}

// What the addressed files give, read before the layout is judged: the
// records' bytes (held for the dump), every piece at the file's own
// addresses, each file's format (kUnknown for the raw ones and the input),
// and what each placed, for the report.
struct AddressedFiles {
  std::vector<RecordImage> images;
  std::vector<FlashPiece> pieces;
  std::vector<FileFormat> formats;
  std::vector<PlacedFile> placed;
};

// Every file's name as the messages show it, the input's first ("" without one).
std::vector<std::string> ShownNames(const Arguments& arguments) {
  std::vector<std::string> names = {arguments.input ? EscapedName(arguments.input) : ""};
  for (const AddedFileArgument& added : arguments.added) names.push_back(EscapedName(added.path));
  return names;
}

// How the pieces of a layout lie: in whole words (raw files alone, written
// as they always were) or at any byte (with addressed files).
enum class PieceGrain { kWords, kBytes };

bool IsAddressed(const Arguments& arguments, size_t file) {
  return file > 0 && arguments.added[file - 1].kind == AddedKind::kAddressed;
}

// Every file is opened and measured before anything else is judged: their
// sizes go into `request` (an addressed file's as 0 bytes there, its own in
// `sizes`). The input's measuring keeps the messages it always had, an added
// file's name it. Returns the status.
int MeasureFiles(const Arguments& arguments, const std::vector<OpenedInput>& files,
                 const std::vector<std::string>& names, LayoutRequest& request,
                 std::vector<uint64_t>& sizes, FILE* messages) {
  sizes.assign(files.size(), 0);
  for (size_t i = arguments.input == nullptr ? 1 : 0; i < files.size(); ++i) {
    if (files[i].result != OpenResult::kOpened) return FailToOpen(messages, files[i], names[i]);
    const MeasuredSize measured = MeasureInput(files[i].file.get());
    if (measured.result == MeasureResult::kCannotSeekEnd) {
      return Fail(messages, i == 0 ? kSeekEndFailed : NamedSeekEndMessage(names[i]), kExitSeekEnd);
    }
    if (measured.result == MeasureResult::kCannotTell) {
      return Fail(messages, i == 0 ? kTellFailed : NamedTooLargeMessage(names[i]), kExitSize);
    }
    sizes[i] = static_cast<uint64_t>(measured.size);
    if (i == 0) {
      request.input_size = sizes[i];
    } else if (IsAddressed(arguments, i)) {
      request.added.push_back({0, 0});
    } else {
      request.added.push_back({sizes[i], arguments.added[i - 1].address});
    }
  }
  return kExitDone;
}

// The bytes of a read Intel HEX or S-record file as pieces from memory.
int TakeRecords(RecordFileResult read, size_t file, FileFormat format, const std::string& name,
                AddressedFiles& files, FILE* messages) {
  switch (read.fault.kind) {
    case RecordFaultKind::kNone:
      break;
    case RecordFaultKind::kReadFailed:
      PrintAddedReadFailure(name, messages);
      return kExitRead;
    case RecordFaultKind::kNoMemory:
      return Fail(messages, kOutOfMemory, kExitNoMemory);
    default:
      PrintRecordFault(name, format, read.fault, messages);
      return kExitMalformed;
  }
  PlacedFile placed = {file, format, read.image.runs.size, 0, 0, 0};
  for (const RecordRun& run : View(read.image.runs)) {
    files.pieces.push_back({file, 0, run.length, run.address, PieceSource::kMemory,
                            read.image.bytes.data.get() + run.data_offset, run.line});
    placed.bytes += run.length;
  }
  files.placed.push_back(placed);
  files.images.push_back(std::move(read.image));
  return kExitDone;
}

// The loadable segments of a read ELF file as pieces read from the file.
int TakeElf(const ElfImage& read, size_t file, const std::string& name, AddressedFiles& files,
            FILE* messages) {
  if (read.fault.kind == ElfFaultKind::kReadFailed) {
    PrintAddedReadFailure(name, messages);
    return kExitRead;
  }
  if (read.fault.kind != ElfFaultKind::kNone) {
    PrintElfFault(name, read.fault, messages);
    return kExitMalformed;
  }
  for (const ElfPiece& piece : read.pieces) {
    files.pieces.push_back({file, piece.file_offset, piece.length, piece.address,
                            PieceSource::kFile, nullptr, piece.segment});
  }
  files.placed.push_back({file, FileFormat::kElf, read.pieces.size(), read.bytes, 0, 0});
  return kExitDone;
}

// Each addressed file, in command-line order, told by its content and read
// whole: a malformed one ends the run before any layout is judged.
int ReadAddressedFiles(const Arguments& arguments, const std::vector<OpenedInput>& opened,
                       const std::vector<std::string>& names, const std::vector<uint64_t>& sizes,
                       AddressedFiles& files, FILE* messages) {
  files.formats.assign(opened.size(), FileFormat::kUnknown);
  for (size_t i = 1; i < opened.size(); ++i) {
    if (!IsAddressed(arguments, i)) continue;
    const int fd = fileno(opened[i].file.get());
    const FormatDetection detected = DetectFileFormat(fd, sizes[i]);
    if (detected.read_failed) {
      PrintAddedReadFailure(names[i], messages);
      return kExitRead;
    }
    files.formats[i] = detected.format;
    int status = kExitDone;
    switch (detected.format) {
      case FileFormat::kUnknown:
        PrintNoAddressedFormat(names[i], messages);
        return kExitLayout;
      case FileFormat::kElf:
        status = TakeElf(ReadElf(fd, sizes[i]), i, names[i], files, messages);
        break;
      case FileFormat::kIntelHex:
        status =
            TakeRecords(ReadIntelHex(fd, sizes[i]), i, detected.format, names[i], files, messages);
        break;
      case FileFormat::kSrecord:
        status =
            TakeRecords(ReadSrecord(fd, sizes[i]), i, detected.format, names[i], files, messages);
        break;
    }
    if (status != kExitDone) return status;
  }
  return kExitDone;
}

// The flash and image sizes into `request`, and as the messages show them:
// the positional ones as they were always read, or the options', or the
// input's own; without an input, the flash ends at the highest byte any file
// places, in whole words. Returns the status.
int TakeSizes(const Arguments& arguments, const AddressedFiles& files, LayoutRequest& request,
              ShownSizes& shown, FILE* messages) {
  if (const std::optional<PositionalSizes>& sizes = arguments.positional_sizes) {
    if (!sizes->flash_size) return Fail(messages, kBadFlashSize, kExitBadSize);
    if (!sizes->image_size) return Fail(messages, kBadImageSize, kExitBadSize);
    request.flash_size = *sizes->flash_size;
    request.image_size = *sizes->image_size;
    shown = {std::to_string(*sizes->flash_size), std::to_string(*sizes->image_size)};
    return kExitDone;
  }
  const uint64_t step = FlashSizeStep(RequestedShape(arguments));
  const uint64_t highest = arguments.input == nullptr
                               ? HighestPlacedEnd(request, files.pieces, arguments.base.value_or(0))
                               : request.input_size;
  const uint64_t flash = arguments.flash_size.value_or(RoundUp(highest, step));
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

// The layout of the raw files, then of the addressed files' pieces by
// bytes; each addressed file's lowest and highest flash byte for the report.
Layout JudgeLayout(const Arguments& arguments, const LayoutRequest& request,
                   AddressedFiles& files) {
  Layout layout = ComputeLayout(request);
  if (layout.error != LayoutError::kNone || files.placed.empty()) return layout;
  layout =
      PlaceAddressed(std::move(layout), files.pieces, arguments.base.value_or(0),
                     static_cast<uint64_t>(request.flash_size), request.fill, request.word_bytes);
  for (PlacedFile& placed : files.placed) {
    placed.lowest = UINT64_MAX;
    for (const FlashPiece& piece : layout.pieces) {
      if (piece.file != placed.file) continue;
      placed.lowest = std::min(placed.lowest, piece.address);
      placed.highest = std::max(placed.highest, piece.address + piece.length - 1);
    }
  }
  return layout;
}

// Writes the dumps, once the outputs are open: raw files alone in the IK
// dump's shape by words, as they always were; in another shape through the
// shapes' writer; with addressed files, by bytes.
// The files the run reads, each with the line that refuses an output that is
// it; the input only when there is one.
std::vector<SourceFile> Sources(const std::vector<OpenedInput>& files,
                                const std::vector<std::string>& names) {
  std::vector<SourceFile> sources;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!files[i].file) continue;
    sources.push_back(
        {&files[i], i == 0 ? std::string(kSameFile) : SameAsAddedFileMessage(names[i])});
  }
  return sources;
}

// A dump judged whole and ready to be written.
struct FlashDump {
  const LayoutRequest& request;
  const Layout& layout;
  const DumpShape& shape;
  PieceGrain grain;
  const ShapedDumpBuffers& buffers;
};

FlashDumpResult WriteDump(const FlashDump& dump, const std::vector<FILE*>& streams,
                          std::optional<uint8_t> fill, const OutputSink sinks[]) {
  const auto flash_size = static_cast<uint64_t>(dump.request.flash_size);
  const std::vector<FlashPiece>& pieces = dump.layout.pieces;
  if (dump.grain == PieceGrain::kBytes) {
    return WritePlacedFlashDump(pieces, streams.data(), flash_size, fill, dump.shape, sinks,
                                dump.buffers);
  }
  if (!IsDefaultShape(dump.shape)) {
    return WriteShapedFlashDump(pieces, streams.data(), flash_size, fill, dump.shape, sinks,
                                dump.buffers);
  }
  return WriteFlashDump(pieces, streams.data(), flash_size, fill, sinks[0], dump.buffers.dump);
}

// The dump in a shape other than the IK dump's: one output for each part,
// every one judged and opened before any is written.
int WriteParts(const Arguments& arguments, const FlashDump& dump,
               const std::vector<std::string>& names, const std::vector<PlacedFile>& placed,
               std::vector<OpenedInput>& files, const std::vector<FILE*>& streams, FILE* messages) {
  const std::vector<std::string> outputs = PartNames(arguments.output, dump.shape.lanes);
  std::vector<std::string> shown_outputs;
  for (const std::string& output : outputs) shown_outputs.push_back(EscapedName(output));
  // From the outputs' opening on, nothing takes memory.
  OutputSetStep step = OpenOutputSet(outputs, shown_outputs, Sources(files, names), messages);
  if (step.status != kExitDone) return step.status;
  PrintFlashReport(dump.request, dump.layout, names, placed, arguments.fill, messages);
  PrintShapeReport(dump.shape, messages);
  PrintConverting(messages);
  const FlashDumpResult result = WriteDump(dump, streams, arguments.fill, step.sinks.data());
  files.clear();
  return EndDumpSet(result.result, result.file == 0 ? "" : names[result.file], step.outputs,
                    messages);
}

// The memory of the dump: a plain dump's, and in another shape or with
// pieces judged by bytes the windows it is assembled in. Empty when it cannot
// be had.
ShapedDumpBuffers Buffers(PieceGrain grain, const DumpShape& shape) {
  if (grain == PieceGrain::kBytes || !IsDefaultShape(shape)) {
    return AllocateShapedDumpBuffers();
  }
  ShapedDumpBuffers buffers;
  buffers.dump = AllocateDumpBuffers();
  return buffers;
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

// Every file measured, the addressed ones read, and the sizes taken: all
// that the layout is judged on. Returns the status.
int ReadFiles(const Arguments& arguments, const std::vector<OpenedInput>& files,
              const std::vector<std::string>& names, LayoutRequest& request,
              AddressedFiles& addressed, ShownSizes& shown, FILE* messages) {
  std::vector<uint64_t> sizes;
  if (const int status = MeasureFiles(arguments, files, names, request, sizes, messages)) {
    return status;
  }
  if (const int status = ReadAddressedFiles(arguments, files, names, sizes, addressed, messages)) {
    return status;
  }
  return TakeSizes(arguments, addressed, request, shown, messages);
}

// The layout judged, then the split into the shape's parts. Returns the status.
int LayoutStep(const Arguments& arguments, const DumpShape& shape,
               const std::vector<std::string>& names, const ShownSizes& shown,
               AddressedFiles& addressed, LayoutRequest& request, Layout& layout, FILE* messages) {
  request.input_address = arguments.input == nullptr ? std::optional<uint64_t>(0) : arguments.at;
  request.fill = arguments.fill.has_value();
  request.word_bytes = shape.word_bytes;
  layout = JudgeLayout(arguments, request, addressed);
  if (layout.error != LayoutError::kNone) {
    const std::string line =
        LayoutMessage(layout, request, shown, names, addressed.formats, arguments.base.value_or(0));
    return Fail(messages, line + "\n", kExitLayout);
  }
  if (IsDefaultShape(shape)) return kExitDone;
  return JudgeShapeStep(shape, request, layout, shown, names, messages);
}

// Whether the dump is assembled a window at a time: in another shape than
// the IK dump's, or with pieces judged by bytes.
bool NeedsWindows(PieceGrain grain, const DumpShape& shape) {
  return grain == PieceGrain::kBytes || !IsDefaultShape(shape);
}

}  // namespace

int RunWholeFlash(const Arguments& arguments, std::vector<OpenedInput> files, FILE* messages) {
  const std::vector<std::string> names = ShownNames(arguments);
  LayoutRequest request{};
  AddressedFiles addressed;
  ShownSizes shown;
  if (const int status = ReadFiles(arguments, files, names, request, addressed, shown, messages)) {
    return status;
  }
  const DumpShape shape = RequestedShape(arguments);
  Layout layout;
  if (const int status =
          LayoutStep(arguments, shape, names, shown, addressed, request, layout, messages)) {
    return status;
  }
  const PieceGrain grain = addressed.placed.empty() ? PieceGrain::kWords : PieceGrain::kBytes;
  const ShapedDumpBuffers buffers = Buffers(grain, shape);
  if (!buffers.dump.input || (NeedsWindows(grain, shape) && !buffers.lanes)) {
    return Fail(messages, kOutOfMemory, kExitNoMemory);
  }
  std::vector<FILE*> streams;
  for (const OpenedInput& file : files) streams.push_back(file.file.get());
  const FlashDump dump{request, layout, shape, grain, buffers};
  if (!IsDefaultShape(shape)) {
    return WriteParts(arguments, dump, names, addressed.placed, files, streams, messages);
  }
  // From the output's opening on, nothing takes memory: a shortage would end
  // the run with a file it made, or part of a dump, left behind.
  OutputStep step = OpenOutput(arguments.output, Sources(files, names), messages);
  if (step.status != kExitDone) return step.status;
  PrintFlashReport(request, layout, names, addressed.placed, arguments.fill, messages);
  PrintConverting(messages);
  const OutputSink sinks[] = {step.output.sink()};
  const FlashDumpResult result = WriteDump(dump, streams, arguments.fill, sinks);
  files.clear();
  return EndDump(result.result, result.file == 0 ? "" : names[result.file], step.output, messages);
}

}  // namespace wadrix
