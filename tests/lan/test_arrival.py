"""A sign when a line arrives unseen: the tray icon's unread mark (its
pixels under tint2) and hint, and the desktop notifications as a recorder of
the notification service on the host's session bus sees them; a click on
one brings the window back, and without a service nothing fails.
CORVELLA_SHOTS=FOLDER keeps screenshots of the mark and the recorder there."""

import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import lan  # noqa: E402

# A session bus of the host's own: no service directories, so nothing is
# started for a name that nobody has taken.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>{address}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

SPACING_S = 5.0


def recorder_binary():
    return os.environ.get("CORVELLA_NOTIFY_RECORDER", "")


class Arrival(lan.LanTestCase):
    HOSTS = ("ALPHA",)

    @classmethod
    def set_up_lan(cls):
        super().set_up_lan()
        alpha = cls.copies["ALPHA"]
        bus_dir = cls.workdir.sub("bus")
        cls.bus_address = f"unix:path={bus_dir / 'socket'}"
        config = bus_dir / "bus.conf"
        config.write_text(BUS_CONFIG.format(address=cls.bus_address))
        with open(bus_dir / "bus.log", "wb") as log:
            cls.lan.spawn(alpha.index, "BUS", ["dbus-daemon", "--nofork", f"--config-file={config}"],
                          stdout=log, stderr=log)
        lan.poll(lambda: (bus_dir / "socket").exists(), 10, "the session bus")
        base = alpha.env
        alpha.env = lambda: {**base(), "DBUS_SESSION_BUS_ADDRESS": cls.bus_address}
        cls.record = cls.workdir.path / "notifications.jsonl"
        cls.service = None

    # --- the recorder ---

    def start_service(self, show=False):
        env = self.display.client_env(DBUS_SESSION_BUS_ADDRESS=self.bus_address,
                                      HOME=str(self.workdir.sub("recorder")),
                                      XDG_RUNTIME_DIR=str(self.workdir.sub("recorder-runtime")),
                                      QT_QPA_PLATFORM="xcb")
        argv = [recorder_binary(), str(self.record)] + (["--show"] if show else [])
        service = self.lan.spawn(self.copies["ALPHA"].index, "NOTIFY", argv, env=env,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.assertEqual(service.stdout.readline().strip(), b"ready")
        type(self).service = service
        return service

    def stop_service(self):
        if self.service is not None:
            self.service.terminate()
            self.service.wait(5)
            type(self).service = None

    def calls(self, kind="Notify"):
        if not self.record.exists():
            return []
        return [c for c in map(json.loads, self.record.read_text().splitlines()) if c["call"] == kind]

    def wait_calls(self, count, what):
        return lan.poll(lambda: (lambda c: c if len(c) >= count else None)(self.calls()), 10, what)

    # --- the tray ---

    def tray_icon(self, alpha):
        """The copy's only mapped window while it hides in the tray."""
        windows = self.display.windows(alpha.process.pid, ".*", visible_only=True)
        self.assertEqual(len(windows), 1, "only the tray icon is mapped")
        return windows[0]

    def pixels(self, window, keep_as=None):
        out = self.display.xdotool("getwindowgeometry", "--shell", window)
        g = dict(line.split("=", 1) for line in out.split())
        shot = self.workdir.path / "root.png"
        self.display.screenshot(str(shot))
        crop = f"{g['WIDTH']}x{g['HEIGHT']}+{g['X']}+{g['Y']}"
        data = subprocess.run(["convert", str(shot), "-crop", crop, "rgb:-"], capture_output=True,
                              check=True, timeout=30).stdout
        if keep_as:
            self.keep_shot(shot, keep_as, crop)
        return data

    def keep_shot(self, shot, name, crop=None):
        folder = os.environ.get("CORVELLA_SHOTS")
        if not folder:
            return
        Path(folder).mkdir(parents=True, exist_ok=True)
        shutil.copy(shot, Path(folder) / f"{name}.png")
        if crop:
            # The tray region, enlarged, so that the mark can be seen.
            w, rest = crop.split("x")
            h, x, y = rest.split("+")
            region = f"{int(w) + 120}x{int(h) + 8}+{max(0, int(x) - 100)}+{max(0, int(y) - 4)}"
            subprocess.run(["convert", str(shot), "-crop", region, "-scale", "600%",
                            str(Path(folder) / f"{name}-tray.png")], check=True, timeout=30)

    def hide_in_tray(self, alpha, toggle=True):
        if toggle:
            alpha.toggle_hide_when_minimized()
        self.display.xdotool("windowminimize", alpha.window)
        lan.poll(lambda: not alpha.mapped(), 5, "ALPHA hidden in the tray")

    def peer_line(self, number, sender, text, targets=""):
        self.peer_send(f"Quelmarid|M|{number}|{sender}|{targets}|{text}")

    def test_1_hidden_window_marks_the_tray_and_notifies(self):
        self.start_service(show=True)
        alpha, = self.start_copies("ALPHA")
        self.hide_in_tray(alpha)
        icon = self.tray_icon(alpha)
        # The panel draws the icon once it is docked.
        time.sleep(0.5)
        before = self.pixels(icon, keep_as="tray-before")

        started = time.monotonic()
        markup = "<b>bold</b> & <a href='http://x/'>link</a>"
        self.peer_line(1, "BRAVO", markup)
        first, = self.wait_calls(1, "BRAVO's notification")
        self.assertEqual(first["app_name"], "Corvella")
        self.assertEqual(first["summary"], "BRAVO")
        self.assertEqual(first["body"],
                         "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=&apos;http://x/&apos;&gt;link&lt;/a&gt;")
        self.assertEqual(first["replaces_id"], 0)
        self.assertIn("default", first["actions"])
        self.assertEqual(first["app_icon"], "corvella")
        self.assertEqual(first["hints"].get("desktop-entry"), "io.github.corvella.Corvella")

        marked = lan.poll(lambda: (lambda p: p if p != before else None)(self.pixels(icon)), 5,
                          "the unread mark on the tray icon")
        self.assertNotEqual(marked, before)
        self.pixels(icon, keep_as="tray-unread")
        self.keep_shot_of_recorder()

        # Within the spacing: no second notification from BRAVO, but one from CHARLIE.
        self.peer_line(2, "BRAVO", "second")
        self.peer_line(1, "CHARLIE", "other")
        calls = self.wait_calls(2, "CHARLIE's notification")
        time.sleep(0.3)
        calls = self.calls()
        self.assertEqual([c["summary"] for c in calls], ["BRAVO", "CHARLIE"])
        # Past it, BRAVO's next replaces its open one.
        time.sleep(max(0.0, started + SPACING_S + 0.2 - time.monotonic()))
        self.peer_line(3, "BRAVO", "third")
        third = self.wait_calls(3, "BRAVO's next notification")[2]
        self.assertEqual(third["replaces_id"], first["id"])
        self.assertEqual(third["body"], "third")

        # A click on it brings the window back, and the mark goes once it is active.
        self.service.stdin.write(f"click {first['id']}\n".encode())
        self.service.stdin.flush()
        lan.poll(alpha.mapped, 5, "ALPHA restored by the click")
        alpha.activate()
        lan.poll(lambda: self.pixels(icon) == before, 5, "the tray icon without the mark")
        self.assertEqual(alpha.read_log()[-1], "BRAVO: third")

    def keep_shot_of_recorder(self):
        shot = self.workdir.path / "recorder.png"
        self.display.screenshot(str(shot))
        self.keep_shot(shot, "notification-recorder")

    def test_2_no_notifications_while_active_and_none_needed(self):
        alpha = self.copies["ALPHA"]
        alpha.activate()
        seen = len(self.calls())
        self.peer_line(4, "DELTA", "while you look")
        self.assertEqual(alpha.read_log(expect_last="DELTA: while you look")[-1], "DELTA: while you look")
        time.sleep(0.3)
        self.assertEqual(len(self.calls()), seen, "no notification while the window is active")

        # No service on the bus any more: lines still arrive, nothing fails.
        self.stop_service()
        self.hide_in_tray(alpha, toggle=False)
        self.peer_line(5, "DELTA", "nobody listens")
        alpha.process.poll()
        time.sleep(0.5)
        self.assertIsNone(alpha.process.poll(), "ALPHA keeps running")
        self.peer_send("Quelmarid|C|RESTORE|||")
        lan.poll(alpha.mapped, 5, "ALPHA restored")
        self.assertEqual(alpha.read_log(expect_last="DELTA: nobody listens")[-1], "DELTA: nobody listens")


if __name__ == "__main__":
    if not recorder_binary():
        print("set CORVELLA_NOTIFY_RECORDER", file=sys.stderr)
        sys.exit(1)
    lan.main(tools=("dbus-daemon", "convert"))
