// The LV2 plug-in in a small host of our own, written with lilv: a host that
// writes values that are no finite number into the parameters (patch:Set with
// NaN, infinities, 1e30) must never make the plug-in's output non-finite, and
// the plug-in must sound again once normal values come back.
// The bundle to load is given in QELVANE_LV2_BUNDLE.
#include "TrackerPacket.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
    // Used to find the plug-in in the bundle, and also as the prefix of the one state key that
    // restoreState's retrieve callback answers.
    const std::string pluginUri = "urn:qelvane:qelvane";
    // Frames per lilv_instance_run, the length of every audio buffer, and through maxBlock the
    // maximum and nominal block length the options announce.
    constexpr int blockSize = 256;
    constexpr double sampleRate = 48000.0;

    /** URIDs as a host hands them out: each URI its number, from 1. */
    struct UridMap
    {
        // A linear search over the URIs seen so far, so the same URI always gets the same number.
        // For example, mapping A, then B, then A again gives 1, 2 and 1. Zero is never handed out.
        LV2_URID map (const char* uri)
        {
            for (size_t i = 0; i < uris.size(); ++i)
                if (uris[i] == uri)
                    return (LV2_URID) i + 1;

            uris.emplace_back (uri);
            return (LV2_URID) uris.size();
        }

        // URID n is uris[n - 1]. Zero or any number not yet handed out gives nullptr.
        const char* unmap (LV2_URID urid) const { return urid > 0 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr; }

        // Only ever grows, so a URID handed out stays valid for the whole fixture.
        std::vector<std::string> uris;
    };

    /** One value a host may write, as the atom type it writes it in. */
    struct HostileValue
    {
        // Printed through SCOPED_TRACE, so a failure names the value that caused it.
        const char* name;
        // True writes an atom:Double. False casts to float and writes an atom:Float: NaN and the
        // infinities survive the cast, and 1e30 stays finite because it is below the largest float
        // (about 3.4e38).
        bool asDouble;
        double value;
    };

    // A minimal LV2 host: each test gets a new world with only the bundle under test loaded, and
    // SetUp leaves one instance activated with every port connected.
    class Lv2Host : public ::testing::Test
    {
    protected:
        // The map, options and feature structs are filled before instantiate, because the plug-in
        // reads its features while it is being instantiated.
        void SetUp() override
        {
            const auto* bundle = std::getenv ("QELVANE_LV2_BUNDLE");
            ASSERT_NE (bundle, nullptr) << "set QELVANE_LV2_BUNDLE to the qelvane.lv2 folder";

            world = lilv_world_new();
            // The bundle is a folder, so its URI needs the trailing slash.
            auto* bundleUri = lilv_new_file_uri (world, nullptr, (std::string (bundle) + "/").c_str());
            // Loads only this bundle, not the system's LV2 path, so the plug-in found is the one
            // under test.
            lilv_world_load_bundle (world, bundleUri);
            lilv_node_free (bundleUri);

            auto* uri = lilv_new_uri (world, pluginUri.c_str());
            plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
            lilv_node_free (uri);
            ASSERT_NE (plugin, nullptr);

            // The lambdas capture nothing, so each converts to the plain function pointer an LV2
            // feature needs. The handle is this, so map and unmap both reach the fixture's one
            // UridMap, and the fixture must stay where it is while an instance holds these
            // features.
            mapFeatureData = { this, [] (LV2_URID_Map_Handle h, const char* u) { return static_cast<Lv2Host*> (h)->urids.map (u); } };
            unmapFeatureData = { this, [] (LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<Lv2Host*> (h)->urids.unmap (u); } };

            const auto intType = urids.map (LV2_ATOM__Int);
            const auto floatType = urids.map (LV2_ATOM__Float);
            options = {
                { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock },
                { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock },
                { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &maxBlock },
                { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &sequenceSize },
                { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &rate },
                { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
            };

            mapFeature = { LV2_URID__map, &mapFeatureData };
            unmapFeature = { LV2_URID__unmap, &unmapFeatureData };
            optionsFeature = { LV2_OPTIONS__options, options.data() };
            // Promises that no run is longer than maxBlockLength; run always uses blockSize, which
            // is the same 256.
            boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
            // The forge takes its atom type URIDs from the same map as the plug-in, so both sides
            // agree on the types.
            lv2_atom_forge_init (&forge, &mapFeatureData);

            instantiate();
            ASSERT_NE (instance, nullptr);
            lilv_instance_activate (instance);
        }

        void TearDown() override
        {
            // The instance comes from a plugin owned by the world, so it is released before the
            // world is freed.
            release();
            lilv_world_free (world);
        }

        /** A new instance, its ports connected; not yet activated. */
        void instantiate()
        {
            // Every instance gets the same null-terminated feature list as the first one.
            const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
            instance = lilv_plugin_instantiate (plugin, sampleRate, features);
            // Ports are connected only when instantiation succeeded; callers check instance
            // themselves.
            if (instance != nullptr)
                connectPorts();
        }

        /** Deactivates and frees the instance, as a host does when a plug-in is removed. */
        void release()
        {
            // Resetting instance to null makes a second release harmless, which is what lets tests
            // call release before every instantiate.
            if (instance != nullptr)
            {
                lilv_instance_deactivate (instance);
                lilv_instance_free (instance);
                instance = nullptr;
            }
            // connectPorts appends buffers with emplace_back, so without this clear the next
            // instance would add to the old ones and run would scan both.
            audio.clear();   // the next instance gets buffers of its own
        }

        /** Restores a saved state, as a host does when it opens a session: the
            framework's state blob of an XML document, in the framework's
            base-64 text (six bits at a time, least significant first). */
        void restoreState (const std::string& xml)
        {
            // The blob is a four-byte marker, then the XML's length as a native-order uint32, then
            // the XML, then one zero byte.
            std::string blob = "VC2!";
            const auto length = (uint32_t) xml.size();
            blob.append (reinterpret_cast<const char*> (&length), sizeof (length));
            blob += xml;
            blob.push_back ('\0');

            // Each six-bit group picks one character of this 64-character table.
            static const char table[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
            // The text starts with the blob's byte count and a dot. For the 32-character XML
            // "<PARAMETERS space=\"headphones\"/>", the blob is 4 + 4 + 32 + 1 = 41 bytes, which
            // is 328 bits, so the text is "41." followed by 55 characters: 54 full groups and a
            // last group of 4 bits.
            stateText = std::to_string (blob.size()) + ".";
            for (size_t bit = 0; bit < blob.size() * 8; bit += 6)
            {
                int value = 0;
                for (size_t b = 0; b < 6 && bit + b < blob.size() * 8; ++b)
                    value |= ((blob[(bit + b) / 8] >> ((bit + b) % 8)) & 1) << b;
                stateText.push_back (table[value]);
            }

            // Null when the plug-in has no state interface, which the next line turns into a
            // failure.
            const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
            ASSERT_NE (state, nullptr);
            // Answers only the one key built from pluginUri; any other key returns null, which
            // tells the plug-in that key is absent. The size includes the terminating zero.
            auto retrieve = [] (LV2_State_Handle handle, uint32_t asked, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
            {
                auto& host = *static_cast<Lv2Host*> (handle);
                // Mapping the key again is harmless, because the same URI always yields the same
                // URID.
                if (asked != host.urids.map ((pluginUri + ":StateString").c_str()))
                    return nullptr;
                *size = host.stateText.size() + 1;
                *type = host.urids.map (LV2_ATOM__String);
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                return host.stateText.c_str();
            };
            const LV2_Feature* features[] = { &mapFeature, &unmapFeature, nullptr };
            // The tests call this before lilv_instance_activate, as a host restoring a session
            // does.
            EXPECT_EQ (state->restore (lilv_instance_get_handle (instance), retrieve, this, 0, features), LV2_STATE_SUCCESS);
        }

        // Sorts each port into audio, atom (input or output by its direction) or, otherwise,
        // control, and connects every one of them.
        void connectPorts()
        {
            auto* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
            auto* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
            auto* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
            const auto numPorts = lilv_plugin_get_num_ports (plugin);
            // Index i holds port i's value. The vector is not resized again while an instance
            // holds pointers into it.
            controls.resize (numPorts, 0.0f);
            audio.reserve (numPorts);

            for (uint32_t i = 0; i < numPorts; ++i)
            {
                const auto* port = lilv_plugin_get_port_by_index (plugin, i);

                if (lilv_port_is_a (plugin, port, audioClass))
                {
                    // Each audio port gets its own zeroed buffer of blockSize samples, appended in
                    // port order.
                    audio.emplace_back (blockSize, 0.0f);
                    lilv_instance_connect_port (instance, i, audio.back().data());
                }
                else if (lilv_port_is_a (plugin, port, atomClass))
                {
                    // Every atom input shares one buffer and every atom output another, so the
                    // events forged into input reach each atom input.
                    auto& buffer = lilv_port_is_a (plugin, port, inputClass) ? input : output;
                    lilv_instance_connect_port (instance, i, buffer.data());
                }
                else
                {
                    LilvNode* defaultValue = nullptr;
                    lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
                    // A control port with no default starts at 0.
                    controls[i] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
                    lilv_node_free (defaultValue);
                    lilv_instance_connect_port (instance, i, &controls[i]);
                }
            }

            lilv_node_free (audioClass);
            lilv_node_free (atomClass);
            lilv_node_free (inputClass);
        }

        //==============================================================================
        /** The events of the next block, at its first frame. */
        void beginEvents()
        {
            // The uint64_t vector gives the 8-byte alignment atoms need. Its 8192 words make 65536
            // bytes, the same as the sequenceSize option.
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (input.data()), input.size() * sizeof (input[0]));
            // Opens a sequence frame with unit 0. It stays open, and every midi and patchSet call
            // until run adds to it.
            lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
        }

        void midi (uint8_t status, uint8_t data1, uint8_t data2)
        {
            const uint8_t bytes[] = { status, data1, data2 };
            // Each event is stamped frame 0, so all of a block's events happen at its start, in
            // the order they were written.
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_atom (&forge, sizeof (bytes), urids.map (LV2_MIDI__MidiEvent));
            lv2_atom_forge_write (&forge, bytes, sizeof (bytes));
        }

        // Forges a patch:Set object with a patch:property key (the parameter's URID) and a
        // patch:value key, into the sequence opened by beginEvents.
        void patchSet (const std::string& parameterUri, bool asDouble, double value)
        {
            LV2_Atom_Forge_Frame frame;
            lv2_atom_forge_frame_time (&forge, 0);
            // Id 0 gives the object no subject.
            lv2_atom_forge_object (&forge, &frame, 0, urids.map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urids.map (parameterUri.c_str()));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));

            if (asDouble)
                lv2_atom_forge_double (&forge, value);
            else
                lv2_atom_forge_float (&forge, (float) value);

            // Closes the object so its size covers the value just written.
            lv2_atom_forge_pop (&forge, &frame);
        }

        /** Runs blocks; the first carries the events begun. Returns the peak, or NaN
            if any sample was not finite. */
        float run (int numBlocks)
        {
            // Closes the sequence opened by the caller's beginEvents, so each run must follow
            // exactly one beginEvents.
            lv2_atom_forge_pop (&forge, &sequenceFrame);
            float peak = 0.0f;

            for (int block = 0; block < numBlocks; ++block)
            {
                if (block > 0)
                {
                    // Later blocks get an empty sequence written over the same buffer, so the
                    // first block's events are not delivered again.
                    beginEvents();
                    lv2_atom_forge_pop (&forge, &sequenceFrame);
                }

                // The output sequence: its whole capacity, which the plug-in fills.
                auto* out = reinterpret_cast<LV2_Atom*> (output.data());
                // The plug-in writes its output sequence over this atom, so the full capacity is
                // offered again before each block: 65536 - 8 = 65528 bytes.
                out->size = (uint32_t) (output.size() * sizeof (output[0]) - sizeof (LV2_Atom));
                out->type = urids.map (LV2_ATOM__Chunk);

                lilv_instance_run (instance, blockSize);

                for (const auto& channel : audio)
                    for (auto sample : channel)
                    {
                        // The first non-finite sample ends the run at once; the remaining blocks
                        // are never run.
                        if (! std::isfinite (sample))
                            return std::numeric_limits<float>::quiet_NaN();

                        // The peak is the largest absolute sample over every channel of every
                        // block run.
                        peak = std::max (peak, std::abs (sample));
                    }
            }

            return peak;
        }

        /** The parameter's default, as the bundle describes it. */
        float defaultOf (const std::string& parameterUri)
        {
            // Looks up lv2:default on the parameter's URI anywhere in the loaded data, returning 0
            // if there is none.
            auto* parameter = lilv_new_uri (world, parameterUri.c_str());
            auto* predicate = lilv_new_uri (world, LV2_CORE__default);
            // lilv_world_get returns the first match as a copy the caller frees, or null when
            // there is none.
            auto* value = lilv_world_get (world, parameter, predicate, nullptr);
            const auto result = value != nullptr ? lilv_node_as_float (value) : 0.0f;
            lilv_node_free (value);
            lilv_node_free (predicate);
            lilv_node_free (parameter);
            return result;
        }

        // The plug-in's patch:writable values, in the order lilv returns them.
        std::vector<std::string> parameterUris()
        {
            std::vector<std::string> result;
            auto* predicate = lilv_new_uri (world, LV2_PATCH__writable);
            auto* writable = lilv_plugin_get_value (plugin, predicate);

            LILV_FOREACH (nodes, i, writable)
                result.emplace_back (lilv_node_as_uri (lilv_nodes_get (writable, i)));

            lilv_nodes_free (writable);
            lilv_node_free (predicate);
            return result;
        }

        UridMap urids;
        LilvWorld* world = nullptr;
        const LilvPlugin* plugin = nullptr;
        LilvInstance* instance = nullptr;

        // The options point at these fields, so they must outlive any instance.
        int32_t maxBlock = blockSize, minBlock = 1, sequenceSize = 1 << 16;
        float rate = (float) sampleRate;
        std::vector<LV2_Options_Option> options;
        LV2_URID_Map mapFeatureData {};
        LV2_URID_Unmap unmapFeatureData {};
        LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};

        std::string stateText;
        LV2_Atom_Forge forge {};
        LV2_Atom_Forge_Frame sequenceFrame {};
        std::vector<uint64_t> input = std::vector<uint64_t> (1 << 13), output = std::vector<uint64_t> (1 << 13);
        // One buffer per audio port. After a run they hold only the last block.
        std::vector<std::vector<float>> audio;
        std::vector<float> controls;
    };
}

