#include "platform/pause.hpp"
#include "platform/console.hpp"
#include "posix/internal.hpp"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <optional>

namespace platform {
namespace {

// The signals that end a program whose window is closed or whose launcher
// gives up on it, and those that stop and continue it. While the pause
// holds the terminal in its one-key mode, they are blocked and read from a
// descriptor instead, so that the terminal can be given back before a
// signal takes its course and taken again after a stop; no handler is
// involved. SIGTTIN and SIGTTOU stay as they are: run on in the
// background, the pause stops at its first touch of the terminal, as
// terminal programs do, until it is brought back to the foreground.
class HeldSignals {
  public:
    explicit HeldSignals(bool hold)
    {
        if (!hold) {
            return;
        }
        sigset_t held{};
        sigemptyset(&held);
        for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGCONT}) {
            sigaddset(&held, signal);
        }
        if (sigprocmask(SIG_BLOCK, &held, &before_) != 0) {
            return;
        }
        descriptor_ = signalfd(-1, &held, SFD_CLOEXEC);
        if (descriptor_ < 0) {
            sigprocmask(SIG_SETMASK, &before_, nullptr);
        }
    }

    ~HeldSignals()
    {
        if (descriptor_ >= 0) {
            close(descriptor_);
            sigprocmask(SIG_SETMASK, &before_, nullptr);
        }
    }

    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

    // -1 when nothing is held.
    int descriptor() const { return descriptor_; }

  private:
    sigset_t before_{};
    int descriptor_ = -1;
};

// The terminal in the pause's mode: one key, unechoed, with Ctrl+C read as
// a key rather than a signal; its own settings come back with the scope,
// and for as long as the tool is stopped.
class OneKeyMode {
  public:
    explicit OneKeyMode(bool terminal)
    {
        held_ = terminal && tcgetattr(STDIN_FILENO, &saved_) == 0;
        take();
    }

    ~OneKeyMode() { giveBack(); }

    OneKeyMode(const OneKeyMode&) = delete;
    OneKeyMode& operator=(const OneKeyMode&) = delete;

    void take()
    {
        if (!held_) {
            return;
        }
        termios oneKey = saved_;
        oneKey.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        oneKey.c_cc[VMIN] = 1;
        oneKey.c_cc[VTIME] = 0;
        active_ = setModes(oneKey);
    }

    void giveBack()
    {
        if (active_) {
            active_ = !setModes(saved_);
        }
    }

  private:
    // A signal that arrives meanwhile must not leave the terminal as it
    // was, and a terminal that fails once (EIO) gets one more try: a
    // terminal left without echo or Ctrl+C is worse than a slow one.
    static bool setModes(const termios& modes)
    {
        int set = 0;
        for (int failures = 0; failures < 2; ++failures) {
            while ((set = tcsetattr(STDIN_FILENO, TCSANOW, &modes)) != 0 && errno == EINTR) {
            }
            if (set == 0) {
                return true;
            }
        }
        return false;
    }

    termios saved_{};
    bool held_ = false;    // the terminal's own settings are known
    bool active_ = false;  // the one-key mode is in force
};

// Stops the tool as SIGTSTP does by default, though it is held: raised, it
// waits, and let through for a moment it stops the tool there until
// SIGCONT.
void stopUntilContinued()
{
    sigset_t stop{};
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    std::raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
}

bool ignored(int signal)
{
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Waits for one byte straight from the descriptor (stdio's buffer may
// still hold the rest of the line typed at the side prompt), its end, or
// one of the held signals that ends the tool. A stop gives the terminal
// back until the tool continues. Returns the ending signal, or 0; `key`
// gets the key pressed, if one was.
int waitForKeyOrSignal(int signals, OneKeyMode& mode, std::optional<unsigned char>& key)
{
    // With no signal held, the input is all there is to wait for, and a
    // read waits for it as well as a poll: where it has ended already, as
    // the null device has, one call tells. Input left non-blocking by a
    // launcher has nothing yet, and the poll takes over.
    bool readFirst = signals < 0;
    for (;;) {
        std::array<pollfd, 2> wanted{{{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}}};
        if (readFirst) {
            readFirst = false;
            wanted[0].revents = POLLIN;
        } else if (poll(wanted.data(), wanted.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        if (wanted[1].revents != 0) {
            signalfd_siginfo info{};
            if (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                const int signal = static_cast<int>(info.ssi_signo);
                // One the launcher told the tool to ignore (nohup) changes nothing.
                if (signal == SIGTSTP && !ignored(signal)) {
                    mode.giveBack();
                    stopUntilContinued();
                    mode.take();
                } else if (signal == SIGCONT) {
                    // Stopped by SIGSTOP, which can't be held, the tool kept
                    // the terminal's mode, and a shell may have reset it.
                    mode.take();
                } else if (!ignored(signal)) {
                    return signal;
                }
            }
        }
        if (wanted[0].revents != 0) {
            unsigned char byte = 0;
            const ssize_t got = read(STDIN_FILENO, &byte, 1);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                continue;
            }
            if (got == 1) {
                key = byte;
            }
            // A key, the end of input, or a read the terminal refuses (EIO:
            // in the background with SIGTTIN ignored, or hung up) all end
            // the pause.
            return 0;
        }
    }
}

// Shows `prompt` and waits for one key; the key pressed, or none where the
// input ended.
std::optional<unsigned char> pauseFor(std::string_view prompt)
{
    std::optional<unsigned char> key;
    const bool terminal = isatty(STDIN_FILENO) != 0;
    int signal = 0;
    {
        // In this order, so that the terminal is back in its own mode before
        // the signals are let through. It is switched before the prompt
        // shows, so that a key pressed the moment it appears is read as one.
        const HeldSignals held{terminal};
        OneKeyMode mode{terminal};
        print(prompt);
        std::fflush(consoleStream);
        signal = waitForKeyOrSignal(held.descriptor(), mode, key);
    }
    if (signal != 0) {
        // The tool ends as the signal meant it to, not as if a key was pressed.
        std::raise(signal);
    }
    print("\n");
    std::fflush(consoleStream);
    return key;
}

}  // namespace

void closingPause()
{
    pauseFor("Press any key to continue . . . ");
}

bool closingPauseAnswersYes(std::string_view prompt)
{
    const std::optional<unsigned char> key = pauseFor(prompt);
    return key && (*key == 'y' || *key == 'Y');
}

}  // namespace platform
