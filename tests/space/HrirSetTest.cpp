// Sets of head responses read from SOFA files: the default dummy head as
// Debian installs it, the directions joined into triangles, and files that
// are not what they claim to be.
#include "space/binaural/HrirSet.h"
#include "space/PlacedNote.h"
#include "space/binaural/SofaData.h"

#include <gtest/gtest.h>
#include <mysofa.h>

#include <cmath>
#include <complex>

using testing_helpers::loadDefaultHead;

namespace
{
    // Checks how HrirSet reads SOFA data and what it refuses. The default file is loaded at three
    // host rates and checked for its direction count, the length of its aligned responses, the
    // power of the pair measured straight ahead, and directions whose areas add up to the whole
    // sphere. Then locate is checked: any direction is shared among three nearby corners with
    // weights that add up to one. Damaged bytes, unusable rates, oversized and missing files are
    // each refused with a one-line reason. Lastly, small hand-built sets encoded through SofaData
    // are spoiled one way at a time to show that fromReaderOutput checks the reader's output
    // again.
    juce::MemoryBlock defaultBytes()
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (HrirSet::defaultFile().loadFileAsData (bytes));
        return bytes;
    }

    // Azimuth turns to the left and elevation goes up, so (90, 0) gives (0, 1, 0), straight left,
    // and (0, 90) gives (0, 0, 1), straight up.
    HrirSet::Direction fromDegrees (double azimuth, double elevation)
    {
        const auto a = juce::degreesToRadians (azimuth), e = juce::degreesToRadians (elevation);
        return { std::cos (a) * std::cos (e), std::sin (a) * std::cos (e), std::sin (e) };
    }
}

TEST (HrirSet, TheDefaultHeadIsReadAndPreparedForTheHostsRate)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto set = loadDefaultHead (rate);
        ASSERT_NE (set, nullptr);

        EXPECT_EQ (set->getNumMeasured(), 710);
        EXPECT_EQ (set->getSampleRate(), rate);
        EXPECT_TRUE (set->describe().contains ("710 directions")) << set->describe();

        // The responses are 512 taps at 44.1 kHz, as long in time at every rate.
        EXPECT_NEAR ((double) set->getAlignedLength(), 512.0 * rate / 44100.0, 64.0 + 0.0004 * rate);

        // The pair measured straight ahead passes on a voice's power between
        // 200 Hz and 2 kHz unchanged, both ears together (each response's
        // transform worked out here at every 5 Hz).
        const auto front = set->nearestMeasured ({ 1.0, 0.0, 0.0 });
        // The transform of each ear's response is taken at 361 frequencies, 200 to 2000 Hz in 5 Hz
        // steps. The power of both ears is summed at each one, so a mean of 0 dB means the two
        // ears together pass on power unchanged.
        double power = 0.0;
        int numFrequencies = 0;
        for (double f = 200.0; f <= 2000.0; f += 5.0, ++numFrequencies)
        {
            for (int ear = 0; ear < 2; ++ear)
            {
                std::complex<double> h;
                // Multiplying tap i by e^(-j 2 pi f i / rate) and summing gives the response's
                // transform at f.
                for (int i = 0; i < set->getAlignedLength(); ++i)
                    h += (double) set->alignedResponse (front, ear)[i] * std::polar (1.0, -juce::MathConstants<double>::twoPi * f * i / rate);
                power += std::norm (h);
            }
        }
        EXPECT_NEAR (10.0 * std::log10 (power / numFrequencies), 0.0, 0.1);

        // The directions stand for the whole sphere.
        double area = 0.0;
        for (int d = 0; d < set->getNumDirections(); ++d)
            area += set->areaOf (d);
        EXPECT_NEAR (area, 4.0 * juce::MathConstants<double>::pi, 1.0e-6);
    }
}

