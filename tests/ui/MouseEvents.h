// Mouse events as the framework delivers them to a component, for tests that
// press, drag and turn the wheel without a window.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testing_helpers
{
    inline juce::MouseEvent mouseAt (juce::Component& target, juce::Point<float> position)
    {
        const auto time = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position, {},
                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                 juce::MouseInputSource::defaultTiltY, &target, &target, time, position, time, 1, false };
    }

    inline juce::MouseWheelDetails wheelBy (float deltaY)
    {
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = deltaY;
        return wheel;
    }
}
