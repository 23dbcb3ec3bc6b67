#include "OnScreenKeyboard.h"

void OnScreenKeyboard::focusLost (FocusChangeType cause)
{
    juce::MidiKeyboardComponent::focusLost (cause);
    repaint();
}
