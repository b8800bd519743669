"""Runs real copies of Corvella on a virtual LAN and drives their windows.

Everything that opens a socket or an X connection for a long time runs
inside the run's own network namespaces (scripts/lan), so `lan down` ends
it even when a test is killed; only short-lived X clients (xdotool, xprop,
xwininfo, xclip -o) run here, and they talk to the X server through its
socket in /tmp/.X11-unix. The X server listens on no TCP port.

Waits poll short intervals against deadlines. Fixed waits are used only to
let the one-second send rule pass and to watch that something does NOT
happen for a while.
"""

import atexit
import faulthandler
import fcntl
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

ROOT = Path(os.environ.get("CORVELLA_ROOT") or Path(__file__).resolve().parents[2])
LAN_TOOL = ROOT / "scripts" / "lan"
PEER_TOOL = ROOT / "tools" / "peer" / "corvella-peer"
SKIPPED = 77
CHAT_PORT = 8290
SEND_SPACING = 1.0        # the program refuses a second line within this many seconds
X_TOOLS = ("Xvfb", "openbox", "tint2", "xdotool", "xclip", "xprop", "xwininfo", "import")

sys.path.insert(0, str(PEER_TOOL.parent))
from peercodec import load_peer  # noqa: E402


peer = load_peer()


def pack(text: str) -> bytes:
    return peer.septet_pack(peer.encode(text))


def now_ms() -> float:
    return time.monotonic() * 1000.0


def poll(predicate, timeout, what, interval=0.02):
    """The first true value of predicate() within timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


def corvella_binary() -> Path:
    configured = os.environ.get("CORVELLA_BIN")
    if configured:
        return Path(configured)
    return ROOT / "build" / "release" / "qt" / "corvella"


def check_environment():
    """Skips (exit 77) without root; fails loudly when a tool is missing."""
    if os.geteuid() != 0:
        print("skipped: the virtual LAN needs root for network namespaces", file=sys.stderr)
        sys.exit(SKIPPED)
    missing = [tool for tool in X_TOOLS if shutil.which(tool) is None]
    if missing:
        sys.exit(f"missing tools: {' '.join(missing)} (scripts/setup test installs them)")
    if not os.access(corvella_binary(), os.X_OK):
        sys.exit(f"no corvella binary at {corvella_binary()} (set CORVELLA_BIN)")


def main(*cases):
    """Entry of every LAN test module: runs the given test case classes, or
    else every test of the module."""
    check_environment()
    # A terminating signal unwinds through the cleanups like a failure does.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda signum, _frame: sys.exit(128 + signum))
    # Where a run hangs, before ctest's timeout kills it without a word.
    faulthandler.dump_traceback_later(150)
    if cases:
        suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case)
                                   for case in cases)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    else:
        result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)


class Workdir:
    """A scratch folder per test module; kept (and named) when a test fails."""

    def __init__(self, name):
        self.path = Path(tempfile.mkdtemp(prefix=f"corvella-{name}-"))
        self.keep = False

    def sub(self, name) -> Path:
        path = self.path / name
        path.mkdir(parents=True, exist_ok=True)
        return path

    def close(self):
        if self.keep:
            print(f"artifacts kept in {self.path}", file=sys.stderr)
        else:
            shutil.rmtree(self.path, ignore_errors=True)


class VirtualLan:
    """Hosts 1..N of a fresh virtual LAN, named cv<pid> so that `lan gc`
    recognises what a killed run left behind."""

    def __init__(self, hosts):
        self.hosts = hosts
        self.prefix = f"cv{os.getpid()}"
        self.processes = []
        self._up = False

    def up(self):
        subprocess.run([str(LAN_TOOL), "gc"], check=True, timeout=60)
        subprocess.run([str(LAN_TOOL), "up", self.prefix, str(self.hosts)], check=True,
                       timeout=60)
        self._up = True
        atexit.register(self.down)

    def address(self, index) -> str:
        return subprocess.run([str(LAN_TOOL), "addr", self.prefix, str(index)], check=True,
                              capture_output=True, text=True, timeout=10).stdout.strip()

    def command(self, index, hostname, argv):
        return [str(LAN_TOOL), "exec", self.prefix, str(index), hostname, "--", *map(str, argv)]

    def spawn(self, index, hostname, argv, **popen_args) -> subprocess.Popen:
        # `lan exec` execs all the way down, so the pid is the program's own.
        process = subprocess.Popen(self.command(index, hostname, argv), **popen_args)
        self.processes.append(process)
        return process

    def run(self, index, hostname, argv, timeout=10):
        return subprocess.run(self.command(index, hostname, argv), capture_output=True,
                              text=True, timeout=timeout)

    def down(self):
        if not self._up:
            return
        self._up = False
        # The programs first and the X server last, each given time to end
        # cleanly (Xvfb removes its lock file then); `lan down` kills the rest.
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    pass
        subprocess.run([str(LAN_TOOL), "down", self.prefix], check=False, timeout=60)
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.wait(10)
            for stream in (process.stdin, process.stdout, process.stderr):
                if stream is not None:
                    stream.close()


# Which window owns a selection (the notification area's, the clipboard): no
# command-line tool answers that, so a child Python asks Xlib, in a process
# of its own because XOpenDisplay can wait without end for a server that
# has bound its socket but does not answer yet.
SELECTION_OWNED = """
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultScreen.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
display = x.XOpenDisplay(sys.argv[1].encode())
if not display:
    sys.exit(2)
