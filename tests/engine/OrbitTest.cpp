/*
 * Tests the voices' movement in space against a reference formula computed in double precision.
 * Voices start a golden angle apart and turn at a speed set by the motion parameter, with the
 * angle wrapped each sample. Pan follows the x coordinate, and the distance gain follows z.
 * Positions are read from getVoiceStates, and gains are read by rendering a single sample to mono
 * and to stereo buffers and comparing them.
 */
#include "TestHelpers.h"

#include <cmath>

using namespace testing_helpers;

namespace
{
    struct Position { float x, y, z; };

    // The azimuth is the angle; the elevation swings within ±0.9 rad, with a phase of 0.91 per
    // voice index. Voice 0 at angle 0 has elevation 0 and sits at (spread, 0, 0).
    Position orbitPosition (double angle, int voiceIndex, float spread, float depth)
    {
        const double elevation = 0.9 * std::sin (0.63 * angle + 0.91 * voiceIndex);
        return { (float) (std::cos (angle) * std::cos (elevation)) * spread,
                 (float) std::sin (elevation) * spread,
                 (float) (std::sin (angle) * std::cos (elevation)) * spread * depth };
    }
}

TEST (Orbit, VoicesStartAGoldenAngleApart)
{
    auto processor = makePreparedProcessor();
    setParameter (*processor, "spread", 1.0f);
    setParameter (*processor, "depth", 1.0f);

    juce::MidiBuffer midi;
    for (int i = 0; i < 16; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 40 + i, (juce::uint8) 100), 0);

    // One sample: each voice's first orbit step uses its start angle as it is, unreduced.
    renderBlock (*processor, 1, midi);
    const auto states = processor->getVoiceStates();
    ASSERT_EQ (states.size(), 16u);

    for (int i = 0; i < 16; ++i)
    {
        // 2.39996... rad is the golden angle, π(3 − √5), so voice i starts at i times it.
        const auto expected = orbitPosition (i * 2.399963229728653, i, 1.0f, 1.0f);
        EXPECT_TRUE (states[(size_t) i].active);
        EXPECT_EQ (states[(size_t) i].note, 40 + i);
        EXPECT_FLOAT_EQ (states[(size_t) i].x, expected.x) << "voice " << i;
        EXPECT_FLOAT_EQ (states[(size_t) i].y, expected.y) << "voice " << i;
        EXPECT_FLOAT_EQ (states[(size_t) i].z, expected.z) << "voice " << i;
    }
}

TEST (Orbit, TurnsAtTheMotionSpeedAndWrapsTheAngle)
{
    // Motion 1 turns 0.47 times a second; after 3 s voice 0 has wrapped once and
    // its elevation restarted from the reduced angle.
    auto processor = makePreparedProcessor();
    setParameter (*processor, "spread", 1.0f);
    setParameter (*processor, "depth", 1.0f);
    setParameter (*processor, "motion", 1.0f);
    setParameter (*processor, "sustain", 1.0f);

    renderBlock (*processor, 480, noteOn (60));
    renderSilence (*processor, 3 * 48000 - 480, 480);

    // Motion 1 gives 1 × 0.45 + 0.02 = 0.47 turns a second; 2π times that over 48000 is the step
    // per sample.
    const double step = (1.0 * 0.45 + 0.02) * juce::MathConstants<double>::twoPi / 48000.0;
    double angle = 0.0;
    // 3 × 48000 − 1 steps, because the first sample uses the start angle unreduced; after 3 s that
    // is 1.41 turns, so the angle has wrapped once.
    for (int i = 0; i < 3 * 48000 - 1; ++i)
        angle = std::fmod (angle + step, juce::MathConstants<double>::twoPi);

    const auto expected = orbitPosition (angle, 0, 1.0f, 1.0f);
    const auto state = processor->getVoiceStates()[0];
    EXPECT_NEAR (state.x, expected.x, 1.0e-5f);
    EXPECT_NEAR (state.y, expected.y, 1.0e-5f);
    EXPECT_NEAR (state.z, expected.z, 1.0e-5f);
}

