/*
 * Carves the editor's rectangles out of a window size using fixed pixel bands and proportional
 * splits. forSize yields the knobPanel and keyboardBand, which forPanel and forBand then divide
 * further.
 */
#include "EditorLayout.h"

EditorLayout EditorLayout::forSize (int width, int height)
{
    EditorLayout layout;
    auto area = juce::Rectangle<int> (width, height).reduced (22);

    auto header = area.removeFromTop (54);
    area.removeFromTop (10);

    layout.titleSlot = header.removeFromLeft (260);
    layout.patchBox = header.removeFromLeft (190).reduced (3, 8);
    layout.randomizeButton = header.removeFromLeft (118).reduced (3, 8);
    // These are taken from the right in order, so the save button sits to the left of the load
    // button.
    layout.loadButton = header.removeFromRight (74).reduced (3, 8);
    layout.saveButton = header.removeFromRight (74).reduced (3, 8);

    layout.keyboardBand = area.removeFromBottom (122);
    area.removeFromBottom (8);

    // For a 1000 by 700 window, the area is 956 by 656 after the margin, 592 tall after the header
    // and gap, and 462 after the keyboard band and gap. The knob panel then takes (int) (956 *
    // 0.52) = 497 in width, and the voice space the other 459.
    layout.knobPanel = area.removeFromLeft ((int) ((float) area.getWidth() * 0.52f));
    layout.voiceSpace = area;
    return layout;
}

KnobPanelLayout KnobPanelLayout::forPanel (juce::Rectangle<int> knobPanel)
{
    KnobPanelLayout layout;
    auto panel = knobPanel.reduced (4, 8);

    auto waveRow = panel.removeFromTop (58);
    auto waveLeft = waveRow.removeFromLeft (waveRow.getWidth() / 2);
    auto waveRight = waveRow;

    layout.osc1Label = waveLeft.removeFromTop (18);
    layout.waveformBox = waveLeft.withSizeKeepingCentre (150, 28);
    layout.osc2Label = waveRight.removeFromTop (18);
    layout.waveform2Box = waveRight.withSizeKeepingCentre (150, 28);

    panel.removeFromTop (4);
    // A third, then half of what remains, then the rest: a 200-pixel area gives rows of 66, 67 and
    // 67.
    layout.rows[0] = panel.removeFromTop (panel.getHeight() / 3);
    layout.rows[1] = panel.removeFromTop (panel.getHeight() / 2);
    layout.rows[2] = panel;

    for (size_t r = 0; r < layout.rows.size(); ++r)
    {
        auto row = layout.rows[r];
        // A 489-wide row gives four cells of 97 and a last cell of 101.
        const auto cellWidth = row.getWidth() / 5;

        for (size_t c = 0; c < 5; ++c)
        {
            // The last cell takes what the integer division left over.
            const auto cell = c < 4 ? row.removeFromLeft (cellWidth) : row;
            const auto captionHeight = juce::jmin (17, cell.getHeight());
            // Caption and knob are inset 3 pixels on each side; the width and the knob's height
            // are clamped at zero for narrow or short cells.
            const auto width = juce::jmax (0, cell.getWidth() - 6);

            // Row r, column c goes to index r * 5 + c.
            layout.captions[r * 5 + c] = { cell.getX() + 3, cell.getY() + 4, width, captionHeight };
            layout.knobs[r * 5 + c] = { cell.getX() + 3, cell.getY() + captionHeight,
                                        width, juce::jmax (0, cell.getHeight() - captionHeight) };
        }
    }

    return layout;
}

KeyboardBandLayout KeyboardBandLayout::forBand (juce::Rectangle<int> keyboardBand)
{
    KeyboardBandLayout layout;
    layout.hint = keyboardBand.removeFromTop (22);
    // The keyboard is inset 4 pixels at each side and 2 pixels above and below, within what the
    // 22-pixel hint leaves.
    layout.keyboard = keyboardBand.reduced (4, 2);
    return layout;
}
