// The dummy head, equalised for the diffuse field: its power averaged over
// the sphere is flat, every difference between the ears is kept, a voice in
// front is as loud as in stereo at every rate, orbiting voices sound as
// bright as in stereo, and sets that would play far louder than the dummy
// head are refused. The spectra here are worked out with the framework's FFT,
// in third octaves, apart from the code under test.
#include "TestHelpers.h"
#include "space/PlacedNote.h"
#include "space/binaural/HrirSet.h"
#include "space/binaural/SofaData.h"
#include "space/binaural/SofaReaderProcess.h"

#include <juce_dsp/juce_dsp.h>

#include <complex>

using namespace testing_helpers;

namespace
{
    constexpr int fftOrder = 13;
    constexpr int fftSize = 1 << fftOrder;

    /** Standard third-octave centres from one frequency to another. */
    std::vector<double> thirdOctaves (double from, double to)
    {
        std::vector<double> centres;
        for (int k = -20; k <= 20; ++k)
            if (const auto f = 1000.0 * std::pow (10.0, k / 10.0); f >= from * 0.99 && f <= to * 1.01)
                centres.push_back (f);
        return centres;
    }

    /** A signal's power in each third octave (mean over its bins), from its spectrum. */
    std::vector<double> bandPowers (const float* x, int length, double rate, const std::vector<double>& centres)
    {
        juce::dsp::FFT fft (fftOrder);
        std::vector<float> data (2 * fftSize, 0.0f);
        std::copy (x, x + std::min (length, fftSize), data.begin());
        fft.performFrequencyOnlyForwardTransform (data.data());

        std::vector<double> powers;
        for (const auto centre : centres)
        {
            double sum = 0.0;
            int count = 0;
            for (int k = 1; k < fftSize / 2; ++k)
                if (const auto f = k * rate / fftSize; f >= centre * std::pow (2.0, -1.0 / 6.0) && f < centre * std::pow (2.0, 1.0 / 6.0))
                    sum += (double) data[(size_t) k] * data[(size_t) k], ++count;
            powers.push_back (sum / std::max (count, 1));
        }
        return powers;
    }

    double toDb (double power) { return 10.0 * std::log10 (power); }

    double spanDb (const std::vector<double>& powers)
    {
        const auto [low, high] = std::minmax_element (powers.begin(), powers.end());
        return toDb (*high) - toDb (*low);
    }

    /** A set's power over the sphere in third octaves, both ears, each direction weighted by its area. */
    std::vector<double> diffuseField (const HrirSet& set, const std::vector<double>& centres)
    {
        std::vector<double> field (centres.size(), 0.0);
        double area = 0.0;
        for (int d = 0; d < set.getNumDirections(); ++d)
        {
            for (int ear = 0; ear < 2; ++ear)
            {
                const auto powers = bandPowers (set.alignedResponse (d, ear), set.getAlignedLength(), set.getSampleRate(), centres);
                for (size_t b = 0; b < centres.size(); ++b)
                    field[b] += set.areaOf (d) * powers[b];
            }
            area += 2.0 * set.areaOf (d);
        }

        for (auto& f : field)
            f /= area;
        return field;
    }

    /** The dummy head's responses as the SOFA reader hands them back, at a rate. */
    SofaData dummyHeadAsRead (double rate)
    {
        auto read = SofaReaderProcess::read (HrirSet::defaultFile(), rate);
        SofaData sofa;
        if (auto* bytes = std::get_if<juce::MemoryBlock> (&read))
            EXPECT_EQ (SofaData::decode (static_cast<const char*> (bytes->getData()), bytes->getSize(), sofa), "");
        else
            ADD_FAILURE() << std::get<juce::String> (read);
        return sofa;
    }
}

