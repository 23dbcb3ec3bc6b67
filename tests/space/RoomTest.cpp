// The rooms, heard through the whole output stage: a voice's reflections
// arrive when and from where the walls' image sources say, the tail decays
// as the room is meant to and reaches the two ears unalike, and the direct
// sound against the room's falls as a voice moves away.
#include "EnergyAbove.h"
#include "space/PlacedNote.h"
#include "space/SpatialOutputStage.h"
#include "space/room/EarlyReflections.h"
#include "space/room/RoomAcoustics.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numeric>

using namespace testing_helpers;

namespace
{
    constexpr int hostBlock = 256;
    constexpr int chunk = 64;
    constexpr double speedOfSound = 343.0;

    using Channels = std::vector<std::vector<float>>;

    struct SpaceCase { const char* name; Space space; int numChannels; };
    const SpaceCase everySpace[] = { { "stereo", Space::stereo, 2 }, { "headphones", Space::headphones, 2 },
                                     { "third-order ambisonics", Space::ambisonics, 16 } };

    /**
        One voice's sound at a place, through the output stage in a room,
        driven as the renderer drives it: host blocks (of the sizes given, in
        turn) of chunks cut on the stage's grid, the voice in them while it
        sounds and the stage alone while the room rings. The room fades in
        over a lead of silence; the returned channels start with the voice's
        first sample. Each call writes into a buffer of its own, as a host's.
    */
    Channels renderInRoom (Space space, Room room, double rate, int numChannels, const VoicePosition& place,
                           const std::vector<float>& sound, int length, std::unique_ptr<HrirSet> head = {},
                           const std::vector<int>& hostBlocks = { hostBlock })
    {
        SpatialOutputStage stage;
        stage.setSpace (space);
        stage.setRoom (room);
        stage.prepare (rate, 16);
        if (head != nullptr)
            stage.getBinauralStage().offer (std::move (head));

        const auto lead = 4 * hostBlock;
        const auto total = lead + length;
        const auto longest = *std::max_element (hostBlocks.begin(), hostBlocks.end());
        Channels out ((size_t) numChannels, std::vector<float> ((size_t) (total + longest), 0.0f));
        std::vector<float> signal ((size_t) (total + longest), 0.0f);
        std::copy (sound.begin(), sound.end(), signal.begin() + lead);

        std::vector<float> xs (chunk, place.x), zs (chunk, place.z);
        for (int start = 0, b = 0; start < total; start += hostBlocks[(size_t) b], b = (b + 1) % (int) hostBlocks.size())
        {
            const auto end = start + hostBlocks[(size_t) b];
            Channels call ((size_t) numChannels, std::vector<float> ((size_t) (end - start), 0.0f));
            stage.beginCall (numChannels);
            for (int at = start, count = 0; at < end; at += count)
            {
                const auto grid = stage.getBlockGrid();
                count = std::min (chunk, end - at);
                if (grid > 0)
                    count = std::min (count, grid - at % grid);

                std::vector<float*> channels;
                for (auto& c : call)
                    channels.push_back (c.data() + (at - start));

                OutputStage::VoiceChunk voice;
                voice.voiceIndex = 3;
                voice.signal = signal.data() + at;
                voice.placement = { xs.data(), zs.data(), place };
                voice.startsNote = at <= lead && lead < at + count;
                const auto sounding = at + count > lead && at < lead + (int) sound.size();
                stage.addVoices (&voice, sounding ? 1 : 0, count, at, channels.data(), numChannels);
            }
            stage.flush();

            for (size_t c = 0; c < call.size(); ++c)
                std::copy (call[c].begin(), call[c].end(), out[c].begin() + start);
        }

        for (auto& c : out)
            c = std::vector<float> (c.begin() + lead, c.begin() + total);
        return out;
    }

