// SSE2, where the processor has it (every x86-64 one) and the build does
// not ask for the portable loops alone (GOULD2PPM_NO_SIMD, which a test
// build sets so that those loops are tested too).  Every loop written with
// it has a portable form beside it that gives the same bytes.
#ifndef GOULD2PPM_IMAGING_SIMD_H
#define GOULD2PPM_IMAGING_SIMD_H

#if defined(__SSE2__) && !defined(GOULD2PPM_NO_SIMD)
#define GOULD2PPM_SSE2 1
#include <emmintrin.h>
#else
#define GOULD2PPM_SSE2 0
#endif

#endif
