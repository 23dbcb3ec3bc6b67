#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A rotary knob whose mouse wheel moves in finer steps while Shift is held. */
class SmoothSlider final : public juce::Slider
{
public:
    static constexpr float fineWheelFactor = 0.12f;

    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
};