    /**
        A voice's first reflections alone, heard through a head: its sound at
        a place, reflected off a room's walls, onto each ear's feeds of the
        virtual speakers, and those through the binaural stage, which plays
        no voice of its own. The set is the stage's from its first block on.
    */
    Channels reflectionsThroughHead (std::unique_ptr<HrirSet> head, Room room, const VoicePosition& place,
                                     const std::vector<float>& sound, int length, const HeadOrientation& turn = {})
    {
        const auto rate = head->getSampleRate();
        BinauralOutputStage binaural;
        binaural.prepare (rate, 16);
        binaural.offer (std::move (head));

        EarlyReflections reflections;
        reflections.prepare (rate, 16);
        reflections.setRoom (RoomAcoustics::of (room));
        reflections.setHeadRotation (HeadRotation (turn));

        Channels out (2, std::vector<float> ((size_t) length + hostBlock, 0.0f));
        std::vector<float> signal ((size_t) length + hostBlock, 0.0f);
        std::copy (sound.begin(), sound.end(), signal.begin());
        std::vector<float> xs (chunk, place.x), zs (chunk, place.z);
        constexpr int window = EarlyReflections::maxWindow;
        std::vector<std::vector<float>> buses (EarlyReflections::maxBuses, std::vector<float> (window));
        std::vector<float*> busPointers;
        for (auto& b : buses)
            busPointers.push_back (b.data());

        for (int start = 0; start < length; start += hostBlock)
        {
            binaural.beginCall (2);
            for (int at = start; at < start + hostBlock; at += chunk)
            {
                float* channels[] = { out[0].data() + at, out[1].data() + at };
                binaural.addVoices (nullptr, 0, chunk, at, channels, 2);

                const auto offset = at % window;
                if (offset == 0)
                    for (auto& b : buses)
                        std::fill (b.begin(), b.end(), 0.0f);

                OutputStage::VoiceChunk voice;
                voice.voiceIndex = 3;
                voice.signal = signal.data() + at;
                voice.placement = { xs.data(), zs.data(), place };
                voice.startsNote = at == 0;
                const auto sounding = at < (int) sound.size();
                const auto* set = binaural.getPlayingSet();
                reflections.addVoices (&voice, sounding ? 1 : 0, chunk, offset, EarlyReflections::Target::ears, set, busPointers.data());
                reflections.finishChunk (chunk, offset, EarlyReflections::Target::ears, set, busPointers.data());
                if (offset + chunk == window)
                {
                    reflections.finishWindow (window, EarlyReflections::Target::ears, busPointers.data());
                    binaural.addSpeakerFeeds (busPointers.data(), window, at + chunk - window, room);
                }
            }
            binaural.flush();
        }

        for (auto& c : out)
            c.resize ((size_t) length);
        return out;
    }

    std::vector<float> impulse()
    {
        std::vector<float> v (chunk, 0.0f);
        v[0] = 1.0f;
        return v;
    }

    /** The six first-order image sources of a voice at a place in a room, as
        the walls mirror it (in metres, the listener at the room's middle):
        how much later than the direct sound each arrives, in seconds, and
        where from (a unit vector in the voices' axes). */
    struct Image
    {
        double delay;
        VoicePosition direction;
    };

    std::vector<Image> imagesOf (const RoomAcoustics& room, const VoicePosition& place)
    {
        const auto x = (double) room.metresPerUnit * place.x, y = (double) room.metresPerUnit * place.y,
                   z = (double) room.metresPerUnit * place.z;
        const double w = room.width, h = room.height, d = room.depth;
        const auto direct = std::sqrt (x * x + y * y + z * z);

        std::vector<Image> images;
        for (const auto& [ix, iy, iz] : { std::tuple { w - x, y, z }, { -w - x, y, z }, { x, h - y, z },
                                          { x, -h - y, z }, { x, y, d - z }, { x, y, -d - z } })
        {
            const auto r = std::sqrt (ix * ix + iy * iy + iz * iz);
            images.push_back ({ (r - direct) / speedOfSound, { (float) (ix / r), (float) (iy / r), (float) (iz / r) } });
        }
        return images;
    }

    /** Where a signal peaks within a span, between samples (a parabola through the peak and its neighbours). */
    double peakWithin (const std::vector<float>& signal, int from, int to)
    {
        auto best = from;
        for (auto i = from; i < to; ++i)
            if (std::abs (signal[(size_t) i]) > std::abs (signal[(size_t) best]))
                best = i;

        const double a = std::abs (signal[(size_t) best - 1]), b = std::abs (signal[(size_t) best]), c = std::abs (signal[(size_t) best + 1]);
        const auto curvature = a - 2.0 * b + c;
        return best + (curvature < 0.0 ? 0.5 * (a - c) / curvature : 0.0);
    }

