/*
 * Checks how the processor saves and restores its state through the JUCE packed-XML blob: a
 * four-byte magic, a little-endian length, UTF-8 text, then a zero byte. The root holds one PARAM
 * child per parameter and, when set, the space attributes. Small helpers read every parameter into
 * a map, save into a fresh block, wrap XML text into a blob, and load a blob through the host's
 * entry point. The tests cover partial, odd, unusable and oversized documents, non-finite values,
 * factory patches, listener reports per wrapper type, and space settings. A refused document must
 * leave every value as it was and leave one single-line notice, which can be taken only once.
 */
#include "TestHelpers.h"

using namespace testing_helpers;

namespace
{
    // The seventeen parameter IDs in layout order. The factory patch tables below are indexed by
    // position in this array, so its order must match theirs.
    const char* const allIds[] = {
        "waveform", "waveform2", "oscMix", "detune", "noise", "attack", "decay", "sustain", "release",
        "cutoff", "resonance", "filterEnv", "drive", "spread", "depth", "motion", "gain"
    };

    // A map keyed by ID, so one EXPECT_EQ compares every value at once and a failure names the IDs
    // that differ. The map is sorted by ID, not by layout.
    std::map<juce::String, float> allValues (QelvaneAudioProcessor& processor)
    {
        std::map<juce::String, float> values;
        for (auto* id : allIds)
            values[id] = getParameter (processor, id);
        return values;
    }

    // Saves into a new, empty block, so the result never depends on what a block held before.
    juce::MemoryBlock saveState (QelvaneAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    /** A blob as the framework packs it, from any XML text. */
    juce::MemoryBlock blobFromXml (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        // If the text does not parse, the block stays empty. An empty block is one of the cases
        // that must load as no change at all.
        if (auto xml = juce::parseXML (xmlText))
            juce::AudioProcessor::copyXmlToBinary (*xml, block);
        return block;
    }

    // Goes through the host's entry point, not loadState. This means a refusal here also leaves a
    // notice, and no Problem code is returned.
    void loadState (QelvaneAudioProcessor& processor, const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }
}

//==============================================================================
TEST (State, BlobIsTheFrameworksPackedXml)
{
    QelvaneAudioProcessor processor;
    const auto block = saveState (processor);
    const auto* bytes = static_cast<const char*> (block.getData());

    // The eight-byte header plus the trailing zero make nine bytes of overhead, so any blob must
    // be longer than that.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    // The length counts only the text between the header and the zero byte. For example, a
    // 100-byte blob declares 91.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // A fresh processor writes its children in ascending order of ID.
    auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + 8, (int) block.getSize() - 9));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");

    juce::StringArray ids;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        ids.add (child->getStringAttribute ("id"));
    }

    // These IDs are alphabetical, unlike the layout order of allIds, so the saved order does not
    // follow the layout.
    EXPECT_EQ (ids, juce::StringArray ({ "attack", "cutoff", "decay", "depth", "detune", "drive", "filterEnv", "gain",
                                         "motion", "noise", "oscMix", "release", "resonance", "spread", "sustain",
                                         "waveform", "waveform2" }));
}

TEST (State, SavingReplacesTheBlocksContent)
{
    QelvaneAudioProcessor processor;
    // The block starts with 16 bytes of other content. Saving must replace that content rather
    // than append to it, so the result equals a save into an empty block.
    juce::MemoryBlock block ("previous content", 16);
    processor.getStateInformation (block);
    EXPECT_EQ (block, saveState (processor));
}

TEST (State, RoundTripsEveryParameter)
{
    QelvaneAudioProcessor source;
    // Patch 3 with a changed detune gives values far from the defaults. A round trip that fell
    // back to defaults would then fail the comparison.
    source.loadFactoryPatch (3);
    setParameter (source, "detune", -17.5f);
    const auto blob = saveState (source);

    QelvaneAudioProcessor target;
    loadState (target, blob);
    EXPECT_EQ (allValues (target), allValues (source));

    // Defaults saved and loaded again must come back unchanged.
    QelvaneAudioProcessor fresh;
    const auto defaults = allValues (fresh);
    loadState (fresh, saveState (fresh));
    EXPECT_EQ (allValues (fresh), defaults);
}

