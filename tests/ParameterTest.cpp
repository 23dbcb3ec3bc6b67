/*
 * Checks the processor's seventeen parameters against one table: their ids, names, labels, ranges,
 * defaults and the plain value each takes at the middle of its normalised range. It also checks
 * the two choice parameters' options, where the cutoff's skew puts its default, and that values
 * set out of range are clamped or snapped. Every test builds its own processor and reads it back
 * through the helpers' getParameter and setParameter.
 */
#include "TestHelpers.h"

using namespace testing_helpers;

namespace
{
    // One row of the expected table. A choice parameter is also expected to be a
    // juce::AudioParameterChoice, with start 0 and end 2 for its three options.
    struct ParameterCase
    {
        const char* id;
        const char* name;
        bool isChoice;
        float start, end, interval, skew, defaultValue;
        const char* label;
        const char* defaultText;
        // With a skew other than 1 the midpoint is far from the centre: attack gives 0.005 + 4.995
        // * 0.5^(1/0.35), about 0.69 s.
        float midpoint; // plain value at normalised 0.5, after snapping to the interval
    };

    // In layout order: the order hosts list the parameters in.
    const ParameterCase parameterCases[] = {
        { "waveform",  "Waveform",              true,  0.0f,   2.0f,     1.0f,   1.0f,  0.0f,    "",   "Saw",    1.0f },
        { "waveform2", "Oscillator 2 Waveform", true,  0.0f,   2.0f,     1.0f,   1.0f,  2.0f,    "",   "Sine",   1.0f },
        { "oscMix",    "Oscillator Mix",        false, 0.0f,   1.0f,     0.001f, 1.0f,  0.25f,   "",   "0.250",  0.5f },
        { "detune",    "Oscillator 2 Detune",   false, -24.0f, 24.0f,    0.01f,  1.0f,  7.0f,    "st", "7.00",   0.0f },
        { "noise",     "Noise Level",           false, 0.0f,   1.0f,     0.001f, 1.0f,  0.0f,    "",   "0.000",  0.5f },
        { "attack",    "Attack",                false, 0.005f, 5.0f,     0.001f, 0.35f, 0.02f,   "s",  "0.020",  0.694f },
        { "decay",     "Decay",                 false, 0.005f, 5.0f,     0.001f, 0.35f, 0.25f,   "s",  "0.250",  0.694f },
        { "sustain",   "Sustain",               false, 0.0f,   1.0f,     0.001f, 1.0f,  0.7f,    "",   "0.700",  0.5f },
        { "release",   "Release",               false, 0.01f,  8.0f,     0.001f, 0.35f, 0.4f,    "s",  "0.400",  1.113f },
        { "cutoff",    "Cutoff",                false, 40.0f,  20000.0f, 1.0f,   0.25f, 4000.0f, "Hz", "4000",   1288.0f },
        { "resonance", "Resonance",             false, 0.1f,   1.0f,     0.001f, 1.0f,  0.2f,    "",   "0.200",  0.55f },
        { "filterEnv", "Filter Envelope",       false, -1.0f,  1.0f,     0.001f, 1.0f,  0.35f,   "",   "0.350",  0.0f },
        { "drive",     "Drive",                 false, 0.0f,   24.0f,    0.1f,   1.0f,  2.0f,    "dB", "2.0",    12.0f },
        { "spread",    "Orbit Spread",          false, 0.0f,   1.0f,     0.001f, 1.0f,  0.75f,   "",   "0.750",  0.5f },
        { "depth",     "Orbit Depth",           false, 0.0f,   1.0f,     0.001f, 1.0f,  0.7f,    "",   "0.700",  0.5f },
        { "motion",    "Orbit Motion",          false, 0.0f,   1.0f,     0.001f, 1.0f,  0.25f,   "",   "0.250",  0.5f },
        { "gain",      "Output",                false, -36.0f, 0.0f,     0.1f,   1.0f,  -8.0f,   "dB", "-8.0",   -18.0f },
    };
}

TEST (Parameters, AreTheSeventeenOfTheTableInLayoutOrder)
{
    QelvaneAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // The loop indexes the table by the processor's own order, so a count that differs would read
    // past the table; the ASSERT stops the test first.
    ASSERT_EQ (parameters.size(), (int) std::size (parameterCases));

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& c = parameterCases[i];
        SCOPED_TRACE (c.id);

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), c.id);
        // A maximum length of 100 characters leaves every name whole, so the comparison is with
        // the full name.
        EXPECT_EQ (ranged->getName (100), c.name);
        EXPECT_EQ (ranged->getLabel(), c.label);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        // A parameter is taken as a choice exactly when the cast succeeds, and the table says
        // which ones should be.
        EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (ranged) != nullptr, c.isChoice);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, c.start);
        EXPECT_FLOAT_EQ (range.end, c.end);
        EXPECT_FLOAT_EQ (range.interval, c.interval);
        EXPECT_FLOAT_EQ (range.skew, c.skew);

        EXPECT_FLOAT_EQ (getParameter (processor, c.id), c.defaultValue);
        // getDefaultValue is normalised; converting it back must give the same plain default that
        // the processor currently holds.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), c.defaultValue);
        EXPECT_EQ (ranged->getCurrentValueAsText(), c.defaultText);
        // The tolerance is half the finest interval of 0.001, so a midpoint that snaps one step
        // off fails.
        EXPECT_NEAR (ranged->convertFrom0to1 (0.5f), c.midpoint, 0.0005f);
    }
}

TEST (Parameters, ChoicesAreSawSquareSine)
{
    QelvaneAudioProcessor processor;

    for (auto* id : { "waveform", "waveform2" })
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter (id));
        ASSERT_NE (choice, nullptr);
        EXPECT_EQ (choice->choices, juce::StringArray ({ "Saw", "Square", "Sine" }));
    }
}

TEST (Parameters, SkewedRangesPutTheirDefaultsWhereExpected)
{
    QelvaneAudioProcessor processor;
    auto* cutoff = processor.apvts.getParameter ("cutoff");

    // 40 + 19960 * p^4: the midpoint before snapping is 1287.5 Hz, 4000 Hz sits near two thirds.
    EXPECT_NEAR (cutoff->convertTo0to1 (4000.0f), 0.667f, 0.001f);
    // The range's own conversion does no snapping, so it gives 1287.5, while the parameter's
    // conversion in the table snaps to the 1 Hz interval and gives 1288.
    EXPECT_FLOAT_EQ (cutoff->getNormalisableRange().convertFrom0to1 (0.5f), 1287.5f);
}

// Values above or below a range are clamped to its end, and values between steps are snapped:
// 1234.4 Hz becomes 1234 Hz on the cutoff's 1 Hz interval.
TEST (Parameters, ValuesAreLimitedToTheirRanges)
{
    QelvaneAudioProcessor processor;

    struct Case { const char* id; float asked, expected; };
    const Case cases[] = {
        { "detune",    -24.0f, -24.0f },
        { "detune",    -30.0f, -24.0f },
        { "filterEnv", -1.0f,  -1.0f },
        { "gain",       6.0f,   0.0f },
        { "cutoff", 50000.0f, 20000.0f },
        { "cutoff",   1234.4f, 1234.0f },
    };

    for (const auto& c : cases)
    {
        setParameter (processor, c.id, c.asked);
        EXPECT_FLOAT_EQ (getParameter (processor, c.id), c.expected) << c.id << " asked " << c.asked;
    }
}