TEST_F (Lv2Host, HostileParameterValuesNeverReachTheSound)
{
    // NaN is sent at both widths; the infinities and 1e30 are sent only as floats.
    const HostileValue hostileValues[] = {
        { "NaN as a float",  false, std::numeric_limits<double>::quiet_NaN() },
        { "NaN as a double", true,  std::numeric_limits<double>::quiet_NaN() },
        { "+inf",            false, std::numeric_limits<double>::infinity() },
        { "-inf",            false, -std::numeric_limits<double>::infinity() },
        { "1e30",            false, 1.0e30 },
    };

    const auto parameters = parameterUris();
    // The test requires exactly 17 writable parameters.
    ASSERT_EQ (parameters.size(), 17u);

    beginEvents();
    // Status 0x90 is note on, channel 1: notes 60 and 64 at velocity 100. They stay held through
    // the whole loop.
    midi (0x90, 60, 100);
    midi (0x90, 64, 100);
    // 8 blocks is 2048 frames, about 43 ms at 48 kHz.
    ASSERT_GT (run (8), 0.001f) << "the chord sounds before anything hostile";

    for (const auto& parameter : parameters)
    {
        SCOPED_TRACE (parameter);

        for (const auto& hostile : hostileValues)
        {
            SCOPED_TRACE (hostile.name);
            beginEvents();
            patchSet (parameter, hostile.asDouble, hostile.value);
            // Four blocks with the hostile value in effect while the chord plays.
            ASSERT_FALSE (std::isnan (run (4))) << "a sample was not finite";

            beginEvents();
            // The default is written back as a float before the next hostile value.
            patchSet (parameter, false, defaultOf (parameter));
            ASSERT_FALSE (std::isnan (run (2))) << "a sample was not finite";
        }

        // All Sound Off, then a new note: it sounds.
        beginEvents();
        // Controller 120 on channel 1 (status 0xB0) is All Sound Off.
        midi (0xb0, 120, 0);
        midi (0x90, 67, 100);
        const auto peak = run (8);
        ASSERT_FALSE (std::isnan (peak)) << "a sample was not finite";
        EXPECT_GT (peak, 0.001f) << "a new note after normal values came back";

        beginEvents();
        // Releases note 67 so it is not still held during the next parameter's round. The peak of
        // this run is not checked.
        midi (0x80, 67, 0);
        run (1);
    }
}

