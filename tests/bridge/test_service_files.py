"""The bridge's systemd unit, example configuration, manual page and
docs/bridge.md, read as an administrator would: the unit's exposure in
`systemd-analyze security`, what it restarts after, and one set of names
in all of them."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(os.environ.get("CORVELLA_ROOT", Path(__file__).resolve().parents[2]))
UNIT = ROOT / "bridge" / "systemd" / "corvella-bridge.service"
EXAMPLE = ROOT / "bridge" / "systemd" / "bridge.conf.example"
DOC = ROOT / "docs" / "bridge.md"
MAN = ROOT / "man" / "corvella-bridge.1.in"
BRIDGE = os.environ.get("CORVELLA_BRIDGE_BIN")

# Statuses that follow from what a broker or its clients answer: a
# restart may find them mended.
BROKER_STATUSES = {"5", "6", "7"}


def unit_values(key):
    return [line.split("=", 1)[1] for line in UNIT.read_text().splitlines()
            if line.startswith(key + "=")]


class ServiceFilesTest(unittest.TestCase):

    def test_unit_exposure_is_at_most_2(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("no systemd-analyze")
        result = subprocess.run(["systemd-analyze", "security", "--offline=true", "--no-pager",
                                 str(UNIT)], capture_output=True, text=True, timeout=60)
        found = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", result.stdout)
        if found is None and "--offline" in result.stderr:
            self.skipTest("systemd-analyze without --offline")
        self.assertIsNotNone(found, result.stdout + result.stderr)
        print(f"figure: systemd-analyze security --offline=true: {found.group(1)}")
        self.assertLessEqual(float(found.group(1)), 2.0, result.stdout)
        self.assertNotIn("Unknown key", result.stderr)

    def test_unit_restarts_after_what_a_broker_answers(self):
        (prevented,) = unit_values("RestartPreventExitStatus")
        self.assertEqual(set(prevented.split()) & BROKER_STATUSES, set())
        self.assertEqual(unit_values("Restart"), ["on-failure"])
        self.assertEqual(unit_values("CapabilityBoundingSet"), [""])
        self.assertIn("@system-service", unit_values("SystemCallFilter"))

    def test_debian_unit_is_the_same(self):
        self.assertEqual((ROOT / "debian" / "corvella-bridge.service").read_text(),
                         UNIT.read_text())

    def test_example_names_are_those_of_the_docs_and_the_manual(self):
        settings = dict(re.findall(r"^([a-z-]+) = (\S+)$", EXAMPLE.read_text(), re.M))
        for name in ("segment", "user", "cafile", "password-file"):
            self.assertIn(name, settings)
        man = MAN.read_text().replace("\\-", "-")
        for name, value in settings.items():
            with self.subTest(name):
                setting = f"{name} = {value}"
                self.assertTrue(setting in DOC.read_text(), f"{setting!r} not in {DOC.name}")
                self.assertTrue(setting in man, f"{setting!r} not in {MAN.name}")
        self.assertIn(".SH EXAMPLES", MAN.read_text())

    @unittest.skipUnless(BRIDGE, "CORVELLA_BRIDGE_BIN not set")
    def test_example_is_read_without_error_with_every_line_in(self):
        # Its commented settings too: each must be an option the bridge knows.
        text = re.sub(r"^# ((?:[a-z-]+ = \S+)|[a-z-]+)$", r"\1", EXAMPLE.read_text(), flags=re.M)
        with tempfile.TemporaryDirectory() as folder:
            config = Path(folder) / "bridge.conf"
            config.write_text(text)
            result = subprocess.run([BRIDGE, "--config", str(config), "--help"],
                                    capture_output=True, text=True, timeout=10)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
