/*
 * Hashes identities into a power-of-two table and probes linearly with wrap-around, doubling the
 * table once it is more than half full.
 */
#include "identity_set.h"

namespace selector {

// Keeps identity 0 distinct from an empty slot.
static constexpr std::uint64_t occupied = std::uint64_t{1} << 32;

identity_set::identity_set(std::size_t expected) {
    int bits = 4;
    while (bits < 31 && (std::size_t{1} << bits) < 2 * expected)
        ++bits;
    slots_.assign(std::size_t{1} << bits, 0);
    shift_ = 32 - bits;
}

// Fibonacci hashing spreads the runs of consecutive identities that the variator hands out.
bool identity_set::insert(int id) {
    const std::uint32_t key = static_cast<std::uint32_t>(id);
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = (key * std::uint32_t{2654435769u}) >> shift_;
    for (; slots_[at] != 0; at = (at + 1) & mask)
        if (slots_[at] == (occupied | key))
            return false;
    slots_[at] = occupied | key;
    if (++size_ * 2 > slots_.size())
        grow();
    return true;
}

void identity_set::grow() {
    std::vector<std::uint64_t> old;
    old.swap(slots_);
    slots_.assign(old.size() * 2, 0);
    // The doubled table takes one more index bit; this must precede the reinsertion, which hashes
    // with the new shift and counts size_ afresh from zero.
    --shift_;
    size_ = 0;
    for (std::uint64_t slot : old)
        if (slot != 0)
            insert(static_cast<int>(static_cast<std::uint32_t>(slot)));
}

} // namespace selector
