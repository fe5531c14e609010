#include "convert/readmemh.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "convert/readmemh_internal.h"

namespace wadrix {
namespace {

using internal::kDumpReadBlock;
using internal::kImageWriteBlock;
using internal::kPageWords;

// Word addresses are 32-bit: this many words can be given without a flash size.
constexpr uint64_t kAddressSpaceWords = uint64_t{1} << 32;

// Bytes kept readable past the parse position, except at the dump's end: the
// longest line the fast path looks at, and a byte of look-ahead for "//" and
// "/*" and "*/", always lie in the buffer.
constexpr size_t kLookahead = 64;
// "@ffffffff 12345678\r\n": the most a line of the dump writer's shape spans.
constexpr size_t kFastLineSpan = 20;
static_assert(kLookahead >= kFastLineSpan);

// A dump that reports a small size (a file in /proc reports 0) is still read
// in blocks of at least this many bytes.
constexpr uint64_t kSmallestReadBlock = 4096;

// Items longer than this are quoted cut, with "..." after them.
constexpr size_t kQuoteLength = 40;

// ---------------------------------------------------------------------------
// Reading the dump.

struct DumpReader {
  int fd = -1;
  bool at_end = false;        // a read found the dump's end
  uint64_t offset = 0;        // dump offset of the byte after `end`
  char* block = nullptr;      // borrowed from the caller's ReadBackBlocks
  size_t capacity = 0;        // bytes the block holds
  const char* pos = nullptr;  // next byte to parse
  const char* end = nullptr;  // end of the bytes read
};

bool AtDumpEnd(const DumpReader& reader) { return reader.at_end; }

// Moves the unparsed tail to the block's start and reads on behind it, until
// the block is full or the dump ends: whatever size the dump reports (a file
// in /proc reports 0), it is read to its end. False when a read fails.
bool Refill(DumpReader& reader) {
  char* const base = reader.block;
  const size_t kept = static_cast<size_t>(reader.end - reader.pos);
  std::memmove(base, reader.pos, kept);
  char* at = base + kept;
  size_t want = reader.capacity - kept;
  while (want > 0) {
    const ssize_t got = pread(reader.fd, at, want, static_cast<off_t>(reader.offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) {
      reader.at_end = true;
      break;
    }
    at += got;
    want -= static_cast<size_t>(got);
    reader.offset += static_cast<uint64_t>(got);
  }
  reader.pos = base;
  reader.end = at;
  return true;
}

// ---------------------------------------------------------------------------
// The fast path: lines of exactly the shape the dump writer gives,
// "@<1 to 8 hex digits> <8 hex digits>\r\n", eight bytes at a time.

constexpr uint64_t kHighBits = 0x8080808080808080;

constexpr uint64_t EveryByte(uint64_t byte) { return 0x0101010101010101 * byte; }

uint64_t LoadLittle64(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return x;
}

void StoreLittle32(char* out, uint32_t word) {
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
      static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
  std::memcpy(out, bytes, 4);
}

// The high bit of each byte of x that is a hex digit, and of each that is a
// letter digit, found with carry-free byte-wise additions.
struct HexBytes {
  uint64_t hex;
  uint64_t letters;
};

HexBytes FindHexBytes(uint64_t x) {
  const uint64_t low7 = x & ~kHighBits;
  const uint64_t digits = (low7 + EveryByte(0x80 - '0')) & ~(low7 + EveryByte(0x80 - '9' - 1));
  const uint64_t folded = low7 | EveryByte(0x20);  // upper case to lower case
  const uint64_t letters = (folded + EveryByte(0x80 - 'a')) & ~(folded + EveryByte(0x80 - 'f' - 1));
  const uint64_t ascii = ~x & kHighBits;
  return {(digits | letters) & ascii, letters & ascii};
}

// The value of the first `count` (1 to 8) hex digits of x, byte 0 the most
// significant digit.
uint32_t CombineDigits(uint64_t x, uint64_t letters, unsigned count) {
  uint64_t n = (x & EveryByte(0x0f)) + (letters >> 7) * 9;
  n <<= 8 * (8 - count);  // drops the bytes after the digits, puts zeros before them
  n = ((n << 4) | (n >> 8)) & 0x00ff00ff00ff00ff;
  n = ((n << 8) | (n >> 16)) & 0x0000ffff0000ffff;
  return static_cast<uint32_t>((n << 16) | (n >> 32));
}

// The length of the line at p, with its address and word, or 0 when p holds
// no line of that shape. kFastLineSpan bytes at p must be readable.
inline size_t MatchFastLine(const char* p, uint32_t& address, uint32_t& word) {
  if (p[0] != '@') return 0;
  const uint64_t a = LoadLittle64(p + 1);
  const HexBytes a_hex = FindHexBytes(a);
  const uint64_t not_hex = ~a_hex.hex & kHighBits;
  const unsigned digits = not_hex == 0 ? 8 : static_cast<unsigned>(std::countr_zero(not_hex)) / 8;
  if (digits == 0 || p[1 + digits] != ' ') return 0;
  const char* w = p + 2 + digits;
  const uint64_t x = LoadLittle64(w);
  const HexBytes x_hex = FindHexBytes(x);
  if (x_hex.hex != kHighBits || w[8] != '\r' || w[9] != '\n') return 0;
  address = CombineDigits(a, a_hex.letters, digits);
  word = CombineDigits(x, x_hex.letters, 8);
  return digits + 12;
}

// The text that starts the line of one word address, "@<hex digits> ", as
// two 8-byte loads and the masks of the bytes it covers in each: a line that
// follows the one before is told by comparing, not by reading its address.
struct LineStart {
  char text[16] = {};
  size_t length = 0;  // 3 to 10
  uint64_t low = 0, high = 0;
  uint64_t low_mask = 0, high_mask = 0;
};

void LoadLineStart(LineStart& start) {
  start.low = LoadLittle64(start.text);
  start.high = LoadLittle64(start.text + 8);
  start.low_mask = start.length >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * start.length)) - 1;
  start.high_mask = start.length <= 8 ? 0 : (uint64_t{1} << (8 * (start.length - 8))) - 1;
}

void FormatLineStart(uint32_t address, LineStart& start) {
  char digits[16];
  const int count = std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(address));
  start = LineStart{};
  start.text[0] = '@';
  std::memcpy(start.text + 1, digits, static_cast<size_t>(count));
  start.text[count + 1] = ' ';
  start.length = static_cast<size_t>(count) + 2;
  LoadLineStart(start);
}

