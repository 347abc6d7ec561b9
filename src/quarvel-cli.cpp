// quarvel-cli: the extraction engine without a window, for scripts, cron jobs and servers.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <getopt.h>
#include <termios.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include "wxMorvanta.h"
#include "wxMorvantaCfg.h"

namespace
{
// main and parseArguments hand these to the shell. A status of 1 also covers a toolkit that does
// not start and a settings file that cannot be read, besides failed archives.
const int ExitOk = 0;
const int ExitFailed = 1;
const int ExitUsage = 2;
// The shell's convention of 128 plus the signal number, here SIGINT (2). main returns it after
// SIGTERM as well.
const int ExitInterrupted = 130;

const char* const Usage =
    "Usage: quarvel-cli [OPTIONS] -d DEST PATH...\n"
    "Unpacks archives (ZIP, RAR and RAR sets, 7z, tar, gzip, xz, ...) and the folders\n"
    "holding them into DEST, with the settings of the Quarvel window program.\n"
    "\n"
    "  -d, --dest DIR                 destination directory (must exist)\n"
    "      --config FILE              read settings from FILE instead of the user's quarvel.xml\n"
    "      --no-config                read no settings file; start from the defaults\n"
    "      --preserve-subdirs, --no-preserve-subdirs\n"
    "      --check-crc, --no-check-crc\n"
    "      --delete-temp, --no-delete-temp\n"
    "      --keep-overwritten, --no-keep-overwritten\n"
    "      --keep PATTERN             temporary files to keep (repeatable, e.g. '*.nfo')\n"
    "      --delete-sources, --no-delete-sources\n"
    "      --keep-sources-without-sfv, --no-keep-sources-without-sfv\n"
    "      --also-delete PATTERN      further files to delete with the sources (repeatable)\n"
    "      --overwrite=ask|always|never\n"
    "                                 existing files: ask on the terminal (the default when\n"
    "                                 standard input is a terminal), overwrite, or keep\n"
    "      --password-file FILE       its first line answers every password question\n"
    "  -q, --quiet                    print only error lines\n"
    "      --help                     show this help\n"
    "      --version                  show the version\n"
    "\n"
    "Exit status: 0 when nothing failed, 1 when an archive or an SFV check failed,\n"
    "2 for usage errors, 130 after Ctrl-C.\n";

// The values start at 1000, above every character code, because getopt_long returns them through
// the same switch as 'd', 'q', ':' and '?'.
enum OptionId
{
    OptConfig = 1000,
    OptNoConfig,
    OptPreserve,
    OptNoPreserve,
    OptCheckCrc,
    OptNoCheckCrc,
    OptDeleteTemp,
    OptNoDeleteTemp,
    OptKeepOverwritten,
    OptNoKeepOverwritten,
    OptKeep,
    OptDeleteSources,
    OptNoDeleteSources,
    OptKeepWithoutSfv,
    OptNoKeepWithoutSfv,
    OptAlsoDelete,
    OptOverwrite,
    OptPasswordFile,
    OptHelp,
    OptVersion
};

// What the command line asked for, before the settings file is read. TerminalSink keeps a
// reference to it, so it has to outlive the sink.
struct Options
{
    wxString dest;
    wxString configFile;
    bool noConfig = false;
    wxArrayString paths;
    // Settings given on the command line; -1 leaves the configured value.
    int preserve = -1, checkCrc = -1, deleteTemp = -1, keepOverwritten = -1, deleteSources = -1, keepWithoutSfv = -1;
    wxArrayString keep, alsoDelete;
    enum class Overwrite
    {
        // Stands for no --overwrite at all; main turns it into Ask or Never by looking at standard
        // input.
        Default,
        Ask,
        Always,
        Never
    } overwrite = Overwrite::Default;
    wxString passwordFile;
    bool quiet = false;
};

// Only prints; the caller still has to return ExitUsage itself.
void usageError(const std::string& message)
{
    std::fprintf(stderr, "quarvel-cli: %s\nTry 'quarvel-cli --help' for more information.\n", message.c_str());
}

// Returns -1 to go on, otherwise the exit status.
int parseArguments(int argc, char** argv, Options& options)
{
    // The long forms of -d and -q return the letters, so both spellings share one case below. The
    // row of nulls marks the end of the table for getopt_long.
    static const option longOptions[] = {
        {"dest", required_argument, nullptr, 'd'},
        {"config", required_argument, nullptr, OptConfig},
        {"no-config", no_argument, nullptr, OptNoConfig},
        {"preserve-subdirs", no_argument, nullptr, OptPreserve},
        {"no-preserve-subdirs", no_argument, nullptr, OptNoPreserve},
        {"check-crc", no_argument, nullptr, OptCheckCrc},
        {"no-check-crc", no_argument, nullptr, OptNoCheckCrc},
        {"delete-temp", no_argument, nullptr, OptDeleteTemp},
        {"no-delete-temp", no_argument, nullptr, OptNoDeleteTemp},
        {"keep-overwritten", no_argument, nullptr, OptKeepOverwritten},
        {"no-keep-overwritten", no_argument, nullptr, OptNoKeepOverwritten},
        {"keep", required_argument, nullptr, OptKeep},
        {"delete-sources", no_argument, nullptr, OptDeleteSources},
        {"no-delete-sources", no_argument, nullptr, OptNoDeleteSources},
        {"keep-sources-without-sfv", no_argument, nullptr, OptKeepWithoutSfv},
        {"no-keep-sources-without-sfv", no_argument, nullptr, OptNoKeepWithoutSfv},
        {"also-delete", required_argument, nullptr, OptAlsoDelete},
        {"overwrite", required_argument, nullptr, OptOverwrite},
        {"password-file", required_argument, nullptr, OptPasswordFile},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, OptHelp},
        {"version", no_argument, nullptr, OptVersion},
        {nullptr, 0, nullptr, 0},
    };
    // Silences getopt's own messages, as the ':' and default cases print theirs in this program's
    // form.
    opterr = 0;
    int option;
    // The leading ':' in the short options makes a missing argument come back as ':' instead of
    // '?', which tells it apart from an unknown option.
    while ((option = getopt_long(argc, argv, ":d:q", longOptions, nullptr)) != -1)
    {
        // optarg is null for an option that takes no argument, so the value is then left empty.
        const wxString value = optarg ? wxString(optarg, wxConvLibc) : wxString();
        switch (option)
        {
        case 'd': options.dest = value; break;
        case 'q': options.quiet = true; break;
        case OptConfig: options.configFile = value; break;
        case OptNoConfig: options.noConfig = true; break;
        // Each on/off pair writes one field, so the last one given wins: --preserve-subdirs
        // followed by --no-preserve-subdirs leaves 0.
        case OptPreserve: options.preserve = 1; break;
        case OptNoPreserve: options.preserve = 0; break;
        case OptCheckCrc: options.checkCrc = 1; break;
        case OptNoCheckCrc: options.checkCrc = 0; break;
        case OptDeleteTemp: options.deleteTemp = 1; break;
        case OptNoDeleteTemp: options.deleteTemp = 0; break;
        case OptKeepOverwritten: options.keepOverwritten = 1; break;
        case OptNoKeepOverwritten: options.keepOverwritten = 0; break;
        case OptKeep: options.keep.Add(value); break;
        case OptDeleteSources: options.deleteSources = 1; break;
        case OptNoDeleteSources: options.deleteSources = 0; break;
        case OptKeepWithoutSfv: options.keepWithoutSfv = 1; break;
        case OptNoKeepWithoutSfv: options.keepWithoutSfv = 0; break;
        case OptAlsoDelete: options.alsoDelete.Add(value); break;
        case OptOverwrite:
            if (value == "ask")
                options.overwrite = Options::Overwrite::Ask;
            else if (value == "always")
                options.overwrite = Options::Overwrite::Always;
            else if (value == "never")
                options.overwrite = Options::Overwrite::Never;
            else
            {
                usageError("--overwrite takes ask, always or never, not '" + std::string(optarg) + "'");
                return ExitUsage;
            }
            break;
        case OptPasswordFile: options.passwordFile = value; break;
        // Returns at once, before the checks below, so --help works without a destination or a
        // path.
        case OptHelp: std::fputs(Usage, stdout); return ExitOk;
        case OptVersion: std::printf("quarvel-cli %s\n", QUARVEL_VERSION); return ExitOk;
        case ':':
            // An argument can only be missing at the end of the line, and getopt has by then
            // stepped past the option, which leaves it at optind - 1.
            usageError(std::string("option '") + argv[optind - 1] + "' needs an argument");
            return ExitUsage;
        default:
            usageError(std::string("unknown option '") + argv[optind - 1] + "'");
            return ExitUsage;
        }
    }
    // getopt_long moves plain arguments behind the options as it goes, so paths may stand before,
    // between or after them; whatever follows "--" is a path too.
    for (int i = optind; i < argc; ++i)
        options.paths.Add(wxString(argv[i], wxConvLibc));
    if (options.dest.empty())
    {
        usageError("no destination: give one with -d DIR");
        return ExitUsage;
    }
    if (options.paths.empty())
    {
        usageError("no archive or folder to unpack");
        return ExitUsage;
    }
    // Checked after the loop, since the two options may come in either order.
    if (!options.configFile.empty() && options.noConfig)
    {
        usageError("--config and --no-config exclude each other");
        return ExitUsage;
    }
    // Must differ from every exit status, 0 included, because --help and --version end the program
    // with ExitOk.
    return -1;
}

