"""corvella-bridge and its brokers: refusals said with their status, an
outage got over within seconds, and two brokers joined by mosquitto's own
bridge, one of which dies. mosquitto runs on the router's hosts only.

The chat is watched with corvella-cli (`listen --json --roster`), as in
test_bridge.py.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import bridge as bh, cli, lan  # noqa: E402
from test_bridge import lines, listed  # noqa: E402

READER = "reader"       # may read the topic, not write it


def system_call_set(name, seen=None):
    """The calls of a systemd system call set, its nested sets expanded."""
    seen = set() if seen is None else seen
    out = subprocess.run(["systemd-analyze", "syscall-filter", "--no-pager", name],
                         capture_output=True, text=True, check=True, timeout=30).stdout
    calls = set()
    for line in out.splitlines()[1:]:
        word = line.strip()
        if not word or word.startswith("#"):
            continue
        if word.startswith("@"):
            if word not in seen:
                seen.add(word)
                calls |= system_call_set(word, seen)
        else:
            calls.add(word)
    return calls


class SecondBroker(bh.Broker):
    """mosquitto on router host 2 with the first broker's CA, logins and
    ACL, joined to the first by a bridge of mosquitto's own, as
    docs/bridge.md shows."""

    def __init__(self, first, workdir):
        self.blan, self.ca = first.blan, first.ca
        self.folder = workdir.sub("broker2")
        self.address = first.blan.router.address(2)
        self.log = self.folder / "mosquitto.log"
        self.process = None
        (self.folder / "server.ext").write_text(f"subjectAltName=IP:{self.address}\n")
        key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        bh.openssl("req", *key, "-keyout", "server.key", "-out", "server.csr", "-subj",
                   f"/CN={self.address}", cwd=self.folder)
        bh.openssl("x509", "-req", "-in", "server.csr", "-CA", first.ca.path("ca.crt"), "-CAkey",
                   first.ca.path("ca.key"), "-CAcreateserial", "-out", "server.crt", "-days", "2",
                   "-extfile", "server.ext", cwd=self.folder)
        conf = (first.folder / "mosquitto.conf").read_text()
        conf = conf.replace(first.address, self.address)
        conf = conf.replace(str(first.ca.path("server.crt")), str(self.folder / "server.crt"))
        conf = conf.replace(str(first.ca.path("server.key")), str(self.folder / "server.key"))
        conf += (f"connection corvella-first\naddress {first.address}:{bh.BROKER_PORT}\n"
                 f"bridge_cafile {first.ca.path('ca.crt')}\nremote_username {bh.USER}\n"
                 f"remote_password {bh.PASSWORD}\ntopic {bh.TOPIC}/# both 1\n"
                 "restart_timeout 1 2\n")
        (self.folder / "mosquitto.conf").write_text(conf)

    def listening(self) -> bool:
        result = self.blan.router.run(2, "ROUTER2", ["ss", "-ltnH"])
        return f"{self.address}:{bh.BROKER_PORT} " in result.stdout

    def start(self):
        with open(self.log, "ab") as log:
            self.process = self.blan.router.spawn(
                2, "ROUTER2", ["mosquitto", "-c", self.folder / "mosquitto.conf"],
                stdout=log, stderr=log)
        lan.poll(self.listening, 10, "the second mosquitto listening")


# Takes connections on ADDRESS:PORT, reads what comes first and closes
# each without a word; ends after the second.
CLOSER = r"""
import socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((sys.argv[1], int(sys.argv[2])))
server.listen(4)
print("listening", flush=True)
for _ in range(2):
    client, _ = server.accept()
    client.settimeout(5)
    try:
        client.recv(4096)
    except OSError:
        pass
    client.close()
