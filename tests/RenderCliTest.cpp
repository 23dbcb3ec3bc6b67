// qelvane-render run as a user runs it: a separate process with arguments.
#include "TestHelpers.h"

#include "PatchCommands.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace testing_helpers;

namespace
{
    // Outcome of one run of the renderer: exitCode is -1 when the process could not be started at
    // all, and output holds whatever the child wrote before it finished.
    struct ProcessResult
    {
        int exitCode;
        juce::String output;
    };

    // Each test gets a fresh temporary folder that is deleted with everything in it afterwards, so
    // every file a test names through file() lands there and nothing outlives the test.
    class RenderCli : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // createTempFile only picks an unused name; the folder is made under that name, and if
            // that fails the test stops before it writes anything.
            folder = juce::File::createTempFile ("qelvane-render");
            ASSERT_TRUE (folder.createDirectory());
        }

        void TearDown() override { folder.deleteRecursively(); }

        // Puts the renderer's path, the string-literal macro QELVANE_RENDER_PATH, in front of the
        // given arguments, so callers pass only the options, in any order they like.
        ProcessResult render (juce::StringArray args)
        {
            args.insert (0, QELVANE_RENDER_PATH);
            juce::ChildProcess process;
            if (! process.start (args))
                return { -1, "could not start " QELVANE_RENDER_PATH };

            // The output is read to its end before waiting, so the exit code is taken only once
            // the child has closed its output; the wait is capped at 60 s.
            auto output = process.readAllProcessOutput();
            process.waitForProcessToFinish (60000);
            return { (int) process.getExitCode(), output };
        }

        juce::File file (const char* name) const { return folder.getChildFile (name); }

        /** Two tracks, and a tempo change that moves the second note: at 120 bpm
            throughout it would start at 1 s, with the change it starts at 2.5 s. */
        juce::File makeMidiFile()
        {
            // Every event below is placed in ticks, 480 to a quarter note; only the tempo events
            // turn ticks into seconds.
            constexpr int ticksPerBeat = 480;
            juce::MidiMessageSequence tempo, first, second;
            tempo.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);             // 120 bpm
            // 2000000 µs per quarter is 30 bpm, so from tick 480 (0.5 s) each beat lasts 2 s: the
            // second note at tick 960 starts at 0.5 + 1 × 2 = 2.5 s.
            tempo.addEvent (juce::MidiMessage::tempoMetaEvent (2000000), ticksPerBeat); // 30 bpm from beat 1
            first.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
            // The first note runs from tick 0 to tick 240, that is 0 to 0.25 s at 120 bpm.
            first.addEvent (juce::MidiMessage::noteOff (1, 57), ticksPerBeat / 2);
            second.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 2 * ticksPerBeat);
            second.addEvent (juce::MidiMessage::noteOff (1, 64), 2 * ticksPerBeat + ticksPerBeat / 2);

            juce::MidiFile midi;
            midi.setTicksPerQuarterNote (ticksPerBeat);
            // The tempo events sit on a track of their own, so the second note lands at 2.5 s only
            // when the tempo from another track is applied to it.
            midi.addTrack (tempo);
            midi.addTrack (first);
            midi.addTrack (second);

            const auto f = file ("phrase.mid");
            // The stream closes when the function returns, so the file is complete before any
            // caller hands its path to the renderer.
            juce::FileOutputStream stream (f);
            // EXPECT rather than ASSERT: Google Test's fatal assertions can only be used in
            // functions that return void.
            EXPECT_TRUE (midi.writeTo (stream));
            return f;
        }

        // Decoded samples plus the header facts the tests check; it stays at its defaults, an
        // empty buffer at rate 0, when the file cannot be read.
        struct Wav
        {
            juce::AudioBuffer<float> samples;
            double sampleRate = 0.0;
            unsigned int bitsPerSample = 0;
            bool floatingPoint = false;
        };

        static Wav readWav (const juce::File& f)
        {
            juce::WavAudioFormat format;
            // The reader is given ownership of the input stream; a missing file or one that is not
            // WAV yields no reader, and the caller gets the empty Wav, so its checks fail on
            // counts.
            std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (f), true));
            Wav wav;
            if (reader == nullptr)
                return wav;

            wav.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            // Reads every sample from the start of the file into the buffer just sized to the
            // file's channels and length.
            reader->read (&wav.samples, 0, (int) reader->lengthInSamples, 0, true, true);
            wav.sampleRate = reader->sampleRate;
            wav.bitsPerSample = reader->bitsPerSample;
            wav.floatingPoint = reader->usesFloatingPointData;
            return wav;
        }

        // Converts seconds to sample indices by truncation and clamps the end to the buffer; an
        // empty or reversed range gives 0. At 48 kHz, 2.55 to 3.0 s is samples 122400 to 144000, a
        // span of 21600.
        static float peakBetween (const Wav& wav, double fromSeconds, double toSeconds)
        {
            const auto start = (int) (fromSeconds * wav.sampleRate);
            const auto end = juce::jmin (wav.samples.getNumSamples(), (int) (toSeconds * wav.sampleRate));
            return end > start ? wav.samples.getMagnitude (start, end - start) : 0.0f;
        }

        juce::File folder;
    };
}

