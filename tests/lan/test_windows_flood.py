"""A flood at the Windows copy (corvella.exe under wine) on the virtual
LAN: the stress tests' mix from 10 000 host names, 50 000 datagrams at a
rate wine's sockets carry (2 500 a second). Every public line of the
flood must show, in order, and a line typed after it must go out and show.

Host 1 runs the Windows copy, host 2 floods (tests/stress/flood.py), host 3
records the wire, host 4 holds the display. Beep is off: wine plays no
sound, but every beep still costs the window a call.

Every public line must show but for those the socket itself dropped (a
loaded machine can starve wine's receiver; the drops are reported).
CORVELLA_WIN_FLOOD_COUNT and CORVELLA_WIN_FLOOD_RATE (0: as fast as one
socket sends) run other floods by hand.
"""

import json
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import lan, wine as win  # noqa: E402

FLOOD_TOOL = lan.ROOT / "tests" / "stress" / "flood.py"
WINDOWS = "WINHOST"
COUNT = int(os.environ.get("CORVELLA_WIN_FLOOD_COUNT", "50000"))
# Wine's sockets carry about 5 000 a second on an idle machine; on a loaded
# one they fall behind at that rate, so the test asks for half.
RATE = float(os.environ.get("CORVELLA_WIN_FLOOD_RATE", "2500"))
NAMES = 10_000
MiB = 1024 * 1024
# How long the copy must stay quiet to count as caught up, and how long
# its log may then go without growing.
QUIET_WINDOW = 2.0
SETTLE = 20.0


def resident(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def cpu_seconds(pid):
    """User and system time of every thread of pid so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


_cpu = {}


def quiet_since(pid):
    """The time pid went quiet (under a tenth of a processor over the last
    two seconds), or None while it works."""
    now = time.monotonic()
    samples = _cpu.setdefault(pid, [])
    samples.append((now, cpu_seconds(pid)))
    while samples[0][0] < now - QUIET_WINDOW:
        samples.pop(0)
    first_time, first_cpu = samples[0]
    if now - first_time < QUIET_WINDOW * 0.9:
        return None
    return first_time if samples[-1][1] - first_cpu < 0.1 * (now - first_time) else None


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
        cls.session = win.class_session(cls, cls.lan, 1, WINDOWS)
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

        # The copy works off what it took in: done when its process has
        # gone quiet (reading the log meanwhile would only wait behind the
        # same work, through menus that a loaded machine opens slowly).
        quiet = lan.poll(lambda: quiet_since(pid), 240, "the Windows copy to catch up",
                         interval=0.2)
        caught_up = quiet - ended
        # A loaded machine may starve it for a while: it is done when the
        # log holds every line, or has not grown for SETTLE seconds.
        shown, grew = [], time.monotonic()
        while len(shown) < public and time.monotonic() - grew < SETTLE:
            now = self.flood_lines(copy.read_log(timeout=30))
            if len(now) > len(shown):
                grew = time.monotonic()
            shown = now
        sampling.set()
        sampler.join()
        drops = self.socket_drops() - drops_before
        self.report(f"the Windows copy's socket dropped {drops} of {summary['sent']} datagrams;"
                    f" it showed {len(shown)} of the {public} public lines, the last"
                    f" {caught_up:.1f} s after the flood ended; VmRSS {before / MiB:.1f} MiB"
                    f" before, peak {peak[0] / MiB:.1f} MiB")

        # The window loses nothing it received: every public line shows, in
        # order, but for what the socket itself dropped (UDP has no flow
        # control, and a machine loaded enough starves wine's receiver).
        numbers = [int(entry.split(": flood line " if ": flood line " in entry
                                   else ": long ")[1].split()[0]) for entry in shown]
        self.assertEqual(numbers, sorted(set(numbers)), "the flood's lines are out of order")
        self.assertGreaterEqual(len(shown), public - drops, "public lines of the flood are missing")

        # Afterwards a typed line goes out, and comes back into the log.
        fence = "after the flood"
        copy.send(fence)
        log = copy.read_log(expect_last=f"{WINDOWS}: {fence}", timeout=30)
        self.assertEqual(log[-1], f"{WINDOWS}: {fence}")


if __name__ == "__main__":
    win.main()