    /** The set's axes (x front, y left, z up) for a direction in the voices' (x right, y up, z front). */
    HrirSet::Direction inSetAxes (const VoicePosition& d) { return { d.z, -d.x, d.y }; }
}

TEST (Room, EachReflectionArrivesWhenItsImageSourceSaysAndFromItsDirection)
{
    // A voice placed so that its six reflections come at least 1.4 ms apart.
    constexpr double rate = 48000.0;
    const VoicePosition place { 0.7f, 0.3f, -0.6f };
    const auto& studio = RoomAcoustics::of (Room::studio);
    const auto images = imagesOf (studio, place);
    const auto window = (int) (0.0006 * rate);

    {
        SCOPED_TRACE ("stereo");
        const auto out = renderInRoom (Space::stereo, Room::studio, rate, 2, place, impulse(), (int) (0.05 * rate));
        std::vector<float> both (out[0].size());
        for (size_t i = 0; i < both.size(); ++i)
            both[i] = out[0][i] + out[1][i];

        for (const auto& image : images)
        {
            const auto expected = image.delay * rate;
            const auto arrival = peakWithin (both, (int) expected - window, (int) expected + window);
            EXPECT_NEAR (arrival, expected, 1.0) << "after " << image.delay * 1000.0 << " ms";
        }
    }

    {
        // A head that only delays, by the dummy head's measured onsets: each
        // reflection reaches each ear as an impulse, at its delay after the
        // direct sound plus the ear's delay for its direction.
        // Then with the head turned 90 degrees left: each reflection comes
        // from where its image source lies seen from the head (the room's
        // left ahead, its front at the right: x' = z, z' = -x).
        const auto file = makeSofaFile ("delays", "0.5");
        for (const auto turnedLeft : { false, true })
        {
            SCOPED_TRACE (turnedLeft ? "headphones, the head turned left" : "headphones");
            auto loaded = HrirSet::load (file, rate), again = HrirSet::load (file, rate);
            ASSERT_TRUE (std::holds_alternative<std::unique_ptr<HrirSet>> (loaded) && std::holds_alternative<std::unique_ptr<HrirSet>> (again));
            const auto& set = *std::get<std::unique_ptr<HrirSet>> (loaded);
            const auto turn = turnedLeft ? HeadOrientation::fromAngles ({ 90, 0, 0 }) : HeadOrientation();
            const auto out = reflectionsThroughHead (std::move (std::get<std::unique_ptr<HrirSet>> (again)), Room::studio, place,
                                                     impulse(), (int) (0.05 * rate), turn);

            for (const auto& image : images)
            {
                // Each ear's delay for the direction, as measured: the three
                // measured directions around it, weighted by how near each is.
                const auto& d = image.direction;
                const auto direction = inSetAxes (turnedLeft ? VoicePosition { d.z, d.y, -d.x } : d);
                const auto around = set.locate (direction, 0);
                double arrivals[2] {}, expected[2] {};
                for (int ear = 0; ear < 2; ++ear)
                {
                    std::vector<float> response (set.alignedResponse (0, ear), set.alignedResponse (0, ear) + set.getAlignedLength());
                    expected[ear] = image.delay * rate + peakWithin (response, 1, set.getAlignedLength() - 1);
                    for (int c = 0; c < 3; ++c)
                        expected[ear] += around.weights[(size_t) c] * set.delay (around.corners[(size_t) c], ear);

                    arrivals[ear] = peakWithin (out[(size_t) ear], (int) expected[ear] - window, (int) expected[ear] + window);
                    EXPECT_NEAR (arrivals[ear], expected[ear], 1.0) << "ear " << ear << ", after " << image.delay * 1000.0 << " ms";
                }

                EXPECT_NEAR (arrivals[1] - arrivals[0], expected[1] - expected[0], 1.0) << "the time between the ears";
            }
        }
        file.deleteFile();
    }
}