name = sys.argv[2].format(screen=x.XDefaultScreen(display))
owner = x.XGetSelectionOwner(display, x.XInternAtom(display, name.encode(), 0))
print(owner)
sys.exit(0 if owner else 1)
"""


TINT2_CONFIG = """\
# A panel with nothing but a notification area, so that tray icons dock.
panel_items = S
panel_position = bottom right horizontal
panel_size = 160 30
panel_margin = 0 0
panel_padding = 2 2 2
panel_background_id = 0
systray_padding = 2 2 4
systray_icon_size = 22
systray_sort = ascending
"""


class Display:
    """Xvfb with a window manager (minimizing needs one) and a tray host,
    all on one host of the LAN."""

    def __init__(self, lan, index, workdir, size="1500x800"):
        self.lan = lan
        self.index = index
        self.size = size
        self.home = workdir.sub("display")
        self.name = None
        self.xauthority = None

    def use_existing(self, name, xauthority=None):
        """Runs the clients on a display that is already there (a user's
        own, reached through its socket in /tmp/.X11-unix) instead."""
        self.name = name
        self.xauthority = xauthority

    def start(self):
        self.start_server()
        env = self.client_env(HOME=str(self.home))
        config = self.home / "tint2rc"
        config.write_text(TINT2_CONFIG)
        with open(self.home / "wm.log", "wb") as wm_log:
            self.lan.spawn(self.index, "XDISPLAY", ["openbox", "--sm-disable"], env=env,
                           stdout=wm_log, stderr=wm_log)
            poll(lambda: "window id" in self.xprop_root("_NET_SUPPORTING_WM_CHECK"), 15,
                 "the window manager")
            self.lan.spawn(self.index, "XDISPLAY", ["tint2", "-c", str(config)], env=env,
                           stdout=wm_log, stderr=wm_log)
        poll(lambda: self.selection_owned("_NET_SYSTEM_TRAY_S{screen}"), 15,
             "the notification area")

    def selection_owned(self, selection) -> bool:
        return bool(self.selection_owner(selection))

    def selection_owner(self, selection) -> int:
        """The window that owns the selection; 0 for none or no answer."""
        try:
            result = subprocess.run([sys.executable, "-c", SELECTION_OWNED, self.name, selection],
                                    capture_output=True, text=True, timeout=5)
        except subprocess.TimeoutExpired:
            return 0
        return int(result.stdout) if result.stdout.strip().isdigit() else 0

    def answers(self) -> bool:
        """True once the X server completes a connection."""
        try:
            return subprocess.run(["xprop", "-root", "-len", "0", "_NET_SUPPORTED"],
                                  env=self.client_env(), capture_output=True,
                                  timeout=5).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    # Display numbers are reserved with a byte-range lock on one file, so
    # that parallel runs never race for the same number; Xvfb's own lock
    # file keeps out every other X server. An explicit number rather than
    # -displayfd: Xvfb then checks its lock before it touches any socket,
    # whereas a -displayfd search from inside a network namespace does not
    # see the abstract sockets of other namespaces and replaces the socket
    # file of a display that is in use.
    FIRST_DISPLAY = 120
    RESERVATIONS = Path(tempfile.gettempdir()) / "corvella-lan-displays.lock"

    def start_server(self):
        self._reservations = open(self.RESERVATIONS, "a+b")
        for number in range(self.FIRST_DISPLAY, self.FIRST_DISPLAY + 200):
            try:
                fcntl.lockf(self._reservations, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, number)
            except OSError:
                continue
            if not self._in_use(number) and self._try_server(number):
                return
            fcntl.lockf(self._reservations, fcntl.LOCK_UN, 1, number)
        raise RuntimeError(f"no X display could be started (see {self.home / 'xvfb.log'})")

    @staticmethod
    def _in_use(number) -> bool:
        """A live server holds the lock file, or a server without one the
        socket. A lock left by a killed server is stale: Xvfb replaces it."""
        try:
            pid = int(Path(f"/tmp/.X{number}-lock").read_text().strip())
        except FileNotFoundError:
            return Path(f"/tmp/.X11-unix/X{number}").exists()
        except (OSError, ValueError):
            return True
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return False
        except PermissionError:
            pass
        return True

    def release(self):
        """Gives the display number back; after the server has ended."""
        if getattr(self, "_reservations", None) is not None:
            self._reservations.close()
            self._reservations = None

    def _try_server(self, number) -> bool:
        with open(self.home / "xvfb.log", "ab") as log:
            server = self.lan.spawn(self.index, "XDISPLAY",
                                    ["Xvfb", f":{number}", "-nolisten", "tcp", "-noreset",
                                     "-screen", "0", f"{self.size}x24"], stdout=log, stderr=log)
        self.name = f":{number}"
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if server.poll() is not None:
                self.name = None
                return False    # another server took the number meanwhile
            if self.answers():
                return True
            time.sleep(0.02)
        raise RuntimeError(f"Xvfb :{number} did not come up (see {self.home / 'xvfb.log'})")

    def client_env(self, **extra):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
               "DISPLAY": self.name}
        if self.xauthority:
            env["XAUTHORITY"] = self.xauthority
        env.update(extra)
        return env

    def tool(self, *argv, check=True, timeout=10) -> str:
        result = subprocess.run([str(a) for a in argv], env=self.client_env(),
                                capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise RuntimeError(f"{' '.join(map(str, argv))}: {result.stderr.strip()}")
        return result.stdout

    def xdotool(self, *argv, check=True) -> str:
        return self.tool("xdotool", *argv, check=check)

    def xprop_root(self, prop) -> str:
        return self.tool("xprop", "-root", prop, check=False)

    def windows(self, pid, name_regex, visible_only=False):
        argv = ["search", "--all", "--pid", str(pid), "--name", name_regex]
        if visible_only:
            argv.insert(1, "--onlyvisible")
        return [int(w) for w in self.xdotool(*argv, check=False).split()]

    def map_state(self, window) -> str:
        out = self.tool("xwininfo", "-id", window, check=False)
        match = re.search(r"Map State:\s*(\S+)", out)
        return match.group(1) if match else "Gone"

    def wm_state(self, window) -> str:
        """Normal, Iconic, Withdrawn; 'none' when the property is absent
        (a window manager removes it from a withdrawn window)."""
        out = self.tool("xprop", "-id", window, "WM_STATE", check=False)
        match = re.search(r"window state:\s*(\w+)", out)
        return match.group(1) if match else "none"

    def clipboard(self):
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.client_env(),
                                capture_output=True, timeout=5)
        return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else None

    def hold_clipboard(self, text) -> subprocess.Popen:
        """Owns the clipboard with text until another client takes it."""
        holder = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", "clipboard"],
                                  env=self.client_env(), stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        holder.stdin.write(text.encode())
        holder.stdin.close()
        poll(lambda: self.clipboard() == text, 5, "the clipboard sentinel")
        return holder

    def screenshot(self, path):
        self.tool("import", "-window", "root", path, timeout=30)


class Recorder:
    """corvella-peer record on a host of its own: every datagram on the LAN,
    with arrival time, in arrival order."""

    def __init__(self, lan, index, workdir):
        self.lan = lan
        self.index = index
        self.log = workdir.path / "wire.jsonl"
        self.records = []
        self.lock = threading.Condition()
        self.process = None

    def start(self):
        self.process = self.lan.spawn(self.index, "PEER", [PEER_TOOL, "record"],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.process.stderr], [], [], 15)
        line = self.process.stderr.readline() if ready else "(no answer in 15 s)"
        if not line.startswith("recording on"):
            raise RuntimeError(f"recorder did not start: {line}{self.process.stderr.read()}")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        with open(self.log, "w") as log:
            for line in self.process.stdout:
                log.write(line)
                log.flush()
                record = json.loads(line)
                record["fields"] = peer.split_frame(peer.encode(record["text"]))
                record["fields"] = [peer.decode(f) for f in record["fields"]]
                with self.lock:
                    self.records.append(record)
                    self.lock.notify_all()

    def snapshot(self):
        with self.lock:
            return list(self.records)

    def select(self, since=0.0, sender=None, kind=None, text=None):
        """Records that arrived after `since` (ms) and match every given criterion."""
        out = []
        for record in self.snapshot():
            if record["t"] <= since:
                continue
            if sender is not None and record["from"] != sender:
                continue
            if kind is not None and record["fields"][1] != kind:
                continue
            if text is not None and record["text"] != text:
                continue
            out.append(record)
        return out

    def wait_for(self, timeout, what, **criteria):
        return poll(lambda: (self.select(**criteria) or [None])[0], timeout, what)


class Copy:
    """One running Corvella on one host, with its window."""

    # Keys pressed in the target list after a click below its rows has
    # cleared the selection. A key that leaves the current row where it is
    # selects nothing, hence End before Home, and Space (which adds the
    # current row) last, for a list of one row. Down moves the selection to
    # row 1 alone; Shift+End extends it to the last row, so every listed
    # host is addressed.
    PUBLIC = ("End", "Home", "space")
    FIRST_HOST = ("End", "Home", "Down", "space")
    ALL_HOSTS = ("End", "Home", "Down", "shift+End", "space")

    def __init__(self, lan, display, recorder, index, name, workdir):
        self.lan = lan
        self.display = display
        self.recorder = recorder
        self.index = index
        self.name = name
        self.home = workdir.sub(f"host{index}")
        self.address = lan.address(index)
        self.process = None
        self.window = None
        self.last_send = 0.0
        self.sent = 0

    @property
    def title(self):
        return f"Corvella - {self.name}"

    def env(self):
        runtime = self.home / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        env = self.display.client_env(
            HOME=str(self.home), XDG_CONFIG_HOME=str(self.home / "config"),
            XDG_RUNTIME_DIR=str(runtime), QT_QPA_PLATFORM="xcb", NO_AT_BRIDGE="1")
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        return env

    def spawn(self, log_name=None) -> subprocess.Popen:
        with open(self.home / (log_name or f"{self.name}.log"), "ab") as log:
            return self.lan.spawn(self.index, self.name, [corvella_binary()], env=self.env(),
                                  cwd=str(self.home), stdout=log, stderr=log)

    def start(self):
        self.process = self.spawn()
        self.window = None
        self.last_send = 0.0
        self.sent = 0
        return self

    def wait_window(self, timeout=20, position=None):
        def found():
            if self.process.poll() is not None:
                raise AssertionError(f"{self.name} ended with {self.process.returncode}"
                                     f" (log in {self.home})")
            windows = self.display.windows(self.process.pid, f"^{re.escape(self.title)}$",
                                           visible_only=True)
            return windows[0] if windows else None
        self.window = poll(found, timeout, f"the window {self.title!r}")
        if position is not None:
            self.display.xdotool("windowmove", "--sync", self.window, *position, check=False)
        return self.window

    # --- keyboard and mouse ---

    def activate(self):
        # Always asked for, and confirmed by the keyboard focus: when the
        # program raises itself (RESTORE), the window manager may give it the
        # focus for a moment and then take it back (focus-stealing
        # prevention), and _NET_ACTIVE_WINDOW can still name the window. A
        # request from a pager, as xdotool makes it, is processed after that
        # and always honoured.
        self.display.xdotool("windowactivate", self.window)
        poll(self.focused, 5, f"the focus on {self.title!r}")

    def focused(self) -> bool:
        return self.display.xdotool("getwindowfocus", check=False).strip() == str(self.window)

    def size(self):
        out = self.display.xdotool("getwindowgeometry", "--shell", self.window)
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def click(self, x, y):
        self.display.xdotool("mousemove", "--window", self.window, x, y, "click", "1")

    def click_entry(self):
        # The entry is anchored to the bottom-left: 4 px in, 3..22 px above the bottom.
        _, height = self.size()
        self.click(60, height - 12)

    def click_target_list(self):
        # Below the last row of the list (bottom-right), so no row is hit
        # while few hosts are listed; the keys then pick the rows.
        width, height = self.size()
        self.click(width - 40, height - 34)

    def open_first_menu(self):
        """Opens "Application", the first item of the menu bar whatever its
        width, and waits until its popup is mapped."""
        before = set(self.display.windows(self.process.pid, ".*", visible_only=True))
        def popup_shown():
            return set(self.display.windows(self.process.pid, ".*", visible_only=True)) - before
        # A window that the program has just restored (RESTORE) loses a click
        # made within about 100 ms, while the window manager settles who has
        # the focus; no property shows when that is over, so a press that
        # opened nothing within a second is made again, a few times at most.
        for _ in range(3):
            self.click(12, 10)
            try:
                poll(popup_shown, 1.0, "the menu")
                return
            except AssertionError:
                pass
        raise AssertionError(f"the menu of {self.title!r} does not open")

    def keys(self, *keys):
        self.display.xdotool("key", "--delay", "15", *keys)

    def type_text(self, text):
        self.display.xdotool("type", "--delay", "4", "--", text)

    # --- the user's actions ---

    def pace(self):
        """Waits out the one-second rule since this copy's last line."""
        wait = self.last_send + SEND_SPACING * 1000 + 100 - now_ms()
        if wait > 0:
            time.sleep(wait / 1000.0)

    def send(self, text, targets=PUBLIC):
        """Types text, picks targets in the list, presses Enter there (the
        list shares the entry's key handler) and returns the M frame."""
        self.pace()
        typed = now_ms()
        self.activate()
        self.click_entry()
        self.keys("Escape")
        self.type_text(text)
        self.click_target_list()
        self.keys(*targets, "Return")
        frame = self.recorder.wait_for(5, f"{self.name}'s line {text!r}", sender=self.address,
                                       kind="M", since=typed)
        self.last_send = frame["t"]
        self.sent += 1
        return frame

    def listed_hosts(self, probe):
        """The hosts this copy lists, read off the wire: a line addressed
        to every row but "- Public -" carries them all, in list order."""
        frame = self.send(probe, targets=self.ALL_HOSTS)
        return frame["fields"][4].split(), frame

    def read_log(self, expect_last=None, timeout=5):
        """The whole log, through "Edit > Copy Messages" and the clipboard.
        With expect_last, reads again until the log ends with that line."""
        def attempt():
            sentinel = f"sentinel-{time.monotonic()}"
            holder = self.display.hold_clipboard(sentinel)
            try:
                self.copy_messages()
                text = poll(lambda: self._copied(holder, sentinel), 5,
                            f"{self.name}'s log on the clipboard")[0]
            finally:
                if holder.poll() is None:
                    holder.kill()
                holder.wait()
            lines = text.splitlines()
            if expect_last is None or (lines and lines[-1] == expect_last):
                return [lines]      # wrapped: an empty log is an answer too
            return None
        return poll(attempt, timeout, f"{expect_last!r} at the end of {self.name}'s log",
                    interval=0.1)[0]

    def copy_messages(self):
        """Edit > Copy Messages."""
        self.activate()
        self.open_first_menu()
        self.keys("Right", "Return")

    def _copied(self, holder, sentinel):
        text = self.display.clipboard()
        if text is not None and text != sentinel:
            return [text]
        # The sentinel's holder quits once the program owns the clipboard;
        # an owner that offers no text has copied an empty log.
        if text is None and holder.poll() is not None:
            return [""]
        return None

    def menu_application(self, *keys):
        """Opens "Application" and presses keys in it."""
        self.activate()
        self.open_first_menu()
        self.keys(*keys)

    def toggle_hide_when_minimized(self):
        self.menu_application("Down", "Down", "Return")

    def exit_by_menu(self):
        # "Exit Corvella" is the last item of "Application".
        self.menu_application("Up", "Return")

    def close_by_window_manager(self):
        self.activate()
        self.keys("alt+F4")

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(5)

    def wait_exit(self, timeout=10):
        return self.process.wait(timeout)

    def mapped(self) -> bool:
        return self.display.map_state(self.window) == "IsViewable"