// The start of the line of `address`, which is one above the address of
// `start`: the last digit counted up, carrying leftwards; formatted anew
// when a digit more is needed. The digits are changed in the loaded words,
// not in `text`, which a load right after a one-byte store would stall on.
void NextLineStart(uint32_t address, LineStart& start) {
  for (size_t at = start.length - 2; at >= 1; --at) {
    uint64_t& half = at < 8 ? start.low : start.high;
    const unsigned shift = 8 * static_cast<unsigned>(at % 8);
    const auto digit = static_cast<char>(half >> shift);
    const char next = digit == 'f' ? '0' : digit == '9' ? 'a' : static_cast<char>(digit + 1);
    half = (half & ~(uint64_t{0xff} << shift)) | uint64_t{static_cast<unsigned char>(next)}
                                                     << shift;
    if (digit != 'f') return;
  }
  FormatLineStart(address, start);
}

// What a run of lines does with its words: writing, they are stored in the
// output block; judging, only checked and counted.
enum class Words { kStored, kCounted };

// Takes the lines at p of the words from `address` on, below `stop`, as long
// as each follows the one before in the dump writer's shape; returns where
// it stopped, with `address` and `used` (4 bytes a word) moved on.
template <Words kWords>
const char* TakeRun(const char* p, const char* end, char* block, size_t& used, uint64_t& address,
                    uint64_t stop) {
  LineStart start;
  FormatLineStart(static_cast<uint32_t>(address), start);
  while (address < stop && static_cast<size_t>(end - p) >= kFastLineSpan) {
    if (((LoadLittle64(p) ^ start.low) & start.low_mask) != 0 ||
        ((LoadLittle64(p + 8) ^ start.high) & start.high_mask) != 0) {
      break;
    }
    const char* w = p + start.length;
    const uint64_t x = LoadLittle64(w);
    const HexBytes x_hex = FindHexBytes(x);
    if (x_hex.hex != kHighBits || w[8] != '\r' || w[9] != '\n') break;
    if constexpr (kWords == Words::kStored) {
      StoreLittle32(block + used, CombineDigits(x, x_hex.letters, 8));
    }
    used += 4;
    ++address;
    p = w + 10;
    NextLineStart(static_cast<uint32_t>(address), start);
  }
  return p;
}

