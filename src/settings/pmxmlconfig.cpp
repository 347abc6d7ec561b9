// pmXMLConfig: groups and typed entries kept in an XML document and saved as a whole to one file.
#include "settings/pmxmlconfig.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <expat.h>

#include <wx/app.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/tokenzr.h>
#include <wx/xlocale.h>

namespace
{

const wxString kRootElement = "root";
const wxString kPathElement = "path";
const wxString kValueElement = "value";
const wxString kNameAttribute = "name";
const wxString kTypeAttribute = "type";

// Indexed by wxConfigBase::EntryType.
const wxString kTypeWords[] = {"unknown", "string", "bool", "Integer", "Float"};

// Documents nested deeper are refused on loading and never written: the file grows with the
// square of the depth (two spaces of indentation per level), and the toolkit's XML writer
// recurses once per level.
constexpr size_t kMaxNesting = 1000;

bool IsElement(const wxXmlNode* node, const wxString& elementName)
{
    return node->GetType() == wxXML_ELEMENT_NODE && node->GetName() == elementName;
}

// Every lookup of a group or an entry. An empty name is never found.
wxXmlNode* FindChildTagWithName(wxXmlNode* node, const wxString& elementName, const wxString& name)
{
    if (!node || name.empty())
        return nullptr;
    for (wxXmlNode* child = node->GetChildren(); child; child = child->GetNext())
    {
        wxString childName;
        if (IsElement(child, elementName) && child->GetAttribute(kNameAttribute, &childName) &&
            childName.IsSameAs(name, false))
            return child;
    }
    return nullptr;
}

// The index-th element child named elementName: its name goes to name, index moves past it.
bool NthChild(const wxXmlNode* node, const wxString& elementName, wxString& name, long& index)
{
    long position = 0;
    for (const wxXmlNode* child = node->GetChildren(); child; child = child->GetNext())
    {
        if (!IsElement(child, elementName))
            continue;
        if (position++ == index)
        {
            index = position;
            name = child->GetAttribute(kNameAttribute);
            return child->HasAttribute(kNameAttribute);
        }
    }
    return false;
}

// Element children named elementName of node and, when recursive, of all groups below it.
size_t CountChildren(const wxXmlNode* node, const wxString& elementName, bool recursive)
{
    size_t count = 0;
    std::vector<const wxXmlNode*> pending{node};
    while (!pending.empty())
    {
        const wxXmlNode* group = pending.back();
        pending.pop_back();
        for (const wxXmlNode* child = group->GetChildren(); child; child = child->GetNext())
        {
            if (IsElement(child, elementName))
                ++count;
            if (recursive && IsElement(child, kPathElement))
                pending.push_back(child);
        }
    }
    return count;
}

// wxSplitPath's rules, except that "." is dropped whole: the toolkit's own function keeps it
// as the start of the next component ("/A/./B" becomes A and ".B").
wxArrayString SplitPath(const wxString& path)
{
    wxArrayString components;
    for (const wxString& step : wxStringTokenize(path, "/", wxTOKEN_STRTOK))
    {
        if (step == ".")
            continue;
        if (step != "..")
            components.push_back(step);
        else if (!components.empty())
            components.pop_back();
        else
            wxLogWarning(_("'%s' has extra '..', ignored."), path);
    }
    return components;
}

wxConfigBase::EntryType TypeOfWord(const wxString& word)
{
    for (int type = wxConfigBase::Type_String; type <= wxConfigBase::Type_Float; ++type)
        if (word == kTypeWords[type])
            return static_cast<wxConfigBase::EntryType>(type);
    return wxConfigBase::Type_Unknown;
}

// Characters XML 1.0 can carry at all, escaped or not.
bool IsXmlText(const wxString& text)
{
    for (wxUniChar c : text)
    {
        const wxUint32 v = c.GetValue();
        const bool allowed = v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) ||
                             (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF);
        if (!allowed)
            return false;
    }
    return true;
}

