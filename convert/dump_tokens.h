// The dump's text read as items: addresses ("@...") and words between
// separators and comments, with the line each stands on, handed word by word
// to a sink; lines of the dump writer's own shape are taken whole.
#ifndef WADRIX_CONVERT_DUMP_TOKENS_H_
#define WADRIX_CONVERT_DUMP_TOKENS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "convert/dump_blocks.h"
#include "convert/dump_lines.h"
#include "convert/dump_result.h"
#include "convert/dump_window.h"
#include "convert/flash_limits.h"

namespace wadrix::internal {

static_assert(kLookahead >= kFastLineSpan, "a whole line of the writer's shape lies in the block");

/// A fault quotes this many bytes of an item at most.
inline constexpr size_t kQuotedItemBytes = 40;

inline bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The most hex digits a word may have: those of a 16-byte word.
inline constexpr unsigned kMostWordDigits = 32;

/// One address ("@...") or word, as far as it has been read.
struct Item {
  uint64_t line = 0;
  size_t length = 0;
  char text[kQuotedItemBytes] = {};  // its first bytes, for the fault
  bool address = false;
  unsigned word_digits = 8;  // the most digits a word may have: 2 x the dump's word bytes
  uint32_t value = 0;        // the value of its last 8 digits
  uint32_t high[3] = {};     // of a longer word: the digits before, 8 in each, high[0] next
  unsigned digits = 0;       // hex digits and x/z digits, up to one more than kMostWordDigits
  bool unknown = false;      // an x, z or ? digit
  bool bad = false;          // a byte of no digit, or a '_' before any digit
  bool ends_in_underscore = false;
};

/// Adds a digit past the eighth to a word of more than 4 bytes, its value
/// moving up into `high`. Out of line: the IK dump's words never take it.
void AddWideDigit(Item& item, uint32_t digit);

/// The most digits the item may have: 8 for an address.
inline unsigned MostDigits(const Item& item) { return item.address ? 8 : item.word_digits; }

/// Adds the next byte of the item.
inline void AddByte(Item& item, char c) {
  if (item.length < kQuotedItemBytes) item.text[item.length] = c;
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
    if (item.digits < 8) {
      item.value = item.value << 4 | static_cast<uint32_t>(value);
    } else if (item.digits < item.word_digits) {
      AddWideDigit(item, static_cast<uint32_t>(value));
    }
    item.digits = std::min(item.digits + 1, kMostWordDigits + 1);
  } else if (c == 'x' || c == 'X' || c == 'z' || c == 'Z' || c == '?') {
    item.digits = std::min(item.digits + 1, kMostWordDigits + 1);
    item.unknown = true;
  } else if (c == '_') {
    if (item.digits == 0) item.bad = true;
    item.ends_in_underscore = true;
  } else {
    item.bad = true;
  }
}

/// True once the item is at fault whatever follows, and holds every byte its
/// fault quotes: the dump is read no further, however long the item runs.
inline bool FaultIsSettled(const Item& item) {
  return item.length > kQuotedItemBytes &&
         (item.bad || item.unknown || item.digits > MostDigits(item));
}

/// What is wrong with a whole item; kNone when nothing.
inline DumpFault ItemFault(const Item& item) {
  if (item.address && item.length == 1) return DumpFault::kNoAddress;
  if (item.bad || item.ends_in_underscore) {
    return item.address ? DumpFault::kNotHexAddress : DumpFault::kNotHexWord;
  }
  if (item.unknown) return DumpFault::kUnknownDigit;
  if (item.digits > MostDigits(item)) return DumpFault::kTooManyDigits;
  return DumpFault::kNone;
}

/// Ends a reading as kBadDump for the item, quoting its first bytes.
/// Returns false.
bool BadItem(BinaryResult& result, const Item& item, DumpFault fault);

/// Line numbers for faults: CR, LF and CR LF each end one line.
struct LineEnds {
  uint64_t line = 1;
  bool after_cr = false;  // the byte before was a CR, whose LF ends no second line
};