// ---------------------------------------------------------------------------
// The general way: items between separators and comments, a byte at a time.

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One address ("@...") or word, as far as it has been read.
struct Item {
  uint64_t line = 0;
  size_t length = 0;
  char text[kQuoteLength] = {};  // its first bytes, for messages
  bool address = false;
  uint32_t value = 0;
  unsigned digits = 0;   // hex digits and x/z digits
  bool unknown = false;  // an x, z or ? digit
  bool bad = false;      // a byte of no digit, or a '_' before any digit
  bool ends_in_underscore = false;
};

void AddByte(Item& item, char c) {
  if (item.length < kQuoteLength) item.text[item.length] = c;
  ++item.length;
  if (item.length == 1 && c == '@') {
    item.address = true;
    return;
  }
  item.ends_in_underscore = false;
  const int value = HexValue(c);
  // The count stops at one past the most an item may have, so no length of
  // item can make it wrap.
  if (value >= 0) {
    if (item.digits < 8) item.value = item.value << 4 | static_cast<uint32_t>(value);
    item.digits = std::min(item.digits + 1, 9u);
  } else if (c == 'x' || c == 'X' || c == 'z' || c == 'Z' || c == '?') {
    item.digits = std::min(item.digits + 1, 9u);
    item.unknown = true;
  } else if (c == '_') {
    if (item.digits == 0) item.bad = true;
    item.ends_in_underscore = true;
  } else {
    item.bad = true;
  }
}

// True once the item is at fault whatever follows, and holds every byte its
// message quotes: the dump is read no further, however long the item runs.
bool FaultIsSettled(const Item& item) {
  return (item.bad || item.unknown || item.digits > 8) && item.length > kQuoteLength;
}

// The item in double quotes as it stands in the dump, cut when long, with
// each byte that does not print as \xNN.
std::string Quote(const Item& item) {
  std::string quoted = "\"";
  for (size_t i = 0; i < std::min(item.length, kQuoteLength); ++i) {
    const unsigned char c = static_cast<unsigned char>(item.text[i]);
    if (c > ' ' && c < 0x7f) {
      quoted += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      quoted += escaped;
    }
  }
  if (item.length > kQuoteLength) quoted += "...";
  return quoted + "\"";
}

// What is wrong with a whole item; empty when nothing.
std::string ItemFault(const Item& item) {
  if (item.address && item.length == 1) return "\"@\" has no address";
  if (item.bad || item.ends_in_underscore) {
    return Quote(item) + (item.address ? " is not a hex address" : " is not a hex word");
  }
  if (item.unknown) return Quote(item) + " holds an x or z digit";
  if (item.digits > 8) return Quote(item) + " has more than 8 hex digits";
  return {};
}

bool BadDump(BinaryResult& result, uint64_t line, std::string what) {
  result.outcome = BinaryOutcome::kBadDump;
  result.line = line;
  result.what = std::move(what);
  return false;
}

// A word's address against the flash; false (with the fault) when it lies at
// or past the flash's end.
bool InsideFlash(BinaryResult& result, uint32_t address, uint64_t line, uint64_t flash_words) {
  if (address < flash_words) return true;
  char what[96];
  std::snprintf(what, sizeof what, "the word at address %x lies past the flash of %llu bytes",
                static_cast<unsigned>(address), static_cast<unsigned long long>(flash_words * 4));
  return BadDump(result, line, what);
}

// Hands a finished item to the sink: an address moves the next word's place,
// a word goes there. False when the item is at fault or the sink stops.
template <typename Sink>
bool FinishItem(const Item& item, uint64_t& next_address, Sink& sink, BinaryResult& result) {
  std::string fault = ItemFault(item);
  if (!fault.empty()) return BadDump(result, item.line, std::move(fault));
  if (item.address) {
    next_address = item.value;
    return true;
  }
  if (next_address >= kAddressSpaceWords) {
    return BadDump(result, item.line, "a word past address ffffffff");
  }
  if (!sink.Word(static_cast<uint32_t>(next_address), item.value, item.line)) return false;
  ++next_address;
  return true;
}

enum class Scan { kBetween, kItem, kLineComment, kBlockComment };

// Line numbers for messages: CR, LF and CR LF each end one line.
struct LineEnds {
  uint64_t line = 1;
  bool after_cr = false;  // the byte before was a CR, whose LF ends no second line
};

void CountLineEnd(char c, LineEnds& ends) {
  if (c == '\r' || (c == '\n' && !ends.after_cr)) ++ends.line;
  ends.after_cr = c == '\r';
}

