/*
 * Draws a patch from nineteen generator calls: seventeen parameters, each scaled from one or two
 * draws into its range and set at once.
 */
#include "PatchRandomiser.h"

namespace PatchRandomiser
{
    void randomise (QelvaneAudioProcessor& processor, juce::Random& random)
    {
        auto set = [&processor] (const char* id, float value) { processor.setParameterValue (id, value); };
        auto draw = [&random] { return random.nextFloat(); };

        // Products of two draws lean towards zero: mostly short attacks and little noise.
        auto drawProduct = [&draw]
        {
            const auto first = draw();
            return first * draw();
        };

        // nextInt (3) gives 0, 1 or 2, the index of one of the waveform choices.
        set ("waveform",  (float) random.nextInt (3));
        set ("waveform2", (float) random.nextInt (3));
        set ("oscMix",    draw());
        set ("detune",    24.0f * draw() - 12.0f);
        // Example: draws 0.5 and 0.4 give noise 0.3 × 0.2 = 0.06, although a single draw of 0.5
        // would give 0.15.
        set ("noise",     0.3f * drawProduct());
        set ("attack",    1.8f * drawProduct() + 0.005f);
        set ("decay",     1.8f * draw() + 0.05f);
        set ("sustain",   0.74f * draw() + 0.18f);
        set ("release",   3.8f * draw() + 0.08f);
        // Exponential mapping: a draw of 0 gives 180, 0.5 gives 180 × √90 ≈ 1708 and 1 gives
        // 16200, so equal ratios of cutoff are equally likely.
        set ("cutoff",    180.0f * std::pow (90.0f, draw()));
        set ("resonance", 0.72f * draw() + 0.12f);
        set ("filterEnv", 1.35f * draw() - 0.45f);
        set ("drive",     16.0f * draw());
        set ("spread",    0.65f * draw() + 0.35f);
        set ("depth",     0.8f * draw() + 0.2f);
        set ("motion",    0.92f * draw() + 0.04f);
        set ("gain",      7.0f * draw() - 14.0f);
    }
}
