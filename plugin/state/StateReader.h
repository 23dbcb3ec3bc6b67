#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/**
    Reads a saved state (what hosts keep, and what a patch file holds) without
    trusting a byte of it.

    A state blob is the framework's packed XML: "VC2!", the text's length as a
    little-endian 32-bit number, the UTF-8 text and a zero byte. The framework's
    own XML parser can be made to loop for ever, to read past the end of its
    input and to overflow the stack by such a blob, so the text is parsed here
    with expat instead, a small, much-fuzzed parser that keeps its own stack:
    its size is bounded, its nesting is bounded, and it never leaves the bytes
    it was given. Only a document that passes reaches the framework.
*/
namespace StateReader
{
    /** No real state comes near this (one is under 2 KB); anything larger is refused unread. */
    constexpr size_t maxStateBytes = 1 << 20;

    /** The state is two levels deep; a little room is left for what a later version may keep. */
    constexpr int maxNestingDepth = 8;

    enum class Problem
    {
        none,
        tooLarge,     // more than maxStateBytes
        notAState,    // no magic, no text, not well-formed XML, or another root than "PARAMETERS"
        tooDeep,      // elements nested deeper than maxNestingDepth
        malformed     // (checkDocument) not well-formed XML, or with a document type or a processing instruction
    };

    struct Result
    {
        std::unique_ptr<juce::XmlElement> document;   // the "PARAMETERS" element, or nothing
        Problem problem = Problem::none;
    };

    /** Unpacks a state blob and parses its document. */
    Result read (const void* data, size_t sizeInBytes);

    /** The document inside a blob's text alone (no header), with the same checks. */
    Result parseText (const char* text, size_t length);

    /** Whether an XML document with any root passes the same checks and holds
        no processing instruction: for a document that the framework's own
        parser will read afterwards (the standalone's settings file), which a
        processing instruction inside an element sends round for ever. */
    Problem checkDocument (const char* text, size_t length);

    /** A few words for the user on why a document was refused, e.g. "is larger than 1 MiB". */
    juce::String describe (Problem);
}