inline void CountLineEnd(char c, LineEnds& ends) {
  if (c == '\r' || (c == '\n' && !ends.after_cr)) ++ends.line;
  ends.after_cr = c == '\r';
}

/// Where the text is between two bytes.
enum class Scan { kBetween, kItem, kLineComment, kBlockComment };

/// What the reading carries from one byte, and one block, to the next.
struct Tokens {
  LineEnds line_ends;
  uint64_t next_address = 0;  // of the next word; kAddressSpaceWords after a word at ffffffff
  uint64_t comment_line = 0;  // where the open block comment started
  Scan scan = Scan::kBetween;
  Item item;
  uint32_t word_bytes = 4;  // of the dump's words; other than 4 little-endian, see GiveShapedWord
  ByteOrder byte_order = ByteOrder::kLittle;
};

/// Whether the dump's words are the IK dump's, four bytes, least significant
/// first: the lines of the dump writer's shape are then taken whole.
inline bool IsIkWords(const Tokens& tokens) {
  return tokens.word_bytes == 4 && tokens.byte_order == ByteOrder::kLittle;
}

/// The value of a word of at most 4 bytes as the dump gives it, from the
/// unit that holds its bytes least significant first.
inline uint32_t DumpWordOfUnit(uint32_t unit_value, uint32_t word_bytes, ByteOrder byte_order) {
  if (byte_order == ByteOrder::kLittle) return unit_value;
  uint32_t value = 0;
  for (uint32_t i = 0; i < word_bytes; ++i) value = value << 8 | (unit_value >> (8 * i) & 0xff);
  return value;
}

/// Unit `part` of the item's word, of word_bytes in byte_order, least
/// significant byte first: the word itself for 1 or 2 bytes (its bytes turned
/// for big-endian), or the part-th 4 bytes of a wider word as they lie in
/// memory. The item's 32-bit pieces hold its digits from the least
/// significant: `value`, then high[0], high[1], high[2].
inline uint32_t UnitOfWord(const Item& item, uint32_t word_bytes, ByteOrder byte_order,
                           uint32_t part) {
  if (word_bytes < 4) {
    if (byte_order == ByteOrder::kLittle || word_bytes == 1) return item.value;
    return (item.value & 0xff) << 8 | (item.value >> 8 & 0xff);
  }
  const uint32_t parts = word_bytes / 4;
  const uint32_t piece = byte_order == ByteOrder::kLittle ? part : parts - 1 - part;
  const uint32_t bits = piece == 0 ? item.value : item.high[piece - 1];
  return byte_order == ByteOrder::kLittle ? bits : __builtin_bswap32(bits);
}

/// Tells the fault of a shaped word that the sink refused at one of its units
/// in the dump's own terms: its word address, and the word given before and
/// again as the dump gives them (of a word of more than 4 bytes, the one given
/// again, whole).
inline void TellShapedFault(const Item& item, const Tokens& tokens, BinaryResult& result) {
  DumpFaultDetail& fault = result.fault;
  fault.address = static_cast<uint32_t>(tokens.next_address);
  if (fault.kind != DumpFault::kGivenTwice) return;
  if (tokens.word_bytes <= 4) {
    fault.before = DumpWordOfUnit(fault.before, tokens.word_bytes, tokens.byte_order);
    fault.now = item.value;
    return;
  }
  // The word as the dump gives it, most significant byte first.
  for (uint32_t i = 0; i < tokens.word_bytes; ++i) {
    const uint32_t at = tokens.word_bytes - 1 - i;
    const uint32_t piece = at < 4 ? item.value : item.high[at / 4 - 1];
    fault.now_word[i] = static_cast<unsigned char>(piece >> (8 * (at % 4)));
  }
}

// A sink takes the words the reading finds, and has two calls:
//
//   bool Word(uint32_t address, uint32_t value, uint64_t line);
//     takes one word; false to stop the reading, with the outcome set.
//   const char* TakeLines(const char* p, const char* end, uint64_t& line,
//                         uint64_t& next_address);
//     takes as many lines of the dump writer's shape at p as it will, each
//     the word after the one before, and returns where it stopped, with
//     `line` and `next_address` moved past them (p itself when it takes none).
//
// and may have a third, for a reading that pauses and goes on later:
//
//   bool Full() const;
//     true when the sink would take no more units for now: the reading then
//     pauses where it is, having handed on at most one word (4 units) more.

