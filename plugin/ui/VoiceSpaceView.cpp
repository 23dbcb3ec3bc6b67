#include "VoiceSpaceView.h"
#include "FontOptions.h"
#include "Palette.h"

#include <algorithm>

namespace
{
    const char* const title = "VOICE ORBIT";
    juce::Font titleFont() { return FontOptions (15.0f, juce::Font::bold); }

    const juce::Colour panelFill   { 0xff121a27 };
    const juce::Colour panelBorder { 0xff243249 };
    const juce::Colour titleColour { 0xffedf4ff };
    const juce::Colour labelColour { 0xff8493aa };
    const juce::Colour roomColour   = juce::Colour (0x243249).withAlpha ((juce::uint8) 204);
    const juce::Colour sphereFill   = juce::Colour (0x45d6b5).withAlpha ((juce::uint8) 31);
    const juce::Colour sphereLine   = juce::Colour (0x45d6b5).withAlpha ((juce::uint8) 71);
    const juce::Colour heldRing     = juce::Colour (0xedf4ff).withAlpha ((juce::uint8) 230);
    const juce::Colour noteColour   = juce::Colour (0xedf4ff).withAlpha ((juce::uint8) 217);
    const juce::Colour hintColour   = juce::Colour (0x8493aa).withAlpha ((juce::uint8) 204);
    constexpr juce::uint8 haloAlpha = 46;

    // The view looks at the voices thirty times a second while they change, and
    // ten times a second once nothing has changed for a second. It looks on the
    // display's vertical blank, which the window's peer runs anyway, rather than
    // on a timer of its own: the framework's timer thread then wakes no more
    // often than it did without the view.
    constexpr juce::uint32 lookIntervalMs = 33;
    constexpr juce::uint32 idleLookIntervalMs = 100;
    constexpr int looksBeforeIdling = 30;

    juce::Rectangle<float> circle (juce::Point<float> centre, float radius)
    {
        return { centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius };
    }

    /** Where an orb is drawn: its centre, its halo's radius and its note's name below. */
    struct OrbPlace
    {
        juce::Point<float> centre;
        float glowRadius;
        juce::Rectangle<float> label;

        OrbPlace (const VoiceSpaceLayout& l, const SynthVoice::SpatialState& voice)
            : centre (l.project (voice.x, voice.y, voice.z)),
              glowRadius (7.0f + 4.0f * (voice.z + 1.0f) + 5.0f * voice.level),
              label (centre.x - 18.0f, centre.y + 0.5f * glowRadius, 36.0f, 14.0f)
        {
        }

        /** All the pixels the orb can touch: the held ring (4 outside the halo,
            2 wide), the name, and a pixel of smoothing. */
        juce::Rectangle<int> area() const
        {
            return circle (centre, glowRadius + 5.0f).getUnion (label).getSmallestIntegerContainer().expanded (2);
        }
    };

    /** Whether a voice is drawn the same in two snapshots: a silent voice is not
        drawn, so where it last was does not matter. */
    bool drawnAlike (const SynthVoice::SpatialState& x, const SynthVoice::SpatialState& y)
    {
        if (! x.active && ! y.active)
            return true;

        return x.active == y.active && x.grabbed == y.grabbed && x.note == y.note
            && x.x == y.x && x.y == y.y && x.z == y.z && x.level == y.level;
    }

    // The tracked head: its radius in pixels, and its nose's length in the voices' units.
    constexpr float headRadius = 6.0f;
    constexpr float noseLength = 0.3f;
    const juce::Colour headColour = juce::Colour (0xedf4ff).withAlpha ((juce::uint8) 153);
    const juce::Colour noseColour { 0xff9d7bff };

    /** Where the head and its nose may be drawn, whichever way it faces. */
    juce::Rectangle<int> headArea (const VoiceSpaceLayout& l)
    {
        auto area = juce::Rectangle<float> (2.0f * headRadius, 2.0f * headRadius).withCentre (l.centre);
        for (const auto x : { -noseLength, noseLength })
            for (const auto y : { -noseLength, noseLength })
                for (const auto z : { -noseLength, noseLength })
                    area = area.getUnion (juce::Rectangle<float> (1.0f, 1.0f).withCentre (l.project (x, y, z)));
        return area.expanded (4.0f).getSmallestIntegerContainer();
    }

