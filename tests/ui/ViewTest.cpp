/*
 * Tests the voice-space geometry and the view that draws and handles the mouse over a live engine.
 * `VoiceSpaceLayout::forSize` turns a view size into rectangles and a centre and radius. Its
 * `project`/`unproject` pair maps between space and screen, and `findVoiceToGrab` hit-tests voice
 * states against it. The fixture prepares a processor, plays notes through rendered blocks so
 * voices are sounding, and keeps a layout of the same size as the view. Tests then either feed
 * mouse events to the view and read the processor's voice states, or paint it into images and
 * compare pixels. `lookAtVoices` is called before each paint so the view draws the current states.
 */
#include "TestHelpers.h"
#include "ui/MouseEvents.h"

#include "ui/Palette.h"
#include "ui/VoiceSpaceView.h"

using namespace testing_helpers;

namespace
{
    using State = SynthVoice::SpatialState;

    // Builds a voice state for hit tests that need no engine; only the index, activity, note and
    // position are set, the rest keep their defaults.
    State soundingAt (int index, float x, float y, float z)
    {
        State s;
        s.voiceIndex = index;
        s.active = true;
        s.note = 60;
        s.x = x;
        s.y = y;
        s.z = z;
        return s;
    }

    /** An engine with notes sounding and a view of the editor's default size over it. */
    class ViewFixture : public ::testing::Test
    {
    protected:
        // The layout is built for the same 546 by 552 the view is given, so points from
        // `layout.project` are where the view draws; a test that resizes the view leaves this
        // layout stale.
        void SetUp() override
        {
            processor = makePreparedProcessor (48000.0, 256);
            view = std::make_unique<VoiceSpaceView> (*processor);
            view->setSize (546, 552);
            layout = VoiceSpaceLayout::forSize (546.0f, 552.0f);
        }

        // Every note-on goes at sample 0 with velocity 127 on channel 1 in one block; 24000
        // samples at 48 kHz is half a second of silence, rendered in 256-sample blocks.
        void play (std::initializer_list<int> notes)
        {
            juce::MidiBuffer midi;
            for (auto note : notes)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);
            renderBlock (*processor, 256, midi);
            renderSilence (*processor, 24000, 256); // into the sustain
        }

        /** Holds a sounding voice still at a position, as a grab does. */
        void holdAt (int index, float x, float y, float z)
        {
            // An ASSERT inside a helper returns only from the helper; the calling test records the
            // failure and goes on.
            ASSERT_TRUE (processor->grabVoice (index));
            processor->moveGrabbedVoice (index, x, y, z);
        }

        // Returns a copy of the state at that slot, so a later render does not change a value
        // already read.
        State voice (int index) { return processor->getVoiceStates()[(size_t) index]; }

        juce::Point<float> drawnCentre (int index)
        {
            const auto s = voice (index);
            return layout.project (s.x, s.y, s.z);
        }

        std::unique_ptr<QelvaneAudioProcessor> processor;
        std::unique_ptr<VoiceSpaceView> view;
        VoiceSpaceLayout layout;
    };
}

//==============================================================================
TEST (VoiceSpaceLayout, MatchesTheWorkedLayoutAtTheDefaultSize)
{
    using R = juce::Rectangle<float>;
    // The worked layout: the panel is inset 10 px (546 − 20 = 526, 552 − 20 = 532), and the plot
    // is 32 px in at the sides, 62 at the top and 24 at the bottom, giving 482 by 466.
    const auto l = VoiceSpaceLayout::forSize (546.0f, 552.0f);

    EXPECT_EQ (l.panel, R (10, 10, 526, 532));
    EXPECT_EQ (l.titleBox, R (24, 10, 498, 38));
    EXPECT_EQ (l.leftLabelBox, R (10, 10, 70, 38));
    EXPECT_EQ (l.rightLabelBox, R (466, 10, 70, 38));
    EXPECT_EQ (l.plot, R (32, 62, 482, 466));
    // The centre is the plot's centre: 32 + 482/2 = 273 and 62 + 466/2 = 295.
    EXPECT_EQ (l.centre, juce::Point<float> (273, 295));
    // At this size the radius is 0.34 of the plot height, 158.44 px.
    EXPECT_FLOAT_EQ (l.radius, 0.34f * 466.0f);
    EXPECT_EQ (l.backFace, R (56, 76, 434, 418));
    EXPECT_EQ (l.frontFace, R (39, 81, 468, 452));
    // The count box is the plot's bottom 20 px (508 + 20 = 528 = 62 + 466), and the hint box its
    // top 18 px.
    EXPECT_EQ (l.countBox, R (32, 508, 482, 20));
    EXPECT_EQ (l.hintBox, R (32, 62, 482, 18));

    // The sphere is 0.72 of the plot in each direction (347.04 by 335.52) and centred on `centre`;
    // both rings are 0.28 as thin as the sphere across their short side.
    EXPECT_FLOAT_EQ (l.sphere.getWidth(), 0.72f * 482.0f);
    EXPECT_FLOAT_EQ (l.sphere.getHeight(), 0.72f * 466.0f);
    EXPECT_EQ (l.sphere.getCentre(), l.centre);
    EXPECT_FLOAT_EQ (l.horizontalRing.getHeight(), 0.28f * l.sphere.getHeight());
    EXPECT_FLOAT_EQ (l.verticalRing.getWidth(), 0.28f * l.sphere.getWidth());
}