// Loads the settings from a copy of the file: the store writes its file back
// when it finds it damaged, and this program never writes the configuration.
bool loadSettingsCopy(wxMorvantaCfg& cfg, const wxString& file)
{
    // This call already creates the file, which is why the copy below has to be allowed to
    // overwrite.
    const wxString copy = wxFileName::CreateTempFileName("quarvel-cli-settings");
    if (copy.empty())
        return false;
    const bool copied = wxCopyFile(file, copy, true);
    if (copied)
        cfg.load(copy);
    wxRemoveFile(copy);
    // Loading may leave a second file with this suffix beside the copy; it goes too, so that
    // nothing stays in the temporary directory.
    if (wxFileExists(copy + ".bad"))
        wxRemoveFile(copy + ".bad");
    // Tells whether the file could be copied, not whether its contents made sense.
    return copied;
}

// Lays a command line flag over a setting: 1 switches it on, 0 off, and -1 (not given) leaves what
// the settings file or the defaults said.
void applyFlag(int flag, bool& setting)
{
    if (flag >= 0)
        setting = flag == 1;
}

// Reads a line from the terminal, without echo when asked. False without a terminal.
bool readFromTerminal(const char* prompt, bool echo, std::string& line)
{
    // The controlling terminal is opened directly, so a question can be answered even when
    // standard input or output is redirected. A cron job has none, and the open fails.
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0)
        return false;
    if (::write(tty, prompt, std::strlen(prompt)) < 0)
    {
        ::close(tty);
        return false;
    }
    termios saved{};
    // Stays false when echo is wanted or the terminal's state could not be read; only a state that
    // was saved is changed and put back.
    const bool restore = !echo && tcgetattr(tty, &saved) == 0;
    if (restore)
    {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also throws away what was typed before the prompt, so stray keys do not end up
        // in the password.
        tcsetattr(tty, TCSAFLUSH, &silent);
    }
    line.clear();
    char c;
    ssize_t got;
    while ((got = ::read(tty, &c, 1)) == 1 && c != '\n')
        line += c;
    if (restore)
    {
        // The user's Enter was not echoed, so a newline is written after the state is restored;
        // otherwise the next output would continue on the prompt's line.
        tcsetattr(tty, TCSAFLUSH, &saved);
        if (::write(tty, "\n", 1) < 0)
            line.clear();
    }
    ::close(tty);
    // got is 1 only when a newline ended the loop, so a bare Enter counts as an answer. End of
    // input counts only if something was typed before it.
    return got == 1 || !line.empty();
}

