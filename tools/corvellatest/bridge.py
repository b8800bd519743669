"""Segments of the virtual LAN joined by corvella-bridge through a broker.

`scripts/lan segments` makes the segments and the router's network; the
router host runs mosquitto, started and stopped here, with a CA, keys and
a password file that openssl and mosquitto_passwd make for this run only.
The broker listens on the router's address alone, inside its namespace.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

from . import lan

BROKER_PORT = 8883        # user name and password
CERT_PORT = 8884          # client certificates
USER = "bridge"            # a login that reads everything and runs no bridge
PASSWORD = "segment-secret"
CERT_USER = "bridge-cert"
INTRUDER = "intruder"      # an authorized login of the broker playing foul
TOPIC = "corvella"
# Every login may read the chat and write its own topics alone, as
# docs/bridge.md has it.
ACL = (f"pattern read {TOPIC}/#\n"
       f"pattern readwrite {TOPIC}/bridges/%u\n"
       f"pattern readwrite {TOPIC}/data/%u\n"
       # USER also joins brokers (mosquitto's bridge), which carries everyone's.
       f"user {USER}\ntopic readwrite {TOPIC}/#\n")


def bridge_binary() -> Path:
    configured = os.environ.get("CORVELLA_BRIDGE_BIN")
    if configured:
        return Path(configured)
    return lan.ROOT / "build" / "release" / "bridge" / "corvella-bridge"


def bridge_sanitized() -> bool:
    """A sanitizer build keeps freed memory and shadow memory of its own."""
    data = bridge_binary().read_bytes()
    return b"__asan_init" in data or b"__tsan_init" in data


def check_bridge_environment():
    missing = [tool for tool in ("mosquitto", "mosquitto_passwd", "mosquitto_sub", "openssl")
               if shutil.which(tool) is None and not Path("/usr/sbin", tool).exists()]
    if missing:
        sys.exit(f"missing tools: {' '.join(missing)} (scripts/setup test installs them)")
    if not os.access(bridge_binary(), os.X_OK):
        sys.exit(f"no corvella-bridge at {bridge_binary()} (set CORVELLA_BRIDGE_BIN)")


class Segment(lan.VirtualLan):
    """One segment (or the router's network) as a LAN of its own, so that
    the single-LAN helpers (windows, recorders, corvella-cli) run on it."""

    def __init__(self, parent, prefix, hosts):
        super().__init__(hosts)
        self.prefix = prefix
        self.processes = parent.processes


class BridgedLan(lan.VirtualLan):
    """SEGMENTS segments of HOSTS hosts each, the first LINKED of them also
    on the router's network; router host 1 runs the broker, host 2 is free."""

    def __init__(self, segments, hosts, linked=1):
        super().__init__(0)
        self.segments = {s: Segment(self, f"{self.prefix}s{s}", hosts)
                         for s in range(1, segments + 1)}
        self.router = Segment(self, f"{self.prefix}r", 2)
        self.count, self.hosts, self.linked = segments, hosts, linked

    def up(self):
        subprocess.run([str(lan.LAN_TOOL), "gc"], check=True, timeout=60)
        subprocess.run([str(lan.LAN_TOOL), "segments", "up", self.prefix, str(self.count),
                        str(self.hosts), str(self.linked)], check=True, timeout=120)
        self._up = True

    def router_address(self, segment=0, host=1) -> str:
        """The router's own address (segment 0), or a segment host's on its network."""
        if segment == 0:
            return self.router.address(1)
        return subprocess.run([str(lan.LAN_TOOL), "segments", "addr", self.prefix, str(segment),
                               str(host)], check=True, capture_output=True, text=True,
                              timeout=10).stdout.strip()

    def down(self):
        was_up = self._up
        # The programs end as on one LAN (whose `lan down` finds nothing of
        # this prefix itself); then the segments go.
        super().down()
        if was_up:
            subprocess.run([str(lan.LAN_TOOL), "segments", "down", self.prefix], check=False,
                           timeout=120)


def openssl(*argv, cwd):
    subprocess.run(["openssl", *argv], cwd=cwd, check=True, capture_output=True, timeout=60)


class TestCa:
    """A CA of this run, the broker's certificate for the router's address,
    a client certificate, and a second CA that signed nothing of these."""

    def __init__(self, folder: Path, router_address):
        self.folder = folder
        key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        for ca in ("ca", "other-ca"):
            openssl("req", "-x509", *key, "-keyout", f"{ca}.key", "-out", f"{ca}.crt", "-days", "2",
                    "-subj", f"/CN=corvella test {ca}", cwd=folder)
        (folder / "server.ext").write_text(f"subjectAltName=IP:{router_address}\n")
        for name, cn in (("server", router_address), ("client", CERT_USER)):
            openssl("req", *key, "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj",
                    f"/CN={cn}", cwd=folder)
            extra = ["-extfile", "server.ext"] if name == "server" else []
            openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                    "-CAcreateserial", "-out", f"{name}.crt", "-days", "2", *extra, cwd=folder)

    def path(self, name) -> Path:
        return self.folder / name


