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

// On x86-64 (GCC or Clang), loops for what a processor may have beyond SSE2
// (SSSE3, PCLMULQDQ, BMI2), chosen at run time by what it says it has, asked once.
// The 32-bit build keeps its portable loops.
#if GOULD2PPM_SSE2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GOULD2PPM_X86_64 1
#include <immintrin.h>

inline bool simd_has_ssse3()
{
    static const bool has = __builtin_cpu_supports("ssse3") != 0;
    return has;
}

// Shifts by any register, without the flags (BMI2), and ANDN (BMI1).
inline bool simd_has_bmi2()
{
    static const bool has = __builtin_cpu_supports("bmi2") != 0 && __builtin_cpu_supports("bmi") != 0;
    return has;
}

// Carry-less multiplication, with the SSE4.1 that its folding takes.
inline bool simd_has_pclmul()
{
    static const bool has = __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("sse4.1") != 0;
    return has;
}
#else
#define GOULD2PPM_X86_64 0
#endif

#endif