// Stands in for the window: prints the job's lines and answers its questions.
class TerminalSink : public wxEvtHandler
{
public:
    TerminalSink(wxMorvantaCfg* cfg, const Options& options, const wxString& password, bool havePassword)
        : cfg(cfg), options(options), password(password), havePassword(havePassword),
          progressBar(!options.quiet && ::isatty(STDERR_FILENO))
    {
    }

    // There is no event loop here, so the event is handled on the calling thread instead of being
    // queued: a question has its answer before this returns. QueueEvent takes ownership of the
    // event, hence the unique_ptr, which frees it on the early return too.
    void QueueEvent(wxEvent* event) override
    {
        std::unique_ptr<wxEvent> owned(event);
        auto* update = dynamic_cast<wxThreadEvent*>(event);
        if (!update || event->GetEventType() != wxEVT_COMMAND_MYTHREAD_UPDATE)
            return;
        const wxString text = update->GetString();
        const int value = update->GetInt();
        // Zero or more is a percentage that comes with a status line. Negative values are the
        // question codes or, failing those, a message that is printed even with --quiet.
        if (value >= 0)
        {
            // Only stores the value; the print that follows draws the bar with it, so the order
            // matters.
            showProgress(value);
            print(text, false);
        }
        else if (value == JOB_ASK_OVERWRITE)
        {
            print(text, false);
            askOverwrite();
        }
        else if (value == JOB_ASK_PASSWORD)
        {
            print("Archive " + text + " requires a password!", false);
            askPassword(text);
        }
        else
            print(text.EndsWith("\n") ? text.BeforeLast('\n') : text, true);
    }

