#include "OfflineRender.h"
#include "PatchCommands.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace OfflineRender
{
    juce::MidiMessageSequence demoPhrase()
    {
        // A minor, F major, C major, G major, A minor: each chord rolled in, held, then let go.
        const std::vector<std::vector<int>> chords { { 45, 52, 57, 60, 64 }, { 41, 53, 57, 60, 65 },
                                                     { 48, 55, 60, 64, 67 }, { 43, 55, 59, 62, 67 },
                                                     { 45, 57, 64, 69, 72 } };
        constexpr double chordSeconds = 2.6, rollSeconds = 0.07, heldSeconds = 2.3;

        juce::MidiMessageSequence sequence;
        for (size_t c = 0; c < chords.size(); ++c)
        {
            const auto start = (double) c * chordSeconds;
            const auto held = c + 1 < chords.size() ? heldSeconds : heldSeconds + 1.5;

            for (size_t n = 0; n < chords[c].size(); ++n)
            {
                const auto onTime = start + (double) n * rollSeconds;
                sequence.addEvent (juce::MidiMessage::noteOn (1, chords[c][n], (juce::uint8) (84 + 8 * (n % 3))), onTime);
                sequence.addEvent (juce::MidiMessage::noteOff (1, chords[c][n]), start + held);
            }
        }

        sequence.updateMatchedPairs();
        return sequence;
    }

    std::variant<juce::MidiMessageSequence, juce::String> readMidiFile (const juce::File& file)
    {
        if (! file.existsAsFile())
            return "no MIDI file at " + file.getFullPathName();

        juce::FileInputStream stream (file);
        juce::MidiFile midiFile;

        if (! stream.openedOk())
            return "cannot read " + file.getFullPathName();

        if (! midiFile.readFrom (stream, true))
            return file.getFullPathName() + " is not a standard MIDI file";

        midiFile.convertTimestampTicksToSeconds();

        juce::MidiMessageSequence merged;
        for (int track = 0; track < midiFile.getNumTracks(); ++track)
            merged.addSequence (*midiFile.getTrack (track), 0.0);

        merged.updateMatchedPairs();
        return merged;
    }

    namespace
    {
        std::optional<juce::String> applyPatch (QelvaneAudioProcessor& processor, const Settings& settings)
        {
            if (settings.factoryPatch.isNotEmpty())
            {
                const auto names = QelvaneAudioProcessor::getFactoryPatchNames();
                const auto index = names.indexOf (settings.factoryPatch, true);

                if (index < 0)
                    return "no factory patch called \"" + settings.factoryPatch + "\" (there are: " + names.joinIntoString (", ") + ")";

                processor.loadFactoryPatch (index);
            }

            if (settings.patchFile != juce::File())
            {
                switch (PatchCommands::load (processor, settings.patchFile))
                {
                    case PatchCommands::LoadResult::loaded:     break;
                    case PatchCommands::LoadResult::unreadable: return "cannot read the patch file " + settings.patchFile.getFullPathName();
                    case PatchCommands::LoadResult::tooLarge:   return settings.patchFile.getFullPathName() + " is too large to be a qelvane patch";
                    case PatchCommands::LoadResult::notAPatch:  return settings.patchFile.getFullPathName() + " holds no qelvane patch";
                }
            }

            return {};
        }

        int countSoundingVoices (const QelvaneAudioProcessor& processor)
        {
            int count = 0;
            for (const auto& voice : processor.getVoiceStates())
                count += voice.active ? 1 : 0;
            return count;
        }
    }

    std::variant<Summary, juce::String> run (const Settings& settings, ProgressCallback progress)
    {
        // Everything that can be checked is checked before any audio is rendered.
        juce::MidiMessageSequence sequence;
        if (settings.midiFile == juce::File())
        {
            sequence = demoPhrase();
        }
        else
        {
            auto midi = readMidiFile (settings.midiFile);
            if (auto* error = std::get_if<juce::String> (&midi))
                return *error;
            sequence = std::get<juce::MidiMessageSequence> (midi);
        }

        QelvaneAudioProcessor processor;
        if (auto error = applyPatch (processor, settings))
            return *error;

        // Written next to the target and moved over it only when complete, so that
        // a failed render never leaves a partial file behind.
        juce::TemporaryFile temporary (settings.outputFile);
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        if (! stream->openedOk())
            return "cannot write " + settings.outputFile.getFullPathName();

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), settings.sampleRate, 2,
                                                                              settings.floatingPoint ? 32 : 24, {}, 0));
        if (writer == nullptr)
            return "cannot write a WAV file at " + juce::String (settings.sampleRate) + " Hz";
        stream.release(); // the writer owns it now

        processor.setRateAndBufferSizeDetails (settings.sampleRate, settings.blockSize);
        processor.prepareToPlay (settings.sampleRate, settings.blockSize);
        if (settings.seed)
            processor.seedNoise (*settings.seed);

        const auto eventsEnd = (juce::int64) std::ceil (sequence.getEndTime() * settings.sampleRate);
        const auto hardEnd = eventsEnd + (juce::int64) (maxTailSeconds * settings.sampleRate);
        const auto startTime = juce::Time::getMillisecondCounterHiRes();

        juce::AudioBuffer<float> block (2, settings.blockSize);
        juce::MidiBuffer midi;
        Summary summary;
        int nextEvent = 0;
        juce::int64 position = 0;

        while (position < hardEnd && (position < eventsEnd || countSoundingVoices (processor) > 0))
        {
            const auto blockEnd = position + settings.blockSize;
            midi.clear();

            for (; nextEvent < sequence.getNumEvents(); ++nextEvent)
            {
                const auto& message = sequence.getEventPointer (nextEvent)->message;
                const auto sample = (juce::int64) std::llround (message.getTimeStamp() * settings.sampleRate);
                if (sample >= blockEnd)
                    break;
                midi.addEvent (message, (int) juce::jmax ((juce::int64) 0, sample - position));
            }

            processor.processBlock (block, midi);
            summary.peak = juce::jmax (summary.peak, block.getMagnitude (0, settings.blockSize));

            if (! writer->writeFromAudioSampleBuffer (block, 0, settings.blockSize))
                return "cannot write " + settings.outputFile.getFullPathName();

            position = blockEnd;
            if (progress)
                progress (juce::jmin (1.0, (double) position / (double) juce::jmax ((juce::int64) 1, eventsEnd)),
                          sequence.getEndTime());
        }

        writer.reset();
        if (! temporary.overwriteTargetFileWithTemporary())
            return "cannot write " + settings.outputFile.getFullPathName();

        summary.seconds = (double) position / settings.sampleRate;
        const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0;
        summary.realtimeFactor = elapsed > 0.0 ? summary.seconds / elapsed : 0.0;
        return summary;
    }
}
