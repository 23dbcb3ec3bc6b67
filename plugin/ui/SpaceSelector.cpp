#include "SpaceSelector.h"
#include "Palette.h"
#include "space/binaural/HrirSet.h"

namespace
{
    // Item IDs are the spaces' and rooms' order plus one (an ID of 0 means nothing chosen).
    int idOf (Space space) { return (int) space + 1; }
    int idOf (Room room) { return (int) room + 1; }
}

SpaceSelector::SpaceSelector (QelvaneAudioProcessor& p) : processor (p)
{
    roomBox.addItem ("Dry", idOf (Room::dry));
    roomBox.addItem ("Studio", idOf (Room::studio));
    roomBox.addItem ("Hall", idOf (Room::hall));
    roomBox.setTooltip ("The room the voices are heard in: none, a studio (5 x 4.8 x 6 m) or a hall (15 x 14.4 x 18 m), "
                        "as the wireframe draws it; the orbit sphere's radius is 1.8 m in the studio and 5.4 m in the hall");
    roomBox.onChange = [this]
    {
        if (const auto id = roomBox.getSelectedId(); id > 0)
            processor.setRoom ((Room) (id - 1));
        refresh();
    };
    addAndMakeVisible (roomBox);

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
    // Where the band is short, the room and the head button give up a little first.
    auto area = getLocalBounds();
    const auto narrow = area.getWidth() < preferredWidth;
    const auto gap = narrow ? 4 : 6;
    roomBox.setBounds (area.removeFromLeft (narrow ? 66 : 78));
    area.removeFromLeft (gap);
    headButton.setBounds (area.removeFromRight (narrow ? 52 : 68));
    area.removeFromRight (gap);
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
    roomBox.setSelectedId (idOf (processor.getRoom()), juce::dontSendNotification);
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
