// qelvane-render run as a user runs it: a separate process with arguments.
#include "TestHelpers.h"
#include "space/room/RoomStage.h"

#include "state/PatchFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_helpers;

namespace
{
    // Exit status and captured text of one run of the renderer; exitCode is -1 when the process
    // could not be started at all, and output then holds only that message.
    struct ProcessResult
    {
        int exitCode;
        juce::String output;
    };

    // Each test gets its own fresh folder, made in SetUp and removed with everything in it by
    // TearDown, so files never pass from one test to the next and tests that count the folder's
    // files see only their own.
    class RenderCli : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // createTempFile only picks an unused name under the temporary directory;
            // createDirectory then makes that name a folder, and the assertion stops the test if
            // it cannot.
            folder = juce::File::createTempFile ("qelvane-render");
            ASSERT_TRUE (folder.createDirectory());
        }

        void TearDown() override { folder.deleteRecursively(); }

        // args is taken by value, so putting the binary's path in front does not touch the
        // caller's array; ChildProcess::start with its default flags captures both standard output
        // and standard error, so output holds the renderer's messages from either stream.
        ProcessResult render (juce::StringArray args)
        {
            args.insert (0, QELVANE_RENDER_PATH);
            juce::ChildProcess process;
            if (! process.start (args))
                return { -1, "could not start " QELVANE_RENDER_PATH };

            // Reading to the end first keeps the child's output pipe drained while it runs; only
            // then is the exit code awaited.
            auto output = process.readAllProcessOutput();
            // Waits at most 60 s, and the exit code is read either way.
            process.waitForProcessToFinish (60000);
            return { (int) process.getExitCode(), output };
        }

        // Every path a test uses lies inside its own folder, so TearDown removes it.
        juce::File file (const char* name) const { return folder.getChildFile (name); }

        /** Two tracks, and a tempo change that moves the second note: at 120 bpm
            throughout it would start at 1 s, with the change it starts at 2.5 s. */
        juce::File makeMidiFile()
        {
            // At 480 ticks a beat the second note-on at tick 960 comes after 480 ticks at 120 bpm
            // (0.5 s) and 480 ticks at 30 bpm (2 s), so it starts at 2.5 s.
            constexpr int ticksPerBeat = 480;
            juce::MidiMessageSequence tempo, first, second;
            tempo.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);             // 120 bpm
            // 2,000,000 microseconds a quarter is 2 s a beat; the change takes effect at tick 480,
            // after the first note has ended.
            tempo.addEvent (juce::MidiMessage::tempoMetaEvent (2000000), ticksPerBeat); // 30 bpm from beat 1
            // The first note runs from tick 0 to 240, both before the tempo change, so from 0 to
            // 0.25 s: the window that the tests' peakBetween (wav, 0.05, 0.25) looks at.
            first.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
            first.addEvent (juce::MidiMessage::noteOff (1, 57), ticksPerBeat / 2);
            second.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 2 * ticksPerBeat);
            second.addEvent (juce::MidiMessage::noteOff (1, 64), 2 * ticksPerBeat + ticksPerBeat / 2);

            juce::MidiFile midi;
            midi.setTicksPerQuarterNote (ticksPerBeat);
            // The tempo map sits in a track of its own, so the second note moves only if the
            // renderer applies one track's tempo events to the others.
            midi.addTrack (tempo);
            midi.addTrack (first);
            midi.addTrack (second);

            // Written afresh each time: the framework's stream would append to the file.
            const auto f = file ("phrase.mid");
            f.deleteFile();
            juce::FileOutputStream stream (f);
            EXPECT_TRUE (midi.writeTo (stream));
            return f;
        }

        struct Wav
        {
            // Every channel the file holds, in file order; sampleRate stays 0 and the buffer empty
            // when the file could not be read.
            juce::AudioBuffer<float> samples;
            double sampleRate = 0.0;
            unsigned int bitsPerSample = 0;
            bool floatingPoint = false;
        };

        static Wav readWav (const juce::File& f)
        {
            juce::WavAudioFormat format;
            // With true the format deletes the stream itself if the file is not a WAV, and
            // otherwise the reader owns it, so the stream is freed on both paths.
            std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (f), true));
            Wav wav;
            // A missing or unreadable file gives a Wav with no channels, no samples and a rate of
            // 0, which the tests' channel and length checks then reject.
            if (reader == nullptr)
                return wav;

            wav.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            // Reads every sample of every channel from the start of the file into the buffer sized
            // just above.
            reader->read (&wav.samples, 0, (int) reader->lengthInSamples, 0, true, true);
            wav.sampleRate = reader->sampleRate;
            wav.bitsPerSample = reader->bitsPerSample;
            wav.floatingPoint = reader->usesFloatingPointData;
            return wav;
        }

        /** A render refused: arguments, the exit status, and what its one line says. */
        struct Refused { const char* name; juce::StringArray args; int exitCode; const char* says; };

        /** Each is refused as it should be, in one line, and leaves no file at its --out. */
        void expectEachRefused (const std::vector<Refused>& cases)
        {
            // All cases share one --out path; checking after each run that it does not exist holds
            // only while no earlier case has left a file there.
            const auto out = file ("out.wav");
            for (const auto& c : cases)
            {
                // --out comes first, so each case's own arguments follow it and can add any option
                // or leave out the MIDI file.
                juce::StringArray args { "--out", out.getFullPathName() };
                args.addArray (c.args);
                const auto run = render (args);

                EXPECT_EQ (run.exitCode, c.exitCode) << c.name << ": " << run.output;
                EXPECT_TRUE (run.output.contains (c.says)) << c.name << ": " << run.output;
                // trim drops the trailing newline, so any newline still found means the message
                // took more than one line.
                EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << c.name << ": one line, not " << run.output;
                EXPECT_FALSE (out.exists()) << c.name;
            }
        }

        /** The two-note phrase rendered as seeded float samples with some
            arguments more; the render must succeed. */
        Wav renderPhraseWith (const juce::StringArray& extra)
        {
            // Seed 7 and --float make two calls with the same extra arguments identical to the
            // bit, which the sample-by-sample comparisons in the space and room tests rely on.
            const auto out = file ("phrase.wav");
            juce::StringArray args { "--midi", makeMidiFile().getFullPathName(), "--out", out.getFullPathName(),
                                     "--seed", "7", "--float" };
            args.addArray (extra);
            const auto run = render (args);
            // EXPECT rather than ASSERT, so a failed render still returns, with an empty Wav.
            EXPECT_EQ (run.exitCode, 0) << run.output;
            auto wav = readWav (out);
            // Deleted once read, so the next call never finds an earlier render at this path.
            out.deleteFile();
            return wav;
        }

        // Seconds are turned into sample indices by truncation and the end is clamped to the
        // buffer: at 48 kHz, 0.05 to 0.25 s spans samples 2400 to 12000, a peak over 9600 samples
        // of all channels; an empty or inverted window, or one past the end, gives 0.
        static float peakBetween (const Wav& wav, double fromSeconds, double toSeconds)
        {
            const auto start = (int) (fromSeconds * wav.sampleRate);
            const auto end = juce::jmin (wav.samples.getNumSamples(), (int) (toSeconds * wav.sampleRate));
            return end > start ? wav.samples.getMagnitude (start, end - start) : 0.0f;
        }

        // The fixture's own temporary folder, made anew for each test.
        juce::File folder;
    };
}

