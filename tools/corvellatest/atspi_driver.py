"""Runs inside one virtual-LAN host under dbus-run-session: starts the
program (argv) with the toolkit's AT-SPI bridge on and drives it over the
accessibility bus, where no input tool reaches a Wayland window. One command
per line on standard input, one JSON answer per line on standard output:

    log            the text of the message log
    press NAME     the action of the control or menu item called NAME
    wait           the program's exit status once it has ended

The first answer, {"ready": true}, comes once the window is on the bus."""

import json
import os
import subprocess
import sys
import time

import pyatspi

# How long a program whose pressed item has vanished gets to end: the item
# may have ended it (Exit), and its objects go before the process does.
ENDING_SECONDS = 5

def answer(**values):
    print(json.dumps(values), flush=True)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name.lower() == "corvella" and app.childCount > 0:
            return app
    return None


def find(node, name, roles):
    """The first object under node with that name and one of the roles. The
    toolkit replaces some objects as it goes (a menu's items): one that has
    gone by the time it is asked is left out, as it is no longer there."""
    try:
        if node.name == name and node.getRoleName() in roles:
            return node
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:   # pyatspi raises its own error types for a vanished object
        return None
    for child in children:
        found = find(child, name, roles) if child is not None else None
        if found is not None:
            return found
    return None


def press(app, name, program):
    """Does the action of the item called name: the answer for the test. An
    action that ends the program takes its objects with it, maybe before its
    reply, or before the action's names are read: that is the press done,
    not an error. A vanished item of a program that goes on is an error."""
    node = find(app, name, ("menu item", "check menu item", "push button"))
    if node is None:
        return {"error": f"no item {name!r}"}
    try:
        actions = node.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        actions.doAction(0)
    except Exception as error:   # pyatspi's errors for a vanished object or bus peer
        try:
            status = program.wait(ENDING_SECONDS)
        except subprocess.TimeoutExpired:
            return {"error": f"{type(error).__name__}: {error}"}
        return {"pressed": name, "ended": status}
    return {"pressed": name, "actions": names}


def main():
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    env.pop("NO_AT_BRIDGE", None)
    # Standard output carries the answers: the program writes to standard error.
    program = subprocess.Popen(sys.argv[1:], env=env, stdin=subprocess.DEVNULL, stdout=sys.stderr)

    deadline = time.monotonic() + 30
    app = None
    while app is None:
        if program.poll() is not None:
            answer(ready=False, status=program.returncode)
            sys.exit(1)
        if time.monotonic() > deadline:
            answer(ready=False, status=None)
            program.kill()
            sys.exit(1)
        time.sleep(0.1)
        app = application()
    # The window's controls are there once its log is.
    while find(app, "Messages", ("text",)) is None:
        if time.monotonic() > deadline:
            answer(ready=False, status=None)
            program.kill()
            sys.exit(1)
        time.sleep(0.1)
    answer(ready=True)

    for line in sys.stdin:
        command, _, argument = line.strip().partition(" ")
        try:
            if command == "log":
                text = find(app, "Messages", ("text",)).queryText()
                answer(log=text.getText(0, -1))
            elif command == "press":
                answer(**press(app, argument, program))
            elif command == "wait":
                answer(status=program.wait(20))
                break
            else:
                answer(error=f"unknown command {command!r}")
        except Exception as error:   # reported to the test, which fails on it
            answer(error=f"{type(error).__name__}: {error}")
    if program.poll() is None:
        program.kill()
        program.wait()


if __name__ == "__main__":
    main()
