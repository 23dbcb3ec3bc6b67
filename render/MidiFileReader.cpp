/*
 * Parses a standard MIDI file, bare or wrapped in RIFF, into messages stamped in seconds plus the
 * time of its last event, or returns why the file is broken. parse enforces the size cap and turns
 * any Broken thrown deep inside into that reason. parseFile checks the header, hands each MTrk
 * chunk to readTrack, then builds one TempoMap from every track's tempo and time-signature marks.
 * Reader bounds every read, so a truncated file throws instead of reading past the buffer. Each
 * event is converted to seconds through the map, and the kept channel messages from all tracks are
 * merged in time order.
 */
#include "MidiFileReader.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace MidiFileReader
{
    namespace
    {
        /** A broken file: what is wrong with it, for the user. */
        struct Broken { juce::String reason; };

        /** Reads big-endian numbers and variable-length quantities within bounds. */
        class Reader
        {
        public:
            // Holds no copy, so the bytes must outlive the Reader. Every read goes through peek or
            // skip, which throw Broken with the caller's message rather than move past end.
            Reader (const juce::uint8* start, size_t size) : p (start), end (start + size) {}

            size_t remaining() const noexcept { return (size_t) (end - p); }
            bool atEnd() const noexcept { return p == end; }
            const juce::uint8* position() const noexcept { return p; }

            juce::uint8 peek (const char* whatIsMissing) const
            {
                if (atEnd())
                    throw Broken { whatIsMissing };
                return *p;
            }

            juce::uint8 byte (const char* whatIsMissing)
            {
                const auto b = peek (whatIsMissing);
                ++p;
                return b;
            }

            // Most significant byte first: the four bytes 00 00 01 E0 give 480.
            juce::uint32 bigEndian (int numBytes, const char* whatIsMissing)
            {
                juce::uint32 value = 0;
                for (int i = 0; i < numBytes; ++i)
                    value = (value << 8) | byte (whatIsMissing);
                return value;
            }

            // Seven bits a byte, with the high bit set on every byte but the last: 0x81 0x00 gives
            // (1 << 7) | 0 = 128. A fifth byte is refused rather than letting the value wrap.
            juce::uint32 variableLength (const char* whatIsMissing)
            {
                juce::uint32 value = 0;
                for (int i = 0; i < 4; ++i)
                {
                    const auto b = byte (whatIsMissing);
                    value = (value << 7) | (b & 0x7fu);
                    if ((b & 0x80) == 0)
                        return value;
                }

                throw Broken { "holds a number longer than four bytes" };
            }

            // Returns where the skipped bytes began, so callers read a chunk in place; comparing
            // against remaining avoids forming a pointer beyond end.
            const juce::uint8* skip (size_t numBytes, const char* whatIsMissing)
            {
                if (numBytes > remaining())
                    throw Broken { whatIsMissing };
                const auto* start = p;
                p += numBytes;
                return start;
            }

        private:
            const juce::uint8* p;
            const juce::uint8* end;
        };

        // Every event, kept or not, stays in the list so its time counts toward the end of the
        // piece.
        struct TrackEvent
        {
            juce::int64 tick = 0;
            juce::MidiMessage message;   // a placeholder (no note) for events that are not kept
            bool kept = false;
        };

        struct TempoMark
        {
            juce::int64 tick = 0;
            double secondsPerQuarter = -1.0;   // below zero: a time signature, which changes no tempo
        };

        struct Track
        {
            std::vector<TrackEvent> events;
            std::vector<TempoMark> tempos, timeSignatures;
        };

        constexpr const char* eventPastEnd = "has an event that runs past the end of its track";

        // Takes the Reader by value, bounded to one chunk, so no event can run into the next
        // chunk. Delta times are summed into an absolute tick, and running status is per track,
        // starting unset.
        Track readTrack (Reader in)
        {
            Track track;
            juce::int64 tick = 0;
            juce::uint8 runningStatus = 0;

            while (! in.atEnd())
            {
                tick += in.variableLength (eventPastEnd);
                // Peeked, not consumed: a byte below 0x80 is the first data byte under running
                // status and must stay in place.
                const auto first = in.peek ("has a track that ends between a time and its event");

                if (first == 0xff)
                {
                    in.byte (eventPastEnd);
                    const auto type = in.byte (eventPastEnd);
                    const auto length = in.variableLength (eventPastEnd);
                    const auto* data = in.skip (length, eventPastEnd);

                    // The payload is microseconds per quarter note in three bytes: 500000 becomes
                    // 0.5 seconds a quarter, 120 beats per minute.
                    if (type == 0x51)
                    {
                        if (length != 3)
                            throw Broken { "has a tempo change of the wrong length" };

                        const auto microseconds = ((juce::uint32) data[0] << 16) | ((juce::uint32) data[1] << 8) | data[2];
                        if (microseconds == 0)
                            throw Broken { "has a tempo of zero" };

                        track.tempos.push_back ({ tick, microseconds / 1000000.0 });
                    }
                    else if (type == 0x58)
                    {
                        // Only its tick is recorded, with -1 marking no tempo change; TempoMap
                        // adds a point there without changing the rate.
                        track.timeSignatures.push_back ({ tick, -1.0 });
                    }

                    // Meta events stay as unkept placeholders, so a trailing end-of-track still
                    // extends endSeconds.
                    track.events.push_back ({ tick, {}, false });
                }
                else if (first == 0xf0 || first == 0xf7)
                {
                    // SysEx: no voice uses it; only its time counts.
                    in.byte (eventPastEnd);
                    in.skip (in.variableLength (eventPastEnd), eventPastEnd);
                    track.events.push_back ({ tick, {}, false });
                }
                else if (first > 0xf0)
                {
                    // With 0xf7 and 0xff handled above, the remaining system bytes above 0xf0 have
                    // no place in a file.
                    throw Broken { "holds a system message that a MIDI file cannot hold" };
                }
                else
                {
                    // A byte with the high bit set is a new status and is consumed; otherwise the
                    // previous status repeats and this byte is data.
                    if ((first & 0x80) != 0)
                        runningStatus = in.byte (eventPastEnd);
                    else if (runningStatus == 0)
                        throw Broken { "uses running status before any status byte" };

                    const auto status = runningStatus;
                    // Statuses 0xC0 to 0xDF, program change and channel pressure, carry one data
                    // byte; every other channel status carries two.
                    const auto numDataBytes = (status & 0xe0) == 0xc0 ? 1 : 2;
                    juce::uint8 data[2] = {};

                    for (int i = 0; i < numDataBytes; ++i)
                        if (((data[i] = in.byte (eventPastEnd)) & 0x80) != 0)
                            throw Broken { "has a status byte where a data byte belongs" };

                    const auto message = numDataBytes == 1 ? juce::MidiMessage (status, data[0])
                                                           : juce::MidiMessage (status, data[0], data[1]);
                    track.events.push_back ({ tick, message, true });
                }
            }

            // Note-offs before note-ons at the same time, as the framework's reader orders them.
            std::stable_sort (track.events.begin(), track.events.end(), [] (const TrackEvent& a, const TrackEvent& b)
            {
                if (a.tick != b.tick)
                    return a.tick < b.tick;

                // At the same tick a note-off goes before a note-on, and stable sorting keeps file
                // order otherwise, so a note struck again on the same tick ends before it
                // restarts.
                return a.message.isNoteOff() && b.message.isNoteOn();
            });

            return track;
        }

        /** Ticks to seconds through the tempo map, giving exactly what the framework
            computes, but in one pass: the seconds at every tempo mark are added up
            once, in the same order, instead of for every event. */
        class TempoMap
        {
        public:
            // For SMPTE the high byte is a negative frame rate and the low byte ticks per frame:
            // 0xE728 gives -25 and 40, so 1000 ticks a second and no tempo map. Otherwise the
            // division is ticks per quarter note.
            TempoMap (std::vector<TempoMark> marks, int timeFormat) : smpte (timeFormat < 0)
            {
                if (smpte)
                {
                    ticksPerSecond = (double) (-(timeFormat >> 8) * (timeFormat & 0xff));
                    return;
                }

                // tickLength is quarter notes per tick, so seconds per tick is tickLength times
                // seconds per quarter; at 480 ticks per quarter and the default 0.5 s, a tick
                // lasts about 1.04 ms.
                tickLength = 1.0 / (timeFormat & 0x7fff);
                auto secondsPerTick = 0.5 * tickLength;   // 120 beats per minute until a tempo is set
                double seconds = 0.0, lastTick = 0.0;

                // Marks sharing a tick collapse into one point whose rate is the last tempo at
                // that tick; its seconds use the rate in force before it. At 480 ticks per
                // quarter, a tempo mark at tick 960 gives a point at 960 × 0.5 / 480 = 1.0 s.
                for (size_t i = 0; i < marks.size();)
                {
                    const auto tick = (double) marks[i].tick;
                    seconds += (tick - lastTick) * secondsPerTick;
                    lastTick = tick;

                    for (; i < marks.size() && (double) marks[i].tick == tick; ++i)
                        if (marks[i].secondsPerQuarter >= 0.0)
                            secondsPerTick = tickLength * marks[i].secondsPerQuarter;

                    points.push_back ({ tick, seconds, secondsPerTick });
                }

                initialSecondsPerTick = 0.5 * tickLength;
            }

            double toSeconds (juce::int64 tickNumber) const
            {
                const auto tick = (double) tickNumber;

                if (smpte)
                    return tick / ticksPerSecond;

                // The last tempo point strictly before the tick.
                const auto after = std::lower_bound (points.begin(), points.end(), tick,
                                                     [] (const Point& p, double t) { return p.tick < t; });
                // Before the first point, or with no marks at all, 120 beats per minute applies
                // from tick zero.
                if (after == points.begin())
                    return tick * initialSecondsPerTick;

                const auto& point = *(after - 1);
                return point.seconds + (tick - point.tick) * point.secondsPerTick;
            }

        private:
            struct Point { double tick, seconds, secondsPerTick; };

            bool smpte;
            double ticksPerSecond = 1.0, tickLength = 1.0, initialSecondsPerTick = 0.5;
            std::vector<Point> points;
        };

        /** RIFF MIDI: "RIFF", a length, "RMID", then chunks; the MIDI file itself is the "data" chunk. */
        void enterRiffMidi (Reader& in)
        {
            // Skips "RIFF" and its length; the form type must then be RMID.
            in.skip (8, "is not a standard MIDI file");
            if (in.bigEndian (4, "is not a standard MIDI file") != 0x524d4944) // "RMID"
                throw Broken { "is not a standard MIDI file" };

            while (in.remaining() >= 8)
            {
                const auto id = in.bigEndian (4, "is not a standard MIDI file");
                // IDs are compared as big-endian ASCII, but RIFF lengths are little-endian, so the
                // big-endian read is byte-swapped.
                const auto length = juce::ByteOrder::swap (in.bigEndian (4, "is not a standard MIDI file")); // RIFF is little-endian
                const auto* data = in.skip (length, "has a RIFF chunk that runs past the end of the file");

                // The Reader is replaced by one over this chunk alone, so the MIDI parse that
                // follows sees nothing else of the RIFF file.
                if (id == 0x64617461) // "data"
                {
                    in = Reader (data, length);
                    return;
                }
            }

            throw Broken { "is not a standard MIDI file" };
        }

        Contents parseFile (Reader in)
        {
            if (in.remaining() >= 4 && std::memcmp (in.position(), "RIFF", 4) == 0)
                enterRiffMidi (in);

            if (in.remaining() < 4 || std::memcmp (in.position(), "MThd", 4) != 0)
                throw Broken { "is not a standard MIDI file" };

            in.skip (4, "is not a standard MIDI file");
            // A header longer than 6 bytes is allowed; the extra bytes are skipped with the rest.
            const auto headerLength = in.bigEndian (4, "is not a standard MIDI file (its header is cut short)");
            if (headerLength < 6)
                throw Broken { "is not a standard MIDI file (its header is too short)" };

            const auto* header = in.skip (headerLength, "is not a standard MIDI file (its header is cut short)");
            const auto format = ((int) header[0] << 8) | header[1];
            const auto declaredTracks = ((int) header[2] << 8) | header[3];
            // Read as a signed 16-bit value: the top bit set means SMPTE timing.
            const auto timeFormat = (short) (((int) header[4] << 8) | header[5]);

            if (format > 2)
                throw Broken { "is of an unknown format (" + juce::String (format) + ")" };
            if (declaredTracks == 0)
                throw Broken { "holds no tracks" };
            if (format == 0 && declaredTracks != 1)
                throw Broken { "is of format 0 but declares " + juce::String (declaredTracks) + " tracks" };
            if (timeFormat == 0)
                throw Broken { "has a time division of zero" };

            if (timeFormat < 0)
            {
                // The high byte is a two's-complement negative frame rate; only 24, 25, 29 and 30
                // pass, and zero ticks per frame would leave ticksPerSecond at zero.
                const auto framesPerSecond = -(timeFormat >> 8);
                if ((framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 && framesPerSecond != 30)
                    || (timeFormat & 0xff) == 0)
                    throw Broken { "has an invalid SMPTE time division" };
            }

            std::vector<Track> tracks;

            while (! in.atEnd())
            {
                if (in.remaining() < 8)
                    throw Broken { "ends in the middle of a chunk" };

                // Chunks of other types are skipped whole; only MTrk chunks count as tracks.
                const auto isTrack = std::memcmp (in.position(), "MTrk", 4) == 0;
                in.skip (4, "ends in the middle of a chunk");
                const auto length = in.bigEndian (4, "ends in the middle of a chunk");
                const auto* data = in.skip (length, "has a chunk that runs past the end of the file");

                if (isTrack)
                    tracks.push_back (readTrack (Reader (data, length)));
            }

            // Compared after every chunk is read, so a file with extra or missing tracks is
            // refused.
            if ((int) tracks.size() != declaredTracks)
                throw Broken { "declares " + juce::String (declaredTracks) + " tracks but holds " + juce::String ((int) tracks.size()) };

            // The tempo map from every track, as the framework builds it: tempo
            // changes in time order, then time signatures after them at equal times.
            std::vector<TempoMark> tempos, signatures, marks;
            for (auto& track : tracks)
            {
                tempos.insert (tempos.end(), track.tempos.begin(), track.tempos.end());
                signatures.insert (signatures.end(), track.timeSignatures.begin(), track.timeSignatures.end());
            }

            // Stable sorts keep marks in track order at equal ticks, and std::merge takes from the
            // first range on ties, which puts tempos before time signatures at the same tick.
            const auto byTick = [] (const TempoMark& a, const TempoMark& b) { return a.tick < b.tick; };
            std::stable_sort (tempos.begin(), tempos.end(), byTick);
            std::stable_sort (signatures.begin(), signatures.end(), byTick);
            std::merge (tempos.begin(), tempos.end(), signatures.begin(), signatures.end(), std::back_inserter (marks), byTick);

            const TempoMap tempoMap (std::move (marks), timeFormat);

            // Every track's kept messages in seconds, then all tracks merged in time order.
            std::vector<juce::MidiMessage> merged;
            Contents contents;

            for (auto& track : tracks)
            {
                for (auto& event : track.events)
                {
                    const auto seconds = tempoMap.toSeconds (event.tick);
                    // Every event, meta and SysEx included, extends endSeconds, so the piece lasts
                    // until its last event of any kind, even after the last note.
                    contents.endSeconds = std::max (contents.endSeconds, seconds);

                    if (event.kept)
                        merged.push_back (event.message.withTimeStamp (seconds));
                }
            }

            // Stable: messages at the same time keep track order, then their order within the
            // track.
            std::stable_sort (merged.begin(), merged.end(), [] (const juce::MidiMessage& a, const juce::MidiMessage& b)
            {
                return a.getTimeStamp() < b.getTimeStamp();
            });

            // In time order, each one is added at the end: linear in the number of messages.
            for (const auto& message : merged)
                contents.messages.addEvent (message);

            return contents;
        }
    }

    // The size is checked before any byte is read; each reason reads as a predicate to follow a
    // file name, as read uses it.
    std::variant<Contents, juce::String> parse (const void* data, size_t size)
    {
        if (size > maxFileBytes)
            return juce::String ("is larger than ") + juce::String ((int) (maxFileBytes >> 20)) + " MiB";

        try
        {
            return parseFile (Reader (static_cast<const juce::uint8*> (data), size));
        }
        catch (const Broken& broken)
        {
            return broken.reason;
        }
    }

    std::variant<Contents, juce::String> read (const juce::File& file)
    {
        if (! file.existsAsFile())
            return "no MIDI file at " + file.getFullPathName();

        juce::FileInputStream stream (file);
        if (! stream.openedOk())
            return "cannot read " + file.getFullPathName();

        // One byte more than allowed tells a file that is too large, without reading it whole.
        juce::MemoryBlock data;
        // Reads at most maxFileBytes plus one, so parse sees an oversized file by its size and
        // refuses it.
        stream.readIntoMemoryBlock (data, (ssize_t) maxFileBytes + 1);
        if (stream.getStatus().failed())
            return "cannot read " + file.getFullPathName();

        // Prefixes the path, so a reason such as "is not a standard MIDI file" becomes a sentence
        // about this file.
        auto result = parse (data.getData(), data.getSize());
        if (auto* reason = std::get_if<juce::String> (&result))
            return file.getFullPathName() + " " + *reason;

        return result;
    }
}
