/*
 * Parses an OSC packet with a bounds-checked cursor and appends each message to the caller's array
 * as a juce::OSCMessage. Bytes moves through the packet four bytes at a time and refuses any read
 * that would pass its end or find non-zero padding. readElement tells a bundle from a message by
 * peeking at the first string, and it recurses into each sized bundle element with its own Bytes.
 * readMessage reads an address, a type-tag string and the arguments the tags name. read clears the
 * array on any failure, so a packet refused midway delivers none of the messages already appended.
 */
#include "OscPacketReader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace
{
    /** Reads big-endian words and padded strings, never past the end it is given. */
    class Bytes
    {
    public:
        Bytes (const char* begin, const char* end) : at (begin), end (end) {}

        bool exhausted() const noexcept { return at == end; }
        size_t remaining() const noexcept { return (size_t) (end - at); }

        bool word (juce::uint32& value) noexcept
        {
            if (remaining() < 4)
                return false;
            value = juce::ByteOrder::bigEndianInt (at);
            at += 4;
            return true;
        }

        bool doubleWord (juce::uint64& value) noexcept
        {
            juce::uint32 high = 0, low = 0;
            if (! word (high) || ! word (low))
                return false;
            value = ((juce::uint64) high << 32) | low;
            return true;
        }

        /** A string up to its terminator, then the zeros padding it to four bytes. */
        bool string (const char*& text, size_t& length) noexcept
        {
            // The search stays within the remaining bytes, so an unterminated string fails instead
            // of running past the end.
            const auto* terminator = static_cast<const char*> (std::memchr (at, 0, remaining()));
            if (terminator == nullptr)
                return false;

            text = at;
            length = (size_t) (terminator - at);
            // The terminator counts toward the padding: "/ypr" has length 4, so five bytes are
            // padded to eight, and bytes four to seven must all be zero.
            return skipPadded (length + 1);
        }

        /** A span of bytes, then the zeros padding it to four bytes. */
        bool span (size_t length, const char*& bytes) noexcept
        {
            bytes = at;
            return length <= remaining() && skipPadded (length);
        }

        /** A part of the packet of a given length, as bytes of its own. */
        bool part (size_t length, Bytes& inner) noexcept
        {
            if (length > remaining())
                return false;
            // The outer cursor moves past the part, which the caller then reads against its own
            // end.
            inner = Bytes (at, at + length);
            at += length;
            return true;
        }

    private:
        bool skipPadded (size_t length) noexcept
        {
            // Rounds up to a multiple of four: 5 becomes 8, and 4 stays 4.
            const auto padded = (length + 3) & ~(size_t) 3;
            if (padded > remaining())
                return false;
            for (auto i = length; i < padded; ++i)
                if (at[i] != 0)
                    return false;
            at += padded;
            return true;
        }

        const char* at;
        const char* end;
    };

    bool isAddress (const char* text, size_t length)
    {
        if (length < 1 || text[0] != '/')
            return false;
        // With a signed char, bytes above 0x7F are negative and fail the first test; with an
        // unsigned char they fail the second. Only printable ASCII other than space passes.
        for (size_t i = 0; i < length; ++i)
            if (text[i] <= ' ' || text[i] > '~')
                return false;
        return true;
    }

    bool readMessage (Bytes& bytes, juce::Array<juce::OSCMessage>& messages)
    {
        const char* address = nullptr;
        const char* tags = nullptr;
        size_t addressLength = 0, numTags = 0;
        // The tag string includes its leading comma, so numTags is one more than the number of
        // arguments.
        if (! bytes.string (address, addressLength) || ! isAddress (address, addressLength)
            || ! bytes.string (tags, numTags) || numTags < 1 || tags[0] != ',')
            return false;

        // The framework's pattern refuses, by throwing, some characters OSC does not allow.
        std::optional<juce::OSCAddressPattern> pattern;
        try { pattern.emplace (juce::String (address, addressLength)); }
        catch (const juce::OSCFormatError&) { return false; }

        juce::OSCMessage message { *pattern };
        for (size_t t = 1; t < numTags; ++t)
        {
            juce::uint32 word = 0;
            juce::uint64 doubleWord = 0;
            switch (tags[t])
            {
                case 'i':
                    if (! bytes.word (word)) return false;
                    message.addInt32 ((juce::int32) word);
                    break;

                case 'f':
                {
                    if (! bytes.word (word)) return false;
                    float value;
                    // Copying the bits keeps the word's IEEE float value, where a cast would
                    // convert the integer instead.
                    std::memcpy (&value, &word, sizeof (value));
                    message.addFloat32 (value);
                    break;
                }

                case 'd':
                {
                    if (! bytes.doubleWord (doubleWord)) return false;
                    double value;
                    std::memcpy (&value, &doubleWord, sizeof (value));
                    // Beyond a float's range (or not a number) it is no value a tracker means: not a number.
                    message.addFloat32 (std::abs (value) <= std::numeric_limits<float>::max() ? (float) value
                                                                                              : std::numeric_limits<float>::quiet_NaN());
                    break;
                }

                case 's':
                {
                    const char* text = nullptr;
                    size_t length = 0;
                    // Invalid UTF-8 refuses the whole message, and with it the packet.
                    if (! bytes.string (text, length) || ! juce::CharPointer_UTF8::isValidString (text, (int) length))
                        return false;
                    message.addString (juce::String (juce::CharPointer_UTF8 (text), length));
                    break;
                }

                case 'b':
                {
                    const char* blob = nullptr;
                    // The blob's size word comes first, then that many bytes padded to four; a
                    // size larger than what remains fails in span.
                    if (! bytes.word (word) || ! bytes.span (word, blob)) return false;
                    message.addBlob (juce::MemoryBlock (blob, word));
                    break;
                }

                default:
                    return false;
            }
        }

        // A message is as long as its parts: nothing may follow.
        if (! bytes.exhausted())
            return false;

        messages.add (std::move (message));
        return true;
    }

    bool readElement (Bytes& bytes, int depth, juce::Array<juce::OSCMessage>& messages)
    {
        // Reading from a copy leaves bytes at its start, so a packet that is not a bundle is read
        // as a message from its first byte.
        Bytes peek = bytes;
        const char* tag = nullptr;
        size_t length = 0;
        if (! (peek.string (tag, length) && length == 7 && std::memcmp (tag, "#bundle", 7) == 0))
            return readMessage (bytes, messages);

        // A bundle: its time tag (the head is turned when it arrives), then elements, each with its size.
        juce::uint64 timeTag = 0;
        // Depths 0 to 3 may hold a bundle, so bundles nest at most four deep. The time tag is
        // read, then ignored.
        if (depth >= OscPacketReader::deepestBundle || ! peek.doubleWord (timeTag))
            return false;

        while (! peek.exhausted())
        {
            juce::uint32 size = 0;
            Bytes element (nullptr, nullptr);
            // Each element must be non-empty, a multiple of four and inside the bundle. A bundle
            // with only its time tag passes with no messages.
            if (! peek.word (size) || size == 0 || size % 4 != 0 || ! peek.part (size, element)
                || ! readElement (element, depth + 1, messages))
                return false;
        }

        // bytes advances only after the whole bundle has been read.
        bytes = peek;
        return true;
    }
}

bool OscPacketReader::read (const void* data, size_t size, juce::Array<juce::OSCMessage>& messages)
{
    // The array is cleared first so that messages from an earlier packet never stay behind.
    messages.clearQuick();
    if (data == nullptr || size == 0 || size % 4 != 0)
        return false;

    const auto* begin = static_cast<const char*> (data);
    Bytes bytes (begin, begin + size);
    if (readElement (bytes, 0, messages) && bytes.exhausted())
        return true;

    messages.clearQuick();
    return false;
}
