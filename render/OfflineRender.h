#pragma once

#include "HeadTrack.h"
#include "PluginProcessor.h"

#include <functional>
#include <variant>
#include <optional>

/** Renders MIDI through the instrument's engine into a WAV file, without a host. */
namespace OfflineRender
{
    /** MIDI longer than this is refused unless the limit is raised: a hostile file
        could otherwise fill the disk with hours of audio. */
    constexpr int defaultMaxMinutes = 30;

    struct Settings
    {
        juce::File midiFile;          // none: the built-in demo phrase
        juce::String factoryPatch;    // a factory patch's name, or empty
        juce::File patchFile;         // a saved patch, or none
        juce::File outputFile;
        bool toStandardOutput = false;   // "--out -": the WAV goes to standard output
        bool floatingPoint = false;   // 32-bit float instead of 24-bit PCM
        int sampleRate = 48000;
        int blockSize = 512;
        std::optional<juce::int64> seed;
        int maxMinutes = defaultMaxMinutes;   // MIDI that lasts longer is refused
        Space space = Space::stereo;
        int ambisonicOrder = 0;       // with ambisonics: 1, 2 or 3
        juce::File headResponses;     // with headphones: a SOFA file, or none for the default head
        bool diffuseFieldEqualised = true;   // with headphones
        Room room = Room::dry;
        std::optional<HeadOrientation::Angles> head;   // with headphones or ambisonics: the head turned so
        juce::File headTrack;         // or turning as this CSV file says
    };

    /** The channels the WAV file gets: 2, or those of the ambisonic order. */
    int numChannelsFor (const Settings&);

    /** How long the voices may ring on after the last MIDI event before the render stops anyway. */
    constexpr double maxTailSeconds = 60.0;

    /** A few slow chords that show the voices travelling round the listener. */
    juce::MidiMessageSequence demoPhrase();


    struct Summary
    {
        double seconds = 0.0;
        float peak = 0.0f;
        double realtimeFactor = 0.0;
    };

    /** Checks every input, renders, and writes the output file only when all went
        well: on any failure no file is left at the output path (see OutputFile).
        The progress callback receives the share done (0..1) and the length of
        the MIDI in seconds. */
    using ProgressCallback = std::function<void (double done, double midiSeconds)>;

    /** The head responses headphones 3-D would play, described: their name
        and size, then a line for each third octave from 100 Hz to 16 kHz
        with its diffuse-field response (dB) as measured and equalised. */
    struct HeadDescription { juce::String text; };
    std::variant<HeadDescription, juce::String> describeHead (const Settings&);

    std::variant<Summary, juce::String> run (const Settings&, ProgressCallback progress = {});
}
