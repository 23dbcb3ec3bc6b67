/*
 * Replaces the standalone window's options-button handler. It builds the framework's popup menu,
 * opens an AudioSettingsPanel in a non-modal dialog for the audio settings item, and passes every
 * other chosen item to the inherited handleMenuResult. Because the menu is shown asynchronously,
 * its callback first checks that the window still exists.
 */
#include "StandaloneWindow.h"
#include "AudioSettingsPanel.h"

namespace
{
    // Numbering starts at 1 because the menu reports 0 when it is dismissed. Items other than the
    // first go to handleMenuResult, so these ids must match the ones it expects.
    enum MenuItem { audioSettings = 1, saveState, loadState, resetState };
}

void StandaloneWindow::buttonClicked (juce::Button*)
{
    // The framework's menu, word for word; only the first item is answered here.
    juce::PopupMenu menu;
    menu.addItem (audioSettings, TRANS ("Audio/MIDI Settings..."));
    menu.addSeparator();
    menu.addItem (saveState, TRANS ("Save current state..."));
    menu.addItem (loadState, TRANS ("Load a saved state..."));
    menu.addSeparator();
    menu.addItem (resetState, TRANS ("Reset to default state"));

    menu.showMenuAsync (juce::PopupMenu::Options(),
                        [window = juce::Component::SafePointer<StandaloneWindow> (this)] (int chosen)
                        {
                            // The SafePointer becomes null if the window was deleted while the
                            // menu was open.
                            if (window == nullptr || chosen == 0)
                                return;

                            if (chosen == audioSettings)
                                window->showAudioSettings();
                            else
                                window->handleMenuResult (chosen);
                        });
}

void StandaloneWindow::showAudioSettings()
{
    juce::DialogWindow::LaunchOptions options;
    // The dialog owns the panel and deletes it when it closes.
    options.content.setOwned (new AudioSettingsPanel (getDeviceManager()));
    options.dialogTitle = TRANS ("Audio/MIDI Settings");
    options.dialogBackgroundColour = options.content->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.launchAsync();
}
