"""A flood at the Windows copy (corvella.exe under wine) on the virtual
LAN: the stress tests' mix from 10 000 host names, at a rate wine's sockets
carry. Every public line of the flood must show, in order, and a line
typed after it must go out and show.

Host 1 runs the Windows copy, host 2 floods (tests/stress/flood.py), host 3
records the wire, host 4 holds the display. Beep is off: wine plays no
sound, but every beep still costs the window a call.

CORVELLA_WIN_FLOOD_COUNT and CORVELLA_WIN_FLOOD_RATE (0: as fast as one
socket sends) run other floods by hand; the figures are reported, and the
lines are only required when the socket dropped none.
"""

import json
import os
import subprocess
import threading
import time
from pathlib import Path

import lanharness as lan
import winharness as win

FLOOD_TOOL = lan.ROOT / "tests" / "stress" / "flood.py"
WINDOWS = "WINHOST"
COUNT = int(os.environ.get("CORVELLA_WIN_FLOOD_COUNT", "50000"))
RATE = float(os.environ.get("CORVELLA_WIN_FLOOD_RATE", "5000"))
NAMES = 10_000
MiB = 1024 * 1024
# How long the log may go without growing before the copy counts as done.
SETTLE = 20.0


def resident(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


class WindowsFlood(lan.LanTestCase):
    HOSTS = (WINDOWS,)

    @classmethod
    def set_up_lan(cls):
        cls.lan = lan.VirtualLan(4)
        cls.display = lan.Display(cls.lan, 4, cls.workdir)
        cls.addClassCleanup(cls.display.release)
        cls.lan.up()
        cls.addClassCleanup(cls.lan.down)
        cls.display.start()
        cls.recorder = lan.Recorder(cls.lan, 3, cls.workdir)
        cls.recorder.start()
        cls.session = win.WineSession(cls.lan, cls.display, 1, WINDOWS, cls.workdir,
                                      win.template(cls.workdir))
        cls.session.up()
        cls.addClassCleanup(cls.session.down)
        cls.windows = win.WinCopy(cls.lan, cls.display, cls.recorder, 1, WINDOWS, cls.workdir,
                                  cls.session)

    def socket_drops(self):
        table = self.lan.run(1, "PROBE", ["cat", "/proc/net/udp"]).stdout
        for row in table.splitlines()[1:]:
            fields = row.split()
            if fields[1].endswith(f":{lan.CHAT_PORT:04X}"):
                return int(fields[-1])
        return None

    def flood_lines(self, log):
        return [entry for entry in log if ": flood line " in entry or ": long " in entry]

    def test_flood(self):
        copy = self.windows
        copy.start()
        copy.wait_window(position=(40, 60))
        copy.toggle_beep()
        pid = copy.pid
        before = resident(pid)
        drops_before = self.socket_drops()
        peak = [before or 0]
        sampling = threading.Event()

        def sample():
            while not sampling.wait(0.1):
                peak[0] = max(peak[0], resident(pid) or 0)
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()

        argv = ["python3", FLOOD_TOOL, "--count", COUNT, "--names", NAMES, "--rate", RATE]
        result = self.lan.run(2, "FLOOD", argv, timeout=COUNT / max(RATE, 1000) + 120)
        self.assertEqual(result.returncode, 0, result.stderr)
        summary = json.loads(result.stdout.splitlines()[-1])
        ended = time.monotonic()
        public = summary["kinds"]["public"] + summary["kinds"]["long_public"]
        self.report(f"flood: {summary['sent']} datagrams in {summary['seconds']} s"
                    f" ({summary['per_second']}/s), {public} public lines")

        # The copy works off what it took in; done when its log stops growing.
        shown, grew = [], time.monotonic()
        while time.monotonic() - grew < SETTLE:
            now = self.flood_lines(copy.read_log(timeout=30))
            if len(now) > len(shown):
                grew = time.monotonic()
            shown = now
            if len(shown) >= public:
                break
            time.sleep(0.5)
        caught_up = grew - ended
        sampling.set()
        sampler.join()
        drops = self.socket_drops() - drops_before
        self.report(f"the Windows copy's socket dropped {drops} of {summary['sent']} datagrams;"
                    f" it showed {len(shown)} of the {public} public lines, the last"
                    f" {caught_up:.1f} s after the flood ended; VmRSS {before / MiB:.1f} MiB"
                    f" before, peak {peak[0] / MiB:.1f} MiB")

        if drops == 0 or "CORVELLA_WIN_FLOOD_COUNT" not in os.environ:
            self.assertEqual(drops, 0, "the socket dropped datagrams at this rate")
            numbers = [int(entry.split(": flood line " if ": flood line " in entry
                                       else ": long ")[1].split()[0]) for entry in shown]
            self.assertEqual(len(shown), public, "public lines of the flood are missing")
            self.assertEqual(numbers, sorted(numbers), "the flood's lines are out of order")

        # Afterwards a typed line goes out, and comes back into the log.
        fence = "after the flood"
        copy.send(fence)
        log = copy.read_log(expect_last=f"{WINDOWS}: {fence}", timeout=30)
        self.assertEqual(log[-1], f"{WINDOWS}: {fence}")


if __name__ == "__main__":
    win.main()
