"""Runs one Windows test program under wine on a display of its own: a
two-host virtual LAN, the wine session in host 1 (scripts/winehost), Xvfb
with a window manager in host 2. Exits with the program's status; 77 (and
the reason) without root.

    run_on_display.py PROGRAM [ARGS...]"""

import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import lan, wine as win  # noqa: E402


def main():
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
        result = subprocess.run(session.command("wine", *sys.argv[1:]), env=session.env(),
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
