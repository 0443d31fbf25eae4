"""The Linux tool started as a file manager starts it, inside real terminal
emulators from Debian, headed under Xvfb with a window manager: the player's
keys are typed into the emulator's window with xdotool, and a second window
or tab of the same emulator is opened, where the player runs the tool by
hand in another folder. Both packs are checked against the tool's own runs.

    real_terminals_test.py CASE TOOL STANDIN
    real_terminals_test.py --list

CASE is one of the names in CASES, which --list prints, one a line: the
build's CTest names come from it. Exits 77 (skipped) with the reason when
Xvfb, xdotool, openbox, dbus-daemon or the case's emulator is missing.
"""
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
WAIT_SECONDS = 30
WINDOW_MANAGER_STARTS = 3
WINDOW_MANAGER_SECONDS = 10
# read, poll, ppoll, pselect6: the tool waits at the side prompt or the pause.
WAITING_SYSCALLS = {0, 7, 270, 271}
# Where a player's demo lies, with a quote, '=' and a letter outside ASCII.
DEMO_NAME = "Korvane Demo it's \"q\" a=1 é"


def fail(why):
    print(f"FAIL: {why}")
    sys.exit(1)


def skip(why):
    print(f"skipped: {why}")
    sys.exit(SKIPPED)


class Session:
    """An X display with a window manager and a session bus, all of it
    ended with the session."""

    def __init__(self, work):
        self.work = work
        self.marker = f"SIDEPATCH_REAL_TERMINAL_TEST={work}"
        self.processes = []
        self.env = {
            "HOME": os.path.join(work, "home"),
            "XDG_RUNTIME_DIR": os.path.join(work, "runtime"),
            "LANG": "C.UTF-8",
            "SHELL": "/bin/sh",
            "SIDEPATCH_REAL_TERMINAL_TEST": work,
            # A window of the tool's own, not a file in the home folder.
            "NO_AT_BRIDGE": "1",
        }
        os.makedirs(self.env["HOME"])
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.with_path("/usr/bin"))
        os.close(write_end)
        self.processes.append(xvfb)
        display = b""
        while not display.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                fail("Xvfb gave no display")
            display += chunk
        os.close(read_end)
        self.env["DISPLAY"] = ":" + display.decode().strip()
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                              f"--address=unix:path={work}/bus"], capture_output=True, text=True,
                             env=self.with_path("/usr/bin"), check=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.splitlines()[0]
        self.start_window_manager()

    def start_window_manager(self):
        """openbox, there once it names its window on the root; on a loaded
        machine a start now and then never gets that far, and is made again."""
        said = os.path.join(self.work, "openbox.txt")
        for _ in range(WINDOW_MANAGER_STARTS):
            with open(said, "ab") as log:
                openbox = subprocess.Popen(["openbox"], env=self.with_path("/usr/bin"), stdout=log, stderr=log)
            self.processes.append(openbox)
            deadline = time.monotonic() + WINDOW_MANAGER_SECONDS
            while time.monotonic() < deadline and openbox.poll() is None:
                if "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                 env=self.with_path("/usr/bin"), capture_output=True,
                                                 text=True).stdout:
                    return
                time.sleep(0.05)
            openbox.kill()
        with open(said, errors="replace") as log:
            fail(f"openbox never managed the display; it said: {log.read()!r}")

    def with_path(self, path):
        return dict(self.env, PATH=path)

    def xdotool(self, *arguments, optional=False):
        result = subprocess.run(["xdotool", *arguments], env=self.with_path("/usr/bin"),
                                capture_output=True, text=True, timeout=WAIT_SECONDS)
        if result.returncode != 0 and not optional:
            fail(f"xdotool {' '.join(arguments)}: {result.stderr.strip()}")
        return result.stdout

    def active_window(self):
        return self.xdotool("getactivewindow", optional=True).strip()

    def await_window(self, other_than=""):
        """Waits until a window of the session has the focus, other than
        the one named, so that keys typed go there."""
        return wait_until("a window to take the focus", lambda: self.active_window() not in ("", other_than) and
                          self.active_window())

    def type_line(self, text):
        self.xdotool("type", "--delay", "20", text)
        self.xdotool("key", "Return")

    def ours(self):
        """Every process started in this session, found by the mark in its environment."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as environ:
                    if self.marker.encode() in environ.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass
        return found

    def end(self):
        for pid in self.ours():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for process in self.processes:
            process.kill()
            process.wait()


def runs_of(tool):
    """The processes of `tool`, by the program they run."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == tool:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def waits_for_input(pid):
    try:
        with open(f"/proc/{pid}/syscall") as syscall:
            return int(syscall.read().split()[0]) in WAITING_SYSCALLS
    except (OSError, ValueError, IndexError):
        return False


