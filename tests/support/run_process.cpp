/*
 * Starts a program in a forked child with the streams, user, limits and environment a request asks
 * for, and gathers what it prints and how it ends. runProcess prepares argv and envp, connects
 * pipes or a pseudo-terminal, and forks; the child goes through becomeProgram, which never
 * returns. The parent hands its ends to drain, which polls them and takes the steps as their text
 * appears. The child is reaped only after drain, so its pid stays its own while steps look at it
 * or signal it. A descriptor of -1 stands for one that is closed or no longer read.
 */
#include "run_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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
[[noreturn]] void becomeProgram(const RunRequest& request, char* const argv[], char* const envp[])
{
    // 126 for a failed preparation and 127 for a failed exec follow the shell's convention; the
    // caller sees them as the program's exit status.
    if (chdir(request.workingFolder.c_str()) != 0) {
        _exit(126);
    }
    // Whatever this runner inherited, the program gets the disposition a
    // player's shell gives it, unless the request says otherwise.
    signal(SIGXFSZ, request.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
    // runProcess ignores SIGPIPE once it has started a program on pipes, and an ignored signal
    // stays ignored across fork and exec. Without this reset, later programs would inherit that.
    signal(SIGPIPE, SIG_DFL);
    if (request.fileSizeLimitBytes) {
        // With the hard limit equal to the soft one, a program without privileges cannot raise it
        // again.
        const rlimit limit{*request.fileSizeLimitBytes, *request.fileSizeLimitBytes};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The order matters: once setuid has given up root, the groups can no longer be changed. The
    // user's number serves as the group's number too.
    if (request.user) {
        const gid_t group = *request.user;
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*request.user) != 0) {
            _exit(126);
        }
    }
    // Closed here, after runProcess has put its own descriptors on 0 and 1, so that the program
    // really starts without them.
    if (request.input == StandardInput::Closed) {
        close(STDIN_FILENO);
    }
    if (request.closeStandardOutput) {
        close(STDOUT_FILENO);
    }
    execvpe(argv[0], argv, envp);
    _exit(127);
}

// This process's environment with the request's changes, made before the
// fork: the child may not allocate.
std::vector<std::string> environmentFor(const RunRequest& request)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    // Changes apply in order, so a later pair for the same name wins. The "=" in the prefix keeps
    // a change to HOME from also removing HOMEPAGE; a pair without a value stops at the removal.
    for (const auto& [name, value] : request.environment) {
        const std::string prefix = name + "=";
        std::erase_if(entries, [&prefix](const std::string& entry) { return entry.starts_with(prefix); });
        if (value) {
            entries.push_back(name + "=" + *value);
        }
    }
    return entries;
}

