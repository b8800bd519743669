"""A LAN of many hosts: terminal copies that report every change of their
target list, a few real windows whose lists are read off the wire, and a
recorder. Shared by the scale test and the loss measurement.

Host layout: copies on hosts 1..N (windows first), the recorder and the X
display on host N+1. Copies are named so that a line addressed to every
listed host still fits in one datagram: three characters each, "W01".. for
windows and "L00".."L6V" (base 36) for terminal copies.
"""

import datetime
import json
import os
import selectors
import signal
import subprocess
import sys
import threading
import time

from . import lan
from .env import cli_binary, usable_processors  # noqa: F401 (the scale test sizes itself)

PRESENCE_MS = 1500
DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def main(hang_report_s):
    """Entry of the scale test: like the LAN tests', with a longer run and
    the terminal program too."""
    lan.main(hang_report_s=hang_report_s, cli=True)


def window_name(i) -> str:
    return f"W{i + 1:02d}"


def listener_name(i) -> str:
    return f"L{DIGITS[i // 36]}{DIGITS[i % 36]}"


# Wall-clock times printed by the terminal copies, on the monotonic clock
# (milliseconds) that the recorder and this process use.
_WALL_TO_MONO_MS = (time.time() - time.monotonic()) * 1000.0


def mono_ms_of(stamp: str) -> float:
    wall = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()
    return wall * 1000.0 - _WALL_TO_MONO_MS


def clock(ms: float) -> str:
    """A monotonic time as the wall-clock time of day, for messages."""
    wall = (ms + _WALL_TO_MONO_MS) / 1000.0
    return datetime.datetime.fromtimestamp(wall, datetime.timezone.utc).strftime("%H:%M:%S.%f")[:-3]


class Listener:
    """`corvella-cli listen --json --roster` on one host. Its roster events
    are kept as (time ms, "join"|"leave", peer)."""

    def __init__(self, lan_, index, name, workdir):
        self.lan = lan_
        self.index = index
        self.name = name
        self.events = []
        self.lines = 0
        self.bad = []
        self.process = None
        self.stderr = open(workdir.sub("listeners") / f"{name}.err", "wb")
        self._partial = b""

    def start(self):
        self.process = self.lan.spawn(self.index, self.name,
                                      [cli_binary(), "listen", "--json", "--roster"],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=self.stderr)
        os.set_blocking(self.process.stdout.fileno(), False)
        return self

    def feed(self, data: bytes):
        data = self._partial + data
        *lines, self._partial = data.split(b"\n")
        for line in lines:
            if not line:
                continue
            try:
                record = json.loads(line)
            except ValueError:
                self.bad.append(line[:200])
                continue
            for kind in ("join", "leave"):
                if kind in record:
                    self.events.append((mono_ms_of(record["time"]), kind, record[kind]))
                    break
            else:
                self.lines += 1

    def listed_at(self, ms):
        """The peers listed at that moment, from the events up to it."""
        listed = set()
        for when, kind, peer in list(self.events):
            if when > ms:
                break
            if kind == "join":
                listed.add(peer)
            else:
                listed.discard(peer)
        return listed

    def events_between(self, start_ms, end_ms):
        return [e for e in list(self.events) if start_ms < e[0] <= end_ms]


class ListenerPool:
    """Reads every listener's output in one thread, so that none of them
    ever blocks on a full pipe."""

    def __init__(self):
        self.listeners = []
        self.selector = selectors.DefaultSelector()
        self.lock = threading.Lock()
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def add(self, listener):
        with self.lock:
            self.listeners.append(listener)
            self.selector.register(listener.process.stdout, selectors.EVENT_READ, listener)

    def _run(self):
        while not self._stop:
            with self.lock:
                ready = self.selector.select(timeout=0) if self.selector.get_map() else []
            if not ready:
                time.sleep(0.01)
                continue
            with self.lock:
                for key, _ in ready:
                    try:
                        data = os.read(key.fd, 1 << 16)
                    except BlockingIOError:
                        continue
                    if data:
                        key.data.feed(data)
                    else:
                        self.selector.unregister(key.fileobj)

    def snapshot(self, listener):
        with self.lock:
            return list(listener.events)

    def close(self):
        self._stop = True
        self._thread.join(5)


class WireRecorder(lan.Recorder):
    """The LAN recorder, keeping only the frames read here (probe, chat
    line, exit): presence announcements of hundreds of hosts are counted,
    not kept."""

    def __init__(self, lan_, index, workdir):
        super().__init__(lan_, index, workdir)
        self.announcements = 0

    def _read(self):
        for line in self.process.stdout:
            record = json.loads(line)
            text = record["text"]
            if text.startswith("Quelmarid|S|"):
                self.announcements += 1
                continue
            record["fields"] = lan.fields(text)
            with self.lock:
                self.records.append(record)
                self.lock.notify_all()


# Sends WM_DELETE_WINDOW to each given window, as a window manager's close
# button does, all in one X connection so that the windows close together.
CLOSE_WINDOWS = """
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay(None)
if not display:
    sys.exit(2)
protocols = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
delete = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
for window in map(int, sys.argv[1:]):
    event = Event()
    event.message.type = 33  # ClientMessage
    event.message.window = window
    event.message.message_type = protocols
    event.message.format = 32
    event.message.data[0] = delete
    x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x.XFlush(display)
"""


