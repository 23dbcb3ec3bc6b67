#pragma once

#include <juce_core/juce_core.h>

/** One line the standalone app has for its user from its start, before any
    window exists (a damaged settings file moved aside, say): the first editor
    that opens shows it in its header. */
namespace StartupNotice
{
    void post (const juce::String& message);

    /** The notice, once: taking it clears it. */
    juce::String take();
}
