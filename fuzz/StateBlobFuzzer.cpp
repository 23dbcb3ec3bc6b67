// Any bytes a host may hand to setStateInformation.
#include "FuzzHelpers.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = FuzzHelpers::processor();
    FuzzHelpers::loadAndCheck (processor, data, size);
    processor.setStateInformation (data, (int) size);
    (void) processor.takeNotice();
    return 0;
}
