// qelvane-sofa-reader: reads a SOFA file of head-related impulse responses
// with libmysofa and writes its measurements, resampled to a sample rate (see
// ResponseResampler), as plain arrays (see SofaData). It runs as a process of
// its own so that a
// damaged file that sends the library astray (libmysofa 1.3 overruns its
// stack on a file cut short) takes down this process and not the host.
//
//   qelvane-sofa-reader --rate HZ --out DUMP FILE.sofa
//
// On success it writes DUMP and exits 0; otherwise it prints one line to
// standard output, "ERR " and a few words on what is wrong, and exits 1.
#include "ResponseResampler.h"
#include "SofaData.h"

#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define QELVANE_UNDER_SANITIZER 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer) || __has_feature (memory_sanitizer)
  #define QELVANE_UNDER_SANITIZER 1
 #endif
#endif
#ifndef QELVANE_UNDER_SANITIZER
 #define QELVANE_UNDER_SANITIZER 0
#endif

namespace
{
    constexpr long long maxFileBytes = 64LL << 20;

    int refuse (const std::string& why)
    {
        std::cout << "ERR " << why << std::endl;
        return 1;
    }

    bool allFinite (const MYSOFA_ARRAY& array)
    {
        for (unsigned i = 0; i < array.elements; ++i)
            if (! std::isfinite (array.values[i]))
                return false;
        return true;
    }

    std::string describeLoadError (int error)
    {
        switch (error)
        {
            case MYSOFA_INVALID_FORMAT:
            case MYSOFA_UNSUPPORTED_FORMAT:  return "is not a SOFA file that can be read";
            case MYSOFA_NO_MEMORY:           return "needs more memory than there is";
            case MYSOFA_READ_ERROR:          return "cannot be read to its end";
            default:                         return "is not a SOFA file of head-related impulse responses";
        }
    }

    struct SofaDeleter { void operator() (MYSOFA_HRTF* hrtf) const { mysofa_free (hrtf); } };
}

