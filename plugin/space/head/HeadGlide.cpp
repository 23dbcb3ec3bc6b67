#include "HeadGlide.h"

#include <cmath>

const HeadOrientation& HeadGlide::follow (const HeadOrientation& target, int numSamples) noexcept
{
    // q and -q are the same turn: glide towards whichever is nearer.
    const auto dot = heard.w * target.w + heard.x * target.x + heard.y * target.y + heard.z * target.z;
    const auto sign = dot < 0.0 ? -1.0 : 1.0;

    // cos (half a millionth of a degree) differs from one by about 2e-17: below
    // a double's resolution, so the test is on the difference itself.
    const auto dw = sign * target.w - heard.w, dx = sign * target.x - heard.x,
               dy = sign * target.y - heard.y, dz = sign * target.z - heard.z;
    if (dw * dw + dx * dx + dy * dy + dz * dz < 1.0e-16)
    {
        heard = target;
        return heard;
    }

    const auto step = 1.0 - std::exp (-numSamples / (timeConstantSeconds * sampleRate));
    HeadOrientation next { heard.w + step * dw, heard.x + step * dx, heard.y + step * dy, heard.z + step * dz };
    const auto length = std::sqrt (next.w * next.w + next.x * next.x + next.y * next.y + next.z * next.z);
    heard = { next.w / length, next.x / length, next.y / length, next.z / length };
    return heard;
}
