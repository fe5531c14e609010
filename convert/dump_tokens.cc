/*
 * Holds the out-of-line helpers for item reading: widening a long word's value, and refusing a
 * faulty item.
 */
#include "convert/dump_tokens.h"

#include <utility>

namespace wadrix::internal {

void AddWideDigit(Item& item, uint32_t digit) {
  // Each piece shifts up one hex digit and takes the top 4 bits of the piece below.
  item.high[2] = item.high[2] << 4 | item.high[1] >> 28;
  item.high[1] = item.high[1] << 4 | item.high[0] >> 28;
  item.high[0] = item.high[0] << 4 | item.value >> 28;
  item.value = item.value << 4 | digit;
}

bool BadItem(BinaryResult& result, const Item& item, DumpFault fault) {
  DumpFaultDetail detail;
  detail.kind = fault;
  // Quotes at most kQuotedItemBytes bytes, and item_cut marks that more followed.
  detail.item.assign(item.text, std::min(item.length, kQuotedItemBytes));
  detail.item_cut = item.length > kQuotedItemBytes;
  return BadDump(result, item.line, std::move(detail));
}

}  // namespace wadrix::internal
