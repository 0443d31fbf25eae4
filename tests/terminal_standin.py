"""A stand-in for a terminal emulator, for the tests of the Linux tool
started with no terminal. Installed under an emulator's name, it takes the
command the way that emulator does, records how it was called, and runs the
command under a pseudo-terminal of its own, answering the side prompt and
the closing pause as a player would.

    terminal_standin.py NAME ARGUMENT...

Its environment says where to record and how to behave:
    SIDEPATCH_TEST_TERMINAL_FORMS       a file of the tool's emulators and the form each takes its
                                        command in, one a line: PROGRAM, FORM and OPTIONS, parted by tabs
    SIDEPATCH_TEST_TERMINAL_LOG         per start: "start NAME", "inherited NAME" for each variable of
                                        the tool's whose name begins with SIDEPATCH_, "command WORD" for
                                        each word; "asked NAME" for each window whose run asked for the
                                        side; "ended STATUS" at the end of each window's run
    SIDEPATCH_TEST_TERMINAL_TRANSCRIPT  what the terminal showed
    SIDEPATCH_TEST_TERMINAL_KEYS        typed at the side prompt (default "2\\n")
    SIDEPATCH_TEST_TERMINAL_FAILS       names of emulators that fail at once, comma-separated
    SIDEPATCH_TEST_TERMINAL_SERVER      names that hand the command to a server and end at once
    SIDEPATCH_TEST_TERMINAL_PLAIN       names that run the command with no terminal at all
    SIDEPATCH_TEST_TERMINAL_OWN_ENVIRONMENT
                                        names that run the command in an environment of their own,
                                        of nothing the tool's start had but PATH, HOME and the display
    SIDEPATCH_TEST_TERMINAL_SPLITS_LONE_WORD
                                        names that split a lone word after their option as a shell
                                        does, as Debian's x-terminal-emulator wrappers for
                                        xfce4-terminal and mate-terminal do
    SIDEPATCH_TEST_TERMINAL_LATE        names that stay open and run the command only after
                                        SIDEPATCH_TEST_TERMINAL_LATE_SECONDS, as an emulator slow to
                                        start would, or, where SIDEPATCH_TEST_TERMINAL_LATE_AFTER
                                        names an emulator, only once that one has started; "shown
                                        NAME N" records how many bytes it showed
    SIDEPATCH_TEST_TERMINAL_TWICE       names that run the command in a second window too, once
                                        the first window's run has asked for the side, as a stalled
                                        server does once its client has opened a window of its own;
                                        that window's transcript goes to the transcript's path with
                                        ".second" added
    SIDEPATCH_TEST_TERMINAL_PRIVATE_RUNTIME
                                        names that run the command in a mount namespace of their own,
                                        where the runtime folder and /tmp are empty, as a sandboxed
                                        terminal does (needs root)
    SIDEPATCH_TEST_TERMINAL_STRACE      NAME=INJECTION: the command NAME runs goes under strace with
                                        that injection (such as getsockopt:error=ENOMEM)
    SIDEPATCH_TEST_TERMINAL_FIRST_ENVIRONMENT
                                        a file: the first start of a server writes the environment it
                                        runs commands in there, NUL-separated, and later ones run in it,
                                        as xfce4-terminal's server and a new tab do

Started as a link (Debian's x-terminal-emulator), it behaves as the
emulator the link leads to.
"""
import os
import pty
import shlex
import subprocess
import sys
import time

# How each emulator takes its command: the tool's own table, as the tests
# write it, one line each, "PROGRAM<TAB>FORM<TAB>OPTIONS".
ARGUMENT_FORMS = {}  # the arguments that come before the command
STRING_FORMS = {}  # one string after the option, joined to it
STRING_AFTER = {}  # one string, the word after the options
# The first word after the option split again, and every word's
# environment variables put in, as qterminal does.
REPARSING_FORMS = {}
# Every word's environment variables put in, as konsole does.
EXPANDING_FORMS = {}
# One program with no arguments, after the option: weston-terminal runs
# the script it names, whose last line execs the command.
SCRIPT_FORMS = {}


