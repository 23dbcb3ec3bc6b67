#pragma once

#include "BinauralOutputStage.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>

/**
    Reads the sets of head responses the binaural stage plays, off the audio
    thread: at once (loadNow, while no block is rendered: in prepareToPlay) or
    on a thread of its own (request, from the message thread, while audio
    plays). A set already handed over for the file and the stage's rate is not
    read again, so that a request and a prepareToPlay that cross do not hand
    over the same set twice. A file that cannot be used gives way to the
    default set, and the user is told why in one line, through the report
    callback, which may be called from the loader's thread.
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

    /** The next load reads the file even if it has been read for this rate
        (the user chose it again, perhaps after putting it back). */
    void readAgain();

    /** While no block is rendered: reads the set for the stage's sample rate and hands it over. */
    void loadNow();

    /** Message thread: reads the set on the loader's thread and hands it over when ready. */
    void request();

private:
    void run() override;
    void readAndHandOver();

    BinauralOutputStage& stage;
    Report report;

    mutable std::mutex lock;
    juce::File file, handedOverFile;
    double handedOverRate = 0.0;
    std::mutex loading;
    juce::WaitableEvent wanted;

    JUCE_DECLARE_NON_COPYABLE (HrirLoader)
};
