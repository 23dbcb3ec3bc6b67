// The LV2 bundle's description of the parameters, read the way hosts read it: with lilv.
// The bundle to read is given in QELVANE_LV2_BUNDLE (the installed one, in ctest).
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <cstdlib>
#include <map>
#include <string>

namespace
{
    // Parameters are this URI, a colon and their id, as parameter() builds them.
    const std::string pluginUri = "urn:qelvane:qelvane";

    class Lv2Description : public ::testing::Test
    {
    protected:
        // A fatal assertion here ends SetUp and gtest skips the test body; TearDown still runs.
        void SetUp() override
        {
            const auto* bundle = std::getenv ("QELVANE_LV2_BUNDLE");
            ASSERT_NE (bundle, nullptr) << "set QELVANE_LV2_BUNDLE to the qelvane.lv2 folder";

            world = lilv_world_new();
            // The bundle is given as a folder URI with a trailing slash; this node is freed at
            // once rather than kept in nodes.
            auto* bundleUri = lilv_new_file_uri (world, nullptr, (std::string (bundle) + "/").c_str());
            lilv_world_load_bundle (world, bundleUri);
            lilv_node_free (bundleUri);

            auto* uri = uriNode (pluginUri);
            plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
            ASSERT_NE (plugin, nullptr);

            // Reading any of its values loads the plug-in's data, parameters included.
            if (auto* writable = lilv_plugin_get_value (plugin, uriNode ("http://lv2plug.in/ns/ext/patch#writable")))
                lilv_nodes_free (writable);
        }

        void TearDown() override
        {
            nodes.clear(); // nodes belong to the world, so they go first
            lilv_world_free (world);
        }

        // Every node made here stays in nodes until TearDown, and each call makes a new one, even
        // for a URI asked before.
        LilvNode* uriNode (const std::string& uri)
        {
            auto* node = lilv_new_uri (world, uri.c_str());
            nodes.emplace_back (node, &lilv_node_free);
            return node;
        }

        LilvNode* parameter (const char* id) { return uriNode (pluginUri + ":" + id); }

        std::string unitOf (const char* id)
        {
            // lilv_world_get returns a node the caller frees; a parameter with no unit gives an
            // empty string, which the unitless cases expect.
            auto* unit = lilv_world_get (world, parameter (id), uriNode ("http://lv2plug.in/ns/extensions/units#unit"), nullptr);
            std::string text = unit != nullptr ? lilv_node_as_uri (unit) : "";
            lilv_node_free (unit);
            return text;
        }

        bool hasProperty (const char* id, const std::string& property)
        {
            // True only if the parameter carries exactly this port property.
            return lilv_world_ask (world, parameter (id), uriNode ("http://lv2plug.in/ns/lv2core#portProperty"), uriNode (property));
        }

        // Maps each scale point's label to its value; a point missing either is left out, so it
        // shows up as a mismatch with the expected map.
        std::map<std::string, float> scalePointsOf (const char* id)
        {
            std::map<std::string, float> points;
            auto* found = lilv_world_find_nodes (world, parameter (id), uriNode ("http://lv2plug.in/ns/lv2core#scalePoint"), nullptr);
            LILV_FOREACH (nodes, i, found)
            {
                const auto* point = lilv_nodes_get (found, i);
                auto* label = lilv_world_get (world, point, uriNode ("http://www.w3.org/2000/01/rdf-schema#label"), nullptr);
                auto* value = lilv_world_get (world, point, uriNode ("http://www.w3.org/1999/02/22-rdf-syntax-ns#value"), nullptr);
                if (label != nullptr && value != nullptr)
                    points[lilv_node_as_string (label)] = lilv_node_as_float (value);
                lilv_node_free (label);
                lilv_node_free (value);
            }
            lilv_nodes_free (found);
            return points;
        }

        LilvWorld* world = nullptr;
        const LilvPlugin* plugin = nullptr;
        // Each pointer frees its node with lilv_node_free when cleared.
        std::vector<std::unique_ptr<LilvNode, decltype (&lilv_node_free)>> nodes;
    };

    const std::string units = "http://lv2plug.in/ns/extensions/units#";
    const std::string lv2 = "http://lv2plug.in/ns/lv2core#";
    const std::string logarithmic = "http://lv2plug.in/ns/ext/port-props#logarithmic";
}

// The values match the wave indices the voice uses, and integer plus enumeration restrict hosts to
// the labelled values.
TEST_F (Lv2Description, ChoicesAreTheValuesThatSelectThemInIntegerSteps)
{
    const std::map<std::string, float> expected { { "Saw", 0.0f }, { "Square", 1.0f }, { "Sine", 2.0f } };

    for (auto* id : { "waveform", "waveform2" })
    {
        EXPECT_EQ (scalePointsOf (id), expected) << id;
        EXPECT_TRUE (hasProperty (id, lv2 + "integer")) << id;
        EXPECT_TRUE (hasProperty (id, lv2 + "enumeration")) << id;
    }
}

TEST_F (Lv2Description, ParametersCarryTheirUnitsAndScales)
{
    // An empty unit means the parameter must have no units:unit at all.
    struct Case { const char* id; std::string unit; bool logarithmicScale; };
    const Case cases[] = {
        { "cutoff",  units + "hz", true },   { "attack", units + "s", true },  { "decay", units + "s", true },
        { "release", units + "s", true },    { "drive", units + "db", false }, { "gain", units + "db", false },
        { "detune",  units + "semitone12TET", false },
        { "oscMix", "", false }, { "sustain", "", false }, { "resonance", "", false }, { "motion", "", false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (unitOf (c.id), c.unit) << c.id;
        EXPECT_EQ (hasProperty (c.id, logarithmic), c.logarithmicScale) << c.id;
    }
}

TEST_F (Lv2Description, RangesAndDefaultsArePlainValues)
{
    // A missing value reads as -1e9, which no expectation equals, so it fails instead of passing
    // as zero.
    auto value = [&] (const char* id, const char* predicate)
    {
        auto* node = lilv_world_get (world, parameter (id), uriNode (lv2 + predicate), nullptr);
        const auto v = node != nullptr ? lilv_node_as_float (node) : -1.0e9f;
        lilv_node_free (node);
        return v;
    };

    EXPECT_EQ (value ("cutoff", "minimum"), 40.0f);
    EXPECT_EQ (value ("cutoff", "maximum"), 20000.0f);
    EXPECT_EQ (value ("cutoff", "default"), 4000.0f);
    EXPECT_EQ (value ("waveform2", "default"), 2.0f);
    EXPECT_EQ (value ("gain", "minimum"), -36.0f);
}