int main (int argc, char* argv[])
{
    // Whatever a file does to the library, it does it within bounds. (A
    // sanitizer's shadow memory alone is larger than any address-space limit,
    // so a sanitizer build keeps only the time limit, which it needs ten
    // times longer: a dense set takes 1.5 s, and over 30 s under ASan.)
    const rlim_t seconds = QELVANE_UNDER_SANITIZER ? 300 : 30;
    const rlimit cpu { seconds, seconds };
    setrlimit (RLIMIT_CPU, &cpu);
#if ! QELVANE_UNDER_SANITIZER
    const rlimit memory { 4ULL << 30, 4ULL << 30 };
    setrlimit (RLIMIT_AS, &memory);
#endif

    double rate = 0.0;
    std::string out, in;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--rate" && i + 1 < argc)      rate = std::atof (argv[++i]);
        else if (arg == "--out" && i + 1 < argc)  out = argv[++i];
        else                                      in = arg;
    }

    if (in.empty() || out.empty() || ! (rate >= SofaData::minRate && rate <= SofaData::maxRate))
        return refuse ("usage: qelvane-sofa-reader --rate HZ --out DUMP FILE.sofa");

    struct stat info {};
    if (stat (in.c_str(), &info) != 0 || ! S_ISREG (info.st_mode))
        return refuse ("cannot be found");
    if (info.st_size > maxFileBytes)
        return refuse ("is larger than 64 MiB");

    std::ifstream file (in, std::ios::binary);
    std::vector<char> bytes ((size_t) info.st_size);
    if (! file.read (bytes.data(), (std::streamsize) bytes.size()))
        return refuse ("cannot be read");

    int error = MYSOFA_OK;
    std::unique_ptr<MYSOFA_HRTF, SofaDeleter> sofa (mysofa_load_data (bytes.data(), bytes.size(), &error));
    if (sofa == nullptr || error != MYSOFA_OK)
        return refuse (describeLoadError (error));

    if (mysofa_check (sofa.get()) != MYSOFA_OK)
        return refuse ("is not a SOFA file of head-related impulse responses");

    auto& s = *sofa;
    const auto fileRate = s.DataSamplingRate.elements >= 1 ? (double) s.DataSamplingRate.values[0] : 0.0;

    if (s.R != 2)
        return refuse ("has " + std::to_string (s.R) + " receivers instead of two ears");
    if (s.M < 1 || s.M > SofaData::maxDirections || s.N < 1 || s.N > SofaData::maxTaps || s.C != 3)
        return refuse ("has dimensions out of bounds");
    if (s.DataIR.values == nullptr || s.DataIR.elements != s.M * s.R * s.N
        || s.SourcePosition.values == nullptr || s.SourcePosition.elements != s.M * s.C)
        return refuse ("has data that does not match its dimensions");
    if (! (fileRate >= SofaData::minRate && fileRate <= SofaData::maxRate))
        return refuse ("has a sample rate out of bounds");
    if (! allFinite (s.DataIR) || ! allFinite (s.SourcePosition) || ! allFinite (s.DataDelay) || ! allFinite (s.ListenerPosition))
        return refuse ("holds values that are not numbers");
    if (s.DataDelay.elements != 0 && s.DataDelay.elements != 2 && s.DataDelay.elements != 2 * s.M)
        return refuse ("has delays that do not match its dimensions");

    for (unsigned i = 0; i < s.DataDelay.elements; ++i)
        if (s.DataDelay.values[i] < 0.0f || s.DataDelay.values[i] > (float) s.N)
            return refuse ("has delays out of bounds");

    // Resampling stretches the responses (and their delays): the bound on their size holds after it too.
    if ((double) s.M * 2.0 * s.N * rate / fileRate > (double) SofaData::maxSamples)
        return refuse ("has too many responses, or too long ones, for this sample rate");

    mysofa_tocartesian (sofa.get());

    SofaData data;
    data.directions = s.M;
    data.sampleRate = rate;
    data.positions.assign (s.SourcePosition.values, s.SourcePosition.values + s.SourcePosition.elements);

    const auto* listener = s.ListenerPosition.elements >= 3 ? s.ListenerPosition.values : nullptr;
    for (unsigned m = 0; listener != nullptr && m < s.M; ++m)
        for (unsigned c = 0; c < 3; ++c)
            data.positions[3 * m + c] -= listener[c];

    // At the host's rate; the delays are in samples, and stretch with the responses.
    const auto resampling = std::abs (fileRate - rate) > 0.5;
    const ResponseResampler resampler (fileRate, rate);
    data.taps = resampling ? (std::uint32_t) resampler.outputLength ((int) s.N) : s.N;
    data.responses.resize ((size_t) s.M * 2 * data.taps);
    for (unsigned r = 0; r < s.M * 2; ++r)
    {
        const auto* in = s.DataIR.values + (size_t) r * s.N;
        auto* out = data.responses.data() + (size_t) r * data.taps;
        if (resampling)
            resampler.process (in, (int) s.N, out);
        else
            std::copy (in, in + s.N, out);
    }

    const auto stretch = resampling ? rate / fileRate : 1.0;
    data.delays.assign ((size_t) s.M * 2, 0.0f);
    for (unsigned m = 0; m < s.M; ++m)
        for (unsigned ear = 0; ear < 2; ++ear)
            data.delays[2 * m + ear] = (float) (stretch * (s.DataDelay.elements == 2 ? s.DataDelay.values[ear]
                                                           : s.DataDelay.elements == 2 * s.M ? s.DataDelay.values[2 * m + ear] : 0.0f));

    const auto encoded = data.encode();
    std::ofstream dump (out, std::ios::binary | std::ios::trunc);
    if (! dump.write (encoded.data(), (std::streamsize) encoded.size()))
        return refuse ("cannot be handed over");

    return 0;
}