/// Whether the sink asks the reading to pause.
template <typename Sink>
bool SinkIsFull(const Sink& sink) {
  if constexpr (requires { sink.Full(); }) {
    return sink.Full();
  } else {
    return false;
  }
}

/// Hands a word of another shape than the IK dump's to the sink as the units
/// of the flash it gives, least significant byte first: a word of 1 or 2
/// bytes is one unit of its own size at its own address, and a word of W
/// bytes (4, 8 or 16) at address A is the W/4 4-byte units from A x W/4.
/// Words that would end past the last unit address are past the last
/// address. False when the sink stops.
template <typename Sink>
bool GiveShapedWord(Tokens& tokens, Sink& sink, BinaryResult& result) {
  const Item& item = tokens.item;
  const uint32_t unit = std::min(tokens.word_bytes, 4u);
  const uint32_t parts = tokens.word_bytes / unit;
  const uint64_t first = tokens.next_address * parts;
  if (first + parts > kAddressSpaceWords) {
    return BadDump(result, item.line, DumpFault::kPastLastAddress);
  }
  for (uint32_t part = 0; part < parts; ++part) {
    const uint32_t word = UnitOfWord(item, tokens.word_bytes, tokens.byte_order, part);
    if (!sink.Word(static_cast<uint32_t>(first + part), word, item.line)) {
      if (result.outcome == BinaryOutcome::kBadDump) TellShapedFault(item, tokens, result);
      return false;
    }
  }
  ++tokens.next_address;
  return true;
}

/// Hands the item just ended to the sink: an address moves the next word's
/// place, a word goes there. False when the item is at fault or the sink stops.
template <typename Sink>
bool FinishItem(Tokens& tokens, Sink& sink, BinaryResult& result) {
  const Item& item = tokens.item;
  const DumpFault fault = ItemFault(item);
  if (fault != DumpFault::kNone) return BadItem(result, item, fault);
  if (item.address) {
    tokens.next_address = item.value;
    return true;
  }
  if (!IsIkWords(tokens)) return GiveShapedWord(tokens, sink, result);
  if (tokens.next_address >= kAddressSpaceWords) {
    return BadDump(result, item.line, DumpFault::kPastLastAddress);
  }
  if (!sink.Word(static_cast<uint32_t>(tokens.next_address), item.value, item.line)) return false;
  ++tokens.next_address;
  return true;
}

/// Takes the lines of the dump writer's shape at the block's position: runs
/// of them through the sink, and single ones found where they stand, for as
/// long as they come. False when the sink stops.
template <typename Sink>
bool TakeWriterLines(DumpBlocks& blocks, Tokens& tokens, Sink& sink) {
  const char* p = blocks.pos;
  const char* const end = blocks.end;
  uint64_t& line = tokens.line_ends.line;
  while (!SinkIsFull(sink)) {
    p = sink.TakeLines(p, end, line, tokens.next_address);
    uint32_t address = 0;
    uint32_t word = 0;
    size_t length = 0;
    if (static_cast<size_t>(end - p) < kFastLineSpan ||
        (length = MatchFastLine(p, address, word)) == 0) {
      break;
    }
    if (!sink.Word(address, word, line)) return false;
    tokens.next_address = uint64_t{address} + 1;
    ++line;
    p += length;
  }
  // Whole lines were taken: each ended in CR LF.
  if (p != blocks.pos) tokens.line_ends.after_cr = false;
  blocks.pos = p;
  return true;
}