    bool sameFacing (const std::optional<VoicePosition>& a, const std::optional<VoicePosition>& b)
    {
        return a.has_value() == b.has_value() && (! a || (a->x == b->x && a->y == b->y && a->z == b->z));
    }

    int countSounding (const std::vector<SynthVoice::SpatialState>& voices)
    {
        return (int) std::count_if (voices.begin(), voices.end(), [] (const auto& v) { return v.active; });
    }
}

//==============================================================================
VoiceSpaceView::VoiceSpaceView (QelvaneAudioProcessor& p)
    : processor (p)
{
    setOpaque (true);
    lastShown = processor.getVoiceStates();
}

VoiceSpaceView::~VoiceSpaceView()
{
    // A host may close the editor while the mouse holds a voice; left held, its
    // note-off would wait for ever.
    letGoOfHeldVoice();
}

void VoiceSpaceView::letGoOfHeldVoice()
{
    if (grabbedVoice >= 0)
        processor.letGoOfVoice (grabbedVoice);

    grabbedVoice = -1;
}

juce::Rectangle<int> VoiceSpaceView::lookAtVoices()
{
    auto voices = processor.getVoiceStates();
    const auto l = VoiceSpaceLayout::forSize ((float) getWidth(), (float) getHeight());

    // Each voice that changed is repainted where it was and where it is; an orb
    // that stays is drawn again only where those areas cover it. They are
    // repainted as the one rectangle around them all: the framework clips
    // every shape it fills against each rectangle of the area being painted,
    // and sixteen orbs' worth of small rectangles cost more than the larger
    // area around them.
    juce::Rectangle<int> changed;
    for (size_t i = 0; i < std::max (voices.size(), lastShown.size()); ++i)
    {
        const auto before = i < lastShown.size() ? lastShown[i] : SynthVoice::SpatialState();
        const auto now = i < voices.size() ? voices[i] : SynthVoice::SpatialState();
        if (drawnAlike (before, now))
            continue;

        if (before.active)
            changed = changed.getUnion (OrbPlace (l, before).area());
        if (now.active)
            changed = changed.getUnion (OrbPlace (l, now).area());
    }

    if (countSounding (voices) != countSounding (lastShown))
        changed = changed.getUnion (l.countBox.getSmallestIntegerContainer());

    std::optional<VoicePosition> facing;
    if (processor.isHeadTracking())
        facing = processor.getSpatialOutput().getHeadOrientation().facing();
    if (! sameFacing (facing, lastFacing))
        changed = changed.getUnion (headArea (l));
    lastFacing = facing;

    lastShown = std::move (voices);
    return changed.getIntersection (getLocalBounds());
}

void VoiceSpaceView::onVerticalBlank()
{
    const auto now = juce::Time::getMillisecondCounter();
    if (now - lastLookMs < (unchangedLooks >= looksBeforeIdling ? idleLookIntervalMs : lookIntervalMs))
        return;

    lastLookMs = now;

    // Repainted only where what it shows has changed: an open window with no
    // voice sounding then costs nothing. (A resize repaints by itself.)
    const auto changed = lookAtVoices();

    if (changed.isEmpty())
    {
        unchangedLooks = std::min (unchangedLooks + 1, looksBeforeIdling);
        return;
    }

    unchangedLooks = 0;
    repaint (changed);
}

//==============================================================================
void VoiceSpaceView::resized()
{
    stillPicture = {};
}

void VoiceSpaceView::paint (juce::Graphics& g)
{
    const auto l = VoiceSpaceLayout::forSize ((float) getWidth(), (float) getHeight());

    // Drawn at the display's own pixel scale, so that it stays as sharp as
    // drawing directly would be.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (stillPicture.isNull() || scale != stillPictureScale)
    {
        stillPictureScale = scale;
        stillPicture = juce::Image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) getWidth() * scale)),
                                    juce::jmax (1, juce::roundToInt ((float) getHeight() * scale)), false);
        juce::Graphics still (stillPicture);
        still.addTransform (juce::AffineTransform::scale (scale));
        still.fillAll (Palette::background); // the editor's own, around the panel
        paintStillPicture (still, l);

        // Within the editor's sizes no orb reaches as high as the hint, so it
        // belongs to the still picture although it used to be drawn last.
        paintHint (still, l);
    }

    if (scale == 1.0f)
        g.drawImageAt (stillPicture, 0, 0);
    else
        g.drawImageTransformed (stillPicture, juce::AffineTransform::scale (1.0f / scale));

    paintVoices (g, l);
}

