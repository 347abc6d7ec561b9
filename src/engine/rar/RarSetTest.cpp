// The library's test of a whole RAR set beside its unpacking, and what the unpacking makes of its verdict.
#include "engine/rar/RarSetTest.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <wx/intl.h>

#include "engine/Volumes.h"
#include "engine/rar/rarChild.h"
#include "engine/rar/rarLibrary.h"
#include "sfv/wxSFV.h"

// Reads a RAR set entry by entry on a thread of its own while the unpacking goes on, and turns the
// outcome into a verdict on whether the set may be deleted. startTest() hands over any password
// answer and starts the thread, run() reads and tests until the library reports an end or an
// error, and awaitTest() collects the verdict. The password exchange and `done` are shared under
// `lock`, with `changed` waking either side; verdict, volume count and stop flag are atomics. The
// collected lines have no lock, so they are read after the thread is joined.
RarBackEnd::SetTest::~SetTest()
{
    stopRequested = true;
    if (thread.joinable())
        thread.join();
}

bool RarBackEnd::SetTest::start()
{
    try
    {
        thread = std::thread([this] { run(); });
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}

size_t RarBackEnd::SetTest::volumesPassed() const
{
    switch (verdict)
    {
    case Verdict::Running:
        // Opening a volume means the one before it was read to its end, so with the third volume
        // open this is 2.
        return openedPast;
    case Verdict::Passed:
        return SIZE_MAX;
    default:
        return 0;
    }
}

void RarBackEnd::SetTest::answerPassword(bool given, const wxString& password)
{
    std::lock_guard<std::mutex> hold(lock);
    this->password = password;
    passwordState = given ? PasswordState::Given : PasswordState::Declined;
    changed.notify_all();
}

RarBackEnd::SetTest::Verdict RarBackEnd::SetTest::await(const PasswordQuestion& askPassword)
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;)
    {
        // The predicate must turn false once a stop is requested: otherwise the wait would return
        // at once without releasing the lock, and the test's thread could never take it to end.
        changed.wait(hold, [this] {
            return done || (wantsPassword && passwordState == PasswordState::Unknown && !stopRequested);
        });
        if (done)
            break;
        if (!askPassword)
        {
            stopRequested = true;
            continue;
        }
        // The question may stay open for long, and the test's thread needs the lock to wake from
        // its timed wait and notice a cancel.
        hold.unlock();
        wxString answer;
        const bool given = askPassword(answer);
        hold.lock();
        // An answer that arrived while the lock was released stands; this one is then dropped.
        if (passwordState == PasswordState::Unknown)
        {
            password = answer;
            passwordState = given ? PasswordState::Given : PasswordState::Declined;
        }
        changed.notify_all();
    }
    hold.unlock();
    if (thread.joinable())
        thread.join();
    return verdict;
}

// A test that had already ended keeps the verdict it reached. Once this returns, `done` is set, so
// a following await() does not block.
void RarBackEnd::SetTest::stop()
{
    stopRequested = true;
    {
        std::lock_guard<std::mutex> hold(lock);
        changed.notify_all();
    }
    if (thread.joinable())
        thread.join();
}

void RarBackEnd::SetTest::run()
{
    RAROpenArchiveDataEx data;
    std::vector<wchar_t> name;
    fillOpenRecord(data, name, path, this);
    RarChild rar([this] { return stopping(); });
    rar.open(data);
    int result = static_cast<int>(data.OpenResult);
    wxString testedEntry;
    if (result == ERAR_SUCCESS)
    {
        RARHeaderDataEx header;
        for (;;)
        {
            std::memset(&header, 0, sizeof header);
            if ((result = rar.readHeader(header)) != ERAR_SUCCESS)
                break;
            testedEntry = entryName(header);
            if ((result = testEntry(rar, header)) != ERAR_SUCCESS)
                break;
        }
    }
    rar.close();
    Verdict outcome = Verdict::Failed;
    // Looked at first because a stop also makes the library's calls fail, and that code must not
    // be told as damage to the set.
    if (stopping())
        outcome = Verdict::Stopped;
    else if (result == ERAR_END_ARCHIVE && !volumeMissing)
        outcome = Verdict::Passed;
    else if (!volumeMissing)
    {
        // A missing volume fails the test too, but onVolumeChange() has already stored its line.
        told.push_back(rarFailureLine(owner.archive, volumeInUse, result, testedEntry));
        const wxString stopLine = helperStopLine(rar, owner.archive);
        if (!stopLine.empty())
            told.push_back(stopLine);
    }
    // The verdict is set before `done` and under the lock, so await() cannot miss the wake-up or
    // see the end without its verdict.
    std::lock_guard<std::mutex> hold(lock);
    verdict = outcome;
    done = true;
    changed.notify_all();
}

