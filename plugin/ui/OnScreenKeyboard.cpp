/*
 * Repaints the keyboard when it loses the focus, and asks for held keys to be reported as held
 * once it sits in a window.
 */
#include "OnScreenKeyboard.h"
#include "KeyRepeat.h"

void OnScreenKeyboard::focusLost (FocusChangeType cause)
{
    juce::MidiKeyboardComponent::focusLost (cause);
    repaint();
}

void OnScreenKeyboard::parentHierarchyChanged()
{
    juce::MidiKeyboardComponent::parentHierarchyChanged();

    if (getPeer() != nullptr)
        KeyRepeat::reportHeldKeysAsHeld();
}