TEST (VoiceSpaceLayout, ATinyViewHasNoPlotAndCannotMapTheMouse)
{
    // At 40 by 60 the 64 px of side margins exceed the width, so the plot comes out 0 wide, the
    // radius is 0, and `project` collapses every point onto the centre.
    const auto l = VoiceSpaceLayout::forSize (40.0f, 60.0f);
    EXPECT_EQ (l.plot.getWidth(), 0.0f);
    EXPECT_EQ (l.radius, 0.0f);
    EXPECT_FALSE (l.canMapScreenToSpace());
    EXPECT_EQ (l.project (1.0f, 1.0f, 1.0f), l.centre) << "every orb at the centre point";
    EXPECT_TRUE (VoiceSpaceLayout::forSize (546.0f, 552.0f).canMapScreenToSpace());
}

TEST (VoiceSpaceLayout, ProjectsNearerVoicesWiderAndLower)
{
    const auto l = VoiceSpaceLayout::forSize (546.0f, 552.0f);
    const auto R = l.radius, cx = l.centre.x, cy = l.centre.y;

    struct Case { float x, y, z, expectedX, expectedY; };
    // The cases fit a screen scale of R / (1.18 − 0.28·z), which gives 0.9 at z = 1, 1.18 at 0 and
    // 1.46 at −1. Depth also shifts the whole plane down by 0.14·R·z, and space y grows upwards.
    // For example, (1, 0, 1) with R = 158.44 lands 176.04 px right of centre and 22.18 px below
    // it.
    const Case cases[] = {
        { 0, 0,  1, cx,            cy + 0.14f * R },
        { 0, 0,  0, cx,            cy },
        { 0, 0, -1, cx,            cy - 0.14f * R },
        { 1, 0,  1, cx + R / 0.9f,  cy + 0.14f * R },
        { 1, 0,  0, cx + R / 1.18f, cy },
        { 1, 0, -1, cx + R / 1.46f, cy - 0.14f * R },
        { 0, 1,  0, cx,            cy - R / 1.18f },
    };

    for (const auto& c : cases)
    {
        const auto screen = l.project (c.x, c.y, c.z);
        EXPECT_NEAR (screen.x, c.expectedX, 1.0e-3f) << c.x << "," << c.y << "," << c.z;
        EXPECT_NEAR (screen.y, c.expectedY, 1.0e-3f) << c.x << "," << c.y << "," << c.z;

        // Back from the screen at the same depth gives the same place.
        const auto space = l.unproject (screen, c.z);
        EXPECT_NEAR (space.x, c.x, 1.0e-5f);
        EXPECT_NEAR (space.y, c.y, 1.0e-5f);
    }
}

TEST (VoiceSpaceLayout, PullsPointsOutsideTheUnitDiscOntoItsEdge)
{
    const auto l = VoiceSpaceLayout::forSize (546.0f, 552.0f);

    for (float z : { -1.0f, 0.0f, 0.6f })
    {
        // Adding 0.14·R·z cancels the depth shift and leaves a screen offset of (3000, −4000), a
        // 3-4-5 direction. With y flipped it becomes (0.6, 0.8) in space, which is then pulled in
        // to length 1.
        const auto far = l.unproject ({ l.centre.x + 3000.0f, l.centre.y + 0.14f * l.radius * z - 4000.0f }, z);
        EXPECT_NEAR (far.x, 0.6f, 1.0e-5f);
        EXPECT_NEAR (far.y, 0.8f, 1.0e-5f);
    }
}

