/*
 * Wraps FFTW single-precision real-to-complex and complex-to-real plans around buffers the object
 * owns, copying the caller's arrays in and out on each call.
 */
#include "RealFft.h"
#include "FftwPlanner.h"

#include <fftw3.h>

#include <algorithm>

RealFft::RealFft (int n) : size (n)
{
    // Creating and destroying FFTW plans is not thread-safe, so both happen under the planner
    // lock; executing a plan takes no lock.
    const auto planning = FftwPlanner::lock();
    real = fftwf_alloc_real ((size_t) size);
    bins = reinterpret_cast<std::complex<float>*> (fftwf_alloc_complex ((size_t) size / 2 + 1));
    auto* fftwBins = reinterpret_cast<fftwf_complex*> (bins);
    forwardPlan = fftwf_plan_dft_r2c_1d (size, real, fftwBins, FFTW_ESTIMATE);
    // FFTW_DESTROY_INPUT lets the inverse overwrite bins, which inverse refills before every run.
    inversePlan = fftwf_plan_dft_c2r_1d (size, fftwBins, real, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
}

RealFft::~RealFft()
{
    const auto planning = FftwPlanner::lock();
    fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    fftwf_free (real);
    fftwf_free (bins);
}

void RealFft::forward (const float* in, std::complex<float>* out) const noexcept
{
    std::copy (in, in + size, real);
    fftwf_execute (static_cast<fftwf_plan> (forwardPlan));
    std::copy (bins, bins + size / 2 + 1, out);
}

void RealFft::inverse (const std::complex<float>* in, float* out) const noexcept
{
    std::copy (in, in + size / 2 + 1, bins);
    fftwf_execute (static_cast<fftwf_plan> (inversePlan));
    std::copy (real, real + size, out);
}