TEST (Room, TheHostsBlocksChangeNothingButRounding)
{
    // Blocks that cut the chunks, and the binaural blocks whose reflections
    // are read together, at changing places, down to a single sample: a
    // still voice's reflections and reverberation are the same in every
    // space. A burst of noise, so that every sample has reflections to lose.
    constexpr double rate = 48000.0;
    const VoicePosition place { 0.5f, -0.2f, 0.6f };
    const auto length = (int) (0.25 * rate);
    juce::Random random (27);
    std::vector<float> burst ((size_t) (0.05 * rate));
    for (auto& x : burst)
        x = random.nextFloat() - 0.5f;

    for (const auto& c : everySpace)
    {
        SCOPED_TRACE (c.name);
        const auto render = [&] (const std::vector<int>& hostBlocks)
        {
            return renderInRoom (c.space, Room::hall, rate, c.numChannels, place, burst, length,
                                 c.space == Space::headphones ? loadDefaultHead (rate) : nullptr, hostBlocks);
        };
        const auto whole = render ({ 512 });
        const auto cut = render ({ 100, 7, 333, 64, 1, 250 });

        for (size_t channel = 0; channel < whole.size(); ++channel)
        {
            auto peak = 0.0f, worst = 0.0f;
            for (size_t i = 0; i < whole[channel].size(); ++i)
            {
                peak = std::max (peak, std::abs (whole[channel][i]));
                worst = std::max (worst, std::abs (cut[channel][i] - whole[channel][i]));
            }
            ASSERT_GT (peak, 0.0f);
            EXPECT_LT (worst, 1.0e-4f * peak) << "channel " << channel;
        }
    }
}

TEST (Room, EachReflectionReachesEachEarAsLoudAsTheHeadHearsItsDirection)
{
    // A head that only delays and scales, each direction's impulse in each
    // ear as high as the dummy head there is loud, not equalised: each
    // reflection reaches each ear as an impulse (dulled by its wall, which
    // keeps its area), as loud as the three measured directions around its
    // own, mixed by how near each is. Their ratio is the reflection's level
    // difference between the ears, kept within 1 dB: the reflection's level is
    // its three directions' levels mixed, which is its mix's level but where
    // those responses are mixtures themselves (below the lowest measured
    // ring, some 0.7 dB off here); the three speakers around it mixed were
    // up to 3 dB off.
    const VoicePosition place { 0.7f, 0.3f, -0.6f };
    const auto images = imagesOf (RoomAcoustics::of (Room::studio), place);
    const auto file = makeSofaFile ("levels", "0.5");
    HrirSet::Options asMeasured;
    asMeasured.diffuseFieldEqualised = false;

    for (const auto rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto loaded = HrirSet::load (file, rate, asMeasured), again = HrirSet::load (file, rate, asMeasured);
        ASSERT_TRUE (std::holds_alternative<std::unique_ptr<HrirSet>> (loaded) && std::holds_alternative<std::unique_ptr<HrirSet>> (again));
        const auto& set = *std::get<std::unique_ptr<HrirSet>> (loaded);
        const auto out = reflectionsThroughHead (std::move (std::get<std::unique_ptr<HrirSet>> (again)), Room::studio, place,
                                                 impulse(), (int) (0.05 * rate));
        const auto window = (int) (0.0006 * rate);

        for (const auto& image : images)
        {
            const auto around = set.locate (inSetAxes (image.direction), 0);
            double heard[2] {}, expected[2] {};
            for (int ear = 0; ear < 2; ++ear)
            {
                // Where the impulses stand in the aligned responses (all at the same place).
                const auto* first = set.alignedResponse (around.corners[0], ear);
                auto arrival = image.delay * rate + (double) std::distance (first, std::max_element (first, first + set.getAlignedLength()));
                for (int c = 0; c < 3; ++c)
                {
                    const auto corner = around.corners[(size_t) c];
                    const auto* response = set.alignedResponse (corner, ear);
                    expected[ear] += around.weights[(size_t) c] * std::accumulate (response, response + set.getAlignedLength(), 0.0);
                    arrival += around.weights[(size_t) c] * set.delay (corner, ear);
                }

                const auto from = (int) arrival - window / 2;
                heard[ear] = std::accumulate (out[(size_t) ear].begin() + from, out[(size_t) ear].begin() + from + window, 0.0);
            }

            EXPECT_NEAR (20.0 * std::log10 (heard[0] / heard[1]), 20.0 * std::log10 (expected[0] / expected[1]), 1.0)
                << "after " << image.delay * 1000.0 << " ms";
        }
    }
    file.deleteFile();
}

