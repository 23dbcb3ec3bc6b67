#pragma once

#include "HeadOrientation.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

/**
    Hands the head's orientation from whoever sets it (a tracker's thread, the
    message thread, an offline render) to the audio thread without a lock on
    the audio thread's side: a sequence lock. Writers take a spin lock among
    themselves; the reader tries a few times and keeps what it had if a
    writer is in the middle of writing, so it never waits.
*/
class HeadOrientationHandOver
{
public:
    /** Any thread but the audio thread. */
    void set (const HeadOrientation& head) noexcept
    {
        const juce::SpinLock::ScopedLockType lock (writers);
        const auto count = sequence.load (std::memory_order_relaxed);
        sequence.store (count + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);

        values[0].store (head.w, std::memory_order_relaxed);
        values[1].store (head.x, std::memory_order_relaxed);
        values[2].store (head.y, std::memory_order_relaxed);
        values[3].store (head.z, std::memory_order_relaxed);

        sequence.store (count + 2, std::memory_order_release);
    }

    /** Audio thread: the last orientation set, or `kept` while one is being written. */
    HeadOrientation get (const HeadOrientation& kept) const noexcept
    {
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            const auto before = sequence.load (std::memory_order_acquire);
            if ((before & 1) != 0)
                continue;

            const HeadOrientation read { values[0].load (std::memory_order_relaxed), values[1].load (std::memory_order_relaxed),
                                         values[2].load (std::memory_order_relaxed), values[3].load (std::memory_order_relaxed) };
            std::atomic_thread_fence (std::memory_order_acquire);

            if (sequence.load (std::memory_order_relaxed) == before)
                return read;
        }

        return kept;
    }

private:
    juce::SpinLock writers;
    std::atomic<juce::uint32> sequence { 0 };
    std::array<std::atomic<double>, 4> values { 1.0, 0.0, 0.0, 0.0 };

    static_assert (std::atomic<double>::is_always_lock_free);
};
