#pragma once

#include "PartitionedConvolution.h"
#include "SofaReaderProcess.h"
#include "SphereTriangulation.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <variant>
#include <vector>

/** How a set of head responses is made ready. */
struct HrirSetOptions
{
    // The set's average colour over all directions (its diffuse-field
    // response) equalised away; off for a set that is equalised already.
    bool diffuseFieldEqualised = true;
};

/**
    A set of head-related impulse responses, read from a SOFA file and
    prepared for one sample rate, off the audio thread; once made it does not
    change.

    The file is outside input, and HDF5 inside: it is refused unread above
    64 MiB, and read by libmysofa in a process of its own (SofaReaderProcess),
    which resamples it to the host's rate, so that a file that sends the
    library astray costs only that process. What comes back is checked again
    and prepared (see HrirSetBuilder): the directions each once, joined into
    triangles; the responses aligned, their onsets taken apart as delays;
    equalised for the diffuse field unless asked not to; scaled so that a
    voice straight ahead is as loud as in stereo whatever the rate and however
    loud the set was measured; and refused if any direction would then sound
    far louder than the dummy head ever does.

    The responses are kept as the spectra of 128-sample partitions, for a
    uniformly partitioned convolution in blocks of 128 samples.
*/
class HrirSet
{
public:
    // The responses' spectra are kept in the convolution's form.
    static constexpr int blockSize = PartitionedConvolution::blockSize;
    static constexpr int fftSize = PartitionedConvolution::fftSize;
    static constexpr int numBins = PartitionedConvolution::numBins;
    static constexpr int maxPartitions = 64;       // responses up to 8192 samples at the host's rate
    static constexpr juce::int64 maxFileBytes = 64 << 20;
    static constexpr double maxLeadSeconds = 0.001;

    using Direction = SphereTriangulation::Vector; // a unit vector, SOFA's axes: x front, y left, z up
    using Result = std::variant<std::unique_ptr<HrirSet>, juce::String>;
    using ShouldStop = SofaReaderProcess::ShouldStop;

    using Options = HrirSetOptions;

    /** Reads a SOFA file and prepares it for the sample rate; or says why not,
        in a few words (nothing at all when asked to stop). Takes a moment: not
        on the audio thread. */
    static Result load (const juce::File&, double sampleRate, Options = {}, const ShouldStop& = {});

    /** The same, for a file's bytes. */
    static Result fromMemory (const void* data, size_t size, double sampleRate, Options = {});

    /** A set from what the SOFA reader wrote (see SofaData), checked anew. */
    static Result fromReaderOutput (const void* data, size_t size, double sampleRate, Options = {}, const ShouldStop& = {});

    /** Where Debian's libmysofa keeps its measured dummy head. */
    static juce::File defaultFile();

    double getSampleRate() const noexcept { return sampleRate; }
    int getNumPartitions() const noexcept { return numPartitions; }
    int getAlignedLength() const noexcept { return numPartitions * blockSize; }
    int getNumMeasured() const noexcept { return numMeasured; }
    int getNumDirections() const noexcept { return (int) directions.size(); }
    bool isDiffuseFieldEqualised() const noexcept { return ! equaliser.empty(); }

    /** The scale applied to the file's responses. */
    float getNormalisation() const noexcept { return normalisation; }

    /** The diffuse-field equaliser folded into every response (minimum phase),
        or none when the set is not equalised. */
    const std::vector<float>& getEqualiser() const noexcept { return equaliser; }

    /** The longest delay of any direction, in samples. */
    float getMaxDelay() const noexcept { return maxDelay; }

    /** The delay that a voice at the listener's centre hears with both ears:
        the mean of the two ears' delays straight ahead. */
    float getCentreDelay() const noexcept { return centreDelay; }

    /** The corners and weights of a direction (see SphereTriangulation). No heap memory. */
    SphereTriangulation::Weights locate (const Direction& direction, int hintTriangle) const noexcept
    {
        return triangulation.locate (direction, hintTriangle);
    }

    /** The area of the sphere a direction stands for (all of them: 4 pi). */
    double areaOf (int direction) const noexcept { return triangulation.getArea (direction); }

    /** A direction's aligned response for an ear (0 left, 1 right), getAlignedLength() samples,
        and its delay in samples. Directions past getNumMeasured() are the poles' stand-ins. */
    const float* alignedResponse (int direction, int ear) const noexcept;
    float delay (int direction, int ear) const noexcept { return delays[(size_t) (2 * direction + ear)]; }

    /** The first milliseconds of a response after its onset, where the head
        and the ears shape a sound by where it comes from; what is left is far
        weaker (mostly the equaliser's low-frequency detail). */
    static constexpr double onsetSeconds = 0.0027;

    /** The samples of a response's onset: onsetSeconds at the set's rate,
        or the whole aligned response if shorter. */
    int getOnsetLength() const noexcept { return onsetLength; }

    /** How loud a direction's aligned response is at an ear over its onset
        (its RMS over getOnsetLength() samples). */
    float onsetLevel (int direction, int ear) const noexcept { return onsetLevels[(size_t) (2 * direction + ear)]; }
    Direction directionOf (int direction) const noexcept { return directions[(size_t) direction]; }

    /** The spectrum of one partition of a direction's aligned response: numBins
        real parts, then numBins imaginary ones (the first holding the Nyquist bin's). */
    const float* spectrum (int direction, int ear, int partition) const noexcept
    {
        return spectra.data() + ((size_t) (2 * direction + ear) * (size_t) numPartitions + (size_t) partition) * 2 * numBins;
    }

    /** The measured direction nearest to a unit vector. */
    int nearestMeasured (const Direction&) const noexcept;

    /** The set's power averaged over the sphere (both ears, each direction
        weighted by the area it stands for) in the third octave around each
        frequency, in dB against what a voice straight ahead passes on (its
        diffuse-field response). Takes a moment: not on the audio thread. */
    std::vector<double> diffuseFieldDb (const std::vector<double>& frequencies) const;

    /** For the user: e.g. "MIT_KEMAR_normal_pinna.sofa (710 directions, 557 taps at 48000 Hz)". */
    juce::String describe() const;

private:
    HrirSet() = default;

    double sampleRate = 0.0;
    int numPartitions = 0, numMeasured = 0, measuredLength = 0, onsetLength = 0;
    float normalisation = 1.0f, maxDelay = 0.0f, centreDelay = 0.0f;
    juce::String name;

    std::vector<Direction> directions;
    std::vector<float> delays;              // [direction][ear]
    std::vector<float> onsetLevels;         // [direction][ear]
    std::vector<float> aligned;             // [direction][ear][sample]
    std::vector<float> spectra;             // [direction][ear][partition][re, im]
    std::vector<float> equaliser;
    SphereTriangulation triangulation;

    friend class HrirSetBuilder;
};
