/*
 * Builds the instrument window: a header with the patch box and its buttons, fifteen rotary knobs
 * and two waveform boxes bound to the processor's parameter tree, the voice space view with its
 * selector, and the on-screen keyboard. Controls reach the processor through attachments or direct
 * calls. Saving and loading run through asynchronous file choosers whose callbacks hold a
 * SafePointer to the editor. Notices from the processor's broadcaster, the startup notice and
 * failed file operations all land in one status label, which the editor's timer hides again.
 * resized asks the layout helpers for rectangles and places each child in them.
 */
#include "PluginEditor.h"
#include "EditorLayout.h"
#include "FontOptions.h"
#include "Palette.h"
#include "PatchRandomiser.h"
#include "app/StartupNotice.h"
#include "state/PatchFiles.h"

namespace
{
    // Seventeen characters, mapped in order to note offsets 0 to 16 above the key-press base
    // octave set below.
    constexpr const char* computerKeys = "awsedftgyhujkolp;";
    // What the app found at its start is shown longer: the window may take a
    // moment to catch the eye.
    constexpr int startupNoticeMilliseconds = 15000;
}

//==============================================================================
QelvaneAudioProcessorEditor::QelvaneAudioProcessorEditor (QelvaneAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      voiceSpace (p),
      spaceSelector (p),
      keyboard (p.keyboardState, juce::KeyboardComponentBase::horizontalKeyboard),
      oscMixAttachment (p.apvts, "oscMix", oscMixSlider),
      detuneAttachment (p.apvts, "detune", detuneSlider),
      noiseAttachment (p.apvts, "noise", noiseSlider),
      attackAttachment (p.apvts, "attack", attackSlider),
      decayAttachment (p.apvts, "decay", decaySlider),
      sustainAttachment (p.apvts, "sustain", sustainSlider),
      releaseAttachment (p.apvts, "release", releaseSlider),
      cutoffAttachment (p.apvts, "cutoff", cutoffSlider),
      resonanceAttachment (p.apvts, "resonance", resonanceSlider),
      filterEnvAttachment (p.apvts, "filterEnv", filterEnvSlider),
      driveAttachment (p.apvts, "drive", driveSlider),
      spreadAttachment (p.apvts, "spread", spreadSlider),
      depthAttachment (p.apvts, "depth", depthSlider),
      motionAttachment (p.apvts, "motion", motionSlider),
      gainAttachment (p.apvts, "gain", gainSlider)
{
    // Header: opening the editor selects the first patch without applying it.
    patchBox.addItemList (QelvaneAudioProcessor::getFactoryPatchNames(), 1);
    // No notification here, so opening the editor does not load the first factory patch over the
    // processor's current state.
    patchBox.setSelectedId (1, juce::dontSendNotification);
    // Item ID i + 1 has index i, which is that factory patch's place in getFactoryPatchNames.
    patchBox.onChange = [this] { processorRef.loadFactoryPatch (patchBox.getSelectedItemIndex()); };
    addAndMakeVisible (patchBox);

    // Knob panel
    // The items are the parameters' own choices, so item index i is choice i.
    for (auto [box, id] : { std::pair { &waveformBox, "waveform" }, std::pair { &waveform2Box, "waveform2" } })
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter (id)))
            box->addItemList (choice->choices, 1);

    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    // A parameter that is not a choice would leave its box empty, with no item for the attachment
    // to select.
    waveformAttachment = std::make_unique<ComboBoxAttachment> (p.apvts, "waveform", waveformBox);
    waveform2Attachment = std::make_unique<ComboBoxAttachment> (p.apvts, "waveform2", waveform2Box);
    addAndMakeVisible (waveformBox);
    addAndMakeVisible (waveform2Box);

    configureCaption (osc1Label, "OSC 1");
    configureCaption (osc2Label, "OSC 2");

    // Each knob gets its rotary style, colours and caption here; resized places them later.
    for (auto& knob : knobsInParameterOrder())
        configureKnob (knob.slider, knob.label, knob.caption);

    // The shared colours are set first; RANDOMIZE's fill is then overridden with violet below.
    for (auto* button : { &randomizeButton, &saveButton, &loadButton })
    {
        button->setColour (juce::TextButton::buttonColourId, Palette::darkBlue);
        button->setColour (juce::TextButton::buttonOnColourId, Palette::teal);
        button->setColour (juce::TextButton::textColourOffId, Palette::lightText);
        addAndMakeVisible (*button);
    }

    randomizeButton.setColour (juce::TextButton::buttonColourId, Palette::violet);
    randomizeButton.onClick = [this]
    {
        juce::Random random; // seeded afresh from the system on every click
        randomisePatch (random);
    };
    saveButton.onClick = [this] { savePatch(); };
    loadButton.onClick = [this] { loadPatch(); };

    addAndMakeVisible (voiceSpace);
    addAndMakeVisible (spaceSelector); // over the view's header band, right of its title

    // Keyboard band
    keyboard.setAvailableRange (36, 96);
    // With notes 36 to 96 that is 36 white keys, so the whole range takes 36 × 22 = 792 px.
    keyboard.setKeyWidth (22.0f);
    // The computer keys' offsets count from octave 4, so 'a' plays note 48 (4 × 12) and ';' plays
    // note 64.
    keyboard.setKeyPressBaseOctave (4);
    // The loop stops at the string's terminating zero, so each of the seventeen characters is
    // mapped once.
    for (int i = 0; computerKeys[i] != 0; ++i)
        keyboard.setKeyPressForNote ({ computerKeys[i], juce::ModifierKeys(), 0 }, i);
    // Without the focus, key presses never reach the keyboard.
    keyboard.setWantsKeyboardFocus (true);
    addAndMakeVisible (keyboard);

    keyHintLabel.setText ("computer keys: A W S E D F T G Y H U J K O L P ;   |   click keys or use MIDI",
                          juce::dontSendNotification);
    keyHintLabel.setJustificationType (juce::Justification::centred);
    keyHintLabel.setColour (juce::Label::textColourId, Palette::caption);
    addAndMakeVisible (keyHintLabel);

    statusLabel.setJustificationType (juce::Justification::centred);
    statusLabel.setColour (juce::Label::textColourId, Palette::lightText);
    // Added hidden; showStatus makes it visible and timerCallback hides it again.
    addChildComponent (statusLabel);

    setResizable (true, true);
    // Minimum 980 × 680 and maximum 1500 × 980; the layout helpers must fit every size in that
    // range.
    setResizeLimits (980, 680, 1500, 980);
    setSize (1180, 790);

    // A state refused before the editor opened (a host restoring a session) is shown now.
    processorRef.notices.addChangeListener (this);
    // Called once by hand to take any notice queued before the listener was registered.
    changeListenerCallback (&processorRef.notices);

    // Fifteen seconds instead of the usual four; this replaces, in the same label, any notice
    // shown by the line above.
    if (const auto notice = StartupNotice::take(); notice.isNotEmpty())
        showStatus (notice, startupNoticeMilliseconds);
    // Turned on here and off in the destructor, so it follows the editor's lifetime.
    processorRef.setShowingMidiInputOnKeyboard (true);
}

