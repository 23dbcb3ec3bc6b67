/*
 * Checks the FastMath approximations against the standard library. The first test sweeps each
 * function over an interval, measures the worst absolute or relative error and compares it with a
 * bound for that function. The second test pins exact values at points where the shape matters:
 * saturation, integer powers and zero crossings. Cases in single precision compare against the
 * exact function of the float-rounded input, so rounding the input does not count as error.
 */
#include "engine/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

TEST (FastMath, StaysWithinItsErrorBoundsOverItsWholeRange)
{
    const auto pi = FastMath::pi;

    struct Case
    {
        const char* name;
        double from, to;
        // The approximation under test and the reference it is measured against, both taking and
        // returning double.
        std::function<double (double)> fast, exact;
        // Relative error divides by |exact|; it is used for tan and exp2, where the result spans
        // many magnitudes: tan reaches about 31.8 at 0.49 pi, and exp2 runs from 2^-20 to 2^20.
        bool relative;
        double bound;
    };

    const Case cases[] = {
        { "sin near 0",  -pi / 2, pi / 2,      [] (double x) { return FastMath::sinNear0 (x); },  [] (double x) { return std::sin (x); }, false, 1.0e-11 },
        { "sin near 0, single precision", -pi / 2, pi / 2, [] (double x) { return (double) FastMath::sinNear0f ((float) x); },
                                               [] (double x) { return std::sin ((double) (float) x); }, false, 2.5e-7 },
        { "cos near 0, single precision", -1.0, 1.0,      [] (double x) { return (double) FastMath::cosNear0f ((float) x); },
                                               [] (double x) { return std::cos ((double) (float) x); }, false, 2.0e-7 },
        { "sin pi t, single precision", -1.0, 1.0,         [] (double t) { return (double) FastMath::sinPif ((float) t); },
                                               [pi] (double t) { return std::sin (pi * (double) (float) t); }, false, 2.5e-7 },
        // The filter's tan (pi fc / fs), up to the highest cutoff of 0.49 fs.
        { "tan",         0.0, 0.49 * pi,       [] (double x) { return (double) FastMath::tanQuarterTurnf (x); },
                                               [] (double x) { return std::tan (x); }, true, 3.0e-7 },
        // The cutoff's 2^(env * amount * 5) and more.
        { "exp2",        -20.0, 20.0,          [] (double x) { return (double) FastMath::exp2 ((float) x); },
                                               [] (double x) { return std::exp2 ((double) (float) x); }, true, 2.5e-7 },
        { "tanh",        -30.0, 30.0,          [] (double x) { return (double) FastMath::tanh ((float) x); },
                                               [] (double x) { return std::tanh ((double) (float) x); }, false, 3.0e-7 },
    };

    // The interval is split into 200000 steps, which gives 200001 points with both ends included;
    // for tanh each step is 60 / 200000 = 3e-4.
    constexpr int steps = 200000;
    for (const auto& c : cases)
    {
        double worst = 0.0;
        for (int i = 0; i <= steps; ++i)
        {
            // Multiplying before dividing by steps lands exactly on c.to at i = steps; for sin
            // near 0, i = 100000 gives x = 0.
            const auto x = c.from + (c.to - c.from) * i / steps;
            const auto exact = c.exact (x);
            // One reference value per point, used for both the difference and the relative
            // divisor.
            const auto error = std::abs (c.fast (x) - exact) / (c.relative ? std::abs (exact) : 1.0);
            worst = std::max (worst, error);
        }
        // Streams the case's name so a failure says which function missed its bound.
        EXPECT_LT (worst, c.bound) << c.name;
    }
}

TEST (FastMath, KeepsTheShapeWhereItMatters)
{
    // EXPECT_EQ here means bit for bit: tanh must be exactly 0 at 0 and saturate at exactly ±1 by
    // ±50.
    EXPECT_EQ (FastMath::tanh (0.0f), 0.0f);
    EXPECT_EQ (FastMath::tanh (50.0f), 1.0f);
    EXPECT_EQ (FastMath::tanh (-50.0f), -1.0f);
    // Integer arguments must give exact powers of two, e.g. exp2(-5) == 1/32.
    EXPECT_EQ (FastMath::exp2 (0.0f), 1.0f);
    EXPECT_EQ (FastMath::exp2 (5.0f), 32.0f);
    EXPECT_EQ (FastMath::exp2 (-5.0f), 1.0f / 32.0f);
    // sinPif must give exact zeros at the integers, where the sine crosses zero.
    EXPECT_EQ (FastMath::sinPif (0.0f), 0.0f);
    EXPECT_EQ (FastMath::sinPif (1.0f), 0.0f);
    EXPECT_EQ (FastMath::sinPif (-1.0f), 0.0f);
    // The peak at 0.5 only has to come within 1e-7 of 1.
    EXPECT_NEAR (FastMath::sinPif (0.5f), 1.0f, 1.0e-7f);
}