namespace
{
    /** A span's energy in half-octave bands from 2 to 11 kHz, in dB: where
        the head colours a sound by its direction. The span is windowed
        (Hann) and its spectrum read at 50 Hz apart. */
    std::vector<double> colourOf (const float* span, int length, double rate)
    {
        std::vector<double> bands;
        for (double centre = 2000.0; centre < 12000.0; centre *= std::sqrt (2.0))
        {
            auto energy = 0.0;
            for (auto f = centre / std::pow (2.0, 0.25); f < centre * std::pow (2.0, 0.25); f += 50.0)
            {
                std::complex<double> sum;
                for (int n = 0; n < length; ++n)
                {
                    const auto hann = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (n + 0.5) / length);
                    sum += hann * span[n] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * f * n / rate);
                }
                energy += std::norm (sum);
            }
            bands.push_back (10.0 * std::log10 (energy + 1.0e-30));
        }
        return bands;
    }

    /** How unlike two colours are: the RMS of their bands' differences in
        dB, their mean difference (a level, not a colour) taken out. */
    double colourDistance (const std::vector<double>& a, const std::vector<double>& b)
    {
        auto mean = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            mean += (a[i] - b[i]) / (double) a.size();

        auto sum = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            sum += (a[i] - b[i] - mean) * (a[i] - b[i] - mean);
        return std::sqrt (sum / (double) a.size());
    }
}

TEST (Room, OnHeadphonesEachReflectionOffAWallHasNearlyItsOwnDirectionsColour)
{
    // A voice off the hall's middle, whose six reflections come 5-13 degrees
    // off the room's axes and reach each ear at least 1.7 ms apart. Each
    // ear's first 1.5 ms of each reflection against the head's own response
    // there for the reflection's direction, dulled as its wall dulls it:
    // their colours differ by about 1.3 dB on average, where the responses of
    // the directions of an icosahedron's corners nearest to the reflections
    // (25-32 degrees away) would differ by 4 dB, and another wall's by more.
    const VoicePosition place { -0.5f, -0.15f, 0.3f };
    const auto& hall = RoomAcoustics::of (Room::hall);
    const auto images = imagesOf (hall, place);

    for (const auto rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto set = loadDefaultHead (rate);
        ASSERT_NE (set, nullptr);
        const auto out = reflectionsThroughHead (loadDefaultHead (rate), Room::hall, place, impulse(), (int) (0.08 * rate));

        const auto span = (int) (0.0015 * rate), lead = (int) (0.00025 * rate);
        const auto c = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * hall.wallCutoff / rate);
        auto sum = 0.0;

        for (const auto& image : images)
        {
            const auto around = set->locate (inSetAxes (image.direction), 0);
            for (int ear = 0; ear < 2; ++ear)
            {
                // The direction's own response (its corners' aligned responses
                // mixed by their weights), dulled by the wall, and when it reaches the ear.
                std::vector<float> own ((size_t) set->getAlignedLength(), 0.0f);
                auto arrival = image.delay * rate;
                for (int k = 0; k < 3; ++k)
                {
                    const auto corner = around.corners[(size_t) k];
                    const auto* response = set->alignedResponse (corner, ear);
                    for (size_t n = 0; n < own.size(); ++n)
                        own[n] += around.weights[(size_t) k] * response[n];
                    arrival += around.weights[(size_t) k] * set->delay (corner, ear);
                }
                auto y = 0.0;
                for (auto& x : own)
                    x = (float) (y += c * ((double) x - y));

                const auto peak = (int) std::distance (own.begin(), std::max_element (own.begin(), own.end()));
                const auto heardFrom = (int) std::lround (arrival) + peak - lead;
                ASSERT_LT (heardFrom + span, (int) out[(size_t) ear].size());

                const auto distance = colourDistance (colourOf (out[(size_t) ear].data() + heardFrom, span, rate),
                                                      colourOf (own.data() + peak - lead, span, rate));
                EXPECT_LT (distance, 3.5) << "ear " << ear << ", reflection after " << image.delay * 1000.0 << " ms";
                sum += distance;
            }
        }

        EXPECT_LT (sum / (2.0 * (double) images.size()), 2.0) << "on average";
    }
}

