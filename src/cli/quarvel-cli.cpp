// quarvel-cli: the extraction engine without a window, for scripts, cron jobs and servers.
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <strings.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/confbase.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include "job/PrintableLine.h"
#include "engine/Placement.h"
#include "job/wxMorvanta.h"
#include "settings/wxMorvantaCfg.h"

namespace
{
const int ExitOk = 0;
const int ExitFailed = 1;
const int ExitUsage = 2;

const char* const Usage =
    "Usage: quarvel-cli [OPTIONS] -d DEST PATH...\n"
    "Unpacks archives (ZIP, RAR and RAR sets, 7z, tar, gzip, xz, ...) and the folders\n"
    "holding them into DEST, with the settings of the Quarvel window program.\n"
    "\n"
    "  -d, --dest DIR                 destination directory (must exist)\n"
    "      --config FILE              read settings from FILE instead of the user's quarvel.xml\n"
    "      --no-config                read no settings file; start from the defaults\n"
    "      --preserve-subdirs, --no-preserve-subdirs\n"
    "                                 recreate the sub-folders of the given folders in DEST\n"
    "      --check-crc, --no-check-crc\n"
    "                                 verify a folder's SFV files before unpacking it\n"
    "      --delete-temp, --no-delete-temp\n"
    "                                 remove what the first pass unpacked once the second\n"
    "                                 pass is done, except the files --keep names\n"
    "      --keep-overwritten, --no-keep-overwritten\n"
    "                                 with --delete-temp, keep the first pass's files that\n"
    "                                 the second pass wrote over\n"
    "      --keep PATTERN             temporary files to keep (repeatable, e.g. '*.nfo')\n"
    "      --delete-sources, --no-delete-sources\n"
    "                                 delete each source archive once everything in it\n"
    "                                 was written\n"
    "      --keep-sources-without-sfv, --no-keep-sources-without-sfv\n"
    "                                 with --delete-sources, keep the archives of a folder\n"
    "                                 that has no SFV file\n"
    "      --also-delete PATTERN      further files to delete with the sources (repeatable)\n"
    "      --overwrite=ask|always|never\n"
    "                                 existing files: ask on the terminal (the default when\n"
    "                                 standard input is a terminal; with no terminal to ask\n"
    "                                 on, existing files are kept), overwrite, or keep\n"
    "      --own-folder=never|several\n"
    "                                 extract each archive into a folder of its own, named\n"
    "                                 after it: never, or when it has more than one\n"
    "                                 top-level entry\n"
    "      --password-file FILE       its first line answers every password question\n"
    "                                 (read when the first question comes; may be a FIFO;\n"
    "                                 an archive that refuses it fails)\n"
    "  -q, --quiet                    print only the job's messages (errors, SFV results):\n"
    "                                 no file lines, no summary, no progress bar\n"
    "      --help                     show this help\n"
    "      --version                  show the version\n"
    "\n"
    "Settings start from the defaults, then the user's quarvel.xml (or --config FILE),\n"
    "then the options above. The settings file is never written.\n"
    "\n"
    "Exit status: 0 when nothing failed, 1 when an archive or an SFV check failed\n"
    "or the job was cancelled at a question, 2 for usage errors, 130 after Ctrl-C\n"
    "(143 after SIGTERM). Ctrl-C and SIGTERM stop the job within about a second,\n"
    "even inside a large file: the file being written is removed, and its archive\n"
    "counts as not unpacked (it is kept).\n";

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
    OptOwnFolder,
    OptPasswordFile,
    OptHelp,
    OptVersion
};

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
        Default,
        Ask,
        Always,
        Never
    } overwrite = Overwrite::Default;
    int ownFolder = -1;  // a wxMorvantaCfg::OwnFolderRule; -1 leaves the configured one
    wxString passwordFile;
    bool quiet = false;
};

int usageError(const std::string& message)
{
    std::fprintf(stderr, "quarvel-cli: %s\nTry 'quarvel-cli --help' for more information.\n", message.c_str());
    return ExitUsage;
}

