#pragma once

/** Sixteen floats as one value that GCC and clang turn into vector code (one
    AVX-512 register, two AVX ones, four SSE ones), read from anywhere: the
    binaural units run their loops over spectra sixteen bins at a time. */
namespace BinVectors
{
    typedef float Bins __attribute__ ((vector_size (64), aligned (4), may_alias));
    constexpr int binsPerVector = (int) (sizeof (Bins) / sizeof (float));

    static inline const Bins& binsAt (const float* p) noexcept { return *reinterpret_cast<const Bins*> (p); }
    static inline Bins& binsAt (float* p) noexcept { return *reinterpret_cast<Bins*> (p); }
}
