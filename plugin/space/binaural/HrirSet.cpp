#include "HrirSet.h"
#include "SofaData.h"
#include "SplitFft.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>

namespace
{
    using Direction = HrirSet::Direction;

    // An onset is the first sample at this share of the response's peak.
    constexpr float onsetThreshold = 0.1f;

    // A pole without a measurement nearer than this gets a stand-in.
    const double poleGap = std::sin (juce::degreesToRadians (75.0));

    double length (Direction v) { return std::sqrt (v.x * v.x + v.y * v.y + v.z * v.z); }
    double dot (Direction a, Direction b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
}

//==============================================================================
/** Makes a set from a loaded, checked and resampled SOFA file. */
struct HrirSetBuilder
{
    HrirSet& set;
    const SofaData& sofa;

    const float* response (int measurement, int ear) const
    {
        return sofa.responses.data() + ((size_t) measurement * 2 + (size_t) ear) * sofa.taps;
    }

    juce::String build()
    {
        const auto numTaps = (int) sofa.taps;

        // The directions, each once: a set measured at several distances keeps the first.
        const auto sameDirection = std::cos (juce::degreesToRadians (0.1));
        std::vector<int> measurements;
        for (int m = 0; m < (int) sofa.directions; ++m)
        {
            const auto* p = sofa.positions.data() + 3 * m;
            Direction d { p[0], p[1], p[2] };
            const auto r = length (d);
            if (! (r > 1.0e-9))
                return "has a measurement at the listener's own position";

            d = { d.x / r, d.y / r, d.z / r };
            const auto seen = std::any_of (set.directions.begin(), set.directions.end(),
                                           [&] (const Direction& e) { return dot (d, e) > sameDirection; });
            if (seen)
                continue;

            set.directions.push_back (d);
            measurements.push_back (m);
        }

        set.numMeasured = (int) measurements.size();

        // Each response's onset; a silent one has none (-1) and starts at once.
        std::vector<int> onsets;
        int earliest = INT_MAX;
        for (const auto m : measurements)
        {
            for (int ear = 0; ear < 2; ++ear)
            {
                const auto* h = response (m, ear);
                const auto peak = std::abs (*std::max_element (h, h + numTaps, [] (float a, float b) { return std::abs (a) < std::abs (b); }));
                int onset = peak > 0.0f ? 0 : -1;
                while (onset >= 0 && std::abs (h[onset]) < onsetThreshold * peak)
                    ++onset;

                onsets.push_back (onset);
                if (onset >= 0)
                    earliest = std::min (earliest, onset);
            }
        }

        // Where each response starts (its lead before the onset) and its delay.
        const auto lead = std::min (earliest, (int) std::round (HrirSet::maxLeadSeconds * set.sampleRate));
        std::vector<int> starts;
        int alignedLength = 1;

        for (size_t k = 0; k < measurements.size(); ++k)
        {
            for (size_t ear = 0; ear < 2; ++ear)
            {
                const auto start = std::max (0, onsets[2 * k + ear] - lead);
                starts.push_back (start);
                alignedLength = std::max (alignedLength, numTaps - start);
                set.delays.push_back ((float) start + sofa.delays[2 * (size_t) measurements[k] + ear]);
            }
        }

        set.numPartitions = (alignedLength + HrirSet::blockSize - 1) / HrirSet::blockSize;
        if (set.numPartitions > HrirSet::maxPartitions)
            return "has responses longer than " + juce::String (HrirSet::maxPartitions * HrirSet::blockSize) + " samples at this sample rate";

        // All alike, so that the pair nearest straight ahead carries unit energy.
        auto energyOf = [&] (int measurement, int ear)
        {
            double energy = 0.0;
            const auto* h = response (measurement, ear);
            for (int i = 0; i < numTaps; ++i)
                energy += (double) h[i] * h[i];
            return energy;
        };

        const auto front = set.nearestMeasured ({ 1.0, 0.0, 0.0 });
        const auto frontEnergy = energyOf (measurements[(size_t) front], 0) + energyOf (measurements[(size_t) front], 1);

        if (! (frontEnergy > 1.0e-30))
            return "is silent straight ahead";

        // No ear of a head hears a direction a thousand times louder than the
        // front; a set that says so would only overflow.
        for (const auto m : measurements)
            for (int ear = 0; ear < 2; ++ear)
                if (! (energyOf (m, ear) <= 1.0e6 * frontEnergy))
                    return juce::String ("has a response far louder than the one straight ahead");

        set.normalisation = (float) (1.0 / std::sqrt (frontEnergy));
        set.measuredLength = numTaps;

        const auto alignedSize = (size_t) set.getAlignedLength();
        set.aligned.assign (set.directions.size() * 2 * alignedSize, 0.0f);

        for (size_t k = 0; k < measurements.size(); ++k)
        {
            for (size_t ear = 0; ear < 2; ++ear)
            {
                const auto* h = response (measurements[k], (int) ear);
                const auto start = starts[2 * k + ear];
                auto* out = set.aligned.data() + (2 * k + ear) * alignedSize;
                for (int i = start; i < numTaps; ++i)
                    out[i - start] = h[i] * set.normalisation;
            }
        }

        addPoleStandIns();

        if (! set.triangulation.build (set.directions))
            return "has directions that do not surround the listener";

        const auto frontDelays = std::make_pair (set.delay (front, 0), set.delay (front, 1));
        set.centreDelay = 0.5f * (frontDelays.first + frontDelays.second);
        set.maxDelay = *std::max_element (set.delays.begin(), set.delays.end());

        computeSpectra();
        return {};
    }

