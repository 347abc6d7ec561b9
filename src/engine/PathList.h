// A list of paths in one buffer of UTF-8 bytes: what an archive of millions
// of entries wrote, at a few dozen bytes a path, where an array of the
// toolkit's strings takes some 160.
#ifndef QUARVEL_ENGINE_PATHLIST_H
#define QUARVEL_ENGINE_PATHLIST_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <wx/string.h>

class PathList
{
public:
    // Gives each path as a new string: a list is read, never changed in place.
    class const_iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = wxString;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = wxString;

        const_iterator(const PathList& list, size_t index) : list(&list), index(index) {}
        wxString operator*() const { return (*list)[index]; }
        const_iterator& operator++()
        {
            ++index;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return index == other.index; }
        bool operator!=(const const_iterator& other) const { return index != other.index; }

    private:
        const PathList* list;
        size_t index;
    };

    void add(const wxString& path)
    {
        const wxScopedCharBuffer utf8 = path.utf8_str();
        bytes.append(utf8.data(), utf8.length());
        ends.push_back(bytes.size());
    }
    wxString operator[](size_t index) const
    {
        const size_t from = index == 0 ? 0 : static_cast<size_t>(ends[index - 1]);
        return wxString::FromUTF8Unchecked(bytes.data() + from, static_cast<size_t>(ends[index]) - from);
    }
    size_t size() const { return ends.size(); }
    bool empty() const { return ends.empty(); }
    const_iterator begin() const { return const_iterator(*this, 0); }
    const_iterator end() const { return const_iterator(*this, ends.size()); }
    void reserve(size_t count) { ends.reserve(count); }
    void clear()
    {
        bytes = std::string();
        ends = std::vector<uint64_t>();
    }
    // Moves the paths of `other` to the end of this list.
    void takeAll(PathList& other)
    {
        if (empty())
        {
            swap(other);
            return;
        }
        const uint64_t base = bytes.size();
        bytes += other.bytes;
        for (const uint64_t end : other.ends)
            ends.push_back(base + end);
        other.clear();
    }
    void swap(PathList& other)
    {
        bytes.swap(other.bytes);
        ends.swap(other.ends);
    }

private:
    std::string bytes;
    std::vector<uint64_t> ends;  // where each path ends in `bytes`
};

#endif