int RarBackEnd::SetTest::testEntry(RarChild& rar, const RARHeaderDataEx& header)
{
    const bool continued = header.Flags & RHDF_SPLITBEFORE;
    StoredPart part;
    const bool found = stored.find(lastOpened, header, part);
    // A part that is not found goes to the library, unless it continues a file whose earlier parts
    // were checked here: the library skipped those and cannot test the rest alone.
    if (!found && !(continued && inStoredFile))
        return rar.process(RAR_TEST, nullptr);
    if (!found)
        return ERAR_BAD_ARCHIVE;  // the rest of a file begun here is not where its header says
    uint32_t partCrc = 0;
    const RarStoredParts::PartRead read = stored.readPart(part, buffer, [&](const char* data, size_t size) {
        partCrc = crc32_fast(data, size, partCrc);
        return !stopping();
    });
    if (read != RarStoredParts::PartRead::Whole)
        return read == RarStoredParts::PartRead::ReadFailed ? ERAR_EREAD : ERAR_UNKNOWN;
    if (!check.partSound(header, partCrc, part.size))
        return ERAR_BAD_DATA;
    // For a file spread over three volumes this is true after the first and second parts and false
    // after the third.
    inStoredFile = header.Flags & RHDF_SPLITAFTER;
    return rar.process(RAR_SKIP, nullptr);
}

int RarBackEnd::SetTest::onVolumeChange(const wxString& asked, bool libraryOpenedIt)
{
    if (libraryOpenedIt)
    {
        volumeInUse = owner.marked ? unmarkedPath(asked) : asked;
        // `lastOpened` starts as the first volume's path, so opening that one is not counted, nor
        // is a volume reported twice in a row.
        if (asked != lastOpened)
        {
            lastOpened = asked;
            ++openedPast;
        }
        return 0;
    }
    wxString why;
    const int answer = owner.findVolume(asked, lastAskedVolume, volumeMissing, why);
    if (!why.empty())
        told.push_back(why);
    return answer;
}

int RarBackEnd::SetTest::onPasswordNeeded(wchar_t* buffer, long size)
{
    if (size <= 0)
        return -1;
    std::unique_lock<std::mutex> hold(lock);
    wantsPassword = true;
    changed.notify_all();
    // Cancel is looked at now and then: nobody notifies for it.
    while (passwordState == PasswordState::Unknown && !stopping())
        changed.wait_for(hold, std::chrono::milliseconds(20));
    // Reached with the password declined or the test stopped; -1 refuses the library in both
    // cases.
    if (passwordState != PasswordState::Given)
        return -1;
    copyPassword(password, buffer, size);
    return 0;
}

void RarBackEnd::startTest(const wxString& path)
{
    test = std::make_unique<SetTest>(*this, path);
    // What the unpacking was told already (a set with encrypted names asks at opening).
    if (passwordOffered || passwordDeclined)
        test->answerPassword(passwordOffered, offeredPassword);
    // Untested, the set is kept as one that failed.
    if (!test->start())
    {
        // Without a test, awaitTest() would let the set go; it looks at the flag before that and
        // keeps the volumes.
        test.reset();
        report.setFailedItsTest = true;
        job.tell(wxString::Format(_("The set '%s' did not pass its test: its volumes are kept."), archive));
    }
}

bool RarBackEnd::awaitTest(bool unpacked, bool& stopped)
{
    stopped = false;
    if (report.setFailedItsTest)
        return false;
    if (!test)
        return true;
    if (job.cancelled())
        test->stop();
    // A password the test still needs is asked only for a set that may go:
    // after a failed unpacking the set stays anyway.
    SetTest::PasswordQuestion ask;
    // Left empty after a failed unpacking, the question makes await() stop a test that still needs
    // a password. The verdict is then Stopped while `stopped` stays false, as the job was not
    // cancelled.
    if (unpacked)
        ask = [this](wxString& password) { return !passwordDeclined && job.password(archive, true, password); };
    const SetTest::Verdict verdict = test->await(ask);
    stopped = verdict == SetTest::Verdict::Stopped && job.cancelled();
    if (verdict != SetTest::Verdict::Failed)
        return verdict == SetTest::Verdict::Passed;
    // Damaged data fails the unpacking too, which counts it. A test that
    // fails where the unpacking did not (its helper crashed, or the damage
    // lies in an entry kept from before) is counted here, once.
    const std::vector<wxString>& lines = test->lines();
    // After a good unpacking the last line alone counts as a failure: of two lines, the first is
    // told and the second failed.
    for (size_t i = 0; i < lines.size(); ++i)
        if (unpacked && i + 1 == lines.size())
            job.fail(lines[i]);
        else
            job.tell(lines[i]);
    report.setFailedItsTest = true;
    job.tell(wxString::Format(_("The set '%s' did not pass its test: its volumes are kept."), archive));
    return false;
}
