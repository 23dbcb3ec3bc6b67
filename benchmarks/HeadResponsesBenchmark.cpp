// How long a set of head responses takes to be read and made ready, off the
// host's threads: the dummy head, and a set as dense as the densest public
// ones (20,000 directions, made from the dummy head by the tests' own
// script), at 48 kHz.
#include "space/binaural/HrirSet.h"

#include <benchmark/benchmark.h>

namespace
{
    void prepareHeadResponses (benchmark::State& state, int directions)
    {
        auto file = HrirSet::defaultFile();
        juce::TemporaryFile dense (".sofa");

        if (directions > 0)
        {
            const auto script = juce::File (__FILE__).getParentDirectory().getChildFile ("../tests/space/make_sofa.py");
            juce::ChildProcess python;
            if (! python.start (juce::StringArray { "/usr/bin/python3", script.getFullPathName(), "dense", juce::String (directions),
                                                    dense.getFile().getFullPathName() })
                || ! python.waitForProcessToFinish (60000) || python.getExitCode() != 0)
            {
                state.SkipWithError ("make_sofa.py could not make the dense set");
                return;
            }
            file = dense.getFile();
        }

        for (auto _ : state)
        {
            auto result = HrirSet::load (file, 48000.0);
            if (auto* problem = std::get_if<juce::String> (&result))
            {
                state.SkipWithError (problem->toRawUTF8());
                return;
            }
            benchmark::DoNotOptimize (result);
        }
    }
}

BENCHMARK_CAPTURE (prepareHeadResponses, dummyHead, 0)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK_CAPTURE (prepareHeadResponses, twentyThousandDirections, 20000)->Unit (benchmark::kMillisecond)->Iterations (3);