TEST (VoiceSpaceLayout, HitsTheNearestSoundingVoiceWithin24Pixels)
{
    const auto l = VoiceSpaceLayout::forSize (546.0f, 552.0f);
    const auto centre0 = l.project (0.0f, 0.0f, 0.0f);

    std::vector<State> states { soundingAt (0, 0.0f, 0.0f, 0.0f) };
    // The hit radius is strict: 23.9 px hits and exactly 24.0 px misses.
    EXPECT_EQ (findVoiceToGrab (states, l, centre0 + juce::Point<float> (23.9f, 0.0f)), 0);
    EXPECT_EQ (findVoiceToGrab (states, l, centre0 + juce::Point<float> (24.0f, 0.0f)), -1);
    EXPECT_EQ (findVoiceToGrab (states, l, centre0 + juce::Point<float> (0.0f, -20.0f)), 0) << "anywhere on the largest halo";

    states[0].active = false;
    EXPECT_EQ (findVoiceToGrab (states, l, centre0), -1) << "a silent voice is never hit";

    // Two voices the same distance away (here: at the same place, whichever is
    // drawn on top): the lower index wins.
    std::vector<State> tie { soundingAt (0, 0.5f, 0.5f, -1.0f), soundingAt (4, 0.1f, 0.0f, 0.3f),
                             soundingAt (9, 0.1f, 0.0f, 0.3f) };
    // The press is 10 px (a 6-8-10 triangle) from both coincident orbs. The expected 1 is the
    // position in the vector, not the voice index 4, so the result indexes `states`.
    const auto between = l.project (0.1f, 0.0f, 0.3f) + juce::Point<float> (6.0f, 8.0f);
    EXPECT_EQ (findVoiceToGrab (tie, l, between), 1);

    // Of two at different distances, the nearer on screen, whatever its index.
    tie[1].x = 0.2f;
    // Moving x from 0.1 to 0.2 at z = 0.3 shifts that orb R / 1.096 · 0.1 ≈ 14.5 px right. Its
    // distance to the press grows to about 11.6 px, so the entry at 10 px, position 2, wins.
    EXPECT_EQ (findVoiceToGrab (tie, l, between), 2);
}

