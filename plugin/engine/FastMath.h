#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

/** Branch-free approximations of the few functions the voices need on every
    sample, written so that the compiler can vectorise loops over them. Each is
    within a few units of a float's last place, no more than the voice's
    single-precision signal path rounds anyway (see the accuracy tests); none
    of them sets errno or handles NaN. */
namespace FastMath
{
    constexpr double pi = 3.14159265358979323846;

    /** sin x for |x| <= pi/2: Taylor series to x^15, error below 1e-11. */
    inline double sinNear0 (double x) noexcept
    {
        const auto x2 = x * x;
        return x * (1.0 + x2 * (-1.0 / 6.0 + x2 * (1.0 / 120.0 + x2 * (-1.0 / 5040.0 + x2 * (1.0 / 362880.0
                 + x2 * (-1.0 / 39916800.0 + x2 * (1.0 / 6227020800.0 + x2 * (-1.0 / 1307674368000.0))))))));
    }

    /** sin x for |x| <= pi/2 in single precision: Taylor series to x^11, whose
        remainder (below 6e-8) is smaller than the float's own rounding. */
    inline float sinNear0f (float x) noexcept
    {
        const auto x2 = x * x;
        return x * (1.0f + x2 * (-1.0f / 6.0f + x2 * (1.0f / 120.0f + x2 * (-1.0f / 5040.0f
                 + x2 * (1.0f / 362880.0f + x2 * (-1.0f / 39916800.0f))))));
    }

    /** cos x for |x| <= 1 in single precision: Taylor series to x^10. */
    inline float cosNear0f (float x) noexcept
    {
        const auto x2 = x * x;
        return 1.0f + x2 * (-1.0f / 2.0f + x2 * (1.0f / 24.0f + x2 * (-1.0f / 720.0f
                 + x2 * (1.0f / 40320.0f + x2 * (-1.0f / 3628800.0f)))));
    }

    /** sin (pi t) for |t| <= 1/2 in single precision: the series above, in t. */
    inline float sinPiNear0f (float t) noexcept
    {
        const auto t2 = t * t;
        return t * (3.14159265f + t2 * (-5.16771278f + t2 * (2.55016404f + t2 * (-0.599264530f
                 + t2 * (0.0821458866f + t2 * -0.00737043094f)))));
    }

    /** sin (pi t) for |t| <= 1, as a float: t is folded into [-1/2, 1/2]
        without rounding. */
    inline float sinPif (float t) noexcept
    {
        t = t > 0.5f ? 1.0f - t : (t < -0.5f ? -1.0f - t : t);
        return sinPiNear0f (t);
    }

    /** tan x for 0 <= x < pi/2 as a fraction, in single precision: the sine
        and cosine of whichever of x and pi/2 - x is smaller (that angle taken
        in double precision), so that the denominator is at least sin (0.01 pi)
        up to x = 0.49 pi. A caller that divides by more than the denominator
        can fold both divisions into one. */
    struct Fraction { float numerator, denominator; };

    inline Fraction tanQuarterTurnFraction (double x) noexcept
    {
        const auto upper = x > 0.25 * pi;
        const auto y = (float) (upper ? 0.5 * pi - x : x);
        const auto s = sinNear0f (y), c = cosNear0f (y);
        return upper ? Fraction { c, s } : Fraction { s, c };
    }

    /** tan x for 0 <= x < pi/2, as a float. */
    inline float tanQuarterTurnf (double x) noexcept
    {
        const auto t = tanQuarterTurnFraction (x);
        return t.numerator / t.denominator;
    }

    /** 2^x for -126 < x < 126, relative error below 1e-8 before rounding to float. */
    inline float exp2 (float x) noexcept
    {
        // The nearest whole number, and 2^f for the rest f in [-0.5, 0.5] by its
        // Taylor series to f^7.
        const auto whole = std::floor (x + 0.5f);
        const auto f = x - whole;

        const auto p = 1.0f + f * (0.693147181f + f * (0.240226507f + f * (0.0555041087f + f * (0.00961812911f
                     + f * (0.00133335581f + f * (0.000154035304f + f * 0.0000152527338f))))));

        const auto bits = ((std::int32_t) whole + 127) << 23;
        float scale;
        std::memcpy (&scale, &bits, sizeof (scale));
        return p * scale;
    }

    /** tanh x, absolute error below 3e-7. */
    inline float tanh (float x) noexcept
    {
        constexpr float twoOverLn2 = 2.88539008f;                  // 2 / ln 2
        const auto magnitude = std::min (std::abs (x), 10.0f);     // tanh 10 rounds to 1 in float
        const auto e = exp2 (magnitude * twoOverLn2);              // e^(2|x|)
        return std::copysign (1.0f - 2.0f / (e + 1.0f), x);
    }
}
