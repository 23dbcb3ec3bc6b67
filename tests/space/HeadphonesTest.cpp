// Headphones 3-D: each voice filtered by the measured head responses of its
// direction. The dry sound of a voice comes from the same processor rendered
// to one channel in stereo (the voice weighted by its depth and nothing else);
// the responses are read independently, with libmysofa itself.
#include "TestHelpers.h"
#include "space/PlacedNote.h"

#include "space/binaural/HrirSet.h"
#include "engine/VoiceOrbit.h"

#include <mysofa.h>

using namespace testing_helpers;

namespace
{
    constexpr double rate = placedNoteRate;
    constexpr int block = placedNoteBlock;

    /** The voice at a direction, at distance 1, in the voices' own axes. */
    VoicePosition placeAt (const HrirSet::Direction& d)
    {
        return { (float) -d.y, (float) d.z, (float) d.x };
    }

    struct Ears
    {
        std::vector<float> left, right;
    };

    /** A direction in SOFA's axes (x front, y left, z up) from azimuth (to the left) and elevation, in degrees. */
    HrirSet::Direction fromDegrees (double azimuth, double elevation)
    {
        const auto a = juce::degreesToRadians (azimuth), e = juce::degreesToRadians (elevation);
        return { std::cos (a) * std::cos (e), std::sin (a) * std::cos (e), std::sin (e) };
    }

    /** The measured responses of the default head at the rate, read with libmysofa alone. */
    struct Measured
    {
        Measured()
        {
            int error = 0;
            sofa = mysofa_load (HrirSet::defaultFile().getFullPathName().toRawUTF8(), &error);
            EXPECT_EQ (error, MYSOFA_OK);
            mysofa_tocartesian (sofa);
            EXPECT_EQ (mysofa_resample (sofa, (float) rate), MYSOFA_OK);
        }

        ~Measured() { mysofa_free (sofa); }

        /** The measurement nearest a direction: its index and exact direction. */
        std::pair<int, HrirSet::Direction> nearest (const HrirSet::Direction& d) const
        {
            int best = 0;
            double bestDot = -2.0;
            for (unsigned m = 0; m < sofa->M; ++m)
            {
                const auto* p = sofa->SourcePosition.values + 3 * m;
                const auto r = std::sqrt (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                const auto dot = (p[0] * d.x + p[1] * d.y + p[2] * d.z) / r;
                if (dot > bestDot)
                    bestDot = dot, best = (int) m;
            }

            const auto* p = sofa->SourcePosition.values + 3 * best;
            const auto r = std::sqrt (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            return { best, { p[0] / r, p[1] / r, p[2] / r } };
        }

        const float* response (int m, int ear) const { return sofa->DataIR.values + ((size_t) m * 2 + (size_t) ear) * sofa->N; }
        int taps() const { return (int) sofa->N; }

        MYSOFA_HRTF* sofa = nullptr;
    };

    std::vector<double> convolve (const std::vector<float>& x, const float* h, int taps, double scale)
    {
        std::vector<double> y (x.size(), 0.0);
        for (size_t n = 0; n < x.size(); ++n)
            for (int k = 0; k < taps && k <= (int) n; ++k)
                y[n] += (double) h[k] * scale * x[n - (size_t) k];
        return y;
    }

    /** The energy of the difference, against the reference's, in dB, from a sample on (every stride'th). */
    double differenceDb (const std::vector<float>& actual, const std::vector<double>& expected, size_t from, size_t stride = 1)
    {
        double difference = 0.0, signal = 0.0;
        for (size_t n = from; n < expected.size(); n += stride)
        {
            difference += std::pow ((double) actual[n] - expected[n], 2.0);
            signal += expected[n] * expected[n];
        }
        return 10.0 * std::log10 (difference / signal);
    }

    double energy (const std::vector<float>& x, size_t from)
    {
        double e = 0.0;
        for (size_t n = from; n < x.size(); ++n)
            e += (double) x[n] * x[n];
        return e;
    }

    /** The lag (in samples) by which the right ear trails the left, where the two agree most. */
    int rightEarLag (const std::vector<float>& left, const std::vector<float>& right, size_t from)
    {
        int best = 0;
        double bestCorrelation = -1.0e300;
        for (int lag = -60; lag <= 60; ++lag)
        {
            double c = 0.0;
            for (size_t n = from; n + 60 < left.size(); ++n)
                c += (double) left[n] * right[(size_t) ((int) n + lag)];
            if (c > bestCorrelation)
                bestCorrelation = c, best = lag;
        }
        return best;
    }

    const auto heldFrom = (size_t) (0.1 * rate);
    const int numBlocks = (int) (0.4 * rate) / block;

    // Compared with the file's own responses, the set is played as measured.
    const HrirSet::Options asMeasured { false };
    void playAsMeasured (QelvaneAudioProcessor& p) { p.setDiffuseFieldEqualised (false); }
}

TEST (Headphones, AtAMeasuredDirectionEachEarIsTheMeasuredResponseAppliedToTheVoice)
{
    const Measured measured;
    const auto set = loadDefaultHead (rate, asMeasured);
    ASSERT_NE (set, nullptr);

    struct Case { const char* name; double azimuth, elevation; };
    const Case cases[] = {
        { "front", 0.0, 0.0 }, { "left", 90.0, 0.0 }, { "right", -90.0, 0.0 }, { "behind", 180.0, 0.0 },
        { "above", 0.0, 90.0 }, { "below (the lowest measured, ahead)", 0.0, -40.0 },
    };

    std::map<std::string, Ears> heard;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto [m, direction] = measured.nearest (fromDegrees (c.azimuth, c.elevation));
        const auto place = placeAt (direction);

        const auto dry = renderNote (Space::stereo, 1, numBlocks, &place)[0];
        const auto ears = renderNote (Space::headphones, 2, numBlocks, &place, playAsMeasured);

        for (int ear = 0; ear < 2; ++ear)
        {
            const auto expected = convolve (dry, measured.response (m, ear), measured.taps(), set->getNormalisation());
            EXPECT_LT (differenceDb (ears[(size_t) ear], expected, heldFrom), -60.0) << (ear == 0 ? "left" : "right");
        }

        heard[c.name] = { ears[0], ears[1] };
    }

