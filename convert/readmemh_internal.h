// The dump reader's block and page sizes, for its own tests and fuzz target:
// the program itself needs only readmemh.h.
#ifndef WADRIX_CONVERT_READMEMH_INTERNAL_H_
#define WADRIX_CONVERT_READMEMH_INTERNAL_H_

#include <cstddef>
#include <cstdint>

namespace wadrix::internal {

// The dump is read this many bytes at a time, and a streamed image leaves in
// writes of this many bytes (the last one shorter).
inline constexpr size_t kDumpReadBlock = 256 * 1024;
inline constexpr size_t kImageWriteBlock = 256 * 1024;

// In memory, words are held in pages of this many words (64 KiB of flash),
// each taken when the first word in it comes.
inline constexpr uint64_t kPageWords = 16 * 1024;

}  // namespace wadrix::internal

#endif  // WADRIX_CONVERT_READMEMH_INTERNAL_H_
