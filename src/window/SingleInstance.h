// One Quarvel per user and display: a later start hands its files to the running window.
#ifndef QUARVEL_SINGLEINSTANCE_H
#define QUARVEL_SINGLEINSTANCE_H

#include <functional>
#include <memory>

#include <wx/arrstr.h>
#include <wx/snglinst.h>

class InstanceServer;

class SingleInstance
{
public:
    // What a later start sent: the files and folders it was given, maybe none.
    using Receiver = std::function<void(const wxArrayString& paths)>;

    SingleInstance();
    ~SingleInstance();

    // True when a running Quarvel took the paths (and came to the front):
    // this start has nothing more to do. False when none runs or it cannot be reached.
    bool handOver(const wxArrayString& paths);
    // Makes this start the one later starts reach; `receive` runs on the main thread.
    bool listen(Receiver receive);

    // The socket later starts connect to: in the user's runtime folder, one per display.
    static wxString socketPath();

private:
    std::unique_ptr<wxSingleInstanceChecker> checker;
    std::unique_ptr<InstanceServer> server;
};

#endif
