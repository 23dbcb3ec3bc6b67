/*
 * Parses a saved state's XML with expat and builds a juce::XmlElement tree only from text that
 * passes a size limit, a nesting limit and a ban on document types. The anonymous TreeBuilder is
 * handed to expat as user data. The start and end callbacks grow the tree and keep the stack of
 * open elements, and any callback that finds a problem records it and stops the parser. parse is
 * shared by the public readers: read unpacks a blob's header and passes its text to parseText,
 * which also requires a PARAMETERS root, while checkDocument accepts any root but refuses
 * processing instructions.
 */
#include "StateReader.h"

#include <expat.h>

#include <vector>

namespace StateReader
{
    namespace
    {
        constexpr juce::uint32 blobMagic = 0x21324356; // "VC2!", little-endian
        // The magic word and the 32-bit text length, four bytes each, come before the text.
        constexpr size_t headerBytes = 8;

        /** Builds the framework's element tree from expat's events. */
        struct TreeBuilder
        {
            explicit TreeBuilder (XML_Parser p) : parser (p) {}


            void refuse (Problem why)
            {
                // Only the first reason is kept, so a callback that runs after it cannot replace
                // it.
                if (problem == Problem::none)
                    problem = why;

                XML_StopParser (parser, XML_FALSE);
            }

            XML_Parser parser;
            std::unique_ptr<juce::XmlElement> root;
            std::vector<juce::XmlElement*> openElements;   // from the root down to the element being read
            Problem problem = Problem::none;
        };

        void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
        {
            auto& builder = *static_cast<TreeBuilder*> (userData);

            // With eight elements already open, a ninth start is refused, so a document may nest
            // exactly maxNestingDepth levels.
            if ((int) builder.openElements.size() >= maxNestingDepth)
            {
                builder.refuse (Problem::tooDeep);
                return;
            }

            auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));

            // Expat passes attributes as a null-terminated array of alternating names and values.
            for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
                element->setAttribute (juce::Identifier (juce::String::fromUTF8 (attribute[0])),
                                       juce::String::fromUTF8 (attribute[1]));

            // The pointer is taken before the element is moved or released, so it still points at
            // the element once the root or a parent owns it.
            auto* opened = element.get();

            if (builder.openElements.empty())
                builder.root = std::move (element);
            else
                builder.openElements.back()->addChildElement (element.release());

            builder.openElements.push_back (opened);
        }

        void XMLCALL endElement (void* userData, const XML_Char*)
        {
            auto& builder = *static_cast<TreeBuilder*> (userData);

            if (! builder.openElements.empty())
                builder.openElements.pop_back();
        }

        // A state never has a document type; refusing one shuts out entity
        // declarations, and with them every entity-expansion attack.
        void XMLCALL refuseDocumentType (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<TreeBuilder*> (userData)->refuse (Problem::malformed);
        }

        void XMLCALL refuseProcessingInstruction (void* userData, const XML_Char*, const XML_Char*)
        {
            static_cast<TreeBuilder*> (userData)->refuse (Problem::malformed);
        }

        /** The document's root element, of any name, or why there is none. */
        Result parse (const char* text, size_t length, bool refuseProcessingInstructions)
        {
            // Checked before a parser is created, so an oversized text is never read, and the int
            // cast for XML_Parse below always fits.
            if (length > maxStateBytes)
                return { {}, Problem::tooLarge };

            // The text is UTF-8 whatever its declaration says, as the framework writes and reads it.
            std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"),
                                                                                                  &XML_ParserFree);
            if (parser == nullptr)
                return { {}, Problem::malformed };

            TreeBuilder builder (parser.get());
            XML_SetUserData (parser.get(), &builder);
            XML_SetElementHandler (parser.get(), startElement, endElement);
            XML_SetStartDoctypeDeclHandler (parser.get(), refuseDocumentType);

            if (refuseProcessingInstructions)
                XML_SetProcessingInstructionHandler (parser.get(), refuseProcessingInstruction);

            // The whole text is given as one final chunk.
            const auto status = XML_Parse (parser.get(), text, (int) length, XML_TRUE);

            // Checked before the status, because stopping the parser also makes the status an
            // error, and the specific reason must win over malformed.
            if (builder.problem != Problem::none)
                return { {}, builder.problem };

            if (status != XML_STATUS_OK || builder.root == nullptr)
                return { {}, Problem::malformed };

            return { std::move (builder.root), Problem::none };
        }
    }

    Result parseText (const char* text, size_t length)
    {
        auto result = parse (text, length, false);

        // Any parse failure becomes notAState, and so does a root of another name, compared
        // without regard to case; tooLarge and tooDeep pass through unchanged.
        if (result.problem == Problem::malformed
            || (result.document != nullptr && ! result.document->getTagName().equalsIgnoreCase ("PARAMETERS")))
            return { {}, Problem::notAState };

        return result;
    }

    Problem checkDocument (const char* text, size_t length)
    {
        // Only the problem is returned; the tree that was built is dropped.
        return parse (text, length, true).problem;
    }

    Result read (const void* data, size_t sizeInBytes)
    {
        if (sizeInBytes > maxStateBytes)
            return { {}, Problem::tooLarge };

        // A blob of eight bytes or fewer has a header but no text.
        if (data == nullptr || sizeInBytes <= headerBytes || juce::ByteOrder::littleEndianInt (data) != blobMagic)
            return { {}, Problem::notAState };

        const auto storedLength = (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);
        // Zero is refused, and so is any stored length of 2^31 or more, which turns negative in
        // the cast.
        if (storedLength <= 0)
            return { {}, Problem::notAState };

        // A length beyond the data is cut to what is there, and the text ends at
        // its first zero byte, as the framework reads it.
        const auto* text = static_cast<const char*> (data) + headerBytes;
        // For example, a stored length of 100 in a 58-byte blob leaves 50 bytes of text to search
        // and parse.
        const auto available = juce::jmin (sizeInBytes - headerBytes, (size_t) storedLength);
        const auto* end = static_cast<const char*> (std::memchr (text, 0, available));

        return parseText (text, end != nullptr ? (size_t) (end - text) : available);
    }

    juce::String describe (Problem problem)
    {
        switch (problem)
        {
            case Problem::tooLarge:  return "is larger than 1 MiB";
            case Problem::tooDeep:   return "is nested too deeply";
            case Problem::notAState: return "is not a qelvane state";
            case Problem::malformed: return "is not XML that qelvane could have written";
            case Problem::none:      break;
        }

        return {};
    }
}
