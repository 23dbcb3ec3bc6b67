#pragma once

/**
    The 256-point complex FFT that the binaural stage's convolutions run on,
    in split form (real and imaginary parts in arrays of their own), from
    FFTW. FFTW's planner is not thread-safe and may take time, so the one plan
    is made once per process, the first time it is asked for (off the audio
    thread: the binaural stage asks when it is prepared); executing it is
    thread-safe, takes no heap memory and no lock. The plan is made without measuring, so that every run of a
    render picks the same algorithm and renders the same samples.
*/
class SplitFft
{
public:
    static constexpr int size = 256;

    /** Arrays passed in must start on a 64-byte boundary. */
    static constexpr int alignment = 64;

    /** The one instance; the first call makes the plan. Not on the audio thread. */
    static const SplitFft& get();

    /** out = DFT (in), unscaled. */
    void forward (const float* inRe, const float* inIm, float* outRe, float* outIm) const noexcept;

    /** out = size * inverse DFT (in), unscaled. */
    void inverse (const float* inRe, const float* inIm, float* outRe, float* outIm) const noexcept;

private:
    SplitFft();
    void* plan = nullptr;
};
