#pragma once

#include <complex>

/**
    A real FFT of any size from FFTW, for preparing sets of head responses off
    the audio thread: forward from size real samples to size / 2 + 1 complex
    bins, and back (unscaled: back after forward multiplies by the size).
    Arrays may lie anywhere: they are copied through buffers of its own, laid
    out as FFTW's fastest code wants them (so one thread uses it at a time).
*/
class RealFft
{
public:
    explicit RealFft (int size);
    ~RealFft();

    int getSize() const noexcept { return size; }

    void forward (const float* in, std::complex<float>* out) const noexcept;
    void inverse (const std::complex<float>* in, float* out) const noexcept;

private:
    int size = 0;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
    float* real = nullptr;
    std::complex<float>* bins = nullptr;

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;
};
