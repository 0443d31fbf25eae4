#include "run_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Runs in the child between fork and exec; only async-signal-safe calls.
[[noreturn]] void becomeProgram(const RunRequest& request, char* const argv[])
{
    if (chdir(request.workingFolder.c_str()) != 0) {
        _exit(126);
    }
    if (request.fileSizeLimitBytes) {
        const rlimit limit{*request.fileSizeLimitBytes, *request.fileSizeLimitBytes};
        signal(SIGXFSZ, SIG_IGN);  // so the write fails instead of killing the program
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (request.user) {
        const gid_t group = *request.user;
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*request.user) != 0) {
            _exit(126);
        }
    }
    if (request.input == StandardInput::Closed) {
        close(STDIN_FILENO);
    }
    if (request.closeStandardOutput) {
        close(STDOUT_FILENO);
    }
    execvp(argv[0], argv);
    _exit(127);
}

void closeIfOpen(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Reads both streams to their end, or until the deadline, typing each
// keystroke once what it waits for has shown up.
bool drain(int outFd, int errFd, int terminalFd, const RunRequest& request, RunResult& result)
{
    const auto deadline = Clock::now() + request.timeout;
    auto nextKeys = request.typing.begin();
    std::size_t shownBeforeKeys = 0;
    std::array<char, 65536> buffer{};
    while (outFd >= 0 || errFd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        std::array<pollfd, 2> fds{{{outFd, POLLIN, 0}, {errFd, POLLIN, 0}}};
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
            throw std::runtime_error{"poll failed"};
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
            int& fd = i == 0 ? outFd : errFd;
            std::string& text = i == 0 ? result.out : result.err;
            if (n > 0) {
                text.append(buffer.data(), static_cast<std::size_t>(n));
            } else if (fd == terminalFd) {
                fd = -1;  // EIO once the program has gone; kept open to read its modes
            } else {
                closeIfOpen(fd);
            }
        }
        if (nextKeys != request.typing.end() && terminalFd >= 0) {
            const std::size_t shown = result.out.find(nextKeys->after, shownBeforeKeys);
            if (shown != std::string::npos) {
                if (write(terminalFd, nextKeys->keys.data(), nextKeys->keys.size()) < 0) {
                    throw std::runtime_error{"cannot type at the terminal"};
                }
                shownBeforeKeys = shown + nextKeys->after.size();
                ++nextKeys;
            }
        }
    }
    return true;
}

}  // namespace

RunResult runProcess(const RunRequest& request)
{
    std::vector<char*> argv;
    for (const std::string& word : request.command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);

    RunResult result;
    std::array<int, 2> errPipe{-1, -1};
    if (pipe2(errPipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error{"cannot make a pipe"};
    }

    pid_t child = -1;
    int outFd = -1;
    int terminalFd = -1;
    if (request.onTerminal) {
        child = forkpty(&terminalFd, nullptr, nullptr, nullptr);
        if (child == 0) {
            dup2(errPipe[1], STDERR_FILENO);
            becomeProgram(request, argv.data());
        }
        outFd = terminalFd;
    } else {
        std::array<int, 2> inPipe{-1, -1};
        std::array<int, 2> outPipe{-1, -1};
        if (pipe2(inPipe.data(), O_CLOEXEC) != 0 || pipe2(outPipe.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error{"cannot make a pipe"};
        }
        child = fork();
        if (child == 0) {
            if (request.input == StandardInput::NullDevice) {
                const int nullDevice = open("/dev/null", O_RDONLY);
                dup2(nullDevice, STDIN_FILENO);
            } else {
                dup2(inPipe[0], STDIN_FILENO);
            }
            dup2(outPipe[1], STDOUT_FILENO);
            dup2(errPipe[1], STDERR_FILENO);
            becomeProgram(request, argv.data());
        }
        close(inPipe[0]);
        close(outPipe[1]);
        // A tool that never reads its input must not make this write block
        // or raise SIGPIPE: entries are short, far below a pipe's capacity.
        signal(SIGPIPE, SIG_IGN);
        if (!request.inputText.empty() &&
            write(inPipe[1], request.inputText.data(), request.inputText.size()) < 0 && errno != EPIPE) {
            throw std::runtime_error{"cannot feed standard input"};
        }
        close(inPipe[1]);
        outFd = outPipe[0];
    }
    if (child < 0) {
        throw std::runtime_error{"cannot start the program"};
    }
    close(errPipe[1]);
    int errFd = errPipe[0];

    result.timedOut = !drain(outFd, errFd, terminalFd, request, result);
    if (result.timedOut) {
        kill(child, SIGKILL);
        if (outFd != terminalFd) {
            closeIfOpen(outFd);
        }
        closeIfOpen(errFd);
    }
    if (terminalFd >= 0) {
        termios modes{};
        if (tcgetattr(terminalFd, &modes) == 0) {
            result.terminalLocalModesAfter = static_cast<unsigned>(modes.c_lflag);
        }
        close(terminalFd);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!result.timedOut && WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace testing_support
