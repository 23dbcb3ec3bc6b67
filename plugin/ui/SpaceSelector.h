#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The space setting in the editor: a menu of the rooms ("Dry", "Studio",
    "Hall"), a menu of "Stereo", "Headphones 3-D" and "Ambisonics"; with
    headphones or ambisonics, a button whose menu switches head tracking
    (its port, this computer or the network, centring); and, with
    headphones, a button whose menu picks the head responses (Debian's
    dummy head, or a SOFA file of one's own). It follows the state: a host
    that restores one, from whatever thread, is shown on the message thread.
*/
class SpaceSelector final : public juce::Component,
                            private juce::ValueTree::Listener,
                            private juce::AsyncUpdater
{
public:
    explicit SpaceSelector (QelvaneAudioProcessor&);
    ~SpaceSelector() override;

    static constexpr int preferredWidth = 300, preferredHeight = 24;

    void resized() override;

    juce::ComboBox& getRoomBox() { return roomBox; }
    juce::ComboBox& getSpaceBox() { return spaceBox; }

    /** What choosing a SOFA file in the file chooser does. */
    void useHeadResponses (const juce::File&);

    /** The head responses' menu, as the button shows it: the dummy head, the
        chosen file, whether the set is equalised for the diffuse field, and
        the file chooser. */
    juce::PopupMenu makeHeadMenu();

    /** The head tracking menu, as the button shows it. */
    juce::PopupMenu makeTrackingMenu();

    /** What choosing a port in the port's dialog does: true if it is one. */
    bool useTrackingPort (const juce::String& typed);

private:
    void refresh();
    void showHeadMenu();
    void askForTrackingPort();
    void handleAsyncUpdate() override { refresh(); }
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&) override;
    void valueTreeRedirected (juce::ValueTree&) override { triggerAsyncUpdate(); }

    QelvaneAudioProcessor& processor;
    juce::ComboBox roomBox, spaceBox;
    juce::TextButton headButton { "SOFA..." };
    juce::TextButton trackingButton { "Track" };
    std::unique_ptr<juce::AlertWindow> portDialog;
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE (SpaceSelector)
};