// Returns -1 to go on, otherwise the exit status.
int parseArguments(int argc, char** argv, Options& options)
{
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
        {"own-folder", required_argument, nullptr, OptOwnFolder},
        {"password-file", required_argument, nullptr, OptPasswordFile},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, OptHelp},
        {"version", no_argument, nullptr, OptVersion},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int option;
    while ((option = getopt_long(argc, argv, ":d:q", longOptions, nullptr)) != -1)
    {
        const wxString value = optarg ? wxString(optarg, *wxConvFileName) : wxString();
        switch (option)
        {
        case 'd': options.dest = value; break;
        case 'q': options.quiet = true; break;
        case OptConfig: options.configFile = value; break;
        case OptNoConfig: options.noConfig = true; break;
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
                return usageError("--overwrite takes ask, always or never, not '" + std::string(optarg) + "'");
            break;
        case OptOwnFolder:
            if (value == "never")
                options.ownFolder = static_cast<int>(wxMorvantaCfg::OwnFolderRule::Never);
            else if (value == "several")
                options.ownFolder = static_cast<int>(wxMorvantaCfg::OwnFolderRule::WhenSeveralTopLevelEntries);
            else
                return usageError("--own-folder takes never or several, not '" + std::string(optarg) + "'");
            break;
        case OptPasswordFile: options.passwordFile = value; break;
        case OptHelp: std::fputs(Usage, stdout); return ExitOk;
        case OptVersion: std::printf("quarvel-cli %s\n", QUARVEL_VERSION); return ExitOk;
        case ':':
            return usageError(std::string("option '") + argv[optind - 1] + "' needs an argument");
        default:
            // A short option inside a group ("-qx") is named by optopt alone.
            return usageError("unknown option '" +
                              (optopt ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1])) +
                              "'");
        }
    }
    for (int i = optind; i < argc; ++i)
        options.paths.Add(wxString(argv[i], *wxConvFileName));
    if (options.dest.empty())
        return usageError("no destination: give one with -d DIR");
    if (options.paths.empty())
        return usageError("no archive or folder to unpack");
    if (!options.configFile.empty() && options.noConfig)
        return usageError("--config and --no-config exclude each other");
    if (!options.passwordFile.empty() && ::access(options.passwordFile.fn_str(), R_OK) != 0)
        return usageError("cannot read the password file " + std::string(options.passwordFile.utf8_str()));
    return -1;
}

// Loads the settings from a copy of the file: the store writes its file back
// when it finds it damaged, and this program never writes the configuration.
// False when the file cannot be read at all.
bool loadSettingsCopy(wxMorvantaCfg& cfg, const wxString& file)
{
    wxLogNull quiet;  // the store's warnings would name the copy
    const wxString copy = wxFileName::CreateTempFileName("quarvel-cli-settings");
    const bool copied = !copy.empty() && wxCopyFile(file, copy, true);
    if (copied)
        cfg.load(copy);
    const bool damaged = wxFileExists(copy + ".bad");
    for (const wxString& leftover : {copy, copy + ".bad"})
        if (!leftover.empty() && wxFileExists(leftover))
            wxRemoveFile(leftover);
    if (damaged)
        std::fprintf(stderr, "quarvel-cli: %s is not a readable XML document; its settings are not used\n",
                     (const char*)file.utf8_str());
    return copied;
}

void applyFlag(int flag, bool& setting)
{
    if (flag >= 0)
        setting = flag == 1;
}

// Absolute, without a trailing separator for a directory.
wxString absolutePath(const wxString& path)
{
    wxFileName name = wxDirExists(path) ? wxFileName::DirName(path) : wxFileName(path);
    name.MakeAbsolute();
    return wxDirExists(path) ? name.GetPath() : name.GetFullPath();
}

// Becomes readable once the job is interrupted; every wait for an answer watches it.
int interruptFd = -1;

enum class LineResult
{
    Line,
    End,         // end of input before any character
    Interrupted  // Ctrl-C came first
};

