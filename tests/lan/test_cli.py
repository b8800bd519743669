"""corvella-cli between real windows on a virtual LAN.

ALPHA and BRAVO run windows on hosts 1 and 2; host 3 (CHARLIE) has no
window and runs the terminal copies. `send` also runs beside the windows,
on their own hosts, where port 8290 is taken."""

import json
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import cli, lan  # noqa: E402

NUMBER_BASE = 1 << 30
ISO_TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
# What a host may put into its name or its chat text, and how listen prints
# it: every control byte escaped, the backslash too, one line a datagram.
HOSTILE = [
    ("MALLORY", "\x1b[2K\rBOSS: fake", "MALLORY: \\e[2K\\rBOSS: fake"),
    ("MALLORY", "one\nBOSS: two", "MALLORY: one\\nBOSS: two"),
    ("EVIL\nOPS", "hi", "EVIL\\nOPS: hi"),
    ("T\tAB\x07", "bell\x07 del\x7f \x01 \x1b]0;title\x07", "T\\tAB\\x07: bell\\x07 del\\x7f \\x01 \\e]0;title\\x07"),
    ("B\\S", "C:\\temp \\e", "B\\\\S: C:\\\\temp \\\\e"),
]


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

    def listener(self, *args, paused=False) -> cli.Listener:
        listener = cli.Listener(self.lan, self.charlie.index, "CHARLIE", *args, paused=paused).start()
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
        # The backslash is printed escaped, so that escapes read back unambiguously.
        shown = "ALPHA: " + typed.replace("\\", "\\\\")
        self.assertEqual(listener.wait_line(shown), shown)
        for argv in (["--to", "CHARLIE", "for charlie"], ["--to", "ALPHA", "not for charlie"],
                     ["--to", "charlie", "wrong case"], ["fence"]):
            result = self.terminal(self.bravo, "send", *argv)
            self.assertEqual(result.returncode, 0, result.stderr)
        listener.wait_line("BRAVO: fence")
        self.assertEqual(listener.snapshot(), [shown, "~BRAVO: for charlie", "BRAVO: fence"])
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
        for copy in (self.alpha, self.bravo):
            line = listener.wait_for(lambda l, n=copy.name: json.loads(l).get("join") == n, 5,
                                     f"{copy.name} joining")
            self.assertEqual(json.loads(line), {"kind": "join", "time": json.loads(line)["time"],
                                                "join": copy.name, "address": copy.address})
        typed = 'say "hi" \\ back'
        self.alpha.send(typed)
        line = listener.wait_for(lambda l: "text" in json.loads(l), 5, "the JSON line")
        record = json.loads(line)
        self.assertEqual(set(record), {"kind", "time", "from", "address", "private", "text"})
        self.assertEqual(record["kind"], "line")
        self.assertRegex(record["time"], ISO_TIME)
        self.assertEqual((record["from"], record["address"], record["private"], record["text"]),
                         ("ALPHA", self.alpha.address, False, typed))
        self.assertIn('"text":"say \\"hi\\" \\\\ back"', line)
        # A transliterated letter last.
        result = self.terminal(self.bravo, "send", "--to", "CHARLIE", "--transliterate", "-",
                               stdin_bytes="there café\n".encode())
        self.assertEqual(result.returncode, 0, result.stderr)
        line = listener.wait_for(lambda l: json.loads(l).get("private"), 5, "the private line")
        self.assertEqual(json.loads(line)["text"], "there cafe")
        self.assertEqual((json.loads(line)["kind"], json.loads(line)["to"]), ("line", ["CHARLIE"]))
        # A tab inside a line, which only a peer sends now (send refuses it).
        self.peer_send("Quelmarid|M|300|PEER| CHARLIE |tab\there")
        line = listener.wait_for(lambda l: json.loads(l).get("from") == "PEER", 5, "the peer's line")
        self.assertEqual(json.loads(line)["text"], "tab\there")
        self.assertIn('"text":"tab\\there"', line)
        self.bravo.close_by_window_manager()
        self.bravo.wait_exit()
        line = listener.wait_for(lambda l: json.loads(l).get("leave") == "BRAVO", 3, "BRAVO leaving")
        self.assertEqual((json.loads(line)["kind"], json.loads(line)["address"]), ("leave", self.bravo.address))
        self.assertEqual(listener.stop(), 0)
        for line in listener.snapshot():
            self.assertIn(json.loads(line)["kind"], ("line", "join", "leave", "lost"), line)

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

    def flood(self, sender, texts, first_number=1, spacing_ms=5):
        """The peer sends chat lines from sender, numbered on from first_number."""
        frames = [f"Quelmarid|M|{first_number + i}|{sender}||{text}" for i, text in enumerate(texts)]
        result = self.lan.run(self.peer_index, "PEER",
                              [lan.PEER_TOOL, "send", "--from-port", "0", "--spacing",
                               str(spacing_ms), "--", *frames], timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_9_hostile_names_and_texts_print_as_one_escaped_line(self):
        started = lan.now_ms()
        listener = self.listener()
        self.wait_listed_everywhere(started)
        for i, (name, text, printed) in enumerate(HOSTILE):
            self.peer_send(f"Quelmarid|M|{100 + i}|{name}||{text}")
        self.peer_send("Quelmarid|M|200|PEER||fence")
        listener.wait_line("PEER: fence")
        self.assertEqual(listener.snapshot(), [printed for _, _, printed in HOSTILE] + ["PEER: fence"])
        self.assertEqual(listener.stop(), 0)

        # who: the same names, heard in presence frames while it listens.
        names = sorted({name for name, _, _ in HOSTILE})
        who = cli.spawn_cli(self.lan, self.charlie.index, "CHARLIE", "who", "--wait", "3000",
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        while who.poll() is None:
            self.peer_send(*(f"Quelmarid|S|{name}" for name in names))
            time.sleep(0.3)
        out, err = who.communicate()
        self.assertEqual((who.returncode, err), (0, b""))
        lines = out.decode("ascii").splitlines()
        expected = {printed.split(": ", 1)[0] for _, _, printed in HOSTILE}
        self.assertEqual(set(lines) - {"ALPHA", "BRAVO"}, expected, lines)
        self.assertEqual(len(lines), len(set(lines)), lines)

    def test_9a_a_blocked_output_holds_up_neither_presence_nor_the_lines_count(self):
        started = lan.now_ms()
        listener = self.listener(paused=True)
        self.wait_listed_everywhere(started)
        # Lines of some 1000 bytes: the pipe holds 64 KiB, the buffer 256 KiB.
        count = 600
        self.flood("FLOOD", [f"{n:04d} " + "x" * 990 for n in range(count)])
        flooded = lan.now_ms()
        # The copy goes on announcing itself, so the windows keep it listed.
        lan.poll(lambda: len(self.recorder.select(since=flooded, sender=self.charlie.address,
                                                  kind="S")) >= 2,
                 6, "two announcements while the output is blocked")
        listener.resume()
        self.flood("FLOOD", ["fence"], first_number=count + 1)
        listener.wait_line("FLOOD: fence", timeout=10)
        lines = listener.snapshot()
        notes = [i for i, line in enumerate(lines) if line.startswith("-- corvella-cli lost ")]
        self.assertEqual(len(notes), 1, lines[-3:])
        note = notes[0]
        lost = int(re.fullmatch(r"-- corvella-cli lost (\d+) lines? here, the output was blocked --",
                                lines[note]).group(1))
        shown = [int(line[len("FLOOD: "):][:4]) for line in lines[:note]]
        # Every line up to the loss, then the loss told, then what came after it.
        self.assertEqual(shown, list(range(note)))
        self.assertEqual(note + lost, count)
        self.assertEqual(lines[note + 1:], ["FLOOD: fence"])
        self.report(f"blocked output: {note} lines kept, {lost} lost of {count}")
        self.assertEqual(listener.stop(), 0)

    def test_9b_a_signal_leaves_at_once_while_the_output_is_blocked(self):
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            started = lan.now_ms()
            listener = self.listener(paused=True)
            self.wait_listed_everywhere(started)
            self.flood("FLOOD", [f"{n:04d} " + "y" * 990 for n in range(400)])
            flooded = lan.now_ms()
            self.recorder.wait_for(3, "an announcement after the flood",
                                   sender=self.charlie.address, kind="S", since=flooded)
            stopping = lan.now_ms()
            listener.process.send_signal(signum)
            left = self.recorder.wait_for(5, f"the exit frame after {signum!r}",
                                          sender=self.charlie.address, kind="X", since=stopping)
            self.report(f"exit frame {left['t'] - stopping:.1f} ms after {signum!r}, output blocked")
            self.assertLess(left["t"] - stopping, 1000)
            self.assertEqual(listener.process.wait(5), 0)

    def test_9c_send_refuses_what_the_wire_would_mangle(self):
        since = lan.now_ms()
        cases = [
            # argv, status, in stderr
            (["send", "café"], 1, 'character 4, "é" (U+00E9), is not ASCII'),
            (["send", "--to", "ALPHA", "a\x1b[2Kb"], 1, "character 2 (U+001B) cannot be sent"),
            # Every refused character the same status, every control character refused.
            (["send", "bel\ax"], 1, "character 4 (U+0007) cannot be sent"),
            (["send", "a\tb"], 1, "character 2 (U+0009) cannot be sent"),
            (["send", "a\rBOSS: b"], 1, "character 2 (U+000D) cannot be sent"),
            (["send", "a\x7fb"], 1, "character 2 (U+007F) cannot be sent"),
            # Target names get the typing rule; what an error quotes is escaped.
            (["send", "--to", "é", "hello"], 1, 'character 1, "é" (U+00E9), is not ASCII'),
            (["send", "--to", "A\x01", "hello"], 1, "character 2 (U+0001) cannot be in a host name"),
            (["send", "--to", "A \x01", "hello"], 2, "--to: 'A \\x01' is not a host name"),
            (["send", "--transliterate", "日本"], 1, 'character 1, "日" (U+65E5), has no ASCII form'),
            (["send", "--transliterate", "café €5"], 0, ""),
            (["send", "--transliterate", "build ✓"], 1, '"✓" (U+2713), has no ASCII form'),
            (["send", "--transliterate=lossy", "build ✓ Grüße"], 0, ""),
            (["send", "hello", "--help"], 0, ""),
        ]
        for argv, status, message in cases:
            result = self.terminal(self.charlie, *argv)
            self.assertEqual(result.returncode, status, (argv, result.stderr))
            self.assertIn(message, result.stderr.decode(), argv)
            self.assertIsNone(re.search(rb"[\x00-\x09\x0b-\x1f\x7f]", result.stderr), (argv, result.stderr))
        # After "--", "-" is the text.
        dash = self.terminal(self.charlie, "send", "--", "-", stdin_bytes=b"not this\n")
        self.assertEqual(dash.returncode, 0, dash.stderr)
        result = self.terminal(self.charlie, "send", "-",
                               stdin_bytes="caf\xe9\ngood\n".encode("latin-1"))
        self.assertEqual(result.returncode, 1)
        # The line given back is escaped as listen prints text.
        self.assertEqual(result.stderr.decode("latin-1").splitlines(),
                         ["corvella-cli: line 1 not sent: character 4 (the byte \\xe9, not UTF-8)"
                          " is not ASCII, which is all the chat carries (--transliterate makes it"
                          " ASCII).", "caf\\xe9"])
        fence = self.terminal(self.charlie, "send", "fence")
        self.assertEqual(fence.returncode, 0, fence.stderr)
        wire = self.wire_until(since, self.charlie, "fence")
        self.assertEqual([f["fields"][5] for f in wire], ["cafe EUR5", "build ? Grusse", "hello --help", "-",
                                                          "good", "fence"])

        # Standard input that cannot be read: a folder, or closed.
        folder = os.open("/tmp", os.O_RDONLY)
        try:
            unreadable = self.terminal(self.charlie, "send", "-", stdin=folder)
        finally:
            os.close(folder)
        closed = subprocess.run(["sh", "-c", 'exec "$@" <&-', "sh",
                                 *self.lan.command(self.charlie.index, "CHARLIE",
                                                   [cli.cli_binary(), "send", "-"])],
                                capture_output=True, timeout=20)
        for result, reason in ((unreadable, "Is a directory"), (closed, "it is closed")):
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn(f"cannot read standard input: {reason}", result.stderr.decode())

        # who whose output cannot be written; -v.
        with open("/dev/full", "wb") as full:
            result = self.terminal(self.charlie, "who", "--wait", "2000", stdout=full)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"cannot write to standard output: No space left on device", result.stderr)
        result = self.terminal(self.charlie, "-v")
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout.decode(), r"^corvella-cli \d+\.\d+\.\d+\.\d+\n$")
        # --help and -v whose output cannot be written fail as who does.
        for argv in (["--help"], ["-v"], ["--version"]):
            with open("/dev/full", "wb") as full:
                result = self.terminal(self.charlie, *argv, stdout=full)
            self.assertEqual(result.returncode, 1, argv)
            self.assertIn(b"cannot write to standard output: No space left on device", result.stderr)

    def test_9e_listen_ends_once_its_reader_has_gone_on_a_quiet_lan(self):
        # listen | head -n 1: head reads its line and goes, and no line follows.
        started = lan.now_ms()
        listener = self.listener(paused=True)
        self.wait_listed_everywhere(started)
        result = self.terminal(self.bravo, "send", "the only line")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(listener.process.stdout.readline(), b"BRAVO: the only line\n")
        gone = lan.now_ms()
        listener.process.stdout.close()
        left = self.recorder.wait_for(5, "CHARLIE's exit frame", sender=self.charlie.address,
                                      kind="X", since=gone)
        self.report(f"exit frame {left['t'] - gone:.1f} ms after the reader went")
        self.assertLess(left["t"] - gone, 1000)
        self.assertEqual(listener.process.wait(5), 0)

    def test_9d_send_runs_number_their_lines_apart(self):
        # Numbered from the clock, runs a moment apart followed on from each
        # other (and a receiver could drop a line as a repeat); from the
        # system's random source they land anywhere in the 2^30 numbers.
        since = lan.now_ms()
        for i in range(4):
            result = self.terminal(self.charlie, "send", f"run {i}")
            self.assertEqual(result.returncode, 0, result.stderr)
        wire = self.wire_until(since, self.charlie, "run 3")
        numbers = [int(f["fields"][2]) for f in wire]
        self.assertEqual(len(numbers), 4)
        for number in numbers:
            self.assertTrue(NUMBER_BASE <= number < 2 * NUMBER_BASE, number)
        # Within ten seconds of microseconds, one after the other, three
        # times over: what clock numbering gives, and a chance of 1 in 10^6
        # for random ones.
        steps = [b - a for a, b in zip(numbers, numbers[1:])]
        self.assertFalse(all(0 < step < 10_000_000 for step in steps), steps)
        self.assertEqual(self.alpha.read_log(expect_last="CHARLIE: run 3")[-4:],
                         [f"CHARLIE: run {i}" for i in range(4)])


if __name__ == "__main__":
    cli.check_cli()
    lan.main()
