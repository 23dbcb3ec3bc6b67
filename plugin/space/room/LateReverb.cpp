#include "LateReverb.h"
#include "RoomAcoustics.h"
#include "engine/ChunkLoops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    constexpr int numLines = LateReverb::numLines;
    constexpr double pi = 3.14159265358979323846;

    /** An entry of the 16 x 16 Hadamard matrix, scaled so that the matrix is orthogonal. */
    constexpr float hadamard (int row, int column)
    {
        return (__builtin_popcount ((unsigned) (row & column)) & 1) != 0 ? -0.25f : 0.25f;
    }

    // The row the input is spread over, and the rows the two ears (or
    // speakers) take; an ambisonic field takes rows 0 to 15.
    constexpr int inputRow = 5;
    constexpr int firstEarRow = 1;

    // The diffusers' delays (each at least a chunk and a sample long) and gain.
    constexpr double diffuserSeconds[] = { 0.0017, 0.0029, 0.0043 };
    constexpr float diffuserGain = 0.65f;

    /** An ambisonic channel's share of a diffuse field's amplitude (SN3D: 1 / sqrt (2n + 1) for order n). */
    float diffuseWeight (int channel)
    {
        const auto order = (int) std::sqrt ((double) channel + 0.5);
        return 1.0f / std::sqrt (2.0f * (float) order + 1.0f);
    }

    /** The rows the outputs take, and their weights, for a number of channels. */
    struct OutputMix
    {
        int rows[numLines] {};
        float weights[numLines] {};
        int count = 0;
    };

    OutputMix outputMixFor (int numChannels) noexcept
    {
        OutputMix mix;
        if (numChannels >= 4)
        {
            // An ambisonic field, whose W carries both ears' power.
            mix.count = std::min (numChannels, numLines);
            for (int c = 0; c < mix.count; ++c)
            {
                mix.rows[c] = c;
                mix.weights[c] = std::sqrt (2.0f) * diffuseWeight (c);
            }
        }
        else if (numChannels >= 2)
        {
            mix.count = 2;
            mix.rows[0] = firstEarRow;
            mix.rows[1] = firstEarRow + 1;
            mix.weights[0] = mix.weights[1] = 1.0f;
        }
        else if (numChannels == 1)
        {
            mix.count = 1;
            mix.rows[0] = firstEarRow;
            mix.weights[0] = std::sqrt (2.0f);
        }
        return mix;
    }

    // Eight samples of a line side by side, as vector registers hold them.
    constexpr int lanesWidth = 8;
    using Lanes = float __attribute__ ((vector_size (lanesWidth * sizeof (float))));

    /** In place: the lines' chunks mixed by the Hadamard matrix of ones and
        minus ones, whose quarter (which makes it orthogonal) the lines' loss
        filters have applied already. A fast transform, eight samples of
        every line at a time, in registers. */
    QELVANE_VECTOR_CLONES void mixLines (float* const* y, int numSamples) noexcept
    {
        const auto mix = [] (auto* v)
        {
            #pragma GCC unroll 4
            for (int half = 1; half < numLines; half *= 2)
                #pragma GCC unroll 16
                for (int i = 0; i < numLines; ++i)
                    if ((i & half) == 0)
                    {
                        const auto sum = v[i] + v[i + half], difference = v[i] - v[i + half];
                        v[i] = sum;
                        v[i + half] = difference;
                    }
        };

        auto k = 0;
        for (; k + lanesWidth <= numSamples; k += lanesWidth)
        {
            Lanes v[numLines];
            for (int i = 0; i < numLines; ++i)
                std::memcpy (&v[i], y[i] + k, sizeof (Lanes));
            mix (v);
            for (int i = 0; i < numLines; ++i)
                std::memcpy (y[i] + k, &v[i], sizeof (Lanes));
        }

        for (; k < numSamples; ++k)
        {
            float v[numLines];
            for (int i = 0; i < numLines; ++i)
                v[i] = y[i][k];
            mix (v);
            for (int i = 0; i < numLines; ++i)
                y[i][k] = v[i];
        }
    }

    /** An allpass filter's step over a run whose delayed inputs and outputs
        are where the run's own go in their rings: each read, then written
        over. */
    QELVANE_VECTOR_CLONES void allpassThroughRings (float* samples, float* inputs, float* outputs, int numSamples, float gain) noexcept
    {
        QELVANE_INDEPENDENT_ITERATIONS
        for (int k = 0; k < numSamples; ++k)
        {
            const auto x = samples[k];
            const auto y = -gain * x + inputs[k] + gain * outputs[k];
            inputs[k] = x;
            outputs[k] = y;
            samples[k] = y;
        }
    }

    /** out = line + gain in: a line's chunk with the input added, written back into it. */
    QELVANE_VECTOR_CLONES void writeSum (const float* line, const float* in, float gain, float* out, int numSamples) noexcept
    {
        for (int k = 0; k < numSamples; ++k)
            out[k] = line[k] + gain * in[k];
    }

    /** out += in with a gain moving from `from` to `to` over the chunk. */
    QELVANE_VECTOR_CLONES void addRamped (const float* in, float* out, int numSamples, float from, float to) noexcept
    {
        const auto step = (to - from) / (float) numSamples;
        for (int k = 0; k < numSamples; ++k)
            out[k] += (from + step * (float) (k + 1)) * in[k];
    }
}

