// Which bytes of the flash a dump read back is written to: the window asked
// for, and the rules it is judged by, before the dump is read and after.
#ifndef WADRIX_CONVERT_DUMP_WINDOW_H_
#define WADRIX_CONVERT_DUMP_WINDOW_H_

#include <cstdint>
#include <optional>

#include "convert/dump_shape.h"

namespace wadrix {

/// What part of the flash to write, and what goes where the dump gives no word.
struct BinaryRequest {
  std::optional<uint64_t> flash_size;  // bytes; a multiple of word_bytes, at most 4 GiB
  std::optional<uint64_t> image_size;  // bytes to write: the top image_size bytes of the flash,
                                       // or the image_size bytes from `address`
  std::optional<uint64_t> address;     // flash byte address where the written bytes start (a
                                       // multiple of word_bytes)
  uint8_t fill = 0xFF;                 // each byte of a word the dump does not give
  uint32_t word_bytes = 4;             // bytes of each of the dump's words: 1, 2, 4, 8 or 16
  ByteOrder byte_order = ByteOrder::kLittle;  // which end of a word is its first byte
};

/// Flash bytes [start, end), the ones that are written.
struct ByteWindow {
  uint64_t start = 0;
  uint64_t end = 0;

  bool operator==(const ByteWindow&) const = default;
};

/// Why the bytes asked for cannot be written.
enum class WindowFault {
  kNone,
  kOutsideFlash,     // with a flash size: they do not lie inside the flash
  kPastLastWord,     // without one, from `address` for image_size bytes: they end past
                     // UnitsEnd, the end of the last address
  kPastHighestWord,  // without one: they begin past the end of the highest word of the dump
};

/// Where the window lies, or why it cannot be written.
struct WindowJudgement {
  WindowFault fault = WindowFault::kNone;
  std::optional<ByteWindow> window;  // with kNone: the window; nullopt while it waits on the
                                     // highest word of a dump not yet read

  bool operator==(const WindowJudgement&) const = default;
};

/// The rule for where the window lies, the same before the dump is read and
/// after. The flash is flash_size bytes; without it, it ends with the highest
/// word the dump gives, at byte `words_end` (0 when it gives none; nullopt
/// before the dump is read). The window is the whole flash; with image_size N
/// its top N bytes, or the N bytes from `address` when that is given (which,
/// without a flash size, may reach past the highest word, up to UnitsEnd);
/// with `address` alone, from there to the end of the flash. Never wraps,
/// whatever the numbers.
WindowJudgement JudgeWindow(const BinaryRequest& request, std::optional<uint64_t> words_end);

/// The first rule a request breaks, in the order they are judged.
enum class RequestFault {
  kNone,
  kFlashNotWords,    // flash_size is not a multiple of word_bytes
  kFlashTooLarge,    // flash_size is past kLargestFlash
  kAddressNotWords,  // address is not a multiple of word_bytes
  kImageNotWords,    // with words of more than 4 bytes: image_size is not a multiple of word_bytes
  kWindow,           // the window cannot be written: JudgeWindow's fault says why
};

/// A request judged before its dump is read.
struct RequestJudgement {
  RequestFault fault = RequestFault::kNone;
  WindowFault window_fault = WindowFault::kNone;  // with kWindow

  bool operator==(const RequestJudgement&) const = default;
};

/// Judges the sizes of a request before its dump is read: the flash size, the
/// address, then the window, as JudgeWindow judges it without the dump.
RequestJudgement JudgeBinaryRequest(const BinaryRequest& request);

/// The reading takes the flash in units of this many bytes: the dump's words
/// of 1 and 2 bytes as they are, wider ones as runs of 4-byte units.
uint32_t UnitBytes(const BinaryRequest& request);

/// Where the unit addresses end, the last being ffffffff: at 4 GiB for words
/// of 1 byte, 8 GiB for words of 2, 16 GiB for wider ones.
uint64_t UnitsEnd(const BinaryRequest& request);

/// The units of the flash: a unit at or past this address lies past its end,
/// which is flash_size or, without it, the end of the last unit address.
uint64_t FlashWords(const BinaryRequest& request);

/// Units of `unit` bytes of the window, whole or in part.
uint64_t WindowWords(const ByteWindow& window, uint32_t unit);

}  // namespace wadrix

#endif  // WADRIX_CONVERT_DUMP_WINDOW_H_
