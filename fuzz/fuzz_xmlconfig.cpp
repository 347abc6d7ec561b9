// libFuzzer target for the XML configuration store: any file loads, and what is written reads back after a save.
// sources: src/settings/pmxmlconfig.cpp
// wx: base,xml
// libs: -lexpat
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/string.h>

#include "settings/pmxmlconfig.h"

namespace
{

// Scratch directory and file shared by the whole run. They are globals because removeScratch, as
// an exit handler, takes no arguments.
std::string gDirectory;
std::string gFile;

// The files go first, since rmdir removes only an empty directory. Results are ignored: a ".bad"
// sibling need not exist.
void removeScratch()
{
    std::remove(gFile.c_str());
    std::remove((gFile + ".bad").c_str());
    rmdir(gDirectory.c_str());
}

// Reports which invariant broke, then crashes so that libFuzzer keeps the input.
void require(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "invariant violated: %s\n", what);
        std::abort();
    }
}

// Takes bytes from the front of the input as it is consumed.
class Input
{
public:
    Input(const uint8_t* data, size_t size) : data(data), size(size) {}

    // take() has already moved data past the byte, so the byte just consumed is data[-1].
    // Exhausted input gives 0.
    uint8_t byte() { return take(1) ? data[-1] : 0; }

    template <typename T>
    T number()
    {
        // With fewer bytes left than T needs, the result is zero and nothing is consumed. The copy
        // goes through memcpy because the input has no alignment guarantee.
        T value{};
        if (take(sizeof value))
            std::memcpy(&value, data - sizeof value, sizeof value);
        return value;
    }

    // Text over an alphabet that holds XML's special characters and non-ASCII letters.
    wxString text(size_t most)
    {
        static const char* const pieces[] = {"a", "Z", "0", " ", "&", "<", ">", "\"", "'", "\t", "\n", "\r",
                                             "]]>", "/", ".", "\xc3\xa9", "\xe2\x9c\x93", "\xf0\x9f\x98\x80"};
        std::string utf8;
        // The limit counts pieces, not characters, as "]]>" adds three. With most = 6, a byte of
        // 13 gives 13 % 7 = 6 pieces; a piece byte of 20 gives 20 % 18 = 2, which is "0".
        for (size_t length = byte() % (most + 1); length > 0; --length)
            utf8 += pieces[byte() % (sizeof pieces / sizeof pieces[0])];
        return wxString::FromUTF8(utf8);
    }

private:
    bool take(size_t count)
    {
        // All or nothing: a request that does not fit leaves the position where it was.
        if (size < count)
            return false;
        data += count;
        size -= count;
        return true;
    }

    // Borrowed from the caller and never freed here, so the buffer must outlive this object.
    const uint8_t* data;
    size_t size;
};

// False for names that a path lookup would take as something other than one child of the current
// group.
bool isPlainName(const wxString& name)
{
    return !name.empty() && name != "." && name != ".." && name.Find('/') == wxNOT_FOUND;
}

// Reads every entry with every type below the current group; a typed read succeeds exactly
// for the type the entry reports.
void readEverything(pmXMLConfig& cfg, int depth, int& budget)
{
    // The budget is passed by reference, so entries and groups at all depths draw on one allowance
    // and a broad tree ends the walk as surely as a deep one.
    wxString name;
    long index;
    for (bool more = cfg.GetFirstEntry(name, index); more && budget-- > 0; more = cfg.GetNextEntry(name, index))
    {
        wxString text;
        long number;
        int small;
        double real;
        bool flag;
        // The reads come before the name check, so odd names still go through the lookup; only the
        // comparisons below are limited to plain names.
        const bool asString = cfg.Read(name, &text);
        const bool asLong = cfg.Read(name, &number);
        const bool asDouble = cfg.Read(name, &real);
        const bool asBool = cfg.Read(name, &flag);
        const bool asInt = cfg.DoReadInt(name, &small);
        if (!isPlainName(name))
            continue;
        const wxConfigBase::EntryType type = cfg.GetEntryType(name);
        require(asString == (type == wxConfigBase::Type_String), "string read matches the entry type");
        require(asLong == (type == wxConfigBase::Type_Integer), "integer read matches the entry type");
        require(asDouble == (type == wxConfigBase::Type_Float), "float read matches the entry type");
        require(asBool == (type == wxConfigBase::Type_Boolean), "boolean read matches the entry type");
        // An int read may fail where the long read succeeds, but not the reverse. Testing asLong
        // first keeps number from being compared while unset.
        require(!asInt || (asLong && number == small), "int read agrees with the long read");
        require(cfg.HasEntry(name), "an enumerated entry exists");
    }
    if (depth == 0)
        return;
    // Names are collected before descending, because SetPath changes the group that the
    // enumeration walks.
    std::vector<wxString> groups;
    for (bool more = cfg.GetFirstGroup(name, index); more && budget-- > 0; more = cfg.GetNextGroup(name, index))
        if (isPlainName(name))
            groups.push_back(name);
    const wxString here = cfg.GetPath();
    for (const wxString& group : groups)
    {
        require(cfg.HasGroup(group), "an enumerated group exists");
        cfg.SetPath(group);
        readEverything(cfg, depth - 1, budget);
        // Going back by the saved path, not by "..", restores the group whatever the recursion
        // did; an empty path is replaced by the root's "/".
        cfg.SetPath(here.empty() ? wxString("/") : here);
    }
}

