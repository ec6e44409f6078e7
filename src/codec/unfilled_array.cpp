#include "codec/unfilled_array.h"

// AddressSanitizer guards only what comes through malloc, and the fuzz
// targets count allocations there: their builds take every room from it.
#if defined(__SANITIZE_ADDRESS__)
#define TARVEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVEX_ADDRESS_SANITIZER 1
#endif
#endif

#if (defined(__unix__) || defined(__APPLE__)) && !defined(TARVEX_ADDRESS_SANITIZER)
#include <sys/mman.h>
#define TARVEX_MAPPED_ROOM 1
#endif

namespace tarvex {

#if defined(TARVEX_MAPPED_ROOM)

// Pages of a private anonymous mapping read as zeros until written, and
// take memory only then.
void* map_room(std::size_t bytes) {
    void* const room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) throw std::bad_alloc();
    return room;
}

void unmap_room(void* room, std::size_t bytes) { munmap(room, bytes); }

void* remap_room(void* room, std::size_t bytes, std::size_t new_bytes, std::size_t kept) {
#if defined(__linux__)
    // The kernel moves the pages themselves, written or not: nothing is
    // copied, and the old and new rooms are never resident at once.
    (void)kept;
    void* const moved = mremap(room, bytes, new_bytes, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    return moved;
#else
    void* const grown = map_room(new_bytes);
    std::memcpy(grown, room, kept);
    unmap_room(room, bytes);
    return grown;
#endif
}

#else

void* map_room(std::size_t bytes) { return ::operator new(bytes); }

void unmap_room(void* room, std::size_t) { ::operator delete(room); }

void* remap_room(void* room, std::size_t, std::size_t new_bytes, std::size_t kept) {
    void* const grown = ::operator new(new_bytes);
    std::memcpy(grown, room, kept);
    ::operator delete(room);
    return grown;
}

#endif

}  // namespace tarvex
