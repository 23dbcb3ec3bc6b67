#pragma once

#include <cstddef>

/** The voices render in chunks of at most this many samples, one stage at a
    time over the whole chunk, so that every stage that is not a recurrence
    from one sample to the next runs as a vector loop. */
namespace Chunk
{
    constexpr int maxSamples = 64;

    /** Chunk tables start on a cache line, so that no vector load, up to 64
        bytes wide, straddles two, wherever the stack and heap happen to lie. */
    constexpr std::size_t alignment = 64;
}

// The chunk loops are built three times on x86-64: for the baseline every such
// processor has, for processors with AVX2 and FMA, where the loops run eight
// samples at a time, and for those with AVX-512; the loader picks the best one
// the machine can run. The engine is compiled without fused multiply-adds, so
// all three compute the same samples.
#if defined (__GNUC__) && ! defined (__clang__) && defined (__x86_64__) && defined (__linux__) \
    && ! defined (__SANITIZE_THREAD__) && ! defined (__SANITIZE_ADDRESS__)
 #define QELVANE_VECTOR_CLONES __attribute__ ((target_clones ("arch=x86-64-v4", "arch=x86-64-v3", "default")))
 #define QELVANE_HAS_VECTOR_CLONES 1
#else
 #define QELVANE_VECTOR_CLONES
 #define QELVANE_HAS_VECTOR_CLONES 0
#endif

// A chunk loop whose stores touch nothing it reads, though it reads and writes
// through more pointers than the compiler will compare at run time before it
// makes vector code of it.
#if defined (__clang__)
 #define QELVANE_INDEPENDENT_ITERATIONS _Pragma ("clang loop vectorize(assume_safety)")
#elif defined (__GNUC__)
 #define QELVANE_INDEPENDENT_ITERATIONS _Pragma ("GCC ivdep")
#else
 #define QELVANE_INDEPENDENT_ITERATIONS
#endif