// Reads up to a newline from fd (a terminal, a file or a FIFO), giving up when interrupted.
LineResult readLine(int fd, std::string& line)
{
    line.clear();
    for (;;)
    {
        pollfd waits[2] = {{fd, POLLIN, 0}, {interruptFd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0)
            continue;
        if (waits[1].revents)
            return LineResult::Interrupted;
        char c;
        const ssize_t got = ::read(fd, &c, 1);
        if (got == 1 && c != '\n')
            line += c;
        else if (got == 1)
            return LineResult::Line;
        else if (got == 0)
            return line.empty() ? LineResult::End : LineResult::Line;
        else if (errno != EAGAIN && errno != EINTR)
            return LineResult::End;
    }
}

// The controlling terminal, when there is one (there is none under cron or setsid).
class Terminal
{
public:
    Terminal() : fd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~Terminal()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Shows the prompt and reads the answer; false with no terminal, at its end or after Ctrl-C.
    bool ask(const std::string& prompt, std::string& answer, bool echo = true)
    {
        if (fd < 0)
            return false;
        // Silenced before the prompt shows, so that nothing typed after it is echoed or dropped.
        termios saved{};
        const bool silenced = !echo && ::tcgetattr(fd, &saved) == 0;
        if (silenced)
        {
            termios silent = saved;
            silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(fd, TCSAFLUSH, &silent);
        }
        const LineResult result = writeText(prompt) ? readLine(fd, answer) : LineResult::End;
        if (silenced)
        {
            ::tcsetattr(fd, TCSANOW, &saved);
            writeText("\n");  // the typed Enter was not echoed either
        }
        return result == LineResult::Line;
    }

    // Asks until one of the choices is typed; an empty line takes the first.
    // Returns the choice's index, or -1 when ask() gives no answer.
    int choose(const std::string& prompt, const std::vector<std::string>& choices)
    {
        std::string answer;
        while (ask(prompt, answer))
        {
            if (answer.empty())
                return 0;
            for (size_t i = 0; i < choices.size(); ++i)
                if (strcasecmp(answer.c_str(), choices[i].c_str()) == 0)
                    return static_cast<int>(i);
        }
        return -1;
    }

private:
    bool writeText(const std::string& text) { return ::write(fd, text.data(), text.size()) == ssize_t(text.size()); }

    int fd;
};

// Stands in for the window: prints the job's lines as its log shows them and
// answers its questions. What the job sends holds names from archives: shown
// escaped, used as sent.
class TerminalFrontEnd : public JobFrontEnd
{
public:
    explicit TerminalFrontEnd(const Options& options)
        : options(options), linesOnTerminal(!options.quiet && ::isatty(STDOUT_FILENO)),
          progressBar(!options.quiet && ::isatty(STDERR_FILENO))
    {
    }

    void line(const wxString& text) override { printLine(printableLine(text)); }
    // The window's own account of each file: the progress lines name them in full.
    void fileLines(FileLines) override {}

    void progress(const wxString& item, int percent) override
    {
        if (!options.quiet)
            printLine(printableLine(item), percent);
    }

    void status(const JobStatus& status) override
    {
        if (!options.quiet)
            showProgress(status.percent, printableLine(describeStatus(status)));
    }

    bool askOverwrite(const wxString& line, const OverwriteQuestion& question, OverwriteReply& reply) override
    {
        const wxString text = printableLine(line);
        if (!options.quiet)
            printLine(text);
        return chooseOverwrite(text, question, reply);
    }

    bool askPassword(const wxString& line, const PasswordQuestion& question, wxString& password) override
    {
        const wxString text = printableLine(line);
        if (!options.quiet)
            printLine(text);
        return readPassword(text, question, password);
    }

    void finished(const wxString& counts, const wxString& summary) override
    {
        barValue = -1;  // the bar is gone for good
        if (!options.quiet && !counts.empty())
            printLine(counts);
        if (!options.quiet)
            printLine(summary);
        clearProgress();
        std::fflush(stdout);
    }

private:
    // One line of the window's log; a progress value also moves the bar.
    void printLine(const wxString& line, int value = -1)
    {
        clearProgress();
        std::fputs(line.utf8_str(), stdout);
        std::fputc('\n', stdout);
        if (!progressBar)
            return;
        std::fflush(stdout);
        showProgress(value >= 0 ? value : barValue, barStatus);
    }

    // The bar with the percentage and where the job is, cut to the terminal's width.
    void showProgress(int value, const wxString& status)
    {
        if (!progressBar || (barValue < 0 && value < 0))
            return;
        clearProgress();
        barValue = std::max(value, 0);
        barStatus = status;
        const int width = 30;
        const int filled = barValue * width / 100;
        std::string bar = "[" + std::string(filled, '#') + std::string(width - filled, ' ') + "] " +
                          std::to_string(barValue) + "%";
        winsize size{};
        const size_t columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        wxString line = wxString::FromUTF8(bar.c_str());
        if (!status.empty())
            line += "  " + status;
        if (line.length() >= columns)
            line = line.Left(columns - 1);
        std::fputs(line.utf8_str(), stderr);
        std::fflush(stderr);
        barShown = true;
    }

    void clearProgress()
    {
        if (barShown)
            std::fputs("\r\033[K", stderr);
        barShown = false;
    }

    // Everything printed so far must be seen before the job waits for an answer.
    void beforeQuestion()
    {
        clearProgress();
        std::fflush(stdout);
        std::fflush(stderr);
    }

    bool chooseOverwrite(const wxString& line, const OverwriteQuestion& question, OverwriteReply& reply)
    {
        beforeQuestion();
        // The window's choices. No answer (no terminal, Ctrl-C) keeps this one file.
        auto facts = [](const EntryFacts& entry) {
            return std::string((describeSize(entry.size) + ", " + describeTime(entry.modified)).utf8_str());
        };
        const std::string heading = linesOnTerminal ? "" : std::string(line.utf8_str()) + "\n";
        const int choice = Terminal().choose(heading + "  existing: " + facts(question.existing) + "\n" +
                                                 "  new:      " + facts(question.incoming) + "\n" +
                                                 "Replace it? s = skip, r = replace, c = cancel the job,\n"
                                                 "  sa = skip all, ra = replace all (for the rest of the job) [s]: ",
                                             {"s", "r", "c", "sa", "ra"});
        const OverwriteAnswer answers[] = {OverwriteAnswer::Skip, OverwriteAnswer::Replace, OverwriteAnswer::CancelJob,
                                           OverwriteAnswer::Skip, OverwriteAnswer::Replace};
        reply.answer = choice >= 0 ? answers[choice] : OverwriteAnswer::Skip;
        reply.forRestOfJob = choice >= 3;
        return true;
    }

    bool readPassword(const wxString& line, const PasswordQuestion& question, wxString& given)
    {
        beforeQuestion();
        const std::string heading =
            linesOnTerminal || !question.afterWrongOne ? "" : std::string(line.utf8_str()) + "\n";
        // A password file has only one answer: a refused one is not offered again.
        std::string password;
        const bool answered =
            options.passwordFile.empty()
                ? Terminal().ask(heading + "Password for " + std::string(printableLine(question.archive).utf8_str()) + ": ",
                                 password, false)
                : !question.afterWrongOne && passwordFromFile(password);
        if (answered)
            given = wxString::FromUTF8(password.c_str());
        return answered;
    }

    // The file's first line, read at the first question and kept for the next ones.
    bool passwordFromFile(std::string& password)
    {
        if (filePassword)
        {
            password = *filePassword;
            return true;
        }
        // Non-blocking, so that opening a FIFO waits in readLine, where Ctrl-C can end the wait.
        const int fd = ::open(options.passwordFile.fn_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
        {
            std::fprintf(stderr, "quarvel-cli: cannot read the password file %s\n",
                         (const char*)options.passwordFile.utf8_str());
            return false;
        }
        const LineResult result = readLine(fd, password);
        ::close(fd);
        if (result == LineResult::Interrupted)
            return false;
        if (!password.empty() && password.back() == '\r')
            password.pop_back();
        filePassword = password;
        return true;
    }

    const Options& options;
    const bool linesOnTerminal;
    const bool progressBar;
    bool barShown = false;
    int barValue = -1;
    wxString barStatus;
    std::optional<std::string> filePassword;
};
// The settings of the configuration file (unless told to use none) with the
// options over them; -1, or the exit status of a usage error.
int settingsFor(const Options& options, wxMorvantaCfg& cfg)
{
    if (!options.noConfig)
    {
        const bool named = !options.configFile.empty();
        const wxString file = named ? options.configFile : wxMorvantaCfg::standardConfigFilePath();
        if (named && !wxFileExists(file))
            return usageError("no configuration file " + std::string(file.utf8_str()));
        if (wxFileExists(file) && !loadSettingsCopy(cfg, file))
            return usageError("cannot read the configuration file " + std::string(file.utf8_str()));
    }
    applyFlag(options.preserve, cfg.PreserveSubDirectory);
    applyFlag(options.checkCrc, cfg.CheckCrc);
    applyFlag(options.deleteTemp, cfg.DeleteTemp);
    applyFlag(options.keepOverwritten, cfg.KeepOverWritten);
    applyFlag(options.deleteSources, cfg.DeleteSrcAfterUnpacking);
    applyFlag(options.keepWithoutSfv, cfg.KeepSrcIfNoSfv);
    if (options.ownFolder >= 0)
        cfg.OwnFolder = static_cast<wxMorvantaCfg::OwnFolderRule>(options.ownFolder);
    if (!options.keep.empty())
        cfg.FileToKeep = options.keep;
    if (!options.alsoDelete.empty())
        cfg.AdditionalSrcFileToDelete = options.alsoDelete;
    cfg.createFileTypeMaps();
    return -1;
}

// The job on a thread of its own, while this one waits for its end or for a
// signal that cancels it; returns the exit status.
int runJob(const wxMorvantaCfg& cfg, const JobRequest& request, const Options& options, const wxArrayString& paths,
           const sigset_t& signals)
{
    interruptFd = ::eventfd(0, EFD_CLOEXEC);
    TerminalFrontEnd terminal(options);
    PasswordBook passwords;
    wxMorvanta engine(cfg, request, terminal, passwords);
    std::atomic<bool> jobDone{false};
    const pthread_t mainThread = pthread_self();
    std::thread worker([&] {
        engine.run(paths);
        jobDone = true;
        pthread_kill(mainThread, SIGUSR1);
    });
    int interruptedBy = 0;
    for (;;)
    {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0)
            continue;
        if (signal == SIGUSR1)
        {
            if (jobDone)
                break;
            continue;  // not from the worker
        }
        if (interruptedBy == 0)
        {
            interruptedBy = signal;
            engine.cancel();
            eventfd_write(interruptFd, 1);  // a question being asked gives up
        }
    }
    worker.join();

    const int errors = engine.getErrorCount();
    if (interruptedBy != 0)
        return 128 + interruptedBy;
    return errors > 0 || engine.beingCancelled() ? ExitFailed : ExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    settleTimeZone();
    // Text conversions (passwords, names) follow the user's locale, as in the
    // window; the plain C locale of cron and services is taken as UTF-8.
    const char* locale = std::setlocale(LC_CTYPE, "");
    if (!locale || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    keepFileNameBytes();
    Options options;
    const int parsed = parseArguments(argc, argv, options);
    if (parsed >= 0)
        return parsed;

    // Ctrl-C and SIGTERM are taken by the main thread, which relays them as the
    // engine's cancel request; SIGUSR1 tells it that the job has ended. Blocked
    // before any thread starts, so that no other thread ever receives them.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGUSR1})
        sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    wxInitializer toolkit;
    if (!toolkit.IsOk())
    {
        std::fputs("quarvel-cli: the toolkit could not be initialised\n", stderr);
        return ExitFailed;
    }
    wxAppConsole::GetInstance()->SetAppName("quarvel");  // the window program's settings
    wxConfigBase::DontCreateOnDemand();  // no global store that the record could save to

    if (!wxDirExists(options.dest))
    {
        std::fprintf(stderr, "The selected output directory %s doesn't exist!\n", (const char*)options.dest.utf8_str());
        return ExitUsage;
    }

    wxMorvantaCfg cfg;
    if (const int failed = settingsFor(options, cfg); failed >= 0)
        return failed;
    JobRequest request;
    // Absolute: every path the job tells is below it.
    request.destination = absolutePath(options.dest) + "/";
    wxArrayString paths;
    for (const wxString& path : options.paths)
        paths.Add(absolutePath(path));
    if (!options.passwordFile.empty())
        options.passwordFile = absolutePath(options.passwordFile);

    Options::Overwrite overwrite = options.overwrite;
    if (overwrite == Options::Overwrite::Default)
        overwrite = ::isatty(STDIN_FILENO) ? Options::Overwrite::Ask : Options::Overwrite::Never;
    cfg.WarnIfFileExists = overwrite == Options::Overwrite::Ask;
    request.keepExistingUnasked = overwrite == Options::Overwrite::Never;
    return runJob(cfg, request, options, paths, signals);
}
