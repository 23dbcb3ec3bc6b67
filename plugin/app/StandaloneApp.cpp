// The app's application object: the framework's standalone application,
// except that its window is ours (see StandaloneWindow). The settings file is
// the framework's, at the same place, so that earlier settings carry over.
#include "StandaloneWindow.h"

namespace
{
    class StandaloneApp final : public juce::JUCEApplication
    {
    public:
        StandaloneApp()
        {
            juce::PropertiesFile::Options options;
            options.applicationName = getApplicationName();
            options.filenameSuffix = ".settings";
            options.folderName = "~/.config";
            appProperties.setStorageParameters (options);
        }

        const juce::String getApplicationName() override            { return JucePlugin_Name; }
        const juce::String getApplicationVersion() override         { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override                  { return true; }
        void anotherInstanceStarted (const juce::String&) override  {}

        void initialise (const juce::String&) override
        {
            window = std::make_unique<StandaloneWindow> (getApplicationName(),
                                                         juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                                         appProperties.getUserSettings(), false);
            window->setVisible (true);
        }

        void shutdown() override
        {
            window = nullptr;
            appProperties.saveIfNeeded();
        }

        void systemRequestedQuit() override
        {
            if (window != nullptr)
                window->pluginHolder->savePluginState();

            // A dialog still open is closed first, then the quit is asked again.
            if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            {
                juce::Timer::callAfterDelay (100, []
                {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
            }
            else
            {
                quit();
            }
        }

    private:
        juce::ApplicationProperties appProperties;
        std::unique_ptr<StandaloneWindow> window;
    };
}

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}
