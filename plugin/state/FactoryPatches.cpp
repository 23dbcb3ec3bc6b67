/*
 * Holds the four built-in patches as a constant table and turns one, chosen by a clamped index,
 * into parameter id and value pairs; names() lists them in the table's row order.
 */
#include "FactoryPatches.h"

namespace FactoryPatches
{
    namespace
    {
        struct Patch
        {
            // Waveforms are item indices, kept as int and turned into float by settings.
            int waveform, waveform2;
            float oscMix, detune, noise, attack, decay, sustain, release,
                  cutoff, resonance, filterEnv, drive, spread, depth, motion, gain;
        };

        // Rows must stay in the order names() gives, and each row's values in Patch's field order,
        // since aggregate initialisation assigns them by position.
        constexpr Patch patches[count] = {
            // INIT ORBIT: the parameter defaults
            { 0, 2, 0.25f,   7.0f, 0.0f,  0.02f,  0.25f, 0.7f,  0.4f, 4000.0f, 0.2f,   0.35f,  2.0f, 0.75f, 0.7f,  0.25f,  -8.0f },
            // WIDE SWARM
            { 0, 1, 0.46f, -12.0f, 0.08f, 0.01f,  0.55f, 0.48f, 1.8f, 1800.0f, 0.58f,  0.62f,  8.0f, 0.96f, 0.9f,  0.72f, -10.0f },
            // GLASS PLANET
            { 2, 2, 0.5f,   12.0f, 0.02f, 0.35f,  1.2f,  0.62f, 3.4f, 7600.0f, 0.32f, -0.28f,  1.0f, 0.88f, 1.0f,  0.16f,  -9.0f },
            // ANGRY MOONS
            { 1, 0, 0.32f,  0.13f, 0.14f, 0.005f, 0.12f, 0.25f, 0.22f, 980.0f, 0.76f,  0.78f, 15.0f, 1.0f,  0.45f, 0.94f, -12.0f },
        };
    }

    juce::StringArray names()
    {
        return { "INIT ORBIT", "WIDE SWARM", "GLASS PLANET", "ANGRY MOONS" };
    }

    std::array<Setting, 17> settings (int index)
    {
        // An index out of range is clamped, so -1 gives INIT ORBIT and 9 gives ANGRY MOONS.
        const auto& p = patches[juce::jlimit (0, count - 1, index)];

        // The outer braces build the std::array, the inner ones its element array.
        return { {
            { "waveform", (float) p.waveform }, { "waveform2", (float) p.waveform2 }, { "oscMix", p.oscMix },
            { "detune", p.detune }, { "noise", p.noise }, { "attack", p.attack }, { "decay", p.decay },
            { "sustain", p.sustain }, { "release", p.release }, { "cutoff", p.cutoff }, { "resonance", p.resonance },
            { "filterEnv", p.filterEnv }, { "drive", p.drive }, { "spread", p.spread }, { "depth", p.depth },
            { "motion", p.motion }, { "gain", p.gain },
        } };
    }
}