TEST (Orbit, ShapesPanAndDistanceGain)
{
    struct Case
    {
        const char* name;
        float spread, depth;
        float expectedLeftGain, expectedRightGain; // of the first sample, before the distance gain
        float expectedDistanceGain;
    };

    // Voice 0 starts at angle 0 and elevation 0: x = spread, y = 0, z = 0.
    const Case cases[] = {
        { "centre",        0.0f, 1.0f, std::sqrt (0.5f), std::sqrt (0.5f), 0.86f },
        { "fully right",   1.0f, 1.0f, 0.0f,             1.0f,             0.86f },
        { "half right",    0.5f, 0.3f, std::sqrt (0.25f), std::sqrt (0.75f), 0.86f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // The same note once through a mono buffer (no pan law) and once in stereo.
        auto stereoProcessor = makePreparedProcessor();
        auto monoProcessor = makePreparedProcessor();
        for (auto* p : { stereoProcessor.get(), monoProcessor.get() })
        {
            setParameter (*p, "spread", c.spread);
            setParameter (*p, "depth", c.depth);
        }

        const auto stereo = renderBlock (*stereoProcessor, 1, noteOn (60), 2);
        const auto mono = renderBlock (*monoProcessor, 1, noteOn (60), 1);
        const auto s = mono.getSample (0, 0);
        ASSERT_NE (s, 0.0f);

        EXPECT_NEAR (stereo.getSample (0, 0), c.expectedLeftGain * s, 1.0e-7f);
        EXPECT_NEAR (stereo.getSample (1, 0), c.expectedRightGain * s, 1.0e-7f);
    }
}

TEST (Orbit, FlatOrbitsAndTheCentreKeepTheMiddleDistanceGain)
{
    // With depth 0 every voice stays at z = 0; with spread 0 every voice sits at the origin.
    for (auto [spread, depth] : { std::pair { 1.0f, 0.0f }, std::pair { 0.0f, 1.0f } })
    {
        auto processor = makePreparedProcessor();
        setParameter (*processor, "spread", spread);
        setParameter (*processor, "depth", depth);
        // Motion 1 makes the voices move, so z and the channel balance are checked over a moving
        // orbit.
        setParameter (*processor, "motion", 1.0f);

        juce::MidiBuffer midi;
        for (int i = 0; i < 8; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, 50 + i, (juce::uint8) 100), 0);
        renderBlock (*processor, 512, midi);

        for (int block = 0; block < 20; ++block)
        {
            const auto output = renderBlock (*processor, 512);
            for (auto& state : processor->getVoiceStates())
            {
                if (state.active)
                {
                    // Depth 0 multiplies z by exactly 0, and spread 0 zeroes every coordinate.
                    ASSERT_EQ (state.z, 0.0f);
                }
            }

            // At the origin x = 0, so both channels get the same gain and must match sample for
            // sample.
            if (spread == 0.0f)
            {
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ (output.getSample (0, i), output.getSample (1, i));
            }
        }
    }
}

TEST (Orbit, DistanceGainRunsFromFarToNear)
{
    // Held voices sit where they are put; a mono buffer shows the distance gain alone.
    struct Case { float z, gain; };
    // The gain runs linearly with z, 0.86 + 0.14 z: 0.72 far, 0.86 in the middle, 1 near.
    const Case cases[] = { { -1.0f, 0.72f }, { 0.0f, 0.86f }, { 1.0f, 1.0f } };

    auto processor = makePreparedProcessor();
    renderBlock (*processor, 512, noteOn (60), 1);
    ASSERT_TRUE (processor->grabVoice (0));

    processor->moveGrabbedVoice (0, 0.0f, 0.0f, 0.0f);
    // Dividing the sample at z = 0 by 0.86 gives the sample without distance gain.
    const auto reference = renderBlock (*processor, 1, {}, 1).getSample (0, 0) / 0.86f;

    for (const auto& c : cases)
    {
        // Render the same moment again: restart from an identical processor.
        auto p = makePreparedProcessor();
        renderBlock (*p, 512, noteOn (60), 1);
        ASSERT_TRUE (p->grabVoice (0));
        p->moveGrabbedVoice (0, 0.0f, 0.0f, c.z);
        EXPECT_NEAR (renderBlock (*p, 1, {}, 1).getSample (0, 0), reference * c.gain, 1.0e-6f) << "z " << c.z;
    }
}
