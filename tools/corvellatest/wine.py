"""Windows copies of Corvella (corvella.exe under wine) beside the Linux
ones on the virtual LAN, driven through the same display.

Each Windows host gets its own wine session (scripts/winehost): a copy of
a template prefix whose persistent wineserver runs inside that host, since
wine opens every socket in its server's network namespace. winehost checks
where the server runs before it starts any program, and refuses otherwise.
"""

import os
import re
import subprocess
import time
from pathlib import Path

from . import lan
from .env import (X_TOOLS, check_environment as check_lan, need_program, need_root, need_tools,
                  run_tests, windows_binary)

WINEHOST = Path(os.environ.get("CORVELLA_WINEHOST") or lan.ROOT / "scripts" / "winehost")
WINE_CLASS = "corvella.exe"
SETTINGS_KEY = r"HKCU\Software\Vek Program Settings\Corvella"
SKY_BLUE = (166, 202, 240)


def check_tools():
    """Skips (exit 77) without root; fails loudly when a tool is missing."""
    need_root()
    need_tools(*X_TOOLS, "wine", "wineserver")


def check_environment():
    """check_tools, and both programs: the Linux one beside corvella.exe."""
    check_lan(tools=("wine", "wineserver"))
    need_program("corvella.exe", windows_binary(), "scripts/build win64, or set CORVELLA_WIN_EXE",
                 os.R_OK)


def main():
    check_environment()
    run_tests()


def template(workdir) -> Path:
    """The template prefix: given, or made once for this run."""
    configured = os.environ.get("CORVELLA_WINE_TEMPLATE")
    path = Path(configured) if configured else workdir.path / "wine-template"
    subprocess.run([str(WINEHOST), "template", str(path)], check=True, timeout=120,
                   stdout=subprocess.DEVNULL)
    return path


def class_session(test_class, net, host, name) -> "WineSession":
    """A started wine session on host of net for a test class, ended by the
    class's clean-up before `lan down`, which would kill the server and
    orphan its services."""
    session = WineSession(net, test_class.display, host, name, test_class.workdir,
                          template(test_class.workdir))
    session.up()
    test_class.addClassCleanup(session.down)
    return session