TEST (HrirSet, EveryDirectionLiesBetweenMeasuredOnesAndAMeasuredOneWeighsWhole)
{
    const auto set = loadDefaultHead (48000.0);
    ASSERT_NE (set, nullptr);

    // A measured direction: its own response alone.
    for (int k = 0; k < set->getNumMeasured(); k += 7)
    {
        // A measured direction's own index may turn up in more than one corner, so its weights are
        // summed. The total must come to one whichever triangle is found.
        const auto w = set->locate (set->directionOf (k), 0);
        float own = 0.0f;
        for (size_t c = 0; c < 3; ++c)
            own += w.corners[c] == k ? w.weights[c] : 0.0f;
        ASSERT_NEAR (own, 1.0f, 1.0e-5f) << "direction " << k;
    }

    // Any direction: three corners near it, weights that add up to one. The
    // set has nothing below 40 degrees down: a stand-in at the pole covers it.
    juce::Random random (7);
    for (int i = 0; i < 2000; ++i)
    {
        // Taking the arcsine of a uniform value in [-1, 1] spreads the directions evenly over the
        // sphere. For example, 0.5 gives 0 degrees and 1.0 gives 90.
        const auto d = fromDegrees (360.0 * random.nextDouble(), juce::radiansToDegrees (std::asin (2.0 * random.nextDouble() - 1.0)));
        // Each call starts from a random triangle, so the result must not depend on where the
        // search begins.
        const auto w = set->locate (d, random.nextInt (100));
        EXPECT_NEAR (w.weights[0] + w.weights[1] + w.weights[2], 1.0f, 1.0e-5f);

        for (size_t c = 0; c < 3; ++c)
        {
            const auto corner = set->directionOf (w.corners[c]);
            EXPECT_GE (w.weights[c], 0.0f);
            // A dot product above cos 60 = 0.5 puts each corner within 60 degrees of the
            // direction.
            EXPECT_GT (corner.x * d.x + corner.y * d.y + corner.z * d.z, std::cos (juce::degreesToRadians (60.0)))
                << "a corner far from the direction";
        }
    }
}

