// Escaping of the characters that must not reach a terminal or the log raw.
#include "job/PrintableLine.h"

#include <algorithm>

namespace
{
// The toolkit's file name conversion keeps a byte that is no UTF-8 as this
// stand-in plus the byte (see keepFileNameBytes).
constexpr wxUint32 ByteStandIns = 0x100000;

bool mustEscape(wxUint32 c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0)  // C0, DEL, C1
           || c == 0x2028 || c == 0x2029        // line and paragraph separators
           // Marks and overrides that reorder the text around them.
           || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069)
           // Surrogates and what lies beyond Unicode: no valid UTF-8 for them.
           || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF
           // A name's bytes that are no UTF-8.
           || (c >= ByteStandIns && c < ByteStandIns + 0x100);
}

wxString escaped(wxUint32 c)
{
    switch (c)
    {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    case 0x1B: return "\\e";
    }
    if (c < 0x80)
        return wxString::Format("\\x%02x", c);
    if (c >= ByteStandIns && c < ByteStandIns + 0x100)
        return wxString::Format("\\x%02x", c - ByteStandIns);  // the byte itself
    if (c <= 0xFFFF)
        return wxString::Format("\\u%04x", c);
    return wxString::Format("\\U%08x", c);
}
} // namespace

wxString printableLine(const wxString& line)
{
    // Nearly every line is shown as it is; the window takes 100,000 at a time.
    if (std::none_of(line.begin(), line.end(), [](wxUniChar c) { return mustEscape(c.GetValue()); }))
        return line;
    wxString shown;
    shown.reserve(line.length());
    for (const wxUniChar c : line)
    {
        if (mustEscape(c.GetValue()))
            shown += escaped(c.GetValue());
        else
            shown += c;
    }
    return shown;
}