// Reads the whole dump and hands each word, with its line, to sink.Word,
// which returns false to stop (having set the outcome). False when the dump
// is at fault, cannot be read, or the sink stopped.
template <typename Sink>
bool ParseDump(DumpReader& reader, Sink& sink, BinaryResult& result) {
  LineEnds line_ends;
  uint64_t next_address = 0;  // of the next word; kAddressSpaceWords after a word at ffffffff
  uint64_t comment_line = 0;  // where the open block comment started
  Scan scan = Scan::kBetween;
  Item item;
  for (;;) {
    if (static_cast<size_t>(reader.end - reader.pos) < kLookahead && !AtDumpEnd(reader)) {
      if (!Refill(reader)) {
        result.outcome = BinaryOutcome::kReadFailed;
        return false;
      }
    }
    const char* p = reader.pos;
    const char* const end = reader.end;
    if (p == end) break;
    if (scan == Scan::kBetween) {
      uint32_t address = 0;
      uint32_t word = 0;
      size_t length = 0;
      uint64_t& line = line_ends.line;
      for (;;) {
        p = sink.TakeLines(p, end, line, next_address);
        if (static_cast<size_t>(end - p) < kFastLineSpan ||
            (length = MatchFastLine(p, address, word)) == 0) {
          break;
        }
        if (!sink.Word(address, word, line)) return false;
        next_address = uint64_t{address} + 1;
        ++line;
        p += length;
      }
      // Whole lines were taken: each ended in CR LF.
      if (p != reader.pos) line_ends.after_cr = false;
      reader.pos = p;
      if (static_cast<size_t>(end - p) < kLookahead && !AtDumpEnd(reader)) continue;
      if (p == end) break;
    }
    const char c = *p;
    const char next = p + 1 < end ? p[1] : '\0';
    const bool comment_start = c == '/' && (next == '/' || next == '*');
    switch (scan) {
      case Scan::kItem:
        if (!IsSeparator(c) && !comment_start) {
          AddByte(item, c);
          reader.pos = p + 1;
          if (FaultIsSettled(item)) return FinishItem(item, next_address, sink, result);
          break;
        }
        if (!FinishItem(item, next_address, sink, result)) return false;
        scan = Scan::kBetween;
        [[fallthrough]];
      case Scan::kBetween:
        if (IsSeparator(c)) {
          CountLineEnd(c, line_ends);
          reader.pos = p + 1;
        } else if (comment_start) {
          scan = next == '/' ? Scan::kLineComment : Scan::kBlockComment;
          comment_line = line_ends.line;
          line_ends.after_cr = false;
          reader.pos = p + 2;
        } else {
          item = Item{};
          item.line = line_ends.line;
          line_ends.after_cr = false;
          AddByte(item, c);
          scan = Scan::kItem;
          reader.pos = p + 1;
          if (FaultIsSettled(item)) return FinishItem(item, next_address, sink, result);
        }
        break;
      case Scan::kLineComment:
        // Up to the line end, which is then counted as any other.
        while (p < end && *p != '\n' && *p != '\r') ++p;
        if (p < end) scan = Scan::kBetween;
        reader.pos = p;
        break;
      case Scan::kBlockComment:
        // Up to the look-ahead margin, so that a "*/" is always seen whole.
        for (const char* stop = end - (AtDumpEnd(reader) ? 0 : 1); p < stop; ++p) {
          if (*p == '*' && p + 1 < end && p[1] == '/') {
            scan = Scan::kBetween;
            line_ends.after_cr = false;
            p += 2;
            break;
          }
          CountLineEnd(*p, line_ends);
        }
        reader.pos = p;
        break;
    }
  }
  if (scan == Scan::kItem) return FinishItem(item, next_address, sink, result);
  if (scan == Scan::kBlockComment) {
    return BadDump(result, comment_line, "the comment opened here is never closed");
  }
  return true;
}

// ---------------------------------------------------------------------------
// The window and the output.

// Flash bytes [start, end) are written.
struct Window {
  uint64_t start = 0;
  uint64_t end = 0;
};

