"""One copy's life as the wire sees it: the start-up probe, the presence
announcements, a second start on the same host (the same user's, and
another user's), and the leaving frame."""

import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import cli, lan  # noqa: E402

PROBE = "Quelmarid|C|TEST|||"
NOBODY = 65534


class StartupOnTheWire(lan.LanTestCase):
    HOSTS = ("ALPHA",)

    def test_1_probe_then_announcements(self):
        alpha = self.copies["ALPHA"]
        started = lan.now_ms()
        alpha.start()
        first = self.recorder.wait_for(10, "ALPHA's first datagram", sender=alpha.address,
                                       since=started)
        self.assertEqual(first["text"], PROBE)
        self.assertEqual(bytes.fromhex(first["hex"]), lan.pack(PROBE))
        self.assertEqual(first["port"], lan.CHAT_PORT, "frames leave from the chat port")
        alpha.wait_window()

        announce = "Quelmarid|S|ALPHA"
        lan.poll(lambda: len(self.recorder.select(sender=alpha.address, since=started)) >= 5,
                 12, "four announcements")
        frames = self.recorder.select(sender=alpha.address, since=started)[:5]
        self.assertEqual([f["text"] for f in frames[1:]], [announce] * 4)
        self.assertTrue(all(bytes.fromhex(f["hex"]) == lan.pack(announce) for f in frames[1:]))
        intervals = [round(b["t"] - a["t"]) for a, b in zip(frames, frames[1:])]
        self.report(f"probe to first announcement, then between announcements: {intervals} ms")
        # 1500 ms after each broadcast; the tick's own work adds a little.
        for interval in intervals:
            self.assertGreaterEqual(interval, 1480)
            self.assertLessEqual(interval, 1800)

    def test_2_second_start_brings_the_running_copy_forward(self):
        """One copy per user: started again while it hides in the tray, the
        running copy comes back and the second start ends with 0, no box."""
        alpha = self.copies["ALPHA"]
        alpha.toggle_hide_when_minimized()
        self.display.xdotool("windowminimize", alpha.window)
        lan.poll(lambda: not alpha.mapped(), 5, "ALPHA hidden in the tray")
        started = lan.now_ms()
        second = alpha.spawn("second.log")
        code = second.wait(10)
        self.report(f"second start's exit status: {code}")
        self.assertEqual(code, 0)
        lan.poll(lambda: alpha.mapped() and self.display.wm_state(alpha.window) == "Normal", 5,
                 "ALPHA brought forward")
        self.assertEqual(self.recorder.select(sender=alpha.address, kind="C", since=started), [])
        self.assertIsNone(alpha.process.poll(), "the first copy keeps running")

    def test_2b_another_users_copy_gets_the_box(self):
        """Another user's start finds no copy of its own, and the port taken."""
        alpha = self.copies["ALPHA"]
        home = self.workdir.sub("nobody")
        env = lan.program_env(home, self.display, QT_QPA_PLATFORM="xcb", NO_AT_BRIDGE="1")
        for folder in (home, home / "runtime"):
            os.chown(folder, NOBODY, NOBODY)
        # The scratch folder is root's alone: the other user must reach its home.
        os.chmod(self.workdir.path, 0o711)
        started = lan.now_ms()
        with open(home / "nobody.log", "wb") as log:
            second = self.lan.spawn(alpha.index, alpha.name,
                                    ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                                     lan.corvella_binary()],
                                    env=env, cwd=str(home), stdout=log, stderr=log)
        box = lan.poll(lambda: self.display.windows(second.pid, "^Error$", visible_only=True),
                       15, "the box captioned 'Error'")[0]
        self.assertIsNone(second.poll(), "the program waits for the box to be dismissed")
        self.display.xdotool("windowactivate", "--sync", box)
        self.display.xdotool("key", "Return")
        code = second.wait(10)
        self.report(f"another user's copy's exit status after the box: {code}")
        self.assertEqual(code, 1)
        self.assertEqual(self.display.windows(second.pid, ".*", visible_only=True), [])
        # It never got the port, so it sent nothing: no second probe from that host.
        self.assertEqual(self.recorder.select(sender=alpha.address, kind="C", since=started), [])
        self.assertIsNone(alpha.process.poll(), "the first copy keeps running")

    def test_3_closing_sends_one_leaving_frame(self):
        alpha = self.copies["ALPHA"]
        started = lan.now_ms()
        alpha.exit_by_menu()
        leaving = self.recorder.wait_for(5, "ALPHA's leaving frame", sender=alpha.address,
                                         kind="X", since=started)
        self.assertEqual(leaving["text"], "Quelmarid|X|ALPHA")
        self.assertEqual(bytes.fromhex(leaving["hex"]), lan.pack("Quelmarid|X|ALPHA"))
        self.assertEqual(alpha.wait_exit(), 0)
        # Frames in flight have arrived by now; nothing follows the leaving frame.
        time.sleep(0.3)
        after = self.recorder.select(sender=alpha.address, since=leaving["t"] - 0.01)
        self.assertEqual([f["text"] for f in after], ["Quelmarid|X|ALPHA"])

    def geometry(self, copy):
        out = self.display.xdotool("getwindowgeometry", "--shell", copy.window)
        values = dict(line.split("=", 1) for line in out.split())
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def test_3b_the_window_comes_back_where_it_was(self):
        alpha = self.copies["ALPHA"]
        alpha.start()
        alpha.wait_window()
        self.display.xdotool("windowsize", "--sync", alpha.window, 600, 380, check=False)
        self.display.xdotool("windowmove", "--sync", alpha.window, 210, 140, check=False)
        moved = lan.poll(lambda: (lambda g: g if g[2:] == (600, 380) else None)(self.geometry(alpha)),
                         5, "ALPHA moved and resized")
        alpha.exit_by_menu()
        self.assertEqual(alpha.wait_exit(), 0)
        alpha.start()
        alpha.wait_window()
        lan.poll(lambda: self.geometry(alpha) == moved, 5,
                 f"ALPHA back at {moved} (now {self.geometry(alpha)})")
        alpha.exit_by_menu()
        self.assertEqual(alpha.wait_exit(), 0)

    def test_4_without_a_network_it_ends_after_the_box_and_listen_names_the_cause(self):
        # A laptop that logs in before its Wi-Fi: loopback only, no route.
        alpha = self.copies["ALPHA"]
        started = lan.now_ms()
        subprocess.run(["ip", "-n", f"{self.lan.prefix}-h{alpha.index}", "link", "set", "eth0",
                        "down"], check=True, timeout=10)
        copy = alpha.spawn("no-network.log")
        box = lan.poll(lambda: self.display.windows(copy.pid, "^Error$", visible_only=True),
                       15, "the box captioned 'Error'")[0]
        # What the box says under its text, the window's tests check: here
        # the endpoint's cause, as corvella-cli reports it on this host.
        result = cli.run_cli(self.lan, alpha.index, "ALPHA", "listen")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"Cannot open socket: cannot send the broadcast: Network is unreachable",
                      result.stderr)
        self.assertIsNone(copy.poll(), "the program waits for the box to be dismissed")
        self.display.xdotool("windowactivate", "--sync", box)
        self.display.xdotool("key", "Return")
        self.assertEqual(copy.wait(10), 1)
        # It never had a network: nothing came from that host.
        self.assertEqual(self.recorder.select(sender=alpha.address, since=started), [])


if __name__ == "__main__":
    lan.main()