def wait_until(what, condition, seconds=WAIT_SECONDS):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = condition()
        if found:
            return found
        time.sleep(0.05)
    fail(f"waited {seconds} s for {what}")


def new_run(tool, known):
    """A run of the tool not in `known` that waits for the player."""
    def waiting():
        for pid in runs_of(tool):
            if pid not in known and waits_for_input(pid):
                return pid
        return None
    return waiting


def pack_of(folder):
    with open(os.path.join(folder, "dpack_0.pak"), "rb") as pack:
        return pack.read()


class Case:
    def __init__(self, work, tool, standin, tool_folder_name=DEMO_NAME):
        self.work = work
        self.demo = os.path.join(work, tool_folder_name)
        self.other = os.path.join(work, "other demo")
        self.programs = os.path.join(work, "programs")
        for folder in (self.demo, self.other, self.programs):
            os.makedirs(folder)
            if folder != self.programs:
                subprocess.run([standin, "make", folder], check=True, stdout=subprocess.DEVNULL)
        self.tool = os.path.join(self.demo, "sidepatch")
        shutil.copy2(tool, self.tool)
        self.original = pack_of(self.demo)
        self.romans = self.plain_run("2\n")
        self.gauls = self.plain_run("1\n")
        self.session = Session(work)
        self.first_start = None

    def plain_run(self, keys):
        """The pack as a run in a terminal leaves it, for the side typed."""
        folder = tempfile.mkdtemp(dir=self.work)
        for name in ("dpack_0.pak", "ustr.txt"):
            shutil.copy2(os.path.join(self.demo, name), folder)
        subprocess.run([self.tool], input=keys.encode(), cwd=folder, stdout=subprocess.DEVNULL,
                       env={"PATH": "/usr/bin", "SIDEPATCH_NO_TERMINAL": "1"}, check=True)
        patched = pack_of(folder)
        shutil.rmtree(folder)
        return patched

    def offer(self, name, target=None):
        """Puts an emulator, or what stands in its place, on the first start's PATH."""
        target = target or shutil.which(name, path="/usr/bin:/bin")
        if target is None or not os.path.exists(target):
            skip(f"{name} is not installed")
        os.symlink(target, os.path.join(self.programs, name))

    def double_click(self):
        """Starts the tool as a file manager does: no terminal, its input a
        pipe the file manager holds, in the tool's folder. Returns the
        first start, which is still to end."""
        first = subprocess.Popen([self.tool], cwd=self.demo, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=self.session.with_path(self.programs))
        self.first_start = first.pid
        return first

    def first_start_ends_quietly(self, first):
        # The emulator it started holds the same streams, so their end
        # does not tell: only the process's does.
        try:
            first.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            fail("the first start never ended")
        out, err = (said_so_far(stream) for stream in (first.stdout, first.stderr))
        # The emulator's own complaints may come on the same stream.
        if first.returncode != 0 or out or b"sidepatch" in err:
            fail(f"the first start ended with {first.returncode}, saying {out!r} {err!r}")

    def run_inside(self, keys, known=()):
        """Answers the side prompt of the run that waits in the focused
        window, and waits until it reaches the closing pause."""
        run = wait_until("the run inside the terminal to ask", new_run(self.tool, {self.first_start, *known}))
        self.session.await_window()
        self.session.type_line(keys)
        wait_until("the run inside the terminal to reach its pause",
                   lambda: not os.path.exists(f"/proc/{run}") or
                   (pack_of(self.demo) != self.original and waits_for_input(run)))
        return run

    def expect(self, folder, wanted, what):
        if pack_of(folder) != wanted:
            fail(f"the pack of {what} is not as a run there leaves it")


def said_so_far(stream):
    os.set_blocking(stream.fileno(), False)
    said = b""
    try:
        while chunk := os.read(stream.fileno(), 65536):
            said += chunk
    except BlockingIOError:
        pass
    return said


def emulator_of(session, name):
    """The emulator's process that shows the run's window."""
    def found():
        for pid in session.ours():
            try:
                with open(f"/proc/{pid}/comm") as comm:
                    if comm.read().strip().startswith(name[:15]):
                        return pid
            except OSError:
                pass
        return None
    return wait_until(f"{name}'s process", found)


def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as environ:
        pairs = [entry.split(b"=", 1) for entry in environ.read().split(b"\0") if b"=" in entry]
    return {os.fsdecode(key): os.fsdecode(value) for key, value in pairs}


