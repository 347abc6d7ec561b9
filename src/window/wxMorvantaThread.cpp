// The worker thread that runs one extraction job for the main window.
#include "window/QuarvelDlg.h"

wxMorvantaThread::wxMorvantaThread(QuarvelDlg* dialog, const wxMorvantaCfg* settings, const JobRequest& request,
                                   std::shared_ptr<WindowFrontEnd> frontEnd, PasswordBook* passwords)
    : wxThread(wxTHREAD_DETACHED),
      dialog(dialog),
      settings(settings),
      request(request),
      frontEnd(std::move(frontEnd)),
      passwords(passwords),
      relayLink(std::make_shared<Relay>())
{
    // The link is shared so that its holders can outlive this detached thread, which deletes
    // itself; Entry clears the pointer before that.
    relayLink->thread = this;
}

wxMorvantaThread::~wxMorvantaThread() = default;

wxThread::ExitCode wxMorvantaThread::Entry()
{
    {
        wxMutexLocker lock(engineLock);
        if (!engine)
            engine = std::make_unique<wxMorvanta>(*settings, request, *frontEnd, *passwords);
    }
    wxArrayString files;
    dialog->getSelectedFiles(&files);
    // Runs without engineLock, so that cancel() can take the lock and reach the engine while it
    // works.
    engine->run(files);
    {
        wxMutexLocker lock(engineLock);
        engine.reset();
    }
    wxMutexLocker lock(relayLink->lock);
    relayLink->thread = nullptr;
    // Queued under the relay's lock and before finished is set, so a waiter that sees finished
    // knows the event is already in the dialog's queue.
    wxQueueEvent(dialog, new wxThreadEvent(wxEVT_COMMAND_MYTHREAD_COMPLETED));
    relayLink->finished = true;
    relayLink->ended.Broadcast();
    return 0;
}

void wxMorvantaThread::cancel()
{
    // Under the lock: the worker may be about to delete the engine.
    wxMutexLocker lock(engineLock);
    if (engine)
        engine->cancel();
}
