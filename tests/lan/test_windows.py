"""A Windows copy (corvella.exe under wine) and a Linux copy on one
virtual LAN and one display: they find each other, chat both ways with
exact logs on both, and the Windows copy keeps its window's rules."""

import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import lan, wine as win  # noqa: E402

WINDOWS = "WINHOST"
LINUX = "LINUXA"
# Wine's notification area at times stops handing clicks on an icon to the
# program: the icon's X window is mapped where the clicks land, no X client
# holds a grab, and yet no callback message reaches the program's window,
# not even a mouse move, for as long as the session lasts (1 run in 3 to 6
# on a loaded machine). Until that is found in wine, the clicks on the icon
# run only when asked for; the menu's items are the window tests' and the
# restore from the tray is test_06's.
TRAY_CLICKS = os.environ.get("CORVELLA_WINE_TRAY_CLICKS") == "1"


PLACE_VALUES = ("Window Left", "Window Top", "Window Width", "Window Height", "Window Maximized")


# The stored preferences before the first start: the defaults, Notify off.
PRESET = {"Always On Top": ("REG_DWORD", "0x0"), "Hide When Minimized": ("REG_DWORD", "0x0"),
          "OMA Beep": ("REG_DWORD", "0x1"), "OMA Activate Form": ("REG_DWORD", "0x0"),
          "OMA Notify": ("REG_DWORD", "0x0")}


