#include "HrirSetBuilder.h"
#include "DiffuseFieldEqualiser.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <numeric>
#include <unordered_map>

namespace
{
    using Direction = HrirSet::Direction;

    // An onset is the first sample at this share of the response's peak.
    constexpr float onsetThreshold = 0.1f;

    // Directions nearer to each other than this are one.
    const double sameDirection = juce::degreesToRadians (0.1);

    // A pole without a measurement nearer than this gets a stand-in.
    const double poleGap = std::sin (juce::degreesToRadians (75.0));

    // Steps that go through every direction look at whether to stop this often.
    constexpr int directionsBetweenLooks = 64;

    double length (Direction v) { return std::sqrt (v.x * v.x + v.y * v.y + v.z * v.z); }
    double dot (Direction a, Direction b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

    /** The size of the transforms that measure and equalise responses of a length. */
    int analysisSize (int length)
    {
        // Twice the length, rounded up to a power of two, and never under 1024: 640 samples give
        // 2048, and 256 give 1024.
        return std::max (1024, juce::nextPowerOfTwo (2 * length));
    }
}

HrirSetBuilder::HrirSetBuilder (HrirSet& s, const SofaData& data, HrirSet::Options o, const HrirSet::ShouldStop& stop)
    : set (s), sofa (data), options (o), shouldStop (stop)
{
}

const float* HrirSetBuilder::response (int measurement, int ear) const
{
    return sofa.responses.data() + ((size_t) measurement * 2 + (size_t) ear) * sofa.taps;
}

juce::String HrirSetBuilder::build()
{
    // Alignment reads measurements, which only keepEachDirectionOnce fills, so this order is
    // required.
    for (auto step : { &HrirSetBuilder::keepEachDirectionOnce, &HrirSetBuilder::alignResponses })
        if (const auto problem = (this->*step)(); problem.isNotEmpty())
            return problem;

    addPoleStandIns();
    if (askedToStop())
        return stopped;

    if (! set.triangulation.build (set.directions))
        return askedToStop() ? stopped : "has directions that do not surround the listener";

    if (const auto problem = equaliseAndSetLevel(); problem.isNotEmpty())
        return problem;

    const auto front = set.nearestMeasured ({ 1.0, 0.0, 0.0 });
    set.centreDelay = 0.5f * (set.delay (front, 0) + set.delay (front, 1));
    set.maxDelay = *std::max_element (set.delays.begin(), set.delays.end());

    computeSpectra();
    computeOnsetLevels();
    return askedToStop() ? stopped : juce::String();
}

juce::String HrirSetBuilder::keepEachDirectionOnce()
{
    // Each direction is looked for among those kept in its own cell of a grid
    // and the cells around it; a cell is as wide as the nearest two directions
    // can be and still be one.
    const auto cell = 2.0 * std::sin (0.5 * sameDirection);
    // Two unit vectors at most 0.1 degrees apart are at most the chord 2·sin(0.05°) ≈ 0.00175
    // apart, so each coordinate of one lies within a cell of the other's, and the 3×3×3 search of
    // neighbouring cells finds it.
    const auto nearEnough = std::cos (sameDirection);
    std::unordered_map<std::int64_t, std::vector<int>> cells;
    // Hashes a cell's integer coordinates. Cells that collide only add candidates, since each
    // candidate is still tested by dot product.
    auto keyOf = [] (std::int64_t x, std::int64_t y, std::int64_t z) { return (x * 73856093) ^ (y * 19349663) ^ (z * 83492791); };

    for (int m = 0; m < (int) sofa.directions; ++m)
    {
        if (m % directionsBetweenLooks == 0 && askedToStop())
            return stopped;

        const auto* p = sofa.positions.data() + 3 * m;
        Direction d { p[0], p[1], p[2] };
        const auto r = length (d);
        // Negated so that a NaN length is refused along with a zero one.
        if (! (r > 1.0e-9))
            return "has a measurement at the listener's own position";

        d = { d.x / r, d.y / r, d.z / r };
        const auto cx = (std::int64_t) std::floor (d.x / cell), cy = (std::int64_t) std::floor (d.y / cell),
                   cz = (std::int64_t) std::floor (d.z / cell);

        auto seen = false;
        for (std::int64_t x = cx - 1; x <= cx + 1 && ! seen; ++x)
            for (std::int64_t y = cy - 1; y <= cy + 1 && ! seen; ++y)
                for (std::int64_t z = cz - 1; z <= cz + 1 && ! seen; ++z)
                    if (const auto found = cells.find (keyOf (x, y, z)); found != cells.end())
                        for (const auto k : found->second)
                            seen = seen || dot (d, set.directions[(size_t) k]) > nearEnough;

        // The first measurement of a direction is the one kept; any later one within 0.1 degrees
        // is dropped with its responses.
        if (seen)
            continue;

        cells[keyOf (cx, cy, cz)].push_back ((int) set.directions.size());
        set.directions.push_back (d);
        // measurements[k] is the SOFA measurement behind kept direction k, and every later step
        // reads responses through it.
        measurements.push_back (m);
    }

    set.numMeasured = (int) measurements.size();
    return {};
}

juce::String HrirSetBuilder::alignResponses()
{
    const auto numTaps = (int) sofa.taps;

    // Each response's onset; a silent one has none (-1) and starts at once.
    std::vector<int> onsets;
    int earliest = INT_MAX;
    for (const auto m : measurements)
    {
        for (int ear = 0; ear < 2; ++ear)
        {
            const auto* h = response (m, ear);
            const auto peak = std::abs (*std::max_element (h, h + numTaps, [] (float a, float b) { return std::abs (a) < std::abs (b); }));
            // The onset is the first sample that reaches a tenth of the peak's magnitude: with a
            // peak of 0.8, it is the first sample at 0.08 or more.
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
            // With an earliest onset of 30 and a lead of 30, an onset at 100 starts at 70, and a
            // silent response (onset -1) starts at 0. The samples cut off are added to the file's
            // own delay for that response.
            const auto start = std::max (0, onsets[2 * k + ear] - lead);
            starts.push_back (start);
            alignedLength = std::max (alignedLength, numTaps - start);
            set.delays.push_back ((float) start + sofa.delays[2 * (size_t) measurements[k] + ear]);
        }
    }

    // Rounded up to whole 128-sample partitions: 557 taps with some response starting at 0 give 5
    // partitions, or 640 samples.
    set.numPartitions = (alignedLength + HrirSet::blockSize - 1) / HrirSet::blockSize;
    if (set.numPartitions > HrirSet::maxPartitions)
        return "has responses longer than " + juce::String (HrirSet::maxPartitions * HrirSet::blockSize) + " samples at this sample rate";

    // Scaled at once by the energy straight ahead, so that what follows
    // works on numbers of a sensible size whatever the file holds.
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

    // Negated so that a NaN energy also counts as silent.
    if (! (frontEnergy > 1.0e-30))
        return "is silent straight ahead";

    // No ear of a head hears a direction a thousand times louder than the
    // front; a set that says so would only overflow.
    for (const auto m : measurements)
        for (int ear = 0; ear < 2; ++ear)
            if (! (energyOf (m, ear) <= 1.0e6 * frontEnergy))
                return juce::String ("has a response far louder than the one straight ahead");

    // After this, the two front responses together have an energy of 1.
    set.normalisation = (float) (1.0 / std::sqrt (frontEnergy));
    set.measuredLength = numTaps;

    const auto alignedSize = (size_t) set.getAlignedLength();
    // Only the measured directions exist so far; each response's tail past its last tap stays
    // zero.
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

    return askedToStop() ? juce::String (stopped) : juce::String();
}

void HrirSetBuilder::addPoleStandIns()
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
            // Taken after the resize, which may move the buffer.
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

juce::String HrirSetBuilder::equaliseAndSetLevel()
{
    const auto length = set.getAlignedLength();
    const auto numDirections = set.getNumDirections();
    // With 640-sample responses this is 2048 points, and at 48000 Hz a bin is 23.4375 Hz wide.
    const RealFft fft (analysisSize (length));
    const auto size = fft.getSize();
    const auto numBins = size / 2 + 1;
    const auto binHz = set.sampleRate / size;

    std::vector<float> padded ((size_t) size);
    std::vector<std::complex<float>> bins ((size_t) numBins);
    std::vector<double> loudest (2 * (size_t) numDirections, 0.0);   // each response's loudest bin (power)

    auto transform = [&] (const float* h)
    {
        std::fill (padded.begin(), padded.end(), 0.0f);
        std::copy (h, h + length, padded.begin());
        fft.forward (padded.data(), bins.data());
    };

    auto loudestBin = [&]
    {
        double most = 0.0;
        for (const auto& b : bins)
            most = std::max (most, (double) std::norm (b));
        return most;
    };

    if (options.diffuseFieldEqualised)
    {
        std::vector<double> areas ((size_t) numDirections);
        for (int d = 0; d < numDirections; ++d)
            areas[(size_t) d] = set.areaOf (d);

        const auto power = DiffuseFieldEqualiser::diffuseFieldPower (set.aligned.data(), numDirections, length, areas, fft);
        if (askedToStop())
            return stopped;

        const auto gain = DiffuseFieldEqualiser::correctionDb (DiffuseFieldEqualiser::smoothedToThirdOctaves (power, binHz), binHz);
        set.equaliser = DiffuseFieldEqualiser::minimumPhaseFilter (gain, fft);

        // Folded into every response: its transform times the equaliser's,
        // kept as long as the response was (its partitions do not grow).
        std::vector<std::complex<float>> equaliser ((size_t) numBins);
        std::fill (padded.begin(), padded.end(), 0.0f);
        std::copy (set.equaliser.begin(), set.equaliser.end(), padded.begin());
        fft.forward (padded.data(), equaliser.data());

        for (int d = 0; d < numDirections; ++d)
        {
            if (d % directionsBetweenLooks == 0 && askedToStop())
                return stopped;

            for (int ear = 0; ear < 2; ++ear)
            {
                auto* h = set.aligned.data() + ((size_t) d * 2 + (size_t) ear) * (size_t) length;
                transform (h);
                for (int k = 0; k < numBins; ++k)
                {
                    // Written out: the library's complex product guards against infinities this loop never meets.
                    const auto a = bins[(size_t) k], b = equaliser[(size_t) k];
                    bins[(size_t) k] = { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
                }

                // The loudest bin is taken from the product before it is cut back to the
                // response's length.
                loudest[2 * (size_t) d + (size_t) ear] = loudestBin();
                fft.inverse (bins.data(), padded.data());
                for (int i = 0; i < length; ++i)
                    h[i] = padded[(size_t) i] / (float) size;
            }
        }
    }
    else
    {
        for (int d = 0; d < numDirections; ++d)
        {
            if (d % directionsBetweenLooks == 0 && askedToStop())
                return stopped;

            for (int ear = 0; ear < 2; ++ear)
            {
                transform (set.aligned.data() + ((size_t) d * 2 + (size_t) ear) * (size_t) length);
                // Without equalisation, the loudest bin is taken from the response as it stands.
                loudest[2 * (size_t) d + (size_t) ear] = loudestBin();
            }
        }
    }

    // The level: straight ahead, both ears together pass on the level band's
    // power unchanged, on average over its bins.
    const auto front = set.nearestMeasured ({ 1.0, 0.0, 0.0 });
    // Bins run from the first at or above levelBandLow to the last at or below levelBandHigh,
    // never DC and never past Nyquist.
    const auto from = std::max (1, (int) std::ceil (levelBandLow / binHz));
    const auto to = std::min (numBins - 1, (int) std::floor (levelBandHigh / binHz));
    double frontPower = 0.0;
    for (int ear = 0; ear < 2; ++ear)
    {
        transform (set.alignedResponse (front, ear));
        for (int k = from; k <= to; ++k)
            frontPower += std::norm (bins[(size_t) k]);
    }
    // A band that holds no bin divides by one and gives zero power, which is then refused as
    // silence.
    frontPower /= std::max (1, to - from + 1);

    if (! (frontPower > 1.0e-20))
        return "is silent straight ahead";

    const auto scale = 1.0 / std::sqrt (frontPower);
    for (auto& sample : set.aligned)
        sample = (float) (sample * scale);
    set.normalisation = (float) (set.normalisation * scale);

    // Nothing may play far louder than the dummy head does.
    const auto mostDb = 10.0 * std::log10 (*std::max_element (loudest.begin(), loudest.end()) * scale * scale);
    const auto dummyHeadDb = options.diffuseFieldEqualised ? loudestGainDbEqualised : loudestGainDbAsMeasured;
    // Negated so that a NaN level is refused too.
    if (! (mostDb <= dummyHeadDb + loudnessMarginDb))
        return "would play some directions " + juce::String (juce::roundToInt (mostDb - dummyHeadDb))
               + " dB louder than the dummy head ever does (at most " + juce::String (juce::roundToInt (loudnessMarginDb)) + " dB)";

    return {};
}

void HrirSetBuilder::computeSpectra()
{
    static_assert (PartitionedConvolution::fftSize == HrirSet::fftSize && PartitionedConvolution::numBins == HrirSet::numBins);
    const auto alignedSize = (size_t) set.getAlignedLength();
    const auto partitionFloats = (size_t) (2 * HrirSet::numBins);
    set.spectra.assign (set.directions.size() * 2 * (size_t) set.numPartitions * partitionFloats, 0.0f);

    for (size_t k = 0; k < set.directions.size(); ++k)
    {
        // Stopping here leaves the later spectra at zero, and build then returns the stopped text.
        if (k % directionsBetweenLooks == 0 && askedToStop())
            return;

        for (size_t ear = 0; ear < 2; ++ear)
            for (int p = 0; p < set.numPartitions; ++p)
                PartitionedConvolution::transformPartition (set.aligned.data() + (2 * k + ear) * alignedSize + (size_t) p * HrirSet::blockSize,
                                                            const_cast<float*> (set.spectrum ((int) k, (int) ear, p)));
    }
}

void HrirSetBuilder::computeOnsetLevels()
{
    const auto length = (size_t) set.getAlignedLength();
    // 0.0027 s at 48000 Hz is 129.6 samples, rounded to 130, and the result is kept between one
    // sample and the aligned length.
    const auto onset = std::clamp ((size_t) std::lround (HrirSet::onsetSeconds * set.sampleRate), (size_t) 1, length);
    set.onsetLength = (int) onset;
    set.onsetLevels.resize (set.directions.size() * 2);

    for (size_t i = 0; i < set.onsetLevels.size(); ++i)
    {
        const auto* h = set.aligned.data() + i * length;
        const auto energy = std::inner_product (h, h + onset, h, 0.0);
        set.onsetLevels[i] = (float) std::sqrt (energy / (double) onset);
    }
}
