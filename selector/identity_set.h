// A set of identities, for the checks that no identity names two individuals at once: open
// addressing in one table kept at most half full, so that an insertion costs a probe or two and
// no allocation of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace selector {

class identity_set {
  public:
    // Room for expected identities before the table first grows.
    explicit identity_set(std::size_t expected);

    // Adds id; false when it was in the set already.
    bool insert(int id);

  private:
    void grow();

    // An empty slot is 0; a full one holds the identity's 32 bits with bit 32 set.
    std::vector<std::uint64_t> slots_;
    int shift_ = 0;
    std::size_t size_ = 0;
};

} // namespace selector