class LanTestCase(unittest.TestCase):
    """A LAN, a display and a recorder shared by the tests of one class.
    Subclasses set HOSTS (the chat hosts' names, hosts 1..n); the recorder
    gets host n+1 and the display host n+2."""

    HOSTS = ("ALPHA",)
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.workdir = Workdir(cls.__name__)
        cls.addClassCleanup(cls.workdir.close)
        try:
            cls.set_up_lan()
        except BaseException:
            cls.workdir.keep = True
            raise

    @classmethod
    def set_up_lan(cls):
        chat_hosts = len(cls.HOSTS)
        cls.peer_index = chat_hosts + 1
        cls.lan = VirtualLan(chat_hosts + 2)
        cls.display = Display(cls.lan, chat_hosts + 2, cls.workdir)
        cls.addClassCleanup(cls.display.release)
        cls.lan.up()
        cls.addClassCleanup(cls.lan.down)
        cls.peer_address = cls.lan.address(cls.peer_index)
        cls.display.start()
        cls.recorder = Recorder(cls.lan, cls.peer_index, cls.workdir)
        cls.recorder.start()
        cls.copies = {name: Copy(cls.lan, cls.display, cls.recorder, i + 1, name, cls.workdir)
                      for i, name in enumerate(cls.HOSTS)}

    def run(self, result=None):
        failures = len(result.failures) + len(result.errors) if result else 0
        outcome = super().run(result)
        if result and len(result.failures) + len(result.errors) > failures:
            type(self).workdir.keep = True
            try:
                self.display.screenshot(str(self.workdir.path / f"{self._testMethodName}.png"))
            except Exception:   # the display may be the thing that failed
                pass
        return outcome

    @classmethod
    def start_copies(cls, *names, positions=None):
        """Starts the named copies at once and waits for their windows."""
        copies = [cls.copies[name].start() for name in names]
        for i, copy in enumerate(copies):
            copy.wait_window(position=positions[i] if positions else None)
        return copies

    def peer_send(self, *frames, raw=False, from_port=0):
        """The peer broadcasts frame texts (or hex payloads with raw)."""
        argv = [PEER_TOOL, "send", "--from-port", str(from_port)]
        if raw:
            argv.append("--hex")
        result = self.lan.run(self.peer_index, "PEER", argv + ["--", *frames])
        self.assertEqual(result.returncode, 0, result.stderr)

    def report(self, text):
        print(f"figure: {text}", file=sys.stderr, flush=True)