    void finish(const wxString& summary)
    {
        clearProgress();
        print(summary, false);
    }

private:
    // Lines go to stdout and the bar to stderr, often on the same terminal. The bar is therefore
    // wiped before a line and redrawn beneath it, and stdout is flushed in between to keep that
    // order.
    void print(const wxString& line, bool isMessage)
    {
        if (options.quiet && !isMessage)
            return;
        clearProgress();
        std::fputs(line.utf8_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        if (progressBar && lastValue >= 0)
            drawProgress();
    }

    void showProgress(int value)
    {
        lastValue = value;
    }

    void drawProgress()
    {
        const int width = 40;
        // Integer division rounds down: 37 percent gives 1480 / 100 = 14 marks and 26 spaces. The
        // value has to stay within 0 to 100, or one of the two string lengths would go negative.
        const int filled = lastValue * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(), std::string(width - filled, ' ').c_str(),
                     lastValue);
        std::fflush(stderr);
        barShown = true;
    }

    void clearProgress()
    {
        if (!barShown)
            return;
        // Returns to the start of the line and erases to its end, so no part of the bar is left
        // behind a shorter line.
        std::fputs("\r\033[K", stderr);
        barShown = false;
    }

    // The answer goes into the two settings main first filled. Enter or 1 stops asking and
    // overwrites, 2 overwrites but keeps asking, and c stops asking and keeps existing files. With
    // no terminal to ask on, it counts as c.
    void askOverwrite()
    {
        // The window's question: two choices, then OK or Cancel.
        std::string answer;
        const bool asked = readFromTerminal("  1) Don't ask again.\n  2) Always ask to overwrite files.\n"
                                            "Overwrite with choice 1 or 2, or c to cancel (keep the file) [1]: ",
                                            true, answer);
        if (!asked || answer == "c" || answer == "C")
        {
            cfg->WarnIfFileExists = false;  // Cancel leaves the first choice selected
            cfg->skipExistingFiles = true;
        }
        else
        {
            cfg->WarnIfFileExists = answer == "2";
            cfg->skipExistingFiles = false;
        }
        // Cleared last, once both settings hold the answer.
        cfg->setStillWaitForUser(false);
    }

    // A password file answers for every archive without a prompt. When no terminal can be read, no
    // password is set, but the wait is still ended below.
    void askPassword(const wxString& archive)
    {
        if (havePassword)
            cfg->setPassword(archive, password);
        else
        {
            std::string typed;
            const std::string prompt = "Password for " + std::string(archive.utf8_str()) + ": ";
            if (readFromTerminal(prompt.c_str(), false, typed))
                cfg->setPassword(archive, wxString::FromUTF8(typed.c_str()));
        }
        cfg->setStillWaitForUser(false);
    }

    wxMorvantaCfg* cfg;
    const Options& options;
    wxString password;
    bool havePassword;
    bool progressBar;
    bool barShown = false;
    // -1 until the first percentage arrives, which keeps print from drawing a bar before then.
    int lastValue = -1;
};
} // namespace

