#include "AudioSettingsPanel.h"

AudioSettingsPanel::AudioSettingsPanel (juce::AudioDeviceManager& deviceManager)
    // Outputs are listed one by one rather than in stereo pairs, so that nine
    // (second order) can be chosen.
    : selector (deviceManager, 0, 0, 0, maxOutputChannels, true, false, false, false)
{
    setOpaque (true);
    addAndMakeVisible (selector);
    setSize (500, 550);
}

void AudioSettingsPanel::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void AudioSettingsPanel::resized()
{
    const juce::ScopedValueSetter<bool> resizing (isResizing, true);
    selector.setBounds (getLocalBounds());
}

void AudioSettingsPanel::childBoundsChanged (juce::Component* child)
{
    // The selector grows and shrinks with what the chosen device offers.
    if (! isResizing && child == &selector)
        setSize (getWidth(), selector.getHeight());
}