TEST_F (RenderCli, RendersAMidiFileWithItsTempoMapAndTail)
{
    const auto out = file ("phrase.wav");
    // A fixed seed, so the noise in this render does not depend on the run.
    const auto run = render ({ "--midi", makeMidiFile().getFullPathName(), "--out", out.getFullPathName(), "--seed", "7" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // Success prints a summary that mentions the peak.
    EXPECT_TRUE (run.output.contains ("peak")) << run.output;

    const auto wav = readWav (out);
    ASSERT_EQ (wav.samples.getNumChannels(), 2);
    // 48 kHz and 24-bit integer samples are expected when neither --rate nor --float is given; the
    // last test but one changes both.
    EXPECT_EQ (wav.sampleRate, 48000.0);
    EXPECT_EQ (wav.bitsPerSample, 24u);

    // The last note-off is at 3 s; the release of 0.4 s falls from about sustain.
    const auto seconds = wav.samples.getNumSamples() / wav.sampleRate;
    // The bounds leave room for the release tail and for the render ending on a block boundary
    // rather than on an exact sample.
    EXPECT_GT (seconds, 3.3);
    EXPECT_LT (seconds, 4.5);

    EXPECT_GT (peakBetween (wav, 0.05, 0.25), 0.01f) << "first note";
    // At a steady 120 bpm the second note would start at 1 s, so this window would not be silent;
    // exact silence here shows the 30 bpm change took effect.
    EXPECT_EQ (peakBetween (wav, 1.5, 2.45), 0.0f) << "the tempo change keeps the second note away";
    EXPECT_GT (peakBetween (wav, 2.55, 3.0), 0.01f) << "second note";
    // The render ends with the block in which the last voice fell silent.
    const auto last = wav.samples.getNumSamples() - 1;
    // The last sample is exactly zero on both channels and the last 10 ms (480 samples at 48 kHz)
    // stay below 0.005, so the file stops after the sound has died rather than mid-tail.
    EXPECT_EQ (wav.samples.getSample (0, last), 0.0f);
    EXPECT_EQ (wav.samples.getSample (1, last), 0.0f);
    EXPECT_LT (peakBetween (wav, seconds - 0.01, seconds), 0.005f);
}

TEST_F (RenderCli, WritesTheDemoWhenRunBare)
{
    juce::ChildProcess process;
    const auto out = file ("qelvane-demo.wav");
    // Run from the temporary folder, where the default output lands.
    ASSERT_TRUE (process.start (juce::StringArray { "sh", "-c", "cd '" + folder.getFullPathName() + "' && exec '" QELVANE_RENDER_PATH "'" }));
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    // 0u because ChildProcess reports its exit code as an unsigned 32-bit value.
    ASSERT_EQ (process.getExitCode(), 0u) << output;

    const auto wav = readWav (out);
    // The demo is expected to last more than 5 s and to be plainly audible, with a peak above
    // 0.05.
    EXPECT_GT (wav.samples.getNumSamples() / wav.sampleRate, 5.0);
    EXPECT_GT (wav.samples.getMagnitude (0, wav.samples.getNumSamples()), 0.05f);
}

TEST_F (RenderCli, ASeedMakesRendersIdenticalToTheBit)
{
    const auto midi = makeMidiFile().getFullPathName();
    // Adds the shared arguments after the ones each call passes, so renders differ only in those;
    // it returns the raw file bytes, so equality below means bit-identical files, header included.
    auto renderTo = [&] (const char* name, juce::StringArray extra)
    {
        extra.addArray (juce::StringArray { "--midi", midi, "--factory", "ANGRY MOONS", "--out", file (name).getFullPathName() });
        EXPECT_EQ (render (extra).exitCode, 0);
        juce::MemoryBlock data;
        file (name).loadFileAsData (data);
        return data;
    };

    const auto a = renderTo ("a.wav", { "--seed", "42" });
    const auto b = renderTo ("b.wav", { "--seed", "42" });
    const auto c = renderTo ("c.wav", { "--seed", "43" });
    // With no --seed at all the render is still expected to differ from the one with seed 42.
    const auto unseeded = renderTo ("d.wav", {});

    // Guards the equality below: two failed or empty renders would also compare equal.
    EXPECT_GT (a.getSize(), 1000u);
    EXPECT_EQ (a, b);
    EXPECT_NE (a, c) << "another seed, other noise";
    EXPECT_NE (a, unseeded);
}

TEST_F (RenderCli, FactoryPatchesAndPatchFilesChangeTheSound)
{
    const auto midi = makeMidiFile().getFullPathName();
    auto renderWith = [&] (const char* name, juce::StringArray extra)
    {
        extra.addArray (juce::StringArray { "--midi", midi, "--seed", "1", "--out", file (name).getFullPathName() });
        const auto run = render (extra);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        juce::MemoryBlock data;
        file (name).loadFileAsData (data);
        return data;
    };

    // Builds the patch file in-process from factory patch 2; the final equality holds only if that
    // index is the patch named GLASS PLANET.
    QelvaneAudioProcessor processor;
    processor.loadFactoryPatch (2);
    ASSERT_TRUE (PatchCommands::save (processor, file ("glass.qelpatch")));

    // All three renders share seed 1 and the same MIDI, so any difference in their bytes comes
    // from the patch alone.
    const auto plain = renderWith ("plain.wav", {});
    const auto factory = renderWith ("factory.wav", { "--factory", "GLASS PLANET" });
    const auto patch = renderWith ("patch.wav", { "--patch", file ("glass.qelpatch").getFullPathName() });

    EXPECT_NE (plain, factory);
    EXPECT_EQ (factory, patch) << "the saved patch is the factory patch it was saved from";
}

TEST_F (RenderCli, HonoursRateAndSampleFormat)
{
    const auto out = file ("float.wav");
    // An odd block size of 77 and another rate: note timing must still come out in seconds, not in
    // blocks or samples.
    ASSERT_EQ (render ({ "--midi", makeMidiFile().getFullPathName(), "--out", out.getFullPathName(),
                         "--float", "--rate", "44100", "--block", "77" }).exitCode, 0);

    const auto wav = readWav (out);
    EXPECT_EQ (wav.sampleRate, 44100.0);
    EXPECT_EQ (wav.bitsPerSample, 32u);
    EXPECT_TRUE (wav.floatingPoint);
    // The same windows as the first test, now at 44.1 kHz, so the note placement does not depend
    // on the sample rate.
    EXPECT_EQ (peakBetween (wav, 1.5, 2.45), 0.0f);
    EXPECT_GT (peakBetween (wav, 2.55, 3.0), 0.01f);
}

TEST_F (RenderCli, BadInputIsReportedAndLeavesNoFile)
{
    const auto notMidi = file ("notes.mid");
    // The text starts with the four letters of a MIDI header tag, so it can only be rejected by
    // reading past them.
    notMidi.replaceWithText ("MThd? no, just text");
    const auto junkPatch = file ("junk.qelpatch");
    junkPatch.replaceWithText ("not a patch");
    const auto midi = makeMidiFile().getFullPathName();

    // Exit code 1 is expected for files and patches that cannot be used, 2 for malformed
    // arguments; the argument cases pass no --midi, and the message expected is still the one
    // about the argument.
    struct Case { const char* name; juce::StringArray args; int exitCode; const char* says; };
    const Case cases[] = {
        { "missing MIDI file", { "--midi", file ("nothing.mid").getFullPathName() }, 1, "no MIDI file" },
        { "not a MIDI file",   { "--midi", notMidi.getFullPathName() },              1, "not a standard MIDI file" },
        { "unknown factory",   { "--midi", midi, "--factory", "LOUD MOONS" },       1, "no factory patch" },
        { "junk patch",        { "--midi", midi, "--patch", junkPatch.getFullPathName() }, 1, "holds no qelvane patch" },
        { "missing patch",     { "--midi", midi, "--patch", file ("none.qelpatch").getFullPathName() }, 1, "cannot read" },
        { "rate not a number", { "--rate", "fast" },  2, "whole number" },
        { "rate zero",         { "--rate", "0" },     2, "between" },
        { "rate huge",         { "--rate", "9999999999" }, 2, "between" },
        { "block negative",    { "--block", "-64" },  2, "between" },
        { "block fraction",    { "--block", "1.5" },  2, "whole number" },
        { "seed missing",      { "--seed" },          2, "needs a value" },
        { "unknown option",    { "--loud" },          2, "unknown option" },
    };

    const auto out = file ("out.wav");
    for (const auto& c : cases)
    {
        // Every case writes to the same output path, so a file left by any case also fails the
        // exists check of the cases after it.
        juce::StringArray args { "--out", out.getFullPathName() };
        args.addArray (c.args);
        const auto run = render (args);

        EXPECT_EQ (run.exitCode, c.exitCode) << c.name << ": " << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << c.name << ": " << run.output;
        // After trimming, the message holds no newline: each error is reported on exactly one
        // line.
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << c.name << ": one line, not " << run.output;
        EXPECT_FALSE (out.exists()) << c.name;
    }

    // An output path that cannot be written.
    const auto unwritable = file ("no-such-folder").getChildFile ("out.wav");
    const auto run = render ({ "--midi", midi, "--out", unwritable.getFullPathName() });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("cannot write")) << run.output;
    EXPECT_FALSE (unwritable.exists());
    // Only phrase.mid, notes.mid and junk.qelpatch were ever written here; a fourth file would be
    // something the failed render left behind.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 3) << "no temporary file left behind";
}
