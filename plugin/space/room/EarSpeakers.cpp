#include "EarSpeakers.h"

#include <cmath>

std::array<VoicePosition, EarSpeakers::count> EarSpeakers::directions() noexcept
{
    return { { { 1.0f, 0.0f, 0.0f }, { -1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f },
               { 0.0f, -1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f }, { 0.0f, 0.0f, -1.0f } } };
}

int EarSpeakers::nearest (const VoicePosition& d) noexcept
{
    // The axis with the largest component is the one at the least angle.
    const float components[] = { d.x, d.y, d.z };
    auto axis = 0;
    for (int a = 1; a < 3; ++a)
        if (std::abs (components[a]) > std::abs (components[axis]))
            axis = a;

    return 2 * axis + (components[axis] < 0.0f ? 1 : 0);
}
