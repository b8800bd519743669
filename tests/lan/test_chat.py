"""Three copies on three hosts: they list each other, exchange public and
private lines, and follow each other coming and going.

Which hosts a copy lists is read off the wire: the copy sends a line to
every row of its target list below "- Public -" (Copy.listed_hosts), and
the recorder decodes the target field, which names the selected rows in
list order."""

import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import lan  # noqa: E402

ROW = [(0, 0), (500, 0), (1000, 0)]


class ChatBetweenThree(lan.LanTestCase):
    HOSTS = ("ALPHA", "BRAVO", "CHARLIE")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.alpha, cls.bravo, cls.charlie = (cls.copies[n] for n in cls.HOSTS)

    def last_heard(self, copy, before):
        """When copy's last frame before `before` (ms) went out."""
        return max(f["t"] for f in self.recorder.select(sender=copy.address) if f["t"] <= before)

    def test_1_each_lists_the_other_two(self):
        started = lan.now_ms()
        copies = self.start_copies(*self.HOSTS, positions=ROW)
        probes = [self.recorder.wait_for(10, f"{c.name}'s probe", sender=c.address, kind="C",
                                         since=started) for c in copies]
        all_up = max(p["t"] for p in probes)
        for copy in copies:
            announcement = self.recorder.wait_for(3, f"{copy.name}'s announcement",
                                                  sender=copy.address, kind="S", since=all_up)
            self.assertEqual(announcement["text"], f"Quelmarid|S|{copy.name}")
            self.assertLessEqual(announcement["t"] - all_up, 2000)
        for copy in copies:
            others = [n for n in self.HOSTS if n != copy.name]
            hosts, frame = copy.listed_hosts(f"probe from {copy.name}")
            self.assertEqual(hosts, others)
            self.assertEqual(frame["fields"][4], " " + " ".join(others) + " ")
        self.report(f"all three listed each other {round(lan.now_ms() - all_up)} ms after the"
                    " last copy started, probes included")

    def test_2_public_and_private_lines(self):
        public = self.alpha.send("hello everyone")
        self.assertEqual(public["fields"], ["Quelmarid", "M", "1", "ALPHA", "", "hello everyone"])
        private = self.alpha.send("just for bravo", targets=lan.Copy.FIRST_HOST)
        self.assertEqual(private["fields"][2:], ["2", "ALPHA", " BRAVO ", "just for bravo"])
        # Markup and the field separator travel as plain text.
        self.charlie.send("a|b <b>not bold</b> &amp;")
        fence = "BRAVO: fence"
        self.bravo.send("fence")

        everybody = ["~ALPHA: probe from ALPHA", "~BRAVO: probe from BRAVO",
                     "~CHARLIE: probe from CHARLIE", "ALPHA: hello everyone"]
        tail = ["CHARLIE: a|b <b>not bold</b> &amp;", fence]
        for copy in (self.alpha, self.bravo):
            self.assertEqual(copy.read_log(expect_last=fence),
                             everybody + ["~ALPHA: just for bravo"] + tail, copy.name)
        self.assertEqual(self.charlie.read_log(expect_last=fence), everybody + tail)

    def test_3_closing_a_copy_removes_it_at_once(self):
        # Close just after an announcement, so that no sweep of the others
        # can have dropped BRAVO by the time they are asked.
        self.recorder.wait_for(3, "BRAVO's announcement", sender=self.bravo.address, kind="S",
                               since=lan.now_ms())
        self.bravo.close_by_window_manager()
        leaving = self.recorder.wait_for(5, "BRAVO's leaving frame", sender=self.bravo.address,
                                         kind="X", since=lan.now_ms() - 1000)
        self.assertEqual(leaving["text"], "Quelmarid|X|BRAVO")
        self.assertEqual(self.bravo.wait_exit(), 0)

        hosts, probe = self.alpha.listed_hosts("after bravo left")
        self.assertEqual(hosts, ["CHARLIE"])
        heard = self.last_heard(self.bravo, before=leaving["t"] - 0.01)
        sweeps = self.recorder.select(sender=self.alpha.address, kind="S", since=heard + 2000)
        self.assertFalse([s for s in sweeps if s["t"] < probe["t"]],
                         "ALPHA swept after BRAVO expired: the test proves nothing")
        hosts, _ = self.charlie.listed_hosts("charlie after bravo left")
        self.assertEqual(hosts, ["ALPHA"])
        self.assertEqual(len(self.recorder.select(sender=self.bravo.address, kind="X")), 1)
        self.report(f"BRAVO gone from ALPHA's list {round(probe['t'] - leaving['t'])} ms after"
                    " its leaving frame (probe latency included)")

    def test_4_a_killed_copy_expires(self):
        killed = lan.now_ms()
        self.charlie.kill()
        heard = self.last_heard(self.charlie, before=killed)
        # ALPHA sweeps right after each announcement; the first one that
        # finds CHARLIE silent for more than 2000 ms drops it. ALPHA must not
        # send anything meanwhile: every broadcast restarts its 1500 ms wait.
        sweep = self.recorder.wait_for(6, "ALPHA's first sweep after CHARLIE expired",
                                       sender=self.alpha.address, kind="S", since=heard + 2020)
        hosts, probe = self.alpha.listed_hosts("after charlie died")
        self.assertEqual(hosts, [])
        self.assertEqual(probe["fields"][4], "", "with no host listed the line is public")
        self.report(f"CHARLIE killed {round(killed - heard)} ms after its last frame; ALPHA's"
                    f" expiring sweep {round(sweep['t'] - killed)} ms after the kill, its probe"
                    f" {round(probe['t'] - killed)} ms")
        self.assertLessEqual(sweep["t"] - killed, 3600)

    def test_5_a_restarted_copy_is_listed_again(self):
        started = lan.now_ms()
        self.charlie.start()
        self.charlie.wait_window(position=ROW[2])
        self.recorder.wait_for(5, "CHARLIE's announcement", sender=self.charlie.address,
                               kind="S", since=started)
        hosts, _ = self.alpha.listed_hosts("charlie is back")
        self.assertEqual(hosts, ["CHARLIE"])
        # CHARLIE hears ALPHA's next announcement too.
        self.recorder.wait_for(3, "ALPHA's announcement", sender=self.alpha.address, kind="S",
                               since=lan.now_ms())
        hosts, _ = self.charlie.listed_hosts("alpha is listed")
        self.assertEqual(hosts, ["ALPHA"])
        # A new copy starts with an empty log.
        self.assertEqual(self.charlie.read_log(expect_last="~CHARLIE: alpha is listed"),
                         ["~ALPHA: charlie is back", "~CHARLIE: alpha is listed"])

    def test_6_accented_letters_go_in_as_their_ascii_forms(self):
        alpha = self.alpha
        alpha.pace()
        alpha.activate()
        alpha.click_entry()
        alpha.keys("Escape")
        shots = os.environ.get("CORVELLA_SHOT_DIR")
        if shots:
            # For a reviewer's eyes, typed: xdotool binds each such character
            # to a spare key and unbinds it after the delay, and an entry that
            # reads the key after that gets nothing, so slowly and unchecked.
            self.display.xdotool("type", "--delay", "150", "--", "café Grüße 5€")
            time.sleep(0.3)
            self.display.screenshot(os.path.join(shots, "qt-entry-accents.png"))
            alpha.keys("Escape")
        # What is checked comes exactly, through the clipboard: the entry
        # makes the same of a paste as of typing (the unit tests type).
        typed = lan.now_ms()
        holder = self.display.hold_clipboard("café Grüße 5€ ✓")
        try:
            alpha.keys("ctrl+v", "Return")
            frame = self.recorder.wait_for(5, "ALPHA's line", sender=alpha.address, kind="M", since=typed)
        finally:
            holder.kill()
            holder.wait()
        alpha.last_send = frame["t"]
        self.assertEqual(frame["fields"][5], "cafe Grusse 5EUR")

if __name__ == "__main__":
    lan.main()