def read_forms():
    with open(os.environ["SIDEPATCH_TEST_TERMINAL_FORMS"], encoding="utf-8") as forms:
        for line in forms.read().splitlines():
            program, form, options = line.split("\t")
            if form == "arguments":
                ARGUMENT_FORMS[program] = options.split()
            elif form == "command-string" and options.endswith("="):
                STRING_FORMS[program] = options
            elif form == "command-string":
                STRING_AFTER[program] = options.split()
            elif form == "through-shell":
                REPARSING_FORMS[program] = options
            elif form == "arguments-with-variables":
                EXPANDING_FORMS[program] = options
            elif form == "script":
                SCRIPT_FORMS[program] = options
            else:
                fail(f"unknown form {form!r} of {program}")


def fail(why):
    record(f"error {why}")
    sys.exit(2)


def names(variable):
    return [name for name in os.environ.get(variable, "").split(",") if name]


def command_of(name, arguments):
    if name in SCRIPT_FORMS:
        prefix = SCRIPT_FORMS[name]
        if len(arguments) != 1 or not arguments[0].startswith(prefix):
            fail(f"{name}: takes one {prefix}PROGRAM, got {arguments}")
        with open(arguments[0][len(prefix):], encoding="utf-8", errors="surrogateescape") as script:
            last = script.read().splitlines()[-1]
        if not last.startswith("exec "):
            fail(f"{name}: the script ends in {last!r}")
        return shlex.split(last[len("exec "):])
    if name in REPARSING_FORMS:
        if len(arguments) < 2 or arguments[0] != REPARSING_FORMS[name]:
            fail(f"{name}: wants {REPARSING_FORMS[name]} COMMAND..., got {arguments}")
        words = [os.path.expandvars(word) for word in arguments[1:]]
        return shlex.split(words[0]) + words[1:]
    if name in EXPANDING_FORMS:
        if len(arguments) < 2 or arguments[0] != EXPANDING_FORMS[name]:
            fail(f"{name}: wants {EXPANDING_FORMS[name]} COMMAND..., got {arguments}")
        return [os.path.expandvars(word) for word in arguments[1:]]
    if name in STRING_AFTER:
        before = STRING_AFTER[name]
        if len(arguments) != len(before) + 1 or arguments[:-1] != before:
            fail(f"{name}: takes {before} STRING, got {arguments}")
        return shlex.split(arguments[-1])
    if name in STRING_FORMS:
        prefix = STRING_FORMS[name]
        if len(arguments) != 1 or not arguments[0].startswith(prefix):
            fail(f"{name}: takes one {prefix}STRING, got {arguments}")
        return shlex.split(arguments[0][len(prefix):])
    before = ARGUMENT_FORMS[name]
    if arguments[: len(before)] != before:
        fail(f"{name}: wants {before} before the command, got {arguments}")
    return arguments[len(before):]


def as_run(name, arguments, command):
    """The words run: the script itself where the emulator takes one, a lone
    word split at its spaces by the emulators that do."""
    if name in SCRIPT_FORMS:
        return [arguments[0][len(SCRIPT_FORMS[name]):]]
    if len(command) == 1 and name in names("SIDEPATCH_TEST_TERMINAL_SPLITS_LONE_WORD"):
        return shlex.split(command[0])
    return command


def record(*lines):
    with open(os.environ["SIDEPATCH_TEST_TERMINAL_LOG"], "a", encoding="utf-8", errors="surrogateescape") as log:
        log.writelines(line + "\n" for line in lines)


