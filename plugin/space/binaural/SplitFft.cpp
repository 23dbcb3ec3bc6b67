#include "SplitFft.h"
#include "FftwPlanner.h"

#include <fftw3.h>


SplitFft::SplitFft()
{
    // Planned on arrays with the alignment every caller's arrays have.
    const auto planning = FftwPlanner::lock();
    auto* re = fftwf_alloc_real (2 * size);
    auto* im = fftwf_alloc_real (2 * size);

    fftw_iodim dimension { size, 1, 1 };
    plan = fftwf_plan_guru_split_dft (1, &dimension, 0, nullptr, re, im, re + size, im + size, FFTW_ESTIMATE);

    fftwf_free (re);
    fftwf_free (im);
}

const SplitFft& SplitFft::get()
{
    // Made once, under the lock the language puts around a static's first use;
    // afterwards this is a plain read.
    static const SplitFft instance;
    return instance;
}

void SplitFft::forward (const float* inRe, const float* inIm, float* outRe, float* outIm) const noexcept
{
    fftwf_execute_split_dft (static_cast<fftwf_plan> (plan), const_cast<float*> (inRe), const_cast<float*> (inIm), outRe, outIm);
}

void SplitFft::inverse (const float* inRe, const float* inIm, float* outRe, float* outIm) const noexcept
{
    // The backward transform is the forward one with real and imaginary parts swapped.
    fftwf_execute_split_dft (static_cast<fftwf_plan> (plan), const_cast<float*> (inIm), const_cast<float*> (inRe), outIm, outRe);
}