/// Takes the lines of the dump writer's shape in the dump's words (of
/// another shape than the IK dump's) at the block's position, each handed on
/// as GiveShapedWord hands on any word, for as long as they come. False when
/// the sink stops.
template <typename Sink>
bool TakeShapedLines(DumpBlocks& blocks, Tokens& tokens, Sink& sink, BinaryResult& result) {
  const char* p = blocks.pos;
  const size_t span = ShapedLineSpan(tokens.word_bytes);
  const unsigned chunks = (2 * tokens.word_bytes + 7) / 8;
  Item& item = tokens.item;
  while (!SinkIsFull(sink) && static_cast<size_t>(blocks.end - p) >= span) {
    uint32_t address = 0;
    uint32_t values[4] = {};
    const size_t length = MatchShapedLine(p, tokens.word_bytes, address, values);
    if (length == 0) break;
    // The item as a reading of its bytes would leave it: its last 8 digits,
    // and those before them.
    item.line = tokens.line_ends.line;
    item.value = values[chunks - 1];
    for (unsigned i = 1; i < chunks; ++i) item.high[i - 1] = values[chunks - 1 - i];
    tokens.next_address = address;
    if (!GiveShapedWord(tokens, sink, result)) return false;
    ++tokens.line_ends.line;
    p += length;
  }
  // Whole lines were taken: each ended in CR LF.
  if (p != blocks.pos) tokens.line_ends.after_cr = false;
  blocks.pos = p;
  return true;
}

/// The comment that opens at the block's position: kLineComment for "//",
/// kBlockComment for "/*", kBetween for none.
inline Scan CommentOpenedAt(const DumpBlocks& blocks) {
  const char* const p = blocks.pos;
  if (*p != '/' || p + 1 >= blocks.end) return Scan::kBetween;
  if (p[1] == '/') return Scan::kLineComment;
  return p[1] == '*' ? Scan::kBlockComment : Scan::kBetween;
}

/// Between items: a separator, the start of a comment, or an item's first byte.
inline void ScanBetween(DumpBlocks& blocks, Tokens& tokens) {
  const char c = *blocks.pos;
  if (IsSeparator(c)) {
    CountLineEnd(c, tokens.line_ends);
    ++blocks.pos;
    return;
  }
  tokens.line_ends.after_cr = false;
  const Scan comment = CommentOpenedAt(blocks);
  if (comment != Scan::kBetween) {
    tokens.scan = comment;
    tokens.comment_line = tokens.line_ends.line;
    blocks.pos += 2;
    return;
  }
  // One byte is never enough for a settled fault: the item is read on.
  tokens.item = Item{};
  tokens.item.line = tokens.line_ends.line;
  tokens.item.word_digits = 2 * tokens.word_bytes;
  AddByte(tokens.item, c);
  tokens.scan = Scan::kItem;
  ++blocks.pos;
}

/// Inside an item: its next byte, or what ends it. False when the item is at
/// fault or the sink stops.
template <typename Sink>
bool ScanItem(DumpBlocks& blocks, Tokens& tokens, Sink& sink, BinaryResult& result) {
  const char c = *blocks.pos;
  if (!IsSeparator(c) && CommentOpenedAt(blocks) == Scan::kBetween) {
    AddByte(tokens.item, c);
    ++blocks.pos;
    return !FaultIsSettled(tokens.item) || FinishItem(tokens, sink, result);
  }
  if (!FinishItem(tokens, sink, result)) return false;
  tokens.scan = Scan::kBetween;
  ScanBetween(blocks, tokens);
  return true;
}

/// Inside a line comment: up to the line end, which is then read as any other.
inline void SkipLineComment(DumpBlocks& blocks, Tokens& tokens) {
  const char* p = blocks.pos;
  while (p < blocks.end && *p != '\n' && *p != '\r') ++p;
  if (p < blocks.end) tokens.scan = Scan::kBetween;
  blocks.pos = p;
}

/// Inside a block comment: up to its "*/", counting the lines it spans. Short
/// of the block's last byte, unless the dump ends there, so that a "*/" cut
/// by the block's edge is seen whole after the next read.
inline void SkipBlockComment(DumpBlocks& blocks, Tokens& tokens) {
  const char* p = blocks.pos;
  const char* const end = blocks.end;
  for (const char* stop = end - (blocks.at_end ? 0 : 1); p < stop; ++p) {
    if (*p == '*' && p + 1 < end && p[1] == '/') {
      tokens.scan = Scan::kBetween;
      tokens.line_ends.after_cr = false;
      p += 2;
      break;
    }
    CountLineEnd(*p, tokens.line_ends);
  }
  blocks.pos = p;
}

