"""Where things are, what a run needs, and the small helpers of every run:
waits on deadlines, scratch folders, the entry of a test module."""

import faulthandler
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(os.environ.get("CORVELLA_ROOT") or Path(__file__).resolve().parents[2])
RELEASE = ROOT / "build" / "release"
LAN_TOOL = ROOT / "scripts" / "lan"
SKIPPED = 77
X_TOOLS = ("Xvfb", "openbox", "tint2", "xdotool", "xclip", "xprop", "xwininfo", "import")


# --- the programs under test: a variable names one, else the build's ---

def corvella_binary(build=None) -> Path:
    return _program("CORVELLA_BIN", build, "qt", "corvella")


def cli_binary(build=None) -> Path:
    return _program("CORVELLA_CLI_BIN", build, "cli", "corvella-cli")


def windows_binary() -> Path:
    return _program("CORVELLA_WIN_EXE", ROOT / "build" / "win64", "win32", "corvella.exe")


def _program(variable, build, folder, name) -> Path:
    configured = os.environ.get(variable)
    if configured:
        return Path(configured)
    return Path(build or RELEASE) / folder / name


# --- what a run needs ---

def need_root(reason="the virtual LAN needs root for network namespaces"):
    """A test without root reports itself skipped (exit 77)."""
    if os.geteuid() != 0:
        print(f"skipped: {reason}", file=sys.stderr)
        sys.exit(SKIPPED)


def require_root(program):
    """A benchmark or tool refuses to run without root."""
    if os.geteuid() != 0:
        sys.exit(f"{program} needs root (network namespaces)")


def need_tools(*tools):
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        sys.exit(f"missing tools: {' '.join(missing)} (scripts/setup test installs them)")


def need_program(name, path, hint, mode=os.X_OK):
    if not os.access(path, mode):
        sys.exit(f"no {name} at {path} ({hint})")


def check_environment(window=True, cli=False, tools=()):
    """Skips (exit 77) without root; fails loudly when a tool or a program
    is missing. window: the X tools and the Qt program; cli: corvella-cli."""
    need_root()
    need_tools(*(X_TOOLS if window else ()), *tools)
    if window:
        need_program("corvella binary", corvella_binary(), "set CORVELLA_BIN")
    if cli:
        need_program("corvella-cli", cli_binary(), "set CORVELLA_CLI_BIN")


def exit_on_signals():
    """A terminating signal unwinds through the clean-ups like a failure does."""
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda signum, _frame: sys.exit(128 + signum))


def run_tests(*cases, hang_report_s=150):
    """Runs the given test case classes, or else every test of the module
    run as the program, and exits with the outcome."""
    exit_on_signals()
    # Where a run hangs, before ctest's timeout kills it without a word.
    faulthandler.dump_traceback_later(hang_report_s)
    if cases:
        suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case)
                                   for case in cases)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    else:
        result = unittest.main(module="__main__", exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)


def main(*cases, hang_report_s=150, **needs):
    """Entry of every LAN test module: checks what it needs (see
    check_environment), then runs its tests."""
    check_environment(**needs)
    run_tests(*cases, hang_report_s=hang_report_s)


# --- environments of the programs a run starts ---

def base_env(**extra):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
    env.update(extra)
    return env


def program_env(home, display=None, **extra):
    """A program's environment with a HOME and XDG folders of its own under
    home, so that it writes nowhere else; on display (a Display) if given.
    The sanitizers' options pass through."""
    home = Path(home)
    runtime = home / "runtime"
    runtime.mkdir(mode=0o700, parents=True, exist_ok=True)
    settings = {"HOME": str(home), "XDG_CONFIG_HOME": str(home / "config"),
                "XDG_RUNTIME_DIR": str(runtime)}
    settings.update(extra)
    env = display.client_env(**settings) if display is not None else base_env(**settings)
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


# --- waits and scratch folders ---

def now_ms() -> float:
    return time.monotonic() * 1000.0


def poll(predicate, timeout, what, interval=0.02):
    """The first true value of predicate() within timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


def log(message):
    print(message, file=sys.stderr, flush=True)


def report(text):
    """A figure a test measured, for the reader of its output."""
    log(f"figure: {text}")


class Workdir:
    """A scratch folder per run; kept (and named) when a test fails."""

    def __init__(self, name, keep=False):
        self.path = Path(tempfile.mkdtemp(prefix=f"corvella-{name}-"))
        self.keep = keep

    def sub(self, name) -> Path:
        path = self.path / name
        path.mkdir(parents=True, exist_ok=True)
        return path

    def close(self):
        if self.keep:
            print(f"artifacts kept in {self.path}", file=sys.stderr)
        else:
            shutil.rmtree(self.path, ignore_errors=True)


def _cgroup_quota(controller_dir: Path, v2: bool):
    """The CPU quota of one cgroup folder in processors, or None."""
    try:
        if v2:
            quota, period = (controller_dir / "cpu.max").read_text().split()[:2]
            return None if quota == "max" else int(quota) / int(period)
        quota = int((controller_dir / "cpu.cfs_quota_us").read_text())
        period = int((controller_dir / "cpu.cfs_period_us").read_text())
        return None if quota < 0 else quota / period
    except (OSError, ValueError):
        return None


def usable_processors() -> float:
    """The processors this process may use: its CPU affinity, lowered by the
    tightest CPU quota of its control group or of any group above it. The
    machine's count (os.cpu_count()) says nothing of either."""
    usable = float(len(os.sched_getaffinity(0)))
    root = Path("/sys/fs/cgroup")
    try:
        lines = Path("/proc/self/cgroup").read_text().splitlines()
    except OSError:
        return usable
    for line in lines:
        _, controllers, path = line.split(":", 2)
        v2 = controllers == ""
        if not v2 and "cpu" not in controllers.split(","):
            continue
        mount = root if v2 and (root / "cgroup.controllers").exists() else (
            root / "unified" if v2 else root / controllers)
        if not mount.is_dir():
            # cgroup v1 often mounts cpu and cpuacct together as cpu,cpuacct.
            mount = root / "cpu"
        folder = mount / path.lstrip("/")
        while True:
            quota = _cgroup_quota(folder, v2)
            if quota is not None:
                usable = min(usable, quota)
            if folder == mount or mount not in folder.parents:
                break
            folder = folder.parent
    return usable
