#pragma once

#include "HeadTrackerInput.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

/**
    Listens for a head tracker's OSC messages on a UDP port and hands where
    the head faces to whoever plays the voices (see HeadTrackerInput for the
    messages). Off until asked to listen. On the loopback address unless
    asked to listen to the network: a tracker on the same computer needs
    nothing more, and nothing from outside reaches the instrument unasked.

    Packets are read on the tracker's own thread (OscPacketReader); nothing
    of them reaches the audio thread but the orientation handed over
    (`publish`). What cannot be read (malformed packets), what is refused
    (unknown addresses, wrong arguments, values out of range) and what comes
    too fast (beyond a thousand messages a second, a flood no tracker sends)
    is dropped and counted, and changes nothing.

    The port is not shared: a second listener on the same port (another
    instance, another program) is refused by the system, and says why.
*/
class HeadTracker final : private juce::Thread
{
public:
    using Publish = std::function<void (const HeadOrientation&)>;

    static constexpr int defaultPort = 9000;
    static constexpr int lowestPort = 1024, highestPort = 65535;
    static constexpr double messagesPerSecond = 1000.0;

    /** `publish` is called on the tracker's thread, or the thread that centres or stops. */
    explicit HeadTracker (Publish publish);
    ~HeadTracker() override;

    /** Listens on a port (of this computer only, or of every network it is
        on): empty if it does, or the one line that says why not; it then
        does not listen. Whatever it listened on before is let go first. */
    juce::String listen (int port, bool fromNetwork);

    /** Stops listening; the head is straight ahead again. */
    void stop();

    bool isListening() const noexcept { return listening.load(); }

    /** Where the head faces now becomes straight ahead. */
    void centre();

    struct Counts
    {
        juce::uint64 packets = 0;                                     // every packet that arrived
        juce::uint64 malformed = 0;                                   // packets that are not OSC
        juce::uint64 turned = 0, centred = 0, refused = 0, flooded = 0;   // messages
    };
    Counts getCounts() const noexcept;

    /** One packet as if it had arrived on the port. */
    void handlePacket (const void* data, size_t size);

private:
    void run() override;
    void handleMessage (const juce::OSCMessage&);
    bool withinRate();

    Publish publish;
    std::unique_ptr<juce::DatagramSocket> socket;
    std::atomic<bool> listening { false };

    std::mutex inputLock;                 // the tracker's thread against the one that centres
    HeadTrackerInput input;
    juce::Array<juce::OSCMessage> messages;
    double allowance = 0.0, lastMessageMs = 0.0;

    std::atomic<juce::uint64> packets { 0 }, malformed { 0 }, turned { 0 }, centred { 0 }, refused { 0 }, flooded { 0 };

    JUCE_DECLARE_NON_COPYABLE (HeadTracker)
};
