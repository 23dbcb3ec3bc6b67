/*
 * Loads head-response sets on a thread of its own and hands them to the binaural stage. Callers
 * set the file and options under the mutex and call request, which raises a request counter and
 * wakes the thread. run notes that counter, reads, then raises the dealt-with counter that
 * waitUntilDone waits on. readAndHandOver takes a snapshot of the file, options and rate, skips
 * the read when that exact combination was handed over last, and falls back to the default set
 * when the chosen one fails.
 */
#include "HrirLoader.h"

namespace
{
    // Options count as equal when their one flag matches, and that is what readAndHandOver
    // compares with the options it handed over last.
    bool operator== (const HrirSet::Options& a, const HrirSet::Options& b)
    {
        return a.diffuseFieldEqualised == b.diffuseFieldEqualised;
    }
}

HrirLoader::HrirLoader (BinauralOutputStage& s, Report r)
    : juce::Thread ("qelvane head responses"), stage (s), report (std::move (r))
{
}

HrirLoader::~HrirLoader()
{
    // A read in progress looks at this often and stops within moments, so
    // the thread is waited for, however long that takes, and never killed.
    signalThreadShouldExit();
    // Without this signal, a thread parked in wanted.wait (-1) would never see the exit flag.
    wanted.signal();
    stopThread (-1);
}

void HrirLoader::setFile (const juce::File& newFile)
{
    const std::lock_guard<std::mutex> scope (lock);
    file = newFile;
}

juce::File HrirLoader::getFile() const
{
    const std::lock_guard<std::mutex> scope (lock);
    return file;
}

void HrirLoader::setOptions (HrirSet::Options newOptions)
{
    const std::lock_guard<std::mutex> scope (lock);
    options = newOptions;
}

void HrirLoader::readAgain()
{
    const std::lock_guard<std::mutex> scope (lock);
    // A recorded rate of zero never matches, because a read only goes ahead when the stage's rate
    // is above zero, so the next read is not skipped.
    handedOverRate = 0.0;
}

void HrirLoader::request()
{
    {
        const std::lock_guard<std::mutex> scope (lock);
        ++numRequested;
    }

    if (! isThreadRunning())
        startThread();

    wanted.signal();
}

bool HrirLoader::waitUntilDone (int timeoutMilliseconds)
{
    std::unique_lock<std::mutex> scope (lock);
    // Only requests made before this call are waited for; later ones raise numRequested but not
    // this target.
    const auto target = numRequested;
    return dealtWith.wait_for (scope, std::chrono::milliseconds (timeoutMilliseconds),
                               [&] { return numDealtWith >= target; });
}

void HrirLoader::run()
{
    while (! threadShouldExit())
    {
        wanted.wait (-1);

        if (threadShouldExit())
            break;

        std::uint64_t asked = 0;
        {
            const std::lock_guard<std::mutex> scope (lock);
            // Taken before reading, so a request that arrives during the read is not marked dealt
            // with by it, and its signal brings the loop round again.
            asked = numRequested;
        }

        readAndHandOver();

        {
            const std::lock_guard<std::mutex> scope (lock);
            numDealtWith = std::max (numDealtWith, asked);
        }
        dealtWith.notify_all();
    }

    // Whoever waits is not kept waiting by a loader that has gone.
    {
        const std::lock_guard<std::mutex> scope (lock);
        numDealtWith = numRequested;
    }
    dealtWith.notify_all();
}

void HrirLoader::readAndHandOver()
{
    const auto sampleRate = stage.getSampleRate();
    juce::File chosen;
    HrirSet::Options chosenOptions;
    {
        const std::lock_guard<std::mutex> scope (lock);
        chosen = file;
        chosenOptions = options;
        if (sampleRate <= 0.0 || (chosen == handedOverFile && sampleRate == handedOverRate && chosenOptions == handedOverOptions))
            return; // not prepared yet (prepareToPlay asks again), or done already
    }

    const auto shouldStop = [this] { return threadShouldExit(); };
    // An empty file means the default set, and then there is nothing to fall back on.
    const auto useDefault = chosen == juce::File();
    auto result = HrirSet::load (useDefault ? HrirSet::defaultFile() : chosen, sampleRate, chosenOptions, shouldStop);

    // A read cut short by the exit is neither offered nor recorded, so it is redone if the loader
    // runs again.
    if (threadShouldExit())
        return;

    if (auto* problem = std::get_if<juce::String> (&result); problem != nullptr && ! useDefault)
    {
        // The user's own set gives way to the default one.
        auto fallback = HrirSet::load (HrirSet::defaultFile(), sampleRate, chosenOptions, shouldStop);
        if (threadShouldExit())
            return;

        if (report)
            report (chosen.getFileName() + " " + *problem + "; the default head is used"
                    + (std::holds_alternative<juce::String> (fallback) ? juce::String (", which cannot be read either") : juce::String()));
        result = std::move (fallback);
    }
    else if (problem != nullptr && report)
    {
        report ("The default head responses " + *problem + "; headphones 3-D plays in stereo");
    }

    if (auto* set = std::get_if<std::unique_ptr<HrirSet>> (&result))
        stage.offer (std::move (*set));

    // Recorded even when nothing could be read, so the same failing choice is not read again until
    // the file, options or rate change or readAgain is called.
    const std::lock_guard<std::mutex> scope (lock);
    handedOverFile = chosen;
    handedOverRate = sampleRate;
    handedOverOptions = chosenOptions;
}
