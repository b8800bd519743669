"""Runs inside one virtual-LAN host, under dbus-run-session: starts the
program with Qt's AT-SPI bridge on, waits for it on the accessibility bus
and prints every object of its window (role, name, description, actions,
labelled-by, label-for), one line each, indented by depth. With a second
argument, types it into the entry and presses Send over AT-SPI. Then closes
the program."""

import os
import subprocess
import sys
import time
from pathlib import Path

import pyatspi

binary = sys.argv[1]
env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
env.pop("NO_AT_BRIDGE", None)
program = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "lan"))
from atspi_driver import application as find_app, find  # noqa: E402


try:
    deadline = time.monotonic() + 20
    app = None
    while app is None:
        if program.poll() is not None:
            sys.exit(f"the program ended with {program.returncode}")
        if time.monotonic() > deadline:
            sys.exit("the program never showed up on the accessibility bus")
        time.sleep(0.3)
        app = find_app()
    time.sleep(1.0)     # let the window finish its layout

    def walk(node, depth):
        try:
            actions = node.queryAction()
            names = [actions.getName(i) for i in range(actions.nActions)]
        except NotImplementedError:
            names = []
        def related(kind):
            return [target.name for relation in node.getRelationSet()
                    if relation.getRelationType() == kind
                    for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]
        labelled_by = related(pyatspi.RELATION_LABELLED_BY)
        label_for = related(pyatspi.RELATION_LABEL_FOR)
        row = [node.getRoleName(), repr(node.name)]
        if node.description:
            row.append(f"description={node.description!r}")
        if names:
            row.append(f"actions={names}")
        if labelled_by:
            row.append(f"labelled-by={labelled_by}")
        if label_for:
            row.append(f"label-for={label_for}")
        print("  " * depth + " | ".join(row), flush=True)
        # The list's rows are data, not controls.
        if node.getRoleName() == "list":
            return
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, depth + 1)

    walk(app, 0)

    # Then what a screen-reader user does: type into "Message", press "Send".
    if len(sys.argv) > 2:
        find(app, "Message", ("text",)).queryEditableText().setTextContents(sys.argv[2])
        send = find(app, "Send", ("push button",)).queryAction()
        send.doAction([send.getName(i) for i in range(send.nActions)].index("Press"))
        time.sleep(1.0)
finally:
    program.terminate()
    try:
        program.wait(10)
    except subprocess.TimeoutExpired:
        program.kill()
