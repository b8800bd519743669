"""An X display on a host of the virtual LAN: Xvfb (no TCP), and for the
tests a window manager (minimizing needs one) and a notification area.

Display numbers are reserved with one rule for every test, benchmark and
tool, so that parallel runs of any of them never take the same number.
"""

import fcntl
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from .env import base_env, poll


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
    """Xvfb on one host of the LAN; start() adds a window manager and a
    tray host, start_server() is the server alone. folder: its scratch
    folder in workdir, one per display of a run."""

    def __init__(self, lan, index, workdir, size="1500x800", folder="display"):
        self.lan = lan
        self.index = index
        self.size = size
        self.home = workdir.sub(folder)
        self.name = None
        self.xauthority = None
        self.server = None
        self._reservations = None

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
    DISPLAYS = 400
    RESERVATIONS = Path(tempfile.gettempdir()) / "corvella-lan-displays.lock"

    def start_server(self):
        """Starts Xvfb on the first free number; returns its name (":N")."""
        self._reservations = open(self.RESERVATIONS, "a+b")
        for number in range(self.FIRST_DISPLAY, self.FIRST_DISPLAY + self.DISPLAYS):
            try:
                fcntl.lockf(self._reservations, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, number)
            except OSError:
                continue
            if not self._in_use(number) and self._try_server(number):
                return self.name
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
        if self._reservations is not None:
            self._reservations.close()
            self._reservations = None

    def stop(self):
        """Ends the server before the LAN goes down, then releases its
        number. TERM: a server that is killed leaves its lock file and
        socket behind."""
        if self.server is not None and self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        self.release()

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
                self.server = server
                return True
            time.sleep(0.02)
        raise RuntimeError(f"Xvfb :{number} did not come up (see {self.home / 'xvfb.log'})")

    def client_env(self, **extra):
        env = base_env(DISPLAY=self.name)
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
