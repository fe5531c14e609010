#include "convert/dump_tokens.h"

#include <utility>

namespace wadrix::internal {

bool BadItem(BinaryResult& result, const Item& item, DumpFault fault) {
  DumpFaultDetail detail;
  detail.kind = fault;
  detail.item.assign(item.text, std::min(item.length, kQuotedItemBytes));
  detail.item_cut = item.length > kQuotedItemBytes;
  return BadDump(result, item.line, std::move(detail));
}

}  // namespace wadrix::internal
