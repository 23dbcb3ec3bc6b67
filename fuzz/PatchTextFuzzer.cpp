// The XML text of a patch inside a valid blob header, so that the mutations
// work on the document: values, IDs, nesting, entities, encodings.
#include "FuzzHelpers.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryOutputStream blob;
    blob.write ("VC2!", 4);
    blob.writeInt ((int) size);
    blob.write (data, size);
    blob.writeByte (0);

    FuzzHelpers::loadAndCheck (FuzzHelpers::processor(), blob.getData(), blob.getDataSize());
    return 0;
}