    void addPoleStandIns()
    {
        const auto alignedSize = (size_t) set.getAlignedLength();

        for (const auto pole : { 1.0, -1.0 })
        {
            // The nearest ring: the measurements within a degree of the nearest one's elevation.
            double nearest = -1.0;
            for (const auto& d : set.directions)
                nearest = std::max (nearest, pole * d.z);

            if (nearest >= poleGap)
                continue;

            std::vector<size_t> ring;
            for (size_t k = 0; k < (size_t) set.numMeasured; ++k)
                if (pole * set.directions[k].z > nearest - std::sin (juce::degreesToRadians (1.0)) * 1.0001)
                    ring.push_back (k);

            const auto standIn = set.directions.size();
            set.directions.push_back ({ 0.0, 0.0, pole });
            set.aligned.resize (set.aligned.size() + 2 * alignedSize, 0.0f);

            for (size_t ear = 0; ear < 2; ++ear)
            {
                auto* out = set.aligned.data() + (2 * standIn + ear) * alignedSize;
                float delaySum = 0.0f;

                for (const auto k : ring)
                {
                    const auto* in = set.aligned.data() + (2 * k + ear) * alignedSize;
                    for (size_t i = 0; i < alignedSize; ++i)
                        out[i] += in[i] / (float) ring.size();
                    delaySum += set.delays[2 * k + ear];
                }

                set.delays.push_back (delaySum / (float) ring.size());
            }
        }
    }

