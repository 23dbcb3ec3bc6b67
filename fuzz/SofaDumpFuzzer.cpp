// What the SOFA reader process hands back (a damaged file can make it write
// anything, and the file it writes lies in a temporary folder): its bytes are
// checked again and made into a set of head responses, which a voice is then
// played through from several directions.
#include "FuzzHelpers.h"
#include "space/binaural/BinauralOutputStage.h"
#include "space/binaural/HrirSet.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    constexpr double rate = 48000.0;
    auto result = HrirSet::fromReaderOutput (data, size, rate);

    if (auto* problem = std::get_if<juce::String> (&result))
    {
        FuzzHelpers::require (problem->isNotEmpty() && ! problem->containsChar ('\n'), "a refusal without one line");
        return 0;
    }

    auto& set = std::get<std::unique_ptr<HrirSet>> (result);
    FuzzHelpers::require (set->getNumPartitions() >= 1 && set->getNumPartitions() <= HrirSet::maxPartitions, "partitions out of bounds");
    FuzzHelpers::require (std::isfinite (set->getNormalisation()) && std::isfinite (set->getMaxDelay()), "a scale or delay that is no number");

    BinauralOutputStage stage;
    stage.prepare (rate, 2);
    stage.offer (std::move (set));

    // A voice that moves about, the centre included, in chunks of the grid.
    float signal[64], xs[64], zs[64], left[64] {}, right[64] {};
    for (int i = 0; i < 64; ++i)
        signal[i] = std::sin ((float) i * 0.3f);

    const VoicePosition places[] = { { 0, 0, 1 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 }, { -0.6f, 0.3f, -0.7f }, { 0, 0, 0 }, { 0.01f, 0, 0 } };
    juce::int64 position = 0;
    for (const auto& place : places)
    {
        for (int i = 0; i < 64; ++i)
        {
            xs[i] = place.x;
            zs[i] = place.z;
        }

        OutputStage::VoiceChunk chunk { 1, signal, { xs, zs, place }, position == 0 };
        float* channels[] = { left, right };
        stage.addVoices (&chunk, 1, 64, position, channels, 2);
        position += 64;

        for (int i = 0; i < 64; ++i)
            FuzzHelpers::require (std::isfinite (left[i]) && std::isfinite (right[i]), "a sample that is no number");
    }

    return 0;
}
