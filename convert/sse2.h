// SSE2 where the compiler targets it: WADRIX_HAS_SSE2 is 1 there, with its
// intrinsics included, and 0 elsewhere, where the portable code runs.
#ifndef WADRIX_CONVERT_SSE2_H_
#define WADRIX_CONVERT_SSE2_H_

#if defined(__SSE2__)
#include <emmintrin.h>
#define WADRIX_HAS_SSE2 1
#else
#define WADRIX_HAS_SSE2 0
#endif

#endif  // WADRIX_CONVERT_SSE2_H_
