"""The Debian packages as a packager and a user meet them: corvella (the
window), corvella-cli and corvella-bridge, built together.

    test_package.py contents   control fields, file lists, binaries, lintian,
                               AppStream, desktop entry, manual pages
    test_package.py install    (root) dpkg -i, the installed programs on a
                               virtual LAN, dpkg -P, nothing left behind

Set by ctest: CORVELLA_DEB (the window's .deb; the others are beside it),
CORVELLA_VERSION, CORVELLA_APP_ID,
CORVELLA_PROGRAMS and CORVELLA_MAN_PAGES (comma-separated: what the build
installs), CORVELLA_ROOT.
"""

import atexit
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

ROOT = Path(os.environ.get("CORVELLA_ROOT") or Path(__file__).resolve().parents[2])
sys.path.insert(0, str(ROOT / "tools"))
from corvellatest import lan  # noqa: E402

PACKAGE = "corvella"
# Each binary package: its programs, and its files beyond them, their pages
# and its changelog and copyright.
PACKAGES = {
    "corvella": {"programs": ["corvella"]},
    "corvella-cli": {"programs": ["corvella-cli"]},
    "corvella-bridge": {"programs": ["corvella-bridge"]},
}
# Each package's AppStream component, beside the window's APP_ID: its
# suffix and type. A package's component names its own programs only.
COMPONENTS = {
    "corvella": ("", "desktop-application"),
    "corvella-cli": ("Cli", "console-application"),
    "corvella-bridge": ("Bridge", "service"),
}
BRIDGE_USER = "_corvella-bridge"


def env_list(name):
    return [item for item in os.environ.get(name, "").split(",") if item]


DEB = Path(os.environ.get("CORVELLA_DEB", ""))
VERSION = os.environ.get("CORVELLA_VERSION", "")
APP_ID = os.environ.get("CORVELLA_APP_ID", "")
PROGRAMS = env_list("CORVELLA_PROGRAMS")
MAN_PAGES = env_list("CORVELLA_MAN_PAGES")      # e.g. corvella.1


def run(*argv, check=True, timeout=120, **kwargs):
    result = subprocess.run([str(a) for a in argv], capture_output=True, text=True,
                            timeout=timeout, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, argv))} exited with {result.returncode}:\n"
                             f"{result.stdout}{result.stderr}")
    return result


figure = lan.report


def deb_of(package) -> Path:
    return DEB.with_name(DEB.name.replace(f"{PACKAGE}_", f"{package}_", 1))


def programs_of(package):
    return [p for p in PACKAGES[package]["programs"] if p in PROGRAMS]


def pages_of(package):
    return [page for page in MAN_PAGES if page.rsplit(".", 1)[0] in programs_of(package)]


def expected_files(package=PACKAGE):
    """Every file (not folder) the package must hold, and nothing else."""
    files = {f"usr/bin/{program}" for program in programs_of(package)}
    for page in pages_of(package):
        section = page.rsplit(".", 1)[1]
        files.add(f"usr/share/man/man{section}/{page}.gz")
    files |= {f"usr/share/doc/{package}/changelog.gz", f"usr/share/doc/{package}/copyright",
              f"usr/share/metainfo/{APP_ID}{COMPONENTS[package][0]}.metainfo.xml"}
    if package == "corvella-bridge":
        files |= {"lib/systemd/system/corvella-bridge.service",
                  "usr/share/doc/corvella-bridge/examples/bridge.conf",
                  "usr/share/doc/corvella-bridge/bridge.md",
                  "usr/share/doc/corvella-bridge/bridge-two-segments.png"}
    if package != PACKAGE:
        return files
    files |= {
        f"usr/share/applications/{APP_ID}.desktop",
        "usr/share/corvella/manual.html",
        "usr/share/lintian/overrides/corvella",
    }
    for icon in (ROOT / "resources" / "icons").glob("corvella-*.png"):
        size = re.fullmatch(r"corvella-(\d+)\.png", icon.name).group(1)
        files.add(f"usr/share/icons/hicolor/{size}x{size}/apps/corvella.png")
    return files


def package_files(deb):
    """The files of the .deb (folders left out), without the leading './'."""
    files = set()
    for line in run("dpkg-deb", "--contents", deb).stdout.splitlines():
        mode, path = line.split()[0], line.split(None, 5)[5]
        if not mode.startswith("d"):
            files.add(path.removeprefix("./").split(" -> ")[0])
    return files