namespace
{
    /** A signal's octave band around a frequency: two band-pass sections of
        an octave's width, run over it backwards (so that the filters' own
        ringing falls before the sound they ring with, not into its decay). */
    std::vector<float> octaveBand (const std::vector<float>& signal, double centre, double rate)
    {
        std::vector<float> band (signal.rbegin(), signal.rend());
        for (int section = 0; section < 2; ++section)
        {
            juce::dsp::IIR::Filter<float> filter (juce::dsp::IIR::Coefficients<float>::makeBandPass (rate, (float) centre, std::sqrt (2.0f)));
            for (auto& x : band)
                x = filter.processSample (x);
        }
        std::reverse (band.begin(), band.end());
        return band;
    }

    /** The reverberation time from a response's decay between -5 and -25 dB
        (Schroeder's backward integral, a straight line fitted: T20). */
    double reverberationTime (const std::vector<float>& response, double rate)
    {
        std::vector<double> decay (response.size() + 1, 0.0);
        for (auto i = response.size(); i-- > 0;)
            decay[i] = decay[i + 1] + (double) response[i] * response[i];

        double n = 0, sumT = 0, sumD = 0, sumTT = 0, sumTD = 0;
        for (size_t i = 0; i < response.size(); ++i)
        {
            const auto level = 10.0 * std::log10 (decay[i] / decay[0]);
            if (level > -5.0 || level < -25.0)
                continue;
            const auto t = (double) i / rate;
            ++n; sumT += t; sumD += level; sumTT += t * t; sumTD += t * level;
        }

        const auto slope = (n * sumTD - sumT * sumD) / (n * sumTT - sumT * sumT);
        return -60.0 / slope;
    }

    /** The interaural cross-correlation coefficient of a span of a tail: the
        largest of the ears' normalised cross-correlations within 1 ms either
        way, the tail's decay undone first (so that all of the span counts,
        not only its loud start). */
    double interauralCoherence (std::vector<float> left, std::vector<float> right, int from, int to, double rate, double decay)
    {
        for (int i = from; i < to + (int) rate / 1000; ++i)
        {
            const auto undo = (float) std::pow (10.0, 3.0 * (i - from) / (decay * rate));
            left[(size_t) i] *= undo;
            right[(size_t) i] *= undo;
        }

        double ll = 0.0, rr = 0.0;
        for (int i = from; i < to; ++i)
        {
            ll += (double) left[(size_t) i] * left[(size_t) i];
            rr += (double) right[(size_t) i] * right[(size_t) i];
        }

        double largest = 0.0;
        const auto most = (int) (0.001 * rate);
        for (int lag = -most; lag <= most; ++lag)
        {
            double lr = 0.0;
            for (int i = from; i < to; ++i)
                lr += (double) left[(size_t) i] * right[(size_t) (i + lag)];
            largest = std::max (largest, std::abs (lr) / std::sqrt (ll * rr));
        }
        return largest;
    }
}

TEST (Room, TheTailDecaysAsTheRoomIsMeantToAndReachesTheEarsUnalike)
{
    // A voice at the sphere's edge, where the reverberation outweighs its direct sound.
    const VoicePosition place { -0.6f, 0.2f, -0.77f };
    auto head = loadDefaultHead (48000.0);
    ASSERT_NE (head, nullptr);

    struct Case { Space space; double rate; };
    for (const auto room : { Room::studio, Room::hall })
        for (const auto [space, rate] : { Case { Space::stereo, 44100.0 }, Case { Space::headphones, 48000.0 }, Case { Space::stereo, 96000.0 } })
        {
            const auto& acoustics = RoomAcoustics::of (room);
            SCOPED_TRACE (juce::String (room == Room::studio ? "studio" : "hall") + (space == Space::stereo ? ", stereo at " : ", headphones at ")
                          + juce::String (rate));
            const auto out = renderInRoom (space, room, rate, 2, place, impulse(), (int) (2.0 * acoustics.decayAt500 * rate),
                                           space == Space::headphones ? loadDefaultHead (rate) : nullptr);

            for (const auto& [centre, stated] : std::initializer_list<std::pair<double, float>> { { 500.0, acoustics.decayAt500 }, { 2000.0, acoustics.decayAt2k } })
                for (int c = 0; c < 2; ++c)
                {
                    const auto measured = reverberationTime (octaveBand (out[(size_t) c], centre, rate), rate);
                    EXPECT_NEAR (measured, stated, 0.1 * stated) << centre << " Hz, channel " << c;
                }

            // After the reflections, the tail in the two ears (or speakers) is uncorrelated above a few hundred hertz.
            const auto from = (int) ((acoustics.longestReflectionDelay() * 0.5 + 0.02) * rate), to = from + (int) (0.6 * acoustics.decayAt500 * rate);
            for (const auto& [centre, decay] : std::initializer_list<std::pair<double, float>> { { 500.0, acoustics.decayAt500 }, { 1000.0, acoustics.decayAt500 },
                                                { 2000.0, acoustics.decayAt2k }, { 4000.0, acoustics.decayAt2k }, { 8000.0, acoustics.decayAt2k } })
            {
                const auto coherence = interauralCoherence (octaveBand (out[0], centre, rate), octaveBand (out[1], centre, rate),
                                                            from, to, rate, decay);
                EXPECT_LT (coherence, 0.3) << centre << " Hz";
            }
        }
}

