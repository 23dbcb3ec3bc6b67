/*
 * Reads and writes the space, room, head-response file, diffuse-field equalisation and head
 * tracking as string properties on the state tree. Each writer removes its property for the
 * default value, and each reader gives the default for a missing or unknown string.
 */
#include "SpaceSetting.h"

namespace SpaceSetting
{
    namespace
    {
        // These names are what saved states hold; a state saved under another name reads as the
        // defaults.
        const juce::Identifier spaceProperty { "space" }, headResponsesProperty { "hrtf" }, diffuseFieldProperty { "diffuseEq" },
                               roomProperty { "room" }, trackingProperty { "headTracking" },
                               trackingFromProperty { "headTrackingFrom" };
    }

    Space readSpace (const juce::ValueTree& state)
    {
        // A missing property reads as an empty string, which falls through to stereo like any
        // unknown name.
        const auto value = state.getProperty (spaceProperty).toString();

        if (value == "headphones")  return Space::headphones;
        if (value == "ambisonics")  return Space::ambisonics;
        return Space::stereo;
    }

    void writeSpace (juce::ValueTree& state, Space space)
    {
        switch (space)
        {
            case Space::headphones:  state.setProperty (spaceProperty, "headphones", nullptr); break;
            case Space::ambisonics:  state.setProperty (spaceProperty, "ambisonics", nullptr); break;
            case Space::stereo:      state.removeProperty (spaceProperty, nullptr); break;
        }
    }

    Room readRoom (const juce::ValueTree& state)
    {
        const auto value = state.getProperty (roomProperty).toString();

        if (value == "studio")  return Room::studio;
        if (value == "hall")    return Room::hall;
        return Room::dry;
    }

    void writeRoom (juce::ValueTree& state, Room room)
    {
        switch (room)
        {
            case Room::studio:  state.setProperty (roomProperty, "studio", nullptr); break;
            case Room::hall:    state.setProperty (roomProperty, "hall", nullptr); break;
            case Room::dry:     state.removeProperty (roomProperty, nullptr); break;
        }
    }

    juce::File readHeadResponses (const juce::ValueTree& state)
    {
        // Only a full path names a file; anything else is the default head.
        const auto path = state.getProperty (headResponsesProperty).toString();
        // A relative or empty path gives juce::File(), the same value writeHeadResponses stores by
        // removing the property.
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    }

    void writeHeadResponses (juce::ValueTree& state, const juce::File& file)
    {
        if (file == juce::File())
            state.removeProperty (headResponsesProperty, nullptr);
        else
            state.setProperty (headResponsesProperty, file.getFullPathName(), nullptr);
    }

    bool readDiffuseFieldEqualised (const juce::ValueTree& state)
    {
        // Any text but exactly "off", a missing property included, reads as equalised.
        return state.getProperty (diffuseFieldProperty).toString() != "off";
    }

    void writeDiffuseFieldEqualised (juce::ValueTree& state, bool equalised)
    {
        if (equalised)
            state.removeProperty (diffuseFieldProperty, nullptr);
        else
            state.setProperty (diffuseFieldProperty, "off", nullptr);
    }

    HeadTracking readHeadTracking (const juce::ValueTree& state)
    {
        const auto text = state.getProperty (trackingProperty).toString();
        const auto port = text.getIntValue();
        // A digit-only check refuses texts such as "-1" or "12ab" whatever getIntValue makes of
        // them; more than five digits is refused before the value counts; and the range refuses
        // "80" or "70000", while "8000" passes.
        if (! text.containsOnly ("0123456789") || text.length() > 5 || port < 1024 || port > 65535)
            return {};

        // The source counts only beside a valid port; an invalid one gives the default, off and
        // local.
        return { port, state.getProperty (trackingFromProperty).toString() == "network" };
    }

    void writeHeadTracking (juce::ValueTree& state, HeadTracking tracking)
    {
        if (tracking.isOn())
            state.setProperty (trackingProperty, juce::String (tracking.port), nullptr);
        else
            state.removeProperty (trackingProperty, nullptr);

        // The source is written only while tracking is on, so turning it off also removes any
        // "network" left from before.
        if (tracking.isOn() && tracking.fromNetwork)
            state.setProperty (trackingFromProperty, "network", nullptr);
        else
            state.removeProperty (trackingFromProperty, nullptr);
    }
}