// The window in a flash that ends at flash_end (given, or the end of the
// highest word); nullopt when it does not lie inside the flash.
std::optional<Window> WindowIn(const BinaryRequest& request, uint64_t flash_end) {
  const bool flash_given = request.flash_size.has_value();
  if (request.address) {
    const uint64_t start = *request.address;
    if (!request.image_size) {
      if (start > flash_end) return std::nullopt;
      return Window{start, flash_end};
    }
    if (*request.image_size > UINT64_MAX - start) return std::nullopt;
    const uint64_t end = start + *request.image_size;
    // Without a flash size the window may reach past the highest word.
    if (flash_given && (start > flash_end || end > flash_end)) return std::nullopt;
    return Window{start, end};
  }
  if (request.image_size) {
    if (*request.image_size > flash_end) return std::nullopt;
    return Window{flash_end - *request.image_size, flash_end};
  }
  return Window{0, flash_end};
}

// Words of the window, whole or in part.
uint64_t WindowWords(const Window& window) {
  if (window.start >= window.end) return 0;
  return (window.end - 1) / 4 + 1 - window.start / 4;
}

// Window bytes gathered and written in large blocks. Without an output it
// only counts.
struct OutputBlock {
  const OutputSink* output = nullptr;
  char* data = nullptr;  // borrowed from the caller's ReadBackBlocks
  size_t capacity = 0;
  size_t used = 0;
  uint64_t written = 0;
};

// Writes the block out; judging, it only counts what would be written.
bool Flush(OutputBlock& block) {
  if (block.used == 0) return true;
  if (block.output != nullptr && !WriteAll(*block.output, block.data, block.used)) {
    return false;
  }
  block.written += block.used;
  block.used = 0;
  return true;
}

// Judging, bytes put are only counted.
bool CountOnly(OutputBlock& block, uint64_t count) {
  if (block.output != nullptr) return false;
  (void)Flush(block);
  block.written += count;
  return true;
}

bool PutFill(OutputBlock& block, uint8_t fill, uint64_t count) {
  if (CountOnly(block, count)) return true;
  while (count > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.capacity - block.used, count));
    std::memset(block.data + block.used, fill, n);
    block.used += n;
    count -= n;
    if (block.used == block.capacity && !Flush(block)) return false;
  }
  return true;
}

bool PutBytes(OutputBlock& block, const unsigned char* bytes, size_t count) {
  if (CountOnly(block, count)) return true;
  while (count > 0) {
    const size_t n = std::min(block.capacity - block.used, count);
    std::memcpy(block.data + block.used, bytes, n);
    block.used += n;
    bytes += n;
    count -= n;
    if (block.used == block.capacity && !Flush(block)) return false;
  }
  return true;
}

// Puts the bytes of a word at flash byte `first` that lie in [lo, hi).
bool PutWordPart(OutputBlock& block, uint32_t word, uint64_t first, uint64_t lo, uint64_t hi) {
  unsigned char bytes[4];
  StoreLittle32(reinterpret_cast<char*>(bytes), word);
  return PutBytes(block, bytes + (lo - first), static_cast<size_t>(hi - lo));
}

bool WriteFailed(BinaryResult& result) {
  result.outcome = BinaryOutcome::kWriteFailed;
  return false;
}

// ---------------------------------------------------------------------------
// Streaming: each word written as it comes, gaps filled.

struct StreamSink {
  BinaryResult* result = nullptr;
  OutputBlock* out = nullptr;
  uint64_t flash_words = 0;  // a word at or past this is a fault
  Window window;             // end UINT64_MAX while the flash's end is not known
  uint8_t fill = 0xFF;
  uint64_t next_byte = 0;  // the window byte that comes next
  uint64_t in_window = 0;  // words given that lie in the window, whole or in part
  bool any = false;
  uint32_t last = 0;  // the last word address given
  // While a word at fast_address, below fast_end, would go whole into the
  // window straight after the one before, it is stored at once; next_byte and
  // last are brought up to date when that ends.
  uint64_t fast_address = 0;
  uint64_t fast_end = 0;

  bool Word(uint32_t address, uint32_t value, uint64_t line) {
    if (address == fast_address && address < fast_end) {
      StoreLittle32(out->data + out->used, value);
      out->used += 4;
      ++fast_address;
      ++in_window;
      ++result->words_read;
      return true;
    }
    return SlowWord(address, value, line);
  }

  void LeaveFastPath() {
    if (fast_end == 0) return;
    next_byte = fast_address * 4;
    last = static_cast<uint32_t>(fast_address - 1);
    fast_end = 0;
  }

  bool SlowWord(uint32_t address, uint32_t value, uint64_t line);