TEST (Room, TheDirectSoundAgainstTheRoomsFallsBySixDecibelsEachTimeAVoiceGoesTwiceAsFar)
{
    // Straight ahead and towards a corner, from half the sphere's radius out
    // to its edge, and from nearer in to where a held voice may go.
    struct Span { VoicePosition direction; float from; };
    const Span spans[] = { { { 0.0f, 0.0f, 1.0f }, 0.5f }, { { 0.577f, 0.577f, 0.577f }, 0.8f }, { { -0.6f, -0.3f, -0.742f }, 0.5f } };

    struct Case { Space space; int numChannels; };
    for (const auto room : { Room::studio, Room::hall })
        for (const auto [space, numChannels] : { Case { Space::stereo, 2 }, Case { Space::headphones, 2 }, Case { Space::ambisonics, 16 } })
            for (const auto& span : spans)
            {
                const auto rate = 48000.0;
                const auto& acoustics = RoomAcoustics::of (room);
                double ratios[2] {};
                for (int i = 0; i < 2; ++i)
                {
                    const auto distance = span.from * (float) (i + 1);
                    const VoicePosition place { span.direction.x * distance, span.direction.y * distance, span.direction.z * distance };
                    const auto out = renderInRoom (space, room, rate, numChannels, place, impulse(), (int) (1.5 * acoustics.decayAt500 * rate),
                                                   space == Space::headphones ? loadDefaultHead (rate) : nullptr);

                    // The direct sound: until just before the first reflection comes, 4 ms at the most.
                    auto earliest = 0.004;
                    for (const auto& image : imagesOf (acoustics, place))
                        earliest = std::min (earliest, image.delay - 0.0002);
                    const auto directEnd = (int) (earliest * rate);
                    double direct = 0.0, reverberant = 0.0;
                    for (int c = 0; c < std::min (numChannels, 2); ++c)
                        for (size_t k = 0; k < out[(size_t) c].size(); ++k)
                            ((int) k < directEnd ? direct : reverberant) += (double) out[(size_t) c][k] * out[(size_t) c][k];
                    ratios[i] = 10.0 * std::log10 (direct / reverberant);
                }

                EXPECT_NEAR (ratios[0] - ratios[1], 6.0, 1.0) << "from " << span.from;
            }
}


namespace
{
    /** A prepared processor in a space, on an output of so many channels. */
    std::unique_ptr<QelvaneAudioProcessor> processorIn (Space space, int numChannels, double rate, int blockSize)
    {
        auto processor = std::make_unique<QelvaneAudioProcessor>();
        EXPECT_TRUE (processor->setBusesLayout ({ {}, { layoutFor (numChannels) } }));
        processor->setSpace (space);
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);
        EXPECT_TRUE (processor->waitForHeadResponses());
        EXPECT_TRUE (processor->takeNotice().isEmpty());
        return processor;
    }
}

namespace
{
    /** A sine voice (C3) held in a room, or in rooms changed at given times,
        in host blocks of 256 at 44.1 kHz: its energy above 3 kHz against the
        whole, over three seconds after the attack. */
    double sineInRoomsEnergyAbove3kHz (Space space, int numChannels, float motion,
                                       const std::vector<std::pair<double, Room>>& rooms)
    {
        constexpr double rate = 44100.0;
        constexpr int fftOrder = 17;
        const auto settled = (size_t) (0.3 * rate);

        auto processor = processorIn (space, numChannels, rate, hostBlock);
        makeVoicesSines (*processor);
        setParameter (*processor, "motion", motion);

        Recording heard (numChannels);
        size_t next = 0;
        while (heard.size() < settled + (1u << fftOrder))
        {
            if (next < rooms.size() && (double) heard.size() / rate >= rooms[next].first)
                processor->setRoom (rooms[next++].second);

            heard.append (renderBlock (*processor, hostBlock, heard.size() == 0 ? noteOn (48, 100) : juce::MidiBuffer(), numChannels));
        }

        return energyAboveDb (heard, settled, fftOrder, rate, 3000.0);
    }

}

