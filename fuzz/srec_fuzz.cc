// ReadSrecord on arbitrary text against the plainest reading of the rules,
// and on the tests' writer's files of arbitrary layouts (fuzz/record_fuzz.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/record_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wadrix_fuzz::CheckRecords(data, size, wadrix_fuzz::Syntax::kSrecord);
  return 0;
}
