"""The window on a Wayland compositor (weston's headless backend, in a host
of its own): it maps, a line arrives and shows, Exit saves the preferences
and sends one leaving frame, and the start prints no toolkit warning about
the notification area. No input tool reaches a Wayland window: the window
is driven over the accessibility bus (corvellatest/atspi_driver.py), and the compositor
takes the screenshot."""

import json
import select
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import lan  # noqa: E402
from test_endings import stored_settings  # noqa: E402

DRIVER = lan.ROOT / "tools" / "corvellatest" / "atspi_driver.py"
SKY_BLUE = "rgb(166,202,240)"
WESTON_INI = """\
[core]
idle-time=0

[shell]
animation=none
close-animation=none
startup-animation=none
focus-animation=none
"""
TOOLS = ("weston", "weston-screenshooter", "dbus-run-session", "convert")


class OnWayland(lan.LanTestCase):
    HOSTS = ("ALPHA",)

    @classmethod
    def set_up_lan(cls):
        # Hosts: ALPHA 1, the recorder 2, the compositor 3; no X display.
        cls.lan = lan.VirtualLan(3)
        cls.lan.up()
        cls.addClassCleanup(cls.lan.down)
        cls.peer_index = 2
        cls.peer_address = cls.lan.address(2)
        cls.recorder = lan.Recorder(cls.lan, 2, cls.workdir)
        cls.recorder.start()
        cls.alpha_address = cls.lan.address(1)

        # The compositor and the program each have a home and a runtime
        # folder of their own; the program reaches the socket by its path.
        # --debug lets weston-screenshooter take pictures; without animations
        # every picture shows the window as it is.
        cls.weston_env = cls.private_env("weston")
        config = Path(cls.weston_env["HOME"]) / "weston.ini"
        config.write_text(WESTON_INI)
        with open(cls.workdir.path / "weston.log", "wb") as log:
            cls.lan.spawn(3, "WESTON", ["weston", "--backend=headless-backend.so", "--use-pixman",
                                        "--width=700", "--height=420", "--socket=wayland-cv",
                                        f"--config={config}", "--debug"],
                          env=cls.weston_env, stdout=log, stderr=log)
        cls.socket = Path(cls.weston_env["XDG_RUNTIME_DIR"]) / "wayland-cv"
        lan.poll(cls.socket.exists, 15, "the compositor's socket")

    @classmethod
    def private_env(cls, name):
        return lan.program_env(cls.workdir.sub(name))

    def ask(self, command, timeout=10):
        self.driver.stdin.write(command + "\n")
        self.driver.stdin.flush()
        reply = self.answer(timeout, command)
        self.assertNotIn("error", reply, f"{command}: {reply}")
        return reply

    def answer(self, timeout, what):
        """The driver's next answer; the accessibility services it starts
        share its standard output and say hello there too."""
        deadline = lan.now_ms() + timeout * 1000
        while True:
            ready, _, _ = select.select([self.driver.stdout], [], [],
                                        max(0.0, (deadline - lan.now_ms()) / 1000))
            self.assertTrue(ready, f"no answer to {what!r}")
            line = self.driver.stdout.readline()
            self.assertTrue(line, f"the driver ended (log in {self.workdir.path})")
            if line.startswith("{"):
                return json.loads(line)

    def screenshot(self):
        shots = self.workdir.sub("shots")
        before = set(shots.iterdir())
        result = subprocess.run(self.lan.command(3, "WESTON", ["weston-screenshooter"]),
                                env=dict(self.weston_env, WAYLAND_DISPLAY="wayland-cv"),
                                cwd=str(shots), capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        (shot,) = set(shots.iterdir()) - before
        return shot

    def test_window_line_preferences_and_exit(self):
        env = dict(self.private_env("alpha"), WAYLAND_DISPLAY=str(self.socket),
                   QT_QPA_PLATFORM="wayland")
        if "LSAN_OPTIONS" in env:
            # The toolkit's title-bar plugin is unloaded at exit, and what it
            # keeps then has no library name to suppress it by.
            env["QT_WAYLAND_DISABLE_WINDOWDECORATION"] = "1"
        errors = self.workdir.path / "alpha.log"
        with open(errors, "wb") as log:
            self.driver = self.lan.spawn(
                1, "ALPHA", ["dbus-run-session", "--", "/usr/bin/python3", "-B",
                             DRIVER, lan.corvella_binary()],
                env=env, cwd=env["HOME"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=log, text=True)
        self.assertEqual(self.answer(40, "the start"), {"ready": True})
        self.recorder.wait_for(10, "ALPHA's probe", sender=self.alpha_address, kind="C")

        # The window maps: the compositor shows its sky-blue client area,
        # whose place and size the screenshot gives.
        def client_area():
            out = subprocess.run(["convert", str(self.screenshot()), "-fill", "black",
                                  "+opaque", SKY_BLUE, "-format", "%@", "info:"],
                                 capture_output=True, text=True, timeout=30).stdout.strip()
            return out if out and not out.startswith("0x0") else None
        where = lan.poll(client_area, 20, "ALPHA's window on the compositor", interval=0.5)

        # Every preference flips, to be saved at exit. No Wayland protocol
        # pins a window on top or tells it that it was minimized: the window
        # stays where it is; Activate Form can only ask for attention.
        for item in ("Always On Top", "Hide When Minimized", "Beep", "Activate Form"):
            self.ask(f"press {item}")
        self.assertEqual(client_area(), where, "the window stays where the compositor put it")

        self.peer_send("Quelmarid|M|0|PEER||hello from the LAN")
        lan.poll(lambda: self.ask("log")["log"] == "PEER: hello from the LAN", 5,
                 "the line in ALPHA's log")
        self.assertEqual(client_area(), where, "the window after the line")

        since = lan.now_ms()
        self.ask("press Exit Corvella")
        self.assertEqual(self.ask("wait", timeout=25), {"status": 0})
        leaving = self.recorder.wait_for(5, "ALPHA's leaving frame", sender=self.alpha_address,
                                         kind="X", since=since)
        self.assertEqual(leaving["text"], "Quelmarid|X|ALPHA")
        self.assertEqual(self.driver.wait(15), 0)
        after = self.recorder.select(sender=self.alpha_address, since=since)
        self.assertEqual([f["text"] for f in after if f["fields"][1] != "S"],
                         ["Quelmarid|X|ALPHA"], "one leaving frame")
        settings = Path(env["XDG_CONFIG_HOME"]) / "Vek Program Settings" / "Corvella.conf"
        stored = stored_settings(settings)
        self.assertEqual({k: v for k, v in stored.items() if not k.startswith("Window ")},
                         {"Always On Top": "1", "Hide When Minimized": "1",
                          "OMA Beep": "0", "OMA Activate Form": "1", "OMA Notify": "1"})
        self.assertEqual(sorted(k for k in stored if k.startswith("Window ")),
                         ["Window Height", "Window Left", "Window Maximized", "Window Top",
                          "Window Width"])
        # Nothing from the toolkit about an X11 tray it looks for there.
        self.assertNotIn("systemTrayWindowChanged", errors.read_text())


if __name__ == "__main__":
    lan.main(tools=TOOLS)
