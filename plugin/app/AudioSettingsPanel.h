#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

/** What the app's "Audio/MIDI Settings..." shows: the device, its rate and
    block size, its outputs one by one, and MIDI inputs. Up to sixteen outputs
    can be active, so that third-order ambisonics reaches a sound card or JACK;
    the framework's own panel allows only as many as the plug-in's default
    layout (two). The synth takes no audio input, so none is offered. */
class AudioSettingsPanel final : public juce::Component
{
public:
    /** Third-order ambisonics needs sixteen channels. */
    static constexpr int maxOutputChannels = 16;

    explicit AudioSettingsPanel (juce::AudioDeviceManager&);

    void paint (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;

private:
    juce::AudioDeviceSelectorComponent selector;
    bool isResizing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioSettingsPanel)
};