class WineSession:
    """One prefix with its wineserver inside host `index` of the LAN."""

    def __init__(self, lan_, display, index, name, workdir, template_path):
        self.lan = lan_
        self.display = display
        self.index = index
        self.name = name
        self.dir = workdir.path / f"wine-{name}"
        self.template = template_path
        self._up = False

    def env(self, **extra):
        settings = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree="}
        settings.update(extra)
        return self.display.client_env(**settings)

    def up(self):
        # With DISPLAY: the warm-up starts wine's desktop process, which hosts
        # the tray, on this display before any icon is added.
        subprocess.run([str(WINEHOST), "up", self.lan.prefix, str(self.index), self.name,
                        str(self.dir), str(self.template)], check=True, timeout=90,
                       env=self.env(), stdout=subprocess.DEVNULL)
        self._up = True

    def down(self):
        if self._up:
            self._up = False
            subprocess.run([str(WINEHOST), "down", str(self.dir)], check=False, timeout=60)

    def command(self, *argv):
        return [str(WINEHOST), "run", str(self.dir), "--", *map(str, argv)]

    def run(self, *argv, timeout=30) -> subprocess.CompletedProcess:
        return subprocess.run(self.command(*argv), env=self.env(), capture_output=True,
                              text=True, timeout=timeout)

    def spawn(self, *argv, cwd, log) -> subprocess.Popen:
        # Wine writes the text of every message box to the log (trace+msgbox);
        # set inside the host, since winehost quiets wine entirely.
        # CORVELLA_WINEDEBUG adds channels to the program's log when a run
        # is traced by hand (e.g. +message,+menu,+timestamp: what reached
        # the window, and when).
        debug = "-all,trace+msgbox"
        extra = os.environ.get("CORVELLA_WINEDEBUG", "")
        if extra:
            if not re.fullmatch(r"[-+\w,]+", extra):
                raise ValueError(f"CORVELLA_WINEDEBUG is not a list of channels: {extra!r}")
            debug += "," + extra
        return subprocess.Popen(self.command("env", f"WINEDEBUG={debug}", *argv),
                                env=self.env(), cwd=str(cwd), stdout=log, stderr=log,
                                stdin=subprocess.DEVNULL)

    def fake_browser(self, folder) -> Path:
        """Makes wine's browser a script that records what it is asked to
        open, one line each, in the file it returns."""
        record = folder / "browser.log"
        script = folder / "fakebrowser"
        script.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{record}'\n")
        script.chmod(0o755)
        result = self.run("wine", "reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v",
                          "Browsers", "/d", str(script), "/f")
        if result.returncode != 0:
            raise AssertionError(f"wine reg add: {result.stdout} {result.stderr}")
        return record

    def set_dpi(self, dpi):
        """The display's scale for the programs started from now on, as
        Windows' display settings (and winecfg) store it."""
        for key in (r"HKCU\Control Panel\Desktop", r"HKCC\Software\Fonts"):
            result = self.run("wine", "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD",
                              "/d", str(dpi), "/f")
            if result.returncode != 0:
                raise AssertionError(f"wine reg add {key}: {result.stdout} {result.stderr}")

    def settings(self) -> dict:
        """The stored preferences, as `wine reg query` reads them."""
        result = self.run("wine", "reg", "query", SETTINGS_KEY)
        if result.returncode != 0:
            raise AssertionError(f"wine reg query failed ({result.returncode}):"
                                 f" {result.stdout.strip()} {result.stderr.strip()}")
        values = {}
        for line in result.stdout.replace("\r", "").splitlines():
            match = re.match(r"\s+(.+?)\s+(REG_\w+)\s+(\S+)$", line)
            if match:
                values[match.group(1)] = (match.group(2), match.group(3))
        return values

    def pids_of(self, program):
        """Pids of the running processes of this host whose command names program."""
        out = subprocess.run(["ip", "netns", "pids", f"{self.lan.prefix}-h{self.index}"],
                             capture_output=True, text=True).stdout.split()
        pids = []
        for pid in out:
            try:
                cmdline = Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace")
            except OSError:
                continue
            if program in cmdline.lower():
                pids.append(int(pid))
        return pids

    def program_pids(self):
        return self.pids_of(WINE_CLASS)


