// Tables of entry names and link targets against the placement rules: what is written where, and what is refused.
#include <cerrno>
#include <string>
#include <vector>

#include <limits.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/Placement.h"
#include "quiet_job.h"
#include "support.h"

namespace
{
// A quiet job that keeps what it is told.
class LinesJob : public QuietJob
{
public:
    void tell(const wxString& line) override { lines.push_back(line); }
    void fail(const wxString& line) override { lines.push_back(line); }

    std::vector<wxString> lines;
};

void makeLink(const std::string& target, const std::string& at)
{
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}
} // namespace

TEST(PlacementTest, EntryNamesBecomePathsBelowTheDestinationOrAreRefused)
{
    const std::string longName(300, 'n');
    const struct
    {
        const char* name;
        EntryPath expected;
        const char* relative;  // none for a name refused
    } cases[] = {
        {"a/b.txt", EntryPath::Ok, "a/b.txt"},
        {"./a//b/./c", EntryPath::Ok, "a/b/c"},
        {"folder/", EntryPath::Ok, "folder"},
        {"a/..b/c..", EntryPath::Ok, "a/..b/c.."},  // dots inside a name climb nowhere
        {"...", EntryPath::Ok, "..."},
        // A backslash is a byte of the name here (the back ends turn Windows
        // separators into '/' first): one file of that name, inside.
        {"..\\..\\evil", EntryPath::Ok, "..\\..\\evil"},
        {"C:/Windows/x", EntryPath::Ok, "C:/Windows/x"},
        {"", EntryPath::Empty, ""},
        {".", EntryPath::Empty, ""},
        {".//./", EntryPath::Empty, ""},
        {"/etc/passwd", EntryPath::Unsafe, nullptr},
        {"//server/share", EntryPath::Unsafe, nullptr},
        {"..", EntryPath::Unsafe, nullptr},
        {"../x", EntryPath::Unsafe, nullptr},
        {"a/../../x", EntryPath::Unsafe, nullptr},
        {"a/../b", EntryPath::Unsafe, nullptr},  // a climb is refused even where it stays inside
        {"a/b/..", EntryPath::Unsafe, nullptr},
    };
    for (const auto& c : cases)
    {
        wxString relative = "left over";
        EXPECT_EQ(relativeEntryPath(c.name, relative), c.expected) << c.name;
        if (c.relative)
        {
            EXPECT_EQ(relative.ToStdString(), c.relative) << c.name;
        }
    }
    wxString relative;
    EXPECT_EQ(relativeEntryPath("d/" + longName, relative), EntryPath::Ok);
    EXPECT_EQ(relative.ToStdString(), "d/" + longName);
}