QelvaneAudioProcessorEditor::~QelvaneAudioProcessorEditor()
{
    processorRef.setShowingMidiInputOnKeyboard (false);
    // Removed in the destructor so that no later broadcast reaches an editor being destroyed.
    processorRef.notices.removeChangeListener (this);
}

// Built afresh on each call; its entries hold references to this editor's sliders and labels. The
// order is the parameter order, not the order of the panel's cells.
std::array<QelvaneAudioProcessorEditor::Knob, 15> QelvaneAudioProcessorEditor::knobsInParameterOrder()
{
    return { {
        { "oscMix",    "OSC MIX",    oscMixSlider,    oscMixLabel },
        { "detune",    "DETUNE",     detuneSlider,    detuneLabel },
        { "noise",     "NOISE",      noiseSlider,     noiseLabel },
        { "attack",    "ATTACK",     attackSlider,    attackLabel },
        { "decay",     "DECAY",      decaySlider,     decayLabel },
        { "sustain",   "SUSTAIN",    sustainSlider,   sustainLabel },
        { "release",   "RELEASE",    releaseSlider,   releaseLabel },
        { "cutoff",    "CUTOFF",     cutoffSlider,    cutoffLabel },
        { "resonance", "RESONANCE",  resonanceSlider, resonanceLabel },
        { "filterEnv", "FILTER ENV", filterEnvSlider, filterEnvLabel },
        { "drive",     "DRIVE",      driveSlider,     driveLabel },
        { "spread",    "SPREAD",     spreadSlider,    spreadLabel },
        { "depth",     "DEPTH",      depthSlider,     depthLabel },
        { "motion",    "MOTION",     motionSlider,    motionLabel },
        { "gain",      "OUTPUT",     gainSlider,      gainLabel },
    } };
}

