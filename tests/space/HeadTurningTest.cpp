// The listener's head turns: headphones 3-D and ambisonics hear each voice
// where it lies seen from the head, so that the voices stay where they are
// in the room. The expected directions are worked out by hand from the
// axes' conventions (a positive yaw turns the head left, a positive pitch
// raises the nose, a positive roll tips it to the right), not with the
// engine's rotation.
#include "EnergyAbove.h"
#include "PlacedNote.h"

#include "space/head/HeadOrientation.h"

using namespace testing_helpers;

namespace
{
    struct Turn
    {
        const char* name;
        HeadOrientation::Angles head;
        double azimuth, elevation;                  // where the voice is in the room (degrees; azimuth to the left)
        double heardAzimuth, heardElevation;        // where the head hears it
    };

    const Turn turns[] = {
        { "turned left, voice in front: at the right", { 90, 0, 0 }, 0, 0, -90, 0 },
        { "turned right, voice in front: at the left", { -90, 0, 0 }, 0, 0, 90, 0 },
        { "turned round, voice at the left: at the right", { 180, 0, 0 }, 90, 0, -90, 0 },
        { "nose up, voice in front: below", { 0, 90, 0 }, 0, 0, 0, -90 },
        { "nose up 30, voice in front: 30 below", { 0, 30, 0 }, 0, 0, 0, -30 },
        { "tipped right, voice at the right: above", { 0, 0, 90 }, -90, 0, 0, 90 },
        { "tipped right, voice above: at the left", { 0, 0, 90 }, 0, 90, 90, 0 },
        // Yaw first, then pitch about the turned head's own axis.
        { "turned left and up, voice in front: at the right", { 90, 30, 0 }, 0, 0, -90, 0 },
        { "turned left and up, voice at the left: 30 below ahead", { 90, 30, 0 }, 90, 0, 0, -30 },
        // Then roll about the nose as it points.
        { "turned left, tipped right, voice at the left: ahead", { 90, 0, 90 }, 90, 0, 0, 0 },
        { "turned left, tipped right, voice in front: above", { 90, 0, 90 }, 0, 0, 0, 90 },
    };

    /** A place at distance 1 in the voices' axes (x right, y up, z in front). */
    VoicePosition voiceAt (double azimuth, double elevation)
    {
        const auto a = juce::degreesToRadians (azimuth), e = juce::degreesToRadians (elevation);
        return { (float) (-std::sin (a) * std::cos (e)), (float) std::sin (e), (float) (std::cos (a) * std::cos (e)) };
    }

    std::function<void (QelvaneAudioProcessor&)> withHead (const HeadOrientation& head)
    {
        return [head] (QelvaneAudioProcessor& p) { p.getSpatialOutput().setHeadOrientation (head); };
    }

    const auto heldFrom = (size_t) (0.1 * placedNoteRate);
    const int numBlocks = (int) (0.25 * placedNoteRate) / placedNoteBlock;

    /** How much louder the design's depth gain makes a voice at one place than at another:
        the ratio of their dry sounds (stereo, one channel: the voice and its depth's gain). */
    float depthGainRatio (const VoicePosition& a, const VoicePosition& b)
    {
        const auto dryA = renderNote (Space::stereo, 1, numBlocks, &a)[0], dryB = renderNote (Space::stereo, 1, numBlocks, &b)[0];
        double ea = 0.0, eb = 0.0;
        for (size_t n = heldFrom; n < dryA.size(); ++n)
            ea += (double) dryA[n] * dryA[n], eb += (double) dryB[n] * dryB[n];
        return (float) std::sqrt (ea / eb);
    }

    std::vector<std::vector<float>> scaled (std::vector<std::vector<float>> channels, float gain)
    {
        for (auto& channel : channels)
            for (auto& x : channel)
                x *= gain;
        return channels;
    }

