// qelvane-render: MIDI file in, WAV file out, through the instrument's own engine.
#include "OfflineRender.h"
#include "OutputFile.h"

#include <iostream>
#include <unistd.h>

namespace
{
    // Printed as it stands by --help; the exit statuses it promises are the ones main returns: 2
    // for any UsageError, 1 for a failed render or head description.
    constexpr const char* helpText = R"(usage: qelvane-render [options]

Renders MIDI through qelvane's engine into a WAV file, without a host.
With no MIDI file it plays a short demo phrase of slow chords.

  --midi FILE          a standard MIDI file: all tracks, with their tempo map
  --factory NAME       a factory patch: "INIT ORBIT", "WIDE SWARM",
                       "GLASS PLANET" or "ANGRY MOONS"
  --patch FILE         a saved .qelpatch file (applied after --factory)
  --out FILE           the WAV file to write (default: qelvane-demo.wav); a
                       device or named pipe is written straight into, a
                       symbolic link's target receives the file, and "-"
                       writes to standard output
  --float              32-bit floating-point samples (default: 24-bit PCM)
  --rate HZ            sample rate, 8000 to 384000 (default: 48000)
  --block N            samples per block, 1 to 65536 (default: 512)
  --seed N             seeds the noise, so that two renders of the same input
                       are identical to the bit (default: random noise)
  --space SPACE        how the voices are placed: "stereo" (the default),
                       "headphones" (binaural, from measured head responses),
                       or "ambix1", "ambix2", "ambix3" (AmbiX ambisonics of
                       that order: 4, 9 or 16 channels)
  --hrtf FILE          with --space headphones, the SOFA file of head
                       responses to use (default: the dummy head Debian's
                       libmysofa installs)
  --diffuse-eq on|off  with --space headphones, whether the head responses
                       are equalised for the diffuse field (default: on; off
                       for a set that is equalised already)
  --room ROOM          the room the voices are heard in, in any space: "dry"
                       (the default: none), "studio" (5 x 4.8 x 6 m, 0.3 s)
                       or "hall" (15 x 14.4 x 18 m, 1.2 s)
  --head YAW,PITCH,ROLL
                       with headphones or ambisonics, the listener's head
                       turned so, in degrees: a positive yaw turns it left, a
                       positive pitch raises the nose, a positive roll tips it
                       to the right; applied in that order (default: 0,0,0)
  --head-track FILE    with headphones or ambisonics, the head turning as a
                       CSV file says: a line for each reading of time in
                       seconds, yaw, pitch, roll (an optional header first);
                       each angle moves the short way round between readings
  --describe-head      renders nothing: prints the head responses that
                       --space headphones would use (--hrtf, --rate) and
                       their diffuse-field response in third octaves, as
                       measured and equalised
  --max-minutes N      refuse MIDI that lasts longer than this (default: 30)
  --version            the version, and nothing else
  --help               this text

Rendering goes on after the last MIDI event until every voice has fallen
silent and the room has stopped ringing, for at most 60 seconds. A MIDI file whose structure is broken is
refused, not rendered. A file named by --out appears only once it is
complete: on any error, and when interrupted or killed, nothing is left there.
Exit status: 0 when written, 1 when the render failed or --out cannot take
the file, 2 for bad arguments.
)";

    // Thrown by parseArguments and its helpers for any bad command line; main catches it and turns
    // it into exit status 2 with a pointer to --help.
    struct UsageError { juce::String message; };

    // Accepts an optional leading minus followed only by decimal digits, at most 18 of them, so
    // the value always fits in 64 bits before the range check; a plus sign, inner spaces or a
    // fraction are refused. For example " -0042 " trims to "-0042", passes as the digits "0042"
    // and yields -42.
    long long parseInteger (const juce::String& option, const juce::String& text, long long low, long long high)
    {
        const auto trimmed = text.trim();
        const auto digits = trimmed.startsWithChar ('-') ? trimmed.substring (1) : trimmed;

        if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || digits.length() > 18)
            throw UsageError { option + " needs a whole number, not \"" + text + "\"" };

        const auto value = trimmed.getLargeIntValue();
        // Both bounds are inclusive: --rate 8000 and --rate 384000 are accepted.
        if (value < low || value > high)
            throw UsageError { option + " must lie between " + juce::String (low) + " and " + juce::String (high) };

        return value;
    }

    // Walks the arguments once, left to right, so a repeated option overwrites the earlier one;
    // the combinations that only make sense together are checked afterwards. The three flags are
    // only ever set to true, so the caller must start them false. Any problem throws UsageError.
    OfflineRender::Settings parseArguments (const juce::StringArray& args, bool& wantsHelp, bool& wantsVersion, bool& wantsHead)
    {
        OfflineRender::Settings settings;
        auto diffuseFieldChosen = false;
        // The default output is resolved against the working directory now, so a later --out
        // replaces it completely.
        settings.outputFile = juce::File::getCurrentWorkingDirectory().getChildFile ("qelvane-demo.wav");

        for (int i = 0; i < args.size(); ++i)
        {
            const auto& option = args[i];
            // Consumes the next argument by advancing the loop index, so the loop never sees it
            // again as an option; an option with nothing after it is a usage error.
            auto value = [&]
            {
                if (i + 1 >= args.size())
                    throw UsageError { option + " needs a value" };
                return args[++i];
            };
            // Relative paths are taken from the current working directory.
            auto file = [&] { return juce::File::getCurrentWorkingDirectory().getChildFile (value()); };

            if (option == "--help" || option == "-h")  wantsHelp = true;
            else if (option == "--version")            wantsVersion = true;
            else if (option == "--describe-head")      wantsHead = true;
            else if (option == "--midi")               settings.midiFile = file();
            else if (option == "--factory")            settings.factoryPatch = value();
            else if (option == "--patch")              settings.patchFile = file();
            else if (option == "--out" && i + 1 < args.size() && args[i + 1] == "-")
            {
                // "-" is caught before the general --out branch so it never becomes a file named
                // "-"; outputFile is left as it was, and the index skips the consumed value.
                settings.toStandardOutput = true;
                ++i;
            }
            else if (option == "--out")                settings.outputFile = file();
            else if (option == "--float")              settings.floatingPoint = true;
            else if (option == "--rate")               settings.sampleRate = (int) parseInteger (option, value(), 8000, 384000);
            else if (option == "--block")              settings.blockSize = (int) parseInteger (option, value(), 1, 65536);
            else if (option == "--max-minutes")        settings.maxMinutes = (int) parseInteger (option, value(), 1, 24 * 60);
            else if (option == "--space")
            {
                const auto name = value();
                if (name == "stereo")                                  settings.space = Space::stereo;
                else if (name == "headphones")                         settings.space = Space::headphones;
                else if (name.length() == 6 && name.startsWith ("ambix") && name.getLastCharacter() >= '1' && name.getLastCharacter() <= '3')
                {
                    settings.space = Space::ambisonics;
                    settings.ambisonicOrder = name.getLastCharacter() - '0';
                }
                else throw UsageError { "--space must be stereo, headphones, ambix1, ambix2 or ambix3, not \"" + name + "\"" };
            }
            else if (option == "--room")
            {
                const auto name = value();
                if (name == "dry")           settings.room = Room::dry;
                else if (name == "studio")   settings.room = Room::studio;
                else if (name == "hall")     settings.room = Room::hall;
                else throw UsageError { "--room must be dry, studio or hall, not \"" + name + "\"" };
            }
            else if (option == "--hrtf")               settings.headResponses = file();
            else if (option == "--head")
            {
                const auto text = value();
                // parseAngles says why the text is unusable; that reason is wrapped with the
                // option name and the given text before it becomes a usage error.
                const auto angles = HeadTrack::parseAngles (text);
                if (auto* error = std::get_if<juce::String> (&angles))
                    throw UsageError { "--head " + *error + ", not \"" + text + "\"" };
                settings.head = std::get<HeadOrientation::Angles> (angles);
            }
            else if (option == "--head-track")         settings.headTrack = file();
            else if (option == "--diffuse-eq")
            {
                const auto onOrOff = value();
                if (onOrOff != "on" && onOrOff != "off")
                    throw UsageError { "--diffuse-eq must be on or off, not \"" + onOrOff + "\"" };
                settings.diffuseFieldEqualised = onOrOff == "on";
                // Records that the user gave the option at all, since the settings alone cannot
                // tell an explicit on from the default.
                diffuseFieldChosen = true;
            }
            else if (option == "--seed")               settings.seed = parseInteger (option, value(), std::numeric_limits<juce::int64>::min() / 2,
                                                                                      std::numeric_limits<juce::int64>::max() / 2);
            else throw UsageError { "unknown option " + option };
        }

        // Standard output named by a path is standard output: the summary goes to standard error.
        if (OutputFile::descriptorNamedBy (settings.outputFile) == STDOUT_FILENO)
            settings.toStandardOutput = true;

        // These checks run after every argument is read, so the order of options never matters.
        // --hrtf is still accepted outside headphones when --describe-head is given, since the
        // description uses those head responses.
        if (settings.headResponses != juce::File() && settings.space != Space::headphones && ! wantsHead)
            throw UsageError { "--hrtf goes with --space headphones" };

        // head is tested for presence, so even an explicit --head 0,0,0 is refused with stereo.
        if ((settings.head || settings.headTrack != juce::File()) && settings.space == Space::stereo)
            throw UsageError { "--head and --head-track go with --space headphones or ambix1, ambix2, ambix3 (stereo takes no notice of the head)" };

        if (settings.head && settings.headTrack != juce::File())
            throw UsageError { "--head and --head-track cannot both be given" };

        // Only an explicit --diffuse-eq is refused outside headphones; the default never trips
        // this.
        if (diffuseFieldChosen && settings.space != Space::headphones)
            throw UsageError { "--diffuse-eq goes with --space headphones" };

        return settings;
    }

    /** A bar on standard error, only for a person watching a long render: a
        short one is over before a bar could be read. */
    class ProgressBar
    {
    public:
        // MIDI shorter than this many seconds never draws a bar.
        static constexpr double secondsWorthABar = 20.0;

        // done is taken as a fraction, scaled by 100. With done 0.37, percent is 37 and filled is
        // 37 * 40 / 100 = 14 in integer division: 14 hashes, 26 spaces. The bar is redrawn only
        // when the rounded percent changes, and the carriage return overwrites the previous one in
        // place.
        void update (double done, double midiSeconds)
        {
            const auto percent = juce::roundToInt (done * 100.0);
            if (! show || midiSeconds < secondsWorthABar || percent == lastPercent)
                return;

            lastPercent = percent;
            const auto filled = percent * 40 / 100;
            std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (40 - filled), ' ') << "] "
                      << percent << "%" << std::flush;
        }

        void finish()
        {
            // lastPercent stays -1 until a bar is drawn, so nothing is erased when none was shown;
            // 48 spaces cover the widest line: "[", 40 columns, "] " and "100%".
            if (show && lastPercent >= 0)
                std::cerr << "\r" << std::string (48, ' ') << "\r" << std::flush;
        }

    private:
        // Decided once, at construction: when standard error is not a terminal, no bar is ever
        // written.
        const bool show = isatty (STDERR_FILENO) != 0;
        int lastPercent = -1;
    };
}

