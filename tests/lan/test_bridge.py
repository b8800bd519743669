#!/usr/bin/env python3
"""corvella-bridge between segments of the virtual LAN, through mosquitto
on a router host, with TLS and passwords made for the run.

Segment 1 (WEST) and segment 2 (EAST), five hosts each: host 1 runs the
segment's bridge, hosts 1 and 2 are also on the router's network (host 2
for a second bridge), the others run corvella-cli copies. The copies are
the real chat core, the one the windows run; `listen --json --roster`
prints every line shown and every join and leave of its list.
"""

import json
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import bridge as bh, cli, lan  # noqa: E402

FLOOD_TOOL = Path(__file__).resolve().parents[1] / "stress" / "flood.py"
MQTT_FLOOD_TOOL = Path(__file__).resolve().parents[2] / "tools" / "corvellatest" / "mqtt_flood.py"
BRIDGES = f"{bh.TOPIC}/bridges"


def records(listener):
    return [json.loads(line) for line in listener.snapshot()]


def listed(listener):
    """The hosts a listener lists now, from its joins and leaves."""
    hosts = set()
    for record in records(listener):
        if "join" in record:
            hosts.add(record["join"])
        elif "leave" in record:
            hosts.discard(record["leave"])
    return hosts


def lines(listener):
    return [(r["from"], r["private"], r["text"]) for r in records(listener) if "text" in r]