    /** The largest difference between two renders from `heldFrom`, against the largest sample. */
    double largestDifference (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
    {
        double worst = 0.0, peak = 0.0;
        for (size_t c = 0; c < a.size(); ++c)
            for (size_t n = heldFrom; n < a[c].size(); ++n)
            {
                worst = std::max (worst, (double) std::abs (a[c][n] - b[c][n]));
                peak = std::max (peak, (double) std::abs (b[c][n]));
            }
        EXPECT_GT (peak, 0.01);
        return worst / peak;
    }
}

TEST (HeadTurning, AmbisonicsEncodesEachVoiceAtItsDirectionSeenFromTheHead)
{
    for (const auto& t : turns)
    {
        SCOPED_TRACE (t.name);
        const auto place = voiceAt (t.azimuth, t.elevation);
        const auto head = HeadOrientation::fromAngles (t.head);

        // Third order: the same as the voice placed where the head hears it, with the head straight,
        // but as loud as where it is: the head's turn moves no voice nearer or farther.
        const auto turned = renderNote (Space::ambisonics, 16, numBlocks, &place, withHead (head));
        const auto heardAt = voiceAt (t.heardAzimuth, t.heardElevation);
        const auto straight = scaled (renderNote (Space::ambisonics, 16, numBlocks, &heardAt), depthGainRatio (place, heardAt));
        EXPECT_LT (largestDifference (turned, straight), 1.0e-5);

        // First order in closed form: W, Y, Z, X = 1, sin a cos e, sin e, cos a cos e of the heard direction.
        const auto a = juce::degreesToRadians (t.heardAzimuth), e = juce::degreesToRadians (t.heardElevation);
        const double gains[] { 1.0, std::sin (a) * std::cos (e), std::sin (e), std::cos (a) * std::cos (e) };
        const auto first = renderNote (Space::ambisonics, 4, numBlocks, &place, withHead (head));
        std::vector<std::vector<float>> expected (4, first[0]);
        for (size_t c = 1; c < 4; ++c)
            for (auto& x : expected[c])
                x = (float) (x * gains[c]);
        EXPECT_LT (largestDifference (first, expected), 1.0e-5);
    }
}

TEST (HeadTurning, HeadphonesHearEachVoiceFromItsDirectionSeenFromTheHead)
{
    for (const auto& t : turns)
    {
        SCOPED_TRACE (t.name);
        const auto place = voiceAt (t.azimuth, t.elevation), heardAt = voiceAt (t.heardAzimuth, t.heardElevation);
        const auto turned = renderNote (Space::headphones, 2, numBlocks, &place, withHead (HeadOrientation::fromAngles (t.head)));
        const auto straight = scaled (renderNote (Space::headphones, 2, numBlocks, &heardAt), depthGainRatio (place, heardAt));
        EXPECT_LT (largestDifference (turned, straight), 1.0e-4);
    }

    // And a voice in front heard at the right is louder in the right ear.
    const auto front = voiceAt (0, 0);
    const auto ears = renderNote (Space::headphones, 2, numBlocks, &front, withHead (HeadOrientation::fromAngles ({ 90, 0, 0 })));
    double left = 0.0, right = 0.0;
    for (size_t n = heldFrom; n < ears[0].size(); ++n)
        left += (double) ears[0][n] * ears[0][n], right += (double) ears[1][n] * ears[1][n];
    EXPECT_GT (right, 2.0 * left);
}

TEST (HeadTurning, AQuaternionAndItsAnglesSoundTheSame)
{
    // yaw 30, pitch 20, roll 10 as a quaternion, multiplied out by hand:
    // yaw about z, pitch about -y, roll about x.
    const auto half = [] (double degrees) { return juce::degreesToRadians (degrees) / 2; };
    const auto cy = std::cos (half (30)), sy = std::sin (half (30)), cp = std::cos (half (20)), sp = -std::sin (half (20)),
               cr = std::cos (half (10)), sr = std::sin (half (10));
    const auto fromQuaternion = HeadOrientation::fromQuaternion (cy * cp * cr + sy * sp * sr, cy * cp * sr - sy * sp * cr,
                                                                 cy * sp * cr + sy * cp * sr, sy * cp * cr - cy * sp * sr);
    ASSERT_TRUE (fromQuaternion.has_value());

    const auto place = voiceAt (40, 10);
    for (const auto& [space, channels] : { std::pair { Space::ambisonics, 16 }, { Space::headphones, 2 } })
    {
        const auto byAngles = renderNote (space, channels, numBlocks, &place, withHead (HeadOrientation::fromAngles ({ 30, 20, 10 })));
        const auto byQuaternion = renderNote (space, channels, numBlocks, &place, withHead (*fromQuaternion));
        EXPECT_LT (largestDifference (byAngles, byQuaternion), 1.0e-5);
    }

    const auto angles = fromQuaternion->toAngles();
    EXPECT_NEAR (angles.yaw, 30.0, 1.0e-9);
    EXPECT_NEAR (angles.pitch, 20.0, 1.0e-9);
    EXPECT_NEAR (angles.roll, 10.0, 1.0e-9);
}

TEST (HeadTurning, StereoTakesNoNoticeOfTheHead)
{
    const auto place = voiceAt (60, 20);
    for (const auto channels : { 1, 2 })
    {
        const auto turned = renderNote (Space::stereo, channels, numBlocks, &place, withHead (HeadOrientation::fromAngles ({ 120, 40, -30 })));
        const auto straight = renderNote (Space::stereo, channels, numBlocks, &place);
        EXPECT_EQ (turned, straight);
    }
}

TEST (HeadTurning, AHeadBroughtBackStraightTurnsNothingAtAll)
{
    // After a turn and back, headphones and ambisonics are the straight head's to the bit.
    const auto place = voiceAt (30, 0);
    for (const auto& [space, channels] : { std::pair { Space::ambisonics, 4 }, { Space::headphones, 2 } })
    {
        SCOPED_TRACE (channels);
        const auto straight = renderNote (space, channels, numBlocks, &place);
        const auto turnedBack = renderNote (space, channels, numBlocks, &place, [] (QelvaneAudioProcessor& p)
        {
            p.getSpatialOutput().setHeadOrientation (HeadOrientation::fromAngles ({ 45, 0, 0 }));
            p.setRateAndBufferSizeDetails (placedNoteRate, placedNoteBlock);
            p.prepareToPlay (placedNoteRate, placedNoteBlock);
            renderBlock (p, 4096);                      // the glide reaches the turn...
            p.getSpatialOutput().setHeadOrientation ({});
            renderBlock (p, 4096);                      // ...and comes back
        });

        // The voice's own filters or gains start afresh with its note; from there on nothing differs.
        std::vector<std::vector<float>> a, b;
        for (int c = 0; c < channels; ++c)
            a.emplace_back (straight[(size_t) c].begin() + (long) heldFrom, straight[(size_t) c].end()),
            b.emplace_back (turnedBack[(size_t) c].begin() + (long) heldFrom, turnedBack[(size_t) c].end());
        EXPECT_EQ (a, b);
    }
}

namespace
{
    constexpr double smoothRate = 44100.0;
    constexpr int fftOrder = 17;

