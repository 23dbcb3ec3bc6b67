// The SOFA reader's resampling against libmysofa's own (the reference: the
// same filter, applied through a table of its own), on the dummy head, at the
// rates of real hosts and at one whose ratio is no small fraction.
#include "../sofa/ResponseResampler.h"
#include "space/binaural/HrirSet.h"

#include <gtest/gtest.h>
#include <mysofa.h>

#include <cmath>

TEST (ResponseResampler, EveryResponseIsWhatLibmysofaMakesOfIt)
{
    int error = 0;
    const auto path = HrirSet::defaultFile().getFullPathName();
    auto* original = mysofa_load (path.toRawUTF8(), &error);
    ASSERT_EQ (error, MYSOFA_OK);
    const auto fileRate = (double) original->DataSamplingRate.values[0];

    for (const auto rate : { 48000.0, 96000.0, 22050.0, 47999.0 })
    {
        SCOPED_TRACE (rate);
        auto* reference = mysofa_load (path.toRawUTF8(), &error);
        ASSERT_EQ (mysofa_resample (reference, (float) rate), MYSOFA_OK);

        const ResponseResampler resampler (fileRate, rate);
        ASSERT_EQ (resampler.outputLength ((int) original->N), (int) reference->N);

        std::vector<float> out (reference->N);
        double worstDb = -300.0;
        for (unsigned r = 0; r < original->M * 2; ++r)
        {
            resampler.process (original->DataIR.values + (size_t) r * original->N, (int) original->N, out.data());
            const auto* expected = reference->DataIR.values + (size_t) r * reference->N;
            double difference = 0.0, energy = 0.0;
            for (unsigned i = 0; i < reference->N; ++i)
            {
                difference += std::pow ((double) out[i] - expected[i], 2.0);
                energy += std::pow ((double) expected[i], 2.0);
            }
            worstDb = std::max (worstDb, 10.0 * std::log10 (difference / energy));
        }

        EXPECT_LT (worstDb, -100.0);
        mysofa_free (reference);
    }

    mysofa_free (original);
}
