#include "HeadTracker.h"

#include <cerrno>

namespace
{
    // Bundles within bundles deeper than this are not a tracker's.
    constexpr int deepestBundle = 4;

    // A burst a tracker may send at once (a bundle of its readings) above the steady rate.
    constexpr double burst = 50.0;
}

HeadTracker::HeadTracker (Publish p) : publish (std::move (p))
{
    receiver.addListener (this);
    receiver.registerFormatErrorHandler ([this] (const char*, int) { ++malformed; ++packets; });
}

HeadTracker::~HeadTracker()
{
    receiver.removeListener (this);
    stop();
}

juce::String HeadTracker::listen (int port, bool fromNetwork)
{
    stop();

    if (port < lowestPort || port > highestPort)
        return "Head tracking needs a port from " + juce::String (lowestPort) + " to " + juce::String (highestPort)
             + ", not " + juce::String (port);

    // The framework makes its sockets share their port; this one must not,
    // so that a second listener is told the port is taken rather than left deaf.
    auto newSocket = std::make_unique<juce::DatagramSocket> (false);
    newSocket->setEnablePortReuse (false);

    errno = 0;
    if (! newSocket->bindToPort (port, fromNetwork ? juce::String() : juce::String ("127.0.0.1")))
    {
        const auto why = errno == EADDRINUSE ? "another program (or another qelvane) is listening there"
                                             : "the system would not open it";
        return "Head tracking cannot listen on port " + juce::String (port) + ": " + why + "; tracking is off";
    }

    socket = std::move (newSocket);
    receiver.connectToSocket (*socket);
    listening = true;
    return {};
}

void HeadTracker::stop()
{
    if (socket != nullptr)
    {
        // Closing the socket wakes the receiver's thread, which then ends.
        socket->shutdown();
        receiver.disconnect();
        socket.reset();
    }

    listening = false;

    const std::lock_guard<std::mutex> lock (inputLock);
    input = {};
    publish (input.getOrientation());
}

void HeadTracker::centre()
{
    const std::lock_guard<std::mutex> lock (inputLock);
    input.centre();
    ++centred;
    publish (input.getOrientation());
}

HeadTracker::Counts HeadTracker::getCounts() const noexcept
{
    return { packets.load(), turned.load(), centred.load(), refused.load(), malformed.load(), flooded.load() };
}

bool HeadTracker::withinRate()
{
    // A token bucket: a thousand messages a second, fifty at once.
    const auto now = juce::Time::getMillisecondCounterHiRes();
    allowance = std::min (burst, allowance + (now - lastMessageMs) * 0.001 * messagesPerSecond);
    lastMessageMs = now;

    if (allowance < 1.0)
        return false;

    allowance -= 1.0;
    return true;
}

void HeadTracker::handleMessage (const juce::OSCMessage& message)
{
    const std::lock_guard<std::mutex> lock (inputLock);

    if (! withinRate())
    {
        ++flooded;
        return;
    }

    switch (input.take (message))
    {
        case HeadTrackerInput::Outcome::turned:          ++turned; break;
        case HeadTrackerInput::Outcome::centred:         ++centred; break;
        case HeadTrackerInput::Outcome::unknownAddress:
        case HeadTrackerInput::Outcome::refused:         ++refused; return;
    }

    publish (input.getOrientation());
}

void HeadTracker::oscMessageReceived (const juce::OSCMessage& message)
{
    handleMessage (message);
    ++packets;
}

void HeadTracker::oscBundleReceived (const juce::OSCBundle& bundle)
{
    handleBundle (bundle, 1);
    ++packets;
}

void HeadTracker::handleBundle (const juce::OSCBundle& bundle, int depth)
{
    if (depth > deepestBundle)
    {
        ++refused;
        return;
    }

    for (const auto& element : bundle)
    {
        if (element.isMessage())
            handleMessage (element.getMessage());
        else if (element.isBundle())
            handleBundle (element.getBundle(), depth + 1);
    }
}
