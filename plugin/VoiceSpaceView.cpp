/*
 * Keeps a reference to the processor, leaves the component see-through, and repaints on each timer
 * tick.
 */
#include "VoiceSpaceView.h"

VoiceSpaceView::VoiceSpaceView (QelvaneAudioProcessor& p)
    : processor (p)
{
    setOpaque (false);
}

VoiceSpaceView::~VoiceSpaceView() = default;

void VoiceSpaceView::paint (juce::Graphics&) {}

void VoiceSpaceView::timerCallback() { repaint(); }
