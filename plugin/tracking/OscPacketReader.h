#pragma once

#include <juce_osc/juce_osc.h>

/**
    Reads an OSC 1.0 packet, a message or a bundle of them, from a
    datagram's bytes into the framework's OSC messages.

    The framework has its own reader, but it reads whatever bytes the port
    receives, and some of them crash it: an address that is not valid UTF-8
    sends its string code reading past the packet. A tracker's port is open
    to anything on the computer (or the network), so the packet is read here
    and checked whole: every size within the packet and a multiple of four,
    every string terminated and padded with zeros, an address of printable
    ASCII starting with "/", string arguments valid UTF-8, bundles at most
    four deep. Arguments may be int32, float32, string, blob, or float64
    (made a float32: the framework's messages have no doubles); any other
    type refuses the packet. Nothing of a refused packet is delivered.
*/
namespace OscPacketReader
{
    constexpr int deepestBundle = 4;

    /** The packet's messages in the order they come, or false (and none) if
        it is not a well-formed OSC packet of the kinds above. */
    bool read (const void* data, size_t size, juce::Array<juce::OSCMessage>& messages);
}