class WindowsBesideLinux(lan.LanTestCase):
    HOSTS = (WINDOWS, LINUX)

    @classmethod
    def set_up_lan(cls):
        super().set_up_lan()
        cls.session = win.class_session(cls, cls.lan, 1, WINDOWS)
        cls.copies[WINDOWS] = win.WinCopy(cls.lan, cls.display, cls.recorder, 1, WINDOWS,
                                          cls.workdir, cls.session)
        cls.windows, cls.linux = cls.copies[WINDOWS], cls.copies[LINUX]
        # No balloons here: wine draws them at the top left of the screen,
        # over the window's menu bar, where they take the clicks that open
        # its menus for 10 s and more. The window's own tests check them.
        # The values are read in order up to the first one missing, so the
        # four before Notify are stored too, as their defaults.
        for name, value in PRESET.items():
            result = cls.session.run("wine", "reg", "add", win.SETTINGS_KEY, "/v", name,
                                     "/t", "REG_DWORD", "/d", value[1][2:], "/f")
            if result.returncode != 0:
                raise AssertionError(f"wine reg add: {result.stdout} {result.stderr}")

    def test_01_start_up_and_presence(self):
        started = lan.now_ms()
        self.windows.start()
        self.windows.wait_window(position=(40, 60))
        probe = self.recorder.wait_for(10, "the Windows probe", sender=self.windows.address,
                                       kind="C", since=started)
        self.assertEqual(probe["text"], "Quelmarid|C|TEST|||")
        first = self.recorder.wait_for(3, "the first announcement", sender=self.windows.address,
                                       kind="S", since=probe["t"])
        second = self.recorder.wait_for(3, "the second announcement",
                                        sender=self.windows.address, kind="S", since=first["t"])
        self.assertEqual(first["text"], f"Quelmarid|S|{WINDOWS}")
        for gap in (first["t"] - probe["t"], second["t"] - first["t"]):
            self.assertGreaterEqual(gap, 1450)
            self.assertLessEqual(gap, 2500)
        self.linux.start()
        self.linux.wait_window(position=(560, 60))
        self.report(f"Windows probe {round(probe['t'] - started)} ms after the start")

    def test_02_they_list_each_other(self):
        self.recorder.wait_for(5, "the Linux announcement", sender=self.linux.address, kind="S",
                               since=lan.now_ms())
        self.recorder.wait_for(5, "the Windows announcement", sender=self.windows.address,
                               kind="S", since=lan.now_ms())
        frame = self.windows.send("to every listed host", rows=(1,))
        self.assertEqual(frame["fields"][2:], ["0", WINDOWS, f" {LINUX} ", "to every listed host"])
        hosts, _ = self.linux.listed_hosts("linux lists")
        self.assertEqual(hosts, [WINDOWS])

    def test_03_lines_both_ways(self):
        public = self.windows.send("hello from windows | <b>plain</b>")
        self.assertEqual(public["fields"][2:], ["1", WINDOWS, "", "hello from windows | <b>plain</b>"])
        # Pasted: what the entry types for a character it also pastes, its ASCII form.
        pasted = self.windows.send("Grüße, 5 € ✓", paste=True)
        self.assertEqual(pasted["fields"][5], "Grusse, 5 EUR")
        self.linux.send("hello from linux")
        self.linux.send("linux to windows", targets=lan.Copy.FIRST_HOST)
        fence = f"{WINDOWS}: fence"
        self.windows.send("fence")
        both = [f"~{WINDOWS}: to every listed host", f"~{LINUX}: linux lists",
                f"{WINDOWS}: hello from windows | <b>plain</b>", f"{WINDOWS}: Grusse, 5 EUR",
                f"{LINUX}: hello from linux", f"~{LINUX}: linux to windows", fence]
        self.assertEqual(self.windows.read_log(expect_last=fence), both)
        self.assertEqual(self.linux.read_log(expect_last=fence), both)

    def test_04_one_second_rule(self):
        windows = self.windows
        windows.send("first of two")
        since = lan.now_ms()
        windows.activate()
        windows.click_entry()
        windows.type_text("too soon")
        boxes = len(windows.box_texts())
        windows.click_send()
        self.wait_box(windows, "Send Failed")
        self.assertEqual(self.new_box_texts(windows, boxes),
                         ["Please wait for a second before sending another message."])
        self.assertFalse(self.recorder.select(sender=windows.address, kind="M", since=since))
        windows.keys("Return")
        lan.poll(lambda: not windows.own_windows("^Send Failed$"), 3, "the box closed")
        # The text stayed in the entry: the next Send sends it.
        windows.pace()
        windows.activate()
        windows.click_send()
        frame = self.recorder.wait_for(5, "the kept line", sender=windows.address, kind="M",
                                       since=since)
        self.assertEqual(frame["fields"][5], "too soon")
        windows.last_send = frame["t"]

    def wait_box(self, copy, caption):
        box = lan.poll(lambda: copy.own_windows(f"^{re.escape(caption)}$"), 5,
                       f"the {caption!r} box of {copy.name}")[0]
        self.display.xdotool("windowactivate", box, check=False)
        lan.poll(lambda: self.display.xdotool("getwindowfocus", check=False).strip() == str(box),
                 3, f"the focus on the {caption!r} box")
        return box

    @staticmethod
    def new_box_texts(copy, before):
        """The texts of the boxes shown since `before` had been; wine's
        trace reaches the log a moment after the box opens."""
        return lan.poll(lambda: copy.box_texts()[before:], 3, f"{copy.name}'s box in its log")

    def test_05_preferences_survive_a_restart_in_the_registry(self):
        windows = self.windows
        self.assertEqual(self.session.settings(), PRESET, "a first run writes nothing before it ends")
        windows.toggle_always_on_top()
        lan.poll(windows.wm_above, 5, "the window in the topmost band")
        windows.toggle_beep()   # Hide When Minimized is on since the tray's test
        since = lan.now_ms()
        windows.exit_by_menu()
        leaving = self.recorder.wait_for(5, "the exit frame", sender=windows.address, kind="X",
                                         since=since)
        self.assertEqual(leaving["text"], f"Quelmarid|X|{WINDOWS}")
        self.assertEqual(windows.wait_exit(), 0)
        # Nothing after it: the presence timer stopped before the frame went out.
        time.sleep(1.8)
        self.assertEqual(len(self.recorder.select(sender=windows.address, kind="X")), 1)
        self.assertEqual(self.recorder.select(sender=windows.address, since=leaving["t"]), [])
        stored = self.session.settings()
        place = {name: stored.pop(name) for name in PLACE_VALUES if name in stored}
        self.assertEqual(stored, {
            "Always On Top": ("REG_DWORD", "0x1"),
            "Hide When Minimized": ("REG_DWORD", "0x1"),
            "OMA Beep": ("REG_DWORD", "0x0"),
            "OMA Activate Form": ("REG_DWORD", "0x0"),
            "OMA Notify": ("REG_DWORD", "0x0")})
        self.assertEqual(sorted(place), sorted(PLACE_VALUES), "the window's place after them")
        self.assertTrue(all(kind == "REG_DWORD" for kind, _ in place.values()))

        windows.start()
        windows.wait_window(position=(40, 60))
        lan.poll(windows.wm_above, 5, "the topmost band after the restart")
        # Hide When Minimized came back too: minimizing leaves only the tray icon.
        self.display.xdotool("windowminimize", windows.window)
        lan.poll(lambda: not windows.mapped() and self.display.wm_state(windows.window) != "Iconic",
                 5, "the window hidden in the tray")

    def test_06_restore_from_the_tray_by_command(self):
        windows = self.windows
        self.assertFalse(windows.mapped(), "hidden since the last test")
        since = lan.now_ms()
        self.peer_send("Quelmarid|C|TEST|||")
        self.recorder.wait_for(3, "the TEST command", sender=self.peer_address, kind="C",
                               since=since)
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline:
            self.assertFalse(windows.mapped(), "TEST must not restore the window")
            time.sleep(0.05)
        # A line while hidden: the unread mark on the tray icon (Notify is off here).
        plain = self.tray_pixels(windows)
        self.peer_send("Quelmarid|M|1|PEER||hello <b>there</b>")
        lan.poll(lambda: self.tray_pixels(windows) != plain, 5, "the unread mark on the tray icon")
        self.tray_pixels(windows, keep_as="windows-tray-unread")
        self.peer_send("Quelmarid|C|RESTORE|||")
        lan.poll(lambda: windows.mapped() and self.display.wm_state(windows.window) == "Normal",
                 5, "the window back from the tray")
        windows.activate()
        lan.poll(lambda: self.tray_pixels(windows) == plain, 5, "the tray icon without the mark")

    def tray_pixels(self, copy, keep_as=None):
        """The RGB bytes of the 22 x 22 pixels around the copy's tray icon."""
        x, y = lan.poll(copy.tray_icon, 5, f"{copy.name}'s tray icon")
        shot = self.workdir.path / "tray.png"
        self.display.screenshot(str(shot))
        crop = f"22x22+{x - 11}+{y - 11}"
        data = subprocess.run(["convert", str(shot), "-crop", crop, "rgb:-"], capture_output=True,
                              check=True, timeout=30).stdout
        folder = os.environ.get("CORVELLA_SHOTS")
        if keep_as and folder:
            shutil.copy(shot, Path(folder) / f"{keep_as}.png")
            subprocess.run(["convert", str(shot), "-crop", f"160x30+{x - 80}+{y - 15}", "-scale", "600%",
                            str(Path(folder) / f"{keep_as}-tray.png")], check=True, timeout=30)
        return data

    def tray_menu(self, copy):
        """Right-clicks the tray icon; the menu's window and its geometry."""
        before = copy.popups()
        # Wine's notification area sometimes never hands a click on an icon
        # to the program (its menu code is not even entered): a user clicks
        # again, and so does this, up to three times. Each click is given
        # three seconds: on a loaded machine a menu that is on its way takes
        # longer than one, and a second click then closes it again.
        for _ in range(3):
            copy.tray_click("click", "3")
            try:
                menu = lan.poll(lambda: copy.popups() - before, 3.0, "the tray menu").pop()
                break
            except AssertionError:
                pass
        else:
            raise AssertionError(f"the tray menu of {copy.name} does not open")
        out = self.display.xdotool("getwindowgeometry", "--shell", menu)
        values = dict(line.split("=", 1) for line in out.split())
        return menu, {k: int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")}

    def test_04b_the_tray_icon(self):
        # Before any restart: wine's desktop process, which hosts the tray,
        # ends with the last program, and an icon added while it starts
        # again is docked but may never be drawn nor clicked.
        windows = self.windows
        windows.toggle_hide_when_minimized()
        if not TRAY_CLICKS:
            self.skipTest("clicks on wine's tray icon: set CORVELLA_WINE_TRAY_CLICKS=1 "
                          "(wine at times stops handing them to the program)")
        # A tray click gets no keyboard focus from the window manager: the
        # window is activated first, so that Escape reaches the menu.
        windows.activate()
        _, shown = self.tray_menu(windows)
        windows.keys("Escape")
        lan.poll(lambda: not windows.popups(), 3, "the tray menu closed")
        # Hidden, the menu holds one item more: "Restore", just above "Exit Corvella".
        self.display.xdotool("windowminimize", windows.window)
        lan.poll(lambda: not windows.mapped(), 5, "the window hidden in the tray")
        _, hidden = self.tray_menu(windows)
        extra = hidden["HEIGHT"] - shown["HEIGHT"]
        self.assertTrue(12 <= extra <= 24, f"{extra} px more: not one item")
        self.display.xdotool("mousemove", hidden["X"] + hidden["WIDTH"] // 2,
                             hidden["Y"] + hidden["HEIGHT"] - 12 - extra, "click", "1")
        lan.poll(lambda: windows.mapped() and self.display.wm_state(windows.window) == "Normal",
                 5, "the window restored from the tray menu")
        # The entry has the keyboard again, with no click.
        lan.poll(windows.focused, 5, "the focus on the restored window")
        windows.pace()
        since = lan.now_ms()
        windows.type_text("after the tray's Restore")
        windows.keys("Return")
        frame = self.recorder.wait_for(5, "the line typed after the tray's Restore",
                                       sender=windows.address, kind="M", since=since)
        self.assertEqual(frame["fields"][5], "after the tray's Restore")
        windows.last_send = frame["t"]
        # A double click on the icon restores it too.
        self.display.xdotool("windowminimize", windows.window)
        lan.poll(lambda: not windows.mapped(), 5, "the window hidden again")
        windows.tray_click("click", "--repeat", "2", "--delay", "80", "1")
        lan.poll(lambda: windows.mapped() and self.display.wm_state(windows.window) == "Normal",
                 5, "the window restored by a double click")
        windows.client_top = None

    def test_07_a_second_start_brings_the_running_copy_forward(self):
        """One copy per user: the same user's second start (in the same
        session) brings the hidden copy back and ends with 0, no box."""
        first = self.windows
        self.display.xdotool("windowminimize", first.window)
        lan.poll(lambda: not first.mapped(), 5, "the window hidden in the tray")
        second = win.WinCopy(self.lan, self.display, self.recorder, 1, WINDOWS, self.workdir,
                             self.session)
        since = lan.now_ms()
        process = second.spawn()
        self.assertEqual(process.wait(30), 0)
        lan.poll(lambda: first.mapped() and self.display.wm_state(first.window) == "Normal", 10,
                 "the running copy brought forward")
        self.assertEqual(second.box_texts(), [])
        self.assertFalse(self.recorder.select(sender=first.address, kind="C", since=since),
                         "the second start sent nothing")
        first.client_top = None

    def test_07b_another_users_copy_cannot_open_the_socket(self):
        """Another user (a wine session of its own on the same host) finds
        no copy of its own, and the port taken: the box."""
        first = self.windows
        other = win.WineSession(self.lan, self.display, 1, "OTHERUSER", self.workdir,
                                win.template(self.workdir))
        other.up()
        self.addCleanup(other.down)
        second = win.WinCopy(self.lan, self.display, self.recorder, 1, WINDOWS, self.workdir, other)
        since = lan.now_ms()
        second.start()
        self.wait_box(second, "Error")
        # The box's text, and under it the cause the endpoint reported.
        (text,) = self.new_box_texts(second, 0)
        self.assertRegex(text, r"^Cannot open socket\n\nCannot bind UDP port 8290: .*([Aa]ddress already"
                               r" in use|Only one usage of each socket address).*\.$")
        self.report(f"second copy's box: {text!r}")
        second.keys("Return")
        self.assertEqual(second.wait_exit(), 1)
        self.assertFalse(self.recorder.select(sender=first.address, kind="C", since=since),
                         "the second copy sent nothing")
        # The first copy is still there and still chatting.
        frame = first.send("still here")
        self.assertEqual(frame["fields"][5], "still here")

    def menu(self, copy, item, *keys):
        """Opens the main menu's item-th entry (0: Application) and presses keys."""
        copy.activate()
        copy.open_menu(item)
        copy.keys(*keys)

    def test_08_commands_and_boxes(self):
        windows = self.windows
        boxes = len(windows.box_texts())
        # Help > About: the version from the program's own VERSIONINFO.
        self.menu(windows, 2, "Up", "Return")
        self.wait_box(windows, "About")
        about = self.new_box_texts(windows, boxes)
        self.assertEqual(len(about), 1)
        self.assertIn("\nVersion 1.2\n", about[0])
        windows.keys("Return")
        # Help > User Manual, with no manual.html in the folder or beside the program.
        self.menu(windows, 2, "Return")
        self.wait_box(windows, "Help")
        # The box names both full paths it looked for.
        manual = self.new_box_texts(windows, boxes + 1)
        self.assertEqual(len(manual), 1, manual)
        self.assertRegex(manual[0], r"^Can not find file : 'manual\.html'\n\nLooked for "
                                    r"[A-Z]:.*manual\.html and [A-Z]:.*manual\.html\.$")
        windows.keys("Return")
        lan.poll(lambda: not windows.own_windows("^Help$"), 3, "the Help box closed")

        # Nothing selected: the box, then the target list has the focus.
        windows.pace()
        windows.activate()
        windows.click_entry()
        windows.type_text("nobody")
        windows.click_row(0, "ctrl")   # "- Public -" off: no row is selected
        windows.click_send()
        self.wait_box(windows, "Send Failed")
        self.assertEqual(self.new_box_texts(windows, boxes + 2), ["Please select the target..."])
        windows.keys("Return")
        lan.poll(lambda: not windows.own_windows("^Send Failed$"), 3, "the box closed")
        # Enter in the target list sends too (the keys are shared), and Up
        # recalls the line as typed.
        windows.click_row(0)
        windows.keys("Return")
        frame = self.recorder.wait_for(5, "the line sent from the list", sender=windows.address,
                                       kind="M", since=lan.now_ms() - 1500)
        self.assertEqual(frame["fields"][4:], ["", "nobody"])
        windows.last_send = frame["t"]
        windows.click_entry()
        windows.keys("Up")
        windows.pace()
        windows.keys("Return")
        again = self.recorder.wait_for(5, "the recalled line", sender=windows.address, kind="M",
                                       since=frame["t"])
        self.assertEqual(again["fields"][5], "nobody")
        windows.last_send = again["t"]
        # Escape empties the entry: Enter then sends nothing.
        windows.pace()
        windows.type_text("never sent")
        windows.keys("Escape", "Return")
        fence = windows.send("fence after escape")
        self.assertFalse([f for f in self.recorder.select(sender=windows.address, kind="M",
                                                          since=again["t"])
                          if f["fields"][5] != "fence after escape"])
        # Edit > Clear Messages, then Copy Messages copies the empty log.
        self.assertEqual(windows.read_log(expect_last=f"{WINDOWS}: fence after escape")[-3:],
                         [f"{WINDOWS}: nobody", f"{WINDOWS}: nobody",
                          f"{WINDOWS}: fence after escape"])
        self.menu(windows, 1, "Up", "Return")
        self.assertEqual(windows.read_log(), [])
        del fence

    def test_10_user_manual_here_or_beside_the_program(self):
        windows = self.windows
        opened = self.session.fake_browser(self.workdir.path)
        shipped = lan.ROOT / "resources" / "manual.html"
        (windows.program_folder / "manual.html").write_bytes(shipped.read_bytes())
        self.menu(windows, 2, "Return")
        lines = lan.poll(lambda: opened.exists() and opened.read_text().splitlines(), 10,
                         "the browser asked to open the manual")
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].endswith("/program/manual.html"), lines)
        # One in the current folder comes first.
        (windows.current_folder / "manual.html").write_bytes(shipped.read_bytes())
        self.menu(windows, 2, "Return")
        lines = lan.poll(lambda: (lambda l: len(l) == 2 and l)(opened.read_text().splitlines()),
                         10, "the browser asked again")
        self.assertTrue(lines[1].endswith("/run/manual.html"), lines)

    def test_10b_the_keyboard_alone(self):
        """Alt+A opens Application; from the entry, Tab reaches Send and Space sends."""
        windows = self.windows
        windows.pace()
        windows.activate()
        lan.poll(lambda: not windows.popups(), 3, "no menu open")
        windows.keys("alt+a")
        lan.poll(windows.popups, 3, "the Application menu, opened by Alt+A")
        windows.keys("Escape", "Escape")
        lan.poll(lambda: not windows.popups(), 3, "the menu closed")
        since = lan.now_ms()
        windows.click_entry()
        windows.keys("Escape")
        windows.type_text("sent from the keyboard")
        windows.keys("Tab", "space")
        frame = self.recorder.wait_for(5, "the line Space on Send sent", sender=windows.address,
                                       kind="M", since=since)
        self.assertEqual(frame["fields"][5], "sent from the keyboard")
        windows.last_send = frame["t"]

    def test_11_logging_off_closes_like_the_user(self):
        windows = self.windows
        since = lan.now_ms()
        result = self.session.run("wineboot", "--end-session", timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        leaving = self.recorder.wait_for(5, "the exit frame at log-off", sender=windows.address,
                                         kind="X", since=since)
        self.assertEqual(leaving["text"], f"Quelmarid|X|{WINDOWS}")
        self.assertEqual(len(self.recorder.select(sender=windows.address, kind="X",
                                                  since=since)), 1)
        self.assertIn("OMA Beep", self.session.settings())

    def sky_gaps(self, copy, y):
        """The x ranges of sky blue along row y of the client area."""
        width, _, pixel = copy.pixels()
        gaps, start = [], None
        for x in range(width):
            sky = pixel(x, copy.top() + y) == win.SKY_BLUE
            if sky and start is None:
                start = x
            if not sky and start is not None:
                gaps.append((start, x))
                start = None
        if start is not None:
            gaps.append((start, width))
        return gaps

    def test_09_layout_anchoring_splitter_and_the_send_label(self):
        windows = self.windows
        windows.activate()
        width, height = windows.size()
        # Across the panes: margin, log, splitter, list (99 wide), margin.
        middle = 100
        gaps = self.sky_gaps(windows, middle)
        self.assertEqual([b - a for a, b in gaps], [4, 5, 5], gaps)
        self.assertEqual(gaps[2][0] - gaps[1][1], 99, "the target list's width")
        # Wider and taller: the list keeps its width, the log takes the rest.
        self.display.xdotool("windowsize", windows.window, width + 150, height + 80)
        lan.poll(lambda: windows.size() == (width + 150, height + 80), 5, "the larger window")
        windows.client_top = None
        lan.poll(lambda: [b - a for a, b in self.sky_gaps(windows, middle + 60)] == [4, 5, 5], 3,
                 "the panes laid out again")
        gaps = self.sky_gaps(windows, middle + 60)
        self.assertEqual(gaps[2][0] - gaps[1][1], 99)
        self.assertEqual(gaps[2], (width + 150 - 5, width + 150))
        # The Send face stays at the bottom right, the entry ends 6 px before it.
        _, new_height, pixel = windows.pixels()
        self.assertEqual(pixel(width + 150 - 30, new_height - 5), (128, 128, 128))
        self.assertEqual(pixel(width + 150 - 59, new_height - 12), win.SKY_BLUE)
        # The splitter: dragged 60 px left, the list is 60 px wider.
        x = gaps[1][0] + 2
        y = windows.top() + middle
        self.display.xdotool("mousemove", "--window", windows.window, x, y, "mousedown", "1")
        self.display.xdotool("mousemove", "--window", windows.window, x - 30, y)
        self.display.xdotool("mousemove", "--window", windows.window, x - 60, y, "mouseup", "1")
        lan.poll(lambda: (lambda g: len(g) == 3 and g[2][0] - g[1][1] == 159)(
            self.sky_gaps(windows, middle)), 3, "the list 60 px wider")
        # Never below 80 px for either pane.
        gaps = self.sky_gaps(windows, middle)
        x = gaps[1][0] + 2
        self.display.xdotool("mousemove", "--window", windows.window, x, y, "mousedown", "1")
        self.display.xdotool("mousemove", "--window", windows.window, x + 400, y, "mouseup", "1")
        lan.poll(lambda: (lambda g: len(g) == 3 and g[2][0] - g[1][1] == 80)(
            self.sky_gaps(windows, middle)), 3, "the list at its minimum")

        # The Send label: white text while the mouse is over it, only there.
        def white_in_label():
            w, h, pix = windows.pixels()
            return any(pix(x, y) == (255, 255, 255)
                       for x in range(w - 50, w - 10) for y in range(h - 19, h - 6))
        sx, sy = width + 150 - 30, new_height - 12
        self.display.xdotool("mousemove", "--window", windows.window, sx, sy)
        lan.poll(white_in_label, 3, "the hovered Send label")
        self.display.xdotool("mousemove", "--window", windows.window, sx - 24, sy)   # Shape1, not the label
        lan.poll(lambda: not white_in_label(), 3, "the Send label left")
        # A click on the face around the label sends nothing.
        windows.pace()
        windows.click_entry()
        windows.type_text("not by the face")
        since = lan.now_ms()
        windows.click(sx - 24, sy)
        time.sleep(0.5)
        self.assertFalse(self.recorder.select(sender=windows.address, kind="M", since=since))
        windows.click(sx, sy)
        frame = self.recorder.wait_for(3, "the line sent by the label", sender=windows.address,
                                       kind="M", since=since)
        self.assertEqual(frame["fields"][5], "not by the face")
        windows.last_send = frame["t"]


if __name__ == "__main__":
    win.main()