/// Reads on from the block's position as the text there stands. False when
/// the dump is at fault or the sink stops.
template <typename Sink>
bool ScanText(DumpBlocks& blocks, Tokens& tokens, Sink& sink, BinaryResult& result) {
  switch (tokens.scan) {
    case Scan::kItem:
      return ScanItem(blocks, tokens, sink, result);
    case Scan::kBetween:
      ScanBetween(blocks, tokens);
      break;
    case Scan::kLineComment:
      SkipLineComment(blocks, tokens);
      break;
    case Scan::kBlockComment:
      SkipBlockComment(blocks, tokens);
      break;
  }
  return true;
}

/// The end of the dump: an item still open ends there, a block comment
/// still open is a fault.
template <typename Sink>
bool FinishDump(Tokens& tokens, Sink& sink, BinaryResult& result) {
  if (tokens.scan == Scan::kItem) return FinishItem(tokens, sink, result);
  if (tokens.scan == Scan::kBlockComment) {
    return BadDump(result, tokens.comment_line, DumpFault::kCommentNotClosed);
  }
  return true;
}

/// A reading under way: the text's position in `blocks` and what it carries.
struct DumpReading {
  Tokens tokens;
  bool ended = false;  // the dump was read to its end, and its last item handed on
};

/// Starts a reading of words of word_bytes (1, 2, 4, 8 or 16) in byte_order.
inline void StartReading(DumpReading& reading, uint32_t word_bytes, ByteOrder byte_order) {
  reading = DumpReading{};
  reading.tokens.word_bytes = word_bytes;
  reading.tokens.byte_order = byte_order;
}

/// Reads on from `blocks` and hands each word, with its line, to the sink,
/// until the dump ends (`ended` is then set) or the sink asks for a pause. False
/// when the dump is at fault, cannot be read, or the sink stopped; the result
/// then says why.
template <typename Sink>
bool ReadOn(DumpBlocks& blocks, DumpReading& reading, Sink& sink, BinaryResult& result) {
  Tokens& tokens = reading.tokens;
  const bool ik_words = IsIkWords(tokens);
  while (!reading.ended && !SinkIsFull(sink)) {
    if (NeedsRefill(blocks) && !Refill(blocks)) {
      result.outcome = BinaryOutcome::kReadFailed;
      return false;
    }
    // Lines of the dump writer's shape are taken whole; any other text is
    // read a byte at a time.
    if (blocks.pos != blocks.end && tokens.scan == Scan::kBetween) {
      if (!(ik_words ? TakeWriterLines(blocks, tokens, sink)
                     : TakeShapedLines(blocks, tokens, sink, result))) {
        return false;
      }
      if (NeedsRefill(blocks)) continue;
    }
    if (blocks.pos == blocks.end) {
      reading.ended = true;
      return FinishDump(tokens, sink, result);
    }
    if (!SinkIsFull(sink) && !ScanText(blocks, tokens, sink, result)) return false;
  }
  return true;
}

/// Reads the whole dump, of words of word_bytes (1, 2, 4, 8 or 16) in
/// byte_order, from `blocks` and hands each word, with its line, to the sink.
/// False when the dump is at fault, cannot be read, or the sink stopped; the
/// result then says why.
template <typename Sink>
bool ParseDump(DumpBlocks& blocks, Sink& sink, BinaryResult& result, uint32_t word_bytes = 4,
               ByteOrder byte_order = ByteOrder::kLittle) {
  DumpReading reading;
  StartReading(reading, word_bytes, byte_order);
  return ReadOn(blocks, reading, sink, result);
}

}  // namespace wadrix::internal

#endif  // WADRIX_CONVERT_DUMP_TOKENS_H_