  // Takes the lines of the dump writer's shape at p whose words go straight
  // into the block, as many as come in a row, and returns where it stopped.
  // Works on local copies: a store into the block could otherwise be taken
  // for a store into this sink, to be read back at each line.
  const char* TakeLines(const char* p, const char* end, uint64_t& line, uint64_t& next_address) {
    if (fast_end == 0) return p;
    char* const block = out->data;
    size_t used = out->used;
    const uint64_t from = fast_address;
    const uint64_t stop = fast_end;
    uint64_t address = from;
    if (out->output != nullptr) {
      p = TakeRun<Words::kStored>(p, end, block, used, address, stop);
    } else {
      p = TakeRun<Words::kCounted>(p, end, block, used, address, stop);
    }
    const uint64_t taken = address - from;
    out->used = used;
    fast_address = address;
    in_window += taken;
    result->words_read += taken;
    line += taken;
    if (taken > 0) next_address = address;
    return p;
  }
};

bool FillTo(StreamSink& sink, uint64_t target) {
  if (target <= sink.next_byte) return true;
  if (!PutFill(*sink.out, sink.fill, target - sink.next_byte)) return WriteFailed(*sink.result);
  sink.next_byte = target;
  return true;
}

bool StreamSink::SlowWord(uint32_t address, uint32_t value, uint64_t line) {
  LeaveFastPath();
  if (!InsideFlash(*result, address, line, flash_words)) return false;
  if (any && address <= last) {
    result->outcome = BinaryOutcome::kNotAscending;
    result->line = line;
    return false;
  }
  if (!any) result->lowest = address;
  any = true;
  last = address;
  ++result->words_read;
  const uint64_t first = uint64_t{address} * 4;
  const uint64_t lo = std::max(first, window.start);
  const uint64_t hi = std::min(first + 4, window.end);
  if (lo >= hi) return true;
  ++in_window;
  if (!FillTo(*this, lo)) return false;
  if (!PutWordPart(*out, value, first, lo, hi)) return WriteFailed(*result);
  next_byte = hi;
  if (hi == first + 4) {
    fast_address = uint64_t{address} + 1;
    fast_end =
        std::min({flash_words, window.end / 4, fast_address + (out->capacity - out->used) / 4});
  }
  return true;
}

void StreamDump(DumpReader& reader, const BinaryRequest& request, std::optional<Window> window,
                uint64_t flash_words, OutputBlock& out, BinaryResult& result) {
  StreamSink sink;
  sink.result = &result;
  sink.out = &out;
  sink.flash_words = flash_words;
  // Without a flash size the window's end is that of the highest word, known
  // only at the end; until then no word lies past it.
  sink.window = window.value_or(Window{request.address.value_or(0), UINT64_MAX});
  sink.next_byte = sink.window.start;
  sink.fill = request.fill;
  const bool parsed = ParseDump(reader, sink, result);
  sink.LeaveFastPath();
  if (sink.any) result.highest = sink.last;
  if (!parsed) {
    result.bytes_written = out.written;
    return;
  }
  if (!window) {
    window = WindowIn(request, sink.any ? (uint64_t{sink.last} + 1) * 4 : 0);
    if (!window) {
      result.outcome = BinaryOutcome::kWindowOutsideFlash;
      return;
    }
    sink.window = *window;
  }
  if (!FillTo(sink, window->end) || !Flush(out)) {
    result.outcome = BinaryOutcome::kWriteFailed;
    result.bytes_written = out.written;
    return;
  }
  result.bytes_written = out.written;
  result.words_filled = WindowWords(*window) - sink.in_window;
}

// ---------------------------------------------------------------------------
// In memory: words in pages taken on demand, written out in order at the end.

constexpr uint64_t kGroupPages = 512;  // pages under one entry of the top table
constexpr uint64_t kGroups = kAddressSpaceWords / kPageWords / kGroupPages;

struct Page {
  uint32_t words[kPageWords];
  uint64_t given[kPageWords / 64];  // a bit for each word the dump gave
};

struct PageGroup {
  std::unique_ptr<Page> pages[kGroupPages];
};

struct WordImage {
  std::unique_ptr<PageGroup> groups[kGroups];
  uint64_t held = 0;  // bytes allocated for the tables and pages
};

// The page that holds word address `word`, or null when none was taken.
const Page* FindPage(const WordImage& image, uint64_t word) {
  if (word >= kAddressSpaceWords) return nullptr;
  const PageGroup* group = image.groups[word / kPageWords / kGroupPages].get();
  return group == nullptr ? nullptr : group->pages[word / kPageWords % kGroupPages].get();
}

