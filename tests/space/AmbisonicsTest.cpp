// Ambisonics: each voice weighted by the real spherical harmonics of its
// direction, AmbiX (ACN order, SN3D). The expected harmonics come from the
// polar forms of the AmbiX table, written apart from the engine's cartesian ones.
#include "TestHelpers.h"
#include "space/PlacedNote.h"

#include "space/SphericalHarmonics.h"

using namespace testing_helpers;

namespace
{
    constexpr double pi = juce::MathConstants<double>::pi;

    /** SN3D harmonics in ACN order for an azimuth (to the left) and elevation, in radians. */
    std::array<double, 16> sn3dPolar (double azimuth, double elevation)
    {
        // Angles are in radians with azimuth positive to the left. Channel c holds order
        // floor(sqrt c), so the return lists one value for order 0, then three, five and seven
        // values for orders 1 to 3. For example, "left" (azimuth pi/2, elevation 0) gives ACN 1 =
        // 1, ACN 3 = 0 and ACN 8 = sqrt(3)/2 * cos(pi) = -0.866.
        const auto sa = std::sin (azimuth), ca = std::cos (azimuth), se = std::sin (elevation), ce = std::cos (elevation);
        const auto s2a = std::sin (2 * azimuth), c2a = std::cos (2 * azimuth), s3a = std::sin (3 * azimuth), c3a = std::cos (3 * azimuth);
        const auto r3 = std::sqrt (3.0), r15 = std::sqrt (15.0), r58 = std::sqrt (5.0 / 8.0), r38 = std::sqrt (3.0 / 8.0);

        return { 1.0,
                 sa * ce, se, ca * ce,
                 r3 / 2 * s2a * ce * ce, r3 / 2 * sa * 2 * se * ce, 0.5 * (3 * se * se - 1), r3 / 2 * ca * 2 * se * ce, r3 / 2 * c2a * ce * ce,
                 r58 * s3a * ce * ce * ce, r15 / 2 * s2a * se * ce * ce, r38 * sa * ce * (5 * se * se - 1), 0.5 * se * (5 * se * se - 3),
                 r38 * ca * ce * (5 * se * se - 1), r15 / 2 * c2a * se * ce * ce, r58 * c3a * ce * ce * ce };
    }

    // Angles are in degrees, and azimuth is positive to the left, as in sn3dPolar.
    struct Place { const char* name; double azimuth, elevation; };

    // The places mix the axis directions with off-axis ones, so harmonics of either sign and every
    // order are nonzero somewhere.
    const Place places[] = {
        { "front", 0.0, 0.0 }, { "left", 90.0, 0.0 }, { "right", -90.0, 0.0 }, { "behind", 180.0, 0.0 },
        { "above", 0.0, 90.0 }, { "below", 0.0, -90.0 }, { "front left, raised", 30.0, 20.0 },
        { "behind right, lowered", -135.0, -35.0 }, { "left, high", 100.0, 60.0 },
    };

    /** A voice's place at distance 1, in its own axes (x right, y up, z in front). */
    VoicePosition voiceAt (const Place& p)
    {
        // Azimuth to the left becomes negative x, so "left" (90, 0) maps to (-1, 0, 0) and "front"
        // maps to (0, 0, 1).
        const auto a = juce::degreesToRadians (p.azimuth), e = juce::degreesToRadians (p.elevation);
        return { (float) (-std::sin (a) * std::cos (e)), (float) std::sin (e), (float) (std::cos (a) * std::cos (e)) };
    }

    // Gives 0 for channel 0, 1 for channels 1 to 3, 2 for channels 4 to 8 and 3 for channels 9 to
    // 15.
    int orderOf (int channel) { return (int) std::floor (std::sqrt ((double) channel)); }

    // Samples before 0.1 s are skipped, so each check reads the held note rather than its onset.
    const auto heldFrom = (size_t) (0.1 * placedNoteRate);
    // The block count covers 0.2 s at the test rate, rounded down to whole blocks.
    const int numBlocks = (int) (0.2 * placedNoteRate) / placedNoteBlock;
}

TEST (Ambisonics, TheHarmonicsAreAmbiXs)
{
    for (const auto& p : places)
    {
        SCOPED_TRACE (p.name);
        const auto a = juce::degreesToRadians (p.azimuth), e = juce::degreesToRadians (p.elevation);
        const auto expected = sn3dPolar (a, e);
        // SphericalHarmonics::sn3d is called with cartesian x front, y left and z up, built from
        // the same angles. The check then compares it with the polar forms to within 1e-6.
        const auto actual = SphericalHarmonics::sn3d ((float) (std::cos (a) * std::cos (e)), (float) (std::sin (a) * std::cos (e)),
                                                      (float) std::sin (e));

        for (size_t c = 0; c < expected.size(); ++c)
            EXPECT_NEAR (actual[c], expected[c], 1.0e-6) << "ACN " << c;
    }
}