void LateReverb::prepareDiffusers (double sampleRate)
{
    for (size_t i = 0; i < diffusers.size(); ++i)
    {
        auto& d = diffusers[i];
        d.delay = std::max (Chunk::maxSamples + 1, (int) std::lround (diffuserSeconds[i] * sampleRate));
        d.in.assign ((size_t) d.delay, 0.0f);
        d.out.assign ((size_t) d.delay, 0.0f);
        d.at = 0;
    }
}

void LateReverb::prepare (double sampleRate)
{
    prepareDiffusers (sampleRate);

    for (const auto room : { Room::dry, Room::studio, Room::hall })
        designs[(size_t) room] = design (room, sampleRate);

    lineSize = 0;
    for (const auto& d : designs)
        allocateFor (d);

    current = nullptr;
    clear();
}

void LateReverb::allocateFor (const Design& d)
{
    const auto longest = std::max (lineSize, *std::max_element (d.lengths.begin(), d.lengths.end()));
    if (longest > lineSize || buffers.empty())
    {
        lineSize = std::max (longest, Chunk::maxSamples + 1);
        buffers.assign ((size_t) numLines * (size_t) lineSize, 0.0f);
    }
}

void LateReverb::diffuse (float* samples, int numSamples) noexcept
{
    // y[n] = -g x[n] + x[n - M] + g y[n - M], M longer than the chunk: the
    // samples M back are in the rings where the chunk's own go.
    for (auto& d : diffusers)
    {
        const auto run = std::min (numSamples, d.delay - d.at);
        allpassThroughRings (samples, d.in.data() + d.at, d.out.data() + d.at, run, diffuserGain);
        allpassThroughRings (samples + run, d.in.data(), d.out.data(), numSamples - run, diffuserGain);
        d.at = (d.at + numSamples) % d.delay;
    }
}

LateReverb::Design LateReverb::design (Room room, double sampleRate)
{
    Design d;
    const auto& acoustics = RoomAcoustics::of (room);
    if (! acoustics.isRoom())
        return d;

    // The tail starts as the first reflections of a voice at the middle come
    // (off the nearest walls), and the lines spread from there to two and a
    // half times as long, each a different odd number of samples.
    const auto earliest = std::min ({ acoustics.width, acoustics.height, acoustics.depth }) / RoomAcoustics::speedOfSound;
    for (int i = 0; i < numLines; ++i)
    {
        const auto seconds = earliest * std::pow (2.5, i / (double) (numLines - 1));
        d.lengths[(size_t) i] = std::max ((int) std::lround (seconds * sampleRate) | 1, Chunk::maxSamples + 1);
    }
    for (int i = 1; i < numLines; ++i)
        d.lengths[(size_t) i] = std::max (d.lengths[(size_t) i], d.lengths[(size_t) i - 1] + 2);

    // Each line's one-pole low-pass gives it, on each pass, the loss of its
    // length of the decay at 500 Hz and at 2 kHz: with m the loss wanted at a
    // frequency w, |H|^2 = g^2 (1 - a)^2 / (1 - 2 a cos w + a^2), whose ratio at
    // the two frequencies is a quadratic in the pole a.
    d.decay = acoustics.decayAt500;
    const auto c1 = std::cos (2.0 * pi * 500.0 / sampleRate), c2 = std::cos (2.0 * pi * 2000.0 / sampleRate);
    for (int i = 0; i < numLines; ++i)
    {
        const auto length = (double) d.lengths[(size_t) i];
        const auto m1 = std::pow (10.0, -3.0 * length / (acoustics.decayAt500 * sampleRate));
        const auto m2 = std::pow (10.0, -3.0 * length / (acoustics.decayAt2k * sampleRate));
        const auto r = (m1 * m1) / (m2 * m2);

        // (1 - r) a^2 - 2 (c2 - r c1) a + (1 - r) = 0, the root inside the unit circle.
        auto a = 0.0;
        if (r > 1.0 + 1.0e-12)
        {
            const auto b = c2 - r * c1;
            a = (b + std::sqrt (std::max (0.0, b * b - (1.0 - r) * (1.0 - r)))) / (1.0 - r);
            if (std::abs (a) >= 1.0)
                a = (b - std::sqrt (std::max (0.0, b * b - (1.0 - r) * (1.0 - r)))) / (1.0 - r);
        }

        const auto g = m1 * std::sqrt (1.0 - 2.0 * a * c1 + a * a) / (1.0 - a);
        // (A quarter more loss: the mixing matrix's, which makes it orthogonal.)
        d.loss[(size_t) i].set ((float) (0.25 * g * (1.0 - a)), (float) a);
    }

    // The level: an impulse's tail in one ear, against what a voice at the
    // critical distance sends that ear straight (half of its power), the
    // whole room's level applied. Beyond
    // the reverberation time the tail holds a millionth of its energy.
    d.level = 1.0f;
    LateReverb measure;
    measure.prepareDiffusers (sampleRate);
    measure.allocateFor (d);
    measure.clear();

    alignas (Chunk::alignment) float in[Chunk::maxSamples] {}, left[Chunk::maxSamples], right[Chunk::maxSamples];
    in[0] = 1.0f;
    double energy = 0.0;
    const auto total = (long) (acoustics.decayAt500 * sampleRate);
    for (long done = 0; done < total; done += Chunk::maxSamples)
    {
        std::fill (std::begin (left), std::end (left), 0.0f);
        std::fill (std::begin (right), std::end (right), 0.0f);
        float* channels[] = { left, right };
        measure.run (d, in, Chunk::maxSamples, channels, 2, 1.0f, 1.0f);
        in[0] = 0.0f;
        for (const auto sample : left)
            energy += (double) sample * sample;
    }

    const auto target = 0.5 * std::pow (acoustics.level * acoustics.nearDistance() / acoustics.criticalDistance(), 2.0);
    d.level = (float) std::sqrt (target / std::max (energy, 1.0e-20));
    return d;
}