TEST (DiffuseField, TheEqualisedDummyHeadIsFlatOverTheSphereAndKeepsEveryDifferenceBetweenTheEars)
{
    const auto equalised = loadDefaultHead (48000.0);
    const auto asMeasured = loadDefaultHead (48000.0, { false });
    ASSERT_TRUE (equalised != nullptr && asMeasured != nullptr);
    ASSERT_TRUE (equalised->isDiffuseFieldEqualised());

    // Flat within +-1.5 dB from 300 Hz to 12 kHz, where the head as measured spans some 20 dB.
    const auto band = thirdOctaves (315.0, 12500.0);
    const auto flat = spanDb (diffuseField (*equalised, band)), coloured = spanDb (diffuseField (*asMeasured, band));
    EXPECT_LT (flat, 3.0);
    EXPECT_GT (coloured, 15.0);
    std::cout << "[ figure ] diffuse field from 300 Hz to 12 kHz: spans " << juce::String (coloured, 1) << " dB as measured, "
              << juce::String (flat, 1) << " dB equalised\n";

    // Every measured direction's level difference between the ears, at the
    // middle of every third octave and of the sixths between them: one filter
    // for both ears changes nothing of it. (Over a whole band, a difference
    // would come of the equaliser's own slope within the band, where the two
    // ears' spectra differ in shape.)
    auto powerAt = [] (const HrirSet& set, int d, int ear, double f)
    {
        std::complex<double> sum;
        const auto* h = set.alignedResponse (d, ear);
        for (int i = 0; i < set.getAlignedLength(); ++i)
            sum += (double) h[i] * std::polar (1.0, -juce::MathConstants<double>::twoPi * f * i / set.getSampleRate());
        return std::norm (sum);
    };

    double worst = 0.0;
    for (double f = 200.0; f <= 16000.0; f *= std::pow (2.0, 1.0 / 6.0))
        for (int d = 0; d < equalised->getNumMeasured(); d += 3)
        {
            const auto change = toDb (powerAt (*equalised, d, 0, f) / powerAt (*equalised, d, 1, f))
                              - toDb (powerAt (*asMeasured, d, 0, f) / powerAt (*asMeasured, d, 1, f));
            worst = std::max (worst, std::abs (change));
        }
    std::cout << "[ figure ] level differences between the ears changed by at most " << juce::String (worst, 2) << " dB\n";
    EXPECT_LT (worst, 0.5);
}

