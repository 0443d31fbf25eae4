"""A stand-in for a terminal emulator, for the tests of the Linux tool
started with no terminal. Installed under an emulator's name, it takes the
command the way that emulator does, records how it was called, and runs the
command under a pseudo-terminal of its own, answering the side prompt and
the closing pause as a player would.

    terminal_standin.py NAME ARGUMENT...

Its environment says where to record and how to behave:
    SIDEPATCH_TEST_TERMINAL_LOG         per start: "start NAME", "folder DIR" (the tool's mark, where
                                        set), "command WORD" for each word; "ended STATUS" at the end
    SIDEPATCH_TEST_TERMINAL_TRANSCRIPT  what the terminal showed
    SIDEPATCH_TEST_TERMINAL_KEYS        typed at the side prompt (default "2\\n")
    SIDEPATCH_TEST_TERMINAL_FAILS       names of emulators that fail at once, comma-separated
    SIDEPATCH_TEST_TERMINAL_SERVER      names that hand the command to a server and end at once
    SIDEPATCH_TEST_TERMINAL_PLAIN       names that run the command with no terminal at all
    SIDEPATCH_TEST_TERMINAL_OWN_ENVIRONMENT
                                        names that run the command in an environment of their own,
                                        without the tool's marks, as xfce4-terminal's server does
    SIDEPATCH_TEST_TERMINAL_SPLITS_LONE_WORD
                                        names that split a lone word after their option as a shell
                                        does, as Debian's x-terminal-emulator wrappers for
                                        xfce4-terminal and mate-terminal do
"""
import os
import pty
import shlex
import subprocess
import sys

# How each emulator takes its command, from its own documentation: the
# arguments that come before it, or a prefix of the one string that holds it.
ARGUMENT_FORMS = {
    "xdg-terminal-exec": [],
    "x-terminal-emulator": ["-e"],
    "konsole": ["-e"],
    "gnome-terminal": ["--"],
    "kgx": ["--"],
    "xfce4-terminal": ["-x"],
    "mate-terminal": ["-x"],
    "alacritty": ["-e"],
    "kitty": [],
    "foot": [],
    "xterm": ["-e"],
}
STRING_FORMS = {"lxterminal": "--command="}


def fail(why):
    record(f"error {why}")
    sys.exit(2)


def names(variable):
    return [name for name in os.environ.get(variable, "").split(",") if name]


def command_of(name, arguments):
    if name in STRING_FORMS:
        prefix = STRING_FORMS[name]
        if len(arguments) != 1 or not arguments[0].startswith(prefix):
            fail(f"{name}: takes one {prefix}STRING, got {arguments}")
        return shlex.split(arguments[0][len(prefix):])
    before = ARGUMENT_FORMS[name]
    if arguments[: len(before)] != before:
        fail(f"{name}: wants {before} before the command, got {arguments}")
    return arguments[len(before):]


def as_run(name, command):
    """The words run: a lone one split at its spaces by the emulators that do."""
    if len(command) == 1 and name in names("SIDEPATCH_TEST_TERMINAL_SPLITS_LONE_WORD"):
        return shlex.split(command[0])
    return command


def record(*lines):
    with open(os.environ["SIDEPATCH_TEST_TERMINAL_LOG"], "a", encoding="utf-8", errors="surrogateescape") as log:
        log.writelines(line + "\n" for line in lines)


def run_on_terminal(command, environment):
    keys = os.environ.get("SIDEPATCH_TEST_TERMINAL_KEYS", "2\n").encode()
    child, terminal = pty.fork()
    if child == 0:
        os.execvpe(command[0], command, environment)
    shown = b""
    answered = paused = False
    while True:
        try:
            chunk = os.read(terminal, 65536)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
        if not answered and b"choice: " in shown:
            os.write(terminal, keys)
            answered = True
        if not paused and b"continue . . . " in shown:
            os.write(terminal, b"x")
            paused = True
    _, status = os.waitpid(child, 0)
    with open(os.environ["SIDEPATCH_TEST_TERMINAL_TRANSCRIPT"], "wb") as transcript:
        transcript.write(shown)
    return os.waitstatus_to_exitcode(status)


def main():
    name = os.path.basename(sys.argv[1])
    arguments = sys.argv[2:]
    record(f"start {name}")
    if "SIDEPATCH_SECOND_START" in os.environ:
        record(f"folder {os.environ['SIDEPATCH_SECOND_START']}")
    if name in names("SIDEPATCH_TEST_TERMINAL_FAILS"):
        sys.exit(1)
    command = command_of(name, arguments)
    record(*(f"command {word}" for word in command))
    command = as_run(name, command)
    environment = dict(os.environ)
    if name in names("SIDEPATCH_TEST_TERMINAL_OWN_ENVIRONMENT"):
        for mark in ("SIDEPATCH_SECOND_START", "SIDEPATCH_SECOND_START_REPORT"):
            environment.pop(mark, None)
    # Whatever the emulator's own working folder, the tool must find its way back.
    os.chdir("/")
    if name in names("SIDEPATCH_TEST_TERMINAL_SERVER") and os.fork() != 0:
        sys.exit(0)
    if name in names("SIDEPATCH_TEST_TERMINAL_PLAIN"):
        with open(os.environ["SIDEPATCH_TEST_TERMINAL_TRANSCRIPT"], "wb") as transcript:
            status = subprocess.run(
                command, stdin=subprocess.DEVNULL, stdout=transcript, env=environment
            ).returncode
    else:
        status = run_on_terminal(command, environment)
    record(f"ended {status}")


if __name__ == "__main__":
    # Nothing of the launching tool's streams is held: like a window of its
    # own, the stand-in keeps them out of the way.
    null = os.open(os.devnull, os.O_RDWR)
    for stream in (0, 1, 2):
        os.dup2(null, stream)
    main()