//==============================================================================
TEST_F (ViewFixture, PaintsTheOrbsCoreAtItsCentreAndTheNearerOnTop)
{
    play ({ 60, 66 });

    // Voice 1 held where its centre is drawn exactly over voice 0's, but farther away.
    const auto target = layout.project (0.0f, 0.0f, 1.0f);
    // Unprojecting the target at depth 0.9 gives the place where voice 1, at that depth, is drawn
    // exactly over voice 0.
    const auto behind = layout.unproject (target, 0.9f);
    holdAt (0, 0.0f, 0.0f, 1.0f);
    holdAt (1, behind.x, behind.y, 0.9f);
    renderBlock (*processor, 256);

    // Refreshes the view's states, paints the whole view into a cleared image of its size and
    // reads the pixel at the rounded point.
    auto colourAtCentreOf = [this] (juce::Point<float> p)
    {
        view->lookAtVoices();
        juce::Image image (juce::Image::ARGB, view->getWidth(), view->getHeight(), true);
        juce::Graphics g (image);
        view->paint (g);
        return image.getPixelAt (juce::roundToInt (p.x), juce::roundToInt (p.y));
    };

    auto coreColour = [] (int note, float z)
    {
        // Hue is note × 0.057 wrapped into 0..1 (note 60 gives 0.42, note 66 gives 0.762), and
        // alpha runs from 0.55 at z = −1 to 1.0 at z = 1. At z = 1 the core is opaque, so the
        // pixel equals this colour whatever lies under it.
        return juce::Colour (std::fmod ((float) note * 0.057f, 1.0f), 0.58f, 0.98f, 0.55f + 0.45f * (z + 1.0f) / 2.0f);
    };

    const auto nearColour = coreColour (60, 1.0f);
    EXPECT_EQ (colourAtCentreOf (target).getARGB(), nearColour.getARGB()) << "voice 0, nearer, drawn over voice 1";

    // Swap the depths: now voice 1 is nearer and covers voice 0.
    processor->moveGrabbedVoice (0, behind.x, behind.y, 0.9f);
    processor->moveGrabbedVoice (1, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ (colourAtCentreOf (target).getARGB(), coreColour (66, 1.0f).getARGB());
}

TEST_F (ViewFixture, PaintsNoOrbWithoutSoundingVoices)
{
    juce::Image image (juce::Image::ARGB, 546, 552, true);
    juce::Graphics g (image);
    // No notes are played and `lookAtVoices` is not called, so this paints the view as built.
    view->paint (g);

    // Panel fill at a spot between the sphere and the room lines, and the sphere's own tint at the centre.
    EXPECT_EQ (image.getPixelAt (20, 200).getARGB(), 0xff121a27u);
    const auto centre = image.getPixelAt (280, 300);
    // The check uses the panel fill's green channel plus a margin of 15.
    EXPECT_GT (centre.getGreen(), 0x1a + 15) << "the translucent teal sphere over the panel";
    // (2, 2) is outside the panel's 10 px inset; the view is opaque, so it must paint that corner
    // too.
    EXPECT_EQ (image.getPixelAt (2, 2).getARGB(), Palette::background.getARGB()) << "outside the rounded panel, the editor's background";
    EXPECT_TRUE (view->isOpaque());
}

//==============================================================================
// The view keeps its still picture in an image and repaints only where orbs
// were or are; a window's picture is the sum of those partial repaints. After
// each step of a performance that picture must be the one drawn directly, with
// nothing cached, over the editor's background.
TEST_F (ViewFixture, PartialRepaintsFromTheStillPictureDrawWhatDirectDrawingDoes)
{
    // `sounding` is the active-voice count each change must leave, checked before any painting so
    // a wrong engine state stops the step.
    struct Step { const char* name; int sounding; std::function<void()> change; };
    const Step steps[] = {
        { "no voice", 0, [] {} },
        { "one voice", 1, [this] { play ({ 60 }); } },
        { "sixteen voices", 16, [this] { play ({ 40, 43, 45, 48, 50, 52, 55, 57, 62, 64, 67, 69, 71, 72, 74, 76 }); } },
        { "sixteen, orbiting on", 16, [this] { renderSilence (*processor, 4800, 256); } },
        { "one held, near", 16, [this] { holdAt (3, 0.2f, -0.3f, 1.0f); renderBlock (*processor, 256); } },
        { "one held, far", 16, [this] { processor->moveGrabbedVoice (3, -0.5f, 0.6f, -1.0f); renderBlock (*processor, 256); } },
        { "let go and orbiting on", 16, [this] { processor->letGoOfVoice (3); renderSilence (*processor, 2400, 256); } },
        { "all released", 0, [this]
          {
              juce::MidiBuffer off;
              off.addEvent (juce::MidiMessage::allNotesOff (1), 0);
              renderBlock (*processor, 256, off);
              // 96000 samples is two seconds, so every release can finish and no voice stays
              // active.
              renderSilence (*processor, 96000, 256);
          } },
    };

    // At scale 2 the window image is 1092 by 1104, so the cached still picture and the repaint
    // areas must line up under a scaling transform.
    for (const auto scale : { 1.0f, 2.0f })
    {
        // Rebuilding replaces both unique pointers; the step lambdas capture `this`, so they act
        // on the new processor.
        SetUp(); // a new view and engine for each scale
        const auto w = juce::roundToInt (546 * scale), h = juce::roundToInt (552 * scale);
        juce::Image window (juce::Image::ARGB, w, h, true);
        // The window image starts fully transparent, so its first paint must cover every pixel.
        bool first = true;

        for (const auto& step : steps)
        {
            SCOPED_TRACE (std::string (step.name) + " at scale " + std::to_string (scale));
            step.change();
            ASSERT_EQ (countActiveVoices (*processor), step.sounding);

            // `lookAtVoices` returns the area whose drawing changed, in unscaled view coordinates;
            // the clip below is set after the transform for that reason.
            auto changed = view->lookAtVoices();
            if (first)
                changed = view->getLocalBounds(); // a window's first paint is whole
            first = false;

            {
                // `window` is never cleared between steps, so pixels outside each clip keep what
                // earlier steps drew, as a real window would.
                juce::Graphics g (window);
                g.addTransform (juce::AffineTransform::scale (scale));
                g.reduceClipRegion (changed);
                view->paint (g);
            }

            juce::Image direct (juce::Image::ARGB, w, h, true);
            {
                juce::Graphics g (direct);
                g.addTransform (juce::AffineTransform::scale (scale));
                // The direct picture gets the same background under it as the window image.
                g.fillAll (Palette::background);
                view->paintWithoutCache (g);
            }

            int largestDifference = 0, differing = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    const auto a = window.getPixelAt (x, y), b = direct.getPixelAt (x, y);
                    // Each pixel's difference is its largest channel difference, and `differing`
                    // counts pixels that differ at all, for the failure message.
                    const auto difference = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                                        std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
                    largestDifference = std::max (largestDifference, difference);
                    differing += difference > 0 ? 1 : 0;
                }

            // Up to 2 per channel is tolerated; EXPECT rather than ASSERT lets later steps and the
            // other scale still run.
            EXPECT_LE (largestDifference, 2) << differing << " pixels differ";
        }
    }
}

