"""The Windows copy (corvella.exe under wine) brought back after a
minimize, as the task bar does and as RESTORE does, with and without an
open box: typing goes to the entry afterwards, and an open box comes back
mapped and with the keyboard, at every restore, also after the window
was hidden in the tray."""

import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import env, lan, wine as win  # noqa: E402

WINDOWS = "WINHOST"
# Minimizes a window through the system, as Windows' task bar and Win+D
# do: wine does not minimize a disabled window (one with an open box) that
# the window manager iconifies, so a minimize of the window manager never
# hides a window with a box in the tray.
MINIMIZE_PROBE = os.environ.get("CORVELLA_MINIMIZE_PROBE")


class RestoreOnWindows(lan.LanTestCase):
    HOSTS = (WINDOWS,)

    @classmethod
    def set_up_lan(cls):
        super().set_up_lan()
        cls.session = win.class_session(cls, cls.lan, 1, WINDOWS)
        cls.windows = win.WinCopy(cls.lan, cls.display, cls.recorder, 1, WINDOWS, cls.workdir,
                                  cls.session)
        cls.copies[WINDOWS] = cls.windows
        cls.windows.start()
        cls.windows.wait_window(position=(40, 60))

    def focus(self):
        return self.display.xdotool("getwindowfocus", check=False).strip()

    def typed_line_goes_out(self, text):
        """Types text and Return wherever the keyboard is: the line must
        come from the entry."""
        windows = self.windows
        windows.pace()
        since = lan.now_ms()
        windows.type_text(text)
        windows.keys("Return")
        frame = self.recorder.wait_for(5, f"the typed line {text!r}", sender=windows.address,
                                       kind="M", since=since)
        self.assertEqual(frame["fields"][5], text)
        windows.last_send = frame["t"]

    def minimize(self, by_system=False):
        """The window manager's minimize (a task bar on X), or the
        system's (the task bar on Windows)."""
        windows = self.windows
        if by_system:
            result = self.session.run("wine", MINIMIZE_PROBE, windows.title)
            self.assertEqual(result.returncode, 0, result.stderr)
        else:
            self.display.xdotool("windowminimize", windows.window)
        lan.poll(lambda: not windows.mapped(), 5, "the window minimized")

    def restored(self):
        windows = self.windows
        return windows.mapped() and self.display.wm_state(windows.window) == "Normal"

    def open_about(self):
        windows = self.windows
        windows.activate()
        windows.open_menu(2)
        windows.keys("Up", "Return")
        return lan.poll(lambda: windows.own_windows("^About$"), 5, "the About box")[0]

    def expect_box_in_front(self, box, what):
        windows = self.windows
        lan.poll(self.restored, 5, f"the window back ({what})")
        lan.poll(lambda: self.display.map_state(box) == "IsViewable", 5,
                 f"the About box mapped again ({what})")
        lan.poll(lambda: self.focus() == str(box), 5, f"the keyboard on the About box ({what})")
        del windows

    def close_box(self, box):
        self.windows.keys("Return")
        lan.poll(lambda: self.display.map_state(box) == "Gone"
                 or not self.windows.own_windows("^About$"), 5, "the About box closed")

    def test_1_the_task_bars_restore_gives_the_entry_the_keyboard(self):
        windows = self.windows
        windows.activate()
        windows.click_entry()
        self.minimize()
        # The task bar's click: the window manager maps and focuses it.
        self.display.xdotool("windowactivate", windows.window)
        lan.poll(self.restored, 5, "the window back from the task bar")
        lan.poll(windows.focused, 5, "the focus on the window")
        self.typed_line_goes_out("typed after the task bar")

    def test_2_restore_brings_back_an_open_box_with_the_keyboard(self):
        windows = self.windows
        for by_system in (False, True):
            how = "the system's minimize" if by_system else "the window manager's minimize"
            with self.subTest(how):
                box = self.open_about()
                self.minimize(by_system)
                self.peer_send("Quelmarid|C|RESTORE|||")
                self.expect_box_in_front(box, f"RESTORE after {how}")
                self.close_box(box)
                # The window is enabled again and the entry has the keyboard.
                lan.poll(windows.focused, 5, "the focus back on the window")
                self.typed_line_goes_out(f"typed after {how}")

    def test_3_a_box_hidden_in_the_tray_comes_back_at_every_restore(self):
        windows = self.windows
        windows.toggle_hide_when_minimized()
        box = self.open_about()
        for round_ in ("first", "second"):
            self.minimize(by_system=True)
            lan.poll(lambda: not windows.mapped()
                     and self.display.wm_state(windows.window) != "Iconic",
                     5, f"the window hidden in the tray ({round_})")
            self.peer_send("Quelmarid|C|RESTORE|||")
            self.expect_box_in_front(box, f"{round_} RESTORE from the tray")
        self.close_box(box)
        lan.poll(windows.focused, 5, "the focus back on the window")
        self.typed_line_goes_out("typed after the tray")


if __name__ == "__main__":
    # Needs no Linux window: the Windows copy alone.
    win.check_tools()
    env.need_program("corvella.exe", env.windows_binary(), "scripts/build win64, or set CORVELLA_WIN_EXE",
                     os.R_OK)
    env.need_program("minimize_probe.exe", Path(MINIMIZE_PROBE or "(CORVELLA_MINIMIZE_PROBE unset)"),
                     "set CORVELLA_MINIMIZE_PROBE", os.R_OK)
    env.run_tests()
