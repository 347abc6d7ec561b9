// One Quarvel per user and display: a later start hands its files to the running window.
#include "window/SingleInstance.h"

#include <wx/filename.h>
#include <wx/ipc.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

namespace
{
// The only command: the paths, one per line, in UTF-8.
const wxString Topic = "open";

wxString runtimeFolder()
{
    wxString dir;
    if (wxGetEnv("XDG_RUNTIME_DIR", &dir) && wxDirExists(dir))
        return dir;
    // Never /tmp, where another user could stand in for the running window.
    dir = wxStandardPaths::Get().GetUserLocalDataDir();
    wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL);
    return dir;
}

wxString displayName()
{
    wxString display;
    wxGetEnv("DISPLAY", &display);
    display.Replace("/", "_");
    return display;
}

class OpenConnection : public wxConnection
{
public:
    explicit OpenConnection(const SingleInstance::Receiver& receive) : receive(receive) {}

    bool OnExec(const wxString&, const wxString& data) override
    {
        receive(wxSplit(data, '\n', '\0'));
        return true;
    }

private:
    SingleInstance::Receiver receive;
};
} // namespace

class InstanceServer : public wxServer
{
public:
    explicit InstanceServer(SingleInstance::Receiver receive) : receive(std::move(receive)) {}

    wxConnectionBase* OnAcceptConnection(const wxString& topic) override
    {
        return topic == Topic ? new OpenConnection(receive) : nullptr;
    }

private:
    SingleInstance::Receiver receive;
};

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance()
{
    // The runtime folder may be gone at the end of a session: its lock need not be removed then.
    wxLogNull quiet;
    server.reset();
    checker.reset();
}

wxString SingleInstance::socketPath()
{
    return runtimeFolder() + "/quarvel-" + displayName() + ".socket";
}

bool SingleInstance::handOver(const wxArrayString& paths)
{
    checker = std::make_unique<wxSingleInstanceChecker>();
    if (!checker->Create("quarvel-" + displayName() + ".lock", runtimeFolder()) || !checker->IsAnotherRunning())
        return false;
    wxLogNull quiet;  // a window that does not answer: this start opens its own
    wxClient client;
    std::unique_ptr<wxConnectionBase> link(client.MakeConnection("localhost", socketPath(), Topic));
    if (!link)
        return false;
    wxString lines;
    for (const wxString& path : paths)
        lines += path + "\n";
    const wxScopedCharBuffer text = lines.utf8_str();
    // An empty message still raises the window.
    const bool taken = link->Execute(text.length() ? text.data() : "\n", text.length() ? text.length() : 1,
                                     wxIPC_UTF8TEXT);
    link->Disconnect();
    return taken;
}

bool SingleInstance::listen(Receiver receive)
{
    // The lock tells later starts that this one answers; a running one's socket is not taken from it.
    if (!checker)
    {
        checker = std::make_unique<wxSingleInstanceChecker>();
        if (!checker->Create("quarvel-" + displayName() + ".lock", runtimeFolder()))
            return false;
    }
    if (checker->IsAnotherRunning())
        return false;
    // Left by a run that crashed: the lock says no other one runs now.
    const wxString path = socketPath();
    {
        wxLogNull quiet;
        wxRemoveFile(path);
    }
    server = std::make_unique<InstanceServer>(std::move(receive));
    if (server->Create(path))
        return true;
    server.reset();
    return false;
}
