"""corvella-cli on the virtual LAN: one-shot commands and a running
`listen` whose output is read line by line as it comes."""

import os
import signal
import subprocess
import threading
import time
from pathlib import Path

import lanharness as lan


def cli_binary() -> Path:
    configured = os.environ.get("CORVELLA_CLI_BIN")
    if configured:
        return Path(configured)
    return lan.ROOT / "build" / "release" / "cli" / "corvella-cli"


def check_cli():
    if not os.access(cli_binary(), os.X_OK):
        raise SystemExit(f"no corvella-cli at {cli_binary()} (set CORVELLA_CLI_BIN)")


def run_cli(vlan, index, hostname, *argv, stdin_text=None, stdin_bytes=None, timeout=20,
            **run_args):
    """Runs corvella-cli to its end on a host; text is single-byte (Latin-1).
    run_args may redirect stdin or stdout instead."""
    if stdin_text is not None:
        stdin_bytes = stdin_text.encode("latin-1")
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, **run_args}
    return subprocess.run(vlan.command(index, hostname, [cli_binary(), *argv]),
                          input=stdin_bytes, timeout=timeout, **streams)


def spawn_cli(vlan, index, hostname, *argv, **popen_args) -> subprocess.Popen:
    return vlan.spawn(index, hostname, [cli_binary(), *argv], **popen_args)


class Listener:
    """`corvella-cli listen ARGS` on a host; its lines (Latin-1 text,
    without the line end) are gathered as they are printed. Paused, its
    output is a pipe that nobody reads until `resume`."""

    def __init__(self, vlan, index, hostname, *args, paused=False):
        self.vlan = vlan
        self.index = index
        self.hostname = hostname
        self.args = args
        self.process = None
        self.lines = []
        self.stderr = b""
        self.paused = paused
        self._cond = threading.Condition()

    def start(self):
        self.process = spawn_cli(self.vlan, self.index, self.hostname, "listen", *self.args,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        if not self.paused:
            self.resume()
        threading.Thread(target=self._read_errors, daemon=True).start()
        return self

    def resume(self):
        self.paused = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            with self._cond:
                self.lines.append(raw.rstrip(b"\n").decode("latin-1"))
                self._cond.notify_all()

    def _read_errors(self):
        self.stderr = self.process.stderr.read()

    def snapshot(self):
        with self._cond:
            return list(self.lines)

    def wait_for(self, predicate, timeout, what):
        """The first line from `start` on that satisfies predicate."""
        deadline = time.monotonic() + timeout
        seen = 0
        with self._cond:
            while True:
                # Only the lines not looked at yet: under a flood the list is
                # long, and the reader waits for this lock to add to it.
                for line in self.lines[seen:]:
                    if predicate(line):
                        return line
                seen = len(self.lines)
                if self.process.poll() is not None:
                    raise AssertionError(f"listen ended ({self.process.returncode}) before {what}:"
                                         f" {self.stderr!r}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out after {timeout} s waiting for {what};"
                                         f" got {self.lines[-5:]!r}")
                self._cond.wait(min(left, 0.2))

    def wait_line(self, text, timeout=5):
        return self.wait_for(lambda line: line == text, timeout, repr(text))

    def stop(self, signum=signal.SIGTERM, timeout=5):
        self.process.send_signal(signum)
        return self.process.wait(timeout)
