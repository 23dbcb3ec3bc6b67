/*
 * Tests for the plugin editor. They check the rectangles that EditorLayout, KeyboardBandLayout and
 * KnobPanelLayout compute at the minimum, default and maximum sizes, and that the editor places
 * its children by them. They also check that knobs and boxes follow their parameters both ways,
 * and cover the patch list, randomising, patch files, status messages, the on-screen keyboard and
 * the space, room and head-tracking menus. EditorFixture builds a fresh processor and an editor on
 * it for each test, and finds controls by their type and position among the editor's children, so
 * the tests depend on the order the editor adds them. PatchFileFixture adds a temporary folder
 * that is removed after each test. Where the processor reports to the editor through the message
 * loop, the test delivers those messages itself before checking.
 */
#include "TestHelpers.h"

#include "app/StartupNotice.h"
#include "ui/EditorLayout.h"
#include "ui/FontOptions.h"
#include "ui/PluginEditor.h"

using namespace testing_helpers;

// The framework's own step of its message loop (what runDispatchLoop repeats):
// delivers what is pending and returns false when nothing is.
namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace
{
    using Rect = juce::Rectangle<int>;

    // Only direct children are searched, in the parent's child order, so an index into the result
    // means "the n-th child of this type added". The result is empty when none match.
    template <typename ComponentType>
    std::vector<ComponentType*> childrenOfType (juce::Component& parent)
    {
        std::vector<ComponentType*> found;
        for (auto* child : parent.getChildren())
            if (auto* typed = dynamic_cast<ComponentType*> (child))
                found.push_back (typed);
        return found;
    }

    // In the order they are added to the editor: parameter order for the knobs.
    const char* const knobParameterIds[] = {
        "oscMix", "detune", "noise", "attack", "decay", "sustain", "release", "cutoff",
        "resonance", "filterEnv", "drive", "spread", "depth", "motion", "gain"
    };

    // Where each knob sits in the panel, row by row ("noise" last).
    const size_t panelCellOfKnob[] = { 0, 1, 14, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 };

    // Each test gets a new processor and editor, so parameter changes, status messages and sizes
    // never carry over from one test to the next.
    class EditorFixture : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            processor = std::make_unique<QelvaneAudioProcessor>();
            editor = std::make_unique<QelvaneAudioProcessorEditor> (*processor);
        }

        // The editor is built on a reference to the processor, so it is destroyed first.
        void TearDown() override
        {
            editor.reset();
            processor.reset();
        }

        // Index 0, 1 and 2 of the editor's ComboBox children: the patch list first, then the two
        // waveform boxes, as long as the editor keeps adding them in that order.
        juce::ComboBox& patchBox()     { return *childrenOfType<juce::ComboBox> (*editor)[0]; }
        juce::ComboBox& waveformBox()  { return *childrenOfType<juce::ComboBox> (*editor)[1]; }
        juce::ComboBox& waveform2Box() { return *childrenOfType<juce::ComboBox> (*editor)[2]; }
        // The 15 knobs in the order added, which is the order of knobParameterIds, so knobs()[i]
        // belongs to knobParameterIds[i].
        std::vector<SmoothSlider*> knobs() { return childrenOfType<SmoothSlider> (*editor); }

        // A snapshot of every ranged parameter, keyed by ID and read through getParameter. Tests
        // compare two snapshots to show that an action changed nothing, or restored everything.
        std::map<juce::String, float> allValues()
        {
            std::map<juce::String, float> values;
            for (auto* parameter : processor->getParameters())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                    values[ranged->getParameterID()] = getParameter (*processor, ranged->getParameterID().toRawUTF8());
            return values;
        }

        std::unique_ptr<QelvaneAudioProcessor> processor;
        std::unique_ptr<QelvaneAudioProcessorEditor> editor;
    };

    // A wheel event at the centre of target. Its time is derived from tick, so tick 1 gives Time
    // (1001000) and successive ticks lie one second apart. Event time and mouse-down time are the
    // same, with zero clicks.
    juce::MouseEvent wheelEvent (juce::Component& target, juce::ModifierKeys mods, int tick)
    {
        const auto centre = target.getLocalBounds().getCentre().toFloat();
        const auto time = juce::Time (1000000 + tick * 1000);
        return { juce::Desktop::getInstance().getMainMouseSource(), centre, mods,
                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                 juce::MouseInputSource::defaultTiltY, &target, &target, time, centre, time, 0, false };
    }
}

