"""Runs one Windows test program under wine on a display of its own: a
two-host virtual LAN, the wine session in host 1 (scripts/winehost), Xvfb
with a window manager in host 2. Exits with the program's status; 77 (and
the reason) without root.

    run_on_display.py [--dpi N] PROGRAM [ARGS...]

--dpi sets the display's scale in the prefix's registry (LogPixels)
before the program starts, and tells the program what to expect
(CORVELLA_EXPECT_DPI)."""

import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import lan, wine as win  # noqa: E402


def main():
    argv = sys.argv[1:]
    dpi = None
    if argv[:1] == ["--dpi"]:
        dpi, argv = int(argv[1]), argv[2:]
    win.check_tools()
    workdir = lan.Workdir("display-test")
    network = lan.VirtualLan(2)
    display = lan.Display(network, 2, workdir)
    session = None
    try:
        network.up()
        display.start()
        session = win.WineSession(network, display, 1, "WINTEST", workdir, win.template(workdir))
        session.up()
        expect = []
        if dpi is not None:
            session.set_dpi(dpi)
            expect = ["env", f"CORVELLA_EXPECT_DPI={dpi}"]
        result = subprocess.run(session.command(*expect, "wine", *argv), env=session.env(),
                                timeout=120)
        if result.returncode != 0:
            workdir.keep = True
        return result.returncode
    finally:
        if session is not None:
            session.down()
        network.down()
        display.release()
        workdir.close()


if __name__ == "__main__":
    sys.exit(main())