TEST (Ambisonics, EachChannelIsTheVoiceWeightedByItsHarmonic)
{
    // An ambisonic output is given ambisonics whatever the space setting says.
    struct Case { int numChannels; Space setting; };
    // Cases with 16 and 4 channels and a non-ambisonic setting check that the output width alone
    // decides the encoding.
    for (const auto& c : { Case { 4, Space::ambisonics }, Case { 9, Space::ambisonics }, Case { 16, Space::ambisonics },
                           Case { 16, Space::stereo }, Case { 4, Space::headphones } })
    {
        for (const auto& p : { places[0], places[2], places[6], places[7] })
        {
            SCOPED_TRACE (juce::String (c.numChannels) + " channels, " + p.name);
            const auto place = voiceAt (p);
            // The one-channel render of the same place serves as the unweighted voice that each
            // field channel is compared against.
            const auto dry = renderNote (Space::stereo, 1, numBlocks, &place)[0];
            const auto field = renderNote (c.setting, c.numChannels, numBlocks, &place);
            const auto y = sn3dPolar (juce::degreesToRadians (p.azimuth), juce::degreesToRadians (p.elevation));

            // Peak must first exceed 0.01, so the relative bound on worst can't pass on silence.
            float peak = 0.0f, worst = 0.0f;
            for (size_t n = heldFrom; n < dry.size(); ++n)
            {
                peak = std::max (peak, std::abs (dry[n]));
                for (int channel = 0; channel < c.numChannels; ++channel)
                    worst = std::max (worst, std::abs (field[(size_t) channel][n] - dry[n] * (float) y[(size_t) channel]));
            }

            EXPECT_GT (peak, 0.01f);
            EXPECT_LT (worst, 1.0e-5f * peak);
        }
    }
}

TEST (Ambisonics, ADecodedVoiceIsHeardFromWhereItIs)
{
    // A sampling decoder to 200 loudspeakers spread evenly over the sphere; the
    // energy vector of what they play points where the voice is.
    std::vector<std::array<double, 3>> speakers;
    std::vector<std::array<double, 16>> speakerHarmonics;
    // z steps evenly from 1 - 1/200 down to -1 + 1/200, which gives equal-area bands. Azimuth
    // advances by the golden angle pi(3 - sqrt 5), about 137.5 degrees, per speaker, so the
    // speakers spread near evenly over the sphere.
    for (int s = 0; s < 200; ++s)
    {
        const auto z = 1.0 - (2.0 * s + 1.0) / 200.0;
        const auto azimuth = s * pi * (3.0 - std::sqrt (5.0));
        const auto elevation = std::asin (z);
        // Speaker directions use x front, y left and z up, matching the polar harmonics of the
        // same angles.
        speakers.push_back ({ std::cos (azimuth) * std::cos (elevation), std::sin (azimuth) * std::cos (elevation), z });
        speakerHarmonics.push_back (sn3dPolar (azimuth, elevation));
    }

    for (const auto& p : places)
    {
        SCOPED_TRACE (p.name);
        const auto place = voiceAt (p);
        const auto field = renderNote (Space::ambisonics, 16, numBlocks, &place);

        std::array<double, 3> energyVector {};
        // Only every seventh held sample is read, to thin the work. Gain squared weights each
        // speaker's direction.
        for (size_t n = heldFrom; n < field[0].size(); n += 7)
        {
            for (size_t s = 0; s < speakers.size(); ++s)
            {
                double gain = 0.0;
                for (int channel = 0; channel < 16; ++channel)
                    gain += (2 * orderOf (channel) + 1) * speakerHarmonics[s][(size_t) channel] * field[(size_t) channel][n];
                for (size_t axis = 0; axis < 3; ++axis)
                    energyVector[axis] += gain * gain * speakers[s][axis];
            }
        }

        const auto a = juce::degreesToRadians (p.azimuth), e = juce::degreesToRadians (p.elevation);
        const std::array<double, 3> direction { std::cos (a) * std::cos (e), std::sin (a) * std::cos (e), std::sin (e) };
        const auto length = std::sqrt (energyVector[0] * energyVector[0] + energyVector[1] * energyVector[1] + energyVector[2] * energyVector[2]);
        const auto cosine = (energyVector[0] * direction[0] + energyVector[1] * direction[1] + energyVector[2] * direction[2]) / length;
        // min(1, cosine) keeps acos defined when rounding pushes the cosine just past 1. The
        // energy vector must lie within 3 degrees of the voice.
        EXPECT_LT (juce::radiansToDegrees (std::acos (std::min (1.0, cosine))), 3.0);
    }
}