//==============================================================================
TEST (EditorLayout, MatchesTheWorkedRectanglesAtEverySize)
{
    // The expected rectangles for one editor size. Only the first knob, its caption and the fifth
    // knob are listed; the other cells are checked against the first row's columns.
    struct Case
    {
        int width, height;
        Rect patchBox, randomize, save, load, knobPanel, voiceSpace, keyboardBand, hint, keyboard;
        Rect waveformBox, waveform2Box, firstCaption, firstKnob, lastKnobInRow1;
        int rowHeights[3];
    };

    // Default, minimum and maximum sizes. In each case the save button sits at width - 167 (1180
    // gives 1013) and load at width - 93. The keyboard band starts at height - 144 (790 gives 646)
    // and is width - 44 wide. The knob panel runs from y 86 to 8 px above the band (646 - 94 = 552
    // high). Panel and voice space together span width - 44 (590 + 546 = 1136).
    const Case cases[] = {
        { 1180, 790, { 285, 30, 184, 38 }, { 475, 30, 112, 38 }, { 1013, 30, 68, 38 }, { 1087, 30, 68, 38 },
          { 22, 86, 590, 552 }, { 612, 86, 546, 552 }, { 22, 646, 1136, 122 }, { 22, 646, 1136, 22 }, { 26, 670, 1128, 96 },
          { 96, 118, 150, 28 }, { 387, 118, 150, 28 }, { 29, 160, 110, 17 }, { 29, 173, 110, 141 }, { 493, 173, 112, 141 },
          { 158, 158, 158 } },
        { 980, 680, { 285, 30, 184, 38 }, { 475, 30, 112, 38 }, { 813, 30, 68, 38 }, { 887, 30, 68, 38 },
          { 22, 86, 486, 442 }, { 508, 86, 450, 442 }, { 22, 536, 936, 122 }, { 22, 536, 936, 22 }, { 26, 560, 928, 96 },
          { 70, 118, 150, 28 }, { 309, 118, 150, 28 }, { 29, 160, 89, 17 }, { 29, 173, 89, 104 }, { 409, 173, 92, 104 },
          { 121, 121, 122 } },
        { 1500, 980, { 285, 30, 184, 38 }, { 475, 30, 112, 38 }, { 1333, 30, 68, 38 }, { 1407, 30, 68, 38 },
          { 22, 86, 757, 742 }, { 779, 86, 699, 742 }, { 22, 836, 1456, 122 }, { 22, 836, 1456, 22 }, { 26, 860, 1448, 96 },
          { 138, 118, 150, 28 }, { 512, 118, 150, 28 }, { 29, 160, 143, 17 }, { 29, 173, 143, 204 }, { 625, 173, 147, 204 },
          { 221, 221, 222 } },
    };

    // The three rows share the panel's height, with any remainder going to the last row (121 + 121
    // + 122 = 364). Each knob is 17 px shorter than its row (158 - 17 = 141), leaving room for its
    // caption.
    for (const auto& c : cases)
    {
        // Labels any failure with the size that produced it.
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        const auto layout = EditorLayout::forSize (c.width, c.height);
        // The title slot is fixed and does not grow with the window.
        EXPECT_EQ (layout.titleSlot, Rect (22, 22, 260, 54));
        EXPECT_EQ (layout.patchBox, c.patchBox);
        EXPECT_EQ (layout.randomizeButton, c.randomize);
        EXPECT_EQ (layout.saveButton, c.save);
        EXPECT_EQ (layout.loadButton, c.load);
        EXPECT_EQ (layout.knobPanel, c.knobPanel);
        EXPECT_EQ (layout.voiceSpace, c.voiceSpace);
        EXPECT_EQ (layout.keyboardBand, c.keyboardBand);

        // The band's hint takes its top 22 px. The keyboard is inset 4 px at each side and placed
        // 24 px down, 96 px high: from band (22, 646, 1136, 122) comes (26, 670, 1128, 96).
        const auto band = KeyboardBandLayout::forBand (layout.keyboardBand);
        EXPECT_EQ (band.hint, c.hint);
        EXPECT_EQ (band.keyboard, c.keyboard);

        // The panel layout depends only on the knob panel rectangle, so the same panel gives the
        // same cells wherever the editor puts it.
        const auto panel = KnobPanelLayout::forPanel (layout.knobPanel);
        EXPECT_EQ (panel.waveformBox, c.waveformBox);
        EXPECT_EQ (panel.waveform2Box, c.waveform2Box);
        EXPECT_EQ (panel.captions[0], c.firstCaption);
        EXPECT_EQ (panel.knobs[0], c.firstKnob);
        // Five cells per row and three rows make 15 cells. Cell 4 is the last of the first row.
        EXPECT_EQ (panel.knobs[4], c.lastKnobInRow1);
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ (panel.rows[(size_t) r].getHeight(), c.rowHeights[r]) << "row " << r;

        // Every row repeats the first row's columns.
        for (size_t cell = 5; cell < 15; ++cell)
        {
            // Cell 7, for example, must share the x and width of cell 2.
            EXPECT_EQ (panel.knobs[cell].getX(), panel.knobs[cell % 5].getX());
            EXPECT_EQ (panel.knobs[cell].getWidth(), panel.knobs[cell % 5].getWidth());
        }
    }
}

