#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

/**
    The framework's keyboard component, redrawn when it loses the focus, and
    asking for held computer keys to be reported as held (see KeyRepeat) once
    it is in a window.

    On losing the focus the framework's keyboard lets go of its keys and
    forgets the key under the mouse, but does not redraw that key; the mouse
    then leaving it changes nothing the component knows of, so the key stays
    drawn as hovered (click a key, press Tab, move away) until something else
    repaints it.
*/
class OnScreenKeyboard final : public juce::MidiKeyboardComponent
{
public:
    using juce::MidiKeyboardComponent::MidiKeyboardComponent;

    void focusLost (FocusChangeType) override;
    void parentHierarchyChanged() override;
};