void VoiceSpaceView::paintWithoutCache (juce::Graphics& g)
{
    const auto l = VoiceSpaceLayout::forSize ((float) getWidth(), (float) getHeight());
    paintStillPicture (g, l);
    paintVoices (g, l);
    paintHint (g, l);
}

void VoiceSpaceView::paintStillPicture (juce::Graphics& g, const VoiceSpaceLayout& l)
{
    g.setColour (panelFill);
    g.fillRoundedRectangle (l.panel, 14.0f);
    g.setColour (panelBorder);
    g.drawRoundedRectangle (l.panel, 14.0f, 1.0f);

    g.setColour (titleColour);
    g.setFont (titleFont());
    g.drawText (title, l.titleBox, juce::Justification::centredLeft, true);

    g.setColour (labelColour);
    g.setFont (FontOptions (11.0f, juce::Font::plain));
    g.drawText ("LEFT", l.leftLabelBox, juce::Justification::centredRight, true);
    g.drawText ("RIGHT", l.rightLabelBox, juce::Justification::centredLeft, true);

    // The room, seen from the listener: back face, front face and the edges joining them.
    g.setColour (roomColour);
    g.drawRect (l.backFace, 1.0f);
    g.drawRect (l.frontFace, 1.0f);
    g.drawLine ({ l.backFace.getTopLeft(), l.frontFace.getTopLeft() }, 1.0f);
    g.drawLine ({ l.backFace.getTopRight(), l.frontFace.getTopRight() }, 1.0f);
    g.drawLine ({ l.backFace.getBottomLeft(), l.frontFace.getBottomLeft() }, 1.0f);
    g.drawLine ({ l.backFace.getBottomRight(), l.frontFace.getBottomRight() }, 1.0f);

    g.setColour (sphereFill);
    g.fillEllipse (l.sphere);
    g.setColour (sphereLine);
    g.drawEllipse (l.sphere, 1.2f);
    g.drawEllipse (l.horizontalRing, 1.0f);
    g.drawEllipse (l.verticalRing, 1.0f);
    g.drawLine (l.centre.x, l.plot.getY(), l.centre.x, l.plot.getBottom(), 1.0f);
    g.drawLine (l.plot.getX(), l.centre.y, l.plot.getRight(), l.centre.y, 1.0f);
}

void VoiceSpaceView::paintHint (juce::Graphics& g, const VoiceSpaceLayout& l)
{
    g.setColour (hintColour);
    g.setFont (FontOptions (11.0f, juce::Font::plain));
    g.drawText ("DRAG ORB: X/Y   WHEEL WHILE HELD: DEPTH", l.hintBox, juce::Justification::centred, true);
}

void VoiceSpaceView::paintVoices (juce::Graphics& g, const VoiceSpaceLayout& l)
{
    // Farthest first, so that nearer orbs are drawn over farther ones; only
    // those in the area being painted.
    if (lastFacing)
        paintHead (g, l, *lastFacing);

    auto voices = lastShown;
    std::sort (voices.begin(), voices.end(), [] (const auto& a, const auto& b) { return a.z < b.z; });

    for (const auto& voice : voices)
        if (voice.active && g.clipRegionIntersects (OrbPlace (l, voice).area()))
            paintOrb (g, l, voice);

    g.setColour (labelColour);
    g.setFont (FontOptions (11.0f, juce::Font::plain));
    g.drawText (juce::String (countSounding (voices)) + " / 16 VOICES", l.countBox, juce::Justification::bottomRight, true);
}

void VoiceSpaceView::paintHead (juce::Graphics& g, const VoiceSpaceLayout& l, const VoicePosition& facing)
{
    const auto nose = l.project (noseLength * facing.x, noseLength * facing.y, noseLength * facing.z);
    g.setColour (headColour);
    g.fillEllipse (circle (l.centre, headRadius));
    g.setColour (noseColour);
    g.drawLine ({ l.centre, nose }, 2.5f);
    g.fillEllipse (circle (nose, 2.5f));
}

