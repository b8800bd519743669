#!/usr/bin/env python3
"""A Windows copy under wine on one segment, a Linux window on another,
joined by corvella-bridge through mosquitto (tests/lan/test_bridge.py has
the rules; this shows that the Windows program takes part unchanged).

Segment 1: the bridge (host 1), the Windows copy WIN (host 2, its
wineserver inside that host), a recorder (host 4). Segment 2: the bridge,
the Linux window EAST1 (host 2), `corvella-cli listen` as EAST2 (host 3), a
recorder (host 4). The display runs on the router's network.
"""

import os
import sys
import types
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import bridge as bh, cli, lan  # noqa: E402
from corvellatest import wine as win  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
from test_bridge import lines, listed  # noqa: E402


class WindowsThroughBridge(lan.LanTestCase):

    @classmethod
    def set_up_lan(cls):
        bh.check_bridge_environment()
        cls.blan = bh.BridgedLan(2, 4)
        cls.blan.up()
        cls.addClassCleanup(cls.blan.down)
        west, east = cls.blan.segments[1], cls.blan.segments[2]
        cls.display = lan.Display(cls.blan.router, 2, cls.workdir, size="1100x500")
        cls.addClassCleanup(cls.display.release)
        cls.display.start()
        cls.broker = bh.Broker(cls.blan, cls.workdir)
        cls.broker.start()
        for segment in (1, 2):
            bh.Bridge(cls.blan, cls.workdir, segment, name=f"seg{segment}").start(cls.broker)
        cls.recorders = {}
        for segment, net in ((1, west), (2, east)):
            folder = types.SimpleNamespace(path=cls.workdir.sub(f"wire{segment}"))
            cls.recorders[segment] = lan.Recorder(net, 4, folder)
            cls.recorders[segment].start()
        cls.session = win.class_session(cls, west, 2, "WIN")
        cls.windows = win.WinCopy(west, cls.display, cls.recorders[1], 2, "WIN", cls.workdir,
                                  cls.session)
        cls.linux = lan.Copy(east, cls.display, cls.recorders[2], 2, "EAST1", cls.workdir)
        cls.east2 = cli.Listener(east, 3, "EAST2", "--json", "--roster").start()
        cls.addClassCleanup(cls.east2.stop)

    def test_lines_both_ways_between_windows_and_linux(self):
        self.windows.start()
        self.windows.wait_window(position=(20, 40))
        self.linux.start()
        self.linux.wait_window(position=(560, 40))
        lan.poll(lambda: {"WIN", "EAST1"} <= listed(self.east2), 10, "EAST2 listing WIN, EAST1")
        # Row 1 of the Windows copy's list is EAST1, a host of the other segment.
        frame = self.windows.send("to the east window", rows=(1,))
        self.assertEqual(frame["fields"][2:], ["0", "WIN", " EAST1 ", "to the east window"])
        self.windows.send("hello from windows")
        self.linux.send("hello from linux")
        self.assertEqual(self.linux.read_log(expect_last="EAST1: hello from linux"),
                         ["~WIN: to the east window", "WIN: hello from windows",
                          "EAST1: hello from linux"])
        self.assertEqual(self.windows.read_log(expect_last="EAST1: hello from linux"),
                         ["~WIN: to the east window", "WIN: hello from windows",
                          "EAST1: hello from linux"])
        lan.poll(lambda: len(lines(self.east2)) >= 2, 5, "EAST2's lines")
        self.assertEqual(lines(self.east2), [("WIN", False, "hello from windows"),
                                             ("EAST1", False, "hello from linux")])
        # CORVELLA_SHOTS keeps a screenshot of the two windows there.
        shots = os.environ.get("CORVELLA_SHOTS")
        if shots:
            self.display.screenshot(str(Path(shots) / "bridge-windows.png"))


if __name__ == "__main__":
    win.check_environment()
    lan.main(WindowsThroughBridge)
