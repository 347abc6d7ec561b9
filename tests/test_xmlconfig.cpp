// The XML configuration store: file format, paths, typed entries, the modified flag, saving and bad files.
#include <climits>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "settings/pmxmlconfig.h"
#include "support.h"

namespace
{
// The opening line expected of saved files. It is UTF-8 even when the loaded file declared another
// encoding, as the test with the ISO-8859-1 file shows.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// Built from kDeclaration, so it has to stay below it: constants of one source file are
// initialised from top to bottom.
const std::string kEmptyStore = kDeclaration + "<root/>\n";

// Used to build deeply nested documents and paths. A count of zero or less gives an empty string.
std::string repeat(const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// Records what the store logs, without timestamps.
class CapturedLog : public wxLog
{
public:
    // SetActiveTarget returns the target it replaces, which is kept so that the destructor can put
    // it back. Two captures alive at once must end in reverse order, or a destroyed one would
    // become active again.
    CapturedLog() : previous(wxLog::SetActiveTarget(this)) {}
    ~CapturedLog() override { wxLog::SetActiveTarget(previous); }
    std::vector<std::string> messages;

protected:
    // Overridden at this level because wxLog adds the time stamp and the level prefix further
    // down. The tests can therefore compare the bare message text.
    void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override
    {
        messages.push_back(message.utf8_string());
    }

private:
    wxLog* previous;
};

// Makes writing beyond limit bytes fail the way a full disk does.
class FileSizeLimit
{
public:
    // The limit applies to the whole process, so other files written while the object lives are
    // bound by it too. Keep its scope small.
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit lowered = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may
        // raise the soft one again without privileges.
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
        // By default SIGXFSZ ends the process. With the signal ignored, a write beyond the limit
        // returns an error instead, which is what the store has to cope with.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit()
    {
        // The limit goes back up before the old signal handler returns, so no write can meet the
        // low limit with the default action in force.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit saved;
    void (*previousHandler)(int);
};

// Lists the direct subgroups of the current group in the order the store reports them, without
// descending. GetFirstGroup sets the index, so it needs no starting value.
std::vector<wxString> groupsOf(const pmXMLConfig& cfg)
{
    std::vector<wxString> names;
    wxString name;
    long index;
    for (bool more = cfg.GetFirstGroup(name, index); more; more = cfg.GetNextGroup(name, index))
        names.push_back(name);
    return names;
}

std::vector<wxString> entriesOf(const pmXMLConfig& cfg)
{
    std::vector<wxString> names;
    wxString name;
    long index;
    for (bool more = cfg.GetFirstEntry(name, index); more; more = cfg.GetNextEntry(name, index))
        names.push_back(name);
    return names;
}

// Relies on Read leaving the variable alone when it fails. A result of "<absent>" thus means that
// the entry is missing or is not a string, while an entry holding no text gives "".
wxString readString(const pmXMLConfig& cfg, const wxString& key)
{
    wxString value = "<absent>";
    cfg.Read(key, &value);
    return value;
}

class XmlConfig : public ::testing::Test
{
protected:
    // The caller owns the store, and destroying it may save the file. A test that wants to see
    // that save has to end the store's life before it reads the file.
    std::unique_ptr<pmXMLConfig> open() const
    {
        auto cfg = std::make_unique<pmXMLConfig>("", "", wxString::FromUTF8(file), "");
        // wxConfigBase expands environment variables in strings it reads unless told otherwise.
        // Switching that off lets values with special characters be compared exactly.
        cfg->SetExpandEnvVars(false);
        return cfg;
    }

    // Must be declared before file, whose initialiser uses it: members are initialised in the
    // order of declaration.
    TempDir dir;
    const std::string file = dir / "quarvel.xml";
};
} // namespace

TEST_F(XmlConfig, WorkedExampleWritesTheNineLineFile)
{
    {
        auto cfg = open();
        cfg->SetPath("/MorvantaSettings/General/");
        EXPECT_TRUE(cfg->Write("DefaultDirectory", "/home/user/Downloads"));
        EXPECT_TRUE(cfg->Write("ShowDirBrowser", true));
        EXPECT_TRUE(cfg->Flush());
    }
    EXPECT_EQ(readFile(file), kDeclaration +
                                  "<root>\n"
                                  "  <path name=\"MorvantaSettings\">\n"
                                  "    <path name=\"General\">\n"
                                  "      <value name=\"DefaultDirectory\" type=\"string\">/home/user/Downloads</value>\n"
                                  "      <value name=\"ShowDirBrowser\" type=\"bool\">TRUE</value>\n"
                                  "    </path>\n"
                                  "  </path>\n"
                                  "</root>\n");

    // The first store is gone by now, so what follows is read from the file and not from memory.
    // The path is given here without its trailing slash and leads to the same group.
    auto cfg = open();
    cfg->SetPath("/MorvantaSettings/General");
    EXPECT_EQ(readString(*cfg, "DefaultDirectory"), "/home/user/Downloads");
    bool show = false;
    EXPECT_TRUE(cfg->Read("ShowDirBrowser", &show));
    EXPECT_TRUE(show);
    // The entry exists but is a bool. Reading it as a string fails instead of giving "TRUE".
    EXPECT_EQ(readString(*cfg, "ShowDirBrowser"), "<absent>");
}

TEST_F(XmlConfig, AFreshStoreWritesAnEmptyRootAtDestruction)
{
    // The returned store is a temporary that is destroyed at the end of this statement, so the
    // file is already written when the next line reads it.
    open();
    EXPECT_EQ(readFile(file), kEmptyStore);
}

TEST_F(XmlConfig, SetPathResolvesDotsAndCreatesOnlyTheGroupsItReaches)
{
    auto cfg = open();
    struct Case
    {
        const char* from;
        const char* path;
        const char* expected;
    };
    // Each case starts at from and then applies path. The root is reported as an empty path, and
    // an empty path leads to the root, just as "/" does. In the fourth case "/A/./C/../B" loses C
    // to the ".." and ends at /A/B.
    const Case cases[] = {
        {"", "/A/B/", "/A/B"}, {"", "A/B", "/A/B"},   {"/A", "./B//", "/A/B"}, {"/X", "/A/./C/../B", "/A/B"},
        {"/A/B", "..", "/A"},  {"/A/B", "", ""},       {"/A/B", "/", ""},
    };
    for (const Case& c : cases)
    {
        cfg->SetPath(c.from);
        cfg->SetPath(c.path);
        EXPECT_EQ(cfg->GetPath(), c.expected) << c.from << " then " << c.path;
    }
    cfg->SetRootPath();
    // X exists merely because the fourth case started there. That C is missing below A shows that
    // dots are resolved before groups are created: passing over a name does not create it.
    EXPECT_EQ(groupsOf(*cfg), (std::vector<wxString>{"A", "X"}));
    cfg->SetPath("/A");
    EXPECT_EQ(groupsOf(*cfg), std::vector<wxString>{"B"});
}

TEST_F(XmlConfig, NamesMatchWithoutCaseAndKeepTheSpellingOfTheirFirstWrite)
{
    {
        auto cfg = open();
        cfg->SetPath("/A");
        cfg->SetPath("b");
        EXPECT_EQ(cfg->GetPath(), "/A/b");
        EXPECT_TRUE(cfg->Write("Key", "one"));
        cfg->SetPath("/a/B");
        // GetPath repeats the spelling given to SetPath, not the stored one, although both lead to
        // the same group. The file below still says "A" and "b".
        EXPECT_EQ(cfg->GetPath(), "/a/B");
        // This finds the entry made as "Key" and replaces its value. No second element appears,
        // and the name keeps its first spelling.
        EXPECT_TRUE(cfg->Write("KEY", "two"));
        EXPECT_TRUE(cfg->HasEntry("key"));
        EXPECT_EQ(readString(*cfg, "/A/B/kEy"), "two");
    }
    EXPECT_EQ(readFile(file), kDeclaration +
                                  "<root>\n"
                                  "  <path name=\"A\">\n"
                                  "    <path name=\"b\">\n"
                                  "      <value name=\"Key\" type=\"string\">two</value>\n"
                                  "    </path>\n"
                                  "  </path>\n"
                                  "</root>\n");
}

TEST_F(XmlConfig, TypedValuesHaveTheirTextFormsAndReadOnlyAsTheirOwnType)
{
    {
        auto cfg = open();
        EXPECT_TRUE(cfg->Write("s", "text"));
        EXPECT_TRUE(cfg->Write("b", false));
        // The value needs more than 32 bits, so the test expects a 64-bit long. Long and int
        // entries share the type name "Integer", and only the reading side tells them apart.
        EXPECT_TRUE(cfg->Write("l", -1234567890123L));
        EXPECT_TRUE(cfg->DoWriteInt("i", -42));
        // Doubles are written with six decimals, so 1.5 becomes 1.500000. The value is one that
        // binary floating point holds exactly, which lets it be compared with == after reading.
        EXPECT_TRUE(cfg->Write("d", 1.5));
    }
    EXPECT_EQ(readFile(file), kDeclaration +
                                  "<root>\n"
                                  "  <value name=\"s\" type=\"string\">text</value>\n"
                                  "  <value name=\"b\" type=\"bool\">FALSE</value>\n"
                                  "  <value name=\"l\" type=\"Integer\">-1234567890123</value>\n"
                                  "  <value name=\"i\" type=\"Integer\">-42</value>\n"
                                  "  <value name=\"d\" type=\"Float\">1.500000</value>\n"
                                  "</root>\n");

    auto cfg = open();
    wxString text;
    bool flag = true;
    long number = 0;
    int small = 0;
    double real = 0;
    EXPECT_TRUE(cfg->Read("s", &text));
    EXPECT_EQ(text, "text");
    EXPECT_TRUE(cfg->Read("b", &flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(cfg->Read("l", &number));
    EXPECT_EQ(number, -1234567890123L);
    EXPECT_TRUE(cfg->DoReadInt("i", &small));
    EXPECT_EQ(small, -42);
    EXPECT_TRUE(cfg->Read("d", &real));
    EXPECT_EQ(real, 1.5);

    const std::pair<const char*, wxConfigBase::EntryType> types[] = {
        {"s", wxConfigBase::Type_String},  {"b", wxConfigBase::Type_Boolean}, {"l", wxConfigBase::Type_Integer},
        {"i", wxConfigBase::Type_Integer}, {"d", wxConfigBase::Type_Float},   {"missing", wxConfigBase::Type_Unknown},
    };
    for (const auto& [key, type] : types)
        EXPECT_EQ(cfg->GetEntryType(key), type) << key;

    // There is no conversion between types, not even from Integer to double or from bool to its
    // text. A mismatch makes Read return false.
    EXPECT_FALSE(cfg->Read("b", &text));
    EXPECT_FALSE(cfg->Read("s", &number));
    EXPECT_FALSE(cfg->Read("l", &real));
    EXPECT_FALSE(cfg->Read("d", &flag));
    EXPECT_FALSE(cfg->DoReadInt("d", &small));
}

TEST_F(XmlConfig, AnEntryKeepsItsFirstType)
{
    auto cfg = open();
    ASSERT_TRUE(cfg->Write("k", "text"));
    EXPECT_FALSE(cfg->Write("k", 5L));
    // The capital K matches the existing "k" without regard to case, so this is refused as a
    // change of type and does not create a second entry.
    EXPECT_FALSE(cfg->DoWriteInt("K", 5));
    EXPECT_FALSE(cfg->Write("k", true));
    EXPECT_FALSE(cfg->Write("k", 2.5));
    // This overload returns the given default when the entry cannot be read as a long, hence 9.
    EXPECT_EQ(cfg->Read("k", 9L), 9);
    EXPECT_EQ(readString(*cfg, "k"), "text");
}

TEST_F(XmlConfig, HandEditedEntriesReadAsTheFormatSays)
{
    writeFile(file, "<root>"
                    "<value name=\"upper\" type=\"bool\">FALSE</value>"
                    "<value name=\"lower\" type=\"bool\">false</value>"
                    "<value name=\"empty\" type=\"bool\"/>"
                    "<value name=\"padded\" type=\"bool\"> FALSE </value>"
                    "<value name=\"caseword\" type=\"integer\">1</value>"
                    "<value name=\"unknown\" type=\"unknown\">x</value>"
                    "<value name=\"untyped\">x</value>"
                    "<value type=\"string\">nameless</value>"
                    "<value name=\"after\" type=\"string\">reachable</value>"
                    "<value name=\"\" type=\"string\">empty name</value>"
                    "</root>");
    auto cfg = open();
    // Just the exact text FALSE reads as false. Lower case, surrounding blanks and an empty
    // element all give true, so an edit by hand has to match the spelling exactly.
    for (const auto& [key, expected] : {std::pair{"upper", false}, {"lower", true}, {"empty", true}, {"padded", true}})
    {
        // Starting from the opposite value makes a Read that returns true without setting anything
        // show up as a failure.
        bool value = !expected;
        EXPECT_TRUE(cfg->Read(key, &value)) << key;
        EXPECT_EQ(value, expected) << key;
    }
    // Type names are compared with case, so "integer" is as unknown as "unknown" or no type at
    // all. Such an entry can be neither read nor overwritten.
    for (const char* key : {"caseword", "unknown", "untyped"})
    {
        long number;
        wxString text;
        EXPECT_EQ(cfg->GetEntryType(key), wxConfigBase::Type_Unknown) << key;
        EXPECT_FALSE(cfg->Read(key, &number)) << key;
        EXPECT_FALSE(cfg->Read(key, &text)) << key;
        EXPECT_FALSE(cfg->Write(key, "new")) << key;
    }
    // Lookup by name passes over the nameless element and finds the entry behind it, unlike the
    // enumeration checked below.
    EXPECT_EQ(readString(*cfg, "after"), "reachable");
    // The key "/" has an empty name part. It does not reach the element whose name attribute is
    // empty.
    EXPECT_EQ(readString(*cfg, "/"), "<absent>");
    // The nameless element is counted but ends the enumeration that reaches it.
    EXPECT_EQ(cfg->GetNumberOfEntries(), 10u);
    EXPECT_EQ(entriesOf(*cfg),
              (std::vector<wxString>{"upper", "lower", "empty", "padded", "caseword", "unknown", "untyped"}));
}

TEST_F(XmlConfig, IntegersConvertLikeStrtolAndNarrowToIntOnlyWhenTheyFit)
{
    struct Case
    {
        const char* text;
        long asLong;
        bool fitsInt;
    };
    // Each text serves as both the name and the value of its entry. As with strtol, leading blanks
    // are skipped, "12abc" stops at 12, "abc" gives 0 and a number too large becomes LONG_MAX. The
    // four values around the ends of int test both sides of each limit.
    const Case cases[] = {
        {"2147483647", INT_MAX, true},          {"-2147483648", INT_MIN, true},  {"2147483648", 2147483648L, false},
        {"-2147483649", -2147483649L, false},   {"abc", 0, true},                {"12abc", 12, true},
        {" 7", 7, true},                        {"99999999999999999999", LONG_MAX, false},
    };
    std::string content = "<root>";
    for (const Case& c : cases)
        content += std::string("<value name=\"") + c.text + "\" type=\"Integer\">" + c.text + "</value>";
    writeFile(file, content + "</root>");
    auto cfg = open();
    for (const Case& c : cases)
    {
        long number = -1;
        int small = -1;
        EXPECT_TRUE(cfg->Read(c.text, &number)) << c.text;
        EXPECT_EQ(number, c.asLong) << c.text;
        EXPECT_EQ(cfg->DoReadInt(c.text, &small), c.fitsInt) << c.text;
        // When the number does not fit, DoReadInt fails and leaves the variable at -1. For
        // 2147483648 the long is read correctly while the int stays untouched.
        EXPECT_EQ(small, c.fitsInt ? static_cast<int>(c.asLong) : -1) << c.text;
    }
}

TEST_F(XmlConfig, OnlyNewOrChangedValuesRewriteTheFileAtDestruction)
{
    // Written on one line without a declaration, unlike the indented form the store writes. Any
    // save therefore changes the text, even when the values are the same, and a plain comparison
    // shows whether the file was rewritten.
    const std::string compact = "<root><path name=\"G\"><value name=\"s\" type=\"string\">a</value>"
                                "<value name=\"n\" type=\"Integer\">1</value><value name=\"e\" type=\"string\"/>"
                                "</path></root>";
    struct Case
    {
        const char* what;
        std::function<void(pmXMLConfig&)> act;
        bool rewrites;
    };
    const Case cases[] = {
        {"same values",
         [](pmXMLConfig& c) {
             EXPECT_TRUE(c.Write("G/s", "a"));
             EXPECT_TRUE(c.Write("/G/n", 1L));
             // The element has no text at all. Writing an empty string to it counts as the same
             // value, so it does not set the modified flag.
             EXPECT_TRUE(c.Write("G/e", ""));
         },
         false},
        {"failed write", [](pmXMLConfig& c) { EXPECT_FALSE(c.Write("G/s", 3L)); }, false},
        {"groups only",
         [](pmXMLConfig& c) {
             c.SetPath("/New/Deeper");
             // Reading through a path creates the group X in memory, as SetPath does. New groups
             // alone do not cause a save.
             c.Read("/X/y", wxString());
         },
         false},
        {"deletions",
         [](pmXMLConfig& c) {
             // Deletions do not set the modified flag. Without a Flush or some other change they
             // are lost when the store is destroyed.
             EXPECT_TRUE(c.DeleteEntry("G/s"));
             EXPECT_TRUE(c.DeleteGroup("G"));
         },
         false},
        {"renames",
         [](pmXMLConfig& c) {
             // RenameEntry and RenameGroup take plain names and work in the current group, so the
             // test enters G for the entry and returns to the root for the group. Like deletions,
             // renames alone are not saved at destruction.
             c.SetPath("G");
             EXPECT_TRUE(c.RenameEntry("s", "t"));
             c.SetRootPath();
             EXPECT_TRUE(c.RenameGroup("G", "H"));
         },
         false},
        {"changed value", [](pmXMLConfig& c) { EXPECT_TRUE(c.Write("G/s", "b")); }, true},
        {"value given to an empty entry", [](pmXMLConfig& c) { EXPECT_TRUE(c.Write("G/e", "x")); }, true},
        {"new entry", [](pmXMLConfig& c) { EXPECT_TRUE(c.Write("G/t", "a")); }, true},
    };
    for (const Case& c : cases)
    {
        writeFile(file, compact);
        // The temporary store lives until the end of this statement. Its destructor has run, with
        // or without a save, before the file is compared.
        c.act(*open());
        EXPECT_EQ(readFile(file) != compact, c.rewrites) << c.what;
    }
}

TEST_F(XmlConfig, FlushAlwaysWritesAndLeavesTheModifiedFlagSet)
{
    writeFile(file, "<root><value name=\"s\" type=\"string\">a</value>"
                    "<value name=\"t\" type=\"string\">b</value></root>");
    {
        auto cfg = open();
        // A deletion alone would not be saved at destruction, so finding it in the file shows that
        // Flush writes without looking at the modified flag.
        EXPECT_TRUE(cfg->DeleteEntry("t"));
        EXPECT_TRUE(cfg->Flush());
        EXPECT_EQ(readFile(file), kDeclaration + "<root>\n  <value name=\"s\" type=\"string\">a</value>\n</root>\n");
        EXPECT_TRUE(cfg->Write("s", "changed"));
        EXPECT_TRUE(cfg->Flush());
        // Nothing is changed in the store after the last Flush. The destructor still writes over
        // this text, because the flag set by Write stays set after a Flush.
        writeFile(file, "replaced meanwhile");
    }
    EXPECT_EQ(readFile(file), kDeclaration + "<root>\n  <value name=\"s\" type=\"string\">changed</value>\n</root>\n");
}

// Two windows of the program, each writing its whole record at every save:
// what one changed survives the other's later saves, unless the other changed
// it too, and then the later save wins. A file gone meanwhile is written whole.
TEST_F(XmlConfig, TwoStoresOverOneFileKeepEachOthersChanges)
{
    writeFile(file, "<root><path name=\"G\"><value name=\"a\" type=\"string\">1</value>"
                    "<value name=\"b\" type=\"string\">1</value><value name=\"n\" type=\"Integer\">1</value>"
                    "</path></root>");
    auto first = open();
    auto second = open();
    // Writes all three values, including those the store has not changed. A value equal to the one
    // the store already holds must not count as its own change, or each save would undo the other
    // store's work.
    const auto saveRecord = [](pmXMLConfig& store, const char* a, const char* b, long n) {
        EXPECT_TRUE(store.Write("/G/a", a));
        EXPECT_TRUE(store.Write("/G/b", b));
        EXPECT_TRUE(store.Write("/G/n", n));
        EXPECT_TRUE(store.Flush());
    };
    saveRecord(*first, "first", "1", 1);
    // The second store loaded a as "1" and writes "1" again, which is no change, so "first" from
    // the other store stays in the file. Its own changes are b and n.
    saveRecord(*second, "1", "second", 2);
    // Here b and n are still what the first store loaded. Writing them again must not bring the
    // old values back over "second" and 2.
    saveRecord(*first, "first", "1", 1);
    {
        auto reader = open();
        EXPECT_EQ(readString(*reader, "/G/a"), "first");
        EXPECT_EQ(readString(*reader, "/G/b"), "second");
        EXPECT_EQ(reader->ReadLong("/G/n", 0), 2);
    }
    // This time the first store does change b, so its later save wins over "second". Its n is
    // still the loaded 1, and the file keeps 2.
    saveRecord(*first, "first", "first again", 1);
    // Destruction saves once more, since the modified flag is still set. The reader opened next
    // checks that this last save undoes nothing either.
    first.reset();
    {
        auto reader = open();
        EXPECT_EQ(readString(*reader, "/G/b"), "first again") << "a change made by both: the later save wins";
        EXPECT_EQ(reader->ReadLong("/G/n", 0), 2);
    }
    ASSERT_EQ(::unlink(file.c_str()), 0);
    // With the file gone there is nothing to combine with, so the second store writes its own
    // values. That is why a is "1" again below and the other store's "first" is gone.
    saveRecord(*second, "1", "first again", 2);
    auto reader = open();
    EXPECT_EQ(readString(*reader, "/G/a"), "1");
    EXPECT_EQ(readString(*reader, "/G/b"), "first again");
    EXPECT_EQ(reader->ReadLong("/G/n", 0), 2);
}

TEST_F(XmlConfig, KeysWithAPathLeaveTheCurrentGroupAsItWas)
{
    auto cfg = open();
    EXPECT_TRUE(cfg->Write("A/x", "1"));
    EXPECT_EQ(cfg->GetPath(), "");
    // HasEntry looks for a name in the current group and does not resolve paths, whereas Read on
    // the next line does.
    EXPECT_FALSE(cfg->HasEntry("A/x"));
    EXPECT_EQ(readString(*cfg, "A/x"), "1");

    EXPECT_FALSE(cfg->HasGroup("B"));
    // Reading through a path walks into the group and creates it on the way. The read fails, yet B
    // exists afterwards.
    EXPECT_EQ(readString(*cfg, "B/y"), "<absent>");
    EXPECT_TRUE(cfg->HasGroup("B"));

    cfg->SetPath("/A/C");
    EXPECT_EQ(readString(*cfg, "../x"), "1");
    EXPECT_EQ(readString(*cfg, "/A/x"), "1");
    EXPECT_TRUE(cfg->DeleteGroup("/A"));
    // Restoring the current path brings back, empty, the group that was deleted under it.
    EXPECT_EQ(cfg->GetPath(), "/A/C");
    cfg->SetRootPath();
    EXPECT_TRUE(cfg->HasGroup("A"));
    EXPECT_EQ(cfg->GetNumberOfEntries(true), 0u);
}

TEST_F(XmlConfig, EnumerationAndCountsFollowTheDocument)
{
    auto cfg = open();
    cfg->Write("x", "1");
    cfg->Write("A/y", "2");
    cfg->SetPath("/A/B");
    cfg->SetPath("/A/C");
    cfg->Write("/A/z", 3L);
    cfg->Write("w", true);
    cfg->SetRootPath();

    EXPECT_EQ(entriesOf(*cfg), (std::vector<wxString>{"x"}));
    EXPECT_EQ(cfg->GetNumberOfGroups(false), 1u);
    // The three groups are A, A/B and A/C. The recursive entry count below is 4: x at the root, y
    // and z in A, and w in A/C.
    EXPECT_EQ(cfg->GetNumberOfGroups(true), 3u);
    EXPECT_EQ(cfg->GetNumberOfEntries(false), 1u);
    EXPECT_EQ(cfg->GetNumberOfEntries(true), 4u);

    cfg->SetPath("A");
    EXPECT_EQ(groupsOf(*cfg), (std::vector<wxString>{"B", "C"}));
    EXPECT_EQ(entriesOf(*cfg), (std::vector<wxString>{"y", "z"}));
    wxString name;
    // GetFirstGroup has to ignore the old value. The index holds the position of the next item: 1
    // after the first group, 2 after the second, and still 2 after the call that finds nothing.
    long index = 5;
    EXPECT_TRUE(cfg->GetFirstGroup(name, index));
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(cfg->GetNextGroup(name, index));
    EXPECT_EQ(name, "C");
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(cfg->GetNextGroup(name, index));
    EXPECT_EQ(index, 2);

    cfg->SetPath("/A/B");
    EXPECT_EQ(cfg->GetNumberOfGroups(true), 0u);
    EXPECT_EQ(cfg->GetNumberOfEntries(true), 0u);
    EXPECT_FALSE(cfg->GetFirstEntry(name, index));
}

TEST_F(XmlConfig, RenameRefusesTakenNamesAndDeleteTakesEverythingBelow)
{
    auto cfg = open();
    cfg->Write("a", "1");
    cfg->Write("b", "2");
    cfg->Write("G/c", "3");
    cfg->Write("G/D/d", "4");

    // The new name is compared without case, so "B" is taken by b. On the next line even another
    // spelling of the entry's own name counts as taken.
    EXPECT_FALSE(cfg->RenameEntry("a", "B"));
    EXPECT_FALSE(cfg->RenameEntry("a", "A"));
    EXPECT_FALSE(cfg->RenameEntry("a", ""));
    EXPECT_FALSE(cfg->RenameEntry("missing", "z"));
    EXPECT_FALSE(cfg->RenameEntry("G", "z"));
    EXPECT_TRUE(cfg->RenameEntry("A", "n"));
    EXPECT_EQ(readString(*cfg, "n"), "1");
    EXPECT_FALSE(cfg->HasEntry("a"));

    // The rename methods refuse an old name that contains a path, although DeleteEntry accepts one
    // further down. They also keep groups and entries apart, so b cannot be renamed as a group.
    EXPECT_FALSE(cfg->RenameGroup("G/D", "E"));
    EXPECT_FALSE(cfg->RenameEntry("G/c", "e"));
    EXPECT_FALSE(cfg->RenameGroup("b", "K"));
    EXPECT_TRUE(cfg->RenameGroup("g", "K"));
    EXPECT_EQ(readString(*cfg, "K/D/d"), "4");

    EXPECT_TRUE(cfg->DeleteEntry("K/c"));
    EXPECT_FALSE(cfg->DeleteEntry("K/c"));
    EXPECT_TRUE(cfg->HasGroup("K"));
    EXPECT_TRUE(cfg->DeleteGroup("k"));
    EXPECT_FALSE(cfg->DeleteGroup("K"));
    EXPECT_EQ(cfg->GetNumberOfGroups(true), 0u);
    // The renamed entry keeps its place: n is still listed before b, where a used to be.
    EXPECT_EQ(entriesOf(*cfg), (std::vector<wxString>{"n", "b"}));
}

TEST_F(XmlConfig, DeleteAllRemovesTheFileAndReportsWhenThereIsNone)
{
    auto cfg = open();
    cfg->Write("G/x", "1");
    ASSERT_TRUE(cfg->Flush());
    CapturedLog log;
    EXPECT_TRUE(cfg->DeleteAll());
    EXPECT_FALSE(exists(file));
    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(cfg->GetNumberOfGroups(true) + cfg->GetNumberOfEntries(true), 0u);

    // A missing file is logged but is no failure, so the result is still true. Error 2 is ENOENT.
    EXPECT_TRUE(cfg->DeleteAll());
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0], "can't delete user configuration file '" + file +
                                   "' (error 2: No such file or directory)");
    // DeleteAll does not stop the store from saving later: its destruction creates the file again
    // with an empty root.
    cfg.reset();
    EXPECT_EQ(readFile(file), kEmptyStore);
}

TEST_F(XmlConfig, AwkwardNamesAndValuesSurviveTheFile)
{
    const wxString special = wxString::FromUTF8("a&<>\"'b");
    const wxString unicode = wxString::FromUTF8("Grüße ✓ 日本 😀");
    const wxString huge(wxUniChar('y'), 1 << 20);
    // The "&amp;" is literal text and must come back as five characters. XML parsers turn a raw CR
    // LF into a single LF, and "]]>" may not stand unescaped in text, so these need care when
    // written. The huge value has 1,048,576 characters.
    const std::pair<wxString, wxString> values[] = {
        {special, special},
        {unicode, unicode},
        {"layout", " \t leading &amp; line\r\nbreaks ]]> trailing  "},
        {"blanks before markup", "  & <after blanks>"},
        {"newlines first", "\n\n  after newlines"},
        {"huge", huge},
        {"empty", ""},
    };
    {
        auto cfg = open();
        cfg->SetPath("/" + special + "/" + unicode);
        for (const auto& [name, value] : values)
            EXPECT_TRUE(cfg->Write(name, value)) << name;
        EXPECT_TRUE(cfg->Write("blank", "   "));
    }
    const std::string text = readFile(file);
    // Inside an attribute the double quote has to be escaped as well, because it would end the
    // attribute. In the element text checked next it is written as it is.
    EXPECT_NE(text.find("<path name=\"a&amp;&lt;&gt;&quot;'b\">"), std::string::npos);
    EXPECT_NE(text.find("<value name=\"a&amp;&lt;&gt;&quot;'b\" type=\"string\">a&amp;&lt;&gt;\"'b</value>"),
              std::string::npos);
    EXPECT_NE(text.find("<value name=\"empty\" type=\"string\"></value>"), std::string::npos);

    // The first round reads what Write produced, the second what the Flush of the first round
    // saved. Text that gained or lost an escape on each save would differ by then.
    for (int round = 0; round < 2; ++round)
    {
        auto cfg = open();
        cfg->SetPath("/" + special + "/" + unicode);
        // The comparison stands inside EXPECT_TRUE, so a failure prints the entry's name and not
        // the megabyte of text.
        for (const auto& [name, value] : values)
            EXPECT_TRUE(readString(*cfg, name) == value) << name;
        // Text that is only white space is dropped when the file is loaded.
        EXPECT_EQ(readString(*cfg, "blank"), "");
        ASSERT_TRUE(cfg->Flush());
    }
}

TEST_F(XmlConfig, CharactersXmlCannotCarryAreRefused)
{
    auto cfg = open();
    // XML 1.0 has no way to express the character 7, not even as a numeric reference. It is
    // refused in values and in names, for Write and for renaming alike.
    const wxString control = wxString::FromUTF8("bell\x07");
    EXPECT_TRUE(cfg->Write("ok", "fine"));
    EXPECT_FALSE(cfg->Write("k", control));
    EXPECT_FALSE(cfg->Write(control, "v"));
    EXPECT_FALSE(cfg->RenameEntry("ok", control));
    EXPECT_FALSE(cfg->HasEntry("k"));
    ASSERT_TRUE(cfg->Flush());
    const std::string good = readFile(file);

    // A group can be entered under any name, but a file that would not load back is not written.
    cfg->SetPath("/" + control);
    // The group with the control character makes the whole store unsaveable, and the file keeps
    // its last good content until the group is deleted.
    EXPECT_FALSE(cfg->Flush());
    EXPECT_EQ(readFile(file), good);
    // The group has to be left before it is deleted, since restoring the current path would create
    // it again.
    cfg->SetRootPath();
    EXPECT_TRUE(cfg->DeleteGroup(control));
    EXPECT_TRUE(cfg->Flush());
}

TEST_F(XmlConfig, AnotherRootElementAndForeignDeclarationsAreKeptInTheStoresFormat)
{
    // The byte E9 is é in ISO-8859-1 but not valid UTF-8 here, so reading it correctly depends on
    // the declared encoding. The saved file is UTF-8, keeps the comment and the root's name
    // config, and drops the DOCTYPE.
    writeFile(file, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                    "<!DOCTYPE config>\n"
                    "<!-- edited by hand -->\n"
                    "<config><value name=\"x\" type=\"string\">caf\xe9</value></config>");
    {
        auto cfg = open();
        EXPECT_EQ(readString(*cfg, "x"), wxString::FromUTF8("café"));
        EXPECT_TRUE(cfg->Write("y", wxString::FromUTF8("日本")));
    }
    EXPECT_EQ(readFile(file), kDeclaration +
                                  "<!-- edited by hand -->\n"
                                  "<config>\n"
                                  "  <value name=\"x\" type=\"string\">café</value>\n"
                                  "  <value name=\"y\" type=\"string\">日本</value>\n"
                                  "</config>\n");
}

TEST_F(XmlConfig, ASaveThatCannotCompleteKeepsThePreviousFile)
{
    {
        auto cfg = open();
        cfg->Write("small", "x");
    }
    // A mode that file creation would not give under the usual umask. If a save replaced the file
    // without carrying the mode over, the check near the end would notice.
    chmod(file.c_str(), 0604);
    const std::string before = readFile(file);

    auto cfg = open();
    cfg->Write("big", wxString(wxUniChar('x'), 100000));
    {
        FileSizeLimit fullDisk(4096);
        EXPECT_FALSE(cfg->Flush());
        // The destructor tries to save as well, so the store must be destroyed while the limit
        // still holds. Outside this scope that save would succeed and change the file.
        cfg.reset();
    }
    EXPECT_EQ(readFile(file), before);
    // The failed save must leave nothing else in the directory, such as a partly written file.
    EXPECT_EQ(treeOf(dir.path()), std::vector<std::string>{"quarvel.xml"});

    cfg = open();
    cfg->Write("big", "now it fits");
    EXPECT_TRUE(cfg->Flush());
    struct stat status;
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u);
    EXPECT_EQ(readString(*open(), "big"), "now it fits");
    EXPECT_EQ(treeOf(dir.path()), std::vector<std::string>{"quarvel.xml"});
}

TEST_F(XmlConfig, ASaveIntoAMissingDirectoryFails)
{
    pmXMLConfig cfg("", "", wxString::FromUTF8(dir / "missing/quarvel.xml"), "");
    EXPECT_TRUE(cfg.Write("x", "1"));
    EXPECT_FALSE(cfg.Flush());
    // The failed save leaves the value in memory, where it can still be read.
    EXPECT_EQ(readString(cfg, "x"), "1");
}

TEST_F(XmlConfig, AnUnreadableFileIsKeptBesideTheNewOneWithOneWarning)
{
    // The empty element opens level 1001.
    const std::string tooDeep =
        "<root>" + repeat("<path name=\"a\">", 999) + "<value/>" + repeat("</path>", 999) + "</root>";
    // In order: no markup, a missing end tag, a mismatched end tag, bytes that are not UTF-8, two
    // root elements, and nesting one level too deep. With the root as level 1, the 999 groups
    // reach level 1000.
    const std::string contents[] = {
        "not XML at all", "<root><value name=\"x\" type=\"string\">1</value>", "<root></toor>",
        "<root>\xff\xfe</root>", "<root/><second/>", tooDeep,
    };
    const std::string copy = file + ".bad";
    for (const std::string& content : contents)
    {
        // Shortened because the deeply nested document is many thousands of characters long.
        SCOPED_TRACE(content.substr(0, 40));
        writeFile(file, content);
        CapturedLog log;
        {
            auto cfg = open();
            EXPECT_EQ(cfg->GetNumberOfGroups(true) + cfg->GetNumberOfEntries(true), 0u);
            // An assertion that stops the test here, because the next lines use messages[0].
            ASSERT_EQ(log.messages.size(), 1u);
            EXPECT_NE(log.messages[0].find("'" + file + "'"), std::string::npos) << log.messages[0];
            EXPECT_NE(log.messages[0].find("'" + copy + "'"), std::string::npos) << log.messages[0];
            // From the second round on, a copy from the round before already exists. The new
            // content must replace it.
            EXPECT_EQ(readFile(copy), content);
            EXPECT_TRUE(cfg->Write("x", "new"));
        }
        EXPECT_EQ(readString(*open(), "x"), "new");
        // Still one message: the save at destruction and the loading of the new file add none.
        EXPECT_EQ(log.messages.size(), 1u);
    }
}

TEST_F(XmlConfig, AnEmptyFileIsReplacedSilently)
{
    for (const std::string content : {"", " \n\t\r\n"})
    {
        writeFile(file, content);
        CapturedLog log;
        open();
        EXPECT_EQ(readFile(file), kEmptyStore);
        EXPECT_TRUE(log.messages.empty());
        EXPECT_FALSE(exists(file + ".bad"));
    }
}

TEST_F(XmlConfig, AnUnreadableFileThatCannotBeCopiedIsLeftAlone)
{
    writeFile(file, "<root>");
    // A directory in the place of the copy makes the copying fail, even for root.
    mkdir((file + ".bad").c_str(), 0700);
    CapturedLog log;
    {
        auto cfg = open();
        ASSERT_EQ(log.messages.size(), 1u);
        EXPECT_NE(log.messages[0].find("left as it is"), std::string::npos) << log.messages[0];
        EXPECT_TRUE(cfg->Write("x", "1"));
        // With no copy made, the file on disk is the sole record of the old content. The store
        // accepts values in memory but refuses to write them, at destruction too.
        EXPECT_FALSE(cfg->Flush());
    }
    EXPECT_EQ(readFile(file), "<root>");
}

TEST_F(XmlConfig, AFileThatCannotBeReadIsLeftAlone)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root from reading";
    writeFile(file, "<root/>");
    // Writing is allowed and reading is not. A store that took the unreadable file for an empty
    // one could overwrite it, so Flush has to fail.
    chmod(file.c_str(), 0200);
    CapturedLog log;
    {
        auto cfg = open();
        EXPECT_EQ(log.messages.size(), 1u);
        EXPECT_TRUE(cfg->Write("x", "1"));
        EXPECT_FALSE(cfg->Flush());
    }
    // Reading must be allowed again before the test itself can look at the file.
    chmod(file.c_str(), 0600);
    EXPECT_EQ(readFile(file), "<root/>");
}

