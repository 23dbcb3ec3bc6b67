#pragma once

#include "space/Room.h"
#include "space/Space.h"

#include <juce_data_structures/juce_data_structures.h>

/**
    The space setting, the room, the SOFA file of headphones 3-D and whether
    it is equalised for the diffuse field, kept as properties
    of the saved state's root element beside the parameters (they are no
    parameters a host automates). Each is left out while it has its default
    value, so that a default state is the same to the byte as one saved
    before they existed; a value this version does not know reads as the
    default (stereo, the dry room).
*/
namespace SpaceSetting
{
    Space readSpace (const juce::ValueTree& state);
    void writeSpace (juce::ValueTree& state, Space);

    /** The room the voices are heard in; the dry room unless the state names another. */
    Room readRoom (const juce::ValueTree& state);
    void writeRoom (juce::ValueTree& state, Room);

    /** The chosen SOFA file, or none for the default head. */
    juce::File readHeadResponses (const juce::ValueTree& state);
    void writeHeadResponses (juce::ValueTree& state, const juce::File&);

    /** Whether the head responses are equalised for the diffuse field: on
        unless the state says "off". */
    bool readDiffuseFieldEqualised (const juce::ValueTree& state);
    void writeDiffuseFieldEqualised (juce::ValueTree& state, bool);

    /** Head tracking: off, or listening on a port, of this computer only
        or of every network. Kept as "headTracking" (the port) and
        "headTrackingFrom" ("network"); a port that is not a whole number
        from 1024 to 65535 reads as off. */
    struct HeadTracking
    {
        int port = 0;                // 0: off
        bool fromNetwork = false;

        bool isOn() const noexcept { return port != 0; }
        bool operator== (const HeadTracking& o) const noexcept { return port == o.port && fromNetwork == o.fromNetwork; }
    };
    HeadTracking readHeadTracking (const juce::ValueTree& state);
    void writeHeadTracking (juce::ValueTree& state, HeadTracking);
}