// Targets judged by their text alone, from where the link stands.
TEST(PlacementTest, LinkTargetsStayInsideOnlyWhenNoStepLeavesTheDestination)
{
    const struct
    {
        const char* link;
        const char* target;
        bool inside;
    } cases[] = {
        {"link", "file", true},
        {"link", ".", true},
        {"a/link", "../b", true},
        {"a/b/link", "../../c/../d", true},
        {"a/link", "./../b", true},
        {"link", "..\\outside", true},  // a name with a backslash, beside the link
        {"link", "..", false},
        {"a/link", "../..", false},
        {"a/link", "..//..", false},
        {"a/link", "../x/../../y", false},  // leaves on the way, whatever comes after
        {"a/b/link", "../../../a/b", false},
        {"link", "/etc/passwd", false},
        {"a/link", "/", false},
        {"link", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(linkTargetStaysInside(c.link, c.target), c.inside) << c.link << " -> " << c.target;
}

// Links that stand in the destination, followed as they stand, one through another.
TEST(PlacementTest, LinksOnDiskAreFollowedThroughOtherLinks)
{
    TempDir base;
    writeFile(base / "a/b/file", "x");
    makeLink("a/b/file", base / "plain");
    makeLink("../outside", base / "out");
    makeLink("/etc", base / "absolute");
    // Text that stays inside, through a link that leads out.
    makeLink("..", base / "up");
    makeLink("up/x", base / "sneak");
    // Text that climbs out, through a link that keeps it inside.
    makeLink("a/b", base / "deep");
    makeLink("deep/../..", base / "back");
    makeLink("chain2", base / "chain1");
    makeLink("chain3", base / "chain2");
    makeLink("a/b/file", base / "chain3");
    makeLink("../chain1", base / "a/relay");
    makeLink("../relay", base / "a/b/viaRelay");
    makeLink("loop2", base / "loop1");
    makeLink("loop1", base / "loop2");
    makeLink("../../up", base / "a/b/outByHops");
    const struct
    {
        const char* link;
        bool inside;
    } cases[] = {
        {"plain", true},          {"out", false},   {"absolute", false},   {"sneak", false},
        {"back", true},           {"chain1", true}, {"a/b/viaRelay", true}, {"loop1", false},
        {"a/b/outByHops", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(symlinkResolvesInside(base.path(), c.link), c.inside) << c.link;
    EXPECT_TRUE(linkTargetStaysInside("sneak", "up/x")) << "the text alone cannot tell";
    EXPECT_FALSE(linkTargetStaysInside("back", "deep/../..")) << "nor here, the other way";
}

// The placer refuses what may not be written, told in one line each, and
// finds links on the way to an entry.
TEST(PlacementTest, ThePlacerRefusesUnsafeNamesAndSeesLinksOnTheWay)
{
    TempDir dest;
    TempDir outside;
    writeFile(dest / "d/file", "x");
    makeLink(outside.path(), dest / "l");
    makeLink(outside.path(), dest / "d/l2");
    makeLink("file", dest / "d/alias");
    LinesJob job;
    EntryPlacer placer(job, "test.zip", dest.path());

    std::string tooLong;
    while (tooLong.size() < PATH_MAX)
        tooLong += std::string(200, 'n') + "/";
    const struct
    {
        std::string name;
        EntryPlacer::Placement expected;
        const char* line;  // what the one line told holds, or nothing told
    } cases[] = {
        {"new/file.txt", EntryPlacer::Write, nullptr},
        {"./", EntryPlacer::Itself, nullptr},
        {"../escape", EntryPlacer::Refuse,
         "Refused entry '../escape' in 'test.zip': its path leads outside the destination."},
        {"/etc/passwd", EntryPlacer::Refuse, "Refused entry '/etc/passwd'"},
        {"a/../../b", EntryPlacer::Refuse, "Refused entry 'a/../../b'"},
        {"", EntryPlacer::Refuse, "Skipped entry '' in 'test.zip': it has no usable name."},
        {tooLong + "x", EntryPlacer::Refuse, "its path is too long for the file system."},
    };
    for (const auto& c : cases)
    {
        job.lines.clear();
        EntryPlacer::Place place;
        EXPECT_EQ(placer.place(c.name, "test.zip", place), c.expected) << c.name.substr(0, 40);
        if (!c.line)
        {
            EXPECT_TRUE(job.lines.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(job.lines.size(), 1u) << c.name.substr(0, 40);
        EXPECT_TRUE(job.lines[0].Contains(c.line)) << job.lines[0];
    }
    EntryPlacer::Place place;
    ASSERT_EQ(placer.place("d/file", "test.zip", place), EntryPlacer::Write);
    EXPECT_EQ(place.relative, "d/file");
    EXPECT_EQ(place.path, dest / "d/file");
    EXPECT_TRUE(place.taken);

    const struct
    {
        const char* relative;
        bool throughLink;
        bool hardLinkInside;  // as the target of a hard link
    } cases2[] = {
        {"file", false, true},        {"d/file", false, true},     {"l/x", true, false},
        {"d/l2/x", true, false},      {"d/l2", false, false},      {"d/alias", false, false},
        {"missing/x", false, true},
    };
    for (const auto& c : cases2)
    {
        EXPECT_EQ(placer.passesThroughLink(c.relative), c.throughLink) << c.relative;
        EXPECT_EQ(placer.hardLinkTargetStaysInside(c.relative), c.hardLinkInside) << c.relative;
    }
    EXPECT_FALSE(placer.hardLinkTargetStaysInside("../d/file"));
    EXPECT_FALSE(placer.hardLinkTargetStaysInside("/etc/passwd"));

    // Folders are never made through a link.
    errno = 0;
    EXPECT_FALSE(placer.makeDirs("l/inner"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(treeOf(outside.path()), std::vector<std::string>{});
    EXPECT_TRUE(placer.makeDirs("d/new/deeper"));
    EXPECT_TRUE(exists(dest / "d/new/deeper"));
}
