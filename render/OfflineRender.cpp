/*
 * Renders a MIDI sequence through the instrument's processor into a WAV file, block by block, with
 * no host. run checks every input first: the MIDI (a file or the built-in phrase), its length
 * against the limit, the head track, the patch, the head responses and the bus layout. It then
 * configures and prepares the processor and opens the output before any audio exists. The loop
 * feeds each block the events that fall inside it, moves the head, rejects non-finite samples,
 * tracks the peak and writes the block. The output is given its name only after the writer is
 * destroyed. describeHead loads one set of head responses twice, as measured and equalised, and
 * tabulates their diffuse-field response by third octave.
 */
#include "OfflineRender.h"
#include "MidiFileReader.h"
#include "OutputFile.h"
#include "space/binaural/HrirSet.h"
#include "space/SphericalHarmonics.h"
#include "state/PatchFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>

namespace OfflineRender
{
    // Chord c starts at c × 2.6 s, and its notes enter 0.07 s apart. For the second chord that
    // puts the fourth note at 2.6 + 3 × 0.07 = 2.81 s and all its note-offs at 2.6 + 2.3 = 4.9 s.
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
            // The last chord rings 1.5 s longer: it starts at 10.4 s and its notes stop at 14.2 s.
            const auto held = c + 1 < chords.size() ? heldSeconds : heldSeconds + 1.5;

