/*
 * Holds the controls for how the voices are heard: a room box and a space box, a head-responses
 * button shown only for headphones, and a head-tracking button shown for every space except
 * stereo. Each control writes straight to the processor and then calls refresh, which reads the
 * processor back and makes the selections, visibility, toggle and tooltips match it. The selector
 * also listens to the processor's state tree and, when a property on the tree's root changes, asks
 * for an asynchronous update. Menus and dialogs open asynchronously; the file chooser and the port
 * dialog are kept in members while they are open.
 */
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
        // An ID of 0 means nothing is selected and is not sent; refresh still runs, so the box
        // goes back to the processor's room.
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
    // Hidden at first; refresh decides whether it shows.
    addChildComponent (headButton);

    trackingButton.setColour (juce::TextButton::buttonColourId, Palette::darkBlue);
    trackingButton.setColour (juce::TextButton::buttonOnColourId, Palette::violet.darker (0.3f));
    trackingButton.setColour (juce::TextButton::textColourOffId, Palette::lightText);
    trackingButton.setColour (juce::TextButton::textColourOnId, Palette::lightText);
    // The menu is built afresh on each click, so its ticks and packet counts reflect the current
    // state.
    trackingButton.onClick = [this] { makeTrackingMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (trackingButton)); };
    addChildComponent (trackingButton);

    // Registered before the first refresh and removed in the destructor, so no callback reaches a
    // destroyed selector.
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
    // When narrow, the room box is 66 px instead of 78, the head button 52 instead of 68, the
    // tracking button 42 instead of 50, and the gaps 4 px instead of 6; the space box takes
    // whatever width remains.
    const auto narrow = area.getWidth() < preferredWidth;
    const auto gap = narrow ? 4 : 6;
    roomBox.setBounds (area.removeFromLeft (narrow ? 66 : 78));
    area.removeFromLeft (gap);
    // Hidden buttons take no room, which is why refresh calls resized when their visibility
    // changes.
    if (headButton.isVisible())
    {
        headButton.setBounds (area.removeFromRight (narrow ? 52 : 68));
        area.removeFromRight (gap);
    }
    if (trackingButton.isVisible())
    {
        // Taken from the right after the head button, so the tracking button sits to the head
        // button's left.
        trackingButton.setBounds (area.removeFromRight (narrow ? 42 : 50));
        area.removeFromRight (gap);
    }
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
    // No notification, so these selections do not fire onChange and write back to the processor.
    spaceBox.setSelectedId (idOf (space), juce::dontSendNotification);
    roomBox.setSelectedId (idOf (processor.getRoom()), juce::dontSendNotification);
    const auto tracked = processor.getHeadTracking();
    // Visibility is compared before and after, so the layout is redone only when a button appears
    // or disappears.
    const auto buttonsBefore = std::pair { headButton.isVisible(), trackingButton.isVisible() };
    headButton.setVisible (space == Space::headphones);
    trackingButton.setVisible (space != Space::stereo);
    // The toggle shows whether tracking is listening, which is not the case while it is on but its
    // port could not be opened.
    trackingButton.setToggleState (processor.isHeadTracking(), juce::dontSendNotification);
    // Three tooltips, in order: tracking off; tracking on and listening on its port; tracking on
    // but its port not opened.
    trackingButton.setTooltip (! tracked.isOn() ? juce::String ("Head tracking is off: a tracker's OSC messages can turn the voices with your head")
                               : processor.isHeadTracking() ? "Head tracking: listening on port " + juce::String (tracked.port)
                                                                  + (tracked.fromNetwork ? " of every network" : " of this computer")
                                                            : "Head tracking: port " + juce::String (tracked.port) + " could not be opened");
    if (buttonsBefore != std::pair { headButton.isVisible(), trackingButton.isVisible() })
        resized();

    const auto file = processor.getHeadResponses();
    // An empty File stands for the built-in default head responses.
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
    // This item is ticked when no file has been chosen, and choosing it sets an empty file.
    menu.addItem ("Dummy head (MIT KEMAR)", true, chosen == juce::File(), [this] { useHeadResponses ({}); });
    if (chosen != juce::File())
        menu.addItem (chosen.getFileName(), true, true, [] {});
    menu.addSeparator();
    // A set measured at the eardrum colours every direction alike; one that
    // is equalised already (many personal sets are) wants this off.
    const auto equalised = processor.isDiffuseFieldEqualised();
    // equalised is captured when the menu is built, and the action sets its opposite.
    menu.addItem ("Diffuse-field equalised", true, equalised, [this, equalised]
    {
        processor.setDiffuseFieldEqualised (! equalised);
        refresh();
    });
    menu.addSeparator();
    menu.addItem ("Choose a SOFA file...", [this, chosen]
    {
        // The dialog starts in the chosen file's folder or, if there is none, in the default set's
        // folder.
        const auto start = chosen != juce::File() ? chosen.getParentDirectory() : HrirSet::defaultFile().getParentDirectory();
        chooser = std::make_unique<juce::FileChooser> ("Head responses (SOFA)", start, "*.sofa");
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& fc)
                              {
                                  // A cancelled dialog returns an empty File and changes nothing.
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

juce::PopupMenu SpaceSelector::makeTrackingMenu()
{
    const auto tracking = processor.getHeadTracking();
    // With tracking off, the menu offers the default port; with it on, it offers the current port.
    const auto port = tracking.isOn() ? tracking.port : HeadTracker::defaultPort;
    juce::PopupMenu menu;
    // Each item writes a new tracking setting and then refreshes, so the button's toggle and
    // tooltip follow it.
    menu.addItem ("Off", true, ! tracking.isOn(), [this] { processor.setHeadTracking ({}); refresh(); });
    menu.addItem ("Port " + juce::String (port) + ", from this computer", true, tracking.isOn() && ! tracking.fromNetwork,
                  [this, port] { processor.setHeadTracking ({ port, false }); refresh(); });
    menu.addItem ("Port " + juce::String (port) + ", from the network", true, tracking.isOn() && tracking.fromNetwork,
                  [this, port] { processor.setHeadTracking ({ port, true }); refresh(); });
    menu.addItem ("Choose the port...", [this] { askForTrackingPort(); });
    menu.addSeparator();
    // Enabled only while tracking is listening.
    menu.addItem ("Centre: face straight ahead", processor.isHeadTracking(), false, [this] { processor.centreHead(); });

    // What came in, for one who wonders whether the tracker is heard at all.
    if (processor.isHeadTracking())
    {
        const auto counts = processor.getHeadTracker().getCounts();
        menu.addSeparator();
        // The dropped count adds malformed, refused and flooded packets; the item is disabled and
        // serves only as text.
        menu.addItem (juce::String (counts.packets) + " packets; " + juce::String (counts.malformed + counts.refused + counts.flooded)
                      + " dropped", false, false, [] {});
    }
    return menu;
}

void SpaceSelector::askForTrackingPort()
{
    const auto tracking = processor.getHeadTracking();
    portDialog = std::make_unique<juce::AlertWindow> ("Head tracking", "The UDP port your head tracker sends its OSC messages to ("
                                                      + juce::String (HeadTracker::lowestPort) + " to " + juce::String (HeadTracker::highestPort) + ")",
                                                      juce::MessageBoxIconType::NoIcon, this);
    // The field starts with the current port, or the default port when tracking is off.
    portDialog->addTextEditor ("port", juce::String (tracking.isOn() ? tracking.port : HeadTracker::defaultPort));
    portDialog->addButton ("Listen", 1, juce::KeyPress (juce::KeyPress::returnKey));
    portDialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // The false last argument keeps the dialog from being deleted when it is dismissed; portDialog
    // owns it and resets it in this callback.
    portDialog->enterModalState (true, juce::ModalCallbackFunction::create ([this] (int result)
    {
        // Result 1 is Listen (Return) and 0 is Cancel (Escape); the null check covers a dialog
        // that is already gone.
        if (result == 1 && portDialog != nullptr)
        {
            const auto typed = portDialog->getTextEditorContents ("port");
            // The warning quotes at most 20 characters of what was typed.
            if (! useTrackingPort (typed))
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Head tracking",
                                                        "\"" + typed.substring (0, 20) + "\" is no port: it takes a whole number from "
                                                        + juce::String (HeadTracker::lowestPort) + " to " + juce::String (HeadTracker::highestPort) + ".",
                                                        {}, this);
        }
        portDialog.reset();
    }), false);
}

bool SpaceSelector::useTrackingPort (const juce::String& typed)
{
    const auto text = typed.trim();
    const auto port = text.getIntValue();
    // The checks reject empty text, text longer than five characters, any character that is not a
    // digit, and ports outside the range. Example: "000009000" would read as 9000 but is refused
    // for its length, while " 9000 " trims to "9000" and passes if it lies within the range.
    if (text.isEmpty() || text.length() > 5 || ! text.containsOnly ("0123456789") || port < HeadTracker::lowestPort || port > HeadTracker::highestPort)
        return false;

    // Only the port changes; whether tracking listens to the network is kept as it was.
    processor.setHeadTracking ({ port, processor.getHeadTracking().fromNetwork });
    refresh();
    return true;
}