bool IsBlank(const std::string& text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

void SetName(wxXmlNode* node, const wxString& name)
{
    for (wxXmlAttribute* attribute = node->GetAttributes(); attribute; attribute = attribute->GetNext())
        if (attribute->GetName() == kNameAttribute)
            attribute->SetValue(name);
}

// Deletes a detached subtree leaves first, so no depth reaches the recursive node destructor.
void DestroyTree(wxXmlNode* top)
{
    wxXmlNode* node = top;
    while (node)
    {
        if (wxXmlNode* child = node->GetChildren())
        {
            node = child;
            continue;
        }
        wxXmlNode* parent = node == top ? nullptr : node->GetParent();
        if (parent)
            parent->RemoveChild(node);
        delete node;
        node = parent;
    }
}

struct TreeDeleter
{
    void operator()(wxXmlNode* node) const { DestroyTree(node); }
};

bool Discard(wxXmlNode* parent, wxXmlNode* child)
{
    if (!child)
        return false;
    parent->RemoveChild(child);
    DestroyTree(child);
    return true;
}

// Builds the document from the parser's events. The toolkit's own loader is not used: it
// feeds the parser 1 KB at a time and copies the whole text node again at every piece,
// which takes seconds for a value of a megabyte, and it drops white space piece by piece,
// which loses the leading blanks of text such as " &amp;".
class TreeBuilder
{
public:
    TreeBuilder() : top(new wxXmlNode(wxXML_DOCUMENT_NODE, wxString())) { open.push_back({top.get(), nullptr}); }

    bool Parse(const std::string& data)
    {
        const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> owner(
            XML_ParserCreate(nullptr), XML_ParserFree);
        parser = owner.get();
        if (!parser)
            return false;
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, OnStart, OnEnd);
        XML_SetCharacterDataHandler(parser, OnText);
        XML_SetCommentHandler(parser, OnComment);
        XML_SetProcessingInstructionHandler(parser, OnInstruction);
        constexpr size_t kPiece = 1 << 20;
        size_t at = 0;
        do
        {
            const size_t length = std::min(kPiece, data.size() - at);
            const bool last = at + length == data.size();
            if (XML_Parse(parser, data.data() + at, static_cast<int>(length), last) != XML_STATUS_OK)
                return false;
            at += length;
        } while (at < data.size());
        return true;
    }

    wxXmlNode* Release() { return top.release(); }

private:
    // Null once parsing was stopped: the parser may still deliver a few events after that.
    static TreeBuilder* Of(void* self)
    {
        auto* builder = static_cast<TreeBuilder*>(self);
        return builder->stopped ? nullptr : builder;
    }

    static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        TreeBuilder* builder = Of(self);
        if (!builder)
            return;
        builder->FlushText();
        if (builder->open.size() > kMaxNesting)
        {
            builder->stopped = true;
            XML_StopParser(builder->parser, XML_FALSE);
            return;
        }
        size_t count = 0;
        while (attributes[count])
            count += 2;
        // Built from the last one, as the toolkit's AddAttribute walks the whole list each time.
        wxXmlAttribute* list = nullptr;
        for (size_t i = count; i > 0; i -= 2)
            list = new wxXmlAttribute(wxString::FromUTF8(attributes[i - 2]), wxString::FromUTF8(attributes[i - 1]),
                                      list);
        wxXmlNode* element = new wxXmlNode(nullptr, wxXML_ELEMENT_NODE, wxString::FromUTF8(name), wxString(), list);
        builder->Append(element);
        builder->open.push_back({element, nullptr});
    }

    static void XMLCALL OnEnd(void* self, const XML_Char*)
    {
        if (TreeBuilder* builder = Of(self))
        {
            builder->FlushText();
            builder->open.pop_back();
        }
    }

    static void XMLCALL OnText(void* self, const XML_Char* text, int length)
    {
        if (TreeBuilder* builder = Of(self))
            builder->text.append(text, length);
    }

    static void XMLCALL OnComment(void* self, const XML_Char* text)
    {
        if (TreeBuilder* builder = Of(self))
        {
            builder->FlushText();
            builder->Append(new wxXmlNode(wxXML_COMMENT_NODE, wxString(), wxString::FromUTF8(text)));
        }
    }

    static void XMLCALL OnInstruction(void* self, const XML_Char* target, const XML_Char* data)
    {
        if (TreeBuilder* builder = Of(self))
        {
            builder->FlushText();
            builder->Append(new wxXmlNode(wxXML_PI_NODE, wxString::FromUTF8(target), wxString::FromUTF8(data)));
        }
    }

    // Appends in constant time: the toolkit's AddChild walks all earlier children.
    void Append(wxXmlNode* node)
    {
        Open& parent = open.back();
        node->SetParent(parent.element);
        if (parent.lastChild)
            parent.lastChild->SetNext(node);
        else
            parent.element->SetChildren(node);
        parent.lastChild = node;
    }

    // Text that is white space as a whole, such as the indentation, is dropped.
    void FlushText()
    {
        if (!IsBlank(text))
            Append(new wxXmlNode(wxXML_TEXT_NODE, wxString(), wxString::FromUTF8(text.data(), text.size())));
        text.clear();
    }

    struct Open
    {
        wxXmlNode* element;
        wxXmlNode* lastChild;
    };
    std::unique_ptr<wxXmlNode, TreeDeleter> top;
    std::vector<Open> open;
    std::string text;
    XML_Parser parser = nullptr;
    bool stopped = false;
};

