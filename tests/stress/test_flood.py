"""A flood on the virtual LAN: 200 000 datagrams as fast as one socket sends
them, from 10 000 host names, at the copy under test.

Host 1 runs the copy under test (ALPHA), host 2 a second copy (BRAVO), host
3 the flooding peer (flood.py); the display (Xvfb, no TCP) has a namespace
of its own. During the flood BRAVO keeps typing lines and ALPHA's log is
read through its menu; afterwards ALPHA must still be alive, every line
BRAVO typed during the flood and right after it must show on ALPHA, ALPHA's
memory must have stayed under the bound all along, and closing it must end
the process within a second.

UDP has no flow control: a copy keeps up only because its listener empties
the socket while the window is busy and the window takes what queued up in
large turns. The kernel's drops at ALPHA's socket are reported; a line of
BRAVO's lost among them fails the test all the same.
"""

import json
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import lan  # noqa: E402
from corvellatest.measure import memory  # noqa: E402

FLOOD_TOOL = Path(__file__).resolve().parent / "flood.py"
MiB = 1024 * 1024
# ALPHA's resident size may not pass its size before the flood plus what the
# window may hold, whatever the flood's length: its log keeps at most
# LOG_LINES lines, each at most about 1 160 characters (the longest frame's
# text and its sender), which cost about 2.6 KiB each in the log (bench/log:
# 252 MiB for 100 000 such lines); the read queue holds at most 16 MiB; the
# 10 000 listed names and the allocator's slack fit in the rest.
LOG_LINES = 100_000
LONGEST_LINE_COST = 2.6 * 1024
READ_QUEUE = 16 * MiB
SLACK = 32 * MiB
# CORVELLA_FLOOD_COUNT runs a longer flood by hand (the bound stays the same).
FLOOD_COUNT = int(os.environ.get("CORVELLA_FLOOD_COUNT", "200000"))
CLOSE_LIMIT = 1.0


def sanitized(binary) -> bool:
    data = Path(binary).read_bytes()
    return b"__asan_init" in data or b"__tsan_init" in data


