"""Runs real copies of Corvella on a virtual LAN and drives their windows.

Everything that opens a socket or an X connection for a long time runs
inside the run's own network namespaces (scripts/lan), so `lan down` ends
it even when a test is killed; only short-lived X clients (xdotool, xprop,
xwininfo, xclip -o) run here, and they talk to the X server through its
socket in /tmp/.X11-unix. The X server listens on no TCP port.

Waits poll short intervals against deadlines. Fixed waits are used only to
let the one-second send rule pass and to watch that something does NOT
happen for a while.

A test imports this module alone: it also carries the names of env,
peercodec and display that tests use.
"""

import atexit
import os
import json
import re
import select
import signal
import subprocess
import threading
import time
import unittest

from .display import Display  # noqa: F401
from .env import (LAN_TOOL, ROOT, SKIPPED, X_TOOLS, Workdir, check_environment,  # noqa: F401
                  cli_binary, corvella_binary, main, now_ms, poll, program_env, report,
                  need_root, require_root)
from .peercodec import PEER_TOOL, fields, pack, peer  # noqa: F401

CHAT_PORT = 8290
SEND_SPACING = 1.0        # the program refuses a second line within this many seconds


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

    def __enter__(self):
        self.up()
        return self

    def __exit__(self, *_):
        self.down()

    def isolate(self):
        """Isolated bridge ports: every host still broadcasts into the
        bridge, but no other host hears it, so that programs measured side
        by side never receive one another's datagrams."""
        for index in range(1, self.hosts + 1):
            subprocess.run(["ip", "-n", f"{self.prefix}-br", "link", "set", f"p{index}", "type",
                            "bridge_slave", "isolated", "on"], check=True, timeout=10)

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
                record["fields"] = fields(record["text"])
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
        return program_env(self.home, self.display, QT_QPA_PLATFORM="xcb", NO_AT_BRIDGE="1")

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
                return poll(popup_shown, 1.0, "the menu")
            except AssertionError:
                pass
        raise AssertionError(f"the menu of {self.title!r} does not open")

    def close_menu(self, popups):
        """Escape, then waits until the popups that open_first_menu gave are
        gone: a copy busy with a backlog closes its menu late, and then
        takes the focus back from the window the harness has turned to."""
        self.keys("Escape")
        visible = lambda: set(self.display.windows(self.process.pid, ".*", visible_only=True))
        poll(lambda: not popups & visible(), 10, f"the menu of {self.title!r} closing")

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
        report(text)