bool Parse(wxXmlDocument& document, const std::string& data)
{
    TreeBuilder builder;
    if (!builder.Parse(data))
        return false;
    document.SetDocumentNode(builder.Release());
    return true;
}

// Whether the document can be written as XML that loads back the same.
bool Writable(const wxXmlDocument& document)
{
    std::vector<std::pair<const wxXmlNode*, size_t>> pending{{document.GetDocumentNode(), 0}};
    while (!pending.empty())
    {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (node->GetType() == wxXML_ELEMENT_NODE && depth > kMaxNesting)
            return false;
        if (!IsXmlText(node->GetName()) || !IsXmlText(node->GetContent()))
            return false;
        for (const wxXmlAttribute* attribute = node->GetAttributes(); attribute; attribute = attribute->GetNext())
            if (!IsXmlText(attribute->GetName()) || !IsXmlText(attribute->GetValue()))
                return false;
        for (const wxXmlNode* child = node->GetChildren(); child; child = child->GetNext())
            pending.emplace_back(child, depth + 1);
    }
    return true;
}

// Replaces the file whole or not at all: the data goes to a temporary file beside it, reaches
// the disk, and is renamed over the old file, so a full disk or a crash keeps the old one.
bool WriteFileAtomically(const wxString& fileName, const void* data, size_t size)
{
    const wxCharBuffer target = fileName.fn_str();
    if (!target.data() || !*target.data())
        return false;
    std::string temporary = std::string(target.data()) + ".XXXXXX";
    wxFile file(mkstemp(temporary.data()));
    if (!file.IsOpened())
        return false;
    // mkstemp makes a new file private to the user; a replaced file keeps its permissions.
    struct stat old;
    const bool written = (::stat(target.data(), &old) != 0 || ::fchmod(file.fd(), old.st_mode & 07777) == 0) &&
                         file.Write(data, size) == size && file.Flush() && file.Close() &&
                         std::rename(temporary.c_str(), target.data()) == 0;
    if (!written)
        ::unlink(temporary.c_str());
    return written;
}

bool SaveDocument(const wxXmlDocument& document, const wxString& fileName)
{
    if (!Writable(document))
        return false;
    // A failed save is reported by the result alone.
    wxLogNull quiet;
    wxMemoryOutputStream out;
    if (!document.Save(out, 2))
        return false;
    return WriteFileAtomically(fileName, out.GetOutputStreamBuffer()->GetBufferStart(), out.GetSize());
}

bool ReadWholeFile(const wxString& fileName, std::string& data)
{
    wxLogNull quiet;
    wxFile file;
    if (!file.Open(fileName))
        return false;
    char buffer[65536];
    for (;;)
    {
        const ssize_t count = file.Read(buffer, sizeof buffer);
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        data.append(buffer, count);
    }
}

std::string ReadWholeStream(wxInputStream& stream)
{
    std::string data;
    char buffer[65536];
    while (stream.Read(buffer, sizeof buffer).LastRead() > 0)
        data.append(buffer, stream.LastRead());
    return data;
}

// Loads the file into the document and returns the name to save to: empty when the file
// must be left alone because it could neither be read nor be kept as a copy.
wxString LoadFile(wxXmlDocument& document, const wxString& fileName)
{
    std::string data;
    if (!ReadWholeFile(fileName, data))
    {
        wxLogWarning(_("Could not read the configuration file '%s'; settings will not be saved to it."), fileName);
        return wxString();
    }
    // An empty file holds nothing worth keeping.
    if (Parse(document, data) || IsBlank(data))
        return fileName;
    const wxString copy = fileName + ".bad";
    if (WriteFileAtomically(copy, data.data(), data.size()))
    {
        wxLogWarning(_("The configuration file '%s' is not a readable XML document, so the settings start "
                       "from their defaults. A copy of it was kept as '%s'."),
                     fileName, copy);
        return fileName;
    }
    wxLogWarning(_("The configuration file '%s' is not a readable XML document, so the settings start from "
                   "their defaults. It could not be copied to '%s', so it is left as it is and settings will "
                   "not be saved to it."),
                 fileName, copy);
    return wxString();
}

