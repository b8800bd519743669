"""A Windows copy (corvella.exe under wine) and a Linux copy on one
virtual LAN and one display: they find each other, chat both ways with
exact logs on both, and the Windows copy keeps its window's rules."""

import re
import time

import lanharness as lan
import winharness as win

WINDOWS = "WINHOST"
LINUX = "LINUXA"


class WindowsBesideLinux(lan.LanTestCase):
    HOSTS = (WINDOWS, LINUX)

    @classmethod
    def set_up_lan(cls):
        super().set_up_lan()
        template = win.template(cls.workdir)
        cls.session = win.WineSession(cls.lan, cls.display, 1, WINDOWS, cls.workdir, template)
        cls.session.up()
        # Before `lan down`, which would kill the server and orphan its services.
        cls.addClassCleanup(cls.session.down)
        cls.copies[WINDOWS] = win.WinCopy(cls.lan, cls.display, cls.recorder, 1, WINDOWS,
                                          cls.workdir, cls.session)
        cls.windows, cls.linux = cls.copies[WINDOWS], cls.copies[LINUX]

    def test_1_start_up_and_presence(self):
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

    def test_2_they_list_each_other(self):
        self.recorder.wait_for(5, "the Linux announcement", sender=self.linux.address, kind="S",
                               since=lan.now_ms())
        self.recorder.wait_for(5, "the Windows announcement", sender=self.windows.address,
                               kind="S", since=lan.now_ms())
        frame = self.windows.send("to every listed host", rows=(1,))
        self.assertEqual(frame["fields"][2:], ["0", WINDOWS, f" {LINUX} ", "to every listed host"])
        hosts, _ = self.linux.listed_hosts("linux lists")
        self.assertEqual(hosts, [WINDOWS])

    def test_3_lines_both_ways(self):
        public = self.windows.send("hello from windows | <b>plain</b>")
        self.assertEqual(public["fields"][2:], ["1", WINDOWS, "", "hello from windows | <b>plain</b>"])
        # Pasted: what the entry refuses to type it also refuses to paste.
        pasted = self.windows.send("Grüße, 5 €", paste=True)
        self.assertEqual(pasted["fields"][5], "Gre, 5")
        self.linux.send("hello from linux")
        self.linux.send("linux to windows", targets=lan.Copy.FIRST_HOST)
        fence = f"{WINDOWS}: fence"
        self.windows.send("fence")
        both = [f"~{WINDOWS}: to every listed host", f"~{LINUX}: linux lists",
                f"{WINDOWS}: hello from windows | <b>plain</b>", f"{WINDOWS}: Gre, 5",
                f"{LINUX}: hello from linux", f"~{LINUX}: linux to windows", fence]
        self.assertEqual(self.windows.read_log(expect_last=fence), both)
        self.assertEqual(self.linux.read_log(expect_last=fence), both)

    def test_4_one_second_rule(self):
        windows = self.windows
        windows.send("first of two")
        since = lan.now_ms()
        windows.activate()
        windows.click_entry()
        windows.type_text("too soon")
        windows.click_send()
        box = lan.poll(lambda: windows.own_windows("^Send Failed$"), 3, "the Send Failed box")[0]
        self.assertFalse(self.recorder.select(sender=windows.address, kind="M", since=since))
        self.display.xdotool("windowactivate", box, check=False)
        lan.poll(lambda: self.display.xdotool("getwindowfocus", check=False).strip() == str(box),
                 3, "the focus on the box")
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


if __name__ == "__main__":
    win.main()
