// Shared test helpers.
#include "support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

// Gives tests scratch directories, shell commands, file access, sorted text pictures of directory
// trees and a front end that records what a job tells it. The tree helpers return sorted lists, so
// two states can be compared directly. The front end's callbacks pass their events through record,
// which keeps them in call order in one list; the query methods at the end only filter that list
// by its value codes.
TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "quarvel-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    dir = std::string(buffer.data()) + "/";
}

TempDir::~TempDir()
{
    // Errors are swallowed because a destructor must not throw. Each directory gets its
    // permissions before increment tries to open it, so the walk can descend into it.
    std::error_code ignored;
    // Tests may leave read-only directories behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(dir, ignored); it != fs::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir, ignored);
}

void run(const std::string& dir, const std::string& command)
{
    // The parentheses make the redirection cover the whole command, even one such as "a && b", and
    // a failed cd skips it.
    std::string full = "cd '" + dir + "' && ( " + command + " ) >/dev/null 2>&1";
    int status = std::system(full.c_str());
    // ASSERT_EQ returns from this function only; the calling test goes on after a failure.
    ASSERT_EQ(status, 0) << "command failed: " << command;
}

bool toolAvailable(const std::string& tool)
{
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

void writeFile(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string readFile(const std::string& path)
{
    // A file that can't be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

long long bytesReadByThisProcess()
{
    const std::string io = readFile("/proc/self/io");
    const size_t at = io.find("rchar: ");
    // The 7 skips "rchar: " itself, and stoll stops at the line end: "rchar: 4096\n" gives 4096.
    return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}

bool exists(const std::string& path)
{
    std::error_code ignored;
    // symlink_status doesn't follow links, so a dangling link still counts as existing.
    return fs::exists(fs::symlink_status(path, ignored));
}

std::vector<std::string> treeOf(const std::string& root)
{
    std::vector<std::string> paths;
    std::error_code ignored;
    // A root that can't be opened yields an empty list, not an exception.
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator(); it.increment(ignored))
        paths.push_back(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> describeTree(const std::string& root, bool linkTimes)
{
    std::vector<std::string> lines;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator(); it.increment(ignored))
    {
        // Links are described, not followed.
        const std::string full = it->path().string();
        // Worked out from the text of the paths alone, so a link keeps its own name instead of its
        // target's.
        const std::string path = it->path().lexically_relative(root).string();
        struct stat st;
        if (::lstat(full.c_str(), &st) != 0)
            continue;
        // A five-byte file gives "f a.txt 5 bytes, hash N, modified 1000000000". std::hash is only
        // sure to repeat within one run of the program, so don't store these lines as expected
        // values.
        std::ostringstream line;
        line << (S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : 'f') << ' ' << path;
        if (S_ISLNK(st.st_mode))
            line << " -> " << fs::read_symlink(full).string();
        else if (S_ISREG(st.st_mode))
            line << ' ' << st.st_size << " bytes, hash " << std::hash<std::string>()(readFile(full));
        if (!S_ISLNK(st.st_mode) || linkTimes)
            line << ", modified " << st.st_mtim.tv_sec;
        lines.push_back(line.str());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> leftovers(const std::string& root)
{
    std::vector<std::string> found;
    // The marker "xxx" counts only at the start of a path component: "xxxa.rar" and "sub/xxxa.rar"
    // match, "axxx.rar" doesn't.
    for (const std::string& path : treeOf(root))
        if (path.find(".quarvel-") != std::string::npos || path.find("/xxx") != std::string::npos ||
            path.rfind("xxx", 0) == 0)
            found.push_back(path);
    return found;
}

long long partialSize(const std::string& dir)
{
    // Starting at -1 keeps "no partial file" apart from an empty one, which gives 0. When
    // file_size fails, its result casts to -1 and leaves the maximum alone.
    long long largest = -1;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
    {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".quarvel-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
            largest = std::max(largest, static_cast<long long>(entry.file_size(ignored)));
    }
    return largest;
}

std::string archiveOfZeros(const std::string& kind, const std::string& dir, const std::string& name,
                           const std::string& size)
{
    // The unpacked file lives here and goes away on return, leaving only the archive in dir.
    TempDir stage;
    // The command runs inside stage, so dir must be absolute, and it must end with a slash.
    const std::string path = dir + "zeros." + kind;
    const std::string pack = kind == "zip"             ? "zip -q -1 '" + path + "'"
                             : kind == "deflate64.zip" ? "7z a -bd -bso0 -tzip -mm=Deflate64 -mx=1 '" + path + "'"
                             : kind == "rar"           ? "rar a -idq -m1 '" + path + "'"
                                                       : "tar -czf '" + path + "'";
    run(stage.path(), "truncate -s " + size + " '" + name + "' && " + pack + " '" + name + "'");
    return path;
}

void RecordingSink::record(const RecordedEvent& event)
{
    // Stored before the hook runs, so onEvent already finds the event at the end of the list.
    events.push_back(event);
    if (onEvent)
        onEvent(event);
}

void RecordingSink::fileLines(FileLines lines)
{
    // Recorded line by line, as the window shows them.
    EXPECT_FALSE(lines.empty());
    for (const wxString& line : lines)
        record({line, Told::FileLine, JobStatus()});
}

bool RecordingSink::askOverwrite(const wxString& line, const OverwriteQuestion& question, OverwriteReply& reply)
{
    overwriteQuestions.push_back(question);
    // Set before record, so a hook that cancels the job runs after the answer is in place.
    reply = OverwriteReply{overwriteAnswer, applyToAll};
    record({line, Told::AskOverwrite, JobStatus()});
    return true;
}

bool RecordingSink::askPassword(const wxString& line, const PasswordQuestion& question, wxString& password)
{
    passwordQuestions.push_back(question);
    bool answered = true;
    // Queued answers win even when passwordConfirmed is false. With "a" and "b" queued and "c" as
    // passwordAnswer, the questions get a, b, c, c; unconfirmed, the third returns false and
    // leaves password untouched.
    if (!passwordAnswers.empty())
    {
        password = passwordAnswers.front();
        passwordAnswers.pop_front();
    }
    else if (passwordConfirmed)
        password = passwordAnswer;
    else
        answered = false;
    record({line, Told::AskPassword, JobStatus()});
    return answered;
}

void RecordingSink::finished(const wxString& counts, const wxString& summary)
{
    // Counts get their own code, so logLines returns the summary but not the counts.
    if (!counts.empty())
        record({counts, Told::Summary, JobStatus()});
    record({summary, Told::Line, JobStatus()});
}

std::vector<int> RecordingSink::progressValues() const
{
    std::vector<int> values;
    // The Told codes are all negative, so zero and above can only be a percentage.
    for (const auto& e : events)
        if (e.value >= 0)
            values.push_back(e.value);
    return values;
}

std::vector<wxString> RecordingSink::logLines() const
{
    std::vector<wxString> lines;
    for (const auto& e : events)
        if (e.value == Told::Line)
            lines.push_back(e.text);
    return lines;
}

int RecordingSink::count(int value) const
{
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [value](const RecordedEvent& e) { return e.value == value; }));
}
