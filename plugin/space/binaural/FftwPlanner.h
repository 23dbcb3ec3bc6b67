#pragma once

#include <mutex>

/**
    FFTW's planner is not thread-safe, and every plug-in in a host may plan
    at the same time (on its loading threads, while others play). Every plan
    of ours is made under this lock, and FFTW is told to take a lock of its
    own around any planner call, others' included. Executing a plan needs
    neither.
*/
namespace FftwPlanner
{
    std::unique_lock<std::mutex> lock();
}