// The editor opens at the default size and can be resized between the minimum and maximum sizes of
// the layout table.
TEST_F (EditorFixture, OpensAtItsSizeAndPlacesEveryControlByTheLayout)
{
    EXPECT_EQ (editor->getWidth(), 1180);
    EXPECT_EQ (editor->getHeight(), 790);
    EXPECT_TRUE (editor->isResizable());

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 980);
    EXPECT_EQ (constrainer->getMinimumHeight(), 680);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1500);
    EXPECT_EQ (constrainer->getMaximumHeight(), 980);

    // 1333 x 901 is not in the table, so placement is checked at a size whose rectangles were
    // never written out.
    for (auto [width, height] : { std::pair { 1180, 790 }, std::pair { 980, 680 }, std::pair { 1333, 901 } })
    {
        editor->setSize (width, height);
        const auto layout = EditorLayout::forSize (width, height);
        const auto panel = KnobPanelLayout::forPanel (layout.knobPanel);

        EXPECT_EQ (patchBox().getBounds(), layout.patchBox);
        EXPECT_EQ (waveformBox().getBounds(), panel.waveformBox);
        EXPECT_EQ (waveform2Box().getBounds(), panel.waveform2Box);
        EXPECT_EQ (childrenOfType<VoiceSpaceView> (*editor)[0]->getBounds(), layout.voiceSpace);
        EXPECT_EQ (childrenOfType<juce::MidiKeyboardComponent> (*editor)[0]->getBounds(),
                   KeyboardBandLayout::forBand (layout.keyboardBand).keyboard);

        const auto sliders = knobs();
        ASSERT_EQ (sliders.size(), 15u);
        // Knob i sits in cell panelCellOfKnob[i]. "noise" (i = 2) goes to cell 14, and every later
        // knob moves up by one cell, so "attack" (i = 3) lands in cell 2.
        for (size_t i = 0; i < sliders.size(); ++i)
            EXPECT_EQ (sliders[i]->getBounds(), panel.knobs[panelCellOfKnob[i]]) << knobParameterIds[i];
    }
}

TEST_F (EditorFixture, PaintsItsBackgroundTitleAndSubtitle)
{
    // Renders the whole editor to an image so that colours can be read pixel by pixel.
    auto image = editor->createComponentSnapshot (editor->getLocalBounds(), false);

    EXPECT_EQ (image.getPixelAt (5, 5).getARGB(), 0xff090d15u);
    EXPECT_EQ (image.getPixelAt (700, 60).getARGB(), 0xff090d15u) << "the header's empty middle";

    // Counts pixels whose red, green and blue each lie within 20 of colour, ignoring alpha. The
    // tolerance lets anti-aliased text edges still count.
    auto countPixelsNear = [&image] (Rect area, juce::Colour colour)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto p = image.getPixelAt (x, y);
                count += (std::abs (p.getRed() - colour.getRed()) < 20 && std::abs (p.getGreen() - colour.getGreen()) < 20
                          && std::abs (p.getBlue() - colour.getBlue()) < 20) ? 1 : 0;
            }
        return count;
    };

    EXPECT_GT (countPixelsNear ({ 26, 13, 190, 38 }, juce::Colour (0xffedf4ff)), 100) << "title";
    EXPECT_GT (countPixelsNear ({ 27, 46, 230, 18 }, juce::Colour (0xff45d6b5)), 50) << "subtitle";
    // Rows 13 to 42 end before the subtitle box begins at y 46, so any subtitle-coloured pixel
    // there would have to belong to the title.
    EXPECT_EQ (countPixelsNear ({ 26, 13, 190, 30 }, juce::Colour (0xff45d6b5)), 0) << "no subtitle colour in the title";
}

