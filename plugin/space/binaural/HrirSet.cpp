/*
 * Turns a SOFA file, or its bytes, into a prepared HrirSet, and looks things up in a finished set.
 * load refuses a missing file, one that is too large or a rate outside the reader's range before
 * it starts the reader process. It then passes the reader's output to fromReaderOutput, which
 * decodes it, checks its rate and lets HrirSetBuilder fill the new set. fromMemory goes through a
 * temporary file into load. The lookups index the flat per-direction, per-ear arrays that the
 * builder filled.
 */
#include "HrirSet.h"
#include "DiffuseFieldEqualiser.h"
#include "HrirSetBuilder.h"
#include "SofaData.h"

#include <cmath>

juce::File HrirSet::defaultFile()
{
    return juce::File ("/usr/share/libmysofa/default.sofa");
}

HrirSet::Result HrirSet::load (const juce::File& file, double sampleRate, Options options, const ShouldStop& shouldStop)
{
    if (! file.existsAsFile())
        return juce::String ("cannot be found");

    if (file.getSize() > maxFileBytes)
        return juce::String ("is larger than 64 MiB");

    // Written as a negation so that a NaN rate is refused too.
    if (! (sampleRate >= SofaData::minRate && sampleRate <= SofaData::maxRate))
        return "cannot be used at " + juce::String (sampleRate) + " Hz";

    auto read = SofaReaderProcess::read (file, sampleRate, shouldStop);
    if (auto* problem = std::get_if<juce::String> (&read))
        return *problem;

    const auto& data = std::get<juce::MemoryBlock> (read);
    auto result = fromReaderOutput (data.getData(), data.getSize(), sampleRate, options, shouldStop);
    if (auto* set = std::get_if<std::unique_ptr<HrirSet>> (&result))
        (*set)->name = file.getFileName();

    return result;
}

HrirSet::Result HrirSet::fromMemory (const void* data, size_t size, double sampleRate, Options options)
{
    if (size > (size_t) maxFileBytes)
        return juce::String ("is larger than 64 MiB");

    juce::TemporaryFile file (".sofa");
    if (! file.getFile().replaceWithData (data, size) && size > 0)
        return juce::String ("cannot be written for its reader");

    // No bytes at all is not refused here: an empty file is made so that load gets past its
    // existence check and the reader gives its own answer.
    if (size == 0 && ! file.getFile().create())
        return juce::String ("cannot be written for its reader");

    return load (file.getFile(), sampleRate, options);
}

HrirSet::Result HrirSet::fromReaderOutput (const void* data, size_t size, double sampleRate, Options options,
                                           const ShouldStop& shouldStop)
{
    SofaData sofa;
    if (const auto problem = SofaData::decode (static_cast<const char*> (data), size, sofa); ! problem.empty())
        return "cannot be read (" + juce::String (problem) + ")";

    // The reader resamples to the rate it was asked for, so a difference of more than 0.01 Hz
    // means it did not.
    if (std::abs (sofa.sampleRate - sampleRate) > 0.01)
        return juce::String ("came back at another sample rate");

    std::unique_ptr<HrirSet> set (new HrirSet());
    set->sampleRate = sampleRate;
    set->name = "a SOFA file";

    HrirSetBuilder builder (*set, sofa, options, shouldStop);
    if (const auto problem = builder.build(); problem.isNotEmpty())
        return shouldStop && shouldStop() ? juce::String() : problem;

    return set;
}

//==============================================================================
const float* HrirSet::alignedResponse (int direction, int ear) const noexcept
{
    // Responses lie one after another as [direction][ear]: direction 3, right ear, with 256-sample
    // aligned responses, starts at (2·3+1)·256 = 1792.
    return aligned.data() + (size_t) (2 * direction + ear) * (size_t) getAlignedLength();
}

int HrirSet::nearestMeasured (const Direction& d) const noexcept
{
    auto dot = [] (const Direction& a, const Direction& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    int best = 0;
    for (int k = 1; k < numMeasured; ++k)
        if (dot (directions[(size_t) k], d) > dot (directions[(size_t) best], d))
            best = k;
    return best;
}

std::vector<double> HrirSet::diffuseFieldDb (const std::vector<double>& frequencies) const
{
    // At least 4096 points, and a power of two at least twice the response length: 2560-sample
    // responses use 8192.
    const RealFft fft (std::max (4096, juce::nextPowerOfTwo (2 * getAlignedLength())));
    std::vector<double> areas ((size_t) getNumDirections());
    for (int d = 0; d < getNumDirections(); ++d)
        areas[(size_t) d] = areaOf (d);

    const auto power = DiffuseFieldEqualiser::diffuseFieldPower (aligned.data(), getNumDirections(), getAlignedLength(), areas, fft);
    const auto binHz = sampleRate / fft.getSize();

    std::vector<double> levels;
    for (const auto f : frequencies)
    {
        double sum = 0.0;
        int count = 0;
        for (int k = 1; k < (int) power.size(); ++k)
            if (k * binHz >= f * std::pow (2.0, -1.0 / 6.0) && k * binHz < f * std::pow (2.0, 1.0 / 6.0))
                sum += power[(size_t) k], ++count;
        // A band with no bins averages nothing and bottoms out at -300 dB instead of taking the
        // log of zero.
        levels.push_back (10.0 * std::log10 (std::max (sum / std::max (count, 1), 1.0e-30)));
    }
    return levels;
}

juce::String HrirSet::describe() const
{
    return name + " (" + juce::String (numMeasured) + " directions, " + juce::String (measuredLength) + " taps at "
           + juce::String (juce::roundToInt (sampleRate)) + " Hz)";
}
