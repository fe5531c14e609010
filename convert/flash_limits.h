// The sizes every flash and every dump keeps within, for the conversion and
// for the way back alike.
#ifndef WADRIX_CONVERT_FLASH_LIMITS_H_
#define WADRIX_CONVERT_FLASH_LIMITS_H_

#include <cstdint>

namespace wadrix {

/// The largest flash a run takes: 4 GiB, whose 4-byte words have the
/// addresses 0 to 3fffffff.
inline constexpr uint64_t kLargestFlash = uint64_t{4} << 30;

/// Word addresses in a dump are 32-bit: this many words can be given, which
/// end at byte kWordsEnd, 16 GiB, without a flash size.
inline constexpr uint64_t kAddressSpaceWords = uint64_t{1} << 32;
inline constexpr uint64_t kWordsEnd = kAddressSpaceWords * 4;

}  // namespace wadrix

#endif  // WADRIX_CONVERT_FLASH_LIMITS_H_