TEST (RoomChange, FadesWithoutAClickInEverySpace)
{
    // A still sine voice while the room changes five times: a room switched
    // in or out at once clicks (-50 dB here), and so do its reflections
    // and reverberation if they start at once when they come; faded, the
    // sound stays the sine's (a sine in a room alone: below -110 dB).
    for (const auto& c : everySpace)
    {
        SCOPED_TRACE (c.name);
        const auto high = sineInRoomsEnergyAbove3kHz (c.space, c.numChannels, 0.0f,
                                                      { { 0.4, Room::studio }, { 1.0, Room::hall }, { 1.7, Room::dry },
                                                        { 2.2, Room::hall }, { 2.6, Room::studio } });
        EXPECT_LT (high, -85.0);
        std::cout << "[ figure ] room changes, " << c.name << ": " << juce::String (high, 1) << " dB above 3 kHz\n";
    }
}

TEST (RoomChange, AVoiceOnItsOrbitInAHallMovesWithoutZipper)
{
    // Its reflections glide with it. Stereo's own panning moves chunk by
    // chunk, which puts its dry sound at -56 dB: the hall may not add to it.
    const double bounds[] = { -55.0, -85.0, -85.0 };
    for (size_t i = 0; i < std::size (everySpace); ++i)
    {
        const auto& c = everySpace[i];
        SCOPED_TRACE (c.name);
        const auto high = sineInRoomsEnergyAbove3kHz (c.space, c.numChannels, 1.0f, { { 0.0, Room::hall } });
        EXPECT_LT (high, bounds[i]);
        std::cout << "[ figure ] orbit in a hall, " << c.name << ": " << juce::String (high, 1) << " dB above 3 kHz\n";
    }
}

TEST (RoomChange, BackInTheDryRoomEverySpaceSoundsAsIfThereHadBeenNoRoom)
{
    // The same notes with and without a hall for a while: once the hall has
    // faded and rung out, the two are the same to the bit.
    constexpr double rate = 48000.0;
    constexpr int longBlock = 512;
    const auto blocksOf = [] (double seconds) { return (int) (seconds * rate / longBlock); };

    for (const auto& c : everySpace)
    {
        SCOPED_TRACE (c.name);
        auto roomed = processorIn (c.space, c.numChannels, rate, longBlock);
        auto dry = processorIn (c.space, c.numChannels, rate, longBlock);
        for (auto* p : { roomed.get(), dry.get() })
            p->seedNoise (5);

        roomed->setRoom (Room::hall);
        const auto hallUntil = blocksOf (1.0), ringUntil = hallUntil + blocksOf (RoomStage::ringSeconds (Room::hall) + 0.1);
        for (int b = 0; b < ringUntil + blocksOf (1.0); ++b)
        {
            if (b == hallUntil)
                roomed->setRoom (Room::dry);

            // A chord that keeps sounding through it all, and notes that come and go.
            juce::MidiBuffer midi;
            if (b == 0)
                for (const auto note : { 48, 55, 64 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            if (b % 20 == 3)
                midi.addEvent (juce::MidiMessage::noteOn (1, 70 + b % 7, (juce::uint8) 90), 100);
            if (b % 20 == 13)
                midi.addEvent (juce::MidiMessage::noteOff (1, 70 + (b - 10) % 7), 200);

            const auto heard = renderBlock (*roomed, longBlock, midi, c.numChannels);
            const auto expected = renderBlock (*dry, longBlock, midi, c.numChannels);
            if (b < ringUntil)
                continue;

            for (int ch = 0; ch < c.numChannels; ++ch)
                for (int i = 0; i < longBlock; ++i)
                    ASSERT_EQ (heard.getSample (ch, i), expected.getSample (ch, i)) << "block " << b << ", channel " << ch;
        }
    }
}
