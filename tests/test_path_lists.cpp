// The compact lists that hold what archives of millions of entries wrote.
#include <string>

#include <gtest/gtest.h>

#include "engine/NameMarks.h"
#include "engine/PathList.h"

TEST(PathListTest, PathsComeBackAsTheyWentIn)
{
    // Names with characters of every UTF-8 length, one in the range invalid
    // bytes are decoded to, and an empty one.
    const wxString paths[] = {wxString::FromUTF8("/d/été/ß.txt"), wxString::FromUTF8("/d/日本/𝄞"),
                              wxString(L"/d/\xF7FF\xF780"), wxString(), "/d/plain"};
    PathList first, second;
    for (size_t i = 0; i < 3; ++i)
        first.add(paths[i]);
    for (size_t i = 3; i < 5; ++i)
        second.add(paths[i]);
    PathList all;
    all.takeAll(first);  // into an empty list
    all.takeAll(second);
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(second.empty());
    ASSERT_EQ(all.size(), 5u);
    size_t i = 0;
    for (const wxString& path : all)
        EXPECT_EQ(path, paths[i++]);
    EXPECT_EQ(all[4], "/d/plain");
}

TEST(NameMarksTest, EveryMarkIsFoundAndOnlyOnce)
{
    NameMarks marks;
    // Hashes alike in their low bits crowd one slot; 0 is a hash like any other.
    for (uint64_t i = 0; i < 5000; ++i)
        EXPECT_TRUE(marks.insert(i << 40)) << i;
    for (uint64_t i = 0; i < 5000; ++i)
    {
        EXPECT_TRUE(marks.contains(i << 40)) << i;
        EXPECT_FALSE(marks.insert(i << 40)) << i;
    }
    EXPECT_FALSE(marks.contains(5000ull << 40));
    NameMarks paths;
    EXPECT_TRUE(paths.insert(pathMark("/d/a.zip")));
    EXPECT_TRUE(paths.contains(pathMark("/d/a.zip")));
    EXPECT_FALSE(paths.contains(pathMark("/d/b.zip")));
}