// The text of an entry, the first text node it holds; an entry without text holds the empty string.
wxString EntryText(const wxXmlNode* entry)
{
    const wxXmlNode* first = entry->GetChildren();
    return first ? first->GetContent() : wxString();
}

void SetEntryText(wxXmlNode* entry, const wxString& value)
{
    wxXmlNode* first = entry->GetChildren();
    // A hand-edited entry may start with other markup, which then stays after the value.
    if (first && first->GetType() == wxXML_TEXT_NODE)
        first->SetContent(value);
    else if (first)
        entry->InsertChild(new wxXmlNode(wxXML_TEXT_NODE, wxString(), value), first);
    else
        entry->AddChild(new wxXmlNode(wxXML_TEXT_NODE, wxString(), value));
}

// Calls visit with every entry below top and its path, in lower case as names match.
// Paths are made for entries only: a path per group would cost the square of the depth.
void ForEachEntry(wxXmlNode* top, const std::function<void(const wxString&, wxXmlNode*)>& visit)
{
    if (!top)
        return;
    std::vector<wxXmlNode*> pending{top};
    while (!pending.empty())
    {
        wxXmlNode* group = pending.back();
        pending.pop_back();
        for (wxXmlNode* child = group->GetChildren(); child; child = child->GetNext())
        {
            if (child->GetAttribute(kNameAttribute).empty())
                continue;
            if (IsElement(child, kPathElement))
                pending.push_back(child);
            else if (IsElement(child, kValueElement))
            {
                std::vector<wxString> names;
                for (wxXmlNode* node = child; node && node != top; node = node->GetParent())
                    names.push_back(node->GetAttribute(kNameAttribute).Lower());
                wxString path;
                for (auto name = names.rbegin(); name != names.rend(); ++name)
                    path << "/" << *name;
                visit(path, child);
            }
        }
    }
}

pmXMLConfig::Entries EntriesOf(wxXmlNode* top)
{
    pmXMLConfig::Entries entries;
    ForEachEntry(top, [&](const wxString& path, wxXmlNode* entry) {
        entries[path] = {entry->GetAttribute(kTypeAttribute), EntryText(entry)};
    });
    return entries;
}

} // namespace

pmXMLConfig::pmXMLConfig(const wxString& appName, const wxString& vendorName,
                         const wxString& localFilename, const wxString& globalFilename)
    : wxConfigBase(appName, vendorName, localFilename, globalFilename, 0), m_fileName(localFilename)
{
    if (m_fileName.empty() && wxAppConsole::GetInstance())
        m_fileName = wxAppConsole::GetInstance()->GetAppName();
    if (wxFileExists(m_fileName))
        m_fileName = LoadFile(m_document, m_fileName);
    Init();
}

pmXMLConfig::pmXMLConfig(wxInputStream& stream)
    : wxConfigBase(wxString(), wxString(), wxString(), wxString(), 0)
{
    Parse(m_document, ReadWholeStream(stream));
    if (wxAppConsole::GetInstance())
        m_fileName = wxAppConsole::GetInstance()->GetAppName();
    Init();
}

pmXMLConfig::~pmXMLConfig()
{
    if (m_modified && !m_fileName.empty())
        SaveMerged();
    DestroyTree(m_document.DetachDocumentNode());
}

void pmXMLConfig::Init()
{
    m_modified = !m_document.GetRoot();
    if (m_modified)
        m_document.SetRoot(new wxXmlNode(wxXML_ELEMENT_NODE, kRootElement));
    m_saved = EntriesOf(m_document.GetRoot());
    SetRootPath();
}

bool pmXMLConfig::SaveMerged()
{
    Entries onDisk;
    std::string data;
    wxXmlDocument disk;
    if (wxFileExists(m_fileName) && ReadWholeFile(m_fileName, data) && Parse(disk, data))
        onDisk = EntriesOf(disk.GetRoot());
    DestroyTree(disk.DetachDocumentNode());
    // An entry this store holds as it last read or wrote it takes the file's
    // value: another run of the program may have saved it since.
    std::vector<std::pair<wxXmlNode*, wxString>> own;
    ForEachEntry(m_document.GetRoot(), [&](const wxString& path, wxXmlNode* entry) {
        const auto saved = m_saved.find(path);
        const auto other = onDisk.find(path);
        const Entry current{entry->GetAttribute(kTypeAttribute), EntryText(entry)};
        if (saved == m_saved.end() || other == onDisk.end() || saved->second != current ||
            other->second.type != current.type || other->second.text == current.text)
            return;
        own.emplace_back(entry, current.text);
        SetEntryText(entry, other->second.text);
    });
    const bool written = SaveDocument(m_document, m_fileName);
    for (const auto& [entry, text] : own)
        SetEntryText(entry, text);
    if (written)
        m_saved = EntriesOf(m_document.GetRoot());
    return written;
}

