// quarvel-cli run as a process by the tests, with a terminal or without, and the fixture that runs it over scratch folders.
#ifndef QUARVEL_TESTS_CLI_FIXTURE_H
#define QUARVEL_TESTS_CLI_FIXTURE_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.h"

using Clock = std::chrono::steady_clock;
// Only a guard against a hung program; no result depends on time.
inline const auto Patience = std::chrono::seconds(60);

// quarvel-cli started in its own session: without a controlling terminal,
// or with a pseudo-terminal as standard input and standard error (standard
// output stays a pipe, so its lines can be compared exactly). It never has
// an X display, and HOME is the test's own; `env` adds or replaces variables.
class Cli
{
public:
    Cli(const std::vector<std::string>& args, const std::string& cwd, const std::string& home, bool terminal = false,
        const std::vector<std::string>& extraEnv = {})
    {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> env = extraEnv;
        env.push_back("HOME=" + home);
        auto replaced = [&](const std::string& name) {
            for (const auto& e : env)
                if (e.compare(0, name.size() + 1, name + "=") == 0)
                    return true;
            return name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name.rfind("XDG_", 0) == 0;
        };
        for (char** e = environ; *e; ++e)
        {
            const std::string entry = *e;
            if (!replaced(entry.substr(0, entry.find('='))))
                env.push_back(entry);
        }
        std::vector<char*> argv{const_cast<char*>(QUARVEL_CLI)}, envp;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        pid = terminal ? ::forkpty(&screenFd, nullptr, nullptr, nullptr) : ::fork();
        if (pid < 0)
            throw std::runtime_error("fork failed");
        if (pid == 0)
        {
            if (!terminal)
            {
                ::setsid();
                const int null = ::open("/dev/null", O_RDONLY);
                ::dup2(null, STDIN_FILENO);
                ::dup2(err[1], STDERR_FILENO);
            }
            ::dup2(out[1], STDOUT_FILENO);
            if (::chdir(cwd.c_str()) == 0)
                ::execve(QUARVEL_CLI, argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        outFd = out[0];
        if (terminal)
            ::close(err[0]);
        else
            errFd = err[0];
    }
    ~Cli()
    {
        if (pid > 0)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (int fd : {outFd, errFd, screenFd})
            if (fd >= 0)
                ::close(fd);
    }
    Cli(const Cli&) = delete;
    Cli& operator=(const Cli&) = delete;

    // Reads until the text appears on standard output (or on the terminal); false when the program ended first.
    bool waitForOutput(const std::string& text) { return pumpUntil([&] { return out.find(text) != std::string::npos; }); }
    bool waitForScreen(const std::string& text)
    {
        const size_t from = screenSeen;
        const bool found = pumpUntil([&] { return screen.find(text, from) != std::string::npos; });
        screenSeen = found ? screen.find(text, from) + text.size() : screen.size();
        return found;
    }
    void type(const std::string& keys) { ASSERT_EQ(::write(screenFd, keys.data(), keys.size()), ssize_t(keys.size())); }
    void signal(int number)
    {
        if (pid > 0)
            ::kill(pid, number);
    }
    pid_t processId() const { return pid; }
    // Whether the program has ended (without reading its output).
    bool ended()
    {
        if (pid > 0 && ::waitpid(pid, &endStatus, WNOHANG) == pid)
            pid = -1;
        return pid <= 0;
    }

    // Exit status, or minus the signal that ended the program.
    int wait()
    {
        if (!pumpUntil([] { return false; }) && (outFd >= 0 || errFd >= 0 || screenFd >= 0))
            signal(SIGKILL);
        if (pid > 0)
            ::waitpid(pid, &endStatus, 0);
        pid = -1;
        return WIFEXITED(endStatus) ? WEXITSTATUS(endStatus) : -WTERMSIG(endStatus);
    }

    std::string out, err, screen;

private:
    template <typename Done>
    bool pumpUntil(Done done)
    {
        const auto deadline = Clock::now() + Patience;
        while (!done())
        {
            std::vector<pollfd> fds;
            for (int fd : {outFd, errFd, screenFd})
                if (fd >= 0)
                    fds.push_back({fd, POLLIN, 0});
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (fds.empty() || left <= 0 || ::poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0)
            {
                if (!fds.empty())
                    ADD_FAILURE() << "quarvel-cli still runs after " << Patience.count() << " s";
                return false;
            }
            for (const pollfd& p : fds)
                if (p.revents)
                    drain(p.fd);
        }
        return true;
    }

    void drain(int fd)
    {
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        int& slot = fd == outFd ? outFd : fd == errFd ? errFd : screenFd;
        std::string& text = fd == outFd ? out : fd == errFd ? err : screen;
        if (got > 0)
            text.append(buffer, static_cast<size_t>(got));
        else  // a terminal whose program has ended reads as an error
        {
            ::close(fd);
            slot = -1;
        }
    }

    pid_t pid = -1;
    int endStatus = 0;
    int outFd = -1, errFd = -1, screenFd = -1;
    size_t screenSeen = 0;
};

struct Outcome
{
    int status;
    std::string out, err;
};

class CliTest : public ::testing::Test
{
protected:
    TempDir work;  // sources and archives
    TempDir dest;
    TempDir home;

    Outcome cli(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        Cli process(args, work.path(), home.path(), false, env);
        const int status = process.wait();
        return {status, process.out, process.err};
    }

    // -d DEST and --no-config come first unless a test needs otherwise.
    Outcome extract(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--no-config", "-d", dest.path()});
        return cli(args);
    }

    // a.txt and sub/b.txt in work/src, zipped as work/<name> (entries in that order).
    std::string plainZip(const std::string& name = "plain.zip", const std::string& tag = "")
    {
        writeFile(work / "src/a.txt", "alpha" + tag);
        writeFile(work / "src/sub/b.txt", "beta" + tag);
        run(work / "src", "zip -q ../" + name + " a.txt sub/b.txt");
        return work / name;
    }

    std::string at(const std::string& relative) const { return dest / relative; }
};

#endif