def render_man_page(path):
    """`man --warnings` as lintian runs it: (stderr, rendered text)."""
    env = {"PATH": os.environ["PATH"], "LC_ALL": "C.UTF-8", "MANROFFSEQ": "", "MANWIDTH": "80"}
    result = run("man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path, env=env,
                 check=False)
    if result.returncode != 0:
        raise AssertionError(f"man -l {path} exited with {result.returncode}: {result.stderr}")
    rendered = run("man", "-l", path, env=env).stdout
    return result.stderr, rendered


class PackageContents(unittest.TestCase):
    """The .debs themselves, unpacked together into a scratch folder."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(tempfile.mkdtemp(prefix="corvella-deb-"))
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        cls.tree = cls.scratch / "tree"
        cls.fields = {}
        for package in PACKAGES:
            run("dpkg-deb", "--extract", deb_of(package), cls.tree)
            fields = cls.fields[package] = {}
            for line in run("dpkg-deb", "--field", deb_of(package)).stdout.splitlines():
                if not line.startswith(" "):
                    key, _, value = line.partition(":")
                    fields[key] = value.strip()

    def test_control_fields(self):
        arch = run("dpkg", "--print-architecture").stdout.strip()
        for package, fields in self.fields.items():
            with self.subTest(package=package):
                self.assertEqual(deb_of(package).name, f"{package}_{VERSION}_{arch}.deb")
                for key, want in (("Package", package), ("Version", VERSION),
                                  ("Architecture", arch), ("Section", "net"),
                                  ("Priority", "optional")):
                    self.assertEqual(fields.get(key), want, key)
                self.assertRegex(fields.get("Maintainer", ""), r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$")
                self.assertRegex(fields.get("Homepage", ""), r"^https://")
                description = run("dpkg-deb", "--field", deb_of(package),
                                  "Description").stdout.splitlines()
                self.assertTrue(description and description[0] and len(description) > 3,
                                f"a synopsis and an extended description: {description}")
                # Whoever looks for one of its programs finds the package.
                for program in programs_of(package):
                    self.assertIn(program, "\n".join(description[1:]), program)
                self.assertGreater(int(fields.get("Installed-Size", "0")), 0)
        # The window's package names the terminal program and brings it along.
        window = run("dpkg-deb", "--field", deb_of(PACKAGE), "Description").stdout
        self.assertIn("corvella-cli", window)
        self.assertRegex(self.fields[PACKAGE].get("Recommends", ""), r"\bcorvella-cli\b")

        # Depends comes from the binaries (dpkg-shlibdeps): every shared
        # library they need, each with its lower version bound; only the
        # window needs Qt.
        needs = {"corvella": ("libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6"),
                 "corvella-cli": ("libc6", "libstdc++6"),
                 "corvella-bridge": ("libc6", "libstdc++6", "libmosquitto1")}
        for package, libraries in needs.items():
            depends = self.fields[package].get("Depends", "")
            figure(f"{package} Depends: {depends}")
            self.assertNotIn("${", depends)
            bounded = dict(re.findall(r"([a-z0-9.+-]+) \(>= ([^)]+)\)", depends))
            for library in libraries:
                with self.subTest(package=package, library=library):
                    self.assertIn(library, bounded, depends)
            if package != PACKAGE:
                self.assertNotIn("libqt6", depends, package)

    def test_file_list(self):
        for package in PACKAGES:
            deb = deb_of(package)
            with self.subTest(package=package):
                self.assertEqual(sorted(package_files(deb)), sorted(expected_files(package)))
            for line in run("dpkg-deb", "--contents", deb).stdout.splitlines():
                mode, owner = line.split()[:2]
                with self.subTest(entry=line):
                    self.assertEqual(owner, "root/root")
                    self.assertIn(mode, ("drwxr-xr-x", "-rw-r--r--", "-rwxr-xr-x"))

    def test_programs_are_stripped_and_carry_no_search_path(self):
        for program in PROGRAMS:
            binary = self.tree / "usr" / "bin" / program
            with self.subTest(program=program):
                dynamic = run("readelf", "--dynamic", binary).stdout
                self.assertNotRegex(dynamic, r"\((RPATH|RUNPATH)\)")
                self.assertRegex(dynamic, r"\(FLAGS_1\).*\bPIE\b")
                self.assertRegex(dynamic, r"\(FLAGS\).*\bBIND_NOW\b")
                sections = run("readelf", "--section-headers", "--wide", binary).stdout
                self.assertNotIn(".symtab", sections)
                self.assertNotIn(".debug_info", sections)
                figure(f"{program}: {binary.stat().st_size} bytes installed")

    def test_bridge_unit_waits_for_its_configuration(self):
        unit = (self.tree / "lib/systemd/system/corvella-bridge.service").read_text()
        for line in ("ConditionPathExists=/etc/corvella/bridge.conf",
                     "ExecStart=/usr/bin/corvella-bridge --config /etc/corvella/bridge.conf",
                     f"User={BRIDGE_USER}", "NoNewPrivileges=yes"):
            self.assertIn(f"\n{line}\n", unit)

    def test_lintian_passes(self):
        # Errors and warnings fail; what is explained lives in
        # debian/corvella.lintian-overrides.
        result = run("lintian", "--pedantic", "--display-info", "--show-overrides",
                     *[deb_of(package) for package in PACKAGES], check=False, timeout=600)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EWIPXO]: ", line)]
        for line in tags:
            figure(f"lintian {line}")
        self.assertEqual([t for t in tags if t[0] in "EW"], [], result.stdout + result.stderr)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_appstream_metadata(self):
        for package, (suffix, kind) in COMPONENTS.items():
            with self.subTest(package=package):
                metainfo = self.tree / f"usr/share/metainfo/{APP_ID}{suffix}.metainfo.xml"
                result = run("appstreamcli", "validate", "--no-net", "--pedantic", metainfo,
                             check=False)
                figure(f"{package}: appstreamcli validate --no-net --pedantic: {result.stdout.strip()}")
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                component = ElementTree.parse(metainfo).getroot()
                self.assertEqual(component.get("type"), kind)
                self.assertEqual(component.findtext("id"), APP_ID + suffix)
                self.assertEqual(component.findtext("project_license"), "MIT")
                self.assertTrue(component.findtext("summary"))
                self.assertGreaterEqual(len(component.findall("description/p")), 1)
                # What a software centre says the package holds, it holds.
                provided = [b.text for b in component.findall("provides/binary")]
                self.assertEqual(provided, PACKAGES[package]["programs"])
                for program in provided:
                    self.assertIn(f"usr/bin/{program}", package_files(deb_of(package)))
                self.assertEqual(component.find("releases/release").get("version"), VERSION)

        component = ElementTree.parse(self.tree / f"usr/share/metainfo/{APP_ID}.metainfo.xml").getroot()
        self.assertEqual(component.findtext("launchable[@type='desktop-id']"),
                         f"{APP_ID}.desktop")
        self.assertRegex(component.findtext("screenshots/screenshot[@type='default']/image")
                         or "", r"^https://.+\.png$")
        self.assertEqual(component.find("content_rating").get("type"), "oars-1.1")
        bridge = ElementTree.parse(self.tree / f"usr/share/metainfo/{APP_ID}Bridge.metainfo.xml").getroot()
        self.assertEqual(bridge.findtext("launchable[@type='service']"), "corvella-bridge.service")

    def test_bridge_stops_its_unit_before_removal(self):
        # Purging deletes the bridge's user, which fails while its process runs.
        control = self.scratch / "bridge-control"
        run("dpkg-deb", "--control", deb_of("corvella-bridge"), control)
        prerm = (control / "prerm").read_text()
        stop = re.search(r'\[ "\$1" = remove \].*\n\s*deb-systemd-invoke stop corvella-bridge\.service', prerm)
        self.assertIsNotNone(stop, prerm)
        self.assertEqual(run("sh", "-n", control / "prerm").returncode, 0)

    def test_desktop_entry(self):
        entry = self.tree / f"usr/share/applications/{APP_ID}.desktop"
        result = run("desktop-file-validate", entry, check=False)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        values = dict(line.split("=", 1) for line in entry.read_text().splitlines()
                      if "=" in line and not line.startswith("#"))
        self.assertIn(values["Exec"], PROGRAMS)
        self.assertTrue((self.tree / f"usr/share/icons/hicolor/48x48/apps/{values['Icon']}.png")
                        .is_file())
        self.assertEqual(values["Path"], "/usr/share/corvella")
        self.assertTrue((self.tree / values["Path"].lstrip("/") / "manual.html").is_file())

    def test_manual_pages(self):
        for page in MAN_PAGES:
            section = page.rsplit(".", 1)[1]
            path = self.tree / f"usr/share/man/man{section}/{page}.gz"
            with self.subTest(page=page):
                plain = self.scratch / page
                plain.write_bytes(gzip.decompress(path.read_bytes()))
                warnings, rendered = render_man_page(plain)
                self.assertEqual(warnings, "")
                self.assertIn(VERSION, rendered)
                for section_name in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS",
                                     "EXIT STATUS"):
                    self.assertIn(f"\n{section_name}\n", rendered)
                # Each page leads to the package's other pages.
                see_also = rendered.partition("\nSEE ALSO\n")[2].partition("\n\n")[0]
                see_also = see_also.replace("\u2010", "-").replace("\u2212", "-")
                for other in MAN_PAGES:
                    if other != page:
                        name, _, number = other.rpartition(".")
                        self.assertIn(f"{name}({number})", see_also)

    def test_changelog_and_copyright(self):
        for package in PACKAGES:
            with self.subTest(package=package):
                changelog = gzip.decompress(
                    (self.tree / f"usr/share/doc/{package}/changelog.gz").read_bytes()).decode()
                self.assertTrue(changelog.startswith(f"corvella ({VERSION}) "), changelog[:80])
                copyright_text = (self.tree / f"usr/share/doc/{package}/copyright").read_text()
                self.assertTrue(copyright_text.startswith(
                    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
                self.assertIn("Copyright: 2026 The Corvella developers", copyright_text)
                self.assertRegex(copyright_text, r"\nLicense: Expat\n Permission is hereby granted")


def dpkg_status(package=PACKAGE):
    """The package's state as dpkg knows it, "not-installed" when unknown."""
    result = run("dpkg-query", "--show", "--showformat=${db:Status-Status}", package,
                 check=False)
    return result.stdout.strip() if result.returncode == 0 else "not-installed"