std::unique_ptr<pmXMLConfig> openStore()
{
    auto cfg = std::make_unique<pmXMLConfig>("", "", wxString::FromUTF8(gFile), "");
    // Expansion would put environment values into the strings read, and results would then depend
    // on the machine.
    cfg->SetExpandEnvVars(false);
    return cfg;
}

bool isBlank(const wxString& text)
{
    return text.find_first_not_of(" \t\r\n") == wxString::npos;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Static, so the toolkit stays up between inputs; the destructor would shut it down.
    static wxInitializer toolkit;
    require(toolkit.IsOk(), "the toolkit starts");
    // Warnings about unreadable files would flood the output.
    wxLog::EnableLogging(false);
    // Memory-backed when possible: every save reaches the disk with fsync.
    gDirectory = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    gDirectory += "/fuzz-xmlconfig-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer.
    require(mkdtemp(gDirectory.data()) != nullptr, "a scratch directory");
    gFile = gDirectory + "/quarvel.xml";
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first bytes choose what is written; all of the input is the file.
    Input choices(data, size);
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before openStore reads it.
    std::ofstream(gFile, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);

    // Plain names: a '/' would make them paths.
    wxString group = "written " + choices.text(6);
    // The leading "t" keeps the name from being empty or equal to "long", "int", "double", "bool"
    // or "gone", which are written to the same group.
    wxString textName = "t" + choices.text(8);
    group.Replace("/", "_");
    textName.Replace("/", "_");
    const wxString textValue = choices.text(40);
    const long longValue = choices.number<long>();
    const int intValue = choices.number<int>();
    const double doubleValue = choices.number<double>();
    const bool boolValue = choices.byte() & 1;

    size_t groups;
    size_t entries;
    {
        // This scope destroys the first store before the file is opened again, so the checks after
        // it rely on what was saved.
        auto cfg = openStore();
        int budget = 5000;
        readEverything(*cfg, 16, budget);

        cfg->SetRootPath();
        // A hand-edited file may hold the name more than once.
        while (cfg->DeleteGroup(group))
        {
        }
        require(!cfg->HasGroup(group), "a deleted group is gone");
        // The group was deleted above, so the entries are new; a leftover of another type would
        // make a write fail.
        cfg->SetPath(group);
        require(cfg->Write(textName, textValue), "a string is written to a new entry");
        require(cfg->Write("long", longValue), "a long is written to a new entry");
        require(cfg->DoWriteInt("int", intValue), "an int is written to a new entry");
        require(cfg->Write("double", doubleValue), "a double is written to a new entry");
        require(cfg->Write("bool", boolValue), "a boolean is written to a new entry");
        require(!cfg->Write("bool", longValue), "an entry keeps its first type");
        require(cfg->Write("gone", "x") && cfg->DeleteEntry("gone") && !cfg->HasEntry("gone"),
                "a deleted entry is gone");
        cfg->SetRootPath();
        // Counted recursively after the last change, so the totals also cover what the input file
        // brought in.
        groups = cfg->GetNumberOfGroups(true);
        entries = cfg->GetNumberOfEntries(true);
        require(cfg->Flush(), "the document is saved");
    }

    auto cfg = openStore();
    require(cfg->GetNumberOfGroups(true) == groups, "the saved file holds every group");
    require(cfg->GetNumberOfEntries(true) == entries, "the saved file holds every entry");
    cfg->SetPath(group);
    wxString text;
    long number = 0;
    int small = 0;
    double real = 0;
    // Starts as the opposite value, so a read that reports success without storing anything is
    // caught.
    bool flag = !boolValue;
    require(cfg->Read(textName, &text) && text == (isBlank(textValue) ? wxString() : textValue),
            "the string reads back");
    require(cfg->Read("long", &number) && number == longValue, "the long reads back");
    require(cfg->DoReadInt("int", &small) && small == intValue, "the int reads back");
    // Compared as text with six decimals: 0.1234567 and 0.123457 both give 0.123457. Text also
    // lets a NaN match itself, which == would not.
    require(cfg->Read("double", &real) &&
                wxString::FromCDouble(real, 6) == wxString::FromCDouble(doubleValue, 6),
            "the double reads back to the same text");
    require(cfg->Read("bool", &flag) && flag == boolValue, "the boolean reads back");
    return 0;
}
