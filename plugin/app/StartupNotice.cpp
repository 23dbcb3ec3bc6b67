/*
 * Holds one pending notice behind a spin lock: post overwrites it, and take returns and clears it
 * in one locked step.
 */
#include "StartupNotice.h"

namespace StartupNotice
{
    namespace
    {
        juce::SpinLock lock;
        juce::String pending;
    }

    void post (const juce::String& message)
    {
        const juce::SpinLock::ScopedLockType scope (lock);
        pending = message;
    }

    juce::String take()
    {
        const juce::SpinLock::ScopedLockType scope (lock);
        return std::exchange (pending, {});
    }
}
