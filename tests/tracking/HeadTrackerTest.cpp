// A head tracker's OSC messages: what each says, which are refused, and real
// UDP packets over the loopback address into a tracker and into a running
// processor, whose sound turns.
#include "TestHelpers.h"

#include "state/SpaceSetting.h"
#include "tracking/HeadTracker.h"
#include "tracking/OscPacketReader.h"

using namespace testing_helpers;

namespace
{
    // Builds an OSC message from an address and any arguments. The empty default gives a message
    // with no arguments, as "/centre" expects.
    juce::OSCMessage message (const juce::String& address, std::initializer_list<juce::OSCArgument> arguments = {})
    {
        juce::OSCMessage m { juce::OSCAddressPattern (address) };
        for (const auto& a : arguments)
            m.addArgument (a);
        return m;
    }

    // The rotation angle between two unit quaternions is 2·acos(|dot|). The absolute value treats
    // q and -q as the same turn, and min(1, …) stops rounding above 1 from making acos return NaN.
    // Identical inputs have dot 1 and give 0 degrees.
    double angleBetween (const HeadOrientation& a, const HeadOrientation& b)
    {
        const auto dot = std::abs (a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
        return juce::radiansToDegrees (2.0 * std::acos (std::min (1.0, dot)));
    }

    // Exact component equality, used where nothing may change, not even by rounding. Unlike
    // angleBetween, it treats q and -q as different.
    bool same (const HeadOrientation& a, const HeadOrientation& b)
    {
        return a.w == b.w && a.x == b.x && a.y == b.y && a.z == b.z;
    }

    // Non-finite floats, sent as OSC arguments to test refusal.
    const auto notANumber = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();
}

TEST (HeadTrackerInput, EachMessageTurnsTheHeadAsItSays)
{
    // The expected turn of yaw 30, pitch 20, roll 10 as a quaternion. The quaternion cases send
    // its components.
    const auto q = HeadOrientation::fromAngles ({ 30, 20, 10 });
    struct Case { const char* name; juce::OSCMessage message; HeadOrientation::Angles expected; };
    // Whole degrees arrive as int32 arguments and are still accepted. A quaternion scaled by 1.05
    // gives the same turn. A yaw of 270 is read as 270 - 360 = -90.
    const Case cases[] {
        { "ypr", message ("/ypr", { 30.0f, 20.0f, 10.0f }), { 30, 20, 10 } },
        { "the scene rotator's ypr", message ("/SceneRotator/ypr", { 30.0f, 20.0f, 10.0f }), { 30, 20, 10 } },
        { "whole degrees", message ("/ypr", { 30, 20, 10 }), { 30, 20, 10 } },
        { "quaternion", message ("/quaternion", { (float) q.w, (float) q.x, (float) q.y, (float) q.z }), { 30, 20, 10 } },
        { "the scene rotator's quaternions", message ("/SceneRotator/quaternions", { (float) q.w, (float) q.x, (float) q.y, (float) q.z }), { 30, 20, 10 } },
        { "a quaternion a little long", message ("/quaternion", { (float) (1.05 * q.w), (float) (1.05 * q.x), (float) (1.05 * q.y), (float) (1.05 * q.z) }), { 30, 20, 10 } },
        { "yaw alone", message ("/yaw", { -45.0f }), { -45, 0, 0 } },
        { "pitch alone", message ("/pitch", { 15.0f }), { 0, 15, 0 } },
        { "roll alone", message ("/roll", { -5 }), { 0, 0, -5 } },
        { "a yaw past 180", message ("/ypr", { 270.0f, 0.0f, 0.0f }), { -90, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HeadTrackerInput input;
        // Every case here must be taken as a turn, never refused or unknown.
        EXPECT_EQ (input.take (c.message), HeadTrackerInput::Outcome::turned);
        EXPECT_LT (angleBetween (input.getOrientation(), HeadOrientation::fromAngles (c.expected)), 1.0e-4);
    }
}

TEST (HeadTrackerInput, ASingleAngleKeepsTheOthers)
{
    HeadTrackerInput input;
    input.take (message ("/ypr", { 30.0f, 20.0f, 10.0f }));
    // Only the yaw changes, so the pitch of 20 and the roll of 10 from the first message remain.
    input.take (message ("/yaw", { -60.0f }));
    EXPECT_LT (angleBetween (input.getOrientation(), HeadOrientation::fromAngles ({ -60, 20, 10 })), 1.0e-4);

    // After a quaternion too.
    const auto q = HeadOrientation::fromAngles ({ 10, -20, 40 });
    input.take (message ("/quaternion", { (float) q.w, (float) q.x, (float) q.y, (float) q.z }));
    // The yaw of 10 and pitch of -20 now come from the quaternion, and only the roll is replaced.
    input.take (message ("/roll", { 0.0f }));
    EXPECT_LT (angleBetween (input.getOrientation(), HeadOrientation::fromAngles ({ 10, -20, 0 })), 1.0e-3);
}

TEST (HeadTrackerInput, WhatIsRefusedChangesNothing)
{
    struct Case { const char* name; juce::OSCMessage message; HeadTrackerInput::Outcome outcome; };
    // Refused means a known address with unusable arguments. Unknown means no address matched at
    // all.
    const auto refused = HeadTrackerInput::Outcome::refused, unknown = HeadTrackerInput::Outcome::unknownAddress;
    const Case cases[] {
        { "not a number", message ("/ypr", { notANumber, 0.0f, 0.0f }), refused },
        { "infinite", message ("/yaw", { infinity }), refused },
        { "beyond 360 degrees", message ("/ypr", { 0.0f, 720.0f, 0.0f }), refused },
        { "too few", message ("/ypr", { 10.0f, 0.0f }), refused },
        { "too many", message ("/ypr", { 10.0f, 0.0f, 0.0f, 0.0f }), refused },
        { "a string", message ("/ypr", { juce::String ("10"), 0.0f, 0.0f }), refused },
        { "a blob", message ("/yaw", { juce::MemoryBlock (4, true) }), refused },
        { "none", message ("/yaw"), refused },
        { "a quaternion of nought", message ("/quaternion", { 0.0f, 0.0f, 0.0f, 0.0f }), refused },
        { "a quaternion twice as long", message ("/quaternion", { 2.0f, 0.0f, 0.0f, 0.0f }), refused },
        { "a quaternion not a number", message ("/quaternion", { notANumber, 0.0f, 0.0f, 0.0f }), refused },
        { "centre with arguments", message ("/centre", { 1 }), refused },
        { "an unknown address", message ("/volume", { 1.0f }), unknown },
        { "a pattern", message ("/*", { 10.0f, 0.0f, 0.0f }), unknown },
        { "a near miss", message ("/YPR", { 10.0f, 0.0f, 0.0f }), unknown },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HeadTrackerInput input;
        // Starts from a known turn, so "before" is not the straight head.
        input.take (message ("/ypr", { 30.0f, 20.0f, 10.0f }));
        const auto before = input.getOrientation();

        EXPECT_EQ (input.take (c.message), c.outcome);
        // Exact equality: a refused or unknown message must not touch the orientation at all.
        EXPECT_TRUE (same (input.getOrientation(), before));

        // And the angles kept for single ones are untouched.
        input.take (message ("/roll", { 10.0f }));
        // The roll of 10 equals the first message's roll. The expected turn is therefore
        // unchanged, and any change the refused message made to the kept yaw or pitch would show
        // here.
        EXPECT_LT (angleBetween (input.getOrientation(), HeadOrientation::fromAngles ({ 30, 20, 10 })), 1.0e-4);
    }
}

TEST (HeadTrackerInput, CentringMakesWhereTheHeadFacesStraightAhead)
{
    HeadTrackerInput input;
    input.take (message ("/ypr", { 40.0f, 10.0f, 0.0f }));
    // Centring returns its own outcome and makes the current orientation the straight head, which
    // {} stands for.
    EXPECT_EQ (input.take (message ("/centre")), HeadTrackerInput::Outcome::centred);
    EXPECT_LT (angleBetween (input.getOrientation(), {}), 1.0e-5);

    // A turn from there is relative to it: ten degrees more to the left.
    input.take (message ("/ypr", { 50.0f, 10.0f, 0.0f }));
    const auto head = input.getOrientation();
    // The turn is measured from the yaw of 40 centred above. It is about 10 degrees, with a
    // tolerance of 0.5.
    EXPECT_NEAR (angleBetween (head, {}), 10.0, 0.5);
    EXPECT_LT (head.facing().x, -0.15f);            // the nose has gone left (x is right)
}

namespace
{
    using Packet = std::vector<char>;

    // OSC strings and blobs are padded with zero bytes to a multiple of four.
    Packet padded (Packet p)
    {
        while (p.size() % 4 != 0)
            p.push_back (0);
        return p;
    }

    // Adds the terminating zero before padding, so "/yaw" becomes 8 bytes and ",f" becomes 4.
    Packet text (const std::string& s) { Packet p (s.begin(), s.end()); p.push_back (0); return padded (p); }
    // Most significant byte first, as OSC sends every 32-bit word.
    Packet word (juce::uint32 w) { return { (char) (w >> 24), (char) (w >> 16), (char) (w >> 8), (char) w }; }
    // Reinterprets the float's bits as a word, so the word is sent unchanged.
    Packet floatWord (float f) { juce::uint32 w; std::memcpy (&w, &f, 4); return word (w); }

    Packet operator+ (Packet a, const Packet& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }

    // "#bundle" (8 bytes) and an 8-byte time tag, then each element preceded by its size as a
    // word.
    Packet bundleOf (std::initializer_list<Packet> elements)
    {
        auto p = text ("#bundle") + word (0) + word (1);
        for (const auto& e : elements)
            p = p + word ((juce::uint32) e.size()) + e;
        return p;
    }

    // 8 + 4 + 4 = 16 bytes in all, a whole number of words.
    const Packet yawMessage = text ("/yaw") + text (",f") + floatWord (30.0f);
}

TEST (OscPacketReader, ReadsWellFormedPacketsAndRefusesTheRestWhole)
{
    juce::uint64 doubleBits;
    const double thirty = 30.0;
    std::memcpy (&doubleBits, &thirty, 8);
    // The double's 64 bits are sent as two big-endian words, high word first.
    const auto doubleMessage = text ("/yaw") + text (",d") + word ((juce::uint32) (doubleBits >> 32)) + word ((juce::uint32) doubleBits);

    struct Case { const char* name; Packet packet; int messages; };
    // A count of -1 means the packet is refused whole. Four levels of bundles pass and five do
    // not. One bad element refuses its whole bundle. An element claiming 64 bytes holds only 16. A
    // 0xffffffff blob size is refused. A 17-byte packet is not whole words.
    const Case cases[] {
        { "a message", yawMessage, 1 },
        { "a float64, made a float32", doubleMessage, 1 },
        { "a string and a blob", text ("/x") + text (",sb") + text ("hi") + word (3) + Packet { 1, 2, 3, 0 }, 1 },
        { "no arguments", text ("/centre") + text (","), 1 },
        { "a bundle", bundleOf ({ yawMessage, yawMessage }), 2 },
        { "bundles four deep", bundleOf ({ bundleOf ({ bundleOf ({ bundleOf ({ yawMessage }) }) }) }), 1 },
        { "an empty bundle", bundleOf ({}), 0 },
        { "bundles five deep", bundleOf ({ bundleOf ({ bundleOf ({ bundleOf ({ bundleOf ({ yawMessage }) }) }) }) }), -1 },
        // The bytes that crashed the framework's own reader: an address that is not UTF-8.
        { "an address not UTF-8", text ("/SceneRotator\xaf" "quat\xeaWo\xab=") + text (",") , -1 },
        { "an address without its slash", text ("yaw") + text (",f") + floatWord (1.0f), -1 },
        { "an address with a space", text ("/y w") + text (",f") + floatWord (1.0f), -1 },
        { "no type tags", text ("/yaw") + floatWord (30.0f), -1 },
        { "a type of no kind", text ("/yaw") + text (",h") + word (0) + word (1), -1 },
        { "an argument missing", text ("/yaw") + text (",ff") + floatWord (30.0f), -1 },
        { "bytes after the message", yawMessage + word (0), -1 },
        { "padding that is not zeros", Packet { '/', 'y', 'a', 'w', 0, 'x', 0, 0 } + text (",f") + floatWord (1.0f), -1 },
        { "a string not UTF-8", text ("/x") + text (",s") + text ("\xc3\x28"), -1 },
        { "a blob past the end", text ("/x") + text (",b") + word (1000) + word (0), -1 },
        { "a blob of minus one", text ("/x") + text (",b") + word (0xffffffff), -1 },
        { "an unterminated string", Packet { '/', 'y', 'a', 'w' }, -1 },
        { "a size not of whole words", yawMessage + Packet { 0 }, -1 },
        { "an element longer than the bundle", text ("#bundle") + word (0) + word (1) + word (64) + yawMessage, -1 },
        { "an element of no length", text ("#bundle") + word (0) + word (1) + word (0), -1 },
        { "a bundle with no time tag", text ("#bundle"), -1 },
        { "one good element, one bad", bundleOf ({ yawMessage, text ("/yaw") }), -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Array<juce::OSCMessage> messages;
        // Returns true only for accepted packets. A refused packet must also add no messages, so
        // it needs an expected size of max (0, -1) = 0.
        EXPECT_EQ (OscPacketReader::read (c.packet.data(), c.packet.size(), messages), c.messages >= 0);
        EXPECT_EQ (messages.size(), std::max (0, c.messages));
    }

    juce::Array<juce::OSCMessage> messages;
    ASSERT_TRUE (OscPacketReader::read (doubleMessage.data(), doubleMessage.size(), messages));
    EXPECT_EQ (messages.getReference (0).getAddressPattern().toString(), "/yaw");
    // The float64 of 30 arrives as a float32 of 30.
    EXPECT_EQ (messages.getReference (0)[0].getFloat32(), 30.0f);

    // A float64 beyond a float's range is read as not a number (which the tracker refuses).
    const double huge = 1.0e300;
    std::memcpy (&doubleBits, &huge, 8);
    const auto hugeMessage = text ("/yaw") + text (",d") + word ((juce::uint32) (doubleBits >> 32)) + word ((juce::uint32) doubleBits);
    ASSERT_TRUE (OscPacketReader::read (hugeMessage.data(), hugeMessage.size(), messages));
    EXPECT_TRUE (std::isnan (messages.getReference (0)[0].getFloat32()));
}

namespace
{
    /** A tracker listening on the loopback address at a free port, and what it hands over. */
    struct ListeningTracker
    {
        // Tries up to 50 random ports from 20000 to 59999. An empty string from listen means
        // success, and false keeps listening to the loopback address. If every attempt fails, the
        // port stays 0 and EXPECT_NE reports it.
        ListeningTracker()
        {
            for (int attempt = 0; attempt < 50 && port == 0; ++attempt)
            {
                const auto tried = 20000 + juce::Random::getSystemRandom().nextInt (40000);
                if (tracker.listen (tried, false).isEmpty())
                    port = tried;
            }
            EXPECT_NE (port, 0);
        }

        // The callback writes "handed" under this lock, so a read takes the same lock and returns
        // a copy.
        HeadOrientation latest()
        {
            const std::lock_guard<std::mutex> lock (handedLock);
            return handed;
        }

        /** Waits until the tracker has had this many packets in all. */
        bool waitForCount (juce::uint64 total, int timeoutMs = 5000)
        {
            for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs; juce::Time::getMillisecondCounter() < end;)
            {
                if (tracker.getCounts().packets >= total)
                    return true;
                juce::Thread::sleep (1);
            }
            return false;
        }

        // Declared before tracker, so the lock and the value are built before it and destroyed
        // after it, and the callback always has them.
        std::mutex handedLock;
        HeadOrientation handed;
        HeadTracker tracker { [this] (const HeadOrientation& h) { const std::lock_guard<std::mutex> lock (handedLock); handed = h; } };
        int port = 0;
    };

    /** Raw bytes to a port on the loopback address. */
    void sendBytes (juce::DatagramSocket& socket, int port, const void* data, int size)
    {
        // Sends bytes as given, including ones an OSC sender would never produce.
        socket.write ("127.0.0.1", port, data, size);
    }
}

TEST (HeadTracker, RealPacketsOverTheLoopbackTurnTheHead)
{
    ListeningTracker listening;
    juce::OSCSender sender;
    // The sender sends to the port the tracker listens on.
    ASSERT_TRUE (sender.connect ("127.0.0.1", listening.port));

    ASSERT_TRUE (sender.send (juce::OSCMessage ("/ypr", 90.0f, 0.0f, 0.0f)));
    ASSERT_TRUE (listening.waitForCount (1));
    // One well-formed message gives one turn.
    EXPECT_EQ (listening.tracker.getCounts().turned, 1u);
    EXPECT_LT (angleBetween (listening.latest(), HeadOrientation::fromAngles ({ 90, 0, 0 })), 1.0e-4);

    // A bundle of readings, as some trackers send them: the last one holds.
    juce::OSCBundle bundle;
    bundle.addElement (juce::OSCMessage ("/yaw", 10.0f));
    bundle.addElement (juce::OSCMessage ("/pitch", 20.0f));
    ASSERT_TRUE (sender.send (bundle));
    ASSERT_TRUE (listening.waitForCount (2));
    EXPECT_LT (angleBetween (listening.latest(), HeadOrientation::fromAngles ({ 10, 20, 0 })), 1.0e-4);

    // Centred by a message, then by the button; stopping hands over a straight head.
    ASSERT_TRUE (sender.send (juce::OSCMessage ("/centre")));
    ASSERT_TRUE (listening.waitForCount (3));
    EXPECT_LT (angleBetween (listening.latest(), {}), 1.0e-5);
    sender.send (juce::OSCMessage ("/yaw", 40.0f));
    ASSERT_TRUE (listening.waitForCount (4));
    // Checked with no wait, so centre() has handed over the straight head by the time it returns.
    listening.tracker.centre();
    EXPECT_LT (angleBetween (listening.latest(), {}), 1.0e-5);
    sender.send (juce::OSCMessage ("/yaw", 70.0f));
    ASSERT_TRUE (listening.waitForCount (5));
    // After the yaw of 70, stopping ends listening and still leaves the straight head as the last
    // one handed over.
    listening.tracker.stop();
    EXPECT_FALSE (listening.tracker.isListening());
    EXPECT_TRUE (listening.latest().isStraight());
}

TEST (HeadTracker, MalformedNonFiniteAndFloodedPacketsAreCountedAndChangeNothing)
{
    ListeningTracker listening;
    juce::OSCSender sender;
    ASSERT_TRUE (sender.connect ("127.0.0.1", listening.port));
    // One good turn first, so "turned" is 1 and "before" is a known, non-straight head.
    sender.send (juce::OSCMessage ("/ypr", 30.0f, 0.0f, 0.0f));
    ASSERT_TRUE (listening.waitForCount (1));
    const auto before = listening.latest();

    // Garbage: no type tags, a type tag that lies about what follows, a bundle that runs past its end.
    juce::DatagramSocket raw (false);
    // Each literal's own terminating zero is not sent, hence the "sizeof - 1" below.
    const char noTags[] = "/ypr\0\0\0\0\x42\x20\0\0";
    const char lyingTags[] = "/ypr\0\0\0\0,fff\0\0\0\0\x42\x20";
    const char shortBundle[] = "#bundle\0\0\0\0\0\0\0\0\1\0\0\0\x40/ypr";
    // Each round sends five packets, so 100 rounds make 500. With the first message that gives
    // 501. A pause of 1 ms every tenth round lets the receiver keep up.
    for (int round = 0; round < 100; ++round)
    {
        sendBytes (raw, listening.port, noTags, sizeof (noTags) - 1);
        sendBytes (raw, listening.port, lyingTags, sizeof (lyingTags) - 1);
        sendBytes (raw, listening.port, shortBundle, sizeof (shortBundle) - 1);
        // Well-formed OSC carrying non-finite values, which is read and then refused, not counted
        // as malformed.
        sender.send (juce::OSCMessage ("/ypr", notANumber, 0.0f, 0.0f));
        sender.send (juce::OSCMessage ("/quaternion", 1.0f, infinity, 0.0f, 0.0f));
        juce::Thread::sleep (round % 10 == 0 ? 1 : 0);
    }

    // Every packet accounted for (the loopback loses none at this pace), none turning the head.
    ASSERT_TRUE (listening.waitForCount (501));
    const auto counts = listening.tracker.getCounts();
    EXPECT_EQ (counts.turned, 1u);
    // The 500 packets are split between malformed, refused and flooded, and none of them turns the
    // head.
    EXPECT_EQ (counts.malformed + counts.refused + counts.flooded, 500u);
    // Three of the five packets per round are malformed, which makes 300. The lower bound of 200
    // leaves room for some of them to be counted as flooded instead.
    EXPECT_GE (counts.malformed, 200u);
    EXPECT_TRUE (same (listening.latest(), before));

    // A flood of good messages, far faster than any tracker: the excess is dropped, the rest turn it.
    for (int i = 0; i < 5000; ++i)
        sender.send (juce::OSCMessage ("/ypr", 45.0f, 0.0f, 0.0f));
    // A fixed wait rather than waitForCount, because the loopback may drop some of these 5000
    // packets.
    juce::Thread::sleep (200);
    const auto after = listening.tracker.getCounts();
    // Some excess must be counted as flooded, yet the last orientation handed over is still 45
    // degrees.
    EXPECT_GT (after.flooded, counts.flooded);
    EXPECT_LT (angleBetween (listening.latest(), HeadOrientation::fromAngles ({ 45, 0, 0 })), 1.0e-4);
}

TEST (HeadTracker, ASecondListenerOnTheSamePortIsToldItIsTaken)
{
    ListeningTracker first;
    // A second tracker is pointed at a port the first already holds.
    HeadTracker second ([] (const HeadOrientation&) {});
    const auto problem = second.listen (first.port, false);
    // The message names the port and says that another listener has it, on one line.
    EXPECT_TRUE (problem.contains ("port " + juce::String (first.port))) << problem;
    EXPECT_TRUE (problem.contains ("another")) << problem;
    EXPECT_FALSE (problem.containsChar ('\n'));
    EXPECT_FALSE (second.isListening());

    // Listening on every network does not steal the port either.
    EXPECT_TRUE (second.listen (first.port, true).isNotEmpty());

    // The first still hears its tracker.
    juce::OSCSender sender;
    // The first tracker must still receive after the second's failed attempts.
    ASSERT_TRUE (sender.connect ("127.0.0.1", first.port));
    sender.send (juce::OSCMessage ("/yaw", 20.0f));
    EXPECT_TRUE (first.waitForCount (1));

    // Ports outside 1024 to 65535, including 0 and -1, are refused with a message naming 1024.
    for (const auto port : { 0, 80, 1023, 65536, -1 })
        EXPECT_TRUE (second.listen (port, false).contains ("1024")) << port;
}

TEST (HeadTrackingSetting, IsKeptInTheStateAndAnythingElseIsOff)
{
    // A state without the property reads as off.
    juce::ValueTree state ("PARAMETERS");
    EXPECT_FALSE (SpaceSetting::readHeadTracking (state).isOn());

    // The port is stored as decimal text, and with false no "headTrackingFrom" property is
    // written.
    SpaceSetting::writeHeadTracking (state, { 9000, false });
    EXPECT_EQ (state.getProperty ("headTracking").toString(), "9000");
    EXPECT_FALSE (state.hasProperty ("headTrackingFrom"));
    EXPECT_TRUE ((SpaceSetting::readHeadTracking (state) == SpaceSetting::HeadTracking { 9000, false }));

    SpaceSetting::writeHeadTracking (state, { 9001, true });
    EXPECT_TRUE ((SpaceSetting::readHeadTracking (state) == SpaceSetting::HeadTracking { 9001, true }));

    // Writing the default removes both properties instead of storing an off value.
    SpaceSetting::writeHeadTracking (state, {});
    EXPECT_FALSE (state.hasProperty ("headTracking"));
    EXPECT_FALSE (state.hasProperty ("headTrackingFrom"));

    // Each text here must read as off. That includes numbers out of range, fractions, signs,
    // trailing or leading characters, hexadecimal and a value past 32 bits.
    for (const auto* text : { "", "0", "80", "1023", "65536", "9000.5", "-9000", "9000x", " 9000", "0x2328", "99999999999" })
    {
        state.setProperty ("headTracking", text, nullptr);
        EXPECT_FALSE (SpaceSetting::readHeadTracking (state).isOn()) << text;
    }
}

TEST (HeadTracking, PacketsIntoARunningProcessorTurnItsSound)
{
    // A first-order field, a voice held in front; a tracker's packet turns the head left.
    auto processor = std::make_unique<QelvaneAudioProcessor>();
    // A first-order ambisonic output: channel 0 is W and channel 1 is Y.
    ASSERT_TRUE (processor->setBusesLayout ({ {}, { juce::AudioChannelSet::ambisonic (1) } }));
    processor->setSpace (Space::ambisonics);

    // Returns the port the processor listens on, or 0 if it could not listen.
    const auto port = startHeadTracking (*processor);
    ASSERT_NE (port, 0);

    processor->setRateAndBufferSizeDetails (48000.0, 256);
    processor->prepareToPlay (48000.0, 256);
    renderBlock (*processor, 256, noteOn (57, 100), 4);
    ASSERT_TRUE (processor->grabVoice (0));
    processor->moveGrabbedVoice (0, 0.0f, 0.0f, 1.0f);
    // Twenty blocks let the voice and its placement settle before measuring.
    for (int b = 0; b < 20; ++b)
        renderBlock (*processor, 256, {}, 4);

    // The voice is in front: Y (left) is nought.
    auto field = renderBlock (*processor, 256, {}, 4);
    // Y must be below a ten-thousandth of W's level, which holds when the voice is straight ahead.
    EXPECT_LT (field.getRMSLevel (1, 0, 256), 1.0e-4f * field.getRMSLevel (0, 0, 256));

    juce::OSCSender sender;
    ASSERT_TRUE (sender.connect ("127.0.0.1", port));
    const auto sent = juce::Time::getHighResolutionTicks();
    ASSERT_TRUE (sender.send (juce::OSCMessage ("/ypr", 90.0f, 0.0f, 0.0f)));
    // Spins until the audio side sees a non-straight head, giving up after 5 seconds.
    while (processor->getSpatialOutput().getHeadOrientation().isStraight()
           && juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - sent) < 5.0)
        juce::Thread::yield();
    const auto arrived = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - sent);
    // Prints the measured delay in microseconds; it is not asserted.
    std::cout << "[ figure ] from sending a packet to the audio thread's hand-over: " << juce::String (arrived * 1.0e6, 0) << " us\n";

    // Some 20 ms on, the voice is heard at the right: Y = -W.
    for (int b = 0; b < 4; ++b)
        renderBlock (*processor, 256, {}, 4);
    field = renderBlock (*processor, 256, {}, 4);
    const auto w = field.getReadPointer (0), y = field.getReadPointer (1);
    // Every sixteenth sample, Y must match -W within 1% plus a small floor.
    for (int n = 0; n < 256; n += 16)
        EXPECT_NEAR (y[n], -w[n], 0.01f * std::abs (w[n]) + 1.0e-4f);

    // Turned off, it is straight again (the setting is the state's).
    processor->setHeadTracking ({});
    EXPECT_FALSE (processor->isHeadTracking());
    EXPECT_FALSE (processor->apvts.state.hasProperty ("headTracking"));
    EXPECT_TRUE (processor->getSpatialOutput().getHeadOrientation().isStraight());
}

TEST (HeadTracking, TwoInstancesOnOnePortTellTheUserOnce)
{
    auto first = std::make_unique<QelvaneAudioProcessor>();
    const auto port = startHeadTracking (*first);
    ASSERT_NE (port, 0);

    auto second = std::make_unique<QelvaneAudioProcessor>();
    // This port is already held by the first instance, so listening fails.
    second->setHeadTracking ({ port, false });
    EXPECT_FALSE (second->isHeadTracking());
    const auto notice = second->takeNotice();
    // The notice starts with the refused port's number.
    EXPECT_TRUE (notice.startsWith ("Head tracking cannot listen on port " + juce::String (port))) << notice;

    // Its state still says what the user chose; another change of the state does not say it again.
    EXPECT_EQ (second->getHeadTracking().port, port);
    // Another state change leaves no new notice, so the failure is reported once.
    second->setRoom (Room::studio);
    EXPECT_TRUE (second->takeNotice().isEmpty());

    // Once the first lets the port go, choosing it again listens.
    first.reset();
    second->setHeadTracking ({ port, false });
    EXPECT_TRUE (second->isHeadTracking());
    // A successful listen leaves no notice.
    EXPECT_TRUE (second->takeNotice().isEmpty());
}

TEST (HeadTracking, APatchLeavesThisComputersTrackingAsItWas)
{
    // A patch saved where tracking listened to the network, in a hall.
    juce::ValueTree saved ("PARAMETERS");
    saved.setProperty ("room", "hall", nullptr);
    // The saved tracking setting is port 23456 with true.
    SpaceSetting::writeHeadTracking (saved, { 23456, true });
    juce::MemoryBlock patch;
    juce::AudioProcessor::copyXmlToBinary (*saved.createXml(), patch);

    // Loaded as a patch, it brings the hall but opens no port.
    QelvaneAudioProcessor untracked;
    // loadPatch applies the room but ignores the saved tracking.
    ASSERT_EQ (untracked.loadPatch (patch.getData(), patch.getSize()), StateReader::Problem::none);
    EXPECT_EQ (untracked.getRoom(), Room::hall);
    EXPECT_FALSE (untracked.getHeadTracking().isOn());
    EXPECT_FALSE (untracked.isHeadTracking());

    // One that listens goes on listening where it did.
    QelvaneAudioProcessor tracked;
    ASSERT_NE (startHeadTracking (tracked), 0);
    // The tracking setting of the instance that is already listening, to compare after the patch.
    const auto before = tracked.getHeadTracking();
    ASSERT_EQ (tracked.loadPatch (patch.getData(), patch.getSize()), StateReader::Problem::none);
    EXPECT_TRUE (tracked.getHeadTracking() == before);
    EXPECT_TRUE (tracked.isHeadTracking());

    // A host's state is the session's, tracking and all.
    QelvaneAudioProcessor session;
    // Picks a port other than the one the tracked instance holds, so the session's listen cannot
    // clash with it.
    SpaceSetting::writeHeadTracking (saved, { before.port == 23456 ? 23457 : 23456, false });
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*saved.createXml(), state);
    // loadState, unlike loadPatch, applies the saved tracking too.
    ASSERT_EQ (session.loadState (state.getData(), state.getSize()), StateReader::Problem::none);
    EXPECT_TRUE (session.getHeadTracking().isOn());
}
