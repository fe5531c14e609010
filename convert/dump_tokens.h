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

/// One address ("@...") or word, as far as it has been read.
struct Item {
  uint64_t line = 0;
  size_t length = 0;
  char text[kQuotedItemBytes] = {};  // its first bytes, for the fault
  bool address = false;
  uint32_t value = 0;
  unsigned digits = 0;   // hex digits and x/z digits, up to one more than 8
  bool unknown = false;  // an x, z or ? digit
  bool bad = false;      // a byte of no digit, or a '_' before any digit
  bool ends_in_underscore = false;
};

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

/// True once the item is at fault whatever follows, and holds every byte its
/// fault quotes: the dump is read no further, however long the item runs.
inline bool FaultIsSettled(const Item& item) {
  return (item.bad || item.unknown || item.digits > 8) && item.length > kQuotedItemBytes;
}

/// What is wrong with a whole item; kNone when nothing.
inline DumpFault ItemFault(const Item& item) {
  if (item.address && item.length == 1) return DumpFault::kNoAddress;
  if (item.bad || item.ends_in_underscore) {
    return item.address ? DumpFault::kNotHexAddress : DumpFault::kNotHexWord;
  }
  if (item.unknown) return DumpFault::kUnknownDigit;
  if (item.digits > 8) return DumpFault::kTooManyDigits;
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
};

// A sink takes the words the reading finds, and has two calls:
//
//   bool Word(uint32_t address, uint32_t value, uint64_t line);
//     takes one word; false to stop the reading, with the outcome set.
//   const char* TakeLines(const char* p, const char* end, uint64_t& line,
//                         uint64_t& next_address);
//     takes as many lines of the dump writer's shape at p as it will, each
//     the word after the one before, and returns where it stopped, with
//     `line` and `next_address` moved past them (p itself when it takes none).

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
  for (;;) {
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

/// Reads the whole dump from `blocks` and hands each word, with its line, to
/// the sink. False when the dump is at fault, cannot be read, or the sink
/// stopped; the result then says why.
template <typename Sink>
bool ParseDump(DumpBlocks& blocks, Sink& sink, BinaryResult& result) {
  Tokens tokens;
  for (;;) {
    if (NeedsRefill(blocks) && !Refill(blocks)) {
      result.outcome = BinaryOutcome::kReadFailed;
      return false;
    }
    if (blocks.pos == blocks.end) break;
    if (tokens.scan == Scan::kBetween) {
      if (!TakeWriterLines(blocks, tokens, sink)) return false;
      if (NeedsRefill(blocks)) continue;
      if (blocks.pos == blocks.end) break;
    }
    if (!ScanText(blocks, tokens, sink, result)) return false;
  }
  return FinishDump(tokens, sink, result);
}

}  // namespace wadrix::internal

#endif  // WADRIX_CONVERT_DUMP_TOKENS_H_
