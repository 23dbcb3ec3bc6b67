// Replaces the allocation functions of this executable. Each one forwards to
// glibc's own and, while the calling thread has a counting scope open, counts.
#include "AllocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

// Declarations of glibc's own allocation entry points; the replacements below call these instead
// of malloc and the others, because a replaced malloc that called malloc would call itself.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
    // Per thread, so a scope open on one thread never counts allocations made by another thread.
    thread_local bool counting = false;
    // Never reset here: it keeps growing across scopes on the same thread, so a caller compares
    // two readings of countOnThisThread.
    thread_local long allocations = 0;

    // Allocates nothing itself, so counting cannot recurse into the allocator; noexcept because
    // the nothrow operator new variants call it.
    void noteAllocation() noexcept
    {
        if (counting)
            ++allocations;
    }
}

namespace AllocationCounter
{
    long countOnThisThread() { return allocations; }
    // The constructor and destructor set the flag rather than count, so scopes do not nest: when
    // an inner scope ends, counting stops for the outer one as well.
    CountingScope::CountingScope()  { counting = true; }
    CountingScope::~CountingScope() { counting = false; }
}

extern "C"
{
    void* malloc (size_t size)                 { noteAllocation(); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size)   { noteAllocation(); return __libc_calloc (count, size); }
    // Counted on every call, whether it grows, shrinks or is given a null pointer.
    void* realloc (void* p, size_t size)       { noteAllocation(); return __libc_realloc (p, size); }
    // Releasing memory is never counted; only acquisitions are.
    void free (void* p)                        { __libc_free (p); }
    void* memalign (size_t alignment, size_t size)      { noteAllocation(); return __libc_memalign (alignment, size); }
    void* aligned_alloc (size_t alignment, size_t size) { noteAllocation(); return __libc_memalign (alignment, size); }

    // Reports failure through its return value and writes the null result to *result even then.
    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        noteAllocation();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }
}

void* operator new (size_t size)
{
    noteAllocation();
    // A zero size is raised to 1 so that new of zero bytes still gets a distinct non-null block;
    // failure throws std::bad_alloc.
    if (auto* p = __libc_malloc (size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Forwards to the scalar form, which does the counting, so an array allocation counts once.
void* operator new[] (size_t size) { return operator new (size); }
// On failure this returns null instead of throwing.
void* operator new (size_t size, const std::nothrow_t&) noexcept { noteAllocation(); return __libc_malloc (size > 0 ? size : 1); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { return operator new (size, std::nothrow); }

void* operator new (size_t size, std::align_val_t alignment)
{
    noteAllocation();
    // The std::align_val_t value is the alignment in bytes.
    if (auto* p = __libc_memalign ((size_t) alignment, size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t size, std::align_val_t alignment) { return operator new (size, alignment); }

// Every delete form ignores the size and alignment and goes to __libc_free, which takes blocks
// from both __libc_malloc and __libc_memalign.
void operator delete (void* p) noexcept                              { __libc_free (p); }
void operator delete[] (void* p) noexcept                            { __libc_free (p); }
void operator delete (void* p, size_t) noexcept                      { __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept                    { __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept            { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept          { __libc_free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept    { __libc_free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept  { __libc_free (p); }