            for (size_t n = 0; n < chords[c].size(); ++n)
            {
                const auto onTime = start + (double) n * rollSeconds;
                // Velocities cycle with the note's place in the chord: 84, 92, 100, 84, 92.
                sequence.addEvent (juce::MidiMessage::noteOn (1, chords[c][n], (juce::uint8) (84 + 8 * (n % 3))), onTime);
                sequence.addEvent (juce::MidiMessage::noteOff (1, chords[c][n]), start + held);
            }
        }

        // Pairs each note-on with its note-off; the events themselves were already placed in time
        // order by addEvent.
        sequence.updateMatchedPairs();
        return sequence;
    }

    namespace
    {
        // The factory patch is loaded before the patch file, so a patch file given as well is
        // applied on top of it. The name lookup ignores case. An empty optional means success.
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
                const auto loadState = [&processor] (const void* data, size_t size) { return processor.loadPatch (data, size); };

                switch (PatchFiles::load (settings.patchFile, loadState))
                {
                    case PatchFiles::LoadResult::loaded:     break;
                    case PatchFiles::LoadResult::unreadable: return "cannot read the patch file " + settings.patchFile.getFullPathName();
                    case PatchFiles::LoadResult::tooLarge:   return settings.patchFile.getFullPathName() + " is too large to be a qelvane patch";
                    case PatchFiles::LoadResult::notAPatch:  return settings.patchFile.getFullPathName() + " holds no qelvane patch";
                }
            }

            return {};
        }

        /** Adds a message after every other in the buffer. The buffer's own addEvent
            looks for the place from the start every time, which makes a block with a
            great many messages take quadratic time; the renderer adds them in time
            order, so the end is always the place. (The layout is the framework's:
            the sample position, the size, the bytes.) */
        void appendInTimeOrder (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int samplePosition)
        {
            // The record is an int32 sample position, a uint16 size, then the message bytes.
            const auto size = (juce::uint16) message.getRawDataSize();
            const juce::int32 position = samplePosition;
            auto& data = buffer.data;
            const auto start = data.size();

            // Grows the buffer by the whole record at its end, for example 4 + 2 + 3 = 9 bytes for
            // a note-on.
            data.insertMultiple (start, 0, (int) (sizeof (position) + sizeof (size) + size));
            auto* write = data.begin() + start;
            std::memcpy (write, &position, sizeof (position));
            std::memcpy (write + sizeof (position), &size, sizeof (size));
            std::memcpy (write + sizeof (position) + sizeof (size), message.getRawData(), size);
        }

        // Truncates to whole seconds and formats hours:minutes:seconds, so 3725.9 gives "1:02:05".
        juce::String minutesAndSeconds (double seconds)
        {
            const auto whole = (juce::int64) seconds;
            return juce::String (whole / 3600) + ":" + juce::String ((whole / 60) % 60).paddedLeft ('0', 2)
                   + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
        }

        int countSoundingVoices (const QelvaneAudioProcessor& processor)
        {
            int count = 0;
            for (const auto& voice : processor.getVoiceStates())
                count += voice.active ? 1 : 0;
            return count;
        }
    }

    // Stereo and headphones both give two channels; only ambisonics depends on the order.
    int numChannelsFor (const Settings& settings)
    {
        return settings.space == Space::ambisonics ? SphericalHarmonics::channelsForOrder (settings.ambisonicOrder) : 2;
    }

    std::variant<Summary, juce::String> run (const Settings& settings, ProgressCallback progress)
    {
        // Everything that can be checked is checked before any audio is rendered.
        juce::MidiMessageSequence sequence;
        double endSeconds = 0.0;

        if (settings.midiFile == juce::File())
        {
            sequence = demoPhrase();
            // getEndTime is the time of the last event, here the last chord's note-offs at 14.2 s.
            endSeconds = sequence.getEndTime();
        }
        else
        {
            auto midi = MidiFileReader::read (settings.midiFile);
            if (auto* error = std::get_if<juce::String> (&midi))
                return *error;

            auto& contents = std::get<MidiFileReader::Contents> (midi);
            // Takes the parsed messages by swapping rather than copying them.
            sequence.swapWith (contents.messages);
            endSeconds = contents.endSeconds;
        }

        // Times are checked before they become sample numbers.
        if (! std::isfinite (endSeconds) || endSeconds > settings.maxMinutes * 60.0)
            return "the MIDI lasts " + minutesAndSeconds (endSeconds) + ", longer than the limit of "
                   + juce::String (settings.maxMinutes) + " minutes (raise it with --max-minutes)";

        // With no head track, the head stays at the given angles, or at the default angles when
        // none are given.
        auto head = settings.head ? HeadTrack::fixed (*settings.head) : HeadTrack::fixed ({});
        if (settings.headTrack != juce::File())
        {
            auto track = HeadTrack::read (settings.headTrack);
            if (auto* error = std::get_if<juce::String> (&track))
                return *error;
            head = std::move (std::get<HeadTrack> (track));
        }

        QelvaneAudioProcessor processor;
        // The patch is applied before the space, room and sample rate are set and the processor is
        // prepared.
        if (auto error = applyPatch (processor, settings))
            return *error;

        // A SOFA file chosen by name must be usable: the plug-in would play the
        // default head instead and say so, a render stops here.
        if (settings.space == Space::headphones && settings.headResponses != juce::File())
            if (auto set = HrirSet::load (settings.headResponses, settings.sampleRate, { settings.diffuseFieldEqualised });
                std::holds_alternative<juce::String> (set))
                return "the head responses " + settings.headResponses.getFullPathName() + " " + std::get<juce::String> (set);

        const auto numChannels = numChannelsFor (settings);
        if (settings.space == Space::ambisonics
            && ! processor.setBusesLayout ({ {}, { juce::AudioChannelSet::ambisonic (settings.ambisonicOrder) } }))
            return "cannot render ambisonics of order " + juce::String (settings.ambisonicOrder);

        processor.setSpace (settings.space);
        processor.setHeadResponses (settings.headResponses);
        processor.setDiffuseFieldEqualised (settings.diffuseFieldEqualised);
        processor.setRoom (settings.room);
        // The head starts at the track's reading for time 0; later blocks update it only when the
        // track has more than one reading.
        processor.getSpatialOutput().setHeadOrientation (HeadOrientation::fromAngles (head.at (0.0)));
        processor.setRateAndBufferSizeDetails (settings.sampleRate, settings.blockSize);
        processor.prepareToPlay (settings.sampleRate, settings.blockSize);

        // A render hears the head responses from its first sample: it waits for them.
        if (settings.space == Space::headphones && ! processor.waitForHeadResponses())
            return juce::String ("the head responses took too long to read");
        if (settings.seed)
            processor.seedNoise (*settings.seed);

        // Any notice the processor raised while being set up turns into the error for the whole
        // render.
        if (const auto notice = processor.takeNotice(); notice.isNotEmpty())
            return notice;

        // Opened before anything is rendered, so that an output that cannot be
        // written fails at once; it gets its name only when it is complete.
        auto opened = settings.toStandardOutput ? OutputFile::openStandardOutput() : OutputFile::open (settings.outputFile);
        if (auto* error = std::get_if<juce::String> (&opened))
            return *error;

        auto& output = *std::get<std::unique_ptr<OutputFile>> (opened);
        auto stream = output.takeStream();

        // Ambisonic channels are no loudspeakers: the file says so (a channel mask of none).
        juce::WavAudioFormat wav;
        const auto bits = settings.floatingPoint ? 32 : 24;
        // Two channels use a plain channel count. Other counts use a layout of discrete channels,
        // which the comment above ties to the empty channel mask.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            numChannels == 2 ? wav.createWriterFor (stream.get(), settings.sampleRate, 2, bits, {}, 0)
                             : wav.createWriterFor (stream.get(), settings.sampleRate, juce::AudioChannelSet::discreteChannels (numChannels), bits, {}, 0));
        if (writer == nullptr)
            return "cannot write a WAV file at " + juce::String (settings.sampleRate) + " Hz";
        // The unique_ptr keeps the stream until the writer exists, so a failed createWriterFor
        // still frees it.
        stream.release(); // the writer owns it now
        // The writer writes its header when it is created; a stream that cannot seek sends that
        // held-back header only now.
        output.headerWritten();

        // Up to and including the sample of the last event (also when that is the very
        // first sample), then on while any voice sounds or the room rings, for at most
        // the longest tail.
        const auto eventsEnd = std::llround (endSeconds * settings.sampleRate) + 1;
        // eventsEnd counts samples up to and including the last event, and the tail adds up to 60
        // s. With 14.2 s at 48000 Hz, eventsEnd is 681601 and hardEnd is 681601 + 2880000 =
        // 3561601.
        const auto hardEnd = eventsEnd + (juce::int64) (maxTailSeconds * settings.sampleRate);
        const auto startTime = juce::Time::getMillisecondCounterHiRes();

        juce::AudioBuffer<float> block (numChannels, settings.blockSize);
        juce::MidiBuffer midi;
        Summary summary;
        // nextEvent carries over from block to block, so each event is read once and the whole
        // walk through the sequence is linear.
        int nextEvent = 0;
        juce::int64 position = 0;

        // Past eventsEnd the loop goes on only while a voice is active or the room still rings,
        // and never past hardEnd.
        while (position < hardEnd && (position < eventsEnd || countSoundingVoices (processor) > 0
                                      || processor.getSpatialOutput().isRinging()))
        {
            const auto blockEnd = position + settings.blockSize;
            midi.clear();

            for (; nextEvent < sequence.getNumEvents(); ++nextEvent)
            {
                const auto& message = sequence.getEventPointer (nextEvent)->message;
                // An event is rounded to its nearest sample. For example, 2.81 s at 48000 Hz is
                // sample 134880, which falls in the block starting at 134656 (263 × 512) at offset
                // 224. Events before the block's start are clamped to offset 0.
                const auto sample = (juce::int64) std::llround (message.getTimeStamp() * settings.sampleRate);
                if (sample >= blockEnd)
                    break;
                appendInTimeOrder (midi, message, (int) juce::jmax ((juce::int64) 0, sample - position));
            }

            // The head as a tracker would have sent it at the block's start; it glides from there.
            if (head.getReadings().size() > 1)
                processor.getSpatialOutput().setHeadOrientation (HeadOrientation::fromAngles (head.at ((double) position / settings.sampleRate)));

            processor.processBlock (block, midi);

            // This check runs before the block is written. Returning here leaves the OutputFile
            // uncompleted, so its destructor removes a named temporary, and an unnamed temporary
            // never gets a name.
            for (int channel = 0; channel < block.getNumChannels(); ++channel)
                for (int i = 0; i < settings.blockSize; ++i)
                    if (! std::isfinite (block.getSample (channel, i)))
                        return "the render went wrong at " + juce::String ((double) (position + i) / settings.sampleRate, 3)
                               + " s (a sample that is not a number); nothing was written";

            // getMagnitude takes the largest absolute sample across every channel of the block.
            summary.peak = juce::jmax (summary.peak, block.getMagnitude (0, settings.blockSize));

            // Whole blocks are always written, so the file's length is a multiple of blockSize.
            if (! writer->writeFromAudioSampleBuffer (block, 0, settings.blockSize))
                return "cannot write " + output.describe();

            position = blockEnd;
            if (progress)
                progress (juce::jmin (1.0, (double) position / (double) eventsEnd), endSeconds);
        }

        // Destroying the writer finishes the WAV header and deletes the stream. This has to happen
        // before complete() names the file.
        writer.reset();
        if (! output.complete())
            return "cannot write " + output.describe();

        // This length counts whole blocks, so it can run past the last sound by up to one block.
        summary.seconds = (double) position / settings.sampleRate;
        const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0;
        summary.realtimeFactor = elapsed > 0.0 ? summary.seconds / elapsed : 0.0;
        return summary;
    }

    std::variant<HeadDescription, juce::String> describeHead (const Settings& settings)
    {
        // With no SOFA file given, it describes the default head.
        const auto file = settings.headResponses != juce::File() ? settings.headResponses : HrirSet::defaultFile();
        std::unique_ptr<HrirSet> sets[2];
        for (const auto equalised : { false, true })
        {
            auto loaded = HrirSet::load (file, settings.sampleRate, { equalised });
            if (auto* problem = std::get_if<juce::String> (&loaded))
                return "the head responses " + file.getFullPathName() + " " + *problem;
            sets[equalised ? 1 : 0] = std::move (std::get<std::unique_ptr<HrirSet>> (loaded));
        }

        std::vector<double> frequencies;
        // k from −10 to 12 gives 23 frequencies, from 100 Hz up to 1000 × 10^1.2, which prints as
        // 15849 Hz.
        for (int k = -10; k <= 12; ++k)
            frequencies.push_back (1000.0 * std::pow (10.0, k / 10.0));

        // Each list holds one value per frequency, in the same order.
        const auto asMeasured = sets[0]->diffuseFieldDb (frequencies), equalised = sets[1]->diffuseFieldDb (frequencies);
        juce::String text;
        text << sets[0]->describe() << "\n"
             << "diffuse-field response (dB against a voice straight ahead), by third octave:\n"
             << "Hz\tas measured\tequalised\n";
        for (size_t b = 0; b < frequencies.size(); ++b)
            text << juce::roundToInt (frequencies[b]) << "\t" << juce::String (asMeasured[b], 1) << "\t" << juce::String (equalised[b], 1) << "\n";

        return HeadDescription { text };
    }
}
