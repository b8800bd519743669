"""corvella-cli between real windows on a virtual LAN.

ALPHA and BRAVO run windows on hosts 1 and 2; host 3 (CHARLIE) has no
window and runs the terminal copies. `send` also runs beside the windows,
on their own hosts, where port 8290 is taken."""

import json
import re
import signal
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import cli, lan  # noqa: E402

NUMBER_BASE = 1 << 30
ISO_TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


class CliBesideWindows(lan.LanTestCase):
    HOSTS = ("ALPHA", "BRAVO", "CHARLIE")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.alpha, cls.bravo, cls.charlie = (cls.copies[n] for n in cls.HOSTS)
        started = lan.now_ms()
        cls.start_copies("ALPHA", "BRAVO", positions=[(0, 0), (500, 0)])
        for copy in (cls.alpha, cls.bravo):
            cls.recorder.wait_for(10, f"{copy.name}'s announcement", sender=copy.address,
                                  kind="S", since=started)

    def terminal(self, copy, *argv, **kwargs):
        return cli.run_cli(self.lan, copy.index, copy.name, *argv, **kwargs)

    def listener(self, *args) -> cli.Listener:
        listener = cli.Listener(self.lan, self.charlie.index, "CHARLIE", *args).start()
        self.addCleanup(lambda: listener.process.poll() is None and listener.stop(signal.SIGKILL))
        return listener

    def wire_until(self, since, copy, last_text):
        """copy's chat lines on the wire since then, up to the one with
        last_text: send has ended once its datagram is out, which may be
        before the recorder has it."""
        def lines():
            frames = self.recorder.select(since=since, sender=copy.address, kind="M")
            return frames if frames and frames[-1]["fields"][5] == last_text else None
        return lan.poll(lines, 5, f"{copy.name}'s line {last_text[:20]!r} on the wire")

    def wait_listed_everywhere(self, since):
        """Until CHARLIE's announcement has gone out (windows list it then)."""
        self.recorder.wait_for(5, "CHARLIE's announcement", sender=self.charlie.address, kind="S",
                               since=since)

    def test_1_who_lists_the_windows_and_sends_nothing(self):
        started = lan.now_ms()
        result = self.terminal(self.charlie, "who", "--wait", "2500")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout.decode(), "ALPHA\nBRAVO\n")
        self.assertEqual(self.recorder.select(since=started, sender=self.charlie.address), [])
        # Beside a window, which holds the port, neither can run.
        for argv in (["who", "--wait", "0"], ["listen"]):
            result = self.terminal(self.alpha, *argv)
            self.assertEqual(result.returncode, 3, argv)
            self.assertIn(b"already running on this machine", result.stderr)

    def test_2_send_shows_in_the_windows(self):
        spawned = lan.now_ms()
        result = self.terminal(self.charlie, "send", "--", "-from the terminal:", 'a|b "q" \\ <b>x</b>')
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        frame = self.recorder.wait_for(5, "the terminal's line", sender=self.charlie.address,
                                       kind="M", since=spawned)
        self.report(f"send: {frame['t'] - spawned:.1f} ms from spawning `lan exec` to the datagram")
        number = int(frame["fields"][2])
        self.assertGreaterEqual(number, NUMBER_BASE)
        self.assertEqual(frame["fields"][3:], ["CHARLIE", "", '-from the terminal: a|b "q" \\ <b>x</b>'])

        private = self.terminal(self.charlie, "send", "--to", "BRAVO", "--to", "ALPHA", "  just us  ")
        self.assertEqual(private.returncode, 0, private.stderr)
        only_bravo = self.terminal(self.charlie, "send", "--to", "BRAVO", "bravo only")
        self.assertEqual(only_bravo.returncode, 0, only_bravo.stderr)
        fence = self.terminal(self.charlie, "send", "fence")
        self.assertEqual(fence.returncode, 0, fence.stderr)
        wire = self.wire_until(spawned, self.charlie, "fence")
        self.assertEqual([f["fields"][4] for f in wire], ["", " BRAVO ALPHA ", " BRAVO ", ""])

        shown = 'CHARLIE: -from the terminal: a|b "q" \\ <b>x</b>'
        alpha_log = self.alpha.read_log(expect_last="CHARLIE: fence")
        self.assertEqual(alpha_log[-3:], [shown, "~CHARLIE: just us", "CHARLIE: fence"])
        bravo_log = self.bravo.read_log(expect_last="CHARLIE: fence")
        self.assertEqual(bravo_log[-4:], [shown, "~CHARLIE: just us", "~CHARLIE: bravo only",
                                          "CHARLIE: fence"])

    def test_3_send_beside_a_window_on_the_same_host(self):
        # The window's and the terminal's lines leave from one address; the
        # numbers keep either from being dropped as a repeat of the other.
        self.alpha.send("from the window")
        spawned = lan.now_ms()
        result = self.terminal(self.alpha, "send", "-", stdin_text="from the terminal\n\n  \nsecond line\n")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.alpha.send("window again")
        wire = self.recorder.select(since=spawned, sender=self.alpha.address, kind="M")
        self.assertEqual([f["fields"][5] for f in wire],
                         ["from the terminal", "second line", "window again"])
        self.assertGreaterEqual(wire[1]["t"] - wire[0]["t"], 1000 - 5)
        expected = ["ALPHA: from the window", "ALPHA: from the terminal", "ALPHA: second line",
                    "ALPHA: window again"]
        for copy in (self.bravo, self.alpha):
            self.assertEqual(copy.read_log(expect_last=expected[-1])[-4:], expected, copy.name)

    def test_4_a_line_too_long_is_refused_and_given_back(self):
        spawned = lan.now_ms()
        # "Quelmarid|M|NNNNNNNNNN|CHARLIE||" is 32 characters; 1170 in all pack into 1024 bytes.
        longest, too_long = "x" * 1138, "y" * 1139
        result = self.terminal(self.charlie, "send", too_long)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"too long", result.stderr)
        result = self.terminal(self.charlie, "send", "-", stdin_text=f"before\n{too_long}\n{longest}\n")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode().splitlines()[1:], [too_long])
        wire = self.wire_until(spawned, self.charlie, longest)
        self.assertEqual([f["fields"][5] for f in wire], ["before", longest])
        self.assertEqual(wire[1]["len"], 1024)

    def test_5_listen_prints_what_a_window_shows(self):
        started = lan.now_ms()
        listener = self.listener()
        self.wait_listed_everywhere(started)
        typed = 'typed | in "ALPHA" \\ <i>not markup</i> & 100%'
        self.alpha.send(typed)
        self.assertEqual(listener.wait_line(f"ALPHA: {typed}"), f"ALPHA: {typed}")
        for argv in (["--to", "CHARLIE", "for charlie"], ["--to", "ALPHA", "not for charlie"],
                     ["--to", "charlie", "wrong case"], ["fence"]):
            result = self.terminal(self.bravo, "send", *argv)
            self.assertEqual(result.returncode, 0, result.stderr)
        listener.wait_line("BRAVO: fence")
        self.assertEqual(listener.snapshot(), [f"ALPHA: {typed}", "~BRAVO: for charlie",
                                               "BRAVO: fence"])
        self.assertEqual(listener.stop(), 0)

    def test_6_sigterm_leaves_at_once_with_one_exit_frame(self):
        started = lan.now_ms()
        listener = self.listener("--json", "--roster")
        self.wait_listed_everywhere(started)
        hosts, _ = self.alpha.listed_hosts("who is there")
        self.assertEqual(hosts, ["BRAVO", "CHARLIE"])
        self.alpha.pace()
        stopping = lan.now_ms()
        self.assertEqual(listener.stop(), 0)
        left = self.recorder.wait_for(5, "CHARLIE's exit frame", sender=self.charlie.address,
                                      kind="X", since=stopping)
        self.assertEqual(left["text"], "Quelmarid|X|CHARLIE")
        hosts, probe = self.alpha.listed_hosts("who is left")
        # Well within the 2000 ms expiry: the exit frame took it off the list.
        self.assertLess(probe["t"] - left["t"], 1500)
        self.assertEqual(hosts, ["BRAVO"])
        # One exit frame, and nothing after it (an announcement due just
        # before the signal may still go out ahead of it).
        time.sleep(0.5)
        after = self.recorder.select(since=stopping, sender=self.charlie.address)
        kinds = [f["fields"][1] for f in after]
        self.assertEqual(kinds.count("X"), 1, kinds)
        self.assertEqual(kinds[-1], "X", kinds)

    def test_7_json_records_and_roster_changes(self):
        started = lan.now_ms()
        listener = self.listener("--json", "--roster")
        self.wait_listed_everywhere(started)
        for name in ("ALPHA", "BRAVO"):
            listener.wait_for(lambda line, n=name: json.loads(line).get("join") == n, 5,
                              f"{name} joining")
        typed = 'say "hi" \\ back'
        self.alpha.send(typed)
        line = listener.wait_for(lambda l: "text" in json.loads(l), 5, "the JSON line")
        record = json.loads(line)
        self.assertEqual(set(record), {"time", "from", "address", "private", "text"})
        self.assertRegex(record["time"], ISO_TIME)
        self.assertEqual((record["from"], record["address"], record["private"], record["text"]),
                         ("ALPHA", self.alpha.address, False, typed))
        self.assertIn('"text":"say \\"hi\\" \\\\ back"', line)
        # A tab inside the line, and a byte above 127 last (sent as it is,
        # it arrives with bit 7 cleared: 0xE9 becomes "i").
        result = self.terminal(self.bravo, "send", "--to", "CHARLIE", "-",
                               stdin_text="tab\there caf\xe9\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        line = listener.wait_for(lambda l: json.loads(l).get("private"), 5, "the private line")
        self.assertEqual(json.loads(line)["text"], "tab\there caf" + chr(0xE9 & 0x7F))
        self.assertIn('"text":"tab\\there cafi"', line)
        self.bravo.close_by_window_manager()
        self.bravo.wait_exit()
        listener.wait_for(lambda l: json.loads(l).get("leave") == "BRAVO", 3, "BRAVO leaving")
        self.assertEqual(listener.stop(), 0)
        for line in listener.snapshot():
            json.loads(line)

    def test_8_sigint_and_sighup_end_it_as_sigterm_does(self):
        for signum in (signal.SIGINT, signal.SIGHUP):
            started = lan.now_ms()
            listener = self.listener()
            self.recorder.wait_for(5, "CHARLIE's probe", sender=self.charlie.address, kind="C",
                                   since=started)
            stopping = lan.now_ms()
            self.assertEqual(listener.stop(signum), 0, signum)
            self.recorder.wait_for(5, f"the exit frame after {signum!r}",
                                   sender=self.charlie.address, kind="X", since=stopping)


if __name__ == "__main__":
    cli.check_cli()
    lan.main()
