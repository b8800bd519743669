"""The program's other ways in and out: the command line's help, version and
errors end before any socket opens, and a terminating signal ends it the way
closing the window does (one leaving frame, the preferences saved, status 0)."""

import os
import signal
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import lan  # noqa: E402

LEAVING = "Quelmarid|X|ALPHA"


def stored_settings(path):
    """The values of the settings file, keys unescaped ('Always%20On%20Top')."""
    values = {}
    for line in path.read_text().splitlines():
        if "=" in line and not line.startswith("["):
            key, value = line.split("=", 1)
            values[urllib.parse.unquote(key.strip())] = value.strip()
    return values


class Endings(lan.LanTestCase):
    HOSTS = ("ALPHA",)

    def settings_file(self, copy):
        return copy.home / "config" / "Vek Program Settings" / "Corvella.conf"

    def on_top(self, copy):
        for window in self.display.windows(copy.process.pid, f"^{copy.title}$", visible_only=True):
            out = self.display.tool("xprop", "-id", window, "_NET_WM_STATE", check=False)
            if "_NET_WM_STATE_ABOVE" in out:
                return True
        return False

    def test_1_command_line_ends_before_any_socket(self):
        alpha = self.copies["ALPHA"]
        # Every command line is read on machines without a display too, and
        # without one the program says so in one line instead of aborting.
        headless = {key: value for key, value in alpha.env().items() if key != "DISPLAY"}
        unreachable = dict(alpha.env(), DISPLAY=":4321")
        no_session = "needs a graphical session"
        cases = [
            (["--help"], 0, "Usage:", None, headless),
            (["-h"], 0, "Usage:", None, headless),
            (["--version"], 0, "Corvella 1.2.0.0\n", None, headless),
            (["-v"], 0, "Corvella 1.2.0.0\n", None, headless),
            (["--bogus"], 2, None, "Unknown option 'bogus'", headless),
            (["-platform", "offscreen", "--frobnicate"], 2, None, "Unknown option 'frobnicate'",
             headless),
            (["ALPHA"], 2, None, "Unexpected argument 'ALPHA'", headless),
            ([], 1, None, no_session, headless),
            ([], 1, None, no_session, unreachable),
            (["--help"], 0, "Usage:", None, alpha.env()),
            (["-platform", "offscreen", "--version"], 0, "Corvella 1.2.0.0\n", None, alpha.env()),
            (["--frobnicate"], 2, None, "Unknown option 'frobnicate'", alpha.env()),
            (["-x"], 2, None, "Unknown option 'x'", alpha.env()),
            (["ALPHA"], 2, None, "Unexpected argument 'ALPHA'", alpha.env()),
        ]
        started = lan.now_ms()
        for args, status, out, err, env in cases:
            with self.subTest(args=args, display=env.get("DISPLAY")):
                result = subprocess.run(self.lan.command(alpha.index, "ALPHA",
                                                         [lan.corvella_binary(), *args]),
                                        env=env, cwd=str(alpha.home), capture_output=True,
                                        text=True, timeout=15)
                self.assertEqual(result.returncode, status, result.stderr)
                if out is None:
                    self.assertEqual(result.stdout, "")
                elif out.endswith("\n"):
                    self.assertEqual(result.stdout, out)
                else:
                    self.assertIn(out, result.stdout)
                if err is None:
                    self.assertNotIn("Usage:", result.stderr)
                elif status == 2:
                    self.assertIn(err, result.stderr)
                    self.assertIn("Usage:", result.stderr)
                else:
                    # The toolkit may say first why the display it was named
                    # does not answer; the program's own word is one line.
                    last = result.stderr.splitlines()[-1:]
                    self.assertEqual(len(last), 1, result.stderr)
                    self.assertIn(err, last[0])
                    self.assertIn("corvella-cli works without one", last[0])
                    if "DISPLAY" not in env:
                        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        # A copy that had opened its socket would have sent its probe at
        # once; frames in flight have arrived by now.
        time.sleep(0.5)
        self.assertEqual(self.recorder.select(sender=alpha.address, since=started), [])
        self.assertFalse(self.settings_file(alpha).exists(), "no preference was read or saved")

    def test_2_signals_end_like_closing(self):
        alpha = self.copies["ALPHA"]
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                settings = self.settings_file(alpha)
                settings.unlink(missing_ok=True)
                alpha.start()
                self.addCleanup(lambda process=alpha.process: process.poll() is None and process.kill())
                alpha.wait_window()
                # "Always On Top", the first item of "Application" (the first
                # Down selects it): the window manager shows when it applies.
                alpha.menu_application("Down", "Return")
                lan.poll(lambda: self.on_top(alpha), 10, "ALPHA on top")
                sent = lan.now_ms()
                alpha.process.send_signal(number)
                self.assertEqual(alpha.wait_exit(), 0)
                self.recorder.wait_for(5, "ALPHA's leaving frame", sender=alpha.address,
                                       kind="X", since=sent)
                time.sleep(0.3)
                after = self.recorder.select(sender=alpha.address, since=sent)
                self.assertEqual([f["text"] for f in after], [LEAVING])
                stored = stored_settings(settings)
                place = sorted(k for k in stored if k.startswith("Window "))
                self.assertEqual({k: v for k, v in stored.items() if not k.startswith("Window ")},
                                 {"Always On Top": "1", "Hide When Minimized": "0",
                                  "OMA Beep": "1", "OMA Activate Form": "0", "OMA Notify": "1"})
                self.assertEqual(place, ["Window Height", "Window Left", "Window Maximized",
                                         "Window Top", "Window Width"])

    def test_3_signals_end_it_while_a_box_is_open(self):
        # The box of a copy that cannot open the socket, which the program
        # shows before it has started: each signal ends it, box and all,
        # with the box's own status.
        alpha = self.copies["ALPHA"]
        alpha.start()
        self.addCleanup(lambda process=alpha.process: process.poll() is None and process.kill())
        alpha.wait_window()
        # The second start is another user's as the program sees it (a runtime
        # folder of its own): the same user's would bring the first forward.
        other = alpha.env()
        other["XDG_RUNTIME_DIR"] = str(self.workdir.sub("other-runtime"))
        os.chmod(other["XDG_RUNTIME_DIR"], 0o700)
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(box="Cannot open socket", signal=number.name):
                with open(alpha.home / "second.log", "ab") as log:
                    second = self.lan.spawn(alpha.index, alpha.name, [lan.corvella_binary()], env=other,
                                            cwd=str(alpha.home), stdout=log, stderr=log)
                self.addCleanup(lambda process=second: process.poll() is None and process.kill())
                lan.poll(lambda: self.display.windows(second.pid, "^Error$", visible_only=True),
                         15, "the box captioned 'Error'")
                second.send_signal(number)
                self.assertEqual(second.wait(10), 1)
        self.assertIsNone(alpha.process.poll(), "the first copy keeps running")
        alpha.exit_by_menu()
        self.assertEqual(alpha.wait_exit(), 0)
        # A box of the running window (About): the same close as without one.
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(box="About", signal=number.name):
                alpha.start()
                self.addCleanup(lambda process=alpha.process: process.poll() is None and process.kill())
                alpha.wait_window()
                alpha.menu_application("Right", "Right", "Up", "Return")
                lan.poll(lambda: self.display.windows(alpha.process.pid, "^About",
                                                      visible_only=True),
                         15, "the About box")
                sent = lan.now_ms()
                alpha.process.send_signal(number)
                self.assertEqual(alpha.wait_exit(), 0)
                self.recorder.wait_for(5, "ALPHA's leaving frame", sender=alpha.address,
                                       kind="X", since=sent)


if __name__ == "__main__":
    lan.main()
