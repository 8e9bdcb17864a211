// Allocation for the command-line tool: blocks of 2 MB and more (a device's report array)
// start on a 2 MB boundary and ask for huge pages for the whole 2 MB pages they cover.
// Filling a register of a few hundred MB page by page otherwise costs tens of thousands
// of page faults, which dominate a rewrite (several times over on virtual machines).
// Sanitizer builds keep their own allocator.

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t HugePageSize = 2 * 1024 * 1024;

void* Allocate(std::size_t size) noexcept {
    if (size < HugePageSize)
        return std::malloc(size != 0 ? size : 1);
    void* block = nullptr;
    if (posix_memalign(&block, HugePageSize, size) != 0)
        return nullptr;
    madvise(block, size & ~(HugePageSize - 1), MADV_HUGEPAGE);  // only a hint
    return block;
}

void* AllocateOrThrow(std::size_t size) {
    if (void* block = Allocate(size))
        return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

#endif