class Broker:
    """mosquitto on the router host: TLS only, passwords on one listener,
    client certificates on the other, an ACL that confines the topic."""

    def __init__(self, blan, workdir):
        self.blan = blan
        self.folder = workdir.sub("broker")
        self.address = blan.router_address()
        self.ca = TestCa(self.folder, self.address)
        self.log = self.folder / "mosquitto.log"
        self.process = None
        self.passwords = passwords = self.folder / "passwords"
        passwords.write_text("")
        self.logins = set()
        for login in (USER, INTRUDER, "bridge-west", "bridge-east"):
            self.add_login(login)
        (self.folder / "acl").write_text(ACL)
        tls = (f"cafile {self.ca.path('ca.crt')}\ncertfile {self.ca.path('server.crt')}\n"
               f"keyfile {self.ca.path('server.key')}\n")
        (self.folder / "mosquitto.conf").write_text(
            "per_listener_settings true\npersistence false\nuser root\nmax_inflight_messages 1000\n"
            # No max_packet_size here: the bridges' own bound is under test.
            "log_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n"
            f"listener {BROKER_PORT} {self.address}\n{tls}allow_anonymous false\n"
            "use_username_as_clientid true\n"
            f"password_file {passwords}\nacl_file {self.folder / 'acl'}\n"
            f"listener {CERT_PORT} {self.address}\n{tls}require_certificate true\n"
            f"use_identity_as_username true\nacl_file {self.folder / 'acl'}\n")

    def add_login(self, login):
        subprocess.run(["mosquitto_passwd", "-b", str(self.passwords), login, PASSWORD],
                       check=True, capture_output=True, timeout=30)
        self.logins.add(login)

    def ensure_login(self, login):
        """A login of its own for each bridge: added, and the running broker
        told, when new."""
        if login in self.logins:
            return
        self.add_login(login)
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGHUP)
            lan.poll(lambda: self.client(login, ["mosquitto_sub", "-t", f"{TOPIC}/none", "-E",
                                                 "-W", "2"]).returncode == 0,
                     10, f"the broker taking the login {login}")

    def client(self, login, argv, timeout=30):
        """A mosquitto client program on the router host, logged in as login."""
        argv = [argv[0], "-h", self.address, "-p", str(BROKER_PORT), "--cafile",
                self.ca.path("ca.crt"), "-u", login, "-P", PASSWORD, *argv[1:]]
        return self.blan.router.run(1, "ROUTER", argv, timeout=timeout)

    def publish(self, login, topic, payload=None, *extra, file=None):
        """One message as login; payload text, or a file's bytes."""
        argv = ["mosquitto_pub", "-t", topic, "-q", "1", *extra]
        argv += ["-f", str(file)] if file is not None else ["-m", payload]
        result = self.client(login, argv, timeout=120)
        assert result.returncode == 0, result.stderr
        return result

    def url(self, port=BROKER_PORT):
        return f"mqtts://{self.address}:{port}"

    def listening(self) -> bool:
        result = self.blan.router.run(1, "ROUTER", ["ss", "-ltnH"])
        return f"{self.address}:{BROKER_PORT} " in result.stdout

    def start(self):
        with open(self.log, "ab") as log:
            self.process = self.blan.router.spawn(
                1, "ROUTER", ["mosquitto", "-c", self.folder / "mosquitto.conf"],
                stdout=log, stderr=log)
        lan.poll(self.listening, 10, "mosquitto listening on the router")

    def stop(self):
        self.process.terminate()
        self.process.wait(10)

    def retained(self, topic=f"{TOPIC}/bridges/#"):
        """The retained messages under topic, as {topic: payload}."""
        result = self.blan.router.run(1, "ROUTER", [
            "mosquitto_sub", "-h", self.address, "-p", str(BROKER_PORT), "--cafile",
            self.ca.path("ca.crt"), "-u", USER, "-P", PASSWORD, "-t", topic, "--retained-only",
            "-v", "-W", "1"], timeout=10)
        out = {}
        for line in result.stdout.splitlines():
            name, _, payload = line.partition(" ")
            out[name] = payload
        return out


