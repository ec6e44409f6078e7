/*
 * Manages the storage behind the rings: blocks of power-of-two sizes, cut from pages and reused
 * through a free list for each size. record() calls start_ring() at a key's second position and
 * grow() when a ring is full, and both take their block from allocate(). After release() there are
 * no keys, so reset() must come before the next record().
 */
#include "text/candidate_rings.h"

#include <algorithm>

#include "text/kept_storage.h"

namespace tarvex {

// The free lists must be emptied along with the page counters: a block left in one would be handed
// out a second time when its page is cut up again.
void CandidateRings::reset(std::size_t key_count) {
    keys_.assign(key_count, Key{});
    pages_in_use_ = 0;
    last_page_used_ = 0;
    for (std::vector<uint32_t>& blocks : free_blocks_) blocks.clear();
}

void CandidateRings::release() {
    if (held_bytes() > kept_table_bytes) {
        // Swapping with an empty vector gives the memory back, where clear() would keep the
        // capacity.
        std::vector<Key>().swap(keys_);
        std::vector<Page>().swap(pages_);
        for (std::vector<uint32_t>& blocks : free_blocks_) std::vector<uint32_t>().swap(blocks);
    }
    reset(0);
}

std::size_t CandidateRings::held_bytes() const {
    std::size_t bytes = tarvex::held_bytes(keys_) + tarvex::held_bytes(pages_);
    for (const Page& page : pages_) bytes += tarvex::held_bytes(page.positions) + tarvex::held_bytes(page.tags);
    for (const std::vector<uint32_t>& blocks : free_blocks_) bytes += tarvex::held_bytes(blocks);
    return bytes;
}

void CandidateRings::start_ring(Key& key, uint16_t first_tag) {
    // Until now `block` held the position itself, so it is read before the new block's name
    // overwrites it. add() then puts the second position in slot 1.
    const uint32_t first = key.block;
    key.block = allocate(size_class_for(2));
    Page& page = pages_[key.block >> page_index_bits];
    const uint32_t index = key.block & page_index_mask;
    page.positions[index] = first;
    page.tags[index] = first_tag;
}

// Moves the key's positions, still in the order they came, to a block
// twice the size; the old block goes to the free list of its size.
void CandidateRings::grow(Key& key) {
    // A full ring of 4 asks for room for 5, which is class 3, a block of 8. Page references are
    // taken only after this call, as allocate() may add a page and move the others.
    const uint32_t block = allocate(size_class_for(key.count + 1));
    const Page& from = pages_[key.block >> page_index_bits];
    Page& to = pages_[block >> page_index_bits];
    const uint32_t from_index = key.block & page_index_mask;
    const uint32_t to_index = block & page_index_mask;
    std::copy_n(from.positions.begin() + from_index, key.count, to.positions.begin() + to_index);
    std::copy_n(from.tags.begin() + from_index, key.count, to.tags.begin() + to_index);
    free_blocks_[size_class_for(key.count)].push_back(key.block);
    key.block = block;
}

uint32_t CandidateRings::allocate(unsigned size_class) {
    std::vector<uint32_t>& free = free_blocks_[size_class];
    if (!free.empty()) {
        const uint32_t block = free.back();
        free.pop_back();
        return block;
    }
    const std::size_t entries = std::size_t{1} << size_class;
    // A block never spans two pages: with 250 of 256 entries used, a request for 8 starts the next
    // page. Even the largest block, 128, fits the smallest page.
    if (pages_in_use_ == 0 || last_page_used_ + entries > pages_[pages_in_use_ - 1].positions.size()) {
        // Pages double up to the largest size; the few entries left at the
        // end of a page are not used.
        if (pages_in_use_ == pages_.size()) {
            const std::size_t size = pages_.empty() ? first_page_entries
                                                    : std::min(2 * pages_.back().positions.size(), largest_page_entries);
            pages_.push_back(Page{std::vector<uint32_t>(size), std::vector<uint16_t>(size)});
        }
        ++pages_in_use_;
        last_page_used_ = 0;
    }
    // Page 1, entry 6 becomes 1 << 14 | 6 = 16390. No page exceeds 16384 entries, so the index
    // stays within its 14 bits.
    const auto block = static_cast<uint32_t>((pages_in_use_ - 1) << page_index_bits | last_page_used_);
    last_page_used_ += entries;
    return block;
}

}  // namespace tarvex