TEST_F(XmlConfig, NestingUpToAThousandLevelsLoadsAndDeeperNeverCrashes)
{
    // The root and 999 groups make exactly 1000 levels, the deepest document that loads. The
    // failing document in the test of unreadable files has one level more.
    writeFile(file, "<root>" + repeat("<path name=\"a\">", 999) + repeat("</path>", 999) + "</root>");
    {
        auto cfg = open();
        EXPECT_EQ(cfg->GetNumberOfGroups(true), 999u);
        EXPECT_TRUE(cfg->Flush());
    }
    // The first document is well formed and merely too deep. The second is never closed, and its
    // tags contain a quoted '>' that does not end them, so a depth check must take account of
    // quotes.
    for (const std::string& content : {"<root>" + repeat("<a>", 200000) + repeat("</a>", 200000) + "</root>",
                                       "<root>" + repeat("<a b='>'>", 200000)})
    {
        writeFile(file, content);
        CapturedLog log;
        auto cfg = open();
        EXPECT_EQ(cfg->GetNumberOfGroups(true) + cfg->GetNumberOfEntries(true), 0u);
        EXPECT_EQ(log.messages.size(), 1u);
    }

    auto cfg = open();
    ASSERT_TRUE(cfg->Flush());
    const std::string flushed = readFile(file);
    // SetPath has no depth limit in memory, so 200000 nested groups come into being here.
    // Counting, saving and destroying must all manage this chain without running out of stack.
    cfg->SetPath(repeat("/deep", 200000));
    EXPECT_TRUE(cfg->Write("x", "1"));
    cfg->SetRootPath();
    EXPECT_EQ(cfg->GetNumberOfGroups(true), 200000u);
    EXPECT_EQ(cfg->GetNumberOfEntries(true), 1u);
    // A file this deep would not load back, so it is not written. The destruction below leaves the
    // file alone too, although the store has a new entry.
    EXPECT_FALSE(cfg->Flush());
    cfg.reset();
    EXPECT_EQ(readFile(file), flushed);
}