class Sampler:
    """Samples a process's memory every 50 ms; keeps the peaks."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = {"VmRSS": 0, "RssAnon": 0}
        self.gone = False
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join()

    def _run(self):
        while not self._stop.is_set():
            values = memory(self.pid)
            if values is None:
                self.gone = True
                return
            for key, value in values.items():
                self.peak[key] = max(self.peak[key], value)
            self._stop.wait(0.05)


class FloodOnTheLan(lan.LanTestCase):
    HOSTS = ("ALPHA", "BRAVO")

    @classmethod
    def set_up_lan(cls):
        # Hosts 1 and 2 chat, host 3 floods, host 4 holds the display.
        cls.lan = lan.VirtualLan(4)
        cls.lan.up()
        cls.addClassCleanup(cls.lan.down)
        cls.display = lan.Display(cls.lan, 4, cls.workdir)
        cls.display.start()
        cls.copies = {name: lan.Copy(cls.lan, cls.display, None, i + 1, name, cls.workdir)
                      for i, name in enumerate(cls.HOSTS)}

    def type_line(self, copy, text):
        """Types text into copy's entry and presses Enter ("- Public -" is
        still the selected target). Returns when the copy has handled the
        Enter: it handles its input in order, so a menu opened after it shows
        only once the line has been sent. The one-second rule counts from
        then; the time the keys went out says nothing under load."""
        copy.activate()
        copy.click_entry()
        copy.keys("Escape")
        copy.type_text(text)
        copy.keys("Return")
        pressed = lan.now_ms()
        copy.close_menu(copy.open_first_menu())
        return pressed, lan.now_ms()

    def socket_drops(self, index):
        """The kernel's count of datagrams dropped at the chat port of host
        index (its socket's receive buffer was full)."""
        table = self.lan.run(index, "PROBE", ["cat", "/proc/net/udp"]).stdout
        for row in table.splitlines()[1:]:
            fields = row.split()
            if fields[1].endswith(f":{lan.CHAT_PORT:04X}"):
                return int(fields[-1])
        return None

    def start_flood(self):
        """The flooder on host 3, once it has built its datagrams and starts
        sending; its standard error is collected on a thread of its own."""
        flooder = self.lan.spawn(3, "FLOOD", ["python3", FLOOD_TOOL, "--count", str(FLOOD_COUNT)], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        flooder.errors = []
        started = threading.Event()

        def read_errors():
            for text in flooder.stderr:
                flooder.errors.append(text)
                if text.startswith("flooding"):
                    started.set()
        flooder.reader = threading.Thread(target=read_errors, daemon=True)
        flooder.reader.start()
        while not started.wait(0.05):
            self.assertIsNone(flooder.poll(), "".join(flooder.errors))
        return flooder

    def end_flood(self, flooder):
        out = flooder.stdout.read()
        flooder.wait(10)
        flooder.reader.join(10)
        self.assertEqual(flooder.returncode, 0, "".join(flooder.errors))
        summary = json.loads(out.splitlines()[-1])
        summary["end"] = summary["start"] + summary["seconds"] * 1000.0
        self.report(f"flood: {summary['sent']} datagrams in {summary['seconds']} s "
                    f"({summary['per_second']}/s): {summary['kinds']}")
        return summary

    def test_flood(self):
        alpha, bravo = self.start_copies("ALPHA", "BRAVO", positions=[(0, 0), (600, 0)])
        under_sanitizer = sanitized(lan.corvella_binary())
        before = memory(alpha.process.pid)
        self.assertIsNotNone(before, "ALPHA is not running")
        drops_before = self.socket_drops(1)
        sampler = Sampler(alpha.process.pid).start()
        self.addCleanup(sampler.stop)

        flooder = self.start_flood()
        # BRAVO, flooded as well, types lines while the flood lasts, one a
        # second (the program refuses a second line within a second); in
        # between, ALPHA's log is read through its menu and the clipboard.
        # Under a sanitizer ALPHA takes the flood several times slower and
        # may not even take the focus within the harness's bound while it
        # does: how soon it answers is a figure of the plain build only.
        typed = []
        read_during = 0 if under_sanitizer else None
        handled = 0.0
        while flooder.poll() is None:
            text = f"typed during the flood {len(typed) + 1}"
            pressed, handled = self.type_line(bravo, text)
            typed.append((text, pressed))
            if read_during is None:
                alpha.read_log()
                read_during = lan.now_ms()
            time.sleep(max(0.0, 1.1 - (lan.now_ms() - handled) / 1000.0))
        summary = self.end_flood(flooder)
        self.assertIsNone(alpha.process.poll(), "ALPHA ended during the flood")
        drops = self.socket_drops(1) - drops_before

        # Right after the flood a line goes through at once.
        fence = "after the flood"
        bravo.last_send = handled
        bravo.pace()
        self.type_line(bravo, fence)
        settled = time.monotonic()
        # Under a sanitizer the backlog behind the fence drains several
        # times slower; how soon is a figure of the plain build only.
        log = alpha.read_log(expect_last=f"BRAVO: {fence}", timeout=60 if under_sanitizer else 10)
        self.report(f"ALPHA showed BRAVO's line {time.monotonic() - settled:.1f} s after it was"
                    f" typed, the flood over; its log answered during the flood:"
                    f" {bool(read_during) and read_during < summary['end']}")

        during = [text for text, at in typed if at < summary["end"]]
        shown = [text for text in during if f"BRAVO: {text}" in log]
        flood_lines = sum(1 for entry in log if ": flood line " in entry or ": long " in entry)
        public = summary["kinds"]["public"] + summary["kinds"]["long_public"]
        self.report(f"ALPHA's socket dropped {drops} of {summary['sent']} datagrams; it showed"
                    f" {flood_lines} of the flood's {public} public lines and {len(shown)} of the"
                    f" {len(during)} lines BRAVO typed during the flood")
        self.assertGreater(len(during), 0, "the flood ended before BRAVO typed a line")
        self.assertLessEqual(len(log), LOG_LINES)
        # A full log has dropped its oldest lines, BRAVO's first ones among
        # them maybe: those still there must be the latest, without a gap.
        kept = [text for text, _ in typed if f"BRAVO: {text}" in log]
        if len(log) < LOG_LINES:
            self.assertEqual(shown, during, "lines BRAVO typed during the flood are missing")
        self.assertEqual(kept, [text for text, _ in typed][len(typed) - len(kept):],
                         "lines BRAVO typed during the flood are missing")
        self.assertIn(typed[-1][0], kept)

        sampler.stop()
        self.assertFalse(sampler.gone, "ALPHA ended during the flood")
        self.report(f"ALPHA memory: VmRSS {before['VmRSS'] / MiB:.1f} MiB before the flood, peak"
                    f" {sampler.peak['VmRSS'] / MiB:.1f} MiB; RssAnon"
                    f" {before['RssAnon'] / MiB:.1f} MiB before, peak"
                    f" {sampler.peak['RssAnon'] / MiB:.1f} MiB")
        if under_sanitizer:
            self.report("memory bound not checked: a sanitizer build keeps freed memory and"
                        " shadow memory of its own")
        else:
            bound = before["VmRSS"] + LOG_LINES * LONGEST_LINE_COST + READ_QUEUE + SLACK
            self.assertLess(sampler.peak["VmRSS"], bound,
                            f"ALPHA's VmRSS reached {sampler.peak['VmRSS'] / MiB:.1f} MiB,"
                            f" over {bound / MiB:.1f} MiB")
        self.assertLessEqual(len(log), LOG_LINES)

        closing = time.monotonic()
        alpha.close_by_window_manager()
        alpha.wait_exit(timeout=10)
        took = time.monotonic() - closing
        self.report(f"ALPHA ended {took * 1000:.0f} ms after alt+F4")
        # A sanitizer's exit checks the whole heap for leaks (some 450 MiB
        # after the flood), which is no part of the program's closing.
        if not under_sanitizer:
            self.assertLess(took, CLOSE_LIMIT)
        self.assertEqual(alpha.process.returncode, 0)


if __name__ == "__main__":
    lan.main()