// Counts the given words of a page among its words [from, to).
uint64_t CountGiven(const Page& page, uint64_t from, uint64_t to) {
  uint64_t count = 0;
  while (from < to) {
    const uint64_t chunk = from / 64;
    const uint64_t stop = std::min(to, (chunk + 1) * 64);
    const uint64_t width = stop - from;
    const uint64_t mask = (width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1) << (from % 64);
    count += static_cast<uint64_t>(std::popcount(page.given[chunk] & mask));
    from = stop;
  }
  return count;
}

struct MemorySink {
  BinaryResult* result = nullptr;
  WordImage* image = nullptr;
  uint64_t flash_words = 0;

  const char* TakeLines(const char* p, const char*, uint64_t&, uint64_t&) { return p; }

  bool Word(uint32_t address, uint32_t value, uint64_t line) {
    if (!InsideFlash(*result, address, line, flash_words)) return false;
    ++result->words_read;
    result->lowest = std::min(result->lowest.value_or(address), address);
    result->highest = std::max(result->highest.value_or(address), address);
    std::unique_ptr<PageGroup>& group = image->groups[address / kPageWords / kGroupPages];
    if (!group) {
      group.reset(new (std::nothrow) PageGroup());
      if (!group) return NoMemory();
      image->held += sizeof(PageGroup);
    }
    std::unique_ptr<Page>& page = group->pages[address / kPageWords % kGroupPages];
    if (!page) {
      // Only the bits are cleared: a word is read only once it is given, and
      // the words of a sparse page stay untouched.
      page.reset(new (std::nothrow) Page);
      if (!page) return NoMemory();
      std::memset(page->given, 0, sizeof page->given);
      image->held += sizeof(Page);
    }
    const uint64_t at = address % kPageWords;
    uint64_t& bits = page->given[at / 64];
    const uint64_t bit = uint64_t{1} << (at % 64);
    if ((bits & bit) != 0) {
      if (page->words[at] == value) return true;
      char what[96];
      std::snprintf(what, sizeof what, "the word at address %x was %08x before, now %08x",
                    static_cast<unsigned>(address), static_cast<unsigned>(page->words[at]),
                    static_cast<unsigned>(value));
      return BadDump(*result, line, what);
    }
    bits |= bit;
    page->words[at] = value;
    return true;
  }

  bool NoMemory() {
    result->outcome = BinaryOutcome::kNoMemory;
    return false;
  }
};

// Writes the window's bytes from the pages, in order; false when a write fails.
bool WriteImage(const WordImage& image, const Window& window, uint8_t fill, OutputBlock& out) {
  const uint64_t first_word = window.start / 4;
  const uint64_t end_word = first_word + WindowWords(window);
  for (uint64_t word = first_word; word < end_word;) {
    const uint64_t page_end = std::min(end_word, (word / kPageWords + 1) * kPageWords);
    const Page* page = FindPage(image, word);
    if (page == nullptr) {
      const uint64_t lo = std::max(word * 4, window.start);
      const uint64_t hi = std::min(page_end * 4, window.end);
      if (!PutFill(out, fill, hi - lo)) return false;
      word = page_end;
      continue;
    }
    const uint32_t fill_word = uint32_t{fill} * 0x01010101u;
    for (; word < page_end; ++word) {
      const uint64_t at = word % kPageWords;
      const bool given = (page->given[at / 64] >> (at % 64) & 1) != 0;
      const uint32_t value = given ? page->words[at] : fill_word;
      const uint64_t first = word * 4;
      if (!PutWordPart(out, value, first, std::max(first, window.start),
                       std::min(first + 4, window.end))) {
        return false;
      }
    }
  }
  return Flush(out);
}