TEST_F(XmlConfig, AStoreOverAStreamSavesUnderTheApplicationsName)
{
    wxAppConsole* app = wxAppConsole::GetInstance();
    ASSERT_NE(app, nullptr);
    const wxString appName = app->GetAppName();
    // A store built on a stream has no file name of its own and saves under the application's
    // name. Setting that name to a full path sends the save into the test's directory.
    app->SetAppName(wxString::FromUTF8(file));
    {
        const std::string xml = "<root><value name=\"x\" type=\"string\">1</value></root>";
        wxMemoryInputStream stream(xml.data(), xml.size());
        pmXMLConfig cfg(stream);
        EXPECT_EQ(readString(cfg, "x"), "1");
    }
    // The store only read from the stream and changed nothing, so its destruction wrote no file.
    EXPECT_FALSE(exists(file));
    {
        wxMemoryInputStream stream("garbage", 7);
        // Content that cannot be parsed leaves an empty store that still accepts values and saves
        // them.
        pmXMLConfig cfg(stream);
        EXPECT_TRUE(cfg.Write("y", "2"));
    }
    // The name is put back after the second store is gone, because its destructor still needs the
    // changed name to save to the test's file.
    app->SetAppName(appName);
    EXPECT_EQ(readString(*open(), "y"), "2");
}
