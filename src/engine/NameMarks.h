// A set of 64-bit hashes of names in one table, for archives of millions of
// entries: about 16 bytes a name, where a set of the names takes a hundred.
// Two names of one hash are taken for one; its users only ever lose a
// shortcut by that, or keep a file they could have removed.
#ifndef QUARVEL_ENGINE_NAMEMARKS_H
#define QUARVEL_ENGINE_NAMEMARKS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

class NameMarks
{
public:
    // False when `hash` was in the set already.
    bool insert(uint64_t hash);
    bool contains(uint64_t hash) const;

private:
    // Where `hash` is, or the free slot it would take.
    size_t slotOf(uint64_t hash) const;
    std::vector<uint64_t> slots;  // 0 marks a free slot (a hash of 0 is kept as 1)
    size_t used = 0;
};

// The hash a path is marked by.
inline uint64_t pathMark(const wxString& path)
{
    return std::hash<std::wstring>()(path.ToStdWstring());
}

#endif
