/*
 * Computes the voice view's geometry from a component size and maps between voice positions and
 * screen points. forSize lays out the panel, header, plot and drawn shapes inside a 10-pixel
 * margin. project and unproject share one perspective divisor, so unproject undoes project at the
 * same depth, apart from its pull onto the unit disc. findVoiceToGrab projects each sounding voice
 * and picks the nearest one within grabRadius.
 */
#include "VoiceSpaceLayout.h"

namespace
{
    // Nearer voices are drawn farther from the centre: 0.9 at z = +1, 1.46 at z = -1.
    float perspectiveDivisor (float z) { return 1.18f - 0.28f * z; }
}

VoiceSpaceLayout VoiceSpaceLayout::forSize (float width, float height)
{
    VoiceSpaceLayout l;
    // Each extent is clamped at zero, so a tiny size gives empty rectangles, never negative ones.
    // For 400 x 300: w = 380, h = 280, the header is 38, y0 = 62, the plot is 336 x 214, the
    // centre is (200, 169) and the radius is 72.76.
    const auto w = juce::jmax (0.0f, width - 20.0f);
    const auto h = juce::jmax (0.0f, height - 20.0f);
    const auto headerHeight = juce::jmin (h, 38.0f);

    l.panel = { 10.0f, 10.0f, w, h };
    l.titleBox = { 24.0f, 10.0f, juce::jmax (0.0f, w - 28.0f), headerHeight };
    l.leftLabelBox = { 10.0f, 10.0f, juce::jmin (w, 70.0f), headerHeight };
    // The right label takes what the left one leaves, up to 70: at w = 100 the left gets 70 and
    // the right gets 30, so the two never overlap.
    const auto rightLabelWidth = juce::jmin (w - juce::jmin (w, 70.0f), 70.0f);
    l.rightLabelBox = { 10.0f + w - rightLabelWidth, 10.0f, rightLabelWidth, headerHeight };

    const auto y0 = headerHeight + 24.0f;
    const auto plotWidth = juce::jmax (0.0f, w - 44.0f);
    const auto plotHeight = juce::jmax (0.0f, h - headerHeight - 28.0f);
    l.plot = { 32.0f, y0, plotWidth, plotHeight };
    l.centre = { 32.0f + plotWidth / 2.0f, y0 + plotHeight / 2.0f };
    l.radius = 0.34f * juce::jmin (plotWidth, plotHeight);

    l.backFace = { 56.0f, y0 + 14.0f, juce::jmax (0.0f, plotWidth - 48.0f), juce::jmax (0.0f, plotHeight - 48.0f) };
    l.frontFace = { 39.0f, y0 + 19.0f, juce::jmax (0.0f, plotWidth - 14.0f), juce::jmax (0.0f, plotHeight - 14.0f) };

    l.sphere = l.plot.reduced (0.14f * plotWidth, 0.14f * plotHeight);
    l.horizontalRing = l.sphere.withSizeKeepingCentre (l.sphere.getWidth(), 0.28f * l.sphere.getHeight());
    l.verticalRing = l.sphere.withSizeKeepingCentre (0.28f * l.sphere.getWidth(), l.sphere.getHeight());

    const auto countHeight = juce::jmin (plotHeight, 20.0f);
    l.countBox = { 32.0f, y0 + plotHeight - countHeight, plotWidth, countHeight };
    l.hintBox = { 32.0f, y0, plotWidth, juce::jmin (plotHeight, 18.0f) };
    return l;
}

juce::Point<float> VoiceSpaceLayout::project (float x, float y, float z) const
{
    const auto p = perspectiveDivisor (z);
    return { centre.x + radius * x / p,
             centre.y - radius * y / p + 0.14f * radius * z };
}

juce::Point<float> VoiceSpaceLayout::unproject (juce::Point<float> screen, float z) const
{
    // This undoes project at the same depth. It needs radius > 0 (canMapScreenToSpace), since with
    // a radius of 0, k is 0 and the divisions give no finite point.
    const auto k = radius / perspectiveDivisor (z);
    auto x = (screen.x - centre.x) / k;
    auto y = (centre.y + 0.14f * radius * z - screen.y) / k;

    const auto distance = std::sqrt (x * x + y * y);
    // Example: a screen point that maps to (3, 4) lies at distance 5 and becomes (0.6, 0.8).
    if (distance > 1.0f)
    {
        x /= distance;
        y /= distance;
    }

    return { x, y };
}

int findVoiceToGrab (const std::vector<SynthVoice::SpatialState>& states, const VoiceSpaceLayout& layout, juce::Point<float> screen)
{
    // Because the search starts at grabRadius, a voice 24 pixels or more away is never chosen, and
    // -1 comes back when no voice is nearer.
    auto bestDistance = grabRadius;
    int best = -1;

    for (size_t i = 0; i < states.size(); ++i)
    {
        const auto& s = states[i];
        if (! s.active)
            continue;

        const auto distance = layout.project (s.x, s.y, s.z).getDistanceFrom (screen);

        // Strictly nearer only: on a tie the earlier voice keeps it.
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = (int) i;
        }
    }

    return best;
}
