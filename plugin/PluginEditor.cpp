/*
 * Sets up a resizable editor window that paints only a dark fill; resized lays out nothing.
 */
#include "PluginEditor.h"

QelvaneAudioProcessorEditor::QelvaneAudioProcessorEditor (QelvaneAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
    setResizable (true, true);
    // Width stays within 980 to 1500 and height within 680 to 980; the starting size fits.
    setResizeLimits (980, 680, 1500, 980);
    setSize (1180, 790);
}

QelvaneAudioProcessorEditor::~QelvaneAudioProcessorEditor() = default;

void QelvaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff090d15));
}

void QelvaneAudioProcessorEditor::resized() {}