TEST (DiffuseField, SixteenOrbitingNoiseVoicesAreAsBrightAsInStereo)
{
    // The same sixteen noisy voices on their widest, fastest orbits: both ears
    // together against both speakers together, third octave by third octave.
    auto render = [] (Space space)
    {
        auto processor = std::make_unique<QelvaneAudioProcessor>();
        processor->setSpace (space);
        for (const auto& [id, value] : { std::pair { "noise", 1.0f }, { "cutoff", 20000.0f }, { "drive", 0.0f },
                                         { "spread", 1.0f }, { "depth", 1.0f }, { "motion", 1.0f } })
            setParameter (*processor, id, value);
        processor->setRateAndBufferSizeDetails (48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        EXPECT_TRUE (processor->waitForHeadResponses());
        processor->seedNoise (9);

        juce::MidiBuffer notes;
        for (int n = 0; n < 16; ++n)
            notes.addEvent (juce::MidiMessage::noteOn (1, 40 + 3 * n, (juce::uint8) 100), 0);

        std::vector<float> sum;
        for (int b = 0; b < 48000 * 3 / 512; ++b)
        {
            const auto buffer = renderBlock (*processor, 512, b == 0 ? notes : juce::MidiBuffer());
            for (int i = 0; b >= 40 && i < 512; ++i)
                sum.push_back (buffer.getSample (0, i) + buffer.getSample (1, i));
        }
        return sum;
    };

    const auto band = thirdOctaves (315.0, 12500.0);
    const auto headphones = render (Space::headphones), stereo = render (Space::stereo);
    std::vector<double> headphonesPower (band.size(), 0.0), stereoPower (band.size(), 0.0);
    for (size_t start = 0; start + fftSize <= headphones.size(); start += fftSize)
    {
        const auto h = bandPowers (headphones.data() + start, fftSize, 48000.0, band);
        const auto s = bandPowers (stereo.data() + start, fftSize, 48000.0, band);
        for (size_t b = 0; b < band.size(); ++b)
            headphonesPower[b] += h[b], stereoPower[b] += s[b];
    }

    std::vector<double> ratio;
    for (size_t b = 0; b < band.size(); ++b)
        ratio.push_back (headphonesPower[b] / stereoPower[b]);

    // Ears and speakers hear a sum differently (two ears add what is in phase
    // at low frequencies, and little above), so "as bright" allows some dB.
    EXPECT_LT (spanDb (ratio), 6.0);
    std::cout << "[ figure ] sixteen orbiting voices, headphones against stereo from 300 Hz to 12 kHz: within "
              << juce::String (spanDb (ratio), 1) << " dB\n";
}

TEST (DiffuseField, AVoiceInFrontIsAsLoudAsInStereoAtEveryRate)
{
    // The level is set in hertz, not per sample: the same at every rate.
    for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
    {
        SCOPED_TRACE (rate);
        auto energyOf = [rate] (Space space)
        {
            auto processor = std::make_unique<QelvaneAudioProcessor>();
            processor->setSpace (space);
            processor->setRateAndBufferSizeDetails (rate, 512);
            processor->prepareToPlay (rate, 512);
            EXPECT_TRUE (processor->waitForHeadResponses());
            processor->seedNoise (3);

            double energy = 0.0;
            for (int b = 0; b < (int) (0.6 * rate) / 512; ++b)
            {
                if (b == 1)
                {
                    EXPECT_TRUE (processor->grabVoice (0));
                    processor->moveGrabbedVoice (0, 0.0f, 0.0f, 1.0f);
                }

                const auto buffer = renderBlock (*processor, 512, b == 0 ? noteOn (57, 100) : juce::MidiBuffer());
                for (int c = 0; b * 512 > 0.2 * rate && c < 2; ++c)
                    for (int i = 0; i < 512; ++i)
                        energy += std::pow (buffer.getSample (c, i), 2.0);
            }
            return energy;
        };

        const auto difference = toDb (energyOf (Space::headphones) / energyOf (Space::stereo));
        EXPECT_NEAR (difference, 0.0, 1.0);
        std::cout << "[ figure ] a voice in front at " << rate << " Hz: " << juce::String (difference, 2) << " dB against stereo\n";
    }
}

TEST (DiffuseField, ASetThatWouldPlayFarLouderThanTheDummyHeadIsRefusedInOneLine)
{
    // The dummy head with every direction but the front made louder: a little
    // is a head like others, 12 dB would play louder than any head, 60 dB
    // would hold a host's output at full scale.
    const auto dummyHead = dummyHeadAsRead (48000.0);
    ASSERT_GT (dummyHead.directions, 0u);

    struct Case { float gain; bool refused; };
    for (const auto c : { Case { 1.4f, false }, Case { 4.0f, true }, Case { 1000.0f, true } })
    {
        SCOPED_TRACE (c.gain);
        auto loud = dummyHead;
        int front = 0;
        for (unsigned m = 1; m < loud.directions; ++m)
        {
            const auto* p = loud.positions.data() + 3 * m;
            const auto* q = loud.positions.data() + 3 * front;
            if (p[0] / std::hypot (p[0], p[1], p[2]) > q[0] / std::hypot (q[0], q[1], q[2]))
                front = (int) m;
        }

        for (unsigned m = 0; m < loud.directions; ++m)
            for (unsigned i = 0; (int) m != front && i < 2 * loud.taps; ++i)
                loud.responses[(m * 2) * loud.taps + i] *= c.gain;

        for (const auto equalised : { true, false })
        {
            const auto bytes = loud.encode();
            const auto result = HrirSet::fromReaderOutput (bytes.data(), bytes.size(), 48000.0, { equalised });
            EXPECT_EQ (std::holds_alternative<juce::String> (result), c.refused) << (equalised ? "equalised" : "as measured");
            if (const auto* problem = std::get_if<juce::String> (&result))
            {
                EXPECT_TRUE (problem->contains ("louder")) << *problem;
                EXPECT_FALSE (problem->containsChar ('\n'));
            }
        }
    }
}
