#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** Where the editor's parts go for a given size: pure arithmetic on rectangles,
    shared by the editor's resized() and the tests. */
struct EditorLayout
{
    juce::Rectangle<int> titleSlot, patchBox, randomizeButton, saveButton, loadButton;
    juce::Rectangle<int> knobPanel, voiceSpace, keyboardBand;

    static EditorLayout forSize (int width, int height);
};

/** The knob panel: the two waveform selectors on top, then three rows of five knobs. */
struct KnobPanelLayout
{
    static constexpr int numKnobs = 15;

    juce::Rectangle<int> osc1Label, waveformBox, osc2Label, waveform2Box;
    std::array<juce::Rectangle<int>, 3> rows;

    // Row by row, left to right.
    std::array<juce::Rectangle<int>, numKnobs> captions, knobs;

    static KnobPanelLayout forPanel (juce::Rectangle<int> knobPanel);
};

/** The band along the bottom: the computer-keyboard hint above the on-screen keyboard. */
struct KeyboardBandLayout
{
    juce::Rectangle<int> hint, keyboard;

    static KeyboardBandLayout forBand (juce::Rectangle<int> keyboardBand);
};