int main(int argc, char** argv)
{
    Options options;
    // Done before the toolkit starts, so help and usage errors do not depend on it.
    const int parsed = parseArguments(argc, argv, options);
    if (parsed >= 0)
        return parsed;

    wxInitializer toolkit;
    if (!toolkit.IsOk())
    {
        std::fputs("quarvel-cli: the toolkit could not be initialised\n", stderr);
        return ExitFailed;
    }
    wxTheApp->SetAppName("quarvel");  // the window program's settings

    wxString dest = options.dest;
    // "/tmp/out" becomes "/tmp/out/", the form that is also stored in currentOutputDir.
    if (!dest.EndsWith("/"))
        dest += "/";
    if (!wxDirExists(dest))
    {
        std::fprintf(stderr, "The selected output directory %s doesn't exists!\n", (const char*)dest.utf8_str());
        return ExitUsage;
    }

    wxMorvantaCfg cfg;
    if (!options.noConfig)
    {
        const wxString file = options.configFile.empty() ? wxMorvantaCfg::standardConfigFilePath() : options.configFile;
        // A file named with --config must exist, while the standard one may be absent; the
        // defaults then stand.
        if (!options.configFile.empty() && !wxFileExists(file))
        {
            usageError("no configuration file " + std::string(file.utf8_str()));
            return ExitUsage;
        }
        if (wxFileExists(file) && !loadSettingsCopy(cfg, file))
        {
            std::fprintf(stderr, "quarvel-cli: %s cannot be read\n", (const char*)file.utf8_str());
            return ExitFailed;
        }
    }
    // Applied after the file is loaded, so the command line wins over it.
    applyFlag(options.preserve, cfg.PreserveSubDirectory);
    applyFlag(options.checkCrc, cfg.CheckCrc);
    applyFlag(options.deleteTemp, cfg.DeleteTemp);
    applyFlag(options.keepOverwritten, cfg.KeepOverWritten);
    applyFlag(options.deleteSources, cfg.DeleteSrcAfterUnpacking);
    applyFlag(options.keepWithoutSfv, cfg.KeepSrcIfNoSfv);
    // Patterns from the command line replace the configured list rather than adding to it; the
    // same holds for the list below.
    if (!options.keep.empty())
        cfg.FileToKeep = options.keep;
    if (!options.alsoDelete.empty())
        cfg.AdditionalSrcFileToDelete = options.alsoDelete;
    cfg.createFileTypeMaps();
    cfg.currentOutputDir = dest;

    Options::Overwrite overwrite = options.overwrite;
    // A run without a terminal on standard input, such as a cron job, keeps existing files instead
    // of asking.
    if (overwrite == Options::Overwrite::Default)
        overwrite = ::isatty(STDIN_FILENO) ? Options::Overwrite::Ask : Options::Overwrite::Never;
    // Ask sets only the first of the two, Never only the second, and Always neither. Both are set
    // on every run, whatever the settings file held.
    cfg.WarnIfFileExists = overwrite == Options::Overwrite::Ask;
    cfg.skipExistingFiles = overwrite == Options::Overwrite::Never;

    wxString password;
    // Kept apart from the text, so that an empty first line still counts as an answer and no
    // prompt appears.
    bool havePassword = false;
    if (!options.passwordFile.empty())
    {
        std::ifstream in(options.passwordFile.fn_str());
        std::string line;
        if (!in)
        {
            usageError("cannot read the password file " + std::string(options.passwordFile.utf8_str()));
            return ExitUsage;
        }
        std::getline(in, line);
        // Drops the carriage return of a file with Windows line ends, which would otherwise become
        // part of the password.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        password = wxString::FromUTF8(line.c_str());
        havePassword = true;
    }

    // Ctrl-C is taken by this thread, which relays it as the engine's cancel
    // request; the job itself runs on a worker that never sees the signal.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigaddset(&interrupt, SIGTERM);
    // Has to come before the worker starts, because a thread inherits its creator's signal mask;
    // sigtimedwait also needs the signals blocked to collect them.
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);

    TerminalSink sink(&cfg, options, password, havePassword);
    wxMorvanta engine(&cfg, &sink);
    // Set by the worker and polled by this thread, hence atomic.
    std::atomic<bool> jobDone{false};
    std::thread worker([&] {
        engine.extractFiles(options.paths, wxEmptyString, 0, 100);
        jobDone = true;
    });
    bool interrupted = false;
    while (!jobDone)
    {
        // Waits at most 50 ms for a signal, so the end of the job is noticed within about that
        // time without a busy loop.
        const timespec tick{0, 50 * 1000 * 1000};
        // A timeout returns -1 and a caught signal its number. Further signals are still taken but
        // do nothing, so the cancel request is sent once.
        if (sigtimedwait(&interrupt, nullptr, &tick) > 0 && !interrupted)
        {
            interrupted = true;
            wxThreadEvent request(wxEVT_COMMAND_MYTHREAD_CANCEL);
            // Handled right here on the main thread while the worker is still running the job.
            engine.ProcessEvent(request);
        }
    }
    // The error count and the sink are touched only after the worker has ended.
    worker.join();

    const int errors = engine.getErrorCount();
    sink.finish(wxMorvanta::summaryLine(engine.beingCancelled(), errors));
    // Comes before the error count, so an interrupted run returns 130 even if archives had failed.
    if (interrupted)
        return ExitInterrupted;
    return errors > 0 ? ExitFailed : ExitOk;
}