TEST_F (RenderCli, RendersAMidiFileWithItsTempoMapAndTail)
{
    const auto out = file ("phrase.wav");
    const auto run = render ({ "--midi", makeMidiFile().getFullPathName(), "--out", out.getFullPathName(), "--seed", "7" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // A successful render prints a summary that mentions its peak.
    EXPECT_TRUE (run.output.contains ("peak")) << run.output;

    const auto wav = readWav (out);
    ASSERT_EQ (wav.samples.getNumChannels(), 2);
    // No --rate or --float was given, so 48 kHz and 24 bits are what the renderer writes by
    // default.
    EXPECT_EQ (wav.sampleRate, 48000.0);
    EXPECT_EQ (wav.bitsPerSample, 24u);

    // The last note-off is at 3 s; the release of 0.4 s falls from about sustain.
    const auto seconds = wav.samples.getNumSamples() / wav.sampleRate;
    EXPECT_GT (seconds, 3.3);
    EXPECT_LT (seconds, 4.5);

    EXPECT_GT (peakBetween (wav, 0.05, 0.25), 0.01f) << "first note";
    // The first note stops at 0.25 s; an exact 0 from 1.5 to 2.45 s requires its release to be
    // over by then and nothing else to sound before the second note at 2.5 s.
    EXPECT_EQ (peakBetween (wav, 1.5, 2.45), 0.0f) << "the tempo change keeps the second note away";
    EXPECT_GT (peakBetween (wav, 2.55, 3.0), 0.01f) << "second note";
    // The render ends with the block in which the last voice fell silent.
    const auto last = wav.samples.getNumSamples() - 1;
    // The last sample must be exactly zero in both channels, not merely quiet.
    EXPECT_EQ (wav.samples.getSample (0, last), 0.0f);
    EXPECT_EQ (wav.samples.getSample (1, last), 0.0f);
    // The last 10 ms stay below 0.005, so the file does not stop while a voice is still audible.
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
    // getExitCode returns an unsigned value, hence the comparison with 0u.
    ASSERT_EQ (process.getExitCode(), 0u) << output;

    const auto wav = readWav (out);
    // The demo must last more than 5 s and reach a peak above 0.05.
    EXPECT_GT (wav.samples.getNumSamples() / wav.sampleRate, 5.0);
    EXPECT_GT (wav.samples.getMagnitude (0, wav.samples.getNumSamples()), 0.05f);
}

TEST_F (RenderCli, ASeedMakesRendersIdenticalToTheBit)
{
    const auto midi = makeMidiFile().getFullPathName();
    // extra is taken by value, and the MIDI file, factory patch and output path are appended to
    // it, so only the seed differs between the four renders.
    auto renderTo = [&] (const char* name, juce::StringArray extra)
    {
        extra.addArray (juce::StringArray { "--midi", midi, "--factory", "ANGRY MOONS", "--out", file (name).getFullPathName() });
        EXPECT_EQ (render (extra).exitCode, 0);
        juce::MemoryBlock data;
        // If the file cannot be read, data stays empty.
        file (name).loadFileAsData (data);
        return data;
    };

    const auto a = renderTo ("a.wav", { "--seed", "42" });
    const auto b = renderTo ("b.wav", { "--seed", "42" });
    const auto c = renderTo ("c.wav", { "--seed", "43" });
    const auto unseeded = renderTo ("d.wav", {});

    // Without a size check a == b would also pass for two empty blocks from two failed renders.
    EXPECT_GT (a.getSize(), 1000u);
    EXPECT_EQ (a, b);
    EXPECT_NE (a, c) << "another seed, other noise";
    // A render with no seed must not repeat the one made with seed 42.
    EXPECT_NE (a, unseeded);
}

TEST_F (RenderCli, FactoryPatchRendersMatchTheirKeptChecksums)
{
    // Renders kept from an earlier version of the engine, as checksums of the
    // whole WAV file in 32-bit float: the sound must stay the same to the bit,
    // in every space.
    struct Case { const char* space; const char* patch; const char* seed; const char* rate; const char* block; const char* checksum; };
    // For each of the three spaces, four patches at 48 kHz in blocks of 512 and one patch again at
    // 44.1 kHz in blocks of 77, so an odd block size is covered too.
    const Case cases[] = {
        { "stereo",     "INIT ORBIT",   "11", "48000", "512", "b16fadde333e267545006e96e397879f03f85c661718a239ebba4b8f75cf8f38" },
        { "stereo",     "WIDE SWARM",   "11", "48000", "512", "e76b8ea20b0340a1f3bf19215e575a7c5f155bb382aa1b5d0ad8d555d24a63a9" },
        { "stereo",     "GLASS PLANET", "11", "48000", "512", "ad76af487b0e74a69f912f0d6abd393dcfa3c9751cd29cb9409394ff1561ba2d" },
        { "stereo",     "ANGRY MOONS",  "11", "48000", "512", "2e6757afee84d356ffd7bd70d12c808d8c8fae18fb1d95638dc32780076c51f1" },
        { "stereo",     "ANGRY MOONS",  "3",  "44100", "77",  "9a77afaca832bdcff05e7b52f1ed98cca695c556cceccda228e6b50410dd4fe3" },
        { "ambix3",     "INIT ORBIT",   "11", "48000", "512", "2b271c0211bb8a9d7df6cbad5d123dc6bdacb7d824aaf91844f0547b3db3983b" },
        { "ambix3",     "WIDE SWARM",   "11", "48000", "512", "e3ed75641a6fbcca3ec90aa619759062fcec0542106d1ecadc0786751daf0ac8" },
        { "ambix3",     "GLASS PLANET", "11", "48000", "512", "1988368e90d7afcaa1c020a12f5b5fd1deb8cf6f9d691cfde37b34a43eceefe0" },
        { "ambix3",     "ANGRY MOONS",  "11", "48000", "512", "ea5e99561b6c6052a3ad8b5cc76f26e103b0dfa4bd1f7ff6e598e2354ac1a700" },
        { "ambix3",     "ANGRY MOONS",  "3",  "44100", "77",  "90c23440677209166ccc89e4a7156e1c834e0786524548a569383e4e7395e8a2" },
        { "headphones", "INIT ORBIT",   "11", "48000", "512", "c74d690bb419a0ddb7af1f69929e3f7f029d9bff03d8f316d00b277dac157cc7" },
        { "headphones", "WIDE SWARM",   "11", "48000", "512", "ba66e925cae2dcc64cea3e40450bb93c63f0b2e13c1ce7d608661f9df7251c21" },
        { "headphones", "GLASS PLANET", "11", "48000", "512", "c877f51759bf6ba9ccfcc4073fc32961e15a398d676b00a889e2cb90fca8146c" },
        { "headphones", "ANGRY MOONS",  "11", "48000", "512", "438d3ede5bd234929741350f88ffb73292412c5196e96e048171198160106dd4" },
        { "headphones", "ANGRY MOONS",  "3",  "44100", "77",  "37bb79e7265cbe5dfb25ad8800fe994bfdfb98a0ac0215fff186eb3dcbe9bb55" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.patch) + " in " + c.space + " at " + c.rate + " Hz in blocks of " + c.block);
        // Headphone cases are skipped whenever the helper runsTheRecordedBinauralCode returns
        // false.
        if (juce::String (c.space) == "headphones" && ! runsTheRecordedBinauralCode())
            continue;

        // One path for every case; each render replaces the file the previous case left.
        const auto out = file ("kept.wav");
        const auto run = render ({ "--factory", c.patch, "--seed", c.seed, "--rate", c.rate, "--block", c.block,
                                   "--space", c.space, "--float", "--out", out.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        juce::MemoryBlock bytes;
        ASSERT_TRUE (out.loadFileAsData (bytes));
        // The hash covers the whole file, header included, so the format fields must stay the same
        // as well as the samples.
        EXPECT_EQ (juce::SHA256 (bytes.getData(), bytes.getSize()).toHexString(), juce::String (c.checksum));
    }
}

TEST_F (RenderCli, FactoryPatchesAndPatchFilesChangeTheSound)
{
    const auto midi = makeMidiFile().getFullPathName();
    auto renderWith = [&] (const char* name, juce::StringArray extra)
    {
        // Seed 1 for all three renders, so only the patch can make them differ.
        extra.addArray (juce::StringArray { "--midi", midi, "--seed", "1", "--out", file (name).getFullPathName() });
        const auto run = render (extra);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        juce::MemoryBlock data;
        file (name).loadFileAsData (data);
        return data;
    };

    QelvaneAudioProcessor processor;
    // Factory patch 2 is loaded in this process and its state saved as a patch file; the equality
    // checked below holds only if index 2 is the patch the renderer calls GLASS PLANET and the
    // saved file restores every setting.
    processor.loadFactoryPatch (2);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    ASSERT_TRUE (PatchFiles::save (state, file ("glass.qelpatch")));

    // Neither --factory nor --patch: the renderer's default sound.
    const auto plain = renderWith ("plain.wav", {});
    const auto factory = renderWith ("factory.wav", { "--factory", "GLASS PLANET" });
    const auto patch = renderWith ("patch.wav", { "--patch", file ("glass.qelpatch").getFullPathName() });

    EXPECT_NE (plain, factory);
    EXPECT_EQ (factory, patch) << "the saved patch is the factory patch it was saved from";
}

TEST_F (RenderCli, HonoursRateAndSampleFormat)
{
    const auto out = file ("float.wav");
    // No seed is given, so only the format and the timing are checked, not exact samples; a block
    // of 77 does not divide the note times evenly.
    ASSERT_EQ (render ({ "--midi", makeMidiFile().getFullPathName(), "--out", out.getFullPathName(),
                         "--float", "--rate", "44100", "--block", "77" }).exitCode, 0);

    const auto wav = readWav (out);
    EXPECT_EQ (wav.sampleRate, 44100.0);
    EXPECT_EQ (wav.bitsPerSample, 32u);
    EXPECT_TRUE (wav.floatingPoint);
    // The gap before the second note must be exact silence at 44.1 kHz as well.
    EXPECT_EQ (peakBetween (wav, 1.5, 2.45), 0.0f);
    EXPECT_GT (peakBetween (wav, 2.55, 3.0), 0.01f);
}

TEST_F (RenderCli, EachSpaceWritesItsChannels)
{
    // Each render uses seed 7 and float output, so renders with the same arguments are identical
    // to the bit.
    auto renderIn = [this] (const juce::StringArray& space) { return renderPhraseWith (space); };

    const auto plain = renderIn ({});
    const auto stereo = renderIn ({ "--space", "stereo" });
    ASSERT_EQ (stereo.samples.getNumChannels(), 2);
    // Every sample of both channels must equal the render with no --space.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < stereo.samples.getNumSamples(); ++i)
            ASSERT_EQ (stereo.samples.getSample (channel, i), plain.samples.getSample (channel, i)) << "stereo is the default, to the bit";

    const auto headphones = renderIn ({ "--space", "headphones" });
    ASSERT_EQ (headphones.samples.getNumChannels(), 2);
    // Both ears must carry sound, each above 0.01 at its peak.
    EXPECT_GT (headphones.samples.getMagnitude (0, 0, headphones.samples.getNumSamples()), 0.01f);
    EXPECT_GT (headphones.samples.getMagnitude (1, 0, headphones.samples.getNumSamples()), 0.01f);

    // The equaliser is on unless switched off, and it changes the sound.
    const auto equalised = renderIn ({ "--space", "headphones", "--diffuse-eq", "on" });
    const auto asMeasured = renderIn ({ "--space", "headphones", "--diffuse-eq", "off" });
    // Compares channel 0 only, over the length of a.
    auto differs = [] (const Wav& a, const Wav& b)
    {
        for (int i = 0; i < a.samples.getNumSamples(); ++i)
            if (a.samples.getSample (0, i) != b.samples.getSample (0, i))
                return true;
        return false;
    };
    // The render with no --diffuse-eq equals the one with the equaliser on, so on is the default.
    EXPECT_FALSE (differs (headphones, equalised));
    EXPECT_TRUE (differs (headphones, asMeasured));

    for (const auto order : { 1, 2, 3 })
    {
        SCOPED_TRACE (order);
        const auto field = renderIn ({ "--space", "ambix" + juce::String (order) });
        // Order n gives (n + 1)² channels: 4, 9 and 16 for orders 1 to 3.
        ASSERT_EQ (field.samples.getNumChannels(), (order + 1) * (order + 1));
        EXPECT_GT (field.samples.getMagnitude (0, 0, field.samples.getNumSamples()), 0.01f);

        // SN3D: no channel is louder than W at any sample.
        for (int channel = 1; channel < field.samples.getNumChannels(); ++channel)
            for (int i = 0; i < field.samples.getNumSamples(); ++i)
                ASSERT_LE (std::abs (field.samples.getSample (channel, i)), std::abs (field.samples.getSample (0, i)) + 1.0e-6f);
    }
}

TEST_F (RenderCli, ARoomRingsOnAfterTheVoicesInEverySpace)
{
    // The render goes on while the hall rings, and no longer: to the end of
    // its tail, by then 90 dB down. The dry room is the render without one.
    auto renderIn = [this] (const juce::StringArray& extra) { return renderPhraseWith (extra); };

    for (const auto* space : { "stereo", "headphones", "ambix1" })
    {
        SCOPED_TRACE (space);
        // With no --room and with --room dry, the renders must be the same in length and in every
        // sample.
        const auto unset = renderIn ({ "--space", space });
        const auto dry = renderIn ({ "--space", space, "--room", "dry" });
        const auto hall = renderIn ({ "--space", space, "--room", "hall" });

        ASSERT_EQ (dry.samples.getNumSamples(), unset.samples.getNumSamples());
        for (int channel = 0; channel < unset.samples.getNumChannels(); ++channel)
            for (int i = 0; i < unset.samples.getNumSamples(); ++i)
                ASSERT_EQ (dry.samples.getSample (channel, i), unset.samples.getSample (channel, i));

        const auto rate = hall.sampleRate;
        // The hall's extra length in seconds must match ringSeconds for Room::hall to within 50
        // ms.
        const auto longer = (hall.samples.getNumSamples() - dry.samples.getNumSamples()) / rate;
        EXPECT_NEAR (longer, RoomStage::ringSeconds (Room::hall), 0.05);

        const auto end = hall.samples.getNumSamples() / rate;
        const auto peak = peakBetween (hall, 0.0, end);
        // 1e-3 of the peak is 60 dB down; between the end of the dry render and 1 s before the
        // hall's end, the tail must still rise above it.
        EXPECT_GT (peakBetween (hall, dry.samples.getNumSamples() / rate, end - 1.0), 1.0e-3f * peak) << "the hall rings on";
        // The last 50 ms must stay below that level.
        EXPECT_LT (peakBetween (hall, end - 0.05, end), 1.0e-3f * peak) << "and dies away before the end";
    }
}

TEST_F (RenderCli, AHeadTurnedOrTrackedTurnsTheSoundField)
{
    // A first-order field heard by a head turned by yaw y is the straight
    // head's field turned back: X' = cos y X + sin y Y, Y' = -sin y X + cos y Y,
    // W and Z as they were (x front, y left).
    const auto straight = renderPhraseWith ({ "--space", "ambix1" });
    // Channels are read in the order W, Y, Z, X at indices 0 to 3; each sample of the turned
    // render is compared with the straight render rotated by the yaw, and the largest error must
    // stay below 1% of W's peak. At 90 degrees c = 0 and s = 1, so X' = Y and Y' = -X.
    const auto expectTurnedBy = [&straight] (const Wav& turned, double fromSeconds, double toSeconds, double yawDegrees)
    {
        const auto c = std::cos (juce::degreesToRadians (yawDegrees)), s = std::sin (juce::degreesToRadians (yawDegrees));
        // Sample indices are shared by both renders, so they must be the same length.
        ASSERT_EQ (turned.samples.getNumSamples(), straight.samples.getNumSamples());
        const auto peak = straight.samples.getMagnitude (0, 0, straight.samples.getNumSamples());
        float worst = 0.0f;
        for (auto i = (int) (fromSeconds * straight.sampleRate); i < (int) (toSeconds * straight.sampleRate); ++i)
        {
            const auto w = straight.samples.getSample (0, i), y = straight.samples.getSample (1, i),
                       z = straight.samples.getSample (2, i), x = straight.samples.getSample (3, i);
            worst = std::max ({ worst, std::abs (turned.samples.getSample (0, i) - w), std::abs (turned.samples.getSample (2, i) - z),
                                std::abs (turned.samples.getSample (3, i) - (float) (c * x + s * y)),
                                std::abs (turned.samples.getSample (1, i) - (float) (-s * x + c * y)) });
        }
        EXPECT_LT (worst, 0.01f * peak) << "yaw " << yawDegrees << " from " << fromSeconds << " s";
    };

    const auto seconds = straight.samples.getNumSamples() / straight.sampleRate;
    // A fixed head turned 90 degrees throughout.
    expectTurnedBy (renderPhraseWith ({ "--space", "ambix1", "--head", "90,0,0" }), 0.0, seconds, 90.0);

    // A tracked yaw that wraps from 170 to -170 over a second turns through 180, not through 0.
    const auto track = file ("track.csv");
    // A header line, then two readings: yaw 170 at 0 s and -170 at 1 s.
    track.replaceWithText ("time,yaw,pitch,roll\n0,170,0,0\n1.0,-170,0,0\n");
    const auto tracked = renderPhraseWith ({ "--space", "ambix1", "--head-track", track.getFullPathName() });
    // Up to 20 ms the head is still at the first reading, 170 degrees.
    expectTurnedBy (tracked, 0.0, 0.02, 170.0);
    // Halfway through the second, yaw 180 is 10 degrees on from 170 towards -170, the short way
    // across ±180; the long way through 0 would reach 0 there instead.
    expectTurnedBy (tracked, 0.49, 0.51, 180.0);
    // After the last reading its yaw of -170 holds to the end.
    expectTurnedBy (tracked, 1.1, seconds, -170.0);

    // Headphones hear the head too; stereo is refused it (it would take no notice).
    const auto ears = renderPhraseWith ({ "--space", "headphones", "--head", "0,0,0" });
    const auto earsTurned = renderPhraseWith ({ "--space", "headphones", "--head", "120,0,0" });
    // Sample 4800 is 0.1 s in at 48 kHz, inside the first note.
    EXPECT_NE (ears.samples.getSample (0, 4800), earsTurned.samples.getSample (0, 4800));
}

TEST_F (RenderCli, HeadArgumentsAndTracksAreCheckedBeforeRendering)
{
    const auto midi = makeMidiFile().getFullPathName();
    // Writes text to a file in the test folder and returns its path for --head-track.
    const auto track = [this] (const char* name, const juce::String& text)
    {
        const auto f = file (name);
        f.replaceWithText (text);
        return f.getFullPathName();
    };

    // Cases that only misuse the arguments carry no MIDI file and expect status 2; those that read
    // a track file carry --midi and expect 1, the status for bad file contents.
    expectEachRefused ({
        { "two angles",        { "--space", "ambix1", "--head", "10,20" },        2, "--head needs three angles" },
        { "not a number",      { "--space", "ambix1", "--head", "10,nan,0" },     2, "is not an angle" },
        { "beyond a turn",     { "--space", "ambix1", "--head", "400,0,0" },      2, "is not an angle" },
        { "a word",            { "--space", "ambix1", "--head", "left" },         2, "--head needs three angles" },
        { "for stereo",        { "--head", "90,0,0" },                            2, "stereo takes no notice" },
        { "both",              { "--space", "ambix1", "--head", "0,0,0", "--head-track", track ("a.csv", "0,0,0,0") }, 2, "cannot both" },
        { "missing track",     { "--midi", midi, "--space", "ambix1", "--head-track", file ("none.csv").getFullPathName() }, 1, "does not exist" },
        { "empty track",       { "--midi", midi, "--space", "ambix1", "--head-track", track ("b.csv", "time,yaw,pitch,roll\n") }, 1, "holds no readings" },
        { "three values",      { "--midi", midi, "--space", "ambix1", "--head-track", track ("c.csv", "0,0,0,0\n1,2,3\n") }, 1, "line 2: needs four values" },
        { "times falling",     { "--midi", midi, "--space", "ambix1", "--head-track", track ("d.csv", "1,0,0,0\n0.5,0,0,0\n") }, 1, "line 2: the times must rise" },
        { "infinite angle",    { "--midi", midi, "--space", "ambix1", "--head-track", track ("e.csv", "0,inf,0,0\n") }, 1, "line 1: \"inf\" is not an angle" },
        { "text for a time",   { "--midi", midi, "--space", "ambix1", "--head-track", track ("f.csv", "0,0,0,0\nsoon,0,0,0\n") }, 1, "line 2: \"soon\" is not a time" },
        { "a negative time",   { "--midi", midi, "--space", "ambix1", "--head-track", track ("g.csv", "-1,0,0,0\n") }, 1, "is not a time" },
        { "angle and junk",    { "--midi", midi, "--space", "ambix1", "--head-track", track ("h.csv", "0,10x,0,0\n") }, 1, "\"10x\" is not an angle" },
    });

    // Comments, blank lines and spaces are fine.
    const auto fine = render ({ "--out", file ("out.wav").getFullPathName(), "--midi", midi, "--space", "ambix1", "--head-track",
                                track ("fine.csv", "# from a phone\n\ntime, yaw, pitch, roll\n0, 10, 0, 0  # start\n 2.5 ,-20,5,1e1\n") });
    // A track written this loosely must still render successfully.
    EXPECT_EQ (fine.exitCode, 0) << fine.output;
}

TEST_F (RenderCli, DescribesTheHeadResponsesAndTheirDiffuseField)
{
    // The dummy head: its name and size, then a line for each third octave with
    // its diffuse field as measured and equalised; the equalised one is flat.
    const auto run = render ({ "--describe-head" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto lines = juce::StringArray::fromLines (run.output.trim());
    // The first line must name the head's 710 directions.
    EXPECT_TRUE (lines[0].contains ("710 directions")) << lines[0];

    std::vector<double> equalised;
    for (const auto& line : lines)
        if (const auto fields = juce::StringArray::fromTokens (line, "\t", ""); fields.size() == 3 && fields[0].containsOnly ("0123456789"))
            if (const auto hz = fields[0].getIntValue(); hz >= 300 && hz <= 12600)
                equalised.push_back (fields[2].getDoubleValue());

    ASSERT_EQ (equalised.size(), 17u);
    const auto [low, high] = std::minmax_element (equalised.begin(), equalised.end());
    // The equalised diffuse field must vary by less than 3 from its lowest band to its highest.
    EXPECT_LT (*high - *low, 3.0);
}

TEST_F (RenderCli, BadInputIsReportedAndLeavesNoFile)
{
    const auto notMidi = file ("notes.mid");
    // Text that begins like a MIDI header but is not one.
    notMidi.replaceWithText ("MThd? no, just text");
    const auto junkPatch = file ("junk.qelpatch");
    junkPatch.replaceWithText ("not a patch");
    const auto junkSofa = file ("junk.sofa");
    junkSofa.replaceWithText ("not head responses");
    const auto midi = makeMidiFile().getFullPathName();

    // Bad option values are refused with status 2, and files that are missing or cannot be read
    // with status 1.
    expectEachRefused ({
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
        { "missing SOFA file", { "--midi", midi, "--space", "headphones", "--hrtf", file ("none.sofa").getFullPathName() }, 1, "cannot be found" },
        { "not a SOFA file",   { "--midi", midi, "--space", "headphones", "--hrtf", junkSofa.getFullPathName() }, 1, "is not a SOFA file" },
        { "unknown space",     { "--space", "surround" }, 2, "--space must be" },
        { "fourth order",      { "--space", "ambix4" },   2, "--space must be" },
        { "SOFA for stereo",   { "--hrtf", junkSofa.getFullPathName() }, 2, "goes with --space headphones" },
        { "equaliser maybe",   { "--space", "headphones", "--diffuse-eq", "maybe" }, 2, "--diffuse-eq must be on or off" },
        { "equaliser, stereo", { "--diffuse-eq", "off" }, 2, "goes with --space headphones" },
        { "unknown room",      { "--room", "cathedral" }, 2, "--room must be dry, studio or hall" },
        { "room in capitals",  { "--room", "Hall" },      2, "--room must be dry, studio or hall" },
        { "describe junk",     { "--describe-head", "--hrtf", junkSofa.getFullPathName() }, 1, "is not a SOFA file" },
    });

    // An output path that cannot be written.
    const auto unwritable = file ("no-such-folder").getChildFile ("out.wav");
    const auto run = render ({ "--midi", midi, "--out", unwritable.getFullPathName() });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("cannot write")) << run.output;
    EXPECT_FALSE (unwritable.exists());
    // The folder must hold exactly its four files: notes.mid, junk.qelpatch, junk.sofa and
    // phrase.mid from makeMidiFile; anything more would be left over from the failed write.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 4) << "no temporary file left behind";
}

//==============================================================================
namespace
{
    using Bytes = std::vector<juce::uint8>;

    // Most significant byte first, numBytes of them: bigEndian (480, 2) gives { 0x01, 0xE0 }; bits
    // above numBytes are dropped.
    Bytes bigEndian (juce::uint32 value, int numBytes)
    {
        Bytes bytes;
        for (int i = numBytes - 1; i >= 0; --i)
            bytes.push_back ((juce::uint8) (value >> (8 * i)));
        return bytes;
    }

    // A four-character id, a four-byte big-endian length and the body; 0xffffffff marks "use the
    // body's size", so other values let a case claim a length the body does not have. chunk
    // ("MTrk", {}) gives "MTrk" 00 00 00 00.
    Bytes chunk (const char* id, const Bytes& body, juce::uint32 claimedLength = 0xffffffff)
    {
        Bytes bytes (id, id + 4);
        const auto length = bigEndian (claimedLength != 0xffffffff ? claimedLength : (juce::uint32) body.size(), 4);
        bytes.insert (bytes.end(), length.begin(), length.end());
        bytes.insert (bytes.end(), body.begin(), body.end());
        return bytes;
    }

    /** A standard MIDI file from its header fields and its chunks, written byte by byte. */
    Bytes midiFile (int format, int numTracks, int division, std::initializer_list<Bytes> chunks)
    {
        // The header body is six bytes: format, track count and division, two bytes each.
        Bytes header = bigEndian ((juce::uint32) format, 2);
        for (auto part : { bigEndian ((juce::uint32) numTracks, 2), bigEndian ((juce::uint32) division, 2) })
            header.insert (header.end(), part.begin(), part.end());

        auto bytes = chunk ("MThd", header);
        // Chunks are appended as given, so their count can differ from numTracks.
        for (auto& c : chunks)
            bytes.insert (bytes.end(), c.begin(), c.end());
        return bytes;
    }

    // Delta time 0, then the meta event FF 2F with no data: end of track.
    const Bytes endOfTrack { 0x00, 0xff, 0x2f, 0x00 };

    // Closes the events with end-of-track; cases that need a track without one use chunk directly.
    Bytes track (Bytes events)
    {
        events.insert (events.end(), endOfTrack.begin(), endOfTrack.end());
        return chunk ("MTrk", events);
    }

    /** A delta time as a variable-length quantity. */
    Bytes delta (juce::uint32 ticks)
    {
        // Seven bits a byte, most significant first, with the top bit set on every byte but the
        // last: delta (480) gives { 0x83, 0x60 }, and delta (0) gives { 0x00 }.
        Bytes bytes { (juce::uint8) (ticks & 0x7f) };
        while ((ticks >>= 7) != 0)
            bytes.insert (bytes.begin(), (juce::uint8) ((ticks & 0x7f) | 0x80));
        return bytes;
    }

    // Joins two byte strings, so events can be written as delta (0) + noteOn60.
    Bytes operator+ (Bytes a, const Bytes& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }

    // Channel 1, key 60 at velocity 100; the note-off carries velocity 0.
    const Bytes noteOn60 { 0x90, 60, 100 };
    const Bytes noteOff60 { 0x80, 60, 0 };
}

TEST_F (RenderCli, BrokenMidiFilesAreRefusedInOneLine)
{
    struct Case { const char* name; Bytes bytes; const char* says; };
    // Each case breaks one rule of the file format: a note-on missing its velocity with no
    // end-of-track, data bytes with no earlier status, no tracks, division 0, an SMPTE division
    // with a low byte of zero, two tracks declared and one given, a claimed length of 400 over a
    // 4-byte body, 0x90 in a data position, a tempo meta event of three zero bytes, and a delta
    // time whose first four bytes all carry a continuation bit.
    const Case cases[] = {
        { "an event past its track's end", midiFile (0, 1, 480, { chunk ("MTrk", { 0x00, 0x90, 60 }) }),            "past the end of its track" },
        { "running status without a status", midiFile (0, 1, 480, { track (delta (0) + Bytes { 60, 100 }) }),     "running status" },
        { "zero tracks",                    midiFile (1, 0, 480, {}),                                             "no tracks" },
        { "zero division",                  midiFile (0, 1, 0, { track (delta (0) + noteOn60) }),                 "division of zero" },
        { "SMPTE, 0 ticks a frame",         midiFile (0, 1, 0xe700, { track (delta (0) + noteOn60) }),            "SMPTE" },
        { "fewer tracks than declared",     midiFile (1, 2, 480, { track (delta (0) + noteOn60) }),               "declares 2 tracks but holds 1" },
        { "a chunk past the file's end",    midiFile (0, 1, 480, { chunk ("MTrk", delta (0) + noteOn60, 400) }),  "past the end of the file" },
        { "a status byte as data",          midiFile (0, 1, 480, { track (delta (0) + Bytes { 0x90, 0x90, 100 }) }), "status byte where a data byte" },
        { "a tempo of zero",                midiFile (0, 1, 480, { track (delta (0) + Bytes { 0xff, 0x51, 3, 0, 0, 0 }) }), "tempo of zero" },
        { "a number of five bytes",         midiFile (0, 1, 480, { track (Bytes { 0x81, 0x81, 0x81, 0x81, 0x01 } + noteOn60) }), "longer than four bytes" },
    };

    const auto out = file ("out.wav");
    for (const auto& c : cases)
    {
        const auto midi = file ("broken.mid");
        // The same broken.mid is rewritten for each case.
        ASSERT_TRUE (midi.replaceWithData (c.bytes.data(), c.bytes.size()));
        const auto run = render ({ "--midi", midi.getFullPathName(), "--out", out.getFullPathName() });

        // Every broken file is refused with status 1, in one line, and leaves no output file.
        EXPECT_EQ (run.exitCode, 1) << c.name << ": " << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << c.name << ": " << run.output;
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << c.name << ": one line, not " << run.output;
        EXPECT_FALSE (out.exists()) << c.name;
    }
}

TEST_F (RenderCli, MidiBeyondTheLengthLimitIsRefusedUnlessItIsRaised)
{
    // 1 tick = 1/480 of a quarter at 120 bpm; a note-off 10 hours on.
    const auto tenHours = (juce::uint32) (10 * 3600 * 2 * 480);
    const auto farMidi = midiFile (0, 1, 480, { track (delta (0) + noteOn60 + delta (tenHours) + noteOff60) });
    const auto far = file ("far.mid");
    ASSERT_TRUE (far.replaceWithData (farMidi.data(), farMidi.size()));

    const auto out = file ("out.wav");
    auto run = render ({ "--midi", far.getFullPathName(), "--out", out.getFullPathName() });
    EXPECT_EQ (run.exitCode, 1);
    // The refusal shows the length as 10:00:00 and names the option that raises the limit.
    EXPECT_TRUE (run.output.contains ("10:00:00")) << run.output;
    EXPECT_TRUE (run.output.contains ("--max-minutes")) << run.output;
    EXPECT_FALSE (out.exists());

    // 70 seconds: beyond a limit of one minute, within one of two.
    const auto minuteAndTen = midiFile (0, 1, 480, { track (delta (0) + noteOn60 + delta (70 * 2 * 480) + noteOff60) });
    const auto longer = file ("longer.mid");
    ASSERT_TRUE (longer.replaceWithData (minuteAndTen.data(), minuteAndTen.size()));

    // A limit of one minute refuses the 70 s file and leaves no output; a limit of two lets it
    // render.
    EXPECT_EQ (render ({ "--midi", longer.getFullPathName(), "--out", out.getFullPathName(), "--max-minutes", "1" }).exitCode, 1);
    EXPECT_FALSE (out.exists());
    run = render ({ "--midi", longer.getFullPathName(), "--out", out.getFullPathName(), "--max-minutes", "2" });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    // More than 70 s of samples at the default 48 kHz.
    EXPECT_GT (readWav (out).samples.getNumSamples(), 70 * 48000);
}

TEST_F (RenderCli, NotesAtTheVeryStartAndDenseInstantsAreRendered)
{
    // One note-on at tick 0 and nothing else: it sounds, on into the tail.
    const auto single = midiFile (0, 1, 480, { chunk ("MTrk", delta (0) + noteOn60) });
    // 100,000 note-ons at one instant, spread over sixteen channels and the keyboard.
    Bytes dense;
    // Four bytes an event: delta 0, note-on on channel i % 16, key 24 + i % 80 (24 to 103),
    // velocity 90.
    for (int i = 0; i < 100000; ++i)
        dense.insert (dense.end(), { 0x00, (juce::uint8) (0x90 | (i % 16)), (juce::uint8) (24 + i % 80), 90 });
    // 480 ticks later, controller 123 with value 0 on channel 1, which MIDI defines as all notes
    // off.
    const auto denseFile = midiFile (0, 1, 480, { track (dense + delta (480) + Bytes { 0xb0, 123, 0 }) });

    for (auto [name, bytes] : { std::pair { "single.mid", single }, std::pair { "dense.mid", denseFile } })
    {
        const auto midi = file (name);
        ASSERT_TRUE (midi.replaceWithData (bytes.data(), bytes.size()));
        const auto out = file ("out.wav");
        const auto run = render ({ "--midi", midi.getFullPathName(), "--out", out.getFullPathName(), "--float" });
        ASSERT_EQ (run.exitCode, 0) << name << ": " << run.output;

        const auto wav = readWav (out);
        // More than 4800 samples, 0.1 s at 48 kHz.
        EXPECT_GT (wav.samples.getNumSamples(), 4800) << name;
        // Each file must sound within its first 0.1 s.
        EXPECT_GT (peakBetween (wav, 0.0, 0.1), 0.01f) << name;
        out.deleteFile();
    }
}

TEST_F (RenderCli, HostilePatchFilesAreRefusedOrMadeHarmless)
{
    // Builds a patch file by hand: a four-byte tag, the text's length as an int, the text and a
    // zero byte, so the XML inside can be anything.
    auto writeBlob = [&] (const char* name, const std::string& text)
    {
        juce::MemoryOutputStream blob;
        blob.write ("VC2!", 4);
        blob.writeInt ((int) text.size());
        blob.write (text.data(), text.size());
        blob.writeByte (0);
        const auto f = file (name);
        EXPECT_TRUE (f.replaceWithData (blob.getData(), blob.getDataSize()));
        return f.getFullPathName();
    };

    // 60,000 nested elements inside PARAMETERS.
    std::string deep = "<PARAMETERS>";
    for (int i = 0; i < 60000; ++i) deep += "<a>";
    for (int i = 0; i < 60000; ++i) deep += "</a>";
    deep += "</PARAMETERS>";

    const auto midi = makeMidiFile().getFullPathName();
    const auto out = file ("out.wav");

    struct Case { const char* name; juce::String patch; int exitCode; const char* says; };
    // The first two cases must be refused with status 1 and leave no file; the last two must
    // render, and the renderer's one-line summary still says "peak".
    const Case cases[] = {
        { "60,000 levels", writeBlob ("deep.qelpatch", deep), 1, "holds no qelvane patch" },
        { "more than 1 MiB", writeBlob ("huge.qelpatch", "<PARAMETERS>" + std::string (1 << 20, ' ') + "</PARAMETERS>"), 1, "too large" },
        { "a processing instruction that loops the framework's parser", writeBlob ("pi.qelpatch", "<PARAMETERS><?pi?>x</PARAMETERS>"), 0, "peak" },
        { "NaN values", writeBlob ("nan.qelpatch", R"(<PARAMETERS><PARAM id="cutoff" value="nan"/><PARAM id="sustain" value="nan"/><PARAM id="gain" value="nan"/></PARAMETERS>)"), 0, "peak" },
    };

    for (const auto& c : cases)
    {
        const auto run = render ({ "--midi", midi, "--patch", c.patch, "--out", out.getFullPathName(), "--float" });
        EXPECT_EQ (run.exitCode, c.exitCode) << c.name << ": " << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << c.name << ": " << run.output;
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << c.name << ": one line, not " << run.output;

        // For the rendered cases the first note must still sound and every sample of every channel
        // must be finite.
        if (c.exitCode == 0)
        {
            const auto wav = readWav (out);
            EXPECT_GT (peakBetween (wav, 0.05, 0.25), 0.01f) << c.name << ": it sounds";
            for (int ch = 0; ch < wav.samples.getNumChannels(); ++ch)
                for (int i = 0; i < wav.samples.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (wav.samples.getSample (ch, i))) << c.name;
            out.deleteFile();
        }
        else
        {
            EXPECT_FALSE (out.exists()) << c.name;
        }
    }
}

TEST_F (RenderCli, AnInterruptedOrKilledRenderLeavesNoFileBehind)
{
    // About twenty minutes of one held note: long enough to be caught in the middle.
    const auto longMidi = midiFile (0, 1, 480, { track (delta (0) + noteOn60 + delta (20 * 60 * 2 * 480) + noteOff60) });
    const auto midi = file ("long.mid");
    ASSERT_TRUE (midi.replaceWithData (longMidi.data(), longMidi.size()));
    const auto out = file ("out.wav");

    for (const auto signal : { SIGTERM, SIGINT, SIGHUP, SIGKILL })
    {
        SCOPED_TRACE (strsignal (signal));

        // Started as a terminal starts it, and signalled once it has opened its
        // output (a file with no name yet: only its descriptor shows it).
        std::string renderPath = QELVANE_RENDER_PATH, midiOption = "--midi", outOption = "--out";
        auto midiPath = midi.getFullPathName().toStdString(), outPath = out.getFullPathName().toStdString();
        // posix_spawn starts the renderer itself rather than a shell, so pid is the renderer's own
        // and the signal reaches it directly.
        char* argv[] = { renderPath.data(), midiOption.data(), midiPath.data(), outOption.data(), outPath.data(), nullptr };
        pid_t pid = 0;
        ASSERT_EQ (posix_spawn (&pid, renderPath.c_str(), nullptr, nullptr, argv, environ), 0);

        // The process's open descriptors, as the Linux /proc file system lists them.
        const auto descriptors = juce::File ("/proc/" + juce::String (pid) + "/fd");
        auto hasOpenedItsOutput = [&]
        {
            // A descriptor whose target lies in the test folder and is not the MIDI file is the
            // output being written.
            for (const auto& entry : descriptors.findChildFiles (juce::File::findFilesAndDirectories, false))
                if (entry.getLinkedTarget().getParentDirectory() == folder && entry.getLinkedTarget() != midi)
                    return true;
            return false;
        };

        bool opened = false;
        // Up to 400 looks 5 ms apart, about 2 s in all.
        for (int i = 0; i < 400 && ! (opened = hasOpenedItsOutput()); ++i)
            juce::Thread::sleep (5);

        ::kill (pid, signal);
        EXPECT_TRUE (opened) << "its output was never seen open";
        int status = 0;
        // waitpid reaps the child and fills status for the checks below.
        waitpid (pid, &status, 0);

        // The status must report that the process ended by a signal, not by exiting.
        EXPECT_TRUE (WIFSIGNALED (status)) << "the render was to be cut short";
        EXPECT_FALSE (out.exists());
        // Only long.mid may remain: neither out.wav nor any file made for the render.
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles | juce::File::findDirectories, false, "*").size(), 1)
            << "only the MIDI file is left";
    }
}

//==============================================================================
namespace
{
    /** A WAV file's bytes apart from its two length fields (which a pipe cannot fill in). */
    juce::MemoryBlock withoutLengths (juce::MemoryBlock wav)
    {
        // The block is taken by value, so the caller's copy keeps its lengths; the RIFF size at
        // byte 4 is zeroed when the block is long enough to hold it.
        auto* bytes = static_cast<char*> (wav.getData());
        if (wav.getSize() > 8)
            std::memset (bytes + 4, 0, 4);

        // The "data" tag is looked for from byte 12 within the first 200 bytes, and the four size
        // bytes after it are zeroed; in a plain 44-byte header the tag sits at 36 and bytes 40 to
        // 43 are cleared.
        for (size_t i = 12; i + 8 <= juce::jmin ((size_t) 200, wav.getSize()); ++i)
            if (std::memcmp (bytes + i, "data", 4) == 0)
            {
                std::memset (bytes + i + 4, 0, 4);
                break;
            }

        return wav;
    }

    juce::uint32 littleEndianAt (const juce::MemoryBlock& block, size_t offset)
    {
        // Reads four bytes at offset as a little-endian number; callers check first that the block
        // is long enough.
        return juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset);
    }
}

// Renders the reference once in SetUp into other, a second temporary folder, so folder holds only
// what each test puts into it.
class RenderOutput : public RenderCli
{
protected:
    void SetUp() override
    {
        RenderCli::SetUp();
        other = juce::File::createTempFile ("qelvane-render-other");
        ASSERT_TRUE (other.createDirectory());

        // What every kind of output must receive: the same render as a plain file gets.
        const auto reference = other.getChildFile ("reference.wav");
        // The same arguments as renderCommand, so every kind of output can be compared with these
        // bytes.
        ASSERT_EQ (render (withArgs ("--out", reference.getFullPathName())).exitCode, 0);
        ASSERT_TRUE (reference.loadFileAsData (expected));
        // Deleted once read, so other starts each test empty.
        ASSERT_TRUE (reference.deleteFile());
    }

    void TearDown() override
    {
        // Its own folder goes first, then the base fixture removes folder.
        other.deleteRecursively();
        RenderCli::TearDown();
    }

    static juce::StringArray withArgs (const juce::String& option, const juce::String& value)
    {
        return { "--factory", "WIDE SWARM", "--seed", "5", "--float", option, value };
    }

    // Runs a shell script and returns what sh printed on standard output and standard error
    // together.
    juce::String shell (const juce::String& script)
    {
        juce::ChildProcess process;
        if (! process.start (juce::StringArray { "sh", "-c", script }))
            return "could not start sh";
        auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        return output;
    }

    juce::String renderCommand (const juce::String& out) const
    {
        // The render of withArgs as a shell command, with the binary and the output path in single
        // quotes.
        return juce::String ("'" QELVANE_RENDER_PATH "' --factory 'WIDE SWARM' --seed 5 --float --out '") + out + "'";
    }

    juce::File other;
    juce::MemoryBlock expected;
};

TEST_F (RenderOutput, ANamedPipeIsWrittenStraightIntoForItsReader)
{
    const auto pipe = file ("pipe");
    // A named pipe that only its owner may use.
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto received = other.getChildFile ("received.wav");

    // The reader gives up after a while: a renderer that replaced the pipe with a file would leave it waiting.
    const auto output = shell ("timeout 20 cat '" + pipe.getFullPathName() + "' > '" + received.getFullPathName() + "' & "
                               + renderCommand (pipe.getFullPathName()) + "; echo status $?; wait");
    EXPECT_TRUE (output.contains ("status 0")) << output;

    juce::MemoryBlock wav;
    ASSERT_TRUE (received.loadFileAsData (wav));
    ASSERT_GT (wav.getSize(), 44u) << "nothing came through the pipe";
    // The RIFF size field holds 0xffffffff in the bytes that came through the pipe.
    EXPECT_EQ (littleEndianAt (wav, 4), 0xffffffffu) << "a pipe cannot take the length afterwards";
    // Apart from the two length fields the bytes must equal the reference.
    EXPECT_EQ (withoutLengths (wav), withoutLengths (expected));

    struct stat info {};
    ASSERT_EQ (lstat (pipe.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode)) << "the pipe is still a pipe";
    // The pipe must be the only file in the folder: nothing was written beside it.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (RenderOutput, ACharacterDeviceIsWrittenStraightIntoAndStaysADevice)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";

    // A null device of our own: what --out /dev/null would replace if the
    // renderer wrote a file over it.
    const auto device = file ("null");
    // A character device node; the test is skipped above when not run as root.
    ASSERT_EQ (mknod (device.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)), 0);

    const auto run = render (withArgs ("--out", device.getFullPathName()));
    EXPECT_EQ (run.exitCode, 0) << run.output;

    struct stat info {};
    ASSERT_EQ (lstat (device.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISCHR (info.st_mode)) << "the device is still a device";
    // The node itself must be all the folder holds.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 1);
}

TEST_F (RenderOutput, ASymbolicLinkStaysALinkAndItsTargetReceivesTheFile)
{
    const auto target = other.getChildFile ("target.wav");
    const auto link = file ("link.wav");

    // The first pass renders through a link to a target that does not exist yet, the second
    // through the same link to the file the first pass made.
    for (const auto* targetThere : { "no target yet", "a target to replace" })
    {
        SCOPED_TRACE (targetThere);
        // The link is made or overwritten, and on the second pass one already there is accepted.
        ASSERT_TRUE (target.createSymbolicLink (link, true) || link.isSymbolicLink());

        const auto run = render (withArgs ("--out", link.getFullPathName()));
        EXPECT_EQ (run.exitCode, 0) << run.output;

        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_EQ (link.getLinkedTarget(), target);
        juce::MemoryBlock wav;
        ASSERT_TRUE (target.loadFileAsData (wav));
        // A real file can be completed, so it must equal the reference to the byte, lengths
        // included.
        EXPECT_EQ (wav, expected);
        EXPECT_EQ (other.findChildFiles (juce::File::findFiles, false, "*").size(), 1) << "nothing else beside the target";
    }
}

TEST_F (RenderOutput, WhatCannotHoldAFileIsRefusedInOneLine)
{
    // A folder; a link to a folder; a socket.
    const auto linkToFolder = file ("to-folder");
    // A link in folder to the other folder.
    ASSERT_TRUE (other.createSymbolicLink (linkToFolder, true));
    const auto socket = file ("socket");
    // Python binds a Unix socket to the path, which leaves a socket file there.
    shell ("python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('" + socket.getFullPathName() + "')\"");
    ASSERT_TRUE (socket.exists());

    struct Case { juce::File out; int exitCode; const char* says; };
    // The folder and the link to it are refused as naming a folder, the socket as not a file, each
    // with status 1.
    for (const auto& c : { Case { other, 1, "names a folder" }, Case { linkToFolder, 1, "names a folder" },
                           Case { socket, 1, "not a file" } })
    {
        SCOPED_TRACE (c.out.getFullPathName());
        const auto run = render (withArgs ("--out", c.out.getFullPathName()));
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << run.output;
    }

    // Nothing may have been written into other through the link.
    EXPECT_EQ (other.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (RenderOutput, StandardOutputCarriesTheFileIntoAPipe)
{
    // "-", and the paths that name standard output: the WAV goes to the
    // reader, the summary to standard error.
    for (const auto* out : { "-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1" })
    {
        SCOPED_TRACE (out);
        const auto received = other.getChildFile ("received.wav");
        // Standard output goes into the pipe to cat, so what shell returns is only what the
        // renderer wrote to standard error.
        const auto output = shell (renderCommand (out) + " | cat > '" + received.getFullPathName() + "'");
        EXPECT_TRUE (output.contains ("wrote standard output")) << "the summary goes to standard error: " << output;

        juce::MemoryBlock wav;
        ASSERT_TRUE (received.loadFileAsData (wav));
        ASSERT_GT (wav.getSize(), 44u) << "nothing came through the pipe";
        // Through a pipe the RIFF size is left at 0xffffffff.
        EXPECT_EQ (littleEndianAt (wav, 4), 0xffffffffu);
        EXPECT_EQ (withoutLengths (wav), withoutLengths (expected));

        // Redirected to a file, it can be completed: the file is exact.
        const auto redirected = other.getChildFile ("redirected.wav");
        // Standard output now goes to a file and standard error is thrown away.
        shell (renderCommand (out) + " 2>/dev/null > '" + redirected.getFullPathName() + "'");
        juce::MemoryBlock completed;
        ASSERT_TRUE (redirected.loadFileAsData (completed));
        EXPECT_EQ (completed, expected);
        // other is emptied for the next path, so each pass starts with no received or redirected
        // file.
        other.deleteRecursively();
        other.createDirectory();
    }

    // Standard error, named by a path, is written straight into as well.
    const auto received = other.getChildFile ("from-stderr.wav");
    // 2>&1 first points standard error at the pipe, then >/dev/null sends standard output away, so
    // only what the renderer writes to /dev/stderr reaches cat.
    shell (renderCommand ("/dev/stderr") + " 2>&1 >/dev/null | cat > '" + received.getFullPathName() + "'");
    juce::MemoryBlock wav;
    ASSERT_TRUE (received.loadFileAsData (wav));
    EXPECT_EQ (withoutLengths (wav), withoutLengths (expected));
}

TEST_F (RenderOutput, AFileReplacedKeepsItsPermissions)
{
    // A private file stays private; one others may read stays so.
    for (const auto mode : { 0600, 0640, 0664 })
    {
        SCOPED_TRACE (mode);
        const auto out = file ("private.wav");
        // An existing file with other content, so the render replaces it.
        ASSERT_TRUE (out.replaceWithText ("an earlier render"));
        ASSERT_EQ (chmod (out.getFullPathName().toRawUTF8(), (mode_t) mode), 0);

        const auto run = render (withArgs ("--out", out.getFullPathName()));
        ASSERT_EQ (run.exitCode, 0) << run.output;

        struct stat info {};
        ASSERT_EQ (stat (out.getFullPathName().toRawUTF8(), &info), 0);
        // Only the permission bits are compared, and they must be the mode set before the render.
        EXPECT_EQ (info.st_mode & 0777, (mode_t) mode);
        juce::MemoryBlock wav;
        ASSERT_TRUE (out.loadFileAsData (wav));
        // The replaced file must also hold the reference render exactly.
        EXPECT_EQ (wav, expected);
    }
}