TEST (HrirSet, FilesThatAreNotUsableSetsAreRefusedInAFewWords)
{
    const auto good = defaultBytes();
    ASSERT_GT (good.getSize(), 1000u);

    // Copies only the first size bytes of the good file.
    auto cut = [&] (size_t size) { return juce::MemoryBlock (good.getData(), size); };
    auto flipped = [&]
    {
        auto bytes = good;
        // Leaves the first 5000 bytes as they are and alters one byte in every 997 after them.
        for (size_t i = 5000; i < bytes.getSize(); i += 997)
            static_cast<char*> (bytes.getData())[i] ^= 0x5a;
        return bytes;
    };

    struct Case { const char* name; juce::MemoryBlock bytes; double rate; };
    const Case cases[] = {
        { "nothing",                 juce::MemoryBlock(),                          48000.0 },
        { "text",                    juce::MemoryBlock ("not a sofa file", 15),    48000.0 },
        { "the first half",          cut (good.getSize() / 2),                      48000.0 },
        { "the first kilobyte",      cut (1024),                                    48000.0 },
        { "bits flipped throughout", flipped(),                                     48000.0 },
        { "a good file at no rate",  good,                                          0.0 },
        { "a good file at NaN Hz",   good,                                          std::nan ("") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The result holds either the set or a reason, and every case here must give the reason.
        auto result = HrirSet::fromMemory (c.bytes.getData(), c.bytes.getSize(), c.rate);
        ASSERT_TRUE (std::holds_alternative<juce::String> (result)) << "accepted";
        const auto problem = std::get<juce::String> (result);
        EXPECT_TRUE (problem.isNotEmpty());
        EXPECT_FALSE (problem.containsChar ('\n')) << problem;
    }

    // Too large to be read: refused without reading it.
    const auto huge = juce::File::createTempFile ("huge.sofa");
    {
        // Seeking one byte past the limit and writing a single byte makes the file larger than
        // maxFileBytes without filling it.
        juce::FileOutputStream stream (huge);
        ASSERT_TRUE (stream.setPosition (HrirSet::maxFileBytes + 1));
        stream.writeByte (0);
    }
    auto result = HrirSet::load (huge, 48000.0);
    huge.deleteFile();
    ASSERT_TRUE (std::holds_alternative<juce::String> (result));
    EXPECT_EQ (std::get<juce::String> (result), "is larger than 64 MiB");

    result = HrirSet::load (juce::File ("/no/such/head.sofa"), 48000.0);
    ASSERT_TRUE (std::holds_alternative<juce::String> (result));
    EXPECT_EQ (std::get<juce::String> (result), "cannot be found");
}

TEST (HrirSet, WhatTheReaderHandsBackIsCheckedAgain)
{
    // Six directions round the head, each ear's response a click that arrives
    // later on the far side.
    auto measurements = []
    {
        // Six measurements, one on each side of each axis, each with 32 taps at the rate the set
        // is read at.
        SofaData d;
        d.directions = 6;
        d.taps = 32;
        d.sampleRate = 48000.0;
        d.positions = { 1, 0, 0,  -1, 0, 0,  0, 1, 0,  0, -1, 0,  0, 0, 1,  0, 0, -1 };
        d.delays.assign (12, 0.0f);
        d.responses.assign (6 * 2 * 32, 0.0f);
        for (size_t m = 0; m < 6; ++m)
            for (size_t ear = 0; ear < 2; ++ear)
            {
                // side is +1 when the ear faces the measurement, -1 when it faces away and 0
                // otherwise. The click lands at tap 4 - 2*side with amplitude 0.6 + 0.3*side. For
                // (0, 1, 0) the left ear gets 0.9 at tap 2 and the right ear gets 0.3 at tap 6.
                const auto side = ear == 0 ? d.positions[3 * m + 1] : -d.positions[3 * m + 1];
                d.responses[(2 * m + ear) * 32 + (size_t) (4 - 2 * side)] = 0.6f + 0.3f * side;
            }
        return d;
    };

    // Each set is encoded as the reader would hand it back and read at 48 kHz, so a file at
    // another rate is refused rather than resampled.
    auto read = [] (const SofaData& d) { const auto bytes = d.encode(); return HrirSet::fromReaderOutput (bytes.data(), bytes.size(), 48000.0); };
    ASSERT_TRUE (std::holds_alternative<std::unique_ptr<HrirSet>> (read (measurements()))) << "the set itself is usable";

    struct Case { const char* name; std::function<void (SofaData&)> spoil; const char* says; };
    // The first case moves the measurement at (-1, 0, 0) to (0.2, 0.5, 0.5), which leaves every x
    // at zero or above. The loudness case sets tap 2 of the left ear of measurement 3, which was
    // silent, to 1.0e4.
    const Case cases[] = {
        { "all directions on one side", [] (SofaData& d) { d.positions[3] = 0.2f; d.positions[4] = 0.5f; d.positions[5] = 0.5f; },
          "do not surround the listener" },
        { "one ear a million times louder", [] (SofaData& d) { d.responses[3 * 64 + 2] = 1.0e4f; }, "far louder" },
        { "silent straight ahead", [] (SofaData& d) { std::fill (d.responses.begin(), d.responses.begin() + 64, 0.0f); },
          "silent straight ahead" },
        { "a measurement at the centre", [] (SofaData& d) { d.positions[6] = d.positions[7] = d.positions[8] = 0.0f; }, "own position" },
        { "a delay beyond the response", [] (SofaData& d) { d.delays[5] = 33.0f; }, "delays out of bounds" },
        { "another sample rate", [] (SofaData& d) { d.sampleRate = 44100.0; }, "another sample rate" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from a fresh set, so exactly one thing is wrong in each.
        auto d = measurements();
        c.spoil (d);
        auto result = read (d);
        ASSERT_TRUE (std::holds_alternative<juce::String> (result)) << "accepted";
        EXPECT_TRUE (std::get<juce::String> (result).contains (c.says)) << std::get<juce::String> (result);
    }

    // And the bytes themselves: cut short, or claiming more than they hold.
    const auto bytes = measurements().encode();
    // These sizes are empty, a few bytes, and one byte short of the whole; each must be refused.
    for (const auto size : { (size_t) 0, (size_t) 7, (size_t) 30, bytes.size() - 1 })
        EXPECT_TRUE (std::holds_alternative<juce::String> (HrirSet::fromReaderOutput (bytes.data(), size, 48000.0))) << size;
}