class WinCopy(lan.Copy):
    """corvella.exe in a wine session, driven like the Linux copy. The
    window is found by its title, since the process that the harness
    starts is winehost's, not wine's."""

    def __init__(self, lan_, display, recorder, index, name, workdir, session):
        super().__init__(lan_, display, recorder, index, name, workdir)
        self.session = session
        self.client_top = None

    @property
    def program_folder(self):
        return self.home / "program"

    @property
    def current_folder(self):
        """Where the program is started: not its own folder."""
        return self.home / "run"

    def spawn(self, log_name=None):
        self.log_name = log_name or f"{self.name}-{time.monotonic_ns()}.log"
        self.program_folder.mkdir(exist_ok=True)
        self.current_folder.mkdir(exist_ok=True)
        exe = self.program_folder / "corvella.exe"
        if not exe.exists():
            exe.write_bytes(windows_binary().read_bytes())
        with open(self.home / self.log_name, "ab") as log:
            process = self.session.spawn("wine", exe, cwd=self.current_folder, log=log)
        self.lan.processes.append(process)
        return process

    def start(self):
        before = set(self.session.program_pids())
        super().start()
        self.pid = None
        def started():
            if self.process.poll() is not None:
                raise AssertionError(f"{self.name} ended with {self.process.returncode}"
                                     f" (log in {self.home})")
            return (set(self.session.program_pids()) - before or {None}).pop()
        # Wine's own process, whose pid its X windows carry (_NET_WM_PID).
        self.pid = lan.poll(started, 20, f"{self.name}'s wine process")
        return self

    def box_texts(self):
        """The texts of the message boxes this copy has shown, in order."""
        log = (self.home / self.log_name).read_text(errors="replace")
        return [text.replace("\\n", "\n") for text in
                re.findall(r'MSGBOX_OnInit L"(.*)"\s*$', log, flags=re.MULTILINE)]

    def own_windows(self, name_regex, visible_only=True):
        return self.display.windows(self.pid, name_regex, visible_only=visible_only)

    def wait_window(self, timeout=30, position=None):
        def found():
            if self.process.poll() is not None:
                raise AssertionError(f"{self.name} ended with {self.process.returncode}"
                                     f" (log in {self.home})")
            windows = self.own_windows(f"^{re.escape(self.title)}$")
            return windows[0] if windows else None
        self.window = lan.poll(found, timeout, f"the window {self.title!r}")
        if position is not None:
            self.move(position)
        self.client_top = None
        return self.window

    def position(self):
        out = self.display.xdotool("getwindowgeometry", "--shell", self.window, check=False)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return values.get("X"), values.get("Y")

    def move(self, position):
        # Not `windowmove --sync`: it waits without end when the window
        # manager keeps the window where it was.
        before = self.position()
        self.display.xdotool("windowmove", self.window, *position, check=False)
        try:
            lan.poll(lambda: self.position() != before, 2, "the window moved")
        except AssertionError:
            pass   # already there, or placed by the window manager: either will do

    def popups(self):
        return set(self.own_windows(".*")) - {self.window}

    def open_menu(self, index):
        """Opens the menu bar's index-th menu (0: Application) and waits,
        after each step to the right, for that menu's own popup: keys sent
        before wine has drawn a menu are lost."""
        self.open_first_menu()
        for _ in range(index):
            shown = self.popups()
            self.keys("Right")
            lan.poll(lambda: (lambda now: now and now != shown)(self.popups()), 3, "the next menu")
            time.sleep(0.15)

    def open_first_menu(self):
        # A menu that the last keys closed may still be on its way out: a
        # click meanwhile goes to it, not to the menu bar.
        lan.poll(lambda: not self.popups(), 3, "the last menu closed")
        before = self.popups()
        for _ in range(3):
            self.click(12, self.menu_row())
            try:
                lan.poll(lambda: self.popups() - before, 1.0, "the menu")
                # Wine takes keys into a menu only once it has drawn it.
                time.sleep(0.15)
                return
            except AssertionError:
                pass
        raise AssertionError(f"the menu of {self.title!r} does not open")

    # --- where things are: the client area starts under the menu bar ---

    def menu_row(self):
        return max(2, self.top() // 2)

    def top(self) -> int:
        """The client area's top in window coordinates: the first row
        below the menu bar that shows the window's sky blue (two rows
        under Panel1's line)."""
        if self.client_top is None:
            self.client_top = lan.poll(self._find_top, 5, f"the client area of {self.title!r}")
        return self.client_top

    def pixels(self):
        """(width, height, pixel(x, y) -> RGB) of the window as drawn now, or None."""
        shot = subprocess.run(["import", "-window", str(self.window), "-depth", "8", "ppm:-"],
                              env=self.display.client_env(), capture_output=True, timeout=10)
        if shot.returncode != 0:
            return None
        width, height, data = parse_ppm(shot.stdout)
        def pixel(x, y):
            offset = (y * width + x) * 3
            return tuple(data[offset:offset + 3])
        return width, height, pixel

    def _find_top(self):
        drawn = self.pixels()
        if drawn is None:
            return None
        _, height, pixel = drawn
        x = 2   # the sky blue margin left of the log
        for y in range(height):
            if pixel(x, y) == SKY_BLUE:
                return y - 2
        return None

    def click_entry(self):
        _, height = self.size()
        self.click(60, height - 12)

    def row_point(self, row):
        width, _ = self.size()
        # The list: 18 below the pane's top (4), a border, rows of 13.
        return width - 50, self.top() + 4 + 18 + 1 + 13 * row + 6

    def click_row(self, row, modifier=None):
        x, y = self.row_point(row)
        if modifier:
            self.display.xdotool("keydown", modifier)
        self.click(x, y)
        if modifier:
            self.display.xdotool("keyup", modifier)

    def click_send(self):
        width, height = self.size()
        self.click(width - 30, height - 12)

    def send(self, text, rows=(0,), paste=False):
        """Types (or pastes) text, clicks the rows (the first alone, the
        others with Ctrl), clicks Send, and returns the M frame."""
        self.pace()
        typed = lan.now_ms()
        self.activate()
        self.click_entry()
        self.keys("Escape")
        holder = None
        if paste:
            # xdotool types non-ASCII characters unreliably; a paste is exact.
            holder = self.display.hold_clipboard(text)
            self.keys("ctrl+v")
        else:
            self.type_text(text)
        for i, row in enumerate(rows):
            self.click_row(row, None if i == 0 else "ctrl")
        self.click_send()
        try:
            frame = self.recorder.wait_for(5, f"{self.name}'s line {text!r}",
                                           sender=self.address, kind="M", since=typed)
        finally:
            if holder is not None:
                holder.kill()
                holder.wait()
        self.last_send = frame["t"]
        self.sent += 1
        return frame

    def copy_messages(self):
        self.activate()
        self.open_menu(1)
        self.keys("Return")

    def read_log(self, expect_last=None, timeout=5):
        """The whole log, through "Edit > Copy Messages" and the clipboard.
        Not through a sentinel as for the Linux copy: wine's clipboard
        manager takes every new X owner into the Win32 clipboard a moment
        later, and when Copy Messages ran first, that late import emptied
        the program's copy again, and the manager, owner of the clipboard
        now, let the sentinel stand. Wine takes the selection with a new
        window at each copy, so a new owner is this copy."""
        def attempt():
            before = self.display.selection_owner("CLIPBOARD")
            self.copy_messages()
            lan.poll(lambda: self.display.selection_owner("CLIPBOARD") not in (0, before), 5,
                     f"{self.name}'s log on the clipboard")
            # An owner that offers no text has copied an empty log.
            lines = (self.display.clipboard() or "").splitlines()
            if expect_last is None or (lines and lines[-1] == expect_last):
                return [lines]
            return None
        return lan.poll(attempt, timeout, f"{expect_last!r} at the end of {self.name}'s log",
                        interval=0.1)[0]

    def menu_application(self, *keys):
        self.activate()
        self.open_first_menu()
        self.keys(*keys)

    def exit_by_menu(self):
        self.menu_application("Up", "Return")

    def toggle_always_on_top(self):
        self.menu_application("Down", "Return")

    def toggle_hide_when_minimized(self):
        self.menu_application("Down", "Down", "Return")

    def toggle_beep(self):
        self.menu_application("Down", "Down", "Down", "Right", "Return")

    def tray_icon(self):
        """The centre of this program's icon in tint2's notification area
        (wine docks it as a window of its desktop process), or None."""
        panels = self.display.xdotool("search", "--class", "tint2", check=False).split()
        if not panels:
            return None
        tree = self.display.tool("xwininfo", "-tree", "-id", panels[0], check=False)
        icons = re.findall(r'"explorer\.exe".*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(\d+)\+(\d+)', tree)
        if len(icons) != 1:
            return None
        width, height, x, y = map(int, icons[0])
        return x + width // 2, y + height // 2

    def tray_click(self, *clicks):
        x, y = lan.poll(self.tray_icon, 5, f"{self.name}'s tray icon")
        self.display.xdotool("mousemove", x, y, *clicks)

    def kill(self):
        for pid in self.session.program_pids():
            os.kill(pid, 9)
        self.process.wait(10)

    def wm_above(self) -> bool:
        return "_NET_WM_STATE_ABOVE" in self.display.tool("xprop", "-id", self.window,
                                                          "_NET_WM_STATE", check=False)


def parse_ppm(data: bytes):
    """Width, height and the RGB bytes of a binary PPM (P6, 8 bits)."""
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position) + 1
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not an 8-bit binary PPM")
    return int(fields[1]), int(fields[2]), data[position + 1:]