TEST_F (Lv2Host, FreeingInstancesWhileTheirHeadResponsesLoadLeavesNothingBehind)
{
    // A SOFA reader that takes longer than any host waits, as a huge or
    // damaged file (or a slow disk) makes the real one; temporary files go to
    // a folder of the test's own.
    char folderTemplate[] = "/tmp/qelvane-lv2-XXXXXX", temporaryTemplate[] = "/tmp/qelvane-tmp-XXXXXX";
    // mkdtemp fills in the XXXXXX in place and creates the folder.
    const std::string folder = mkdtemp (folderTemplate), temporary = mkdtemp (temporaryTemplate);
    const auto reader = folder + "/slow-sofa-reader";
    {
        std::ofstream script (reader);
        // Each start appends one line to the started file. exec then turns the script into a sleep
        // of 600 s, so the process stays alive under the same pid.
        script << "#!/bin/sh\necho reading >> " << folder << "/started\nexec sleep 600\n";
    }
    ASSERT_EQ (chmod (reader.c_str(), 0755), 0);
    // The third argument, 1, overwrites any value already set.
    setenv ("QELVANE_SOFA_READER", reader.c_str(), 1);
    setenv ("TMPDIR", temporary.c_str(), 1);

    // On Linux, /proc/self/task has one directory per thread of this process.
    auto threads = []
    {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
            count += entry.is_directory() ? 1 : 0;
        return count;
    };

    // Counts lines in the started file. Before the first start the file does not exist, and the
    // count is 0.
    auto readersStarted = [&folder]
    {
        std::ifstream started (folder + "/started");
        return (int) std::count (std::istreambuf_iterator<char> (started), {}, '\n');
    };

    // One round: create an instance, restore a headphones state, activate it, play a note, wait
    // until a new reader has started, then free the instance while the reader is still running.
    auto playInHeadphonesThenFree = [&, this]
    {
        const auto readersBefore = readersStarted();
        instantiate();
        ASSERT_NE (instance, nullptr);
        restoreState ("<PARAMETERS space=\"headphones\"/>");
        lilv_instance_activate (instance);   // asks for the head responses: the reader starts
        beginEvents();
        midi (0x90, 60, 100);
        EXPECT_FALSE (std::isnan (run (2)));

        // Polls every 10 ms, giving up after 500 polls (5 s).
        for (int wait = 0; wait < 500 && readersStarted() == readersBefore; ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        EXPECT_EQ (readersStarted(), readersBefore + 1) << "the reader never started";

        release();                           // while the reader is reading
    };

    // One round makes whatever the framework keeps for the whole process.
    release();
    // A warm-up round, so threads the framework keeps for the whole process are counted in
    // threadsBefore.
    playInHeadphonesThenFree();
    const auto threadsBefore = threads();

    double longestFree = 0.0;
    for (int round = 0; round < 100; ++round)
    {
        const auto start = std::chrono::steady_clock::now();
        playInHeadphonesThenFree();
        // Times the whole round, including the wait for the reader, in seconds.
        longestFree = std::max (longestFree, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    std::cout << "[ figure ] the longest round of creating, playing and freeing: " << longestFree << " s\n";
    EXPECT_EQ (threads(), threadsBefore) << "a loading thread was left behind";
    // With WNOHANG, waitpid returns 0 if a child is still running, its pid if a child has exited
    // unreaped, and -1 with ECHILD only when no children remain.
    EXPECT_EQ (waitpid (-1, nullptr, WNOHANG), -1) << "a reader process was left behind, running or not reaped";
    // Reads the errno set by the waitpid just before.
    EXPECT_EQ (errno, ECHILD);
    EXPECT_TRUE (std::filesystem::is_empty (temporary)) << "a temporary file was left behind";

    // And the host goes on: a new instance plays.
    unsetenv ("QELVANE_SOFA_READER");
    // The last round released its instance, so instance is null here.
    instantiate();
    ASSERT_NE (instance, nullptr);
    lilv_instance_activate (instance);
    beginEvents();
    midi (0x90, 64, 100);
    EXPECT_GT (run (8), 0.001f);

    // The folders and TMPDIR are cleared only when the test reaches its end.
    std::filesystem::remove_all (folder);
    std::filesystem::remove_all (temporary);
    unsetenv ("TMPDIR");
}

TEST_F (Lv2Host, AHeadTrackersPacketsTurnTheVoicesOnHeadphones)
{
    // The same note on headphones three times: without tracking; tracking a
    // head that a packet keeps straight (the same, to the bit); and one that
    // a packet turns round (not the same).
    const auto port = tracker_packet::freePort();
    ASSERT_NE (port, 0);

    // Each call starts a new instance and returns a copy of audio, which the next call's release
    // clears.
    auto playWith = [this, port] (const std::string& tracking, float yaw)
    {
        release();
        instantiate();
        restoreState ("<PARAMETERS space=\"headphones\"" + tracking + "/>");
        lilv_instance_activate (instance);
        // Only the tracked rounds send a packet; pitch and roll are always 0.
        if (! tracking.empty())
            EXPECT_TRUE (tracker_packet::sendYpr (port, yaw, 0.0f, 0.0f));

        // Long enough for the head responses to be read and the packet to arrive.
        std::this_thread::sleep_for (std::chrono::milliseconds (1500));
        beginEvents();
        midi (0x90, 60, 100);
        // The first block must be finite. The 40 blocks after it are not checked, and the returned
        // audio holds only the last of them.
        EXPECT_FALSE (std::isnan (run (1)));
        run (40);
        return audio;
    };

    // For example, port 34567 gives ` headTracking="34567"` inside the PARAMETERS element.
    const auto trackingState = " headTracking=\"" + std::to_string (port) + "\"";
    const auto untracked = playWith ("", 0.0f);
    const auto straight = playWith (trackingState, 0.0f);
    const auto turned = playWith (trackingState, 180.0f);

    // Two audio outputs, and the untracked note must actually sound on the first.
    ASSERT_EQ (untracked.size(), 2u);
    EXPECT_GT (*std::max_element (untracked[0].begin(), untracked[0].end()), 0.001f);
    // Vector equality compares every sample of both channels exactly.
    EXPECT_EQ (straight, untracked);
    EXPECT_NE (turned, untracked);
}