def dpkg(*argv):
    """dpkg, waiting (bounded) while another dpkg or apt holds its lock."""
    deadline = time.monotonic() + 120
    while True:
        result = run("dpkg", *argv, check=False, timeout=300)
        locked = "lock" in result.stderr and result.returncode != 0
        if not locked or time.monotonic() > deadline:
            return result
        time.sleep(1)


class InstalledPackage:
    """dpkg -i of every package at the start, dpkg -P at the end whatever
    happens."""

    def install(self):
        result = dpkg("--install", *[deb_of(package) for package in PACKAGES])
        if result.returncode != 0:
            self.purge()
            raise SystemExit(f"dpkg --install failed:\n{result.stdout}{result.stderr}")

    def purge(self):
        installed = [p for p in PACKAGES if dpkg_status(p) != "not-installed"]
        if installed:
            return dpkg("--purge", *installed)
        return None


class InstalledProgram(lan.LanTestCase):
    """The package installed on this system; run only by install_main."""

    HOSTS = ("ALPHA",)
    package = None

    def test_1_installed_as_listed(self):
        for package in PACKAGES:
            self.assertEqual(dpkg_status(package), "installed", package)
            listed = set(run("dpkg-query", "--listfiles", package).stdout.splitlines())
            for path in expected_files(package):
                with self.subTest(path=path):
                    self.assertIn(f"/{path}", listed)
                    self.assertTrue(Path("/", path).is_file())
        self.assertTrue(os.access("/usr/bin/corvella", os.X_OK))

    def test_2_runs_on_the_lan(self):
        alpha = self.copies["ALPHA"]
        started = lan.now_ms()
        alpha.start()
        probe = self.recorder.wait_for(10, "the installed program's probe",
                                       sender=alpha.address, since=started)
        self.assertEqual(probe["text"], "Quelmarid|C|TEST|||")
        alpha.wait_window()
        # What task bars match the window to the desktop entry with.
        identity = alpha.display.tool("xprop", "-id", alpha.window, "_KDE_NET_WM_DESKTOP_FILE",
                                      "WM_CLASS")
        figure(f"installed program's window: {' '.join(identity.split())}")
        # X11 task bars match WM_CLASS's class with StartupWMClass; newer Qt
        # also names the entry itself.
        entry = Path(f"/usr/share/applications/{APP_ID}.desktop").read_text()
        wm_class = re.search(r'WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"', identity)
        self.assertIsNotNone(wm_class, identity)
        self.assertIn(f"\nStartupWMClass={wm_class.group(2)}\n", entry)
        if "_KDE_NET_WM_DESKTOP_FILE(" in identity:
            self.assertIn(f'_KDE_NET_WM_DESKTOP_FILE(UTF8_STRING) = "{APP_ID}"', identity)
        figure(f"installed program: window {alpha.title!r} shown, probe sent "
               f"{probe['t'] - started:.0f} ms after exec")
        alpha.exit_by_menu()
        self.recorder.wait_for(5, "its leaving frame", sender=alpha.address, kind="X",
                               since=started)
        self.assertEqual(alpha.wait_exit(), 0)

    def test_3_command_line_as_its_manual_page_says(self):
        # On a LAN host all the same: neither option may open a socket, but
        # the installed program runs nowhere else.
        runtime = self.workdir.sub("cli-runtime")
        runtime.chmod(0o700)

        def corvella(*argv):
            return self.lan.run(1, "ALPHA", ["env", "QT_QPA_PLATFORM=offscreen",
                                             f"XDG_RUNTIME_DIR={runtime}", "/usr/bin/corvella",
                                             *argv])

        version = corvella("--version")
        self.assertEqual((version.returncode, version.stdout), (0, f"Corvella {VERSION}\n"))
        usage = corvella("--help")
        self.assertEqual(usage.returncode, 0, usage.stderr)
        options = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", usage.stdout.partition("Options:")[2]))
        self.assertIn("--version", options)
        page = gzip.decompress(Path("/usr/share/man/man1/corvella.1.gz").read_bytes()).decode()
        documented = page.partition("\n.SH OPTIONS\n")[2].partition("\n.SH ")[0]
        for option in sorted(options):
            with self.subTest(option=option):
                self.assertIn(option.replace("-", "\\-"), documented)
        figure(f"installed program's options, each in corvella(1): {sorted(options)}")

    def test_3_bridge_as_its_manual_page_says(self):
        # Its own user, no login; the unit left disabled until configured.
        account = run("getent", "passwd", BRIDGE_USER).stdout.strip().split(":")
        self.assertEqual(account[5:], ["/nonexistent", "/usr/sbin/nologin"])
        self.assertGreater(int(account[2]), 0)
        self.assertEqual(list(Path("/etc/systemd/system").glob("*/corvella-bridge.service")), [])
        version = run("/usr/bin/corvella-bridge", "--version")
        self.assertEqual(version.stdout, f"corvella-bridge {VERSION.rsplit('.', 1)[0]}\n")
        usage = run("/usr/bin/corvella-bridge", "--help").stdout
        options = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", usage))
        page = gzip.decompress(Path("/usr/share/man/man1/corvella-bridge.1.gz").read_bytes()).decode()
        documented = page.partition("\n.SH OPTIONS\n")[2].partition("\n.SH ")[0]
        for option in sorted(options):
            with self.subTest(option=option):
                self.assertIn(option.replace("-", "\\-"), documented)
        # Safe by default: no plain broker, no password on the command line.
        for argv, status in ((["--broker", "mqtt://localhost", "--segment", "a"], 2),
                             (["--broker", "mqtts://localhost", "--segment", "a",
                               "--password", "x"], 2)):
            self.assertEqual(run("/usr/bin/corvella-bridge", *argv, check=False).returncode,
                             status, argv)

    def test_4_purge_leaves_nothing(self):
        listed = []
        for package in PACKAGES:
            listed += run("dpkg-query", "--listfiles", package).stdout.splitlines()
        result = self.package.purge()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        for package in PACKAGES:
            self.assertEqual(dpkg_status(package), "not-installed", package)
            self.assertEqual(sorted(Path("/var/lib/dpkg/info").glob(f"{package}.*")), [])
        # /lib is the system's own link to /usr/lib where /usr is merged.
        left = [path for path in listed
                if path != "/." and os.path.lexists(path) and not _shared_folder(path)
                and not (os.path.islink(path) and os.path.isdir(path))]
        self.assertEqual(left, [])
        for path in ("/usr/share/corvella", "/usr/share/doc/corvella", "/etc/corvella"):
            self.assertFalse(os.path.lexists(path), path)
        self.assertNotEqual(run("getent", "passwd", BRIDGE_USER, check=False).returncode, 0)
        self.assertNotEqual(run("getent", "group", BRIDGE_USER, check=False).returncode, 0)


def install_main():
    lan.need_root("installing the package needs root")
    for name in PACKAGES:
        if dpkg_status(name) != "not-installed":
            print(f"skipped: {name} is installed on this system already ({dpkg_status(name)}); "
                  "the test would replace it", file=sys.stderr)
            sys.exit(lan.SKIPPED)
    package = InstalledPackage()
    package.install()
    # Registered before the LAN's own clean-up, so it runs after it: the
    # program has ended by then.
    atexit.register(package.purge)
    InstalledProgram.package = package
    os.environ["CORVELLA_BIN"] = "/usr/bin/corvella"
    lan.main(InstalledProgram)


def _shared_folder(path):
    """A folder that other packages own too (/usr/share/man/man1, ...)."""
    if not os.path.isdir(path) or os.path.islink(path):
        return False
    owners = run("dpkg-query", "--search", path, check=False).stdout
    return bool(owners.strip())


def contents_main():
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(PackageContents)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ("contents", "install"):
        sys.exit(__doc__)
    for package in PACKAGES:
        if not deb_of(package).is_file():
            sys.exit(f"no package at '{deb_of(package)}' (scripts/package deb builds it)")
    if sys.argv[1] == "contents":
        contents_main()
    else:
        install_main()


if __name__ == "__main__":
    main()