    void computeSpectra()
    {
        static_assert (SplitFft::size == HrirSet::fftSize);
        const auto& fft = SplitFft::get();
        const auto alignedSize = (size_t) set.getAlignedLength();
        const auto partitionFloats = (size_t) (2 * HrirSet::numBins);
        set.spectra.assign (set.directions.size() * 2 * (size_t) set.numPartitions * partitionFloats, 0.0f);

        alignas (SplitFft::alignment) float re[HrirSet::fftSize], im[HrirSet::fftSize];
        alignas (SplitFft::alignment) float outRe[HrirSet::fftSize], outIm[HrirSet::fftSize];

        for (size_t k = 0; k < set.directions.size(); ++k)
        {
            for (size_t ear = 0; ear < 2; ++ear)
            {
                for (int p = 0; p < set.numPartitions; ++p)
                {
                    // A partition at the start of a zero-padded block: overlap-save's filter.
                    std::fill (re, re + HrirSet::fftSize, 0.0f);
                    std::fill (im, im + HrirSet::fftSize, 0.0f);
                    const auto* h = set.aligned.data() + (2 * k + ear) * alignedSize + (size_t) p * HrirSet::blockSize;
                    std::copy (h, h + HrirSet::blockSize, re);
                    fft.forward (re, im, outRe, outIm);

                    auto* out = const_cast<float*> (set.spectrum ((int) k, (int) ear, p));
                    std::copy (outRe, outRe + HrirSet::numBins, out);
                    std::copy (outIm, outIm + HrirSet::numBins, out + HrirSet::numBins);
                    out[HrirSet::numBins] = outRe[HrirSet::numBins];   // the Nyquist bin, real
                }
            }
        }
    }
};

//==============================================================================
juce::File HrirSet::defaultFile()
{
    return juce::File ("/usr/share/libmysofa/default.sofa");
}

juce::File HrirSet::readerExecutable()
{
    if (const auto* chosen = std::getenv ("QELVANE_SOFA_READER"))
        return juce::File (chosen);

    // Beside the program or plug-in this code is part of (in a plug-in's bundle,
    // beside the app), or where a package keeps it. The loader names a plug-in
    // by its path but the program itself by nothing (dladdr then gives argv[0],
    // which a program started from the PATH has without a folder).
    Dl_info module {};
    link_map* map = nullptr;
    if (dladdr1 (reinterpret_cast<void*> (&HrirSet::readerExecutable), &module,
                 reinterpret_cast<void**> (&map), RTLD_DL_LINKMAP) == 0 || map == nullptr)
        return {};

    const auto* name = map->l_name != nullptr && map->l_name[0] != '\0' ? map->l_name : "/proc/self/exe";
    char path[PATH_MAX];
    if (realpath (name, path) == nullptr)
        return {};

    const auto folder = juce::File (path).getParentDirectory();
    for (const auto& candidate : { folder.getChildFile ("qelvane-sofa-reader"),
                                   folder.getChildFile ("../libexec/qelvane/qelvane-sofa-reader") })
        if (candidate.existsAsFile())
            return candidate;

    return {};
}

std::variant<std::unique_ptr<HrirSet>, juce::String> HrirSet::load (const juce::File& file, double sampleRate)
{
    if (! file.existsAsFile())
        return juce::String ("cannot be found");

    if (file.getSize() > maxFileBytes)
        return juce::String ("is larger than 64 MiB");

    if (! (sampleRate >= SofaData::minRate && sampleRate <= SofaData::maxRate))
        return "cannot be used at " + juce::String (sampleRate) + " Hz";

    const auto reader = readerExecutable();
    if (! reader.existsAsFile())
        return juce::String ("cannot be read: the SOFA reader (qelvane-sofa-reader) is missing");

    // The reader, in a process of its own, writes the measurements to a file of ours.
    juce::TemporaryFile dump;
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { reader.getFullPathName(), "--rate", juce::String (sampleRate, 3),
                                             "--out", dump.getFile().getFullPathName(), file.getFullPathName() },
                         juce::ChildProcess::wantStdOut))
        return juce::String ("cannot be read: the SOFA reader does not start");

    if (! process.waitForProcessToFinish (readerSeconds * 1000))
    {
        process.kill();
        return juce::String ("took too long to read");
    }

    const auto said = process.readAllProcessOutput().trim();
    if (said.startsWith ("ERR "))
        return said.substring (4).upToFirstOccurrenceOf ("\n", false, false);

    juce::MemoryBlock data;
    juce::FileInputStream stream (dump.getFile());
    const auto limit = (size_t) maxFileBytes + sizeof (float) * (size_t) SofaData::maxSamples;
    if (! stream.openedOk() || stream.readIntoMemoryBlock (data, (ssize_t) limit + 1) > limit)
        return juce::String ("cannot be read (its reader stopped)");

    auto result = fromReaderOutput (data.getData(), data.getSize(), sampleRate);
    if (auto* set = std::get_if<std::unique_ptr<HrirSet>> (&result))
        (*set)->name = file.getFileName();

    return result;
}

std::variant<std::unique_ptr<HrirSet>, juce::String> HrirSet::fromMemory (const void* data, size_t size, double sampleRate)
{
    if (size > (size_t) maxFileBytes)
        return juce::String ("is larger than 64 MiB");

    juce::TemporaryFile file (".sofa");
    if (! file.getFile().replaceWithData (data, size) && size > 0)
        return juce::String ("cannot be written for its reader");

    if (size == 0 && ! file.getFile().create())
        return juce::String ("cannot be written for its reader");

    return load (file.getFile(), sampleRate);
}

std::variant<std::unique_ptr<HrirSet>, juce::String> HrirSet::fromReaderOutput (const void* data, size_t size, double sampleRate)
{
    SofaData sofa;
    if (const auto problem = SofaData::decode (static_cast<const char*> (data), size, sofa); ! problem.empty())
        return "cannot be read (" + juce::String (problem) + ")";

    if (std::abs (sofa.sampleRate - sampleRate) > 0.01)
        return juce::String ("came back at another sample rate");

    std::unique_ptr<HrirSet> set (new HrirSet());
    set->sampleRate = sampleRate;
    set->name = "a SOFA file";

    HrirSetBuilder builder { *set, sofa };
    if (const auto problem = builder.build(); problem.isNotEmpty())
        return problem;

    return set;
}

//==============================================================================
const float* HrirSet::alignedResponse (int direction, int ear) const noexcept
{
    return aligned.data() + (size_t) (2 * direction + ear) * (size_t) getAlignedLength();
}

int HrirSet::nearestMeasured (const Direction& d) const noexcept
{
    int best = 0;
    for (int k = 1; k < numMeasured; ++k)
        if (dot (directions[(size_t) k], d) > dot (directions[(size_t) best], d))
            best = k;
    return best;
}

juce::String HrirSet::describe() const
{
    return name + " (" + juce::String (numMeasured) + " directions, " + juce::String (measuredLength) + " taps at "
           + juce::String (juce::roundToInt (sampleRate)) + " Hz)";
}
