"""A flood at `corvella-cli listen` on the virtual LAN: the issue 7 mix
(flood.py: 200 000 datagrams from 10 000 host names, as fast as one socket
sends them).

Host 1 runs `listen` (CHARLIE), host 2 a second sender (`send -`, BRAVO,
one line a second), host 3 the flooder. No window and no display: this is
the terminal copy alone. Afterwards `listen` must still run, must have
printed every line of BRAVO's, its memory must have stayed under the bound
all along (it keeps no log: its memory does not grow with what it prints),
and SIGTERM must end it with status 0 and one exit frame."""

import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lan"))
import cliharness as cli  # noqa: E402
import lanharness as lan  # noqa: E402
import test_flood as flood  # noqa: E402

MiB = 1024 * 1024
# Measured: about 4 MiB resident before the flood. The core's read queue may
# hold 16 MiB of payloads while it falls behind, and the list grows to 10 000
# names; 40 MiB leaves room for the allocator.
RSS_BOUND = 40 * MiB
STEADY_LINES = 6
# How long listen may take to print the line sent after the flood;
# measured: 0.03 s in a release build, 0.05 s under AddressSanitizer.
CATCH_UP = 20.0


class CliUnderFlood(flood.FloodOnTheLan):
    HOSTS = ("CHARLIE", "BRAVO")

    @classmethod
    def set_up_lan(cls):
        cls.lan = lan.VirtualLan(3)
        cls.lan.up()
        cls.addClassCleanup(cls.lan.down)

    def test_flood(self):
        listener = cli.Listener(self.lan, 1, "CHARLIE").start()
        self.addCleanup(lambda: listener.process.poll() is None and listener.stop(9))
        # A first line through shows that listen has bound its port.
        for attempt in range(50):
            cli.run_cli(self.lan, 2, "BRAVO", "send", f"ready {attempt}")
            try:
                listener.wait_for(lambda l: l.startswith("BRAVO: ready"), 0.2, "the first line")
                break
            except AssertionError:
                continue
        before = flood.memory(listener.process.pid)
        drops_before = self.socket_drops(1)
        sampler = flood.Sampler(listener.process.pid).start()
        self.addCleanup(sampler.stop)

        sender = cli.spawn_cli(self.lan, 2, "BRAVO", "send", "-", stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        flooder = self.start_flood()
        steady = [f"steady during the flood {i}" for i in range(1, STEADY_LINES + 1)]
        # send waits out the one-second rule itself: the lines go out one a
        # second from now, through the flood and past it.
        sender.stdin.write("".join(line + "\n" for line in steady).encode())
        sender.stdin.close()
        summary = self.end_flood(flooder)
        self.assertEqual(sender.wait(STEADY_LINES + 10), 0, sender.stderr.read())
        self.assertIsNone(listener.process.poll(), "listen ended during the flood")
        drops = self.socket_drops(1) - drops_before

        fence = "after the flood"
        fenced = time.monotonic()
        cli.run_cli(self.lan, 2, "BRAVO", "send", fence)
        listener.wait_line(f"BRAVO: {fence}", timeout=CATCH_UP)
        caught_up = time.monotonic() - fenced
        sampler.stop()

        lines = listener.snapshot()
        shown = [text for text in steady if f"BRAVO: {text}" in lines]
        flood_lines = sum(1 for line in lines if ": flood line " in line or ": long " in line)
        public = summary["kinds"]["public"] + summary["kinds"]["long_public"]
        self.report(f"listen: its socket dropped {drops} of {summary['sent']} datagrams; it printed"
                    f" {flood_lines} of the flood's {public} public lines and {len(shown)} of"
                    f" BRAVO's {len(steady)}; the line after the flood came {caught_up:.2f} s"
                    " after it was sent")
        self.assertEqual(shown, steady, "lines of BRAVO's are missing")
        self.report(f"listen memory: VmRSS {before['VmRSS'] / MiB:.1f} MiB before the flood,"
                    f" peak {sampler.peak['VmRSS'] / MiB:.1f} MiB")
        self.assertFalse(sampler.gone, "listen ended during the flood")
        if flood.sanitized(cli.cli_binary()):
            self.report("memory bound not checked: a sanitizer build keeps freed memory")
        else:
            self.assertLess(sampler.peak["VmRSS"], RSS_BOUND)

        stopping = time.monotonic()
        self.assertEqual(listener.stop(timeout=10), 0, listener.stderr)
        self.report(f"listen ended {(time.monotonic() - stopping) * 1000:.0f} ms after SIGTERM")


def main():
    # No window and no display here: only root (for the namespaces) and the
    # terminal program are needed.
    if lan.os.geteuid() != 0:
        print("skipped: the virtual LAN needs root for network namespaces", file=sys.stderr)
        sys.exit(lan.SKIPPED)
    cli.check_cli()
    lan.faulthandler.dump_traceback_later(250)
    program = lan.unittest.main(exit=False, verbosity=2)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