void ReadInMemory(DumpReader& reader, const BinaryRequest& request, std::optional<Window> window,
                  uint64_t flash_words, OutputBlock& out, BinaryResult& result) {
  std::unique_ptr<WordImage> image(new (std::nothrow) WordImage());
  if (!image) {
    result.outcome = BinaryOutcome::kNoMemory;
    return;
  }
  image->held = sizeof(WordImage);
  MemorySink sink{&result, image.get(), flash_words};
  const bool parsed = ParseDump(reader, sink, result);
  result.memory_held = image->held;
  if (!parsed) return;
  if (!window) {
    window = WindowIn(request, result.highest ? (uint64_t{*result.highest} + 1) * 4 : 0);
    if (!window) {
      result.outcome = BinaryOutcome::kWindowOutsideFlash;
      return;
    }
  }
  uint64_t in_window = 0;
  const uint64_t first_word = window->start / 4;
  const uint64_t end_word = first_word + WindowWords(*window);
  for (uint64_t page_start = first_word / kPageWords * kPageWords;
       page_start < std::min(end_word, kAddressSpaceWords); page_start += kPageWords) {
    if (const Page* page = FindPage(*image, page_start)) {
      in_window += CountGiven(*page, std::max(first_word, page_start) - page_start,
                              std::min(end_word, page_start + kPageWords) - page_start);
    }
  }
  result.words_filled = WindowWords(*window) - in_window;
  if (out.output == nullptr) {
    result.bytes_written = window->end - window->start;
    return;
  }
  const bool written = WriteImage(*image, *window, request.fill, out);
  result.bytes_written = out.written;
  if (!written) result.outcome = BinaryOutcome::kWriteFailed;
}

// Reads the dump once, in the order asked for (or in memory where the window
// is known only at the end), with `output` null when it only judges.
BinaryResult ReadDump(int dump_fd, const ReadBackBlocks& blocks, const BinaryRequest& request,
                      DumpOrder order, const OutputSink* output) {
  BinaryResult result;
  bool in_memory = order == DumpOrder::kAnyOrder;
  // With a flash size the window is known, and judged, before the dump is read.
  std::optional<Window> window;
  uint64_t flash_words = kAddressSpaceWords;
  if (request.flash_size) {
    flash_words = *request.flash_size / 4;
    window = WindowIn(request, *request.flash_size);
    if (!window) {
      result.outcome = BinaryOutcome::kWindowOutsideFlash;
      return result;
    }
  } else if (request.address && request.image_size) {
    window = WindowIn(request, 0);
    if (!window) {
      result.outcome = BinaryOutcome::kWindowOutsideFlash;
      return result;
    }
  } else if (request.image_size) {
    // The top of a flash that ends at the highest word: where the window
    // starts is known only once every word is read.
    in_memory = true;
  }

  DumpReader reader;
  reader.fd = dump_fd;
  reader.block = blocks.dump.get();
  reader.capacity = blocks.dump_capacity;
  reader.pos = reader.end = reader.block;
  OutputBlock out;
  out.output = output;
  out.data = blocks.image.get();
  out.capacity = blocks.image_capacity;
  if (reader.block == nullptr || out.data == nullptr) {
    result.outcome = BinaryOutcome::kNoMemory;
    return result;
  }
  if (in_memory) {
    ReadInMemory(reader, request, window, flash_words, out, result);
  } else {
    StreamDump(reader, request, window, flash_words, out, result);
  }
  result.bytes_read = reader.offset;
  return result;
}

}  // namespace

ReadBackBlocks AllocateReadBackBlocks(uint64_t size_hint, const BinaryRequest& request) {
  ReadBackBlocks blocks;
  // A small dump, or a small window, takes small blocks.
  blocks.dump_capacity =
      static_cast<size_t>(std::clamp<uint64_t>(size_hint, kSmallestReadBlock, kDumpReadBlock)) +
      kLookahead;
  std::optional<Window> window;
  if (request.flash_size) {
    window = WindowIn(request, *request.flash_size);
  } else if (request.address && request.image_size) {
    window = WindowIn(request, 0);
  }
  blocks.image_capacity = kImageWriteBlock;
  if (window) {
    blocks.image_capacity = static_cast<size_t>(
        std::clamp<uint64_t>(window->end - window->start, 64, kImageWriteBlock));
  }
  blocks.dump.reset(new (std::nothrow) char[blocks.dump_capacity]);
  blocks.image.reset(new (std::nothrow) char[blocks.image_capacity]);
  if (!blocks.dump || !blocks.image) return ReadBackBlocks{};
  return blocks;
}

BinaryResult JudgeDump(int dump_fd, const ReadBackBlocks& blocks, const BinaryRequest& request,
                       DumpOrder order) {
  return ReadDump(dump_fd, blocks, request, order, nullptr);
}

BinaryResult WriteDumpImage(int dump_fd, const ReadBackBlocks& blocks, const BinaryRequest& request,
                            DumpOrder order, const OutputSink& output) {
  return ReadDump(dump_fd, blocks, request, order, &output);
}

}  // namespace wadrix