void VoiceSpaceView::paintOrb (juce::Graphics& g, const VoiceSpaceLayout& l, const SynthVoice::SpatialState& voice)
{
    const OrbPlace place (l, voice);
    const auto centre = place.centre;
    const auto glowRadius = place.glowRadius;
    const auto nearness = (voice.z + 1.0f) / 2.0f;

    const auto hue = std::fmod ((float) voice.note * 0.057f, 1.0f);
    const auto colour = juce::Colour (hue, 0.58f, 0.98f, 0.55f + 0.45f * nearness);

    g.setColour (colour.withAlpha (haloAlpha));
    g.fillEllipse (circle (centre, glowRadius));

    if (voice.grabbed)
    {
        g.setColour (heldRing);
        g.drawEllipse (circle (centre, glowRadius + 4.0f), 2.0f);
    }

    g.setColour (colour);
    g.fillEllipse (circle (centre, 0.45f * glowRadius));

    g.setColour (noteColour);
    if (voice.note >= 0 && voice.note < (int) noteNames.size())
        noteName (voice.note).draw (g, juce::AffineTransform::translation (place.label.getX(), place.label.getY()));
}

const juce::GlyphArrangement& VoiceSpaceView::noteName (int note)
{
    // Laid out as drawing the name centred in a 36 x 14 box would lay it out.
    auto& name = noteNames[(size_t) note];
    if (! noteNamesLaidOut[(size_t) note])
    {
        name.addCurtailedLineOfText (FontOptions (9.0f, juce::Font::bold), juce::MidiMessage::getMidiNoteName (note, true, true, 3),
                                     0.0f, 0.0f, 36.0f, true);
        name.justifyGlyphs (0, name.getNumGlyphs(), 0.0f, 0.0f, 36.0f, 14.0f, juce::Justification::centred);
        noteNamesLaidOut.set ((size_t) note);
    }
    return name;
}

//==============================================================================
// When the plot has no area the screen cannot be mapped back into space, so the
// mouse does nothing there; the editor's size limits never make it that small.

void VoiceSpaceView::mouseDown (const juce::MouseEvent& e)
{
    // A press while a voice is still held (its release never reached the view)
    // lets that voice go first: the view holds at most one.
    letGoOfHeldVoice();
    setMouseCursor (juce::MouseCursor::NormalCursor);

    const auto l = VoiceSpaceLayout::forSize ((float) getWidth(), (float) getHeight());
    if (! l.canMapScreenToSpace())
        return;

    const auto voices = processor.getVoiceStates();
    const auto hit = findVoiceToGrab (voices, l, e.position);
    if (hit < 0)
        return;

    const auto& voice = voices[(size_t) hit];
    if (! processor.grabVoice (voice.voiceIndex))
        return; // it stopped sounding since the snapshot

    grabbedVoice = voice.voiceIndex;
    grabbedDepth = voice.z;

    const auto position = l.unproject (e.position, grabbedDepth);
    processor.moveGrabbedVoice (grabbedVoice, position.x, position.y, grabbedDepth);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void VoiceSpaceView::mouseDrag (const juce::MouseEvent& e)
{
    const auto l = VoiceSpaceLayout::forSize ((float) getWidth(), (float) getHeight());
    if (grabbedVoice < 0 || ! l.canMapScreenToSpace())
        return;

    const auto position = l.unproject (e.position, grabbedDepth);
    processor.moveGrabbedVoice (grabbedVoice, position.x, position.y, grabbedDepth);
}

void VoiceSpaceView::mouseUp (const juce::MouseEvent&)
{
    letGoOfHeldVoice();
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void VoiceSpaceView::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Consumed even when nothing is held: the wheel never scrolls what lies behind the view.
    const auto l = VoiceSpaceLayout::forSize ((float) getWidth(), (float) getHeight());
    if (grabbedVoice < 0 || ! l.canMapScreenToSpace())
        return;

    grabbedDepth = juce::jlimit (-1.0f, 1.0f, grabbedDepth + depthPerWheelUnit * wheel.deltaY);

    for (const auto& voice : processor.getVoiceStates())
        if (voice.voiceIndex == grabbedVoice)
            processor.moveGrabbedVoice (grabbedVoice, voice.x, voice.y, grabbedDepth);
}

int VoiceSpaceView::titleEnd()
{
    return (int) std::ceil (VoiceSpaceLayout::forSize (0.0f, 0.0f).titleBox.getX() + (float) titleFont().getStringWidth (title));
}