def program_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def by_hand_in_other_folder(case, first_run, first_window=""):
    """In the second window's shell, the player runs the tool in the other
    folder and chooses the Gauls."""
    wait_until("the second window's shell", lambda: [
        pid for pid in case.session.ours() if program_of(pid) in ("/bin/dash", "/usr/bin/dash")
        and waits_for_input(pid)])
    case.session.await_window(first_window)
    case.session.type_line(f"cd {shlex.quote(case.other)} && exec {shlex.quote(case.tool)}")
    run = wait_until("the run by hand to ask", new_run(case.tool, {case.first_start, first_run}))
    case.session.type_line("1")
    wait_until("the run by hand to patch its folder", lambda: pack_of(case.other) != case.original or
               not os.path.exists(f"/proc/{run}"))
    wait_until("the run by hand to reach its pause", lambda: waits_for_input(run) or
               not os.path.exists(f"/proc/{run}"))


def second_window_of_the_same_emulator(case, name):
    """A double-click, then a second window of the same emulator, started
    with the environment of the first one's process, as a window or tab
    opened from it would have."""
    case.offer(name)
    first = case.double_click()
    run = case.run_inside("2")
    case.first_start_ends_quietly(first)
    case.expect(case.demo, case.romans, "the folder double-clicked in")
    emulator = emulator_of(case.session, name)
    environment = environment_of(emulator)
    environment.pop("SIDEPATCH_REAL_TERMINAL_TEST")
    environment["SIDEPATCH_REAL_TERMINAL_TEST"] = case.work
    first_window = case.session.active_window()
    subprocess.Popen([name], cwd=case.session.env["HOME"], env=environment, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
    by_hand_in_other_folder(case, run, first_window)
    case.expect(case.other, case.gauls, "the folder of the run by hand")
    case.expect(case.demo, case.romans, "the folder double-clicked in, after the run by hand")


def xterm_second_window(case):
    second_window_of_the_same_emulator(case, "xterm")


def xfce4_terminal_new_tab(case):
    """xfce4-terminal's first window becomes the server that later ones
    are handed to; a new tab there runs in its environment."""
    case.offer("xfce4-terminal")
    first = case.double_click()
    run = case.run_inside("2")
    case.first_start_ends_quietly(first)
    case.expect(case.demo, case.romans, "the folder double-clicked in")
    case.session.xdotool("key", "ctrl+shift+t")
    by_hand_in_other_folder(case, run)
    case.expect(case.other, case.gauls, "the folder of the run by hand in a new tab")
    case.expect(case.demo, case.romans, "the folder double-clicked in, after the run by hand")


def xfce4_terminal_server_started_clean(case):
    """A fresh xfce4-terminal from a clean environment, started while the
    sidepatch window is open, is handed to that window's server."""
    case.offer("xfce4-terminal")
    first = case.double_click()
    run = case.run_inside("2")
    case.first_start_ends_quietly(first)
    first_window = case.session.active_window()
    subprocess.Popen(["xfce4-terminal"], cwd=case.session.env["HOME"], env=case.session.with_path("/usr/bin"),
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    by_hand_in_other_folder(case, run, first_window)
    case.expect(case.other, case.gauls, "the folder of the run by hand in the server's new window")
    case.expect(case.demo, case.romans, "the folder double-clicked in, after the run by hand")


def debian_wrapper(case, wrapper, emulator, titled=True):
    """Debian's x-terminal-emulator for `emulator`, with the tool in a
    folder whose name holds a space and '='."""
    case.offer("x-terminal-emulator", f"/usr/bin/{wrapper}")
    case.offer(emulator)
    first = case.double_click()
    case.run_inside("2")
    case.first_start_ends_quietly(first)
    case.expect(case.demo, case.romans, "the folder double-clicked in")
    title = window_title(case)
    if titled and "sidepatch" not in title:
        fail(f"{wrapper}'s window is titled {title!r}")


def folder_gone(case):
    """The folder is renamed while the emulator starts: the run inside says
    so, as the last word, in the one window; no other emulator is tried.
    Real xterms stand in both places: in alacritty's, whose form is
    xterm's, one that moves the folder first and logs what it shows."""
    if shutil.which("xterm", path="/usr/bin") is None:
        skip("xterm is not installed")
    log = os.path.join(case.work, "xterm.log")
    started = os.path.join(case.work, "started.txt")
    for name, before, options in (("alacritty", f"/bin/mv {shlex.quote(case.demo)} {shlex.quote(case.demo)}.moved",
                                   f"-l -lf {shlex.quote(log)}"), ("xterm", "", "")):
        script = os.path.join(case.work, name)
        with open(script, "w") as text:
            text.write(f"#!/bin/sh\necho {name} >> {shlex.quote(started)}\n{before}\n"
                       f"exec /usr/bin/xterm {options} \"$@\"\n")
        os.chmod(script, 0o755)
        case.offer(name, script)
    # The tool lies elsewhere, so that only the folder it was started in goes.
    os.makedirs(os.path.join(case.work, "bin"))
    case.tool = os.path.join(case.work, "bin", "sidepatch")
    shutil.copy2(os.path.join(case.demo, "sidepatch"), case.tool)
    first = case.double_click()
    wait_until("the run inside to reach its pause", new_run(case.tool, {case.first_start}))
    case.first_start_ends_quietly(first)
    # Time for the first start to try another emulator, if it did.
    case.session.await_window()
    case.session.xdotool("key", "x")
    time.sleep(3)
    with open(started) as starts:
        emulators = starts.read().split()
    if emulators != ["alacritty"]:
        fail(f"emulators started: {emulators}")
    with open(log, "rb") as shown:
        text = shown.read().decode(errors="replace")
    if "Failed to open the folder sidepatch was started in, so nothing was patched" not in text:
        fail(f"xterm showed: {text!r}")
    case.expect(case.demo + ".moved", case.original, "the folder that was moved")


WAYLAND_SOCKET = "wayland-sidepatch"


def type_on_terminal(pid, keys):
    """Keys typed on the terminal of `pid`, as the player would in its window:
    a Wayland compositor takes no keys from xdotool."""
    import fcntl
    import termios
    terminal = os.open(f"/proc/{pid}/fd/0", os.O_RDWR | os.O_NOCTTY)
    try:
        for key in keys.encode():
            fcntl.ioctl(terminal, termios.TIOCSTI, bytes([key]))
    finally:
        os.close(terminal)


def wayland_alone(name):
    """A Wayland session with no X display: Weston, its X11 backend giving
    it a seat on the test's display, and `name` the only emulator; the tool
    sees Weston's display alone."""
    def case_of(case):
        if shutil.which("weston", path="/usr/bin") is None:
            skip("weston is not installed")
        try:
            with open("/proc/sys/dev/tty/legacy_tiocsti") as legacy:
                typed = legacy.read().strip() == "1"
        except OSError:
            typed = True
        if os.geteuid() != 0 or not typed:
            skip("keys typed on a terminal under Wayland need root and TIOCSTI")
        case.offer(name)
        session = case.session
        with open(os.path.join(case.work, "weston.txt"), "ab") as log:
            session.processes.append(subprocess.Popen(
                ["weston", "--backend=x11-backend.so", f"--socket={WAYLAND_SOCKET}", "--idle-time=0",
                 "--width=1280", "--height=800"], env=session.with_path("/usr/bin"), stdout=log, stderr=log))
        wait_until("weston's socket",
                   lambda: os.path.exists(os.path.join(session.env["XDG_RUNTIME_DIR"], WAYLAND_SOCKET)))
        environment = session.with_path(case.programs)
        del environment["DISPLAY"]
        environment["WAYLAND_DISPLAY"] = WAYLAND_SOCKET
        first = subprocess.Popen([case.tool], cwd=case.demo, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=environment)
        case.first_start = first.pid
        run = wait_until("the run inside the terminal to ask", new_run(case.tool, {first.pid}))
        type_on_terminal(run, "2\n")
        wait_until("the run inside the terminal to reach its pause",
                   lambda: pack_of(case.demo) != case.original and waits_for_input(run))
        case.first_start_ends_quietly(first)
        case.expect(case.demo, case.romans, "the folder double-clicked in")
        type_on_terminal(run, "x")
        wait_until("the run inside the terminal to end", lambda: not os.path.exists(f"/proc/{run}"))
    return case_of


def holds_the_pack(pid, folder):
    """Whether `pid` has the pack open, as a run that asks for the side has."""
    pack = os.path.join(folder, "dpack_0.pak")
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}") == pack for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def screen_to(case, name):
    """The screen as xwd reads it, kept beside the case's files for a look."""
    with open(os.path.join(case.work, name), "wb") as shot:
        subprocess.run(["xwd", "-root", "-silent"], env=case.session.with_path("/usr/bin"), stdout=shot,
                       check=False)


def xfce4_terminal_stalled_server(case):
    """The player has an xfce4-terminal open, and its server stalls (stopped)
    when the double-click comes: the client gives up on it and opens a
    window of its own, and the server, resumed, opens one more with the
    same command. Only the first asks; the second waits at its pause
    without the pack open."""
    case.offer("xfce4-terminal")
    session = case.session
    subprocess.Popen(["xfce4-terminal"], cwd=session.env["HOME"], env=session.with_path("/usr/bin"),
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    players = session.await_window()
    server = emulator_of(session, "xfce4-terminal")
    os.kill(server, signal.SIGSTOP)
    try:
        first = case.double_click()
        run = wait_until("the client's own window to ask", new_run(case.tool, {case.first_start}), 60)
        session.await_window(players)
        session.type_line("2")
        wait_until("the run inside the terminal to reach its pause",
                   lambda: pack_of(case.demo) != case.original and waits_for_input(run))
        case.first_start_ends_quietly(first)
    finally:
        os.kill(server, signal.SIGCONT)
    second = wait_until("the server's window of the same command", new_run(case.tool, {case.first_start, run}),
                        60)
    # Looked at once it waits at its pause, by which time a run that asks
    # would hold the pack.
    wait_until("the server's window to wait for a key", lambda: waits_for_input(second))
    screen_to(case, "two-windows.xwd")
    if holds_the_pack(second, case.demo):
        fail("the server's window of the same command asks for the pack too")
    case.expect(case.demo, case.romans, "the folder double-clicked in")


def window_title(case):
    return case.session.xdotool("getwindowname", case.session.await_window()).strip()


def double_click_in(case, name, target=None):
    """The tool in a folder whose name holds a space, quotes, '=' and a
    letter outside ASCII, double-clicked with `name` the only emulator."""
    case.offer(name, target)
    first = case.double_click()
    case.run_inside("2")
    case.first_start_ends_quietly(first)
    case.expect(case.demo, case.romans, "the folder double-clicked in")
    return window_title(case)


def titled_for_the_tool(name, target=None):
    def case_of(case):
        title = double_click_in(case, name, target)
        if "sidepatch" not in title:
            fail(f"{name}'s window is titled {title!r}")
    return case_of


CASES = {
    "XtermSecondWindow": xterm_second_window,
    "Xfce4TerminalNewTab": xfce4_terminal_new_tab,
    "Xfce4TerminalServerStartedClean": xfce4_terminal_server_started_clean,
    "DebiansXfce4TerminalWrapper": lambda case: debian_wrapper(case, "xfce4-terminal.wrapper", "xfce4-terminal"),
    "DebiansMateTerminalWrapper": lambda case: debian_wrapper(case, "mate-terminal.wrapper", "mate-terminal"),
    "FolderGone": folder_gone,
    "Konsole": titled_for_the_tool("konsole"),
    "Lxterminal": titled_for_the_tool("lxterminal"),
    "Qterminal": lambda case: double_click_in(case, "qterminal"),
    "Terminator": lambda case: double_click_in(case, "terminator"),
    "Tilix": lambda case: double_click_in(case, "tilix"),
    "Urxvt": titled_for_the_tool("urxvt"),
    "St": titled_for_the_tool("st"),
    "Xterm": titled_for_the_tool("xterm"),
    "Xfce4Terminal": titled_for_the_tool("xfce4-terminal"),
    "MateTerminal": titled_for_the_tool("mate-terminal"),
    "DebiansAlternativeForQterminal": lambda case: double_click_in(case, "x-terminal-emulator", "/usr/bin/qterminal"),
    "DebiansTilixWrapper": lambda case: debian_wrapper(case, "tilix.wrapper", "tilix", titled=False),
    "DebiansAlternativeForTerminator": lambda case: double_click_in(case, "x-terminal-emulator", "/usr/bin/terminator"),
    "Xfce4TerminalStalledServer": xfce4_terminal_stalled_server,
    "WaylandAloneFoot": wayland_alone("foot"),
    "WaylandAloneWestonTerminal": wayland_alone("weston-terminal"),
}
# The tool's folder, where a case needs another.
TOOL_FOLDERS = {"DebiansXfce4TerminalWrapper": "sp ace=1", "DebiansMateTerminalWrapper": "sp ace=1"}


def main():
    if sys.argv[1:] == ["--list"]:
        print("\n".join(CASES))
        return
    name, tool, standin = sys.argv[1:4]
    for program in ("Xvfb", "xdotool", "xprop", "openbox", "dbus-daemon"):
        if shutil.which(program, path="/usr/bin:/bin") is None:
            skip(f"{program} is not installed")
    work = tempfile.mkdtemp(prefix="sidepatch-terminals-")
    case = None
    try:
        case = Case(work, os.path.abspath(tool), standin, TOOL_FOLDERS.get(name, DEMO_NAME))
        CASES[name](case)
    finally:
        if case is not None:
            case.session.end()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{name}: every pack as a run there leaves it")


if __name__ == "__main__":
    main()