    // Right: the right ear hears it first and louder (this low note by some 6 dB);
    // left the other way round.
    const auto& right = heard["right"];
    EXPECT_GT (energy (right.right, heldFrom), 2.0 * energy (right.left, heldFrom));
    EXPECT_LT (rightEarLag (right.left, right.right, heldFrom), -10) << "the right ear leads";
    const auto& left = heard["left"];
    EXPECT_GT (energy (left.left, heldFrom), 2.0 * energy (left.right, heldFrom));
    EXPECT_GT (rightEarLag (left.left, left.right, heldFrom), 10) << "the left ear leads";

    // Front and behind, above and below: the same in both ears' timing, but heard apart.
    for (const auto& [a, b] : { std::pair<std::string, std::string> { "front", "behind" }, { "above", "below (the lowest measured, ahead)" } })
    {
        SCOPED_TRACE (a + " and " + b);
        std::vector<double> other (heard[b].left.begin(), heard[b].left.end());
        EXPECT_GT (differenceDb (heard[a].left, other, heldFrom), -10.0);
    }
}

TEST (Headphones, TheHostsBlocksChangeNothingButRounding)
{
    // Blocks that hold whole blocks of the convolution, blocks that cut them at
    // changing places, and blocks of a few samples: each ear is still the
    // measured response applied to the voice.
    const Measured measured;
    const auto set = loadDefaultHead (rate, asMeasured);
    ASSERT_NE (set, nullptr);
    const auto [m, direction] = measured.nearest (fromDegrees (-90.0, 0.0));
    const auto place = placeAt (direction);

    for (const auto hostBlock : { 512, 100, 7 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (hostBlock));
        const auto blocks = (int) (0.25 * rate) / hostBlock;
        const auto dry = renderNote (Space::stereo, 1, blocks, &place, {}, hostBlock)[0];
        const auto ears = renderNote (Space::headphones, 2, blocks, &place, playAsMeasured, hostBlock);

        for (int ear = 0; ear < 2; ++ear)
        {
            const auto expected = convolve (dry, measured.response (m, ear), measured.taps(), set->getNormalisation());
            EXPECT_LT (differenceDb (ears[(size_t) ear], expected, heldFrom), -60.0) << (ear == 0 ? "left" : "right");
        }
    }
}

TEST (Headphones, AVoiceSweptRoundTheHeadSoundsAsWithFiltersMadeForEverySample)
{
    // The fastest orbit, the widest: against the same sweep with the response and
    // delay worked out anew for every sample. Most of a turn, some 320 degrees
    // round and up and down by 50: at the end of a turn the orbit's elevation
    // starts afresh, a jump (which the stage crossfades) and no sweep.
    auto fastest = [] (QelvaneAudioProcessor& p)
    {
        setParameter (p, "motion", 1.0f);
        setParameter (p, "spread", 1.0f);
        setParameter (p, "depth", 1.0f);
        setParameter (p, "waveform", 2.0f);
    };

    const auto set = loadDefaultHead (rate);
    ASSERT_NE (set, nullptr);
    const auto length = set->getAlignedLength();

    // Where voice 0 is at each sample, as its orbit puts it.
    const auto step = (1.0 * 0.45 + 0.02) * juce::MathConstants<double>::twoPi / rate;
    auto positionAt = [&] (size_t n)
    {
        auto angle = n * step;
        angle -= std::floor (angle / juce::MathConstants<double>::twoPi) * juce::MathConstants<double>::twoPi;
        const auto elevation = 0.9 * std::sin (0.63 * angle);
        return HrirSet::Direction { std::sin (angle) * std::cos (elevation),      // front: the voice's z
                                    -std::cos (angle) * std::cos (elevation),     // left: minus the voice's x
                                    std::sin (elevation) };                       // up
    };

    // Each ear's delay applied to the voice's sound at every sample, and the
    // response to what reaches the ear.
    auto weightsAt = [&, triangle = 0] (size_t n) mutable
    {
        const auto w = set->locate (positionAt (n), triangle);
        triangle = w.triangle;
        return w;
    };

    // In the host's blocks of 64 samples, and of 512, which hold whole blocks of the convolution.
    for (const auto hostBlock : { placedNoteBlock, 512 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (hostBlock));
        const auto turnBlocks = (int) (2.0 * rate) / hostBlock;
        const auto dry = renderNote (Space::stereo, 1, turnBlocks, nullptr, fastest, hostBlock)[0];
        const auto ears = renderNote (Space::headphones, 2, turnBlocks, nullptr, fastest, hostBlock);

        auto lagrange = [&dry] (double position)
        {
            const auto whole = (long) std::floor (position);
            const auto t = position - (double) whole;
            auto at = [&] (long i) { return i >= 0 && i < (long) dry.size() ? (double) dry[(size_t) i] : 0.0; };
            return at (whole - 1) * (-t * (t - 1) * (t - 2) / 6) + at (whole) * ((t + 1) * (t - 1) * (t - 2) / 2)
                 + at (whole + 1) * (-(t + 1) * t * (t - 2) / 2) + at (whole + 2) * ((t + 1) * t * (t - 1) / 6);
        };

        for (int ear = 0; ear < 2; ++ear)
        {
            std::vector<double> delayed (dry.size(), 0.0);
            for (size_t n = heldFrom - (size_t) length; n < dry.size(); ++n)
            {
                const auto w = weightsAt (n);
                double delay = 0.0;
                for (size_t c = 0; c < 3; ++c)
                    delay += w.weights[c] * set->delay (w.corners[c], ear);
                delayed[n] = lagrange ((double) n - delay);
            }

            std::vector<double> expected (dry.size(), 0.0);
            std::vector<double> response ((size_t) length);

            // Every third sample: the reference costs a whole response per sample.
            constexpr size_t stride = 3;
            for (size_t n = heldFrom; n < dry.size(); n += stride)
            {
                const auto w = weightsAt (n);
                std::fill (response.begin(), response.end(), 0.0);
                for (size_t c = 0; c < 3; ++c)
                {
                    const auto* h = set->alignedResponse (w.corners[c], ear);
                    for (int k = 0; k < length; ++k)
                        response[(size_t) k] += w.weights[c] * h[k];
                }

                for (int k = 0; k < length; ++k)
                    expected[n] += response[(size_t) k] * delayed[n - (size_t) k];
            }

            const auto difference = differenceDb (ears[(size_t) ear], expected, heldFrom, stride);
            EXPECT_LT (difference, -40.0) << (ear == 0 ? "left" : "right");
            std::cout << "[ figure ] " << (ear == 0 ? "left" : "right") << " ear " << juce::String (difference, 1) << " dB from filters made for every sample\n";
        }
    }
}

TEST (Headphones, AVoiceAtTheCentreIsTheSameInBothEarsAndAsLoudAsInStereo)
{
    auto centred = [] (QelvaneAudioProcessor& p) { setParameter (p, "spread", 0.0f); };

    const auto ears = renderNote (Space::headphones, 2, numBlocks, nullptr, centred);
    const auto stereo = renderNote (Space::stereo, 2, numBlocks, nullptr, centred);

    // Both ears alike, to the rounding of the transform that carries them side by side.
    std::vector<double> left (ears[0].begin(), ears[0].end());
    EXPECT_LT (differenceDb (ears[1], left, block), -120.0) << "both ears alike";
    const auto levelDb = 10.0 * std::log10 (energy (ears[0], heldFrom) / energy (stereo[0], heldFrom));
    EXPECT_NEAR (levelDb, 0.0, 0.5) << "as loud as the stereo centre";

    // Dragged through the centre, from the left to the right: no jump on the way.
    auto processor = makePreparedProcessor (rate, block);
    processor->setSpace (Space::headphones);
    processor->prepareToPlay (rate, block);
    ASSERT_TRUE (processor->waitForHeadResponses());
    setParameter (*processor, "waveform", 2.0f);
    setParameter (*processor, "waveform2", 2.0f);
    setParameter (*processor, "detune", 0.0f);
    renderBlock (*processor, block, noteOn (57, 100));
    ASSERT_TRUE (processor->grabVoice (0));

    const auto steps = (int) (0.5 * rate) / block;
    float largestStep = 0.0f, peak = 0.0f, last = 0.0f;
    for (int b = 0; b < steps; ++b)
    {
        processor->moveGrabbedVoice (0, -0.4f + 0.8f * (float) b / (float) steps, 0.0f, 0.0f);
        const auto buffer = renderBlock (*processor, block);
        for (int i = 0; i < block; ++i)
        {
            const auto s = buffer.getSample (0, i);
            ASSERT_TRUE (std::isfinite (s));
            if (b > 8)
                largestStep = std::max (largestStep, std::abs (s - last));
            peak = std::max (peak, std::abs (s));
            last = s;
        }
    }

    // A sine at 220 Hz moves by at most 2 pi 220 / 48000 of its peak from one sample to the next.
    EXPECT_LT (largestStep, 3.0f * juce::MathConstants<float>::twoPi * 220.0f / (float) rate * peak);
}

TEST (Headphones, AFileThatCannotBeUsedGivesWayToTheDefaultHeadAndSaysSo)
{
    const auto junk = juce::File::createTempFile (".sofa");
    junk.replaceWithText ("not a sofa file");

    // Well-formed sets whose directions but the front are far louder: they
    // would play louder than any head, or hold the output at full scale.
    const auto loud = makeSofaFile ("loud", "4"), louder = makeSofaFile ("loud", "1000");

    struct Case { juce::File file; const char* says; };
    for (const auto& c : { Case { juce::File ("/no/such/personal.sofa"), "personal.sofa cannot be found; the default head is used" },
                           Case { junk, "is not a SOFA file that can be read; the default head is used" },
                           Case { loud, "dB louder than the dummy head ever does (at most 6 dB); the default head is used" },
                           Case { louder, "far louder than the one straight ahead; the default head is used" } })
    {
        auto processor = std::make_unique<QelvaneAudioProcessor>();
        processor->setSpace (Space::headphones);
        processor->setHeadResponses (c.file);
        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);
        ASSERT_TRUE (processor->waitForHeadResponses());

        const auto notice = processor->takeNotice();
        EXPECT_TRUE (notice.contains (c.says)) << notice;
        EXPECT_FALSE (notice.containsChar ('\n'));
        EXPECT_EQ (processor->getHeadResponses(), c.file) << "the choice is kept, for when the file comes back";

        // And it plays in 3-D: a voice on the right is louder in the right ear.
        renderBlock (*processor, block, noteOn (57, 100));
        ASSERT_TRUE (processor->grabVoice (0));
        processor->moveGrabbedVoice (0, 1.0f, 0.0f, 0.0f);
        double left = 0.0, right = 0.0;
        for (int b = 0; b < 100; ++b)
        {
            const auto buffer = renderBlock (*processor, block);
            for (int i = 0; b >= 20 && i < block; ++i)
            {
                left += std::pow (buffer.getSample (0, i), 2.0);
                right += std::pow (buffer.getSample (1, i), 2.0);
            }
        }
        EXPECT_GT (right, 2.0 * left);
    }

    for (const auto& f : { junk, loud, louder })
        f.deleteFile();
}

TEST (Headphones, AHeadAlreadyPlayingIsNotReadAndHandedOverAgain)
{
    // The same setting again while playing (a host restoring the state it has
    // just saved, say) must not hand over the same set again: its voices would
    // start afresh, and the sound with them.
    auto render = [] (bool settingAgain)
    {
        QelvaneAudioProcessor processor;
        processor.setSpace (Space::headphones);
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
        EXPECT_TRUE (processor.waitForHeadResponses());
        processor.seedNoise (3);

        std::vector<float> out;
        for (int b = 0; b < 200; ++b)
        {
            if (b == 20 && settingAgain)
            {
                processor.setSpace (Space::headphones);
                juce::Thread::sleep (3000);
            }

            const auto buffer = renderBlock (processor, block, b == 0 ? noteOn (57, 100) : juce::MidiBuffer());
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }
        return out;
    };

    const auto undisturbed = render (false), settingAgain = render (true);
    const auto firstDifference = std::mismatch (undisturbed.begin(), undisturbed.end(), settingAgain.begin()).first;
    EXPECT_EQ (firstDifference - undisturbed.begin(), (long) undisturbed.size()) << "the first sample that differs";
}
