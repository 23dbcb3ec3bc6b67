/*
 * Scales the wheel deltas by fineWheelFactor while Shift is held, then lets the base slider apply
 * them.
 */
#include "SmoothSlider.h"

void SmoothSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    auto details = wheel;

    if (e.mods.isShiftDown())
    {
        details.deltaX *= fineWheelFactor;
        details.deltaY *= fineWheelFactor;
    }

    juce::Slider::mouseWheelMove (e, details);
}