"""


class BridgeBrokerTest(lan.LanTestCase):

    @classmethod
    def set_up_lan(cls):
        bh.check_bridge_environment()
        cls.blan = bh.BridgedLan(2, 4, linked=2)
        cls.blan.up()
        cls.addClassCleanup(cls.blan.down)
        cls.broker = bh.Broker(cls.blan, cls.workdir)
        passwords = cls.broker.folder / "passwords"
        subprocess.run(["mosquitto_passwd", "-b", str(passwords), READER, bh.PASSWORD],
                       check=True, capture_output=True, timeout=30)
        with open(cls.broker.folder / "acl", "a") as acl:
            acl.write(f"user {READER}\ntopic read {bh.TOPIC}/#\n")
        cls.broker.start()
        cls.second = SecondBroker(cls.broker, cls.workdir)
        cls.addClassCleanup(lambda: [b.stop() for b in (cls.broker, cls.second)
                                     if b.process is not None and b.process.poll() is None])
        # A client certificate of a CA the broker does not trust.
        bh.openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", "stranger.key", "-out", "stranger.csr", "-subj", "/CN=stranger",
                   cwd=cls.broker.folder)
        bh.openssl("x509", "-req", "-in", "stranger.csr", "-CA", "other-ca.crt", "-CAkey",
                   "other-ca.key", "-CAcreateserial", "-out", "stranger.crt", "-days", "2",
                   cwd=cls.broker.folder)

    def setUp(self):
        if self.broker.process is None or self.broker.process.poll() is not None:
            self.broker.start()
        else:
            self.broker.process.send_signal(signal.SIGCONT)   # left hung by a failed test
        self.listeners, self.bridges = [], []

    def tearDown(self):
        for listener in self.listeners:
            if listener.process.poll() is None:
                listener.stop()
        for bridge in self.bridges:
            if bridge.process.poll() is None:
                bridge.stop()

    def listen(self, segment, host, name):
        listener = cli.Listener(self.blan.segments[segment], host, name, "--json", "--roster")
        self.listeners.append(listener.start())
        return listener

    def say(self, segment, host, name, *argv):
        result = cli.run_cli(self.blan.segments[segment], host, name, "send", *argv)
        self.assertEqual(result.returncode, 0, result.stderr)

    def bridge(self, segment, name, *extra, broker=None, **start):
        bridge = bh.Bridge(self.blan, self.workdir, segment, name=name)
        self.bridges.append(bridge.start(broker or self.broker, *extra, **start))
        return bridge

    def test_refusals_end_with_their_status_and_say_what(self):
        folder = self.broker.folder
        cases = (
            # The ACL lets every login write its own topics under corvella/
            # alone: the announcement's PUBACK refuses another root.
            # (mosquitto's acl_file checks reading when it delivers, never in
            # the SUBACK.)
            ("publication refused", ["--user", READER, "--password-file", "PASSWORD", "--topic",
                                     "elsewhere"], 5,
             rf"does not let {READER} publish to elsewhere/bridges/\S+ \(Not authorized"),
            ("client certificate refused",
             ["--broker", self.broker.url(bh.CERT_PORT), "--cert", folder / "stranger.crt",
              "--key", folder / "stranger.key"], 6, r"refused the client certificate"),
            ("credentials in the URL",
             ["--broker", f"mqtts://{bh.USER}:{bh.PASSWORD}@{self.broker.address}"], 2,
             r"holds no user name or password"),
        )
        for what, extra, status, message in cases:
            with self.subTest(what):
                bridge = bh.Bridge(self.blan, self.workdir, 2, name="probe")
                argv = [str(bridge.password_file()) if a == "PASSWORD" else a for a in extra]
                bridge.start(self.broker, *argv, login=False)
                try:
                    exited = bridge.wait_exit()
                except subprocess.TimeoutExpired:
                    exited = None   # hung: the next case needs the port
                    bridge.process.kill()
                    bridge.process.wait(10)
                self.assertEqual(exited, status, bridge.lines)
                bridge.wait_line(message, 1)
                self.assertNotIn(bh.PASSWORD, "\n".join(bridge.lines))
                # Said once, not retried.
                said = [line for line in bridge.lines if " segment probe at " not in line]
                self.assertEqual(len(said), 1, bridge.lines)

    def test_a_broker_that_closes_mid_handshake_is_away_not_a_refusal(self):
        # What a broker killed while a connection waits in its queue does:
        # the connection is taken, the client's first words read, and it
        # is closed without an answer. The bridge tries again; it does not
        # take it for a refused certificate and end.
        port = 8885
        closer = self.blan.router.spawn(1, "ROUTER", [sys.executable, "-c", CLOSER,
                                                       self.broker.address, str(port)],
                                        stdout=subprocess.PIPE, text=True)
        self.addCleanup(closer.wait, 10)
        self.addCleanup(closer.kill)
        self.assertEqual(closer.stdout.readline().strip(), "listening")
        bridge = bh.Bridge(self.blan, self.workdir, 2, name="east")
        self.bridges.append(bridge)
        bridge.start(self.broker, "--broker", f"mqtts://{self.broker.address}:{port}")
        bridge.wait_line(r"cannot reach the broker .*closed the connection in the TLS handshake\); "
                         r"trying again", 10)
        # It tries once more (the closer counts the connections it took).
        lan.poll(lambda: closer.poll() is not None or bridge.process.poll() is not None, 15,
                 "a second try")
        self.assertIsNone(bridge.process.poll(), bridge.lines)
        self.assertEqual(closer.returncode, 0)

    def test_keepalive_said_and_relisted_within_3_s_after_a_20_s_outage(self):
        west, east = self.bridge(1, "west"), self.bridge(2, "east")
        west1, east1 = self.listen(1, 3, "WEST1"), self.listen(2, 3, "EAST1")
        lan.poll(lambda: "EAST1" in listed(west1) and "WEST1" in listed(east1), 10,
                 "the remote hosts listed")
        # A broker that hangs first: the keepalive says so, in words. Then
        # it dies, and comes back 20 s (or the keepalive's time, if longer)
        # after it hung.
        marks = {bridge: bridge.mark() for bridge in (west, east)}
        self.broker.process.send_signal(signal.SIGSTOP)
        hung = time.monotonic()
        for bridge, mark in marks.items():
            # The library pings after 10 s of silence, and gives up 10 s later at most.
            bridge.wait_line(r"lost the broker .*\(the broker stopped answering: no reply to the"
                             r" keepalive ping\)", 25, since=mark)
        lan.poll(lambda: "EAST1" not in listed(west1), 3, "the remote hosts leaving")
        self.broker.process.kill()
        self.broker.process.wait(10)
        time.sleep(max(0.0, 20 - (time.monotonic() - hung)))
        self.broker.start()
        back = time.monotonic()
        lan.poll(lambda: "EAST1" in listed(west1) and "WEST1" in listed(east1), 3.5,
                 "the remote hosts listed again")
        took = time.monotonic() - back
        self.report(f"bridge: remote hosts listed again {took:.2f} s after a 20 s outage")
        self.assertLess(took, 3.0)
        self.assertIsNone(west.process.poll())
        self.assertIsNone(east.process.poll())
        # Every try went into the broker's log as a proper connection: no
        # connection opened and closed before TLS.
        self.assertNotIn("unexpected eof", self.broker.log.read_text())

    def test_two_joined_brokers_one_killed(self):
        first, second = self.broker, self.second
        second.start()
        self.addCleanup(lambda: second.process.poll() is None and second.stop())
        west = self.bridge(1, "west", "--broker", first.url(), "--broker", second.url())
        east = self.bridge(2, "east", "--broker", second.url(), "--broker", first.url())
        west.wait_line(rf"connected to {first.address}:")
        east.wait_line(rf"connected to {second.address}:")
        west1, east1 = self.listen(1, 3, "WEST1"), self.listen(2, 3, "EAST1")
        lan.poll(lambda: "EAST1" in listed(west1) and "WEST1" in listed(east1), 10,
                 "the remote hosts listed through both brokers")
        self.say(1, 4, "WEST2", "through both brokers")
        self.say(2, 4, "EAST2", "back through both")
        east1.wait_for(lambda line: "through both brokers" in line, 5, "the line from the west")
        west1.wait_for(lambda line: "back through both" in line, 5, "the line from the east")

        mark = west.mark()
        first.process.send_signal(signal.SIGKILL)
        first.process.wait(10)
        killed = time.monotonic()
        # A line a quarter second until one crosses.
        said, count = [], 0
        while not any(t in "".join(east1.snapshot()) for t in said):
            self.assertLess(time.monotonic() - killed, 5, "no line crossed after the kill")
            said.append(f"after the kill {count}")
            self.say(1, 4, "WEST2", said[-1])
            count += 1
            time.sleep(0.25)
        took = time.monotonic() - killed
        west.wait_line(rf"connected to {second.address}:", 1, since=mark)
        self.report(f"bridge: chat across again {took:.2f} s after the first broker was killed")
        self.assertLess(took, 3.0)

        # Back to the first when it returns.
        mark = west.mark()
        first.start()
        returned = time.monotonic()
        west.wait_line(rf"connected to {first.address}:\S+ again", 15, since=mark)
        self.report(f"bridge: back on the first broker {time.monotonic() - returned:.1f} s after"
                    " its return")
        self.say(1, 4, "WEST2", "after the return")
        self.say(2, 4, "EAST2", "to the returned")
        east1.wait_for(lambda line: "after the return" in line, 5, "the line from the west")
        west1.wait_for(lambda line: "to the returned" in line, 5, "the line from the east")
        time.sleep(1.0)   # anything twice would have come by now
        crossed = [text for _, _, text in lines(east1) if text.startswith("after the kill")]
        self.assertEqual(sorted(set(crossed)), sorted(crossed), "a line shown twice on the east")
        self.assertEqual([t for _, _, t in lines(east1) if t in ("through both brokers",
                                                                 "after the return")],
                         ["through both brokers", "after the return"])
        self.assertEqual([t for _, _, t in lines(west1) if t in ("back through both",
                                                                 "to the returned")],
                         ["back through both", "to the returned"])
        self.assertIsNone(east.process.poll())
        self.assertIsNone(west.process.poll())

    def test_system_calls_are_those_the_unit_allows(self):
        # The unit's SystemCallFilter answers EPERM to any other call: a new
        # one would fail under systemd alone.
        for tool in ("strace", "systemd-analyze"):
            if shutil.which(tool) is None:
                self.skipTest(f"no {tool}")
        trace = self.workdir.path / "west.strace"
        wrapper = self.workdir.path / "traced-bridge"
        # LeakSanitizer's exit check stops the process with ptrace, which a
        # traced process cannot take twice: under strace it aborts.
        wrapper.write_text("#!/bin/sh\n"
                           'ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"\n'
                           "export ASAN_OPTIONS\n"
                           f"exec strace -f -qq -o {trace} {bh.bridge_binary()}"
                           ' "$@"\n')
        wrapper.chmod(0o755)
        real = os.environ.get("CORVELLA_BRIDGE_BIN")
        os.environ["CORVELLA_BRIDGE_BIN"] = str(wrapper)
        try:
            # Not in self.bridges: tearDown's stop would only detach strace.
            west = bh.Bridge(self.blan, self.workdir, 1, name="west").start(self.broker)
        finally:
            if real is None:
                del os.environ["CORVELLA_BRIDGE_BIN"]
            else:
                os.environ["CORVELLA_BRIDGE_BIN"] = real
        # strace leaves its tracee running when it is told to stop: the
        # bridge itself is told.
        def stop_traced(signum=signal.SIGTERM):
            if west.process.poll() is not None:
                return west.process.returncode
            pid = west.process.pid
            for child in Path(f"/proc/{pid}/task/{pid}/children").read_text().split():
                os.kill(int(child), signum)
            return west.process.wait(10)
        self.addCleanup(stop_traced, signal.SIGKILL)
        east = self.bridge(2, "east")
        west.connected(20)
        east.connected()
        west1, east1 = self.listen(1, 3, "WEST1"), self.listen(2, 3, "EAST1")
        lan.poll(lambda: "EAST1" in listed(west1) and "WEST1" in listed(east1), 10,
                 "the remote hosts listed")
        self.say(1, 4, "WEST2", "traced")
        self.say(2, 4, "EAST2", "traced back")
        west1.wait_for(lambda line: "traced back" in line, 5, "the line from the east")
        mark = west.mark()
        self.broker.stop()
        west.wait_line("lost the broker", 5, since=mark)
        self.broker.start()
        west.wait_line("connected to", 5, since=mark)
        self.assertEqual(stop_traced(), 0)
        calls = set(re.findall(r"^\d+\s+([a-z0-9_]+)\(", trace.read_text(), re.M))
        allowed = system_call_set("@system-service") - system_call_set("@privileged")
        self.report(f"bridge: {len(calls)} system calls, all in @system-service: "
                    f"{calls <= allowed}")
        self.assertGreater(len(calls), 20)
        self.assertEqual(calls - allowed, set())


if __name__ == "__main__":
    lan.main(BridgeBrokerTest)