//==============================================================================
TEST_F (ViewFixture, APressNearAnOrbGrabsItAndPullsItUnderThePointer)
{
    play ({ 60 });
    // The press is about 11.7 px from the orb's drawn centre, within the 24 px hit radius.
    const auto press = drawnCentre (0) + juce::Point<float> (10.0f, -6.0f);
    const auto depth = voice (0).z;

    view->mouseDown (mouseAt (*view, press));

    EXPECT_EQ (view->getGrabbedVoice(), 0);
    EXPECT_TRUE (voice (0).grabbed);
    // The grab moves the voice under the pointer in its own depth plane and leaves z exactly as it
    // was.
    EXPECT_EQ (voice (0).z, depth);
    EXPECT_NEAR (drawnCentre (0).x, press.x, 1.0e-3f);
    EXPECT_NEAR (drawnCentre (0).y, press.y, 1.0e-3f);
    EXPECT_EQ (view->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));

    view->mouseUp (mouseAt (*view, press));
    EXPECT_EQ (view->getGrabbedVoice(), -1);
    EXPECT_FALSE (voice (0).grabbed);
    EXPECT_EQ (view->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

TEST_F (ViewFixture, APressAwayFromSoundingOrbsHoldsNothing)
{
    play ({ 60 });
    // One second of silence after the note-off lets the release finish, so the orb's last position
    // is still known but the voice is silent.
    renderBlock (*processor, 256, noteOff (60));
    renderSilence (*processor, 48000, 256);
    ASSERT_FALSE (voice (0).active);

    view->mouseDown (mouseAt (*view, drawnCentre (0)));
    EXPECT_EQ (view->getGrabbedVoice(), -1);
    EXPECT_FALSE (voice (0).grabbed);

    // Drags and wheel turns while nothing is held change nothing.
    const auto before = voice (0);
    // Neither the drag nor the wheel turn may move any voice while nothing is held.
    view->mouseDrag (mouseAt (*view, { 100.0f, 100.0f }));
    view->mouseWheelMove (mouseAt (*view, { 100.0f, 100.0f }), wheelBy (1.0f));
    EXPECT_EQ (voice (0).x, before.x);
    EXPECT_EQ (voice (0).z, before.z);
}

TEST_F (ViewFixture, DraggingKeepsTheDepthAndStaysOnTheUnitDisc)
{
    play ({ 60 });
    view->mouseDown (mouseAt (*view, drawnCentre (0)));
    const auto depth = voice (0).z;

    // The drag is clamped to the disc edge, so x is 1. y is only near 0 because the depth shift
    // leaves a small vertical offset against the 5000 px, about 0.0044·z.
    view->mouseDrag (mouseAt (*view, layout.centre + juce::Point<float> (5000.0f, 0.0f)));
    EXPECT_NEAR (voice (0).x, 1.0f, 1.0e-5f);
    EXPECT_NEAR (voice (0).y, 0.0f, 0.01f);
    EXPECT_EQ (voice (0).z, depth);

    // Screen y grows downwards, so up-and-left maps to x < 0 and y > 0, clamped onto the unit
    // circle.
    view->mouseDrag (mouseAt (*view, layout.centre + juce::Point<float> (-3000.0f, -4000.0f)));
    const auto s = voice (0);
    EXPECT_NEAR (std::hypot (s.x, s.y), 1.0f, 1.0e-4f);
    EXPECT_LT (s.x, 0.0f);
    EXPECT_GT (s.y, 0.0f);
}

TEST_F (ViewFixture, TheWheelMovesAHeldVoiceInDepthOnlyUpToTheEnds)
{
    play ({ 60 });
    view->mouseDown (mouseAt (*view, drawnCentre (0)));
    const auto held = voice (0);

    struct Step { float delta, expectedZ; };
    // A wheel delta of 1 moves z by 0.35 (1 to 0.65), and z stays within −1..1 however large the
    // delta.
    const Step steps[] = { { 1.0f, juce::jmin (1.0f, held.z + 0.35f) }, { 10.0f, 1.0f }, { 3.0f, 1.0f },
                           { -1.0f, 0.65f }, { -20.0f, -1.0f }, { -1.0f, -1.0f } };

    for (const auto& step : steps)
    {
        // The wheel event is at (0, 0), far from the orb, so it acts on the held voice, not on
        // what lies under the pointer.
        view->mouseWheelMove (mouseAt (*view, {}), wheelBy (step.delta));
        EXPECT_NEAR (voice (0).z, step.expectedZ, 1.0e-5f) << "after " << step.delta;
        EXPECT_EQ (voice (0).x, held.x);
        EXPECT_EQ (voice (0).y, held.y);
    }
}

TEST_F (ViewFixture, AHeldNoteOffWaitsForTheButtonToBeReleased)
{
    play ({ 60 });
    const auto centre = drawnCentre (0);
    view->mouseDown (mouseAt (*view, centre));
    ASSERT_EQ (view->getGrabbedVoice(), 0);

    // A note-off for a held voice does not start its release; half a second later it still sounds
    // at its 0.7 sustain level.
    renderBlock (*processor, 256, noteOff (60));
    renderSilence (*processor, 24000, 256);
    EXPECT_TRUE (voice (0).active);
    EXPECT_NEAR (voice (0).level, 0.7f, 1.0e-6f) << "sounds on at its sustain level";

    view->mouseUp (mouseAt (*view, centre));
    // Releasing the button lets the waiting note-off take effect, and one rendered block shows the
    // level falling.
    renderBlock (*processor, 256);
    EXPECT_LT (voice (0).level, 0.7f) << "its release started";

    renderSilence (*processor, 48000, 256);
    EXPECT_FALSE (voice (0).active);
}

TEST_F (ViewFixture, ATinyViewIgnoresTheMouse)
{
    play ({ 60 });
    // Resizing makes the view's own layout unable to map the mouse, so even a press at the view's
    // middle grabs nothing.
    view->setSize (40, 60);
    view->mouseDown (mouseAt (*view, { 20.0f, 30.0f }));
    EXPECT_EQ (view->getGrabbedVoice(), -1);
    EXPECT_FALSE (voice (0).grabbed);
}

TEST_F (ViewFixture, AViewThatGoesAwayLetsGoOfTheVoiceItHolds)
{
    // A host may close the editor while the mouse holds a voice.
    play ({ 60 });
    view->mouseDown (mouseAt (*view, drawnCentre (0)));
    ASSERT_TRUE (voice (0).grabbed);
    renderBlock (*processor, 256, noteOff (60));

    // Destroying the view must let go of its voice, or the voice would stay held with no button
    // left to release it.
    view.reset();
    EXPECT_FALSE (voice (0).grabbed);

    // The note-off that waited now releases the voice as usual.
    renderSilence (*processor, 48000, 256);
    EXPECT_FALSE (voice (0).active);
}

TEST_F (ViewFixture, ASecondPressLetsGoOfTheFirstVoiceBeforeTakingAnother)
{
    // Two presses without a release between them reach the view, e.g. from two pointers.
    play ({ 60, 67 });
    view->mouseDown (mouseAt (*view, drawnCentre (0)));
    ASSERT_EQ (view->getGrabbedVoice(), 0);
    renderBlock (*processor, 256, noteOff (60));

    // The second press first lets go of voice 0, so the note-off that was waiting on it releases
    // it during the silence below.
    view->mouseDown (mouseAt (*view, drawnCentre (1)));
    EXPECT_EQ (view->getGrabbedVoice(), 1);
    EXPECT_FALSE (voice (0).grabbed);
    EXPECT_TRUE (voice (1).grabbed);

    renderSilence (*processor, 48000, 256);
    EXPECT_FALSE (voice (0).active) << "its waiting note-off released it";
    EXPECT_TRUE (voice (1).active);

    // A press away from every orb lets go too: the button went down again without coming up.
    view->mouseDown (mouseAt (*view, { 5.0f, 5.0f }));
    EXPECT_EQ (view->getGrabbedVoice(), -1);
    EXPECT_FALSE (voice (1).grabbed);
}

//==============================================================================
namespace
{
    // Refreshes the view's states first, then paints the whole view into a cleared image of its
    // size.
    juce::Image picture (VoiceSpaceView& view)
    {
        view.lookAtVoices();
        juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
        juce::Graphics g (image);
        view.paint (g);
        return image;
    }

    // Counts pixels over `a`'s size that differ at all, with no tolerance.
    int pixelsDiffering (const juce::Image& a, const juce::Image& b)
    {
        int count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return count;
    }
}

TEST_F (ViewFixture, ATrackedHeadIsDrawnAtTheCentreFacingWhereItFacesAndNothingWithoutTracking)
{
    auto& stage = processor->getSpatialOutput();
    const auto untracked = picture (*view);

    // Without tracking, a turned head changes nothing in the view.
    stage.setHeadOrientation (HeadOrientation::fromAngles ({ 90, 0, 0 }));
    // With tracking off, a head turn leaves nothing to repaint: the changed area is empty.
    EXPECT_TRUE (view->lookAtVoices().isEmpty());
    EXPECT_EQ (pixelsDiffering (picture (*view), untracked), 0);

    // With it, the head appears at the sphere's centre, its nose towards the left.
    ASSERT_NE (startHeadTracking (*processor), 0);
    stage.setHeadOrientation (HeadOrientation::fromAngles ({ 90, 0, 0 }));
    const auto changed = view->lookAtVoices();
    // The changed area returned here covers the head drawn at the sphere's centre.
    EXPECT_TRUE (changed.contains (layout.centre.toInt()));
    const auto turnedLeft = picture (*view);
    EXPECT_NE (turnedLeft.getPixelAt ((int) layout.centre.x, (int) layout.centre.y), untracked.getPixelAt ((int) layout.centre.x, (int) layout.centre.y));
    // The nose probes are a quarter unit either side of the centre in space, projected at depth 0.
    const auto noseLeft = layout.project (-0.25f, 0.0f, 0.0f);
    EXPECT_NE (turnedLeft.getPixelAt ((int) noseLeft.x, (int) noseLeft.y), untracked.getPixelAt ((int) noseLeft.x, (int) noseLeft.y));
    const auto noseRight = layout.project (0.25f, 0.0f, 0.0f);
    EXPECT_EQ (turnedLeft.getPixelAt ((int) noseRight.x, (int) noseRight.y), untracked.getPixelAt ((int) noseRight.x, (int) noseRight.y));

    // Everything drawn is within the area repainted for it, and nothing else moved.
    for (int y = 0; y < untracked.getHeight(); ++y)
        for (int x = 0; x < untracked.getWidth(); ++x)
        {
            // Every pixel that differs from the untracked picture must lie inside the area
            // `lookAtVoices` reported, or a partial repaint would leave it stale.
            if (turnedLeft.getPixelAt (x, y) != untracked.getPixelAt (x, y))
            {
                ASSERT_TRUE (changed.contains (x, y)) << x << ", " << y;
            }
        }

    // Turned right: the nose goes right. Switched off: the view is as it was.
    stage.setHeadOrientation (HeadOrientation::fromAngles ({ -90, 0, 0 }));
    const auto turnedRight = picture (*view);
    EXPECT_NE (turnedRight.getPixelAt ((int) noseRight.x, (int) noseRight.y), untracked.getPixelAt ((int) noseRight.x, (int) noseRight.y));
    // Switching tracking off must report a non-empty area, so the drawn head gets erased, and the
    // picture must then match the untracked one exactly.
    processor->setHeadTracking ({});
    EXPECT_FALSE (view->lookAtVoices().isEmpty());
    EXPECT_EQ (pixelsDiffering (picture (*view), untracked), 0);
}