class BridgeTest(lan.LanTestCase):

    @classmethod
    def set_up_lan(cls):
        bh.check_bridge_environment()
        cls.blan = bh.BridgedLan(2, 5, linked=2)
        cls.blan.up()
        cls.addClassCleanup(cls.blan.down)
        cls.west, cls.east = cls.blan.segments[1], cls.blan.segments[2]
        cls.broker = bh.Broker(cls.blan, cls.workdir)
        cls.broker.start()
        cls.bridges = {1: bh.Bridge(cls.blan, cls.workdir, 1, name="west"),
                       2: bh.Bridge(cls.blan, cls.workdir, 2, name="east")}

    def setUp(self):
        if self.broker.process is None or self.broker.process.poll() is not None:
            self.broker.start()
        for bridge in self.bridges.values():
            if bridge.process is None or bridge.process.poll() is not None:
                bridge.start(self.broker)
        for bridge in self.bridges.values():
            bridge.connected()
        self.listeners = []

    def tearDown(self):
        for listener in self.listeners:
            if listener.process.poll() is None:
                listener.stop()

    def listen(self, segment, host, name):
        listener = cli.Listener(self.blan.segments[segment], host, name, "--json", "--roster")
        self.listeners.append(listener.start())
        return listener

    def listen_ready(self, segment, host, name):
        """A listener that is known to hear its segment: a presence frame
        sent from the segment's peer host shows in its list first."""
        listener = self.listen(segment, host, name)
        ready = f"READY{segment}X{host}"
        frame = f"Quelmarid|S|{ready}"

        def heard():
            self.blan.segments[segment].run(5, "PEER", [lan.PEER_TOOL, "send", "--from-port", "0",
                                                        "--", frame])
            return ready in listed(listener)
        lan.poll(heard, 5, f"{name} hearing its segment", interval=0.2)
        return listener

    def say(self, segment, host, name, *argv):
        result = cli.run_cli(self.blan.segments[segment], host, name, "send", *argv)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_lines_both_ways_reach_exactly_their_hosts(self):
        # SIGINT and SIGHUP end a bridge cleanly too.
        for bridge, signum in zip(self.bridges.values(), (signal.SIGINT, signal.SIGHUP)):
            bridge.process.send_signal(signum)
            self.assertEqual(bridge.wait_exit(), 0)
        west1, west2 = self.listen(1, 3, "WEST1"), self.listen(1, 4, "WEST2")
        east1, east2 = self.listen(2, 3, "EAST1"), self.listen(2, 4, "EAST2")
        lan.poll(lambda: "WEST2" in listed(west1) and "EAST2" in listed(east1), 10,
                 "each segment listing its own")
        for bridge in self.bridges.values():
            bridge.start(self.broker)
        for bridge in self.bridges.values():
            bridge.connected()
        connected = time.monotonic()
        for listener, others in ((west1, {"EAST1", "EAST2"}), (east1, {"WEST1", "WEST2"})):
            lan.poll(lambda: others <= listed(listener), 3.2, f"{listener.hostname} listing"
                     f" {sorted(others)}")
        self.assertLess(time.monotonic() - connected, 3.0)
        # The first lines of two copies of one segment: both number 0.
        self.say(1, 5, "WEST3", "first of WEST3")
        self.say(1, 2, "WEST4", "first of WEST4")
        self.say(2, 5, "EAST3", "--to", "WEST1", "--", "to WEST1 alone")
        self.say(2, 5, "EAST3", "--to", "EAST1", "--to", "WEST2", "--", "to two segments")
        # One datagram twice in a row, and again after another line: every
        # copy, on either segment, shows it twice in all, as on one LAN.
        dup = "Quelmarid|M|7|PEER||said twice"
        peer = self.west.run(5, "PEER", [lan.PEER_TOOL, "send", "--", dup, dup,
                                         "Quelmarid|M|8|PEER||between", dup])
        self.assertEqual(peer.returncode, 0, peer.stderr)
        public = [("WEST3", False, "first of WEST3"), ("WEST4", False, "first of WEST4")]
        want = {west1: public + [("EAST3", True, "to WEST1 alone")],
                west2: public + [("EAST3", True, "to two segments")],
                east1: public + [("EAST3", True, "to two segments")],
                east2: public}
        echoed = [("PEER", False, "said twice"), ("PEER", False, "between"),
                  ("PEER", False, "said twice")]
        for listener in want:
            want[listener] = want[listener] + echoed
        for listener, expected in want.items():
            lan.poll(lambda: len(lines(listener)) >= len(expected), 5,
                     f"{listener.hostname}'s lines")
        time.sleep(1.0)   # nothing more may follow: no line twice, none misaddressed
        for listener, expected in want.items():
            self.assertEqual(lines(listener), expected, listener.hostname)

    def test_exit_and_broker_outage(self):
        west1, east1 = self.listen(1, 3, "WEST1"), self.listen(2, 3, "EAST1")
        east2 = self.listen(2, 4, "EAST2")
        lan.poll(lambda: {"EAST1", "EAST2"} <= listed(west1), 5, "WEST1 listing EAST1, EAST2")
        lan.poll(lambda: "WEST1" in listed(east1), 5, "EAST1 listing WEST1")
        # Exit: the X frame crosses, so the other segment drops it at once.
        left = time.monotonic()
        east2.stop()
        lan.poll(lambda: "EAST2" not in listed(west1), 1.0, "EAST2 leaving WEST1's list")
        self.assertLess(time.monotonic() - left, 1.0)

        pids = {s: b.process.pid for s, b in self.bridges.items()}
        self.broker.stop()
        stopped = time.monotonic()
        lan.poll(lambda: "EAST1" not in listed(west1) and "WEST1" not in listed(east1), 2.6,
                 "the remote hosts leaving")
        self.assertLess(time.monotonic() - stopped, 2.5)
        self.say(1, 5, "WEST3", "during the outage")
        west1.wait_for(lambda line: "during the outage" in line, 5, "the local line")
        for bridge in self.bridges.values():
            bridge.wait_line(r"lost the broker", 5)

        self.broker.start()
        back = time.monotonic()
        lan.poll(lambda: "EAST1" in listed(west1) and "WEST1" in listed(east1), 3.2,
                 "the remote hosts listed again")
        self.assertLess(time.monotonic() - back, 3.0)
        self.assertEqual({s: b.process.pid for s, b in self.bridges.items()}, pids)
        self.assertTrue(all(b.process.poll() is None for b in self.bridges.values()))
        self.assertNotIn("during the outage", "".join(east1.snapshot()))

    def test_a_broker_away_at_start_is_waited_for(self):
        west1 = self.listen(1, 3, "WEST1")
        self.assertEqual(self.bridges[2].stop(), 0)
        mark = self.bridges[1].mark()
        self.broker.stop()
        self.bridges[2].start(self.broker)
        self.bridges[2].wait_line(r"cannot reach the broker")
        time.sleep(1.5)   # several tries meanwhile, said once
        self.assertEqual(len([l for l in self.bridges[2].lines if "cannot reach" in l]), 1)
        self.broker.start()
        self.bridges[2].connected(5)
        self.bridges[1].connected(5, since=mark)
        self.say(2, 5, "EAST3", "after the wait")
        west1.wait_for(lambda line: "after the wait" in line, 5, "the line from the east")

    def test_second_bridge_is_refused_and_no_line_shows_twice(self):
        east1 = self.listen(2, 3, "EAST1")
        second = bh.Bridge(self.blan, self.workdir, 1, host=2, name="west-again")
        second.start(self.broker)
        self.assertEqual(second.wait_exit(), 7)
        first_address = self.west.address(1)
        second.wait_line(rf"another bridge .* at {first_address}, segment west\) already serves"
                         r".*probe")
        lan.poll(lambda: len(self.broker.retained()) == 2, 5, "the refused bridge's entry cleared")
        self.say(1, 5, "WEST3", "once only")
        east1.wait_for(lambda line: "once only" in line, 5, "the line")
        time.sleep(1.0)
        self.assertEqual([l for l in lines(east1) if l[2] == "once only"],
                         [("WEST3", False, "once only")])

    def test_kill_9_clears_the_bridges_entry(self):
        west1 = self.listen(1, 3, "WEST1")
        self.assertEqual(len(self.broker.retained()), 2)
        killed = self.bridges[2]
        killed.process.send_signal(signal.SIGKILL)
        killed.wait_exit()
        lan.poll(lambda: len(self.broker.retained()) == 1, 5, "the last will clearing the entry")
        self.say(1, 5, "WEST3", "still chatting")
        west1.wait_for(lambda line: "still chatting" in line, 5, "the local line")
        self.assertIsNone(self.bridges[1].process.poll())
        # Not refused when it comes back: nothing of the old one is left.
        killed.start(self.broker)
        killed.connected()
        self.say(2, 5, "EAST3", "east again")
        west1.wait_for(lambda line: "east again" in line, 5, "the line from the east")

    def test_refused_login_and_certificate_end_with_their_status(self):
        cases = (("wrong password", ["--user", bh.USER, "--password-file", "PASSWORD"], None, 5,
                  r"refused the login as bridge"),
                 ("unknown CA", [], "other-ca.crt", 6, r"TLS handshake .* failed"),
                 ("missing password file", ["--user", bh.USER, "--password-file",
                                            "/nonexistent/password"], None, 3, r"password file"),
                 ("password on the command line", ["--password", "x"], None, 2, r"--password-file"))
        for what, extra, cafile, status, message in cases:
            with self.subTest(what):
                bridge = bh.Bridge(self.blan, self.workdir, 2, host=2, name="probe")
                extra = [str(bridge.password_file("not-it")) if a == "PASSWORD" else a
                         for a in extra]
                bridge.start(self.broker, *extra, login=False,
                             cafile=cafile and self.broker.ca.path(cafile))
                self.assertEqual(bridge.wait_exit(), status, bridge.lines)
                bridge.wait_line(message, 1)

    def test_client_certificate_logs_in(self):
        bridge = bh.Bridge(self.blan, self.workdir, 2, host=2, name="cert")
        bridge.start(self.broker, "--broker", self.broker.url(bh.CERT_PORT),
                     "--cert", self.broker.ca.path("client.crt"),
                     "--key", self.broker.ca.path("client.key"), login=False)
        # It gets in, and is refused as a second bridge of the east.
        self.assertEqual(bridge.wait_exit(), 7, bridge.lines)

    def test_a_flood_stays_within_the_rate_bound(self):
        east1 = self.listen(2, 3, "EAST1")
        recorder = lan.Recorder(self.east, 5, self.workdir)
        recorder.start()
        bridge, east_bridge = self.bridges[1], self.east.address(1)
        before = bridge.rss_kib()
        flood = self.west.spawn(5, "FLOOD", [sys.executable, FLOOD_TOOL, "--count", "60000",
                                             "--names", "2000"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        started = time.monotonic()
        typed = []
        while flood.poll() is None or len(typed) < 3:
            text = f"calm line {len(typed)}"
            self.say(1, 4, "CALM", text)
            typed.append(text)
            time.sleep(1.05)
        out, _ = flood.communicate(timeout=30)
        self.assertEqual(flood.returncode, 0)
        for text in typed:
            east1.wait_for(lambda line, t=text: t in line, 5, f"{text!r} on the east")
        time.sleep(1.0)
        duration = time.monotonic() - started
        carried = [r for r in recorder.snapshot() if r["from"] == east_bridge
                   and "flood" in "".join(r["fields"][2:4]).lower()]
        # At most the bound, plus the one second's worth that a full bucket
        # lets through at once.
        bound = 200 * (duration + 1)
        self.report(f"bridge flood: {len(carried)} flood datagrams carried in {duration:.1f} s"
                   f" (bound {bound:.0f}); sent {json.loads(out)}")
        self.assertLessEqual(len(carried), bound)
        self.assertGreater(len(carried), 0)
        bridge.wait_line(r"held back over the rate bound of 200 .* from " +
                         self.west.address(5).replace(".", r"\."), 12)
        after = bridge.rss_kib()
        self.report(f"bridge memory: VmRSS {before} KiB before the flood, {after} KiB after")
        if not bh.bridge_sanitized():
            self.assertLess(after, before + 16 * 1024)

    def test_forged_and_stale_announcements_stop_nothing(self):
        # Any login's retained "/0" announcement made every new bridge exit
        # 7; a broker that kept a bridge's own earlier announcement made the
        # restarted bridge take itself for a rival.
        east1 = self.listen_ready(2, 3, "EAST1")
        mine = f"{BRIDGES}/{bh.INTRUDER}"
        self.addCleanup(self.broker.publish, bh.INTRUDER, mine, "", "-r")
        self.broker.publish(bh.INTRUDER, mine, "CVB1 A nowhere 192.0.2.1/0", "-r")
        # Another bridge's topic is not the intruder's to write (the ACL).
        self.broker.publish(bh.INTRUDER, f"{BRIDGES}/bridge-east",
                            f"CVB1 A ghost {self.east.address(3)}/32", "-r")
        west, east = self.bridges[1], self.bridges[2]
        self.assertEqual(west.stop(), 0)
        self.broker.publish("bridge-west", f"{BRIDGES}/bridge-west", "CVB1 A west 10.99.0.1/24",
                            "-r")
        self.assertEqual(east.stop(), 0)
        for bridge in (west, east):
            bridge.start(self.broker)
        for bridge in (west, east):
            bridge.connected()
        retained = self.broker.retained()
        self.assertEqual(retained[f"{BRIDGES}/bridge-west"], f"CVB1 A west {self.west.address(1)}/24")
        self.assertEqual(retained[f"{BRIDGES}/bridge-east"], f"CVB1 A east {self.east.address(1)}/24")
        west1 = self.listen_ready(1, 3, "WEST1")
        self.say(2, 3, "EAST1", "the ghost's address still heard")
        west1.wait_for(lambda line: "still heard" in line, 5, "EAST1's line on the west")
        self.say(1, 4, "WEST2", "and back")
        east1.wait_for(lambda line: "and back" in line, 5, "WEST2's line on the east")
        self.assertTrue(all(b.process.poll() is None for b in self.bridges.values()))

    def test_only_the_segments_own_interface_and_network_are_heard(self):
        # A datagram sent to the bridge from the broker's side was broadcast
        # on every segment.
        east1 = self.listen_ready(2, 3, "EAST1")
        outsider = lan.pack("Quelmarid|M|0|OUTSIDER||from outside").hex()
        send = ("import socket, sys\n"
                "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                "s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)\n"
                "if sys.argv[2] != '-': s.bind((sys.argv[2], 0))\n"
                "for a in sys.argv[3:]: s.sendto(bytes.fromhex(sys.argv[1]), (a, 8290))\n")
        link, lan_address = self.blan.router_address(1, 1), self.west.address(1)
        # Unicast from the router to both of the bridge host's addresses;
        # the segment's one reached over the router's link.
        self.blan.router.run(1, "ROUTER", ["ip", "route", "replace", f"{lan_address}/32", "via",
                                           link])
        sent = self.blan.router.run(1, "ROUTER", [sys.executable, "-c", send, outsider, "-", link,
                                                  lan_address])
        self.assertEqual(sent.returncode, 0, sent.stderr)
        # A host of the segment sending from an address outside its network.
        self.west.run(5, "ODD", ["ip", "addr", "add", "192.0.2.77/32", "dev", "eth0"])
        sent = self.west.run(5, "ODD", [sys.executable, "-c", send, outsider, "192.0.2.77",
                                        "255.255.255.255"])
        self.assertEqual(sent.returncode, 0, sent.stderr)
        self.say(1, 4, "WEST2", "from inside")
        east1.wait_for(lambda line: "from inside" in line, 5, "the segment's own line")
        time.sleep(0.5)
        self.assertNotIn("from outside", "".join(east1.snapshot()))

    def test_another_login_cannot_take_the_bridges_session_over(self):
        # The client id was public, and anyone connecting with it kicked the
        # bridge off; its last will made every other segment lose its hosts.
        west1, east1 = self.listen(1, 3, "WEST1"), self.listen(2, 3, "EAST1")
        lan.poll(lambda: "WEST1" in listed(east1), 5, "EAST1 listing WEST1")
        mark = self.bridges[1].mark()
        self.broker.client(bh.INTRUDER, ["mosquitto_sub", "-i", "bridge-west", "-t",
                                         f"{bh.TOPIC}/none", "-W", "2"])
        self.say(1, 4, "WEST2", "after the takeover")
        east1.wait_for(lambda line: "after the takeover" in line, 5, "the west's line")
        self.assertFalse([l for l in self.bridges[1].lines[mark:] if "lost the broker" in l])
        self.assertNotIn({"leave": "WEST1"}, [{k: r[k]} for r in records(east1) for k in r
                                              if k == "leave"])
        self.assertIn(f"{BRIDGES}/bridge-west", self.broker.retained())

    def test_a_128_mib_payload_costs_no_memory(self):
        # The announcement was split into words before its size was
        # checked: both bridges went from 9 MB to 1.35 GB.
        big = self.workdir.path / "big-payload"
        with open(big, "wb") as out:
            word = b"CVB1 A " + b"x " * 512
            for _ in range(128 * 1024 * 1024 // len(word)):
                out.write(word)
        self.addCleanup(big.unlink)
        before = {s: b.rss_kib("VmHWM") for s, b in self.bridges.items()}
        mine = f"{BRIDGES}/{bh.INTRUDER}"
        self.addCleanup(self.broker.publish, bh.INTRUDER, mine, "", "-r")
        self.broker.publish(bh.INTRUDER, mine, None, "-r", file=big)
        self.broker.publish(bh.INTRUDER, f"{bh.TOPIC}/data/{bh.INTRUDER}", None, file=big)
        west1 = self.listen_ready(1, 3, "WEST1")
        self.say(2, 5, "EAST3", "after the big one")
        west1.wait_for(lambda line: "after the big one" in line, 10, "the line from the east")
        after = {s: b.rss_kib("VmHWM") for s, b in self.bridges.items()}
        self.report(f"bridge memory: peak VmHWM {before} KiB before a 128 MiB payload, {after} KiB"
                    " after")
        self.assertTrue(all(b.process.poll() is None for b in self.bridges.values()))
        if not bh.bridge_sanitized():
            for s in self.bridges:
                self.assertLess(after[s], before[s] + 16 * 1024)

    def test_a_flood_from_the_broker_is_bounded_and_starves_nobody(self):
        # 200 000 messages from one login made a bridge broadcast 28 000
        # datagrams a second, and lines of another segment were lost.
        west1 = self.listen_ready(1, 3, "WEST1")
        recorder = lan.Recorder(self.west, 5, self.workdir)
        recorder.start()
        # Port 8290 of that host is free again for the tests after this one.
        self.addCleanup(lambda: (recorder.process.terminate(), recorder.process.wait(10)))
        before = self.bridges[1].rss_kib("VmHWM")
        ca = self.broker.ca.path("ca.crt")
        # A sanitized bridge reads the broker several times slower, and what
        # the broker cannot queue for it (max_queued_messages) it drops,
        # other segments' lines among them: there the flood is sized to fit
        # that queue, so that the path is tested, not the sanitizer's speed.
        count = 2000 if bh.bridge_sanitized() else 200000
        flood = self.blan.router.spawn(1, "ROUTER", [
            sys.executable, MQTT_FLOOD_TOOL, "--host", self.broker.address, "--port",
            str(bh.BROKER_PORT), "--cafile", ca, "--user", bh.INTRUDER, "--password", bh.PASSWORD,
            "--count", str(count)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        started = time.monotonic()
        texts = [f"line {i} beside the flood" for i in range(10)]
        for i, text in enumerate(texts):
            peer = self.east.run(5, "PEERE", [lan.PEER_TOOL, "send", "--",
                                              f"Quelmarid|M|{i}|PEERE||{text}"])
            self.assertEqual(peer.returncode, 0, peer.stderr)
            time.sleep(0.3)
        out, err = flood.communicate(timeout=120)
        self.assertEqual(flood.returncode, 0, err)
        for text in texts:
            west1.wait_for(lambda line, t=text: t in line, 10, f"{text!r} on the west")
        time.sleep(1.0)
        duration = time.monotonic() - started
        bridge = self.west.address(1)
        carried = [r for r in recorder.snapshot()
                   if r["from"] == bridge and r["fields"][2].startswith("SOUTH")]
        bound = 200 * 10 * (duration + 1)
        after = self.bridges[1].rss_kib("VmHWM")
        self.report(f"bridge broker flood: {len(carried)} of {json.loads(out)} broadcast on the "
                    f"west in {duration:.1f} s (bound {bound:.0f}); peak VmHWM {before} -> {after} KiB")
        self.assertLessEqual(len(carried), bound)

    def test_a_restarted_bridges_first_line_shows(self):
        # A restarted bridge numbered from 0 again: its first line was
        # dropped by receivers whose last line from it was number 0.
        west = self.bridges[1]
        self.assertEqual(west.stop(), 0)
        west.start(self.broker)
        west.connected()
        west1 = self.listen_ready(1, 3, "WEST1")
        self.say(2, 5, "EAST3", "before the restart")
        west1.wait_for(lambda line: "before the restart" in line, 5, "the first line")
        self.assertEqual(west.stop(), 0)
        west.start(self.broker)
        west.connected()
        self.say(2, 5, "EAST3", "after the restart")
        west1.wait_for(lambda line: "after the restart" in line, 5, "the line after the restart")


class SameSubnetTest(lan.LanTestCase):
    """Two offices on one subnet: segment 2's hosts take segment 1's
    addresses, host for host, the bridges' own included."""

    @classmethod
    def set_up_lan(cls):
        bh.check_bridge_environment()
        cls.blan = bh.BridgedLan(2, 4, linked=2)
        cls.blan.up()
        cls.addClassCleanup(cls.blan.down)
        cls.west, cls.east = cls.blan.segments[1], cls.blan.segments[2]
        for host in range(1, 5):
            namespace = f"{cls.east.prefix}-h{host}"
            for argv in (["addr", "del", f"{cls.east.address(host)}/24", "dev", "eth0"],
                         ["addr", "add", f"{cls.west.address(host)}/24", "dev", "eth0"],
                         ["route", "replace", "default", "dev", "eth0"]):
                subprocess.run(["ip", "-n", namespace, *argv], check=True, timeout=10)
        cls.east.address = cls.west.address
        cls.broker = bh.Broker(cls.blan, cls.workdir)
        cls.broker.start()

    def test_both_offices_chat_and_a_second_bridge_is_still_refused(self):
        # The second bridge exited 7: "its address is in this segment's network".
        bridges = [bh.Bridge(self.blan, self.workdir, s, name=n).start(self.broker)
                   for s, n in ((1, "west"), (2, "east"))]
        for bridge in bridges:
            bridge.connected()
        west1 = cli.Listener(self.west, 3, "WEST1", "--json", "--roster").start()
        east1 = cli.Listener(self.east, 3, "EAST1", "--json", "--roster").start()
        self.addCleanup(west1.stop)
        self.addCleanup(east1.stop)
        lan.poll(lambda: "EAST1" in listed(west1) and "WEST1" in listed(east1), 5,
                 "each office listing the other's host")
        for segment, name, text in ((1, "WEST2", "from the west"), (2, "EAST2", "from the east")):
            result = cli.run_cli(self.blan.segments[segment], 4, name, "send", text)
            self.assertEqual(result.returncode, 0, result.stderr)
        west1.wait_for(lambda line: "from the east" in line, 5, "the east's line on the west")
        east1.wait_for(lambda line: "from the west" in line, 5, "the west's line on the east")
        # A second bridge on the west: proven by what it hears there.
        second = bh.Bridge(self.blan, self.workdir, 1, host=2, name="west-again")
        second.start(self.broker)
        self.assertEqual(second.wait_exit(), 7, second.lines)
        second.wait_line(rf"another bridge .*at {self.west.address(1)}.* already serves", 1)
        self.assertTrue(all(b.process.poll() is None for b in bridges))
        for bridge in bridges:
            self.assertEqual(bridge.stop(), 0)


if __name__ == "__main__":
    lan.main(BridgeTest, SameSubnetTest)