def wait_for_log_line(line):
    """Waits, within a minute, until the log holds `line`: the runs of the
    other windows are what a late window waits on, never a time."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        with open(os.environ["SIDEPATCH_TEST_TERMINAL_LOG"], encoding="utf-8", errors="surrogateescape") as log:
            if line in log.read().splitlines():
                return
        time.sleep(0.02)


def run_on_terminal(command, environment, transcript_path):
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
            record(f"asked {os.path.basename(os.path.realpath(sys.argv[1]))}")
            os.write(terminal, keys)
            answered = True
        if not paused and b"continue . . . " in shown:
            os.write(terminal, b"x")
            paused = True
    _, status = os.waitpid(child, 0)
    with open(transcript_path, "wb") as transcript:
        transcript.write(shown)
    record(f"shown {os.path.basename(os.path.realpath(sys.argv[1]))} {len(shown)}")
    return os.waitstatus_to_exitcode(status)


def environment_of(name):
    """The environment the command runs in: a server's first one, where it keeps it."""
    kept = os.environ.get("SIDEPATCH_TEST_TERMINAL_FIRST_ENVIRONMENT")
    if not kept or name not in names("SIDEPATCH_TEST_TERMINAL_SERVER"):
        return dict(os.environ)
    if not os.path.exists(kept):
        with open(kept, "wb") as first:
            first.write(b"\0".join(os.fsencode(f"{key}={value}") for key, value in os.environ.items()))
    with open(kept, "rb") as first:
        pairs = [entry.split(b"=", 1) for entry in first.read().split(b"\0") if b"=" in entry]
    return {os.fsdecode(key): os.fsdecode(value) for key, value in pairs}


def main():
    read_forms()
    name = os.path.basename(os.path.realpath(sys.argv[1]))
    arguments = sys.argv[2:]
    record(f"start {name}")
    record(*(f"inherited {key}" for key in sorted(os.environ) if key.startswith("SIDEPATCH_")
             and not key.startswith("SIDEPATCH_TEST_")))
    if name in names("SIDEPATCH_TEST_TERMINAL_FAILS"):
        sys.exit(1)
    command = command_of(name, arguments)
    record(*(f"command {word}" for word in command))
    command = as_run(name, arguments, command)
    environment = environment_of(name)
    if name in names("SIDEPATCH_TEST_TERMINAL_OWN_ENVIRONMENT"):
        environment = {key: value for key, value in environment.items()
                       if key in ("PATH", "HOME", "DISPLAY", "WAYLAND_DISPLAY") or key.startswith("SIDEPATCH_TEST_")}
    # Whatever the emulator's own working folder, the tool must find its way back.
    os.chdir("/")
    if name in names("SIDEPATCH_TEST_TERMINAL_SERVER") and os.fork() != 0:
        sys.exit(0)
    if name in names("SIDEPATCH_TEST_TERMINAL_LATE"):
        after = os.environ.get("SIDEPATCH_TEST_TERMINAL_LATE_AFTER")
        if after:
            wait_for_log_line(f"start {after}")
        else:
            time.sleep(float(os.environ["SIDEPATCH_TEST_TERMINAL_LATE_SECONDS"]))
    traced, _, injection = os.environ.get("SIDEPATCH_TEST_TERMINAL_STRACE", "").partition("=")
    if traced == name:
        command = ["/usr/bin/strace", "-qq", "-o", "/dev/null", "-e", "inject=" + injection, *command]
    if name in names("SIDEPATCH_TEST_TERMINAL_PRIVATE_RUNTIME"):
        command = ["/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                   '/bin/mount -t tmpfs tmpfs "$XDG_RUNTIME_DIR" && /bin/mount -t tmpfs tmpfs /tmp && exec "$@"',
                   "sh", *command]
    transcript = os.environ["SIDEPATCH_TEST_TERMINAL_TRANSCRIPT"]
    if name in names("SIDEPATCH_TEST_TERMINAL_TWICE"):
        if os.fork() == 0:
            wait_for_log_line(f"asked {os.path.basename(os.path.realpath(sys.argv[1]))}")
            transcript += ".second"
    if name in names("SIDEPATCH_TEST_TERMINAL_PLAIN"):
        with open(transcript, "wb") as shown:
            status = subprocess.run(
                command, stdin=subprocess.DEVNULL, stdout=shown, env=environment
            ).returncode
    else:
        status = run_on_terminal(command, environment, transcript)
    record(f"ended {status}")


if __name__ == "__main__":
    # Nothing of the launching tool's streams is held: like a window of its
    # own, the stand-in keeps them out of the way.
    null = os.open(os.devnull, os.O_RDWR)
    for stream in (0, 1, 2):
        os.dup2(null, stream)
    main()
