#pragma once
// An array whose elements are left unset until written, and whose room
// only ever grows by an exact amount (no doubling of its own): the
// decoder's records of its tokens, which a text of short tokens makes
// several times as large as itself.
//
// Large rooms are mapped from the system and unmapped when given back,
// not taken from malloc. Freeing a large block raises the size from which
// glibc's malloc maps blocks (up to 32 MiB); blocks below it then come from
// the heap, whose free top stays resident until twice that size lies free.
// After a text of a few hundred megabytes, records freed that way held tens
// of MiB still while the text went on to Python, at the peak. Mapped pages
// go back at once, and on Linux a mapping grows without copying its pages.
// (Builds with AddressSanitizer take them from malloc all the same.)

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace tarvex {

// Rooms of this many bytes and more are mapped from the system.
inline constexpr std::size_t mapped_room_bytes = std::size_t{1} << 20;

// Each throws std::bad_alloc when the system refuses. remap_room carries
// the first `kept` bytes of `room` (of `bytes` bytes, mapped) over into a
// mapped room of `new_bytes`, and gives the old room back.
void* map_room(std::size_t bytes);
void* remap_room(void* room, std::size_t bytes, std::size_t new_bytes, std::size_t kept);
void unmap_room(void* room, std::size_t bytes);

template <typename T>
class UnfilledArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "elements are carried over byte for byte and never destroyed");

public:
    UnfilledArray() = default;
    UnfilledArray(UnfilledArray&& other) noexcept
        : elements_(std::exchange(other.elements_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}
    UnfilledArray& operator=(UnfilledArray&& other) noexcept {
        if (this != &other) {
            release();
            elements_ = std::exchange(other.elements_, nullptr);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    UnfilledArray(const UnfilledArray&) = delete;
    UnfilledArray& operator=(const UnfilledArray&) = delete;
    ~UnfilledArray() { release(); }

    std::size_t capacity() const { return capacity_; }
    T* data() { return elements_; }
    const T* data() const { return elements_; }

    // Room for `capacity` elements, keeping the first `kept`. Where the
    // elements are copied, the old array is freed only after the copy, so
    // growing briefly holds both.
    void grow_to(std::size_t capacity, std::size_t kept) {
        const std::size_t bytes = capacity * sizeof(T);
        if (is_mapped(capacity_) && is_mapped(capacity)) {
            elements_ = static_cast<T*>(remap_room(elements_, capacity_ * sizeof(T), bytes, kept * sizeof(T)));
            capacity_ = capacity;
            return;
        }
        T* const grown = static_cast<T*>(is_mapped(capacity) ? map_room(bytes) : ::operator new(bytes));
        if (kept > 0) std::memcpy(grown, elements_, kept * sizeof(T));
        release();
        elements_ = grown;
        capacity_ = capacity;
    }

    // Gives the room back.
    void release() {
        if (elements_ != nullptr) {
            if (is_mapped(capacity_)) {
                unmap_room(elements_, capacity_ * sizeof(T));
            } else {
                ::operator delete(elements_);
            }
        }
        elements_ = nullptr;
        capacity_ = 0;
    }

private:
    static bool is_mapped(std::size_t capacity) { return capacity * sizeof(T) >= mapped_room_bytes; }

    T* elements_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace tarvex
