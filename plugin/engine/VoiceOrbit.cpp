#include "VoiceOrbit.h"
#include "FastMath.h"

#include <juce_core/juce_core.h>

namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    // The elevation follows 0.63 times the orbit angle.
    constexpr double elevationPerOrbitAngle = 0.63;

    double elevationAngle (double orbitAngle, int voiceIndex) noexcept
    {
        return elevationPerOrbitAngle * orbitAngle + 0.91 * voiceIndex;
    }
}

//==============================================================================
void VoiceOrbit::StepTable::update (double newStep)
{
    if (newStep == step)
        return;

    // Built by turning one step at a time: cheap enough for a speed that is
    // automated, and exact to about 1e-14 over a chunk.
    step = newStep;
    const auto cosStep = std::cos (step), sinStep = std::sin (step);
    const auto cosThetaStep = std::cos (elevationPerOrbitAngle * step), sinThetaStep = std::sin (elevationPerOrbitAngle * step);
    cosPhi[0] = cosTheta[0] = 1.0;
    sinPhi[0] = sinTheta[0] = 0.0;

    for (size_t k = 1; k < numSteps; ++k)
    {
        cosPhi[k] = cosPhi[k - 1] * cosStep - sinPhi[k - 1] * sinStep;
        sinPhi[k] = sinPhi[k - 1] * cosStep + cosPhi[k - 1] * sinStep;
        cosTheta[k] = cosTheta[k - 1] * cosThetaStep - sinTheta[k - 1] * sinThetaStep;
        sinTheta[k] = sinTheta[k - 1] * cosThetaStep + cosTheta[k - 1] * sinThetaStep;
    }

    for (size_t k = 0; k < numSteps; ++k)
    {
        cosPhiF[k] = (float) cosPhi[k];
        sinPhiF[k] = (float) sinPhi[k];
        cosThetaF[k] = (float) cosTheta[k];
        sinThetaF[k] = (float) sinTheta[k];
    }
}

//==============================================================================
void VoiceOrbit::start() noexcept
{
    angle = voiceIndex * goldenAngle;
    rotation.known = false;
}

VoicePosition VoiceOrbit::follow (int numSamples, const StepTable& table, float spread, float depth, float* xs, float* zs) noexcept
{
    const auto step = table.getStep();
    VoicePosition last;

    for (int done = 0; done < numSamples;)
    {
        if (angle >= twoPi)
        {
            // A note's first angle may lie beyond a turn: that sample is placed at
            // the angle as it is, and the angle wraps after it.
            last = positionAt (angle, spread, depth);
            xs[done] = last.x;
            zs[done] = last.z;
            advance (1, step);
            ++done;
            continue;
        }

        // The samples up to the end of the turn (where the elevation jumps), or
        // of the chunk, follow the turn from the table.
        const auto count = samplesBeforeTurnEnds (numSamples - done, step);
        last = followTurn (count, table, spread, depth, xs + done, zs + done);
        advance (count, step);
        done += count;
    }

    return last;
}

int VoiceOrbit::samplesBeforeTurnEnds (int maxSamples, double step) const noexcept
{
    // The first count of steps that reaches a whole turn (the angle k samples on
    // is taken as the angle plus k steps, as followTurn does).
    if (angle + maxSamples * step < twoPi)
        return maxSamples;

    auto count = juce::jlimit (1, maxSamples, (int) std::ceil ((twoPi - angle) / step));
    while (count > 1 && angle + (count - 1) * step >= twoPi)
        --count;
    while (count < maxSamples && angle + count * step < twoPi)
        ++count;
    return count;
}

void VoiceOrbit::advance (int numSamples, double step) noexcept
{
    // In one step rather than one addition per sample (the two differ in the
    // last bits, which only move the sample where a turn ends by one when the
    // angle lands within 1e-15 of it). The subtraction at a turn's end is exact
    // and equals the remainder; only a note's first angle beyond two turns needs fmod.
    angle += numSamples * step;

    if (angle >= twoPi)
    {
        angle = angle >= 2.0 * twoPi ? std::fmod (angle, twoPi) : angle - twoPi;
        rotation.known = false;
    }
}

VoicePosition VoiceOrbit::positionAt (double orbitAngle, float spread, float depth) const noexcept
{
    const auto elevation = 0.9 * std::sin (elevationAngle (orbitAngle, voiceIndex));
    const auto cosElevation = std::cos (elevation);
    return { (float) (std::cos (orbitAngle) * cosElevation) * spread,
             (float) std::sin (elevation) * spread,
             (float) (std::sin (orbitAngle) * cosElevation) * spread * depth };
}

QELVANE_VECTOR_CLONES VoicePosition VoiceOrbit::followTurn (int numSamples, const StepTable& t, float spread, float depth,
                                                            float* xs, float* zs) noexcept
{
    auto& r = rotation;
    if (! r.known)
    {
        const auto theta = elevationAngle (angle, voiceIndex);
        r = { std::cos (angle), std::sin (angle), std::cos (theta), std::sin (theta), true };
    }

    // Each sample's turn from the start in single precision, whose errors stay
    // within the chunk; the start is carried in double.
    const auto cosPhi0 = (float) r.cosPhi, sinPhi0 = (float) r.sinPhi;
    const auto cosTheta0 = (float) r.cosTheta, sinTheta0 = (float) r.sinTheta;
    const auto spreadDepth = spread * depth;

    for (int k = 0; k < numSamples; ++k)
    {
        const auto cosPhi = cosPhi0 * t.cosPhiF[(size_t) k] - sinPhi0 * t.sinPhiF[(size_t) k];
        const auto sinPhi = sinPhi0 * t.cosPhiF[(size_t) k] + cosPhi0 * t.sinPhiF[(size_t) k];
        const auto elevation = 0.9f * (sinTheta0 * t.cosThetaF[(size_t) k] + cosTheta0 * t.sinThetaF[(size_t) k]);
        const auto cosElevation = FastMath::cosNear0f (elevation);
        xs[k] = cosPhi * cosElevation * spread;
        zs[k] = sinPhi * cosElevation * spreadDepth;
    }

    const auto n = (size_t) numSamples;
    const auto elevation = 0.9 * (r.sinTheta * t.cosTheta[n - 1] + r.cosTheta * t.sinTheta[n - 1]);
    const VoicePosition last { xs[n - 1], (float) FastMath::sinNear0 (elevation) * spread, zs[n - 1] };

    r = { r.cosPhi * t.cosPhi[n] - r.sinPhi * t.sinPhi[n], r.sinPhi * t.cosPhi[n] + r.cosPhi * t.sinPhi[n],
          r.cosTheta * t.cosTheta[n] - r.sinTheta * t.sinTheta[n], r.sinTheta * t.cosTheta[n] + r.cosTheta * t.sinTheta[n],
          true };
    return last;
}