void LateReverb::setRoom (Room room) noexcept
{
    const auto& d = designs[(size_t) room];
    current = d.level > 0.0f ? &d : nullptr;
    clear();
}

void LateReverb::clear() noexcept
{
    for (auto& d : diffusers)
    {
        std::fill (d.in.begin(), d.in.end(), 0.0f);
        std::fill (d.out.begin(), d.out.end(), 0.0f);
        d.at = 0;
    }

    std::fill (buffers.begin(), buffers.end(), 0.0f);
    std::fill (writeAt.begin(), writeAt.end(), 0);
    std::fill (lossState.begin(), lossState.end(), 0.0f);
}

float LateReverb::ringSeconds() const noexcept
{
    return current != nullptr ? 1.5f * current->decay : 0.0f;
}

void LateReverb::process (const float* input, int numSamples, float* const* channels, int numChannels,
                          float levelFrom, float levelTo) noexcept
{
    if (current != nullptr && numSamples > 0)
        run (*current, input, numSamples, channels, numChannels, levelFrom, levelTo);
}

void LateReverb::run (const Design& d, const float* input, int numSamples, float* const* channels, int numChannels,
                      float levelFrom, float levelTo) noexcept
{
    alignas (Chunk::alignment) float lines[numLines][Chunk::maxSamples];
    float* y[numLines];

    // What went into each line one line's length ago (never what is written
    // below, since the line is longer than the chunk), through its loss: read
    // where it lies, or, where it wraps round the line's end, copied first.
    const float* delayed[numLines];
    const UnrolledOnePole* losses[numLines];
    for (size_t i = 0; i < (size_t) numLines; ++i)
    {
        const auto* line = buffers.data() + i * (size_t) lineSize;
        auto from = writeAt[i] - d.lengths[i];
        if (from < 0)
            from += lineSize;

        const auto run = std::min (numSamples, lineSize - from);
        delayed[i] = line + from;
        if (run < numSamples)
        {
            std::copy (line + from, line + from + run, lines[i]);
            std::copy (line, line + (numSamples - run), lines[i] + run);
            delayed[i] = lines[i];
        }

        y[i] = lines[i];
        losses[i] = &d.loss[i];
    }
    UnrolledOnePole::process (losses, delayed, y, numLines, numSamples, lossState.data());

    mixLines (y, numSamples);

    // The outputs: rows of the mixed lines, uncorrelated.
    const auto mix = outputMixFor (numChannels);
    for (int c = 0; c < mix.count; ++c)
        addRamped (y[mix.rows[c]], channels[c], numSamples, mix.weights[c] * levelFrom, mix.weights[c] * levelTo);

    // Fed with the input, smeared, and written back.
    alignas (Chunk::alignment) float smeared[Chunk::maxSamples];
    std::copy (input, input + numSamples, smeared);
    diffuse (smeared, numSamples);

    for (int i = 0; i < numLines; ++i)
    {
        const auto gain = d.level * hadamard (inputRow, i);
        auto* line = buffers.data() + (size_t) i * (size_t) lineSize;
        const auto at = writeAt[(size_t) i];
        const auto run = std::min (numSamples, lineSize - at);
        writeSum (y[i], smeared, gain, line + at, run);
        writeSum (y[i] + run, smeared + run, gain, line, numSamples - run);
        writeAt[(size_t) i] = (at + numSamples) % lineSize;
    }
}