class Bridge:
    """corvella-bridge on a host of a segment; its standard error is read
    line by line as it comes."""

    def __init__(self, blan, workdir, segment, host=1, name=None, user=None):
        self.blan = blan
        self.segment = segment
        self.host = host
        self.name = name or f"seg{segment}"
        # One login per bridge: its topics, and its client id, are its own.
        self.user = user or f"bridge-{self.name}"
        self.folder = workdir.sub(f"bridge-{self.name}-{host}")
        self.process = None
        self.lines = []
        self._cond = threading.Condition()

    def password_file(self, password=PASSWORD) -> Path:
        path = self.folder / "password"
        path.write_text(password + "\n")
        path.chmod(0o600)
        return path

    def start(self, broker, *extra, login=True, cafile=None):
        # --broker in extra replaces the default one (given again, it adds one).
        argv = [bridge_binary(), *([] if "--broker" in extra else ["--broker", broker.url()]),
                "--segment", self.name, "--cafile", cafile or broker.ca.path("ca.crt")]
        if login:
            broker.ensure_login(self.user)
            argv += ["--user", self.user, "--password-file", self.password_file()]
        argv += list(extra)
        self.lines = []
        self.process = self.blan.segments[self.segment].spawn(
            self.host, f"BRIDGE{self.segment}x{self.host}", argv, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        threading.Thread(target=self._read, args=(self.process,), daemon=True).start()
        return self

    def _read(self, process):
        with open(self.folder / "stderr.log", "a") as log:
            for raw in process.stderr:
                line = raw.decode("utf-8", "replace").rstrip("\n")
                log.write(line + "\n")
                log.flush()
                with self._cond:
                    self.lines.append(line)
                    self._cond.notify_all()

    def mark(self) -> int:
        """How many lines so far: wait_line(since=mark()) looks only after them."""
        with self._cond:
            return len(self.lines)

    def wait_line(self, pattern, timeout=10, since=0):
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines[since:]:
                    if regex.search(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"bridge {self.name}: no line like {pattern!r} in "
                                         f"{timeout} s; got {self.lines!r}")
                self._cond.wait(min(left, 0.2))

    def connected(self, timeout=10, since=0):
        return self.wait_line(r"connected to ", timeout, since)

    def rss_kib(self, field="VmRSS") -> int:
        """Resident memory now; field="VmHWM" for its peak since the start
        (a large block freed again leaves VmRSS at once)."""
        for line in Path(f"/proc/{self.process.pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
        return 0

    def stop(self, timeout=10):
        self.process.terminate()
        return self.process.wait(timeout)

    def wait_exit(self, timeout=15):
        return self.process.wait(timeout)
