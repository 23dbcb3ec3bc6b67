#include "HeadTracker.h"
#include "OscPacketReader.h"

#include <cerrno>

namespace
{
    // A burst a tracker may send at once (a bundle of its readings) above the steady rate.
    constexpr double burst = 50.0;

    // The largest datagram UDP carries.
    constexpr int largestPacket = 65535;
}

HeadTracker::HeadTracker (Publish p) : juce::Thread ("qelvane head tracker"), publish (std::move (p)) {}

HeadTracker::~HeadTracker()
{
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
    listening = true;
    startThread();
    return {};
}

void HeadTracker::stop()
{
    if (socket != nullptr)
    {
        // Closing the socket wakes the thread from its wait, and it ends.
        signalThreadShouldExit();
        socket->shutdown();
        stopThread (2000);
        socket.reset();
    }

    listening = false;

    const std::lock_guard<std::mutex> lock (inputLock);
    input = {};
    publish (input.getOrientation());
}

void HeadTracker::run()
{
    juce::HeapBlock<char> packet (largestPacket);

    while (! threadShouldExit())
    {
        const auto ready = socket->waitUntilReady (true, 100);
        if (ready < 0 || threadShouldExit())
            return;

        if (ready > 0)
            if (const auto size = socket->read (packet.get(), largestPacket, false); size > 0)
                handlePacket (packet.get(), (size_t) size);
    }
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
    return { packets.load(), malformed.load(), turned.load(), centred.load(), refused.load(), flooded.load() };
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

void HeadTracker::handlePacket (const void* data, size_t size)
{
    const std::lock_guard<std::mutex> lock (inputLock);

    if (! OscPacketReader::read (data, size, messages))
        ++malformed;

    for (const auto& message : messages)
        handleMessage (message);

    ++packets;
}

void HeadTracker::handleMessage (const juce::OSCMessage& message)
{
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