void pmXMLConfig::SetRootPath()
{
    m_currentPath.clear();
    m_currentNode = m_document.GetRoot();
}

void pmXMLConfig::SetPath(const wxString& path)
{
    if (path.empty())
    {
        SetRootPath();
        return;
    }
    const wxArrayString components = SplitPath(path.StartsWith("/") ? path : m_currentPath + "/" + path);
    wxXmlNode* node = m_document.GetRoot();
    wxString reached;
    for (const wxString& component : components)
    {
        wxXmlNode* child = FindChildTagWithName(node, kPathElement, component);
        if (!child)
        {
            child = new wxXmlNode(wxXML_ELEMENT_NODE, kPathElement);
            node->AddChild(child);
            child->AddAttribute(kNameAttribute, component);
        }
        node = child;
        reached << "/" << component;
    }
    m_currentNode = node;
    m_currentPath = reached;
}

const wxString& pmXMLConfig::GetPath() const
{
    return m_currentPath;
}

bool pmXMLConfig::GetFirstGroup(wxString& name, long& index) const
{
    index = 0;
    return GetNextGroup(name, index);
}

bool pmXMLConfig::GetNextGroup(wxString& name, long& index) const
{
    return NthChild(m_currentNode, kPathElement, name, index);
}

bool pmXMLConfig::GetFirstEntry(wxString& name, long& index) const
{
    index = 0;
    return GetNextEntry(name, index);
}

bool pmXMLConfig::GetNextEntry(wxString& name, long& index) const
{
    return NthChild(m_currentNode, kValueElement, name, index);
}

size_t pmXMLConfig::GetNumberOfEntries(bool recursive) const
{
    return CountChildren(m_currentNode, kValueElement, recursive);
}

size_t pmXMLConfig::GetNumberOfGroups(bool recursive) const
{
    return CountChildren(m_currentNode, kPathElement, recursive);
}

bool pmXMLConfig::HasGroup(const wxString& name) const
{
    return FindChildTagWithName(m_currentNode, kPathElement, name) != nullptr;
}

bool pmXMLConfig::HasEntry(const wxString& name) const
{
    return FindChildTagWithName(m_currentNode, kValueElement, name) != nullptr;
}

wxConfigBase::EntryType pmXMLConfig::GetEntryType(const wxString& key) const
{
    wxString value;
    EntryType type;
    return DoRead(key, value, type) ? type : Type_Unknown;
}

bool pmXMLConfig::Flush(bool)
{
    return !m_fileName.empty() && SaveMerged();
}

bool pmXMLConfig::RenameEntry(const wxString& oldName, const wxString& newName)
{
    wxXmlNode* entry = FindChildTagWithName(m_currentNode, kValueElement, oldName);
    if (!entry || newName.empty() || !IsXmlText(newName) ||
        FindChildTagWithName(m_currentNode, kValueElement, newName))
        return false;
    SetName(entry, newName);
    return true;
}

bool pmXMLConfig::RenameGroup(const wxString& oldName, const wxString& newName)
{
    wxXmlNode* group = FindChildTagWithName(m_currentNode, kPathElement, oldName);
    if (!group || newName.empty() || !IsXmlText(newName) ||
        FindChildTagWithName(m_currentNode, kPathElement, newName))
        return false;
    SetName(group, newName);
    return true;
}

bool pmXMLConfig::DeleteEntry(const wxString& key, bool)
{
    wxConfigPathChanger path(this, key);
    return Discard(m_currentNode, FindChildTagWithName(m_currentNode, kValueElement, path.Name()));
}

bool pmXMLConfig::DeleteGroup(const wxString& key)
{
    wxConfigPathChanger path(this, key);
    return Discard(m_currentNode, FindChildTagWithName(m_currentNode, kPathElement, path.Name()));
}