class Window(lan.Copy):
    """A real window whose target list is read through one line addressed
    to every listed host. After the first line, a read is one xdotool
    command, with the focus in the entry, where every send leaves it: Up
    recalls the last line, Tab goes on to the list, the keys there select
    every host row, Return sends."""

    # Home and Down leave row 1 alone selected, Shift+End extends it to the
    # last row; with one host row, space selects it once more.
    SELECT_ALL = ("Up", "Tab", "End", "Home", "Down", "shift+End")

    def prepare(self, text, rows):
        """The first line, typed: afterwards Up brings it back. rows: the
        number of host rows expected."""
        self.rows = rows
        self.send(text)

    def trigger_read(self, send=True):
        """Selects every host row with the last line recalled; with send,
        also sends it. Returns the monotonic ms before the keys."""
        self.pace()
        keys = [*self.SELECT_ALL, *([] if self.rows > 1 else ["space"]),
                *(["Return"] if send else [])]
        started = lan.now_ms()
        # The input focus alone, without the window manager's activation:
        # three times faster, and the keys go where the focus is.
        self.display.xdotool("windowfocus", "--sync", self.window, "key", "--delay", "2", *keys)
        return started

    def press_return(self):
        started = lan.now_ms()
        self.display.xdotool("windowfocus", "--sync", self.window, "key", "Return")
        return started

    def await_read(self, since, timeout=5):
        """(frame time, listed hosts) of the line sent after since."""
        frame = self.recorder.wait_for(timeout, f"{self.name}'s probe line", sender=self.address,
                                       kind="M", since=since)
        self.last_send = frame["t"]
        self.sent += 1
        return frame["t"], set(frame["fields"][4].split())

    def read(self):
        return self.await_read(self.trigger_read())


class ScaleLan:
    """The hosts, the display, the recorder and the copies of one run."""

    def __init__(self, hosts, windows, workdir, display=True):
        self.hosts = hosts
        self.workdir = workdir
        self.lan = lan.VirtualLan(hosts + 1)
        self.aux = hosts + 1
        self.window_names = [window_name(i) for i in range(windows)]
        self.listener_names = [listener_name(i) for i in range(hosts - windows)]
        self.names = self.window_names + self.listener_names
        self.display = lan.Display(self.lan, self.aux, workdir) if display and windows else None
        self.recorder = None
        self.windows = {}
        self.listeners = {}
        self.pool = None
        self._subnet = None

    def up(self):
        self.lan.up()
        self.recorder = WireRecorder(self.lan, self.aux, self.workdir)
        self.recorder.start()
        if self.display:
            self.display.start()
        for i, name in enumerate(self.window_names):
            self.windows[name] = Window(self.lan, self.display, self.recorder, i + 1, name,
                                        self.workdir)
        self.pool = ListenerPool()

    def address_of(self, name):
        # Host i has .i+1 in the LAN's /24 (scripts/lan): one call for all.
        if self._subnet is None:
            self._subnet = self.lan.address(1).rsplit(".", 1)[0]
        return f"{self._subnet}.{self.names.index(name) + 2}"

    def start_windows(self):
        for window in self.windows.values():
            window.start()
        for n, window in enumerate(self.windows.values()):
            window.wait_window(timeout=30, position=(20 + 30 * n, 20 + 25 * n))

    def start_listeners(self, spread_s=0.0):
        """Starts every terminal copy; with spread_s, at even steps over that
        many seconds."""
        offset = len(self.window_names)
        began = time.monotonic()
        for i, name in enumerate(self.listener_names):
            if spread_s:
                wait = began + spread_s * i / len(self.listener_names) - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
            listener = Listener(self.lan, offset + i + 1, name, self.workdir).start()
            self.lan.processes.append(listener.process)
            self.listeners[name] = listener
            self.pool.add(listener)

    def probe_times(self, names, timeout=30):
        """The time of each copy's start-up probe, as the recorder saw it."""
        addresses = {self.address_of(name): name for name in names}
        def all_seen():
            seen = {}
            for record in self.recorder.select(kind="C"):
                name = addresses.get(record["from"])
                if name and name not in seen:
                    seen[name] = record["t"]
            return seen if len(seen) == len(addresses) else None
        try:
            return lan.poll(all_seen, timeout, "every copy's start-up probe", interval=0.1)
        except AssertionError:
            seen = {}
            for record in self.recorder.select(kind="C"):
                seen.setdefault(addresses.get(record["from"]), record["t"])
            missing = sorted(set(names) - set(seen))
            raise AssertionError(f"no start-up probe from {', '.join(missing)}") from None

    def stop_listeners(self, names):
        """SIGTERM to each at once; their exit statuses, by name."""
        for name in names:
            self.listeners[name].process.send_signal(signal.SIGTERM)
        statuses = {}
        deadline = time.monotonic() + 10
        for name in names:
            process = self.listeners[name].process
            try:
                statuses[name] = process.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                statuses[name] = None
        return statuses

    def close_windows(self, names):
        ids = [str(self.windows[name].window) for name in names]
        subprocess.run([sys.executable, "-c", CLOSE_WINDOWS, *ids], env=self.display.client_env(),
                       check=True, timeout=10)

    def down(self):
        # Every copy told to stop at once: one by one, the exit frames of
        # hundreds of copies would keep the rest busy for a while.
        for process in self.lan.processes:
            if process.poll() is None:
                process.terminate()
        deadline = time.monotonic() + 10
        for process in self.lan.processes:
            try:
                process.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                pass
        self.lan.down()
        if self.pool:
            self.pool.close()
        for listener in self.listeners.values():
            listener.stderr.close()
        if self.display:
            self.display.release()
