// A set of 64-bit hashes in one open-addressed table.
#include "engine/NameMarks.h"

#include <algorithm>

bool NameMarks::insert(uint64_t hash)
{
    hash = hash ? hash : 1;
    // At most three quarters full, so that a probe ends soon.
    if ((used + 1) * 4 > slots.size() * 3)
    {
        std::vector<uint64_t> old(std::max<size_t>(64, slots.size() * 2));
        old.swap(slots);
        for (const uint64_t kept : old)
            if (kept)
                slots[slotOf(kept)] = kept;
    }
    uint64_t& slot = slots[slotOf(hash)];
    if (slot == hash)
        return false;
    slot = hash;
    ++used;
    return true;
}

bool NameMarks::contains(uint64_t hash) const
{
    hash = hash ? hash : 1;
    return !slots.empty() && slots[slotOf(hash)] == hash;
}

size_t NameMarks::slotOf(uint64_t hash) const
{
    const size_t mask = slots.size() - 1;
    size_t at = static_cast<size_t>(hash) & mask;
    while (slots[at] != 0 && slots[at] != hash)
        at = (at + 1) & mask;
    return at;
}