void QelvaneAudioProcessorEditor::configureKnob (SmoothSlider& slider, juce::Label& label, const juce::String& caption)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // The text box sits below the knob at 86 × 20; false means its value can be typed in.
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 86, 20);
    slider.setColour (juce::Slider::rotarySliderFillColourId, Palette::teal);
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, Palette::darkBlue);
    slider.setColour (juce::Slider::thumbColourId, Palette::lightText);
    slider.setColour (juce::Slider::textBoxTextColourId, Palette::lightText);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, Palette::background);
    // Alpha of zero: the text box has no visible outline.
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    addAndMakeVisible (slider);

    configureCaption (label, caption);
}

void QelvaneAudioProcessorEditor::configureCaption (juce::Label& label, const juce::String& caption)
{
    label.setText (caption, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, Palette::caption);
    addAndMakeVisible (label);
}

//==============================================================================
void QelvaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);

    g.setColour (Palette::lightText);
    g.setFont (FontOptions (28.0f, juce::Font::bold));
    // The name and the subtitle below it are drawn at fixed positions, so they stay in place
    // whatever the window size.
    g.drawText ("qelvane", juce::Rectangle<float> (26.0f, 13.0f, 190.0f, 38.0f), juce::Justification::centredLeft, true);

    g.setColour (Palette::teal);
    g.setFont (FontOptions (11.0f, juce::Font::bold));
    g.drawText ("POLYPHONIC SPATIAL INSTRUMENT", juce::Rectangle<float> (27.0f, 46.0f, 230.0f, 18.0f),
                juce::Justification::centredLeft, true);
}

void QelvaneAudioProcessorEditor::resized()
{
    // EditorLayout divides the window; the knob panel and the keyboard band are then divided by
    // their own layouts.
    const auto layout = EditorLayout::forSize (getWidth(), getHeight());

    patchBox.setBounds (layout.patchBox);
    randomizeButton.setBounds (layout.randomizeButton);
    saveButton.setBounds (layout.saveButton);
    loadButton.setBounds (layout.loadButton);
    // Fills the gap between RANDOMIZE and SAVE with 6 px clear on each side, and jmax keeps the
    // width from going below 0. Example: RANDOMIZE ending at 400 and SAVE starting at 700 give x
    // 406 and width 700 − 400 − 12 = 288.
    statusLabel.setBounds (layout.randomizeButton.getRight() + 6, layout.randomizeButton.getY(),
                           juce::jmax (0, layout.saveButton.getX() - layout.randomizeButton.getRight() - 12),
                           layout.randomizeButton.getHeight());

    const auto panel = KnobPanelLayout::forPanel (layout.knobPanel);
    osc1Label.setBounds (panel.osc1Label);
    waveformBox.setBounds (panel.waveformBox);
    osc2Label.setBounds (panel.osc2Label);
    waveform2Box.setBounds (panel.waveform2Box);

    // Panel order, row by row: "noise" sits last, after "gain".
    const std::array<int, KnobPanelLayout::numKnobs> parameterIndexInPanel { 0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 2 };
    // Each panel cell takes the knob whose parameter index parameterIndexInPanel lists for it:
    // cell 2 takes index 3 (attack), and cell 14 takes index 2 (noise).
    auto knobs = knobsInParameterOrder();
    for (size_t cell = 0; cell < parameterIndexInPanel.size(); ++cell)
    {
        auto& knob = knobs[(size_t) parameterIndexInPanel[cell]];
        knob.label.setBounds (panel.captions[cell]);
        knob.slider.setBounds (panel.knobs[cell]);
    }

    voiceSpace.setBounds (layout.voiceSpace);

    // In the view's header band, between its title and its "RIGHT", vertically on their line;
    // narrower than it would like where the band is short.
    const auto selectorRight = layout.voiceSpace.getRight() - 90;
    // The right edge keeps 90 px clear of the view's right end, and the width is what remains
    // after the title plus 12 px, capped at the preferred width. Example: a view from x 300 to
    // 1100 with its title ending at 150 gives a right edge of 1010, and up to 1010 − 462 = 548 px.
    const auto selectorWidth = juce::jmin (SpaceSelector::preferredWidth,
                                           selectorRight - (layout.voiceSpace.getX() + VoiceSpaceView::titleEnd() + 12));
    // Centred on y = 29 inside the view, the line the header text sits on.
    spaceSelector.setBounds (selectorRight - selectorWidth, layout.voiceSpace.getY() + 29 - SpaceSelector::preferredHeight / 2,
                             selectorWidth, SpaceSelector::preferredHeight);

    const auto band = KeyboardBandLayout::forBand (layout.keyboardBand);
    keyHintLabel.setBounds (band.hint);
    // The hint and the keyboard share the band according to KeyboardBandLayout.
    keyboard.setBounds (band.keyboard);
}

