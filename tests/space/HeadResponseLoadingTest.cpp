// Sets of head responses are read and made ready on the loader's thread,
// never on a host's: prepareToPlay returns while a dense set is still being
// read, the voices play as stereo places them meanwhile, and the set takes
// over once it is ready.
#include "TestHelpers.h"
#include "space/PlacedNote.h"
#include "space/binaural/SofaReaderProcess.h"

using namespace testing_helpers;

TEST (HeadResponseLoading, ADenseSetIsMadeReadyOnTheLoadersThreadWhileStereoPlays)
{
    // As dense as the densest public sets (KU100 Gauss grids: 16,020 directions).
    const auto dense = makeSofaFile ("dense", "20000");
    ASSERT_TRUE (dense.existsAsFile());
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    auto prepared = [&] (Space space)
    {
        auto processor = std::make_unique<QelvaneAudioProcessor>();
        processor->setSpace (space);
        processor->setHeadResponses (space == Space::headphones ? dense : juce::File());
        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);
        return processor;
    };

    auto headphones = prepared (Space::headphones);
    EXPECT_FALSE (headphones->getSpatialOutput().getBinauralStage().hasSet()) << "prepareToPlay waited for the set";

    auto stereo = prepared (Space::stereo);
    for (int b = 0; b < 10; ++b)
    {
        const auto midi = b == 0 ? noteOn (57, 100) : juce::MidiBuffer();
        const auto heard = renderBlock (*headphones, block, midi), expected = renderBlock (*stereo, block, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                ASSERT_EQ (heard.getSample (c, i), expected.getSample (c, i)) << "block " << b;
    }

    ASSERT_TRUE (headphones->waitForHeadResponses ((SofaReaderProcess::timeLimitSeconds + 30) * 1000));
    const auto notice = headphones->takeNotice();
    EXPECT_TRUE (notice.isEmpty()) << notice;
    EXPECT_TRUE (headphones->getSpatialOutput().getBinauralStage().hasSet());

    // The set plays: a voice on the right is louder in the right ear.
    ASSERT_TRUE (headphones->grabVoice (0));
    headphones->moveGrabbedVoice (0, 1.0f, 0.0f, 0.0f);
    double left = 0.0, right = 0.0;
    for (int b = 0; b < 40; ++b)
    {
        const auto buffer = renderBlock (*headphones, block);
        for (int i = 0; b >= 10 && i < block; ++i)
        {
            left += std::pow (buffer.getSample (0, i), 2.0);
            right += std::pow (buffer.getSample (1, i), 2.0);
        }
    }
    EXPECT_GT (right, 2.0 * left);

    dense.deleteFile();
}
