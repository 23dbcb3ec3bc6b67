#include "HrirLoader.h"

HrirLoader::HrirLoader (BinauralOutputStage& s, Report r)
    : juce::Thread ("qelvane head responses"), stage (s), report (std::move (r))
{
}

HrirLoader::~HrirLoader()
{
    signalThreadShouldExit();
    wanted.signal();
    stopThread (10000);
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

void HrirLoader::readAgain()
{
    const std::lock_guard<std::mutex> scope (lock);
    handedOverRate = 0.0;
}

void HrirLoader::loadNow()
{
    readAndHandOver();
}

void HrirLoader::request()
{
    if (! isThreadRunning())
        startThread();

    wanted.signal();
}

void HrirLoader::run()
{
    while (! threadShouldExit())
    {
        wanted.wait (-1);

        if (! threadShouldExit())
            readAndHandOver();
    }
}

void HrirLoader::readAndHandOver()
{
    const std::lock_guard<std::mutex> oneAtATime (loading);
    const auto sampleRate = stage.getSampleRate();
    juce::File chosen;
    {
        const std::lock_guard<std::mutex> scope (lock);
        chosen = file;
        if (sampleRate <= 0.0 || (chosen == handedOverFile && sampleRate == handedOverRate))
            return; // not prepared yet (prepareToPlay loads it), or done already
    }

    const auto useDefault = chosen == juce::File();
    auto result = HrirSet::load (useDefault ? HrirSet::defaultFile() : chosen, sampleRate);

    if (auto* problem = std::get_if<juce::String> (&result); problem != nullptr && ! useDefault)
    {
        // The user's own set gives way to the default one.
        auto fallback = HrirSet::load (HrirSet::defaultFile(), sampleRate);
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

    const std::lock_guard<std::mutex> scope (lock);
    handedOverFile = chosen;
    handedOverRate = sampleRate;
}
