#pragma once

#include <vector>

/**
    Resamples measured impulse responses from the rate they were measured at
    to the host's, for the SOFA reader: each output sample is the input
    filtered at its time by a sinc low-pass at 0.975 of the lower rate's
    Nyquist frequency, 256 taps long (longer in proportion when the rate goes
    down) under a Kaiser window (beta 12), so that a response keeps everything
    audible up to its top and nothing folds back.
    This is the filter libmysofa's own resampling uses (at its best quality),
    applied directly: for the rates of real hosts, whose ratio is a fraction
    with a small denominator, each output phase has its own filter, made
    once, and an output sample is a dot product; other ratios read a finely
    sampled table of the filter.
*/
class ResponseResampler
{
public:
    ResponseResampler (double fromRate, double toRate);

    /** How many samples a response of so many comes out as. */
    int outputLength (int inputLength) const;

    /** Resamples one response; out holds outputLength (inputLength) samples. */
    void process (const float* in, int inputLength, float* out) const;

private:
    static constexpr int tableSteps = 1024;     // the table's samples per input sample

    int halfLength = 128;                       // taps on either side of an output's time

    double ratio = 1.0;                         // output samples per input sample
    long up = 1, down = 1;                      // the ratio as a fraction, when it is a small one
    std::vector<float> phases;                  // [phase][tap], for a small fraction
    std::vector<float> table;                   // the filter at every 1/tableSteps of a sample, otherwise

    double kernel (double offset) const;
    double cutoff = 0.5;                        // cycles per input sample
};
