#pragma once

#include "PluginProcessor.h"

#include <cstdio>
#include <cstdlib>

/** What every fuzz target checks of the engine after hostile input: it still
    renders notes, every sample is a finite number, and every parameter lies
    within its range. A failure aborts, which libFuzzer reports with the input. */
namespace FuzzHelpers
{
    inline void require (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "fuzz check failed: %s\n", what);
            std::abort();
        }
    }

    /** One processor for the whole run, as a host keeps one for a session. It and
        the framework live until the process ends: shutting the framework down
        from a static destructor would race the framework's own statics. */
    inline QelvaneAudioProcessor& processor()
    {
        static auto* juce = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (juce);
        static auto* p = []
        {
            auto* created = new QelvaneAudioProcessor();
            created->setRateAndBufferSizeDetails (48000.0, 256);
            created->prepareToPlay (48000.0, 256);
            return created;
        }();
        return *p;
    }

    inline void requireParametersInRange (QelvaneAudioProcessor& p)
    {
        for (auto* parameter : p.getParameters())
        {
            const auto value = parameter->getValue();
            require (value >= 0.0f && value <= 1.0f, "a parameter left its range");
        }
    }

    inline void requireFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                require (std::isfinite (buffer.getSample (ch, i)) && std::abs (buffer.getSample (ch, i)) < 64.0f,
                         "a sample that is not a finite, bounded number");
    }

    /** A chord, a few blocks, its release: all finite. */
    inline void requireNotesRenderFinite (QelvaneAudioProcessor& p)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        for (int note : { 48, 55, 64 })
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);

        for (int block = 0; block < 3; ++block)
        {
            if (block == 1)
                for (int note : { 48, 55, 64 })
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), 10);

            p.processBlock (buffer, midi);
            midi.clear();
            requireFinite (buffer);
        }

        midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        p.processBlock (buffer, midi);
    }

    inline std::vector<float> parameterValues (QelvaneAudioProcessor& p)
    {
        std::vector<float> values;
        for (auto* parameter : p.getParameters())
            values.push_back (parameter->getValue());
        return values;
    }

    /** Loads a blob as a host would; what is refused must change nothing. */
    inline void loadAndCheck (QelvaneAudioProcessor& p, const void* data, size_t size)
    {
        const auto before = parameterValues (p);
        const auto problem = p.loadState (data, size);
        if (problem != StateReader::Problem::none)
            require (parameterValues (p) == before, "a refused state changed a parameter");

        requireParametersInRange (p);
        requireNotesRenderFinite (p);
    }
}
