/*
 * Hands out one shared lock for FFTW planning, first switching on FFTW's own planner lock.
 */
#include "FftwPlanner.h"

#include <fftw3.h>

namespace FftwPlanner
{
    std::unique_lock<std::mutex> lock()
    {
        static std::mutex planning;
        static const bool madeThreadSafe = [] { fftwf_make_planner_thread_safe(); return true; }();
        (void) madeThreadSafe;
        return std::unique_lock<std::mutex> (planning);
    }
}