TEST (Ambisonics, AVoiceThatJumpsAcrossGlidesThereWithinAChunk)
{
    auto processor = std::make_unique<QelvaneAudioProcessor>();
    // ambisonic(3) is a third-order layout of 16 channels, which matches the 16 read in each block
    // below.
    ASSERT_TRUE (processor->setBusesLayout ({ {}, { juce::AudioChannelSet::ambisonic (3) } }));
    processor->setSpace (Space::ambisonics);
    processor->setRateAndBufferSizeDetails (placedNoteRate, placedNoteBlock);
    processor->prepareToPlay (placedNoteRate, placedNoteBlock);
    setParameter (*processor, "waveform", 2.0f);
    setParameter (*processor, "waveform2", 2.0f);
    setParameter (*processor, "detune", 0.0f);
    renderBlock (*processor, placedNoteBlock, noteOn (57, 100), 16);
    ASSERT_TRUE (processor->grabVoice (0));

    // From the far left to the far right and back, in single steps.
    float peak = 0.0f, largestStep = 0.0f;
    std::array<float, 16> last {};
    for (int b = 0; b < 200; ++b)
    {
        // The target flips sides every 20 blocks: left for blocks 0 to 19, right for blocks 20 to
        // 39, and so on for ten crossings.
        processor->moveGrabbedVoice (0, (b / 20) % 2 == 0 ? -1.0f : 1.0f, 0.0f, 0.0f);
        const auto buffer = renderBlock (*processor, placedNoteBlock, {}, 16);
        for (int channel = 0; channel < 16; ++channel)
            for (int i = 0; i < placedNoteBlock; ++i)
            {
                const auto s = buffer.getSample (channel, i);
                ASSERT_TRUE (std::isfinite (s));
                // The first nine blocks are left out of the step measure, because the note starts
                // there from silence.
                if (b > 8)
                    largestStep = std::max (largestStep, std::abs (s - last[(size_t) channel]));
                peak = std::max (peak, std::abs (s));
                last[(size_t) channel] = s;
            }
    }

    // A 220 Hz sine moves by at most 2 pi 220 / 48000 of its peak a sample, and a
    // gain that turns from -1 to +1 over a chunk by 2 / 64 of it more.
    EXPECT_GT (peak, 0.01f);
    // The bound is the sine's largest slope per sample plus 2/64 for a gain gliding from -1 to +1
    // over 64 samples, with 20% margin. At 48000 Hz, for example, this is (0.0288 + 0.03125) *
    // 1.2, about 0.072 of peak.
    EXPECT_LT (largestStep, (juce::MathConstants<float>::twoPi * 220.0f / (float) placedNoteRate + 2.0f / 64.0f) * 1.2f * peak);
}

TEST (Ambisonics, OnATwoChannelOutputTheVoicesPlayInStereoAndTheUserIsTold)
{
    // The processor is prepared with its default two-channel output, so asking for ambisonics
    // should post the notice.
    auto processor = makePreparedProcessor (placedNoteRate, placedNoteBlock);
    processor->setSpace (Space::ambisonics);
    EXPECT_TRUE (processor->takeNotice().contains ("Ambisonics needs an output of 4, 9 or 16 channels"));

    auto stereo = makePreparedProcessor (placedNoteRate, placedNoteBlock);
    // Both processors get the same noise seed, so exact equality of the samples can be required,
    // not nearness.
    processor->seedNoise (3);
    stereo->seedNoise (3);
    for (int b = 0; b < 40; ++b)
    {
        // Only the first block carries the note-on, and the remaining blocks let the voice play
        // on.
        const auto midi = b == 0 ? noteOn (57, 100) : juce::MidiBuffer();
        const auto heard = renderBlock (*processor, placedNoteBlock, midi);
        const auto expected = renderBlock (*stereo, placedNoteBlock, midi);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < placedNoteBlock; ++i)
                ASSERT_EQ (heard.getSample (channel, i), expected.getSample (channel, i));
    }
}
