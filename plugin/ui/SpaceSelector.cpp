#include "SpaceSelector.h"
#include "Palette.h"
#include "space/binaural/HrirSet.h"

namespace
{
    // Item IDs are the spaces' order plus one (an ID of 0 means nothing chosen).
    int idOf (Space space) { return (int) space + 1; }
}

SpaceSelector::SpaceSelector (QelvaneAudioProcessor& p) : processor (p)
{
    spaceBox.addItem ("Stereo", idOf (Space::stereo));
    spaceBox.addItem ("Headphones 3-D", idOf (Space::headphones));
    spaceBox.addItem ("Ambisonics", idOf (Space::ambisonics));
    spaceBox.setTooltip ("How the voices are heard: two speakers, headphones from a measured head, or an AmbiX sound field");
    spaceBox.onChange = [this]
    {
        if (const auto id = spaceBox.getSelectedId(); id > 0)
            processor.setSpace ((Space) (id - 1));
        refresh();
    };
    addAndMakeVisible (spaceBox);

    headButton.setColour (juce::TextButton::buttonColourId, Palette::darkBlue);
    headButton.setColour (juce::TextButton::textColourOffId, Palette::lightText);
    headButton.onClick = [this] { showHeadMenu(); };
    addChildComponent (headButton);

    processor.apvts.state.addListener (this);
    refresh();
}

SpaceSelector::~SpaceSelector()
{
    processor.apvts.state.removeListener (this);
}

void SpaceSelector::resized()
{
    auto area = getLocalBounds();
    headButton.setBounds (area.removeFromRight (68));
    area.removeFromRight (6);
    spaceBox.setBounds (area);
}

void SpaceSelector::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    // The setting lives on the state's root; the parameters' values below it change far more often.
    if (! tree.getParent().isValid())
        triggerAsyncUpdate();
}

void SpaceSelector::refresh()
{
    const auto space = processor.getSpace();
    spaceBox.setSelectedId (idOf (space), juce::dontSendNotification);
    headButton.setVisible (space == Space::headphones);

    const auto file = processor.getHeadResponses();
    headButton.setTooltip ("Head responses: " + (file == juce::File() ? juce::String ("the dummy head Debian installs (MIT KEMAR)")
                                                                      : file.getFullPathName())
                           + (processor.isDiffuseFieldEqualised() ? ", equalised for the diffuse field" : ", as measured"));
}

void SpaceSelector::showHeadMenu()
{
    makeHeadMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (headButton));
}

juce::PopupMenu SpaceSelector::makeHeadMenu()
{
    const auto chosen = processor.getHeadResponses();
    juce::PopupMenu menu;
    menu.addItem ("Dummy head (MIT KEMAR)", true, chosen == juce::File(), [this] { useHeadResponses ({}); });
    if (chosen != juce::File())
        menu.addItem (chosen.getFileName(), true, true, [] {});
    menu.addSeparator();
    // A set measured at the eardrum colours every direction alike; one that
    // is equalised already (many personal sets are) wants this off.
    const auto equalised = processor.isDiffuseFieldEqualised();
    menu.addItem ("Diffuse-field equalised", true, equalised, [this, equalised]
    {
        processor.setDiffuseFieldEqualised (! equalised);
        refresh();
    });
    menu.addSeparator();
    menu.addItem ("Choose a SOFA file...", [this, chosen]
    {
        const auto start = chosen != juce::File() ? chosen.getParentDirectory() : HrirSet::defaultFile().getParentDirectory();
        chooser = std::make_unique<juce::FileChooser> ("Head responses (SOFA)", start, "*.sofa");
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& fc)
                              {
                                  if (fc.getResult() != juce::File())
                                      useHeadResponses (fc.getResult());
                              });
    });

    return menu;
}

void SpaceSelector::useHeadResponses (const juce::File& file)
{
    // Read in the background; a file that cannot be used is reported in the
    // header, and the dummy head plays meanwhile.
    processor.setHeadResponses (file);
    refresh();
}