    /** A sine voice held in front while the head turns at 180 degrees a second, as a tracker at 60 Hz sends it. */
    Recording sineWhileTheHeadTurns (Space space, int numChannels, int hostBlock)
    {
        auto processor = std::make_unique<QelvaneAudioProcessor>();
        EXPECT_TRUE (processor->setBusesLayout ({ {}, { layoutFor (numChannels) } }));
        processor->setSpace (space);
        makeVoicesSines (*processor);
        processor->setRateAndBufferSizeDetails (smoothRate, hostBlock);
        processor->prepareToPlay (smoothRate, hostBlock);
        EXPECT_TRUE (processor->waitForHeadResponses());

        Recording out (numChannels);
        const auto trackerPeriod = smoothRate / 60.0;
        auto nextReading = 0.0;
        for (int b = 0; out.size() < (size_t) (0.3 * smoothRate) + (1u << fftOrder); ++b)
        {
            const auto now = (double) out.size();
            if (now >= nextReading)
            {
                processor->getSpatialOutput().setHeadOrientation (HeadOrientation::fromAngles ({ 180.0 * now / smoothRate, 0, 0 }));
                nextReading += trackerPeriod;
            }

            if (b == 1)
            {
                EXPECT_TRUE (processor->grabVoice (0));
                processor->moveGrabbedVoice (0, 0.0f, 0.0f, 1.0f);
            }
            out.append (renderBlock (*processor, hostBlock, b == 0 ? noteOn (48, 100) : juce::MidiBuffer(), numChannels));
        }
        return out;
    }
}

TEST (HeadTurning, ASineStandingStillWhileTheHeadTurnsKeepsItsEnergyBelow3kHz)
{
    for (const auto hostBlock : { 64, 1024 })
    {
        SCOPED_TRACE (hostBlock);
        const auto ears = sineWhileTheHeadTurns (Space::headphones, 2, hostBlock);
        // The head does turn: a quarter turn on, the voice is at the right; three quarters, at the left.
        const auto louderOnTheRight = [&ears] (double seconds)
        {
            double left = 0.0, right = 0.0;
            for (auto n = (size_t) ((seconds - 0.02) * smoothRate); n < (size_t) ((seconds + 0.02) * smoothRate); ++n)
                left += (double) ears.channels[0][n] * ears.channels[0][n], right += (double) ears.channels[1][n] * ears.channels[1][n];
            return right / left;
        };
        EXPECT_GT (louderOnTheRight (0.5), 1.3);   // a low sine: the head shades it little
        EXPECT_LT (louderOnTheRight (1.5), 1.0 / 1.3);

        const auto high = energyAboveDb (ears, (size_t) (0.3 * smoothRate), fftOrder, smoothRate, 3000.0);
        EXPECT_LT (high, -85.0);
        std::cout << "[ figure ] head turning 180 deg/s, tracker at 60 Hz, blocks of " << hostBlock << ": "
                  << juce::String (high, 1) << " dB above 3 kHz\n";
    }
}

TEST (HeadTurning, ATurnIsHeardWithinABlockAndTheGlide)
{
    // A first-order field, a voice held in front; the head turns 90 degrees
    // left at a block's start. Y (left) goes from 0 to -W; the time until it
    // has gone 95 % of the way is the block the turn waits for, and the glide.
    for (const auto hostBlock : { 64, 512 })
    {
        SCOPED_TRACE (hostBlock);
        auto processor = std::make_unique<QelvaneAudioProcessor>();
        ASSERT_TRUE (processor->setBusesLayout ({ {}, { juce::AudioChannelSet::ambisonic (1) } }));
        processor->setSpace (Space::ambisonics);
        processor->setRateAndBufferSizeDetails (placedNoteRate, hostBlock);
        processor->prepareToPlay (placedNoteRate, hostBlock);

        renderBlock (*processor, hostBlock, noteOn (57, 100), 4);
        ASSERT_TRUE (processor->grabVoice (0));
        processor->moveGrabbedVoice (0, 0.0f, 0.0f, 1.0f);
        for (int b = 0; b < (int) (0.1 * placedNoteRate) / hostBlock; ++b)
            renderBlock (*processor, hostBlock, {}, 4);

        // The turn arrives during the block before this one; it is heard from the next.
        processor->getSpatialOutput().setHeadOrientation (HeadOrientation::fromAngles ({ 90, 0, 0 }));
        Recording field (4);
        while (field.size() < (size_t) (0.05 * placedNoteRate))
            field.append (renderBlock (*processor, hostBlock, {}, 4));

        // The share of the turn heard at each sample: -Y/W, from the samples where W is not small.
        int reached = -1;
        for (size_t n = 0; n < field.size() && reached < 0; ++n)
            if (std::abs (field.channels[0][n]) > 0.05f && -field.channels[1][n] / field.channels[0][n] > 0.95f)
                reached = (int) n;

        ASSERT_GE (reached, 0);
        const auto ms = 1000.0 * reached / placedNoteRate;
        EXPECT_LE (reached, hostBlock + (int) (0.015 * placedNoteRate) + 64);
        std::cout << "[ figure ] blocks of " << hostBlock << ": 95 % of a turn heard " << juce::String (ms, 1)
                  << " ms after the block it arrived in\n";
    }
}