//==============================================================================
void QelvaneAudioProcessorEditor::randomisePatch (juce::Random& random)
{
    // Set as text without notification, so no factory patch loads and the box shows no selected
    // item.
    patchBox.setText ("RANDOM ORBIT", juce::dontSendNotification);
    PatchRandomiser::randomise (processorRef, random);
}

void QelvaneAudioProcessorEditor::savePatch()
{
    const auto defaultFile = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                 .getChildFile ("Qelvane.qelpatch");
    // Kept in a member because launchAsync returns at once and the dialog must outlive this call;
    // a new chooser replaces any previous one.
    fileChooser = std::make_unique<juce::FileChooser> ("Save qelvane patch", defaultFile, "*.qelpatch");

    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [safeThis = juce::Component::SafePointer<QelvaneAudioProcessorEditor> (this)] (const juce::FileChooser& chooser)
                              {
                                  // An empty File means the dialog was cancelled; the SafePointer
                                  // is null if the editor was deleted before the choice was made.
                                  if (safeThis != nullptr && chooser.getResult() != juce::File())
                                      safeThis->savePatchTo (chooser.getResult());
                              });
}

void QelvaneAudioProcessorEditor::loadPatch()
{
    fileChooser = std::make_unique<juce::FileChooser> ("Load qelvane patch",
                                                       juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                                       "*.qelpatch");

    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [safeThis = juce::Component::SafePointer<QelvaneAudioProcessorEditor> (this)] (const juce::FileChooser& chooser)
                              {
                                  // The same two checks as for saving: the dialog was not
                                  // cancelled and the editor still exists.
                                  if (safeThis != nullptr && chooser.getResult() != juce::File())
                                      safeThis->loadPatchFrom (chooser.getResult());
                              });
}

void QelvaneAudioProcessorEditor::savePatchTo (const juce::File& chosenFile)
{
    // The chosen file goes through withPatchExtension, and both the write and any failure message
    // use the resulting file.
    const auto file = PatchFiles::withPatchExtension (chosenFile);
    juce::MemoryBlock state;
    // The patch file holds the same state block that the processor gives the host.
    processorRef.getStateInformation (state);

    // Only a failure shows a message; a successful save is silent.
    if (! PatchFiles::save (state, file))
        showStatus ("Could not write " + file.getFileName());
}

void QelvaneAudioProcessorEditor::loadPatchFrom (const juce::File& chosenFile)
{
    // PatchFiles::load reads the file and hands its bytes to this function, which passes them to
    // the processor.
    const auto loadState = [this] (const void* data, size_t size) { return processorRef.loadPatch (data, size); };

    // Every LoadResult has a case, so the switch needs no default.
    switch (PatchFiles::load (chosenFile, loadState))
    {
        case PatchFiles::LoadResult::loaded:
            // As with RANDOM ORBIT, this is text in the box and not a selectable item.
            patchBox.setText (chosenFile.getFileNameWithoutExtension(), juce::dontSendNotification);
            break;

        case PatchFiles::LoadResult::tooLarge:
            showStatus (chosenFile.getFileName() + " is too large to be a qelvane patch");
            break;

        // An unreadable file and a file that holds no patch get the same message.
        case PatchFiles::LoadResult::unreadable:
        case PatchFiles::LoadResult::notAPatch:
            showStatus (chosenFile.getFileName() + " holds no qelvane patch");
            break;
    }
}

void QelvaneAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Runs from the constructor as well as on each broadcast; an empty notice leaves any message
    // already shown alone.
    const auto notice = processorRef.takeNotice();

    if (notice.isNotEmpty())
        showStatus (notice);
}

void QelvaneAudioProcessorEditor::showStatus (const juce::String& message, int milliseconds)
{
    statusLabel.setText (message, juce::dontSendNotification);
    // Making the label visible here is what undoes addChildComponent's hidden start.
    statusLabel.setVisible (true);

    // Restarting the timer gives the newest message its full time. The timer
    // belongs to the editor, so nothing outlives it when it closes early.
    startTimer (milliseconds);
}

void QelvaneAudioProcessorEditor::timerCallback()
{
    // Stopped at its first tick, so each call to showStatus hides the label once.
    stopTimer();
    // The text is cleared as well, so getStatusMessage reads empty once the label is hidden.
    statusLabel.setText ({}, juce::dontSendNotification);
    statusLabel.setVisible (false);
}