TEST (State, PartialAndOddDocumentsLoadWhatTheyCan)
{
    struct Case
    {
        const char* name;
        const char* xml;
        std::map<juce::String, float> expected; // the parameters that change; all others keep their values
    };

    // Each case shows one loading rule. A PARAM without a value resets to the default, 4000 for
    // cutoff, not the 2500 set before loading. A value of 50000 is clamped to cutoff's top of
    // 20000. Drive's 3.14 snaps to 3.1 on its step. A lower-case root is accepted. A choice takes
    // its index.
    const Case cases[] = {
        { "only cutoff",        R"(<PARAMETERS><PARAM id="cutoff" value="1000"/></PARAMETERS>)",     { { "cutoff", 1000.0f } } },
        { "lower-case root",    R"(<parameters><PARAM id="cutoff" value="1000"/></parameters>)",     { { "cutoff", 1000.0f } } },
        { "missing value",      R"(<PARAMETERS><PARAM id="cutoff"/></PARAMETERS>)",                  { { "cutoff", 4000.0f } } },
        { "value out of range", R"(<PARAMETERS><PARAM id="cutoff" value="50000"/></PARAMETERS>)",    { { "cutoff", 20000.0f } } },
        { "value off the step", R"(<PARAMETERS><PARAM id="drive" value="3.14"/></PARAMETERS>)",      { { "drive", 3.1f } } },
        { "choice index",       R"(<PARAMETERS><PARAM id="waveform" value="1"/></PARAMETERS>)",      { { "waveform", 1.0f } } },
        { "any order", R"(<PARAMETERS><PARAM id="gain" value="-20"/><PARAM id="attack" value="1"/></PARAMETERS>)",
          { { "gain", -20.0f }, { "attack", 1.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QelvaneAudioProcessor processor;
        // Cutoff starts away from its default. A case that resets it can then be told apart from
        // one that leaves it alone.
        setParameter (processor, "cutoff", 2500.0f);
        auto expected = allValues (processor);
        for (auto& [id, value] : c.expected)
            expected[id] = value;

        loadState (processor, blobFromXml (c.xml));
        const auto loaded = allValues (processor);

        // Every ID is checked, not only the changed ones, so a load must not disturb the
        // parameters a document does not mention.
        for (auto& [id, value] : expected)
            EXPECT_NEAR (loaded.at (id), value, 1.0e-4f) << id;
    }
}

TEST (State, UnknownChildrenSurviveARoundTrip)
{
    QelvaneAudioProcessor processor;
    // The unknown PARAM ID and the NOTE element are not parameters, yet both must appear again in
    // the next save.
    loadState (processor, blobFromXml (R"(<PARAMETERS><PARAM id="cutoff" value="1000"/><PARAM id="futureKnob" value="0.5"/><NOTE text="hi"/></PARAMETERS>)"));

    const auto blob = saveState (processor);
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);

    // The loaded document's order stays; parameters it lacked follow at the end.
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("id"), "cutoff");
    ASSERT_NE (xml->getChildByAttribute ("id", "futureKnob"), nullptr);
    EXPECT_EQ (xml->getChildByAttribute ("id", "futureKnob")->getStringAttribute ("value"), "0.5");
    EXPECT_NE (xml->getChildByName ("NOTE"), nullptr);
    // Gain was absent from the loaded document but is still written when the state is saved.
    EXPECT_NE (xml->getChildByAttribute ("id", "gain"), nullptr);
}

TEST (State, UnusableBlocksChangeNothing)
{
    auto goodBlob = blobFromXml (R"(<PARAMETERS><PARAM id="cutoff" value="1000"/></PARAMETERS>)");

    // Writes a length into bytes 4 to 7, least significant byte first, matching the header's
    // little-endian field.
    auto withLength = [&] (juce::uint32 length)
    {
        auto block = goodBlob;
        auto* bytes = static_cast<juce::uint8*> (block.getData());
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = (juce::uint8) (length >> (8 * i));
        return block;
    };

    // Builds a blob with the right magic and length around text that need not be XML, and includes
    // the text's own terminating zero.
    auto withText = [] (const char* text)
    {
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt ((int) std::strlen (text));
        out.write (text, std::strlen (text) + 1);
        return out.getMemoryBlock();
    };

    // Replaces only the four-byte magic and keeps the good length and text behind it.
    auto withMagic = [&] (const char* magic)
    {
        auto block = goodBlob;
        block.copyFrom (magic, 0, 4);
        return block;
    };

    struct Case { const char* name; juce::MemoryBlock block; };
    // "eight bytes" is the header with no text at all. 0x80000000 is negative when read as a
    // signed 32-bit length. "plain text" has no magic.
    const Case cases[] = {
        { "empty",            juce::MemoryBlock() },
        { "eight bytes",      juce::MemoryBlock (goodBlob.getData(), 8) },
        { "wrong magic",      withMagic ("VC3!") },
        { "zero length",      withLength (0) },
        { "negative length",  withLength (0x80000000u) },
        { "not XML",          withText ("<<<PARAMETERS") },
        { "other root",       blobFromXml (R"(<PATCH><PARAM id="cutoff" value="1000"/></PATCH>)") },
        { "plain text",       juce::MemoryBlock ("just some text in a file", 24) },
    };

    // Each case uses a fresh processor, so "before" is always the defaults.
    for (const auto& c : cases)
    {
        QelvaneAudioProcessor processor;
        const auto before = allValues (processor);
        loadState (processor, c.block);
        EXPECT_EQ (allValues (processor), before) << c.name;
    }
}

TEST (State, ALengthBeyondTheDataIsCutToWhatIsThere)
{
    auto blob = blobFromXml (R"(<PARAMETERS><PARAM id="cutoff" value="1000"/></PARAMETERS>)");
    auto* bytes = static_cast<juce::uint8*> (blob.getData());
    // Sets the length to 0x0000ffff, which is 65535 bytes, far more than the blob holds. The load
    // reads what is there and still applies cutoff 1000.
    bytes[4] = 0xff; bytes[5] = 0xff; bytes[6] = 0; bytes[7] = 0;

    QelvaneAudioProcessor processor;
    loadState (processor, blob);
    EXPECT_EQ (getParameter (processor, "cutoff"), 1000.0f);
}

//==============================================================================
TEST (FactoryPatches, SetEveryParameterToTheTable)
{
    struct Case { int index; std::vector<float> values; };
    // In layout order: waveform, waveform2, oscMix, detune, noise, attack, decay, sustain, release,
    // cutoff, resonance, filterEnv, drive, spread, depth, motion, gain.
    const Case cases[] = {
        { 0, { 0, 2, 0.25f, 7, 0, 0.02f, 0.25f, 0.7f, 0.4f, 4000, 0.2f, 0.35f, 2, 0.75f, 0.7f, 0.25f, -8 } },
        { 1, { 0, 1, 0.46f, -12, 0.08f, 0.01f, 0.55f, 0.48f, 1.8f, 1800, 0.58f, 0.62f, 8, 0.96f, 0.9f, 0.72f, -10 } },
        { 2, { 2, 2, 0.5f, 12, 0.02f, 0.35f, 1.2f, 0.62f, 3.4f, 7600, 0.32f, -0.28f, 1, 0.88f, 1, 0.16f, -9 } },
        { 3, { 1, 0, 0.32f, 0.13f, 0.14f, 0.005f, 0.12f, 0.25f, 0.22f, 980, 0.76f, 0.78f, 15, 1, 0.45f, 0.94f, -12 } },
        { -1, { 0, 2, 0.25f, 7, 0, 0.02f, 0.25f, 0.7f, 0.4f, 4000, 0.2f, 0.35f, 2, 0.75f, 0.7f, 0.25f, -8 } },
        { 9, { 1, 0, 0.32f, 0.13f, 0.14f, 0.005f, 0.12f, 0.25f, 0.22f, 980, 0.76f, 0.78f, 15, 1, 0.45f, 0.94f, -12 } },
    };

    for (const auto& c : cases)
    {
        QelvaneAudioProcessor processor;
        // Index 2 starts from patch 1 and every other index starts from patch 2. The load under
        // test then has to overwrite values that differ from its own.
        processor.loadFactoryPatch (c.index == 2 ? 1 : 2); // start from another patch
        processor.loadFactoryPatch (c.index);

        // c.values[i] belongs to allIds[i], so each table row must keep layout order.
        for (size_t i = 0; i < std::size (allIds); ++i)
            EXPECT_NEAR (getParameter (processor, allIds[i]), c.values[i], 1.0e-4f) << "patch " << c.index << " " << allIds[i];
    }
}

TEST (FactoryPatches, TheFirstIsTheDefaultsAndTheHostHearsEveryChange)
{
    QelvaneAudioProcessor processor;
    const auto defaults = allValues (processor);
    // On a fresh processor, patch 0 must leave every value as it was.
    processor.loadFactoryPatch (0);
    EXPECT_EQ (allValues (processor), defaults);

    // Collects the index of each reported parameter. Using a set means a parameter reported twice
    // counts once.
    struct Listener final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.insert (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::set<int> changed;
    } listener;

    processor.addListener (&listener);
    processor.loadFactoryPatch (1);
    processor.removeListener (&listener);
    // Patch 1's waveform is 0, the same as the default, yet the count is all seventeen. Every
    // parameter is reported, changed or not.
    EXPECT_EQ (listener.changed.size(), 17u);
}

//==============================================================================
namespace
{
    /** A blob around any text, as a host or a file may hand it over. */
    juce::MemoryBlock blobAround (const std::string& text)
    {
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    // Nests levels elements inside the root, giving levels + 1 levels in all. For example, nested
    // (2) is "<PARAMETERS><a><a></a></a></PARAMETERS>".
    std::string nested (int levels)
    {
        std::string text = "<PARAMETERS>";
        for (int i = 0; i < levels; ++i) text += "<a>";
        for (int i = 0; i < levels; ++i) text += "</a>";
        return text + "</PARAMETERS>";
    }
}

TEST (HostileState, IsRefusedQuicklyAndChangesNothing)
{
    const juce::uint8 loopingBlob[] = { 0x56, 0x43, 0x32, 0x21, 0x09, 0x00, 0x00, 0x00, 0x3c, 0x41, 0x3e, 0x3c, 0x3f, 0x3f, 0x3e, 0x22, 0x00 };
    // The nested entity declarations multiply tenfold at each step: c is ten b's, each b is ten
    // a's, so c expands to 1000 characters. The document must be refused as a whole, not expanded.
    const std::string billionLaughs = R"(<?xml version="1.0"?><!DOCTYPE PARAMETERS [<!ENTITY a "aaaaaaaaaa">)"
                                      R"(<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>)"
                                      R"(<PARAMETERS><PARAM id="cutoff" value="1000"/><X v="&c;"/></PARAMETERS>)";

    struct Case { const char* name; juce::MemoryBlock blob; StateReader::Problem problem; };
    // nested (maxNestingDepth) has one level more than the limit because the root counts too. The
    // 1 MiB case puts maxStateBytes spaces plus markup past maxStateBytes.
    const Case cases[] = {
        // Each of these hung, overread or overflowed the framework's parser.
        { "text that loops the framework's parser", juce::MemoryBlock (loopingBlob, sizeof (loopingBlob)), StateReader::Problem::notAState },
        { "an incomplete UTF-8 character",  blobAround ("<PARAMETERS>\xd8"),                           StateReader::Problem::notAState },
        { "60,000 levels of elements",      blobAround (nested (60000)),                                StateReader::Problem::tooDeep },
        { "one level more than allowed",    blobAround (nested (StateReader::maxNestingDepth)),         StateReader::Problem::tooDeep },
        { "a document type with entities",  blobAround (billionLaughs),                                 StateReader::Problem::notAState },
        { "more than 1 MiB",                blobAround ("<PARAMETERS><PARAM id=\"cutoff\" value=\"1000\"/>"
                                                        + std::string (StateReader::maxStateBytes, ' ') + "</PARAMETERS>"),
                                            StateReader::Problem::tooLarge },
        { "junk after the document",        blobAround (R"(<PARAMETERS><PARAM id="cutoff" value="1000"/></PARAMETERS><x/>)"),
                                            StateReader::Problem::notAState },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QelvaneAudioProcessor processor;
        const auto before = allValues (processor);

        // Returns the Problem directly, unlike setStateInformation, which only leaves a notice.
        EXPECT_EQ (processor.loadState (c.blob.getData(), c.blob.getSize()), c.problem);
        EXPECT_EQ (allValues (processor), before);

        // A host's blob is refused the same way, and the editor is told why in one line.
        processor.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_EQ (allValues (processor), before);
        // takeNotice hands over the pending notice and clears it. The second call must therefore
        // return an empty string.
        const auto refusal = processor.takeNotice();
        EXPECT_TRUE (refusal.startsWith ("Refused a saved state: it ")) << refusal;
        EXPECT_FALSE (refusal.containsChar ('\n'));
        EXPECT_TRUE (processor.takeNotice().isEmpty()) << "told once";
    }
}

TEST (HostileState, ADeepDocumentWithinTheLimitStillLoads)
{
    QelvaneAudioProcessor processor;
    // The root plus maxNestingDepth - 1 nested elements reach exactly the limit.
    const auto text = nested (StateReader::maxNestingDepth - 1);
    // Strips the 13-character closing "</PARAMETERS>" so that a PARAM can follow the nesting as a
    // direct child of the root.
    const auto blob = blobAround (text.substr (0, text.size() - 13) + R"(<PARAM id="cutoff" value="1000"/></PARAMETERS>)");
    EXPECT_EQ (processor.loadState (blob.getData(), blob.getSize()), StateReader::Problem::none);
    EXPECT_EQ (getParameter (processor, "cutoff"), 1000.0f);
}

TEST (HostileState, AnEmptyBlockIsIgnoredWithoutAWord)
{
    QelvaneAudioProcessor processor;
    // A null pointer with size zero is neither loaded nor refused, so no notice is left.
    processor.setStateInformation (nullptr, 0);
    EXPECT_TRUE (processor.takeNotice().isEmpty());
}

TEST (HostileState, ANonFiniteValueKeepsTheCurrentValue)
{
    struct Case { const char* name; const char* xml; };
    const Case cases[] = {
        { "nan cutoff",       R"(<PARAMETERS><PARAM id="cutoff" value="nan"/></PARAMETERS>)" },
        { "NaN sustain",      R"(<PARAMETERS><PARAM id="sustain" value="NaN"/></PARAMETERS>)" },
        { "inf gain",         R"(<PARAMETERS><PARAM id="gain" value="inf"/></PARAMETERS>)" },
        { "-inf release",     R"(<PARAMETERS><PARAM id="release" value="-inf"/></PARAMETERS>)" },
        // The framework takes the last child for an ID, so a later one must be checked too.
        { "nan in a second child", R"(<PARAMETERS><PARAM id="cutoff" value="900"/><PARAM id="cutoff" value="nan"/></PARAMETERS>)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QelvaneAudioProcessor processor;
        // Patch 2 moves the values away from the defaults, so a non-finite value that fell back to
        // a default would show.
        processor.loadFactoryPatch (2);
        const auto before = allValues (processor);

        const auto blob = blobAround (c.xml);
        // A non-finite value does not refuse the document. It reports no problem, and only that
        // one value is kept.
        ASSERT_EQ (processor.loadState (blob.getData(), blob.getSize()), StateReader::Problem::none);
        EXPECT_EQ (allValues (processor), before);

        // And what is saved next holds the kept values, not the text that was refused.
        const auto saved = saveState (processor);
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        // Every saved value must be finite, so a refused nan or inf can never come back on a later
        // load.
        for (auto* child : xml->getChildIterator())
            EXPECT_TRUE (std::isfinite (child->getDoubleAttribute ("value"))) << child->toString();
    }

    // A finite number beyond float's range is still brought into the parameter's range.
    QelvaneAudioProcessor processor;
    // 1e39 is beyond float's largest value. It must be clamped to cutoff's top of 20000 rather
    // than read as infinity and then kept.
    const auto blob = blobAround (R"(<PARAMETERS><PARAM id="cutoff" value="1e39"/></PARAMETERS>)");
    processor.loadState (blob.getData(), blob.getSize());
    EXPECT_EQ (getParameter (processor, "cutoff"), 20000.0f);
}

TEST (HostileState, ANanStateStillRendersFiniteSoundAndFreesItsVoices)
{
    auto processor = makePreparedProcessor();
    // Release is set to 0.05 alongside the three nans so that the voice can end soon after its
    // note-off.
    const auto blob = blobAround (R"(<PARAMETERS><PARAM id="cutoff" value="nan"/><PARAM id="sustain" value="nan"/>)"
                                  R"(<PARAM id="gain" value="nan"/><PARAM id="release" value="0.05"/></PARAMETERS>)");
    processor->setStateInformation (blob.getData(), (int) blob.getSize());

    // A note is played for 4800 samples. A magnitude above 0.01 shows that sound is still
    // produced.
    auto sound = renderBlock (*processor, 4800, noteOn (60));
    EXPECT_GT (sound.getMagnitude (0, 4800), 0.01f);
    renderBlock (*processor, 512, noteOff (60));
    // After the note-off, 9600 silent samples give the release time to finish.
    renderSilence (*processor, 9600);

    // Both channels of the sounding block must hold only finite samples.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < sound.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (sound.getSample (ch, i)));
    EXPECT_EQ (countActiveVoices (*processor), 0);
}

TEST (State, AnLv2HostIsToldEveryValueAfterAStateOrActivation)
{
    // An LV2 host learns the values only from the plug-in: after its state is
    // restored, and when it is activated, every parameter is reported, whether
    // its value changed or not.
    struct Listener final : juce::AudioProcessorListener
    {
        // Collects the indices reported while this listener is attached, so each phase gets its
        // own set.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { reported.insert (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::set<int> reported;
    };

    for (const auto wrapper : { juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3 })
    {
        // The wrapper type is taken by the next constructed processor. It is reset straight
        // afterwards so that later processors are not affected.
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        QelvaneAudioProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        // A blob of the current values. Loading it changes nothing, so any report comes from the
        // wrapper's rule, not from a change.
        const auto blob = saveState (processor);

        Listener afterState, afterActivation;
        processor.addListener (&afterState);
        loadState (processor, blob);
        processor.removeListener (&afterState);

        processor.addListener (&afterActivation);
        processor.prepareToPlay (48000.0, 512);
        processor.removeListener (&afterActivation);

        // Seventeen means every parameter is reported under LV2. Under VST3 nothing is reported,
        // because no value changed.
        const auto expected = wrapper == juce::AudioProcessor::wrapperType_LV2 ? 17u : 0u;
        EXPECT_EQ (afterState.reported.size(), expected) << "wrapper " << (int) wrapper;
        EXPECT_EQ (afterActivation.reported.size(), expected) << "wrapper " << (int) wrapper;
    }
}

//==============================================================================
TEST (SpaceState, IsSavedOnlyWhenItIsNotTheDefault)
{
    QelvaneAudioProcessor fresh;
    // The blob of a processor that never left the defaults, kept for the byte comparison below.
    const auto defaultBlob = saveState (fresh);

    QelvaneAudioProcessor processor;
    const auto personal = juce::File ("/home/someone/hrtf/my head.sofa");
    processor.setSpace (Space::headphones);
    processor.setHeadResponses (personal);
    processor.setDiffuseFieldEqualised (false);
    processor.setRoom (Room::hall);

    const auto blob = saveState (processor);
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    // The space settings are stored as attributes on the root. The equaliser being off is written
    // as "off".
    EXPECT_EQ (xml->getStringAttribute ("space"), "headphones");
    EXPECT_EQ (xml->getStringAttribute ("hrtf"), personal.getFullPathName());
    EXPECT_EQ (xml->getStringAttribute ("diffuseEq"), "off");
    EXPECT_EQ (xml->getStringAttribute ("room"), "hall");

    QelvaneAudioProcessor restored;
    loadState (restored, blob);
    EXPECT_EQ (restored.getSpace(), Space::headphones);
    EXPECT_EQ (restored.getHeadResponses(), personal);
    EXPECT_FALSE (restored.isDiffuseFieldEqualised());
    EXPECT_EQ (restored.getRoom(), Room::hall);
    // The loaded room also reaches the spatial output, not just the processor's getter.
    EXPECT_EQ (restored.getSpatialOutput().getRoom(), Room::hall);

    // Back to the defaults: the blob is the same to the byte as one that never left them.
    processor.setSpace (Space::stereo);
    processor.setHeadResponses ({});
    processor.setDiffuseFieldEqualised (true);
    processor.setRoom (Room::dry);
    // Setting the defaults again must remove every space attribute, giving a blob identical byte
    // for byte.
    EXPECT_EQ (saveState (processor), defaultBlob);

    auto defaultXml = juce::AudioProcessor::getXmlFromBinary (defaultBlob.getData(), (int) defaultBlob.getSize());
    ASSERT_NE (defaultXml, nullptr);
    // A default root carries no attributes at all.
    EXPECT_EQ (defaultXml->getNumAttributes(), 0);
}

TEST (SpaceState, WhatThisVersionDoesNotKnowLoadsAsStereoWithoutAWord)
{
    struct Case { const char* name; const char* attributes; };
    // Each case has a missing or unmatched name. The last two show that matching is
    // case-sensitive.
    const Case cases[] = {
        { "saved before the setting existed", "" },
        { "a space this version does not know", "space=\"dome\"" },
        { "an empty space", "space=\"\"" },
        { "a space in other letters", "space=\"Headphones\"" },
        { "a room this version does not know", "room=\"cathedral\"" },
        { "a room in other letters", "room=\"Hall\"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QelvaneAudioProcessor processor;
        // A non-default space and room are set, then any notice is cleared. The check below then
        // sees only what the load left.
        processor.setSpace (Space::ambisonics);
        processor.setRoom (Room::studio);
        (void) processor.takeNotice();

        // The case's attributes are spliced into the root tag ahead of one PARAM.
        loadState (processor, blobFromXml (juce::String ("<PARAMETERS ") + c.attributes + "><PARAM id=\"cutoff\" value=\"900\"/></PARAMETERS>"));
        EXPECT_EQ (processor.getSpace(), Space::stereo);
        EXPECT_EQ (processor.getRoom(), Room::dry);
        EXPECT_EQ (processor.getSpatialOutput().getRoom(), Room::dry);
        EXPECT_TRUE (processor.takeNotice().isEmpty());
        EXPECT_FLOAT_EQ (getParameter (processor, "cutoff"), 900.0f);
    }

    // Only a full path names a file of head responses; anything else is the
    // default head. The equaliser is off only when the state says "off".
    QelvaneAudioProcessor processor;
    // A relative path gives the default head file, and "OFF" in capitals does not match "off".
    loadState (processor, blobFromXml ("<PARAMETERS space=\"headphones\" hrtf=\"../../etc/my.sofa\" diffuseEq=\"OFF\"/>"));
    EXPECT_EQ (processor.getSpace(), Space::headphones);
    EXPECT_EQ (processor.getHeadResponses(), juce::File());
    EXPECT_TRUE (processor.isDiffuseFieldEqualised());
}
