/*
 * Loads head orientations over time from comma-separated text and samples them at any time. read
 * checks that the file exists and its size, reads it whole and hands the text to parse, putting
 * the path in front of any error. parse turns each line, minus its comment, into a timed reading
 * and returns the first error as text instead of a track. at interpolates between the readings on
 * either side of a time, taking the shorter way round for each angle. fixed builds a one-reading
 * track that gives the same angles at every time.
 */
#include "HeadTrack.h"

#include <cmath>

namespace
{
    constexpr size_t mostReadings = 1000000;
    constexpr juce::int64 largestFile = 64 * 1024 * 1024;

    /** A number as written, or nothing (the framework's reader takes "1x" as 1). */
    bool numberOf (const juce::String& text, double& value)
    {
        const auto t = text.trim();
        // The character filter rejects words such as inf or nan. The end check rejects a partial
        // parse: "1.2.3" reads as 1.2 and stops early, so it fails.
        if (t.isEmpty() || ! t.containsOnly ("0123456789+-.eE"))
            return false;

        const auto utf8 = t.toStdString();
        char* end = nullptr;
        value = std::strtod (utf8.c_str(), &end);
        return end == utf8.c_str() + utf8.size() && std::isfinite (value);
    }

    std::variant<HeadOrientation::Angles, juce::String> anglesOf (const juce::StringArray& fields, int first)
    {
        // A StringArray index past the end reads as an empty string, which numberOf rejects.
        double values[3] {};
        for (int i = 0; i < 3; ++i)
            if (! numberOf (fields[first + i], values[i]) || std::abs (values[i]) > HeadOrientation::Angles::largest)
                return "\"" + fields[first + i].trim() + "\" is not an angle in degrees from -360 to 360";

        return HeadOrientation::Angles { values[0], values[1], values[2] };
    }

    /** b's angle moved by whole turns to lie within half a turn of a's. */
    double nearest (double a, double b)
    {
        // std::remainder puts b - a within [-180, 180]. With a = 350 and b = 10 that gives 20, so
        // the result is 370, and interpolation goes through 360 rather than back through 180.
        return a + std::remainder (b - a, 360.0);
    }
}

HeadTrack HeadTrack::fixed (const HeadOrientation::Angles& angles)
{
    HeadTrack track;
    track.readings.push_back ({ 0.0, angles });
    return track;
}

std::variant<HeadOrientation::Angles, juce::String> HeadTrack::parseAngles (const juce::String& text)
{
    const auto fields = juce::StringArray::fromTokens (text, ",", {});
    if (fields.size() != 3)
        return juce::String ("needs three angles, YAW,PITCH,ROLL in degrees");

    return anglesOf (fields, 0);
}

std::variant<HeadTrack, juce::String> HeadTrack::read (const juce::File& file)
{
    if (! file.existsAsFile())
        return "the head track " + file.getFullPathName() + " does not exist";
    if (file.getSize() > largestFile)
        return "the head track " + file.getFullPathName() + " is larger than 64 MB";

    juce::String text;
    if (juce::FileInputStream in (file); in.openedOk())
        text = in.readEntireStreamAsString();
    else
        return "the head track " + file.getFullPathName() + " cannot be read";

    auto parsed = parse (text);
    if (auto* error = std::get_if<juce::String> (&parsed))
        return "the head track " + file.getFullPathName() + ": " + *error;
    return parsed;
}

std::variant<HeadTrack, juce::String> HeadTrack::parse (const juce::String& text)
{
    HeadTrack track;
    juce::StringArray lines;
    lines.addLines (text);

    for (int l = 0; l < lines.size(); ++l)
    {
        const auto line = lines[l].upToFirstOccurrenceOf ("#", false, false).trim();
        if (line.isEmpty())
            continue;

        // The line numbers count blank and comment lines too, so they match the file as written.
        const auto where = "line " + juce::String (l + 1) + ": ";
        const auto fields = juce::StringArray::fromTokens (line, ",", {});
        // Every such line before the first reading is skipped. "time,yaw,pitch,roll" passes, while
        // "t1,..." contains a digit, so it is not skipped and fails as a bad time.
        double seconds = 0.0;

        // A header: a first line that does not start with a number.
        if (track.readings.empty() && ! numberOf (fields[0], seconds) && ! fields[0].trim().containsAnyOf ("0123456789"))
            continue;

        if (fields.size() != 4)
            return where + "needs four values: time in seconds, yaw, pitch, roll";
        if (! numberOf (fields[0], seconds) || seconds < 0.0)
            return where + "\"" + fields[0].trim() + "\" is not a time in seconds";
        // Strictly rising times keep the readings sorted for the binary search in at, and keep
        // at's division by the gap between neighbouring readings away from zero.
        if (! track.readings.empty() && seconds <= track.readings.back().seconds)
            return where + "the times must rise from line to line";
        // This is checked before adding, so exactly a million readings are accepted and the next
        // one fails.
        if (track.readings.size() == mostReadings)
            return where + "more than a million readings";

        auto angles = anglesOf (fields, 1);
        if (auto* error = std::get_if<juce::String> (&angles))
            return where + *error;

        track.readings.push_back ({ seconds, std::get<HeadOrientation::Angles> (angles) });
    }

    if (track.readings.empty())
        return juce::String ("holds no readings");

    return track;
}

HeadOrientation::Angles HeadTrack::at (double seconds) const noexcept
{
    // Only a default-constructed track is empty, since parse and fixed always produce at least one
    // reading.
    if (readings.empty())
        return {};

    // This finds the first reading later than seconds. Before the first time the track holds the
    // first angles, and from the last time on (that time included) it holds the last ones.
    const auto after = std::upper_bound (readings.begin(), readings.end(), seconds,
                                         [] (double t, const Reading& r) { return t < r.seconds; });
    if (after == readings.begin())
        return readings.front().angles;
    if (after == readings.end())
        return readings.back().angles;

    const auto& a = *(after - 1);
    const auto& b = *after;
    // Example: with readings at 1 s (yaw 350) and at 3 s (yaw 10), at 2 s share is 0.5 and the yaw
    // is 350 + 0.5 * 20 = 360.
    const auto share = (seconds - a.seconds) / (b.seconds - a.seconds);
    const auto between = [share] (double from, double to) { return from + share * (nearest (from, to) - from); };
    return { between (a.angles.yaw, b.angles.yaw), between (a.angles.pitch, b.angles.pitch), between (a.angles.roll, b.angles.roll) };
}
