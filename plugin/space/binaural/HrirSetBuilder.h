#pragma once

#include "HrirSet.h"
#include "SofaData.h"

/**
    Makes a set of head responses ready from what the SOFA reader handed back
    (checked already), step by step, off the audio thread; each step can be
    asked to stop:

    - every direction once (a set measured at several distances keeps the
      first), found through a grid of cells, so that a dense set takes time
      in proportion to its size;
    - each response aligned: from a lead before its onset (the first sample
      at a tenth of its peak), the same for all, as long as the earliest
      onset allows (at most 1 ms); what comes before the lead is the
      measurement's noise floor, and the onset becomes a delay of the ear's
      own, so that neighbouring responses mix without comb filtering;
    - where the measurements leave a pole uncovered (many stop at 40 degrees
      below the horizon), a stand-in made as the mean of the nearest ring;
    - the directions joined into triangles (SphereTriangulation);
    - the diffuse field equalised (DiffuseFieldEqualiser), unless the options
      say not to;
    - the level: a voice straight ahead is made as loud as in stereo, where
      the two channels' powers add up to the voice's own. The pair measured
      nearest straight ahead is scaled so that, both ears together, it passes
      on a voice's power between 200 Hz and 2 kHz, where most of a voice's
      power lies, unchanged on average. Measured in hertz rather than per
      sample, this holds at every sample rate and however loud the set was
      recorded;
    - no direction may then play any frequency louder than the dummy head's
      loudest does, by more than a margin: a set that would is refused;
    - the spectra of the partitions.
*/
class HrirSetBuilder
{
public:
    /** The band whose power a voice straight ahead keeps. */
    static constexpr double levelBandLow = 200.0, levelBandHigh = 2000.0;

    /** The most a direction may pass on at any frequency (power, in decibels,
        against what a voice straight ahead passes on in the level band): the
        dummy head's loudest at any rate (its ipsilateral ear near 3 kHz;
        10.2 dB equalised, 14.6 dB as measured), and 6 dB more. */
    static constexpr double loudestGainDbEqualised = 10.3, loudestGainDbAsMeasured = 14.7;
    static constexpr double loudnessMarginDb = 6.0;

    HrirSetBuilder (HrirSet&, const SofaData&, HrirSet::Options, const HrirSet::ShouldStop&);

    /** Makes the set; empty when done, otherwise why not in a few words. */
    juce::String build();

    /** What build() says when asked to stop. */
    static constexpr const char* stopped = "was not made ready: asked to stop";

private:
    const float* response (int measurement, int ear) const;
    bool askedToStop() const { return shouldStop && shouldStop(); }

    juce::String keepEachDirectionOnce();
    juce::String alignResponses();
    void addPoleStandIns();
    juce::String equaliseAndSetLevel();
    void computeSpectra();
    void computeOnsetLevels();

    HrirSet& set;
    const SofaData& sofa;
    HrirSet::Options options;
    const HrirSet::ShouldStop& shouldStop;

    std::vector<int> measurements;   // the SOFA measurement of each direction kept
};