int main (int argc, char* argv[])
{
    // Keeps JUCE initialised for the whole of main.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray args;
    // argv[0] is skipped; every argument is decoded as UTF-8.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Declared outside the try so the render below can use what parsing produced.
    OfflineRender::Settings settings;
    try
    {
        bool wantsHelp = false, wantsVersion = false, wantsHead = false;
        settings = parseArguments (args, wantsHelp, wantsVersion, wantsHead);

        // Checked only after the whole command line has parsed, so --help beside a bad option
        // still exits 2; help wins over --version, which wins over --describe-head, and each
        // returns before any render.
        if (wantsHelp)
        {
            std::cout << helpText;
            return 0;
        }

        if (wantsVersion)
        {
            std::cout << "qelvane-render " << QELVANE_VERSION << std::endl;
            return 0;
        }

        if (wantsHead)
        {
            const auto description = OfflineRender::describeHead (settings);
            // A failure here is not a usage error: it exits 1, like a failed render.
            if (auto* error = std::get_if<juce::String> (&description))
            {
                std::cerr << "qelvane-render: " << *error << std::endl;
                return 1;
            }
            std::cout << std::get<OfflineRender::HeadDescription> (description).text;
            return 0;
        }
    }
    catch (const UsageError& error)
    {
        std::cerr << "qelvane-render: " << error.message << " (see --help)" << std::endl;
        return 2;
    }

    ProgressBar bar;
    // The callback forwards progress to the bar; finish runs right after run returns, on success
    // or failure, so an error message starts on a cleared line.
    const auto result = OfflineRender::run (settings, [&bar] (double done, double midiSeconds) { bar.update (done, midiSeconds); });
    bar.finish();

    if (auto* error = std::get_if<juce::String> (&result))
    {
        std::cerr << "qelvane-render: " << *error << std::endl;
        return 1;
    }

    // With the WAV on standard output, the summary goes to standard error.
    const auto& summary = std::get<OfflineRender::Summary> (result);
    // toStandardOutput is set either by "-" or by an --out path that names standard output; in
    // both cases standard output carries the audio, so the report must not go there.
    auto& report = settings.toStandardOutput ? std::cerr : std::cout;
    // The peak is turned from linear gain into dBFS: a peak of 0.5 prints as -6.0 dBFS.
    report << "wrote " << (settings.toStandardOutput ? juce::String ("standard output") : settings.outputFile.getFullPathName()) << ": "
           << juce::String (summary.seconds, 2) << " s, peak "
           << juce::String (juce::Decibels::gainToDecibels (summary.peak), 1) << " dBFS, "
           << juce::String (summary.realtimeFactor, 1) << "x realtime" << std::endl;
    return 0;
}
