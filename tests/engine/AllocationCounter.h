#pragma once

/** Counts the heap allocations made on the calling thread while a counting
    scope is open: every malloc, calloc, realloc, aligned allocation and
    operator new, the framework's and the C++ library's included. The
    allocation functions are replaced for the whole test executable. */
namespace AllocationCounter
{
    long countOnThisThread();

    struct CountingScope
    {
        CountingScope();
        ~CountingScope();
    };
}
