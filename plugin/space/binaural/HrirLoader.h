#pragma once

#include "BinauralOutputStage.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

/**
    Reads the sets of head responses the binaural stage plays, on a thread of
    its own, never on a host's: asked for from the message thread or from
    prepareToPlay, it returns at once, and the stage plays what it played
    before (the set it has for the rate, or the stereo placement) until the
    new set is ready and handed over.

    A set already handed over for the file, the options and the stage's rate
    is not read again, so that requests that cross do not hand over the same
    set twice. A file that cannot be used gives way to the default set, and
    the user is told why in one line, through the report callback, which is
    called from the loader's thread.

    Whatever is being read when the loader is destroyed stops at once: the
    reader's process is killed and reaped, the set half made is dropped, and
    the thread ends of itself; none is ever killed.
*/
class HrirLoader final : private juce::Thread
{
public:
    /** How the loading went, for the user; called with what it says. */
    using Report = std::function<void (const juce::String&)>;

    HrirLoader (BinauralOutputStage&, Report);
    ~HrirLoader() override;

    /** The set to play: a SOFA file, or none for the default one. */
    void setFile (const juce::File&);
    juce::File getFile() const;

    /** How sets are made ready (diffuse-field equalised or not). */
    void setOptions (HrirSet::Options);

    /** The next load reads the file even if it has been read for this rate
        (the user chose it again, perhaps after putting it back). */
    void readAgain();

    /** Any thread but the audio thread: reads the set for the stage's rate on
        the loader's thread and hands it over when ready. Returns at once. */
    void request();

    /** Waits until every request made so far has been dealt with (for offline
        renders and tests, which must hear the set from the first sample);
        false if that took longer than the timeout. */
    bool waitUntilDone (int timeoutMilliseconds);

private:
    void run() override;
    void readAndHandOver();

    BinauralOutputStage& stage;
    Report report;

    mutable std::mutex lock;
    std::condition_variable dealtWith;
    juce::File file, handedOverFile;
    HrirSet::Options options, handedOverOptions;
    double handedOverRate = 0.0;
    std::uint64_t numRequested = 0, numDealtWith = 0;
    juce::WaitableEvent wanted;

    JUCE_DECLARE_NON_COPYABLE (HrirLoader)
};
