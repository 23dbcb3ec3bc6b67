#include "VoiceSpaceView.h"
#include "FontOptions.h"

#include <algorithm>

namespace
{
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
    // ten times a second once nothing has changed for a second: an idle window
    // then wakes the machine a third as often.
    constexpr int repaintIntervalMs = 33;
    constexpr int idleIntervalMs = 100;
    constexpr int ticksBeforeIdling = 30;

    juce::Rectangle<float> circle (juce::Point<float> centre, float radius)
    {
        return { centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius };
    }
}

//==============================================================================
VoiceSpaceView::VoiceSpaceView (QelvaneAudioProcessor& p)
    : processor (p)
{
    setOpaque (false);
    startTimer (repaintIntervalMs);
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

namespace
{
    /** Whether two snapshots draw the same picture: silent voices are not drawn,
        so where they last were does not matter. */
    bool drawTheSame (const std::vector<SynthVoice::SpatialState>& a, const std::vector<SynthVoice::SpatialState>& b)
    {
        return std::equal (a.begin(), a.end(), b.begin(), b.end(), [] (const auto& x, const auto& y)
        {
            if (! x.active && ! y.active)
                return true;

            return x.active == y.active && x.grabbed == y.grabbed && x.note == y.note
                && x.x == y.x && x.y == y.y && x.z == y.z && x.level == y.level;
        });
    }
}

void VoiceSpaceView::timerCallback()
{
    // Repainted only when what it shows has changed: an open window with no
    // voice sounding then costs nothing. (A resize repaints by itself.)
    auto voices = processor.getVoiceStates();

    if (! drawTheSame (voices, lastShown))
    {
        lastShown = std::move (voices);
        repaint();
        unchangedTicks = 0;

        if (getTimerInterval() != repaintIntervalMs)
            startTimer (repaintIntervalMs);
    }
    else if (++unchangedTicks == ticksBeforeIdling)
    {
        startTimer (idleIntervalMs);
    }
}

//==============================================================================
void VoiceSpaceView::paint (juce::Graphics& g)
{
    const auto l = VoiceSpaceLayout::forSize ((float) getWidth(), (float) getHeight());

    g.setColour (panelFill);
    g.fillRoundedRectangle (l.panel, 14.0f);
    g.setColour (panelBorder);
    g.drawRoundedRectangle (l.panel, 14.0f, 1.0f);

    g.setColour (titleColour);
    g.setFont (FontOptions (15.0f, juce::Font::bold));
    g.drawText ("VOICE ORBIT", l.titleBox, juce::Justification::centredLeft, true);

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

    // Farthest first, so that nearer orbs are drawn over farther ones.
    auto voices = processor.getVoiceStates();
    std::sort (voices.begin(), voices.end(), [] (const auto& a, const auto& b) { return a.z < b.z; });

    int numDrawn = 0;
    for (const auto& voice : voices)
    {
        if (voice.active)
        {
            paintOrb (g, l, voice);
            ++numDrawn;
        }
    }

    g.setColour (labelColour);
    g.setFont (FontOptions (11.0f, juce::Font::plain));
    g.drawText (juce::String (numDrawn) + " / 16 VOICES", l.countBox, juce::Justification::bottomRight, true);

    g.setColour (hintColour);
    g.drawText ("DRAG ORB: X/Y   WHEEL WHILE HELD: DEPTH", l.hintBox, juce::Justification::centred, true);
}

void VoiceSpaceView::paintOrb (juce::Graphics& g, const VoiceSpaceLayout& l, const SynthVoice::SpatialState& voice)
{
    const auto centre = l.project (voice.x, voice.y, voice.z);
    const auto nearness = (voice.z + 1.0f) / 2.0f;
    const auto baseRadius = 7.0f + 4.0f * (voice.z + 1.0f);
    const auto glowRadius = baseRadius + 5.0f * voice.level;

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
    g.setFont (FontOptions (9.0f, juce::Font::bold));
    g.drawText (juce::MidiMessage::getMidiNoteName (voice.note, true, true, 3),
                juce::Rectangle<float> (centre.x - 18.0f, centre.y + 0.5f * glowRadius, 36.0f, 14.0f),
                juce::Justification::centred, true);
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