// Takes the descriptor by reference and sets it to -1, so a second call does nothing and poll
// skips the entry.
void closeIfOpen(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// WNOWAIT leaves the exit status in place for the waitpid in runProcess. With WNOHANG, a child
// that has not ended gives success and leaves si_pid at 0.
bool stillRunning(pid_t child)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

// Reads both streams, taking each step once what it waits for has shown
// up, until the program has exited and its output has ended. Each wait has
// its own bound: the request's time-out for the exit, then a short grace
// for the output, which a process left behind may hold open. Keys go to
// `inputFd`, which is closed after the last step unless it is the terminal.
void drain(int& outFd, int& errFd, int terminalFd, int& inputFd, pid_t child, const RunRequest& request,
           RunResult& result)
{
    // Readable once the program has exited; it stays a zombie until waited
    // for. Through the system call, as the tool does, so that C library
    // headers without its wrapper build the tests too.
    int exitFd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (exitFd < 0) {
        throw std::runtime_error{"cannot watch the program's exit"};
    }
    const auto exitDeadline = Clock::now() + request.timeout;
    std::optional<Clock::time_point> outputDeadline;
    auto nextStep = request.steps.begin();
    std::size_t shownBeforeStep = 0;
    std::array<char, 65536> buffer{};
    while (outFd >= 0 || errFd >= 0) {
        // Worked out afresh each round from a fixed deadline, so a program that keeps printing
        // does not prolong its own time.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            outputDeadline.value_or(exitDeadline) - Clock::now());
        if (left.count() <= 0) {
            if (outputDeadline) {
                result.waitRanOut = "the program exited, but its output was still open " +
                                    std::to_string(request.outputGrace.count()) +
                                    " ms later: a process it left behind holds it";
            } else {
                result.timedOut = true;
                result.waitRanOut =
                    "the program had not exited after " + std::to_string(request.timeout.count()) + " s";
            }
            break;
        }
        // poll skips negative descriptors and reports nothing for them, so a finished stream keeps
        // its slot and the indexes 0, 1 and 2 hold.
        std::array<pollfd, 3> fds{{{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {exitFd, POLLIN, 0}}};
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
            throw std::runtime_error{"poll failed"};
        }
        // Closing the descriptor makes this happen once; otherwise it would stay readable and push
        // the output deadline on in every round.
        if (fds[2].revents != 0) {
            closeIfOpen(exitFd);
            outputDeadline = Clock::now() + request.outputGrace;
        }
        for (std::size_t i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a hang-up is reported unasked, and the read below
            // then finds the end of the stream.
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
        // One read may satisfy several steps, hence a loop. The search covers all the output
        // gathered so far, so text split between two reads is still found; text on a separate
        // standard error stream is not looked at.
        while (nextStep != request.steps.end()) {
            const std::size_t shown = result.out.find(nextStep->after, shownBeforeStep);
            if (shown == std::string::npos) {
                break;
            }
            if (nextStep->action) {
                nextStep->action();
            }
            // Asked before the keys and the signal, so that a program ended by this very step
            // still counts as running when the step came.
            if (stillRunning(child)) {
                ++result.stepsWhileRunning;
            }
            // EPIPE only means that the program no longer reads its input, which is for the test
            // to judge from the result.
            if (!nextStep->keys.empty() && inputFd >= 0 &&
                write(inputFd, nextStep->keys.data(), nextStep->keys.size()) < 0 && errno != EPIPE) {
                throw std::runtime_error{"cannot type the keys"};
            }
            if (nextStep->signal != 0) {
                kill(child, nextStep->signal);
            }
            // The next search starts behind this match. With two steps waiting for "> ", the first
            // found at 0 moves the start to 2, so the second needs a prompt of its own.
            shownBeforeStep = shown + nextStep->after.size();
            if (++nextStep == request.steps.end() && inputFd != terminalFd) {
                closeIfOpen(inputFd);
            }
        }
    }
    closeIfOpen(exitFd);
}

}  // namespace

RunResult runProcess(const RunRequest& request)
{
    std::vector<char*> argv;
    argv.reserve(request.command.size() + 1);
    for (const std::string& word : request.command) {
        // exec wants pointers to non-const but does not write through them. They point into the
        // request's strings, as envp points into `environment`, which must not change after this.
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = environmentFor(request);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    RunResult result;
    std::array<int, 2> errPipe{-1, -1};
    // Close-on-exec removes these originals when the program starts, while the copies dup2 makes
    // stay open. A program that kept the writing end of its own input would never see that input
    // end.
    if (pipe2(errPipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error{"cannot make a pipe"};
    }

    pid_t child = -1;
    int outFd = -1;
    int terminalFd = -1;
    int inputFd = -1;
    if (request.onTerminal) {
        // forkpty puts all three streams on the terminal; standard error then moves to the pipe,
        // so that it can be told from what the terminal shows.
        child = forkpty(&terminalFd, nullptr, nullptr, nullptr);
        if (child == 0) {
            dup2(errPipe[1], STDERR_FILENO);
            becomeProgram(request, argv.data(), envp.data());
        }
        outFd = terminalFd;
        inputFd = terminalFd;
    } else {
        std::array<int, 2> inPipe{-1, -1};
        std::array<int, 2> outPipe{-1, -1};
        if (pipe2(inPipe.data(), O_CLOEXEC) != 0 || pipe2(outPipe.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error{"cannot make a pipe"};
        }
        // On the reading end the program gets, as a launcher may leave it.
        if (request.nonBlockingInput && fcntl(inPipe[0], F_SETFL, O_NONBLOCK) != 0) {
            throw std::runtime_error{"cannot make the input non-blocking"};
        }
        int soleTerminal = -1;
        if (request.soleTerminalStream &&
            openpty(&terminalFd, &soleTerminal, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error{"cannot open a pseudo-terminal"};
        }
        // openpty takes no close-on-exec flag, so it is set afterwards on both ends.
        if (request.soleTerminalStream &&
            (fcntl(terminalFd, F_SETFD, FD_CLOEXEC) != 0 || fcntl(soleTerminal, F_SETFD, FD_CLOEXEC) != 0)) {
            throw std::runtime_error{"cannot keep the pseudo-terminal to this stream"};
        }
        child = fork();
        if (child == 0) {
            if (request.input == StandardInput::NullDevice || request.input == StandardInput::WriteOnly) {
                // Reading a write-only descriptor fails, whereas the null device opened for
                // reading gives the end of input at once.
                const int nullDevice =
                    open("/dev/null", request.input == StandardInput::WriteOnly ? O_WRONLY : O_RDONLY);
                dup2(nullDevice, STDIN_FILENO);
            } else if (request.input == StandardInput::Folder) {
                dup2(open("/", O_RDONLY | O_DIRECTORY), STDIN_FILENO);
            } else {
                dup2(inPipe[0], STDIN_FILENO);
            }
            dup2(outPipe[1], STDOUT_FILENO);
            dup2(errPipe[1], STDERR_FILENO);
            // Comes last, to replace the pipe or other descriptor just put on that stream.
            if (request.soleTerminalStream) {
                dup2(soleTerminal, *request.soleTerminalStream);
            }
            becomeProgram(request, argv.data(), envp.data());
        }
        // While this process held the writing end of the output pipe, drain would never see the
        // output end. The same goes for errPipe[1] below.
        close(inPipe[0]);
        close(outPipe[1]);
        if (request.soleTerminalStream) {
            close(soleTerminal);
        }
        // A tool that never reads its input must not make this write block
        // or raise SIGPIPE: entries are short, far below a pipe's capacity.
        signal(SIGPIPE, SIG_IGN);
        if (!request.inputText.empty() &&
            write(inPipe[1], request.inputText.data(), request.inputText.size()) < 0 && errno != EPIPE) {
            throw std::runtime_error{"cannot feed standard input"};
        }
        inputFd = inPipe[1];
        // Without steps nothing more will be typed, so the program finds the end of input after
        // the text; with steps, drain closes the pipe after the last one.
        if (request.steps.empty()) {
            closeIfOpen(inputFd);
        }
        outFd = outPipe[0];
        if (request.soleTerminalStream == STDIN_FILENO) {
            closeIfOpen(inputFd);
            inputFd = terminalFd;
        } else if (request.soleTerminalStream == STDOUT_FILENO) {
            close(outFd);
            outFd = terminalFd;
        }
    }
    if (child < 0) {
        throw std::runtime_error{"cannot start the program"};
    }
    close(errPipe[1]);
    int errFd = errPipe[0];
    if (request.soleTerminalStream == STDERR_FILENO) {
        close(errFd);
        errFd = terminalFd;
    }

    drain(outFd, errFd, terminalFd, inputFd, child, request, result);
    if (result.timedOut) {
        kill(child, SIGKILL);
    }
    // The terminal's descriptor may also be the output and the input, so it is left for the block
    // below, which still needs it.
    if (outFd != terminalFd) {
        closeIfOpen(outFd);
    }
    closeIfOpen(errFd);
    if (inputFd != terminalFd) {
        closeIfOpen(inputFd);
    }
    if (terminalFd >= 0) {
        // The master side still reports the modes after the program has gone, so a test can see
        // whether echo, say, was turned back on.
        termios modes{};
        if (tcgetattr(terminalFd, &modes) == 0) {
            result.terminalLocalModesAfter = static_cast<unsigned>(modes.c_lflag);
        }
        close(terminalFd);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // After a time-out the exit status stays absent even if the program managed to exit just
    // before the kill.
    if (!result.timedOut && WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace testing_support
