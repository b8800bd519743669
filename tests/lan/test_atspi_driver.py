"""The accessibility driver's press, on fake objects: an item whose action
ends the program vanishes under the driver, and that is the press done.
Needs no bus and opens no socket."""

import subprocess
import sys
import types
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
# The driver imports pyatspi, which only its host needs: a stand-in here.
sys.modules.setdefault("pyatspi", types.ModuleType("pyatspi"))
from corvellatest import atspi_driver  # noqa: E402


class Vanished(Exception):
    """What pyatspi raises for an object whose program has gone."""


class Actions:
    def __init__(self, item):
        self.item = item

    @property
    def nActions(self):
        self.item.check()
        return 1

    def getName(self, _):
        self.item.check()
        return "press"

    def doAction(self, _):
        self.item.check()
        self.item.pressed += 1
        if self.item.ends_program:
            self.item.program.end()
            if self.item.reply_lost:
                raise Vanished("No such object path '/org/a11y/atspi/accessible/2147483682'")


class Item:
    def __init__(self, name, program, ends_program=False, reply_lost=False):
        self.name = name
        self.program = program
        self.ends_program = ends_program
        self.reply_lost = reply_lost
        self.pressed = 0
        self.childCount = 0

    def check(self):
        if self.program.status is not None:
            raise Vanished("No such object path '/org/a11y/atspi/accessible/2147483682'")

    def getRoleName(self):
        return "menu item"

    def queryAction(self):
        self.check()
        return Actions(self)


class App:
    def __init__(self, *items):
        self.name = "corvella"
        self.items = items
        self.childCount = len(items)

    def getRoleName(self):
        return "application"

    def getChildAtIndex(self, i):
        return self.items[i]


class Program:
    """A program that ends when told to, or goes on running."""

    def __init__(self):
        self.status = None

    def end(self):
        self.status = 0

    def wait(self, timeout=None):
        if self.status is None:
            raise subprocess.TimeoutExpired("corvella", timeout)
        return self.status


class Press(unittest.TestCase):
    def setUp(self):
        atspi_driver.ENDING_SECONDS = 0

    def test_an_item_that_stays_answers_its_actions(self):
        program = Program()
        item = Item("Beep", program)
        self.assertEqual(atspi_driver.press(App(item), "Beep", program),
                         {"pressed": "Beep", "actions": ["press"]})
        self.assertEqual(item.pressed, 1)

    def test_an_item_that_ends_the_program_is_pressed_not_an_error(self):
        for reply_lost in (False, True):
            with self.subTest(reply_lost=reply_lost):
                program = Program()
                item = Item("Exit Corvella", program, ends_program=True, reply_lost=reply_lost)
                reply = atspi_driver.press(App(item), "Exit Corvella", program)
                self.assertNotIn("error", reply)
                self.assertEqual(reply["pressed"], "Exit Corvella")
                self.assertEqual(item.pressed, 1)

    def test_a_vanished_item_of_a_program_that_goes_on_is_an_error(self):
        program = Program()
        item = Item("Beep", program)
        item.check = lambda: (_ for _ in ()).throw(Vanished("No such object path"))
        reply = atspi_driver.press(App(item), "Beep", program)
        self.assertIn("Vanished: No such object path", reply["error"])

    def test_an_item_not_found_is_an_error(self):
        program = Program()
        self.assertIn("error", atspi_driver.press(App(), "Exit Corvella", program))


if __name__ == "__main__":
    unittest.main()
