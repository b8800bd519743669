"""What arrives from elsewhere: datagrams that are not chat lines of this
protocol change nothing, and a RESTORE command brings a window back from
the notification area."""

import re
import time

import lanharness as lan

FRAME = "Quelmarid|M|{number}|PEER|{targets}|{text}"


def chat(number, text, targets=""):
    return FRAME.format(number=number, targets=targets, text=text)


def padded_chat(number, frame_length):
    """A public line whose frame text is exactly frame_length characters."""
    head = chat(number, "")
    return chat(number, ("0123456789" * 200)[:frame_length - len(head)])


class CommandsAndForeignData(lan.LanTestCase):
    HOSTS = ("ALPHA",)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.alpha = cls.copies["ALPHA"]
        cls.start_copies("ALPHA", positions=[(100, 100)])

    def peer_payloads(self, *payloads):
        """Broadcasts the payloads in order and waits until they are all back
        at the peer's host, so that ALPHA has them too."""
        since = lan.now_ms()
        self.peer_send(*(p.hex() for p in payloads), raw=True)
        lan.poll(lambda: len(self.recorder.select(sender=self.peer_address, since=since))
                 >= len(payloads), 5, "the peer's datagrams")

    def test_1_only_valid_lines_reach_the_log(self):
        self.assertEqual(self.alpha.read_log(), [], "a new copy's log is empty")
        self.peer_payloads(lan.pack(chat(0, "before")))
        self.assertEqual(self.alpha.read_log(expect_last="PEER: before"), ["PEER: before"])

        oversized = lan.pack(padded_chat(1, 1171))
        self.assertEqual(len(oversized), 1025)
        dropped = {
            "wrong magic": lan.pack("Quelmarix|M|1|PEER||wrong magic"),
            "lower-case magic": lan.pack("quelmarid|M|1|PEER||lower-case magic"),
            "unknown kind": lan.pack("Quelmarid|Q|1|PEER||unknown kind"),
            "lower-case kind": lan.pack("Quelmarid|m|1|PEER||lower-case kind"),
            "number abc": lan.pack(chat("abc", "bad number")),
            "empty number": lan.pack(chat("", "empty number")),
            "number out of range": lan.pack(chat("2147483648", "out of range")),
            "addressed to another host": lan.pack(chat(1, "not for alpha", " BRAVO ")),
            "address in lower case": lan.pack(chat(1, "wrong case", " alpha ")),
            "1025 bytes": oversized,
            "empty": b"",
            "not septets at all": bytes(range(256)) * 2,
        }
        largest = lan.pack(padded_chat(1, 1170))
        self.assertEqual(len(largest), 1024)
        markup = "<b>not bold</b> &lt; a|b"
        again = lan.pack(chat(3, "to alpha", " ALPHA "))
        shown = [largest, lan.pack(chat(2, markup)), again, again,
                 lan.pack(chat("0x10", "hexadecimal number")), lan.pack(chat(5, "fence"))]
        self.peer_payloads(*dropped.values())
        self.peer_payloads(*shown)

        self.assertEqual(self.alpha.read_log(expect_last="PEER: fence"), [
            "PEER: before",
            "PEER: " + padded_chat(1, 1170).split("|", 5)[5],
            "PEER: " + markup,
            "~PEER: to alpha",          # once: the repeated datagram is a duplicate
            "PEER: hexadecimal number",
            "PEER: fence"])

    def test_2_restore_from_minimized(self):
        alpha = self.alpha
        self.display.xdotool("windowminimize", "--sync", alpha.window)
        lan.poll(lambda: self.display.wm_state(alpha.window) == "Iconic", 5, "ALPHA iconic")
        self.peer_send("Quelmarid|C|RESTORE|||")
        lan.poll(lambda: alpha.mapped() and self.display.wm_state(alpha.window) == "Normal", 5,
                 "ALPHA restored")

    def test_3_restore_from_the_tray(self):
        alpha = self.alpha
        log = alpha.read_log()
        alpha.toggle_hide_when_minimized()
        self.display.xdotool("windowminimize", alpha.window)
        # Hidden, not iconic: withdrawn, with only the tray icon left mapped.
        lan.poll(lambda: not alpha.mapped() and self.display.wm_state(alpha.window) != "Iconic",
                 5, "ALPHA hidden in the tray")
        self.assertTrue(self.display.windows(alpha.process.pid, ".*", visible_only=True),
                        "the tray icon stays")

        since = lan.now_ms()
        self.peer_send("Quelmarid|C|TEST|||")
        self.recorder.wait_for(3, "the TEST command", sender=self.peer_address, kind="C",
                               text="Quelmarid|C|TEST|||", since=since)
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline:
            self.assertFalse(alpha.mapped(), "TEST must not restore the window")
            time.sleep(0.05)

        self.peer_send("Quelmarid|C|RESTORE|||")
        lan.poll(lambda: alpha.mapped() and self.display.wm_state(alpha.window) == "Normal", 5,
                 "ALPHA back from the tray")
        self.assertEqual(alpha.read_log(), log, "commands are not chat lines")

    def panel(self):
        """The running tint2 of the display's host, as the harness started it."""
        panels = [p for p in self.lan.processes if "tint2" in map(str, p.args) and p.poll() is None]
        self.assertEqual(len(panels), 1, "one panel runs")
        return panels[0]

    def start_panel(self):
        config = self.display.home / "tint2rc"
        with open(self.display.home / "wm.log", "ab") as log:
            self.lan.spawn(self.display.index, "XDISPLAY", ["tint2", "-c", str(config)],
                           env=self.display.client_env(HOME=str(self.display.home)),
                           stdout=log, stderr=log)

    def listed(self, window) -> bool:
        """The window manager lists the window, as task bars read it."""
        out = self.display.xprop_root("_NET_CLIENT_LIST")
        return f"0x{window:x}" in re.findall(r"0x[0-9a-f]+", out)

    def test_4_a_panel_that_goes_away_gives_the_hidden_window_back(self):
        alpha = self.alpha
        tray = "_NET_SYSTEM_TRAY_S{screen}"

        def on_the_task_bar():
            # The window may come back as a new X window: looked for by title.
            for window in self.display.windows(alpha.process.pid, f"^{re.escape(alpha.title)}$"):
                if self.listed(window) and self.display.wm_state(window) == "Iconic":
                    return window
            return None

        # A crash says no goodbye to the icons; a panel that quits does.
        for how, stop in (("crash", lambda panel: panel.kill()),
                          ("quit", lambda panel: panel.terminate())):
            with self.subTest(panel=how):
                # Hide When Minimized is still on from the test before.
                self.display.xdotool("windowminimize", alpha.window)
                lan.poll(lambda: not alpha.mapped() and not self.listed(alpha.window), 5,
                         "ALPHA hidden in the tray, listed nowhere")

                panel = self.panel()
                stop(panel)
                panel.wait(5)
                lan.poll(lambda: not self.display.selection_owned(tray), 5,
                         "the notification area gone")
                alpha.window = lan.poll(on_the_task_bar, 10, "ALPHA back on the task bar, minimized")

                # A new panel: the window stays on the task bar, and minimizing
                # hides it in the new tray as usual.
                self.start_panel()
                lan.poll(lambda: self.display.selection_owned(tray), 15, "a new notification area")
                lan.poll(lambda: self.display.windows(alpha.process.pid, ".*", visible_only=True),
                         10, "the tray icon docked in the new panel")
                self.assertTrue(self.listed(alpha.window), "still on the task bar")
                self.peer_send("Quelmarid|C|RESTORE|||")
                lan.poll(lambda: alpha.mapped() and self.display.wm_state(alpha.window) == "Normal",
                         5, "ALPHA restored from the task bar")
                self.display.xdotool("windowminimize", alpha.window)
                lan.poll(lambda: not alpha.mapped() and not self.listed(alpha.window), 5,
                         "ALPHA hidden in the new tray")
                self.peer_send("Quelmarid|C|RESTORE|||")
                lan.poll(lambda: alpha.mapped() and self.display.wm_state(alpha.window) == "Normal",
                         5, "ALPHA back from the new tray")


if __name__ == "__main__":
    lan.main()
