// libFuzzer target for the settings record's text encodings: lists ("a | b | c") and window pairs ("(800,600)").
// sources: src/settings/wxMorvantaCfg.cpp src/settings/pmxmlconfig.cpp
// wx: base,xml
// libs: -lexpat
// options: -max_len=4096 -timeout=20
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/string.h>

#include "settings/wxMorvantaCfg.h"

namespace
{

[[noreturn]] void violated(const std::string& what)
{
    std::fprintf(stderr, "invariant violated: %s\n", what.c_str());
    std::abort();
}

void require(bool condition, const char* what, const wxString& detail = wxString())
{
    if (!condition)
        violated(detail.empty() ? std::string(what) : std::string(what) + ": '" + detail.utf8_string() + "'");
}

// The characters the record trims from list items (the toolkit's Trim: ASCII white space).
bool isTrimmed(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

wxString trimmed(const wxString& text)
{
    size_t begin = 0;
    size_t end = text.length();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

wxString joined(const wxArrayString& list)
{
    wxString all;
    for (size_t i = 0; i < list.size(); ++i)
        all << (i ? "\n" : "") << list[i];
    return all;
}

// Valid UTF-8 is taken as such; anything else byte by byte, so that every input is some text.
wxString textOf(const uint8_t* data, size_t size)
{
    wxString text = wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    if (text.empty() && size > 0)
        text = wxString::From8BitData(reinterpret_cast<const char*>(data), size);
    return text;
}

bool isAscii(const wxString& text)
{
    for (wxUniChar c : text)
        if (c.GetValue() > 0x7F)
            return false;
    return true;
}

// What the record promises for "(a,b)": the text after the first '(' up to the next ')',
// split at its first ',', each side read as strtol reads a number (0 when absent).
void expectedPair(const wxString& stored, int& first, int& second)
{
    const wxScopedCharBuffer utf8 = stored.utf8_str();
    const std::string text(utf8.data(), utf8.length());
    const size_t open = text.find('(');
    std::string inner = open == std::string::npos ? std::string() : text.substr(open + 1);
    inner = inner.substr(0, inner.find(')'));
    const size_t comma = inner.find(',');
    const std::string a = inner.substr(0, comma);
    const std::string b = comma == std::string::npos ? std::string() : inner.substr(comma + 1);
    first = static_cast<int>(std::strtol(a.c_str(), nullptr, 10));
    second = static_cast<int>(std::strtol(b.c_str(), nullptr, 10));
}

wxMorvantaCfg* gCfg = nullptr;

void checkListDecoding(const wxString& stored, wxChar separator)
{
    wxMorvantaCfg& cfg = *gCfg;
    wxArrayString list;
    cfg.readListFromString(list, stored);
    size_t separators = 0;
    for (wxUniChar c : stored)
        separators += c == separator;
    require(list.size() <= separators + 1, "no more items than pieces", stored);
    for (const wxString& item : list)
    {
        require(item.Find(separator) == wxNOT_FOUND, "an item holds no separator", item);
        require(item == trimmed(item), "an item has no surrounding blanks", item);
    }
    // What was read is written and read back unchanged; a single empty item is the one
    // list the encoding cannot tell from no list at all.
    if (list.size() == 1 && list[0].empty())
        return;
    wxString encoded;
    cfg.writeListToString(list, encoded);
    wxArrayString again;
    cfg.readListFromString(again, encoded);
    require(again == list, "a decoded list reads back after encoding", stored);
}

// Items from the input's lines, made encodable: no separator, no surrounding blanks.
void checkListRoundTrip(const wxString& text, wxChar separator)
{
    wxMorvantaCfg& cfg = *gCfg;
    wxArrayString items;
    wxString expected;
    for (wxString item : wxSplit(text, '\n', '\0'))
    {
        item.Replace(wxString(separator), "");
        item = trimmed(item);
        expected << (items.empty() ? "" : wxString(" ") + separator + " ") << item;
        items.Add(item);
    }
    if (items.empty() || (items.size() == 1 && items[0].empty()))
        return;
    wxString encoded = "stale";
    cfg.writeListToString(items, encoded);
    require(encoded == expected, "items are joined by ' | '", joined(items));
    wxArrayString decoded;
    cfg.readListFromString(decoded, encoded);
    require(decoded == items, "an encoded list reads back", joined(items));
}

void checkWindowPairs(const wxString& stored, const int sentinels[4])
{
    wxMorvantaCfg& cfg = *gCfg;
    cfg.windowWidth = sentinels[0];
    cfg.windowHeight = sentinels[1];
    cfg.windowX = sentinels[2];
    cfg.windowY = sentinels[3];
    cfg.parseWndSize(stored);
    require(cfg.windowX == sentinels[2] && cfg.windowY == sentinels[3], "reading a size leaves the position", stored);
    const int width = cfg.windowWidth;
    const int height = cfg.windowHeight;
    cfg.parseWndPosition(stored);
    require(cfg.windowWidth == width && cfg.windowHeight == height, "reading a position leaves the size", stored);
    require(cfg.windowX == width && cfg.windowY == height, "a size and a position are read alike", stored);
    if (isAscii(stored))
    {
        int first, second;
        expectedPair(stored, first, second);
        require(width == first && height == second, "the pair is read as strtol reads its numbers", stored);
    }

    // Any numbers are written and read back.
    cfg.windowWidth = sentinels[0];
    cfg.windowHeight = sentinels[1];
    cfg.windowX = sentinels[2];
    cfg.windowY = sentinels[3];
    wxString size = "stale", position = "stale";
    cfg.writeWndSize(size);
    cfg.writeWndPosition(position);
    cfg.windowWidth = cfg.windowHeight = cfg.windowX = cfg.windowY = INT_MIN + 1;
    cfg.parseWndSize(size);
    cfg.parseWndPosition(position);
    require(cfg.windowWidth == sentinels[0] && cfg.windowHeight == sentinels[1], "a written size reads back", size);
    require(cfg.windowX == sentinels[2] && cfg.windowY == sentinels[3], "a written position reads back", position);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static wxInitializer toolkit;
    require(toolkit.IsOk(), "the toolkit starts");
    wxLog::EnableLogging(false);
    // Never deleted: its destructor would save to the toolkit's global store.
    gCfg = new wxMorvantaCfg;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the separator, the next sixteen the window numbers; all of it is the text.
    static const wxChar separators[] = {'|', '|', '|', ';', ',', '/', 0x00A6, 0x2016};
    const wxChar separator = size > 0 ? separators[data[0] % (sizeof separators / sizeof separators[0])] : '|';
    int sentinels[4] = {800, 600, -1, -1};
    if (size >= 17)
        std::memcpy(sentinels, data + 1, sizeof sentinels);
    const wxString text = textOf(data, size);

    gCfg->listSeparator = separator;
    checkListDecoding(text, separator);
    checkListRoundTrip(text, separator);
    gCfg->listSeparator = '|';
    checkWindowPairs(text, sentinels);
    return 0;
}