//==============================================================================
TEST_F (EditorFixture, KnobsAndBoxesFollowTheirParameters)
{
    const auto sliders = knobs();
    ASSERT_EQ (sliders.size(), 15u);

    for (size_t i = 0; i < sliders.size(); ++i)
    {
        auto* parameter = processor->apvts.getParameter (knobParameterIds[i]);
        const auto& range = parameter->getNormalisableRange();
        // Each slider's range equals its parameter's normalisable range. Its value equals the
        // value getParameter reads, within 1e-6 to absorb the float to double conversion.
        EXPECT_DOUBLE_EQ (sliders[i]->getMinimum(), range.start) << knobParameterIds[i];
        EXPECT_DOUBLE_EQ (sliders[i]->getMaximum(), range.end) << knobParameterIds[i];
        EXPECT_NEAR (sliders[i]->getValue(), getParameter (*processor, knobParameterIds[i]), 1.0e-6) << knobParameterIds[i];
        EXPECT_EQ (sliders[i]->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    }

    EXPECT_EQ (waveformBox().getText(), "Saw");
    EXPECT_EQ (waveform2Box().getText(), "Sine");

    // No message loop runs between loading and reading, so the sliders and boxes must be updated
    // within the loadFactoryPatch call.
    processor->loadFactoryPatch (3);
    for (size_t i = 0; i < sliders.size(); ++i)
        EXPECT_NEAR (sliders[i]->getValue(), getParameter (*processor, knobParameterIds[i]), 1.0e-6) << knobParameterIds[i];
    EXPECT_EQ (waveformBox().getText(), "Square");
    EXPECT_EQ (waveform2Box().getText(), "Saw");

    // And the other way: a knob turned by the user moves its parameter.
    sliders[7]->setValue (1234.0, juce::sendNotificationSync); // cutoff
    EXPECT_EQ (getParameter (*processor, "cutoff"), 1234.0f);
    // Index 2 of the second waveform box becomes the parameter value 2, so item indexes map
    // directly to choice values.
    waveform2Box().setSelectedItemIndex (2, juce::sendNotificationSync);
    EXPECT_EQ (getParameter (*processor, "waveform2"), 2.0f);
}

TEST_F (EditorFixture, CaptionsFollowThePanelOrder)
{
    juce::StringArray captions;
    for (auto* label : childrenOfType<juce::Label> (*editor))
        captions.add (label->getText());

    // The two waveform boxes and the 15 knobs give 17 captions. Only their presence is checked
    // here, not their order.
    for (auto* expected : { "OSC 1", "OSC 2", "OSC MIX", "DETUNE", "NOISE", "ATTACK", "DECAY", "SUSTAIN", "RELEASE",
                            "CUTOFF", "RESONANCE", "FILTER ENV", "DRIVE", "SPREAD", "DEPTH", "MOTION", "OUTPUT" })
        EXPECT_TRUE (captions.contains (expected)) << expected;

    // Each caption sits over its own knob: "OUTPUT" over gain, "NOISE" in the last cell.
    const auto panel = KnobPanelLayout::forPanel (EditorLayout::forSize (1180, 790).knobPanel);
    // Only the two captions whose cells differ from their knob's place in parameter order are
    // checked. "OUTPUT" belongs to gain, the last knob, and so to cell 13, while "NOISE" takes
    // cell 14.
    for (auto* label : childrenOfType<juce::Label> (*editor))
    {
        if (label->getText() == "OUTPUT")
        {
            EXPECT_EQ (label->getBounds(), panel.captions[13]);
        }
        else if (label->getText() == "NOISE")
        {
            EXPECT_EQ (label->getBounds(), panel.captions[14]);
        }
    }
}

TEST (SmoothSlider, ShiftMakesTheWheelFinerOnBothAxes)
{
    struct Case { const char* name; float deltaX, deltaY; };
    const Case cases[] = { { "vertical", 0.0f, 0.25f }, { "horizontal", -0.25f, 0.0f } };

    for (const auto& c : cases)
    {
        // Builds a new slider for each turn, so the coarse and the fine turn both start from 0.5
        // with no state left by the other.
        auto turn = [&c] (juce::ModifierKeys mods)
        {
            SmoothSlider slider;
            slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            slider.setRange (0.0, 1.0);
            slider.setValue (0.5);
            slider.setBounds (0, 0, 100, 100);

            juce::MouseWheelDetails wheel {};
            wheel.deltaX = c.deltaX;
            wheel.deltaY = c.deltaY;
            slider.mouseWheelMove (wheelEvent (slider, mods, 1), wheel);
            return slider.getValue() - 0.5;
        };

        const auto coarse = turn ({});
        const auto fine = turn (juce::ModifierKeys::shiftModifier);
        SCOPED_TRACE (c.name);
        // The coarse turn must move the value noticeably, or the ratio check below could pass on
        // two zero moves.
        EXPECT_GT (std::abs (coarse), 0.01);
        // Shift scales the step to 0.12 of the plain step, in both directions and on both axes.
        EXPECT_NEAR (fine, coarse * 0.12, 1.0e-6);
    }
}

//==============================================================================
TEST_F (EditorFixture, PatchListAppliesOnlyChangesOfItsSelection)
{
    // The list starts on its first entry, "INIT ORBIT", out of four.
    EXPECT_EQ (patchBox().getText(), "INIT ORBIT");
    EXPECT_EQ (patchBox().getNumItems(), 4);

    // A hand-set cutoff of 500 shows whether choosing the entry already selected reloads the
    // patch; it must survive.
    setParameter (*processor, "cutoff", 500.0f);
    patchBox().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (getParameter (*processor, "cutoff"), 500.0f) << "choosing the selected entry applies nothing";

    // Id 3 is the third entry. Selecting it with a synchronous notification loads that patch
    // before the next line reads it.
    patchBox().setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (getParameter (*processor, "cutoff"), 7600.0f);
    EXPECT_EQ (getParameter (*processor, "waveform"), 2.0f);

    // Going back to id 1 is a change of selection, so the INIT cutoff of 4000 returns.
    patchBox().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (getParameter (*processor, "cutoff"), 4000.0f);
}

TEST_F (EditorFixture, RandomiseDrawsNineteenValuesWithinTheirBounds)
{
    double noiseSum = 0.0;
    bool sawNegativeDetune = false, sawNegativeFilterEnv = false;
    constexpr int clicks = 400;

    for (int seed = 1; seed <= clicks; ++seed)
    {
        // Each seed gives a new random patch while keeping the run repeatable.
        juce::Random random (seed);
        editor->randomisePatch (random);

        // A second generator with the same seed is advanced by 19 nextInt calls. The next values
        // of the two agree only if randomisePatch moved its generator the same number of steps.
        juce::Random reference (seed);
        for (int draw = 0; draw < 19; ++draw)
            reference.nextInt();
        ASSERT_EQ (random.nextInt(), reference.nextInt()) << "seed " << seed << ": not exactly 19 draws";

        // Twelve of the parameters are checked against their ranges. An ASSERT stops at the first
        // seed that breaks one, so a failure names that seed.
        const auto v = allValues();
        ASSERT_GE (v.at ("gain"), -14.0f);      ASSERT_LE (v.at ("gain"), -7.0f);
        ASSERT_GE (v.at ("spread"), 0.35f);     ASSERT_LE (v.at ("spread"), 1.0f);
        ASSERT_GE (v.at ("cutoff"), 180.0f);    ASSERT_LE (v.at ("cutoff"), 16200.0f);
        ASSERT_GE (v.at ("attack"), 0.005f);    ASSERT_LE (v.at ("attack"), 1.805f);
        ASSERT_GE (v.at ("noise"), 0.0f);       ASSERT_LE (v.at ("noise"), 0.3f);
        ASSERT_GE (v.at ("filterEnv"), -0.45f); ASSERT_LE (v.at ("filterEnv"), 0.9f);
        ASSERT_GE (v.at ("sustain"), 0.18f);    ASSERT_LE (v.at ("sustain"), 0.92f);
        ASSERT_GE (v.at ("release"), 0.08f);    ASSERT_LE (v.at ("release"), 3.88f);
        ASSERT_GE (v.at ("motion"), 0.04f);     ASSERT_LE (v.at ("motion"), 0.96f);
        ASSERT_GE (v.at ("depth"), 0.2f);       ASSERT_LE (v.at ("depth"), 1.0f);
        ASSERT_GE (v.at ("drive"), 0.0f);       ASSERT_LE (v.at ("drive"), 16.0f);
        ASSERT_GE (v.at ("detune"), -12.0f);    ASSERT_LE (v.at ("detune"), 12.0f);

        // The noise range is 0 to 0.3, but the mean over 400 patches must be near 0.075, a quarter
        // of that range. A uniform draw over the whole range would average about 0.15 and fail.
        noiseSum += v.at ("noise");
        // Detune and filter envelope ranges reach below zero, so across 400 seeds each must come
        // out negative at least once.
        sawNegativeDetune |= v.at ("detune") < 0.0f;
        sawNegativeFilterEnv |= v.at ("filterEnv") < 0.0f;

        // After randomising, the box shows "RANDOM ORBIT" with id 0, meaning no entry is selected.
        EXPECT_EQ (patchBox().getText(), "RANDOM ORBIT");
        EXPECT_EQ (patchBox().getSelectedId(), 0);
    }

    EXPECT_NEAR (noiseSum / clicks, 0.075, 0.015);
    EXPECT_TRUE (sawNegativeDetune);
    EXPECT_TRUE (sawNegativeFilterEnv);

    // With nothing selected, every entry applies, the one selected before included.
    patchBox().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (allValues().at ("cutoff"), 4000.0f);
}

//==============================================================================
class PatchFileFixture : public EditorFixture
{
protected:
    // createTempFile gives a path not yet in use, and createDirectory turns it into an empty
    // folder for this test.
    void SetUp() override
    {
        EditorFixture::SetUp();
        folder = juce::File::createTempFile ("qelvane-patches");
        folder.createDirectory();
    }

    // The folder goes first, then the editor and processor, in the base fixture's order.
    void TearDown() override
    {
        folder.deleteRecursively();
        EditorFixture::TearDown();
    }

    juce::File folder;
};

TEST_F (PatchFileFixture, SavedFilesAreTheStateBlobUnderThePatchExtension)
{
    struct Case { const char* typed; const char* written; };
    // A name with no extension or another one gets ".qelpatch" in place of it. An extension that
    // matches apart from case is kept as typed.
    const Case cases[] = {
        { "mypatch", "mypatch.qelpatch" },
        { "mypatch.txt", "mypatch.qelpatch" },
        { "mypatch.QELPATCH", "mypatch.QELPATCH" },
    };

    for (const auto& c : cases)
    {
        const auto written = folder.getChildFile (c.written);
        // An older file already holds the target name, so each case also shows that saving
        // replaces it.
        written.replaceWithText ("an older file of the same name");

        editor->savePatchTo (folder.getChildFile (c.typed));
        ASSERT_TRUE (written.existsAsFile()) << c.typed;

        juce::MemoryBlock onDisk, state;
        written.loadFileAsData (onDisk);
        processor->getStateInformation (state);
        // The file holds exactly the processor's state bytes, with nothing added.
        EXPECT_EQ (onDisk, state) << c.typed;
        EXPECT_TRUE (editor->getStatusMessage().isEmpty());
        written.deleteFile();
    }
}

TEST_F (PatchFileFixture, LoadingRestoresTheSoundAndShowsTheFileName)
{
    // Factory patch 2 is saved under the name "WIDE SWARM"; the extension is added on saving.
    processor->loadFactoryPatch (2);
    const auto saved = allValues();
    editor->savePatchTo (folder.getChildFile ("WIDE SWARM"));

    // Switching to patch 0 first makes every value that loading restores observable.
    processor->loadFactoryPatch (0);
    editor->loadPatchFrom (folder.getChildFile ("WIDE SWARM.qelpatch"));

    EXPECT_EQ (allValues(), saved) << "the parameters come from the file, not the factory patch of that name";
    // The list shows the file's name without its extension.
    EXPECT_EQ (patchBox().getText(), "WIDE SWARM");
    EXPECT_TRUE (editor->getStatusMessage().isEmpty());
}

TEST_F (PatchFileFixture, AFileWithoutAPatchChangesNothingAndSaysSo)
{
    const auto junk = folder.getChildFile ("junk.qelpatch");
    junk.replaceWithText ("this is not a patch");

    struct Case { const char* name; juce::File file; };
    // Unreadable content, a path with no file, and a folder must all be refused in the same way.
    const Case cases[] = {
        { "junk", junk },
        { "missing", folder.getChildFile ("missing.qelpatch") },
        { "a folder", folder },
    };

    // An edited cutoff marks the sound, so any partial load would show in allValues.
    setParameter (*processor, "cutoff", 777.0f);
    const auto before = allValues();

    for (const auto& c : cases)
    {
        editor->loadPatchFrom (c.file);
        EXPECT_EQ (allValues(), before) << c.name;
        // The list keeps its old entry after a refused load.
        EXPECT_EQ (patchBox().getText(), "INIT ORBIT") << c.name;
        EXPECT_TRUE (editor->getStatusMessage().contains ("no qelvane patch")) << c.name;
    }
}

TEST_F (PatchFileFixture, AFileTooLargeForAPatchIsRefusedUnread)
{
    // A real patch at its start, so that only its size can be the reason.
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    // Padding with maxStateBytes spaces makes the file larger than maxStateBytes by the size of
    // the real state in front of it.
    state.append (std::string (StateReader::maxStateBytes, ' ').data(), StateReader::maxStateBytes);
    const auto huge = folder.getChildFile ("huge.qelpatch");
    ASSERT_TRUE (huge.replaceWithData (state.getData(), state.getSize()));

    setParameter (*processor, "cutoff", 777.0f);
    const auto before = allValues();
    editor->loadPatchFrom (huge);

    EXPECT_EQ (allValues(), before);
    EXPECT_EQ (patchBox().getText(), "INIT ORBIT");
    // The message names the file without its folder.
    EXPECT_EQ (editor->getStatusMessage(), "huge.qelpatch is too large to be a qelvane patch");
}

TEST_F (EditorFixture, AStateRefusedFromTheHostIsShownInTheHeader)
{
    // Bytes that are not a state the processor accepts.
    const char junk[] = "VC2!\x05\0\0\0<A><B";
    processor->setStateInformation (junk, (int) sizeof (junk));

    // The news reaches the editor through the message loop; deliver it now.
    processor->notices.dispatchPendingMessages();
    EXPECT_EQ (editor->getStatusMessage(), "Refused a saved state: it is not a qelvane state");

    // One refused before the editor opened is shown when it opens.
    auto other = std::make_unique<QelvaneAudioProcessor>();
    // This processor refuses the state while it has no editor. The editor created afterwards must
    // show the refusal when it is constructed.
    other->setStateInformation (junk, (int) sizeof (junk));
    // createEditor returns the base editor type; the cast gives access to getStatusMessage.
    std::unique_ptr<QelvaneAudioProcessorEditor> otherEditor (static_cast<QelvaneAudioProcessorEditor*> (other->createEditor()));
    EXPECT_EQ (otherEditor->getStatusMessage(), "Refused a saved state: it is not a qelvane state");
}

TEST_F (EditorFixture, WhatTheAppFoundAtItsStartIsShownOnceInTheHeader)
{
    // Posts a notice before any of the editors below exist.
    StartupNotice::post ("Damaged settings moved aside to qelvane.settings.damaged");

    std::unique_ptr<QelvaneAudioProcessorEditor> first (static_cast<QelvaneAudioProcessorEditor*> (processor->createEditor()));
    EXPECT_EQ (first->getStatusMessage(), "Damaged settings moved aside to qelvane.settings.damaged");

    std::unique_ptr<QelvaneAudioProcessorEditor> second (static_cast<QelvaneAudioProcessorEditor*> (processor->createEditor()));
    // The first editor takes the notice, so a later editor finds none.
    EXPECT_EQ (second->getStatusMessage(), "") << "said once";
}

TEST_F (PatchFileFixture, AFailedSaveSaysSoAndChangesNothing)
{
    // A plain file stands where the save expects a folder, so writing beneath it fails.
    const auto blocker = folder.getChildFile ("not-a-folder");
    blocker.replaceWithText ("a file where a folder should be");
    const auto before = allValues();

    editor->savePatchTo (blocker.getChildFile ("patch"));

    EXPECT_TRUE (editor->getStatusMessage().contains ("Could not write")) << editor->getStatusMessage();
    EXPECT_EQ (allValues(), before);
    EXPECT_EQ (patchBox().getText(), "INIT ORBIT");
}

//==============================================================================
TEST_F (EditorFixture, KeyboardCoversItsRangeAndTakesTheComputerKeys)
{
    auto& keyboard = *childrenOfType<juce::MidiKeyboardComponent> (*editor)[0];
    // The keyboard spans notes 36 to 96 with 22 px keys and starts scrolled to its lowest note.
    EXPECT_EQ (keyboard.getRangeStart(), 36);
    EXPECT_EQ (keyboard.getRangeEnd(), 96);
    EXPECT_EQ (keyboard.getKeyWidth(), 22.0f);
    EXPECT_TRUE (keyboard.getWantsKeyboardFocus());
    EXPECT_EQ (keyboard.getLowestVisibleKey(), 36);

    // The whole range fits at the narrowest size, so the right end of note 96 is on screen.
    editor->setSize (980, 680);
    // At the minimum size the band makes the keyboard 928 px wide (from the layout table), and
    // note 96 must end inside it.
    EXPECT_LE (keyboard.getKeyStartPosition (96) + 22.0f, (float) keyboard.getWidth());

    // Each of these 17 characters is taken as a note key by the keyboard.
    for (auto c : juce::String ("awsedftgyhujkolp;"))
        EXPECT_TRUE (keyboard.keyPressed (juce::KeyPress (c))) << (char) c;

    // Characters outside the mapped set are passed on.
    for (auto c : juce::String ("zqx1"))
        EXPECT_FALSE (keyboard.keyPressed (juce::KeyPress (c))) << (char) c;

    // Shift with a mapped key is not taken as a note.
    EXPECT_FALSE (keyboard.keyPressed (juce::KeyPress ('k', juce::ModifierKeys::shiftModifier, 0)));
}

// The keys that MIDI input holds reach the on-screen keyboard only while an
// editor shows it: at once when it opens, and nothing polls for them after it closes.
TEST_F (EditorFixture, ShowsTheKeysMidiInputHoldsOnlyWhileOpen)
{
    // The fixture's editor is closed first, so the note below arrives with no editor open.
    editor.reset();
    EXPECT_FALSE (processor->isShowingMidiInputOnKeyboard()) << "a closed editor leaves nothing polling";

    processor->setRateAndBufferSizeDetails (48000.0, 64);
    processor->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    // A note-on at sample 0, on channel 1 for note 60, goes through one block.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    processor->processBlock (buffer, midi);
    // With no editor, MIDI input leaves the shared keyboard state untouched.
    EXPECT_FALSE (processor->keyboardState.isNoteOn (1, 60));

    // Opening an editor turns on showing MIDI input, and the note held before it opened shows at
    // once.
    editor = std::make_unique<QelvaneAudioProcessorEditor> (*processor);
    EXPECT_TRUE (processor->isShowingMidiInputOnKeyboard());
    EXPECT_TRUE (processor->keyboardState.isNoteOn (1, 60)) << "shown as soon as the editor opens";
}

TEST_F (EditorFixture, TheTrackingMenuListensOnAPortCentresAndStops)
{
    auto& selector = editor->getSpaceSelector();
    // The selector's second TextButton, shown only for spaces that follow the head.
    auto& trackingButton = *childrenOfType<juce::TextButton> (selector)[1];
    EXPECT_FALSE (trackingButton.isVisible()) << "stereo takes no notice of the head";

    for (const auto space : { Space::ambisonics, Space::headphones })
    {
        // Box ids are the Space value plus 1.
        selector.getSpaceBox().setSelectedId ((int) space + 1, juce::sendNotificationSync);
        EXPECT_TRUE (trackingButton.isVisible());
        // Once shown, the button must not overlap any other visible control of the selector.
        for (auto* other : selector.getChildren())
        {
            if (other != &trackingButton && other->isVisible())
            {
                EXPECT_FALSE (other->getBounds().intersects (trackingButton.getBounds()));
            }
        }
    }

    // Ports that are none are refused and change nothing.
    for (const auto* typed : { "", "80", "1023", "65536", "9000x", "-9000", "nine thousand" })
        EXPECT_FALSE (selector.useTrackingPort (typed)) << typed;
    EXPECT_FALSE (processor->getHeadTracking().isOn());

    // Returns the first item whose text starts with start, or null. The pointer points into menu,
    // so it is looked up again after the menu is rebuilt.
    auto itemNamed = [] (juce::PopupMenu& menu, const juce::String& start) -> const juce::PopupMenu::Item*
    {
        for (juce::PopupMenu::MenuItemIterator item (menu); item.next();)
            if (item.getItem().text.startsWith (start))
                return &item.getItem();
        return nullptr;
    };

    auto menu = selector.makeTrackingMenu();
    ASSERT_NE (itemNamed (menu, "Off"), nullptr);
    EXPECT_TRUE (itemNamed (menu, "Off")->isTicked);
    EXPECT_FALSE (itemNamed (menu, "Centre")->isEnabled) << "nothing to centre while not listening";

    // A port that is free: taken from a processor of its own, then let go.
    int port = 0;
    {
        // The probe processor is destroyed at the closing brace, releasing the port before the
        // editor's processor asks for it.
        QelvaneAudioProcessor probe;
        port = startHeadTracking (probe);
    }
    ASSERT_NE (port, 0);
    EXPECT_TRUE (selector.useTrackingPort (juce::String (port)));
    ASSERT_TRUE (processor->isHeadTracking());
    EXPECT_TRUE (trackingButton.getToggleState()) << "lit while listening";
    // The port is kept as a string property on the parameter state tree, and turning tracking off
    // removes it.
    EXPECT_EQ (processor->apvts.state.getProperty ("headTracking").toString(), juce::String (port));

    menu = selector.makeTrackingMenu();
    const auto* thisComputer = itemNamed (menu, "Port " + juce::String (port) + ", from this computer");
    ASSERT_NE (thisComputer, nullptr);
    EXPECT_TRUE (thisComputer->isTicked);
    ASSERT_TRUE (itemNamed (menu, "Centre")->isEnabled);
    itemNamed (menu, "Centre")->action();
    // Centring through the menu reaches the processor's head tracker once.
    EXPECT_EQ (processor->getHeadTracker().getCounts().centred, 1u);

    itemNamed (menu, "Off")->action();
    EXPECT_FALSE (processor->isHeadTracking());
    EXPECT_FALSE (trackingButton.getToggleState());
    EXPECT_FALSE (processor->apvts.state.hasProperty ("headTracking"));
}

TEST_F (EditorFixture, TheSpaceAndRoomMenusSetThemAndFollowAStateTheHostRestores)
{
    auto& selector = editor->getSpaceSelector();
    auto& box = selector.getSpaceBox();
    auto& roomBox = selector.getRoomBox();
    auto& headButton = *childrenOfType<juce::TextButton> (selector)[0];

    // Over the voice view's header band, clear of its side labels, at every size.
    for (auto [width, height] : { std::pair { 1180, 790 }, std::pair { 980, 680 }, std::pair { 1500, 980 } })
    {
        editor->setSize (width, height);
        const auto view = EditorLayout::forSize (width, height).voiceSpace;
        // The selector lies within the top 48 px of the voice view at every size.
        EXPECT_TRUE (view.withHeight (48).contains (selector.getBounds())) << width;
        // The view's title starts 24 px in, so its end is 24 plus the width of "VOICE ORBIT" in 15
        // pt bold. The selector must start more than 8 px past that.
        const auto titleEnd = 24 + juce::Font (FontOptions (15.0f, juce::Font::bold)).getStringWidth ("VOICE ORBIT");
        EXPECT_GT (selector.getX(), view.getX() + titleEnd + 8) << "right of the title";
        EXPECT_LT (selector.getRight(), view.getRight() - 80) << "left of \"RIGHT\"";
    }

    ASSERT_EQ (box.getNumItems(), 3);
    EXPECT_EQ (box.getItemText (0), "Stereo");
    EXPECT_EQ (box.getItemText (1), "Headphones 3-D");
    EXPECT_EQ (box.getItemText (2), "Ambisonics");
    EXPECT_EQ (box.getSelectedItemIndex(), 0);
    EXPECT_FALSE (headButton.isVisible()) << "head responses only matter on headphones";

    ASSERT_EQ (roomBox.getNumItems(), 3);
    EXPECT_EQ (roomBox.getItemText (0), "Dry");
    EXPECT_EQ (roomBox.getItemText (1), "Studio");
    EXPECT_EQ (roomBox.getItemText (2), "Hall");
    EXPECT_EQ (roomBox.getSelectedItemIndex(), 0);
    // The room box sits left of the space box with a gap between them.
    EXPECT_TRUE (roomBox.getBounds().getRight() < box.getX()) << "beside the space menu, clear of it";
    roomBox.setSelectedItemIndex (2, juce::sendNotificationSync);
    EXPECT_EQ (processor->getRoom(), Room::hall);

    box.setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (processor->getSpace(), Space::headphones);
    EXPECT_TRUE (headButton.isVisible());

    const auto personal = juce::File ("/no/such/folder/mine.sofa");
    // The path does not exist; the processor keeps it as given.
    selector.useHeadResponses (personal);
    EXPECT_EQ (processor->getHeadResponses(), personal);

    // The head menu switches the diffuse-field equaliser, ticked while it is on.
    for (const auto expectTicked : { true, false })
    {
        // The menu is rebuilt each pass so its tick follows the current state. The first pass
        // finds the equaliser on and switches it off, and the second finds it off and switches it
        // back on.
        auto menu = selector.makeHeadMenu();
        const juce::PopupMenu::Item* equaliser = nullptr;
        for (juce::PopupMenu::MenuItemIterator item (menu); item.next();)
            if (item.getItem().text == "Diffuse-field equalised")
                equaliser = &item.getItem();

        ASSERT_NE (equaliser, nullptr);
        EXPECT_EQ (equaliser->isTicked, expectTicked);
        EXPECT_EQ (processor->isDiffuseFieldEqualised(), expectTicked);
        equaliser->action();
    }
    EXPECT_TRUE (processor->isDiffuseFieldEqualised()) << "switched off and on again";

    // A state the host restores shows once the message loop has run.
    QelvaneAudioProcessor other;
    other.setSpace (Space::ambisonics);
    other.setRoom (Room::studio);
    juce::MemoryBlock blob;
    other.getStateInformation (blob);
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    // Drains the queue until nothing is pending, since the restored state reaches the menus
    // through the message loop.
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}

    EXPECT_EQ (box.getSelectedItemIndex(), 2);
    EXPECT_EQ (roomBox.getSelectedItemIndex(), 1);
    EXPECT_FALSE (headButton.isVisible());
    // Restoring a state that names no file clears the file set earlier.
    EXPECT_EQ (processor->getHeadResponses(), juce::File()) << "the restored state names no file";
}
