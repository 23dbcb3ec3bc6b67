// Voices that move are heard moving without zipper. A sine voice keeps its
// energy where a sine's is, however it moves: on the fastest orbit in the
// host's blocks of any size, and dragged across the sphere with the mouse.
// Filters that change in steps, or partitions swapped without a fade, spread
// energy over the whole spectrum; a sine through filters that glide has
// almost none far above it. The measure: the energy above 3 kHz against the
// whole over three seconds.
#include "EnergyAbove.h"
#include "PlacedNote.h"
#include "ui/MouseEvents.h"
#include "ui/VoiceSpaceView.h"

using namespace testing_helpers;

namespace
{
    constexpr double rate = 44100.0;
    constexpr int fftOrder = 17;                        // 2.97 s at 44.1 kHz
    constexpr int analysed = 1 << fftOrder;
    const auto settled = (size_t) (0.3 * rate);         // after the attack and the decay
    constexpr double highFrom = 3000.0;
    constexpr double mostHighDb = -85.0;

    /** A sine voice, C3, on the fastest and widest orbit, in headphones 3-D. */
    std::unique_ptr<QelvaneAudioProcessor> sineInHeadphones (int hostBlock)
    {
        auto processor = std::make_unique<QelvaneAudioProcessor>();
        processor->setSpace (Space::headphones);
        makeVoicesSines (*processor);

        processor->setRateAndBufferSizeDetails (rate, hostBlock);
        processor->prepareToPlay (rate, hostBlock);
        EXPECT_TRUE (processor->waitForHeadResponses());
        EXPECT_TRUE (processor->takeNotice().isEmpty());
        return processor;
    }

    double energyAboveDb (const Recording& ears, size_t from) { return testing_helpers::energyAboveDb (ears, from, fftOrder, rate, highFrom); }
}

TEST (SmoothMovement, AnOrbitingSineKeepsItsEnergyBelow3kHzInTheHostsBlocksOfAnySize)
{
    // Three seconds hold a whole turn of the orbit, where its elevation starts afresh.
    for (const auto hostBlock : { 32, 256, 4096 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (hostBlock));
        auto processor = sineInHeadphones (hostBlock);

        Recording ears (2);
        for (int b = 0; ears.size() < settled + analysed; ++b)
            ears.append (renderBlock (*processor, hostBlock, b == 0 ? noteOn (60, 100) : juce::MidiBuffer()));

        const auto high = energyAboveDb (ears, settled);
        EXPECT_LT (high, mostHighDb);
        std::cout << "[ figure ] blocks of " << hostBlock << ": " << juce::String (high, 1) << " dB above 3 kHz\n";
    }
}

TEST (SmoothMovement, ASineDraggedAcrossTheSphereKeepsItsEnergyBelow3kHz)
{
    // The mouse moves as a display's frames come, every 16 ms, from one side
    // of the view's disc to the other and back, three times a second; the
    // host's blocks are of 512 samples.
    constexpr int hostBlock = 512;
    auto processor = sineInHeadphones (hostBlock);
    VoiceSpaceView view (*processor);
    view.setSize (546, 552);
    const auto layout = VoiceSpaceLayout::forSize (546.0f, 552.0f);

    Recording ears (2);
    ears.append (renderBlock (*processor, hostBlock, noteOn (60, 100)));
    while (ears.size() < settled)
        ears.append (renderBlock (*processor, hostBlock));

    const auto held = processor->getVoiceStates()[0];
    view.mouseDown (mouseAt (view, layout.project (held.x, held.y, held.z)));
    ASSERT_EQ (view.getGrabbedVoice(), 0);

    const auto moveSeconds = 0.016;
    auto nextMove = ears.size();
    while (ears.size() < settled + analysed)
    {
        if (ears.size() >= nextMove)
        {
            // Across and back three times a second, a little above the middle.
            const auto t = 3.0 * (double) (ears.size() - settled) / rate;
            const auto across = std::cos (juce::MathConstants<double>::twoPi * t);
            const auto radius = layout.project (1.0f, 0.0f, held.z).x - layout.project (0.0f, 0.0f, held.z).x;
            view.mouseDrag (mouseAt (view, layout.project (0.0f, 0.3f, held.z) + juce::Point<float> ((float) (across * radius * 0.95), 0.0f)));
            nextMove += (size_t) (moveSeconds * rate);
        }

        ears.append (renderBlock (*processor, hostBlock));
    }

    const auto high = energyAboveDb (ears, settled);
    EXPECT_LT (high, mostHighDb);
    std::cout << "[ figure ] dragged: " << juce::String (high, 1) << " dB above 3 kHz\n";
}
