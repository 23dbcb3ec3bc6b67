#include "RealFft.h"
#include "FftwPlanner.h"

#include <fftw3.h>

RealFft::RealFft (int n) : size (n)
{
    const auto planning = FftwPlanner::lock();
    auto* real = fftwf_alloc_real ((size_t) size);
    auto* bins = fftwf_alloc_complex ((size_t) size / 2 + 1);
    forwardPlan = fftwf_plan_dft_r2c_1d (size, real, bins, FFTW_ESTIMATE | FFTW_UNALIGNED);
    inversePlan = fftwf_plan_dft_c2r_1d (size, bins, real, FFTW_ESTIMATE | FFTW_UNALIGNED | FFTW_DESTROY_INPUT);
    fftwf_free (real);
    fftwf_free (bins);
}

RealFft::~RealFft()
{
    const auto planning = FftwPlanner::lock();
    fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
}

void RealFft::forward (const float* in, std::complex<float>* out) const noexcept
{
    fftwf_execute_dft_r2c (static_cast<fftwf_plan> (forwardPlan), const_cast<float*> (in), reinterpret_cast<fftwf_complex*> (out));
}

void RealFft::inverse (std::complex<float>* in, float* out) const noexcept
{
    fftwf_execute_dft_c2r (static_cast<fftwf_plan> (inversePlan), reinterpret_cast<fftwf_complex*> (in), out);
}
