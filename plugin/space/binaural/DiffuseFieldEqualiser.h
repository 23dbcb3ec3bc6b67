#pragma once

#include "RealFft.h"

#include <vector>

/**
    Diffuse-field equalisation of a set of head responses. A set measured at
    a head's eardrum (a dummy head's, through its ear canal and the lab's
    loudspeaker) carries a colour that every direction shares: its power
    averaged over all directions, the diffuse-field response, spans some
    20 dB over the audible range. Played as it is, it makes every voice thin
    and nasal. The equaliser is the inverse of that average, so that what is
    left is what tells one direction from another, and every difference
    between the ears is kept: both ears of every direction get the same filter.

    - The average weighs each direction by the area of the sphere it stands
      for (a set measured densely near the horizon does not count the
      horizon many times over), and both ears alike.
    - It is smoothed to third octaves, inverted, and centred so that its
      decibels average to zero between 200 Hz and 16 kHz, where it corrects.
      It is bounded to +-15 dB, and outside that band (or above where the set
      has anything to say, for a set measured at a low rate) it corrects
      nothing further: it keeps the gain it has at the band's edge.
    - It is made minimum phase, so that it adds no delay before a response's
      onset, and is folded into every response once, when the set is made
      ready: it costs nothing per sample.
*/
namespace DiffuseFieldEqualiser
{
    constexpr double lowestCorrected = 200.0, highestCorrected = 16000.0;
    constexpr double mostCorrectionDb = 15.0;

    /** The diffuse-field power of responses ([direction][ear][sample], each
        `length` long) at the bins of a transform of fft's size: both ears'
        power spectra averaged, each direction weighted by its area. */
    std::vector<double> diffuseFieldPower (const float* responses, int numDirections, int length,
                                           const std::vector<double>& areas, const RealFft& fft);

    /** A power spectrum averaged over a third octave around each bin. */
    std::vector<double> smoothedToThirdOctaves (const std::vector<double>& power, double binHz);

    /** The equaliser's gain in decibels at each bin, for a smoothed
        diffuse-field power: inverted, centred, bounded, held outside the band. */
    std::vector<double> correctionDb (const std::vector<double>& smoothedPower, double binHz);

    /** The minimum-phase filter with that gain: half the transform's size long. */
    std::vector<float> minimumPhaseFilter (const std::vector<double>& gainDb, const RealFft& fft);
}
