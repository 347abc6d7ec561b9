// pmXMLConfig: the configuration store, a wxConfigBase over an XML document saved as a whole to one file.
#ifndef QUARVEL_PMXMLCONFIG_H
#define QUARVEL_PMXMLCONFIG_H

#include <map>

#include <wx/confbase.h>
#include <wx/stream.h>
#include <wx/string.h>
#include <wx/xml/xml.h>

class pmXMLConfig : public wxConfigBase
{
public:
    // An empty localFilename stands for the application's name; the global file is not used.
    pmXMLConfig(const wxString& appName, const wxString& vendorName,
                const wxString& localFilename, const wxString& globalFilename);
    explicit pmXMLConfig(wxInputStream& stream);
    // Writes the file when something changed since it was loaded.
    ~pmXMLConfig() override;

    pmXMLConfig(const pmXMLConfig&) = delete;
    pmXMLConfig& operator=(const pmXMLConfig&) = delete;

    void SetPath(const wxString& path) override;
    const wxString& GetPath() const override;

    bool GetFirstGroup(wxString& name, long& index) const override;
    bool GetNextGroup(wxString& name, long& index) const override;
    bool GetFirstEntry(wxString& name, long& index) const override;
    bool GetNextEntry(wxString& name, long& index) const override;

    size_t GetNumberOfEntries(bool recursive = false) const override;
    size_t GetNumberOfGroups(bool recursive = false) const override;

    bool HasGroup(const wxString& name) const override;
    bool HasEntry(const wxString& name) const override;
    EntryType GetEntryType(const wxString& key) const override;

    // Writes the whole document, whether or not anything changed. Entries this
    // store has not changed since it last read or wrote the file take the
    // file's values, so that two runs of the program keep each other's changes.
    bool Flush(bool currentOnly = false) override;

    bool RenameEntry(const wxString& oldName, const wxString& newName) override;
    bool RenameGroup(const wxString& oldName, const wxString& newName) override;
    bool DeleteEntry(const wxString& key, bool deleteGroupIfEmpty = true) override;
    bool DeleteGroup(const wxString& key) override;
    // Also deletes the file.
    bool DeleteAll() override;

protected:
    bool DoReadString(const wxString& key, wxString* value) const override;
    bool DoReadLong(const wxString& key, long* value) const override;
    bool DoReadDouble(const wxString& key, double* value) const override;
    bool DoReadBool(const wxString& key, bool* value) const override;
    // Binary values are not stored: reading succeeds and leaves the buffer as it is.
    bool DoReadBinary(const wxString& key, wxMemoryBuffer* buffer) const override;

    bool DoWriteString(const wxString& key, const wxString& value) override;
    bool DoWriteLong(const wxString& key, long value) override;
    bool DoWriteDouble(const wxString& key, double value) override;
    bool DoWriteBool(const wxString& key, bool value) override;
    bool DoWriteBinary(const wxString& key, const wxMemoryBuffer& buffer) override;

public:
    // The toolkit's front end never calls these two; they are the store's own.
    virtual bool DoReadInt(const wxString& key, int* value) const;
    virtual bool DoWriteInt(const wxString& key, int value);

    void SetRootPath();

    // Each entry by its path in lower case: its type word and its text.
    struct Entry
    {
        wxString type;
        wxString text;
        bool operator!=(const Entry& other) const { return type != other.type || text != other.text; }
    };
    using Entries = std::map<wxString, Entry>;

private:
    void Init();
    bool DoRead(const wxString& key, wxString& value, EntryType& type) const;
    bool DoWrite(const wxString& key, const wxString& value, EntryType type);
    bool SaveMerged();

    wxString m_fileName;
    wxString m_currentPath;
    wxXmlNode* m_currentNode = nullptr;
    wxXmlDocument m_document;
    bool m_modified = false;
    Entries m_saved;  // the entries as this store last read or wrote them
};

#endif