bool pmXMLConfig::DeleteAll()
{
    DestroyTree(m_document.DetachDocumentNode());
    // The toolkit's wxRemoveFile logs a message of its own and loses errno.
    if (::unlink(m_fileName.fn_str()) != 0)
        wxLogSysError("can't delete user configuration file '%s'", m_fileName);
    Init();
    return true;
}

bool pmXMLConfig::DoRead(const wxString& key, wxString& value, EntryType& type) const
{
    wxConfigPathChanger path(this, key);
    const wxXmlNode* entry = FindChildTagWithName(m_currentNode, kValueElement, path.Name());
    wxString word;
    if (!entry || !entry->GetAttribute(kTypeAttribute, &word))
        return false;
    const wxXmlNode* text = entry->GetChildren();
    value = text ? text->GetContent() : wxString();
    type = TypeOfWord(word);
    return true;
}

bool pmXMLConfig::DoWrite(const wxString& key, const wxString& value, EntryType type)
{
    wxConfigPathChanger path(this, key);
    const wxString& name = path.Name();
    // A name or value that XML cannot carry would make the whole file unreadable.
    if (name.empty() || !IsXmlText(name) || !IsXmlText(value))
        return false;
    const wxString& word = kTypeWords[type];
    if (wxXmlNode* entry = FindChildTagWithName(m_currentNode, kValueElement, name))
    {
        wxString stored;
        if (!entry->GetAttribute(kTypeAttribute, &stored) || stored != word)
            return false;
        if (EntryText(entry) == value)
            return true;
        SetEntryText(entry, value);
        m_modified = true;
        return true;
    }
    auto* entry = new wxXmlNode(wxXML_ELEMENT_NODE, kValueElement);
    m_currentNode->AddChild(entry);
    entry->AddAttribute(kNameAttribute, name);
    entry->AddAttribute(kTypeAttribute, word);
    entry->AddChild(new wxXmlNode(wxXML_TEXT_NODE, wxString(), value));
    m_modified = true;
    return true;
}

bool pmXMLConfig::DoReadString(const wxString& key, wxString* value) const
{
    wxString text;
    EntryType type;
    if (!DoRead(key, text, type) || type != Type_String)
        return false;
    *value = text;
    return true;
}

bool pmXMLConfig::DoReadLong(const wxString& key, long* value) const
{
    wxString text;
    EntryType type;
    if (!DoRead(key, text, type) || type != Type_Integer)
        return false;
    *value = std::wcstol(text.wc_str(), nullptr, 10);
    return true;
}

bool pmXMLConfig::DoReadInt(const wxString& key, int* value) const
{
    long number;
    // A number an int cannot hold reads as absent, so the caller's default applies.
    if (!DoReadLong(key, &number) || number < INT_MIN || number > INT_MAX)
        return false;
    *value = static_cast<int>(number);
    return true;
}

bool pmXMLConfig::DoReadDouble(const wxString& key, double* value) const
{
    wxString text;
    EntryType type;
    if (!DoRead(key, text, type) || type != Type_Float)
        return false;
    // The C locale, as in writing: files do not change with the user's language.
    *value = wxStrtod_l(text.wc_str(), nullptr, wxCLocale);
    return true;
}

bool pmXMLConfig::DoReadBool(const wxString& key, bool* value) const
{
    wxString text;
    EntryType type;
    if (!DoRead(key, text, type) || type != Type_Boolean)
        return false;
    *value = text != "FALSE";
    return true;
}

bool pmXMLConfig::DoReadBinary(const wxString&, wxMemoryBuffer*) const
{
    return true;
}

bool pmXMLConfig::DoWriteString(const wxString& key, const wxString& value)
{
    return DoWrite(key, value, Type_String);
}

bool pmXMLConfig::DoWriteLong(const wxString& key, long value)
{
    return DoWrite(key, wxString::Format("%ld", value), Type_Integer);
}

bool pmXMLConfig::DoWriteInt(const wxString& key, int value)
{
    return DoWrite(key, wxString::Format("%d", value), Type_Integer);
}

bool pmXMLConfig::DoWriteDouble(const wxString& key, double value)
{
    // "%f" in the C locale.
    return DoWrite(key, wxString::FromCDouble(value, 6), Type_Float);
}

bool pmXMLConfig::DoWriteBool(const wxString& key, bool value)
{
    return DoWrite(key, value ? "TRUE" : "FALSE", Type_Boolean);
}

bool pmXMLConfig::DoWriteBinary(const wxString&, const wxMemoryBuffer&)
{
    return true;
}
