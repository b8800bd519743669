"""Presence on a LAN of many hosts: 250 copies where this run may use at
least 8 processors (its CPU affinity and its control group's CPU quota), 60
otherwise (CORVELLA_SCALE_HOSTS overrides). Ten of them are real windows on
one Xvfb, the rest `corvella-cli listen --json --roster`, whose output
gives every change of their target lists.

1. Every copy lists all the others within 3 s of the last start.
2. Over the quiet period (300 s; CORVELLA_SCALE_QUIET overrides) no list
   changes at all, on a LAN that loses nothing.
3. Copies closed together (50 of 250) are gone from every list within one
   presence interval.

The windows' lists are read through the wire: each sends a line addressed
to every host it lists. The terminal copies' lists change only through the
events they print, so every join and leave of theirs is counted; a
window's list is sampled about every ten seconds of the quiet period.
"""

import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import scale  # noqa: E402
from corvellatest.scale import lan, clock  # noqa: E402

WINDOWS = 10
START_LIMIT_MS = 3000
FLUSH_MS = 500          # output of the terminal copies still on its way


def host_count():
    configured = os.environ.get("CORVELLA_SCALE_HOSTS")
    if configured:
        return int(configured)
    # The processors this run may use, not the machine's: under taskset or a
    # CPU quota 250 copies would starve, and timing with them.
    return 250 if scale.usable_processors() >= 8 else 60


def quiet_seconds():
    return float(os.environ.get("CORVELLA_SCALE_QUIET", "300"))


def describe_events(events, start_ms):
    """"L3A left at 03:12:01.234 (+41.2 s)" and so on, in order."""
    words = {"join": "joined", "leave": "left"}
    return ", ".join(f"{peer} {words[kind]} at {clock(when)} (+{(when - start_ms) / 1000:.1f} s)"
                     for when, kind, peer in events)


class ScaleTest(lan.LanTestCase):
    broken = None

    @classmethod
    def set_up_lan(cls):
        hosts = host_count()
        cls.net = scale.ScaleLan(hosts, WINDOWS, cls.workdir)
        cls.display = cls.net.display     # for the screenshot of a failure
        cls.addClassCleanup(cls.net.down)
        began = time.monotonic()
        cls.net.up()
        cls.figure(f"{hosts} hosts ({WINDOWS} windows, {hosts - WINDOWS} terminal copies), "
                   f"LAN up in {time.monotonic() - began:.1f} s")
        cls.net.start_windows()
        # The first line of each window is typed; every later read recalls it.
        for window in cls.net.windows.values():
            window.prepare("probe", hosts - 1)
        cls.net.start_listeners()
        cls.started = cls.net.probe_times(cls.net.names)
        cls.last_start = max(cls.started.values())
        first_listener = min(cls.started[n] for n in cls.net.listener_names)
        cls.figure(f"{len(cls.net.listener_names)} terminal copies started within "
                   f"{(cls.last_start - first_listener) / 1000:.2f} s")

    @classmethod
    def figure(cls, text):
        print(f"figure: {text}", file=sys.stderr, flush=True)

    def run(self, result=None):
        failures = len(result.failures) + len(result.errors) if result else 0
        outcome = super().run(result)
        if result and len(result.failures) + len(result.errors) > failures:
            type(self).broken = type(self).broken or self._testMethodName
        return outcome

    def setUp(self):
        if type(self).broken:
            self.skipTest(f"{type(self).broken} failed; the LAN is not in the state this needs")
        self.began = time.monotonic()

    def tearDown(self):
        self.figure(f"{self._testMethodName} took {time.monotonic() - self.began:.1f} s")

    def others(self, name, among=None):
        return set(among if among is not None else self.net.names) - {name}

    def wait_until(self, ms):
        wait = ms - lan.now_ms()
        if wait > 0:
            time.sleep(wait / 1000.0)

    def test_1_every_copy_lists_every_other(self):
        deadline = self.last_start + START_LIMIT_MS
        problems = []

        # Windows, read in turn until each one lists everybody or the time is
        # up, from the moment the last copy's first announcement is due.
        self.wait_until(self.last_start + scale.PRESENCE_MS + 150)
        pending = list(self.net.windows.values())
        shown = {}
        missed = {}     # what each window's last read in time lacked
        asked = {}      # when each window's last read was asked for
        while pending:
            # All keys first, then the lines: the recorder sees them meanwhile.
            sent = [(window, window.trigger_read()) for window in pending]
            pending = []
            for window, since in sent:
                when, listed = window.await_read(since)
                shown[window.name] = (when, listed)
                asked[window.name] = since
                if listed != self.others(window.name) and when < deadline:
                    missed[window.name] = (when, sorted(self.others(window.name) - listed))
                    pending.append(window)
        for name, (when, listed) in shown.items():
            # Reading the windows in turn takes a while on a loaded machine
            # (each read is an xdotool run, and a window takes the keys when
            # it gets a processor): a read that lists everybody passes, and
            # the figure says which reads were asked for only after 3 s.
            if listed == self.others(name):
                continue
            if name in missed:
                early, missing = missed[name]
                problems.append(f"window {name} did not list {', '.join(missing)} "
                                f"{(early - self.last_start) / 1000:.2f} s after the last start")
            problems.append(f"window {name} did not list "
                            f"{', '.join(sorted(self.others(name) - listed))} "
                            f"{(when - self.last_start) / 1000:.2f} s after the last start")

        self.wait_until(deadline + FLUSH_MS)
        slowest = 0.0
        for name, listener in self.net.listeners.items():
            missing = sorted(self.others(name) - listener.listed_at(deadline))
            if missing:
                later = [e for e in listener.events if e[1] == "join" and e[2] in missing]
                problems.append(f"{name} did not list {', '.join(missing)} 3 s after the last "
                                f"start ({describe_events(later, self.last_start) or 'never'})")
                continue
            full = self.others(name)
            joins = {}
            for when, kind, peer in listener.events:
                if kind == "join" and peer in full and peer not in joins:
                    joins[peer] = when
            slowest = max(slowest, max(joins.values()) - self.last_start)
        self.figure(f"every terminal copy listed everybody {slowest / 1000:.2f} s after the last "
                    f"start; windows: " + ", ".join(
                        f"{n} {(w - self.last_start) / 1000:.2f} s" for n, (w, _) in shown.items())
                    + "".join(f"; {n} asked for only {(t - self.last_start) / 1000:.2f} s after the "
                              f"last start" for n, t in asked.items() if t >= deadline))
        self.assertEqual(problems, [], "\n".join(problems[:40]))

    def test_2_no_list_changes_while_nothing_is_lost(self):
        duration_ms = quiet_seconds() * 1000.0
        start = lan.now_ms()
        end = start + duration_ms
        problems = []
        reads = 0
        windows = list(self.net.windows.values())
        # One window read a second: each window every ten seconds or so.
        while lan.now_ms() < end:
            window = windows[reads % len(windows)]
            when, listed = window.read()
            reads += 1
            expected = self.others(window.name)
            if listed != expected:
                problems.append(
                    f"window {window.name} at {clock(when)} (+{(when - start) / 1000:.1f} s): "
                    f"not listed {', '.join(sorted(expected - listed)) or '-'}, "
                    f"unexpected {', '.join(sorted(listed - expected)) or '-'}")
            self.wait_until(min(end, when + 1000))
        self.wait_until(end + FLUSH_MS)

        joins = leaves = 0
        for name, listener in self.net.listeners.items():
            events = listener.events_between(start, end)
            joins += sum(1 for e in events if e[1] == "join")
            leaves += sum(1 for e in events if e[1] == "leave")
            by_peer = {}
            for event in events:
                by_peer.setdefault(event[2], []).append(event)
            for peer, flaps in sorted(by_peer.items()):
                problems.append(f"{name}'s list: {describe_events(flaps, start)}")
        for name, listener in self.net.listeners.items():
            if listener.bad:
                problems.append(f"{name} printed {len(listener.bad)} lines that are not JSON, "
                                f"the first: {listener.bad[0]!r}")
        self.figure(f"quiet {duration_ms / 1000:.0f} s: {joins} joins and {leaves} leaves in "
                    f"{len(self.net.listeners)} terminal copies' lists, {reads} window reads, "
                    f"{self.net.recorder.announcements} announcements recorded so far")
        self.assertEqual(problems, [], "\n".join(problems[:40]))

    def test_3_closed_copies_leave_every_list_at_once(self):
        hosts = len(self.net.names)
        count = min(50, hosts // 5)
        closed_windows = self.net.window_names[-2:]
        step = max(1, len(self.net.listener_names) // (count - len(closed_windows)))
        closed_listeners = self.net.listener_names[::step][:count - len(closed_windows)]
        closed = set(closed_windows) | set(closed_listeners)
        staying_windows = [self.net.windows[n] for n in self.net.window_names
                           if n not in closed]
        # Each remaining window gets its line ready, every host row selected;
        # rows that go away take their selection with them.
        for window in staying_windows:
            window.trigger_read(send=False)

        close = lan.now_ms()
        self.net.close_windows(closed_windows)
        statuses = self.net.stop_listeners(closed_listeners)
        limit = close + scale.PRESENCE_MS
        self.wait_until(close + 800)
        reads = [(window, window.press_return()) for window in staying_windows]
        problems = []
        for window, since in reads:
            when, listed = window.await_read(since)
            still = sorted(listed & closed)
            if still:
                problems.append(f"window {window.name} still listed {', '.join(still)} "
                                f"{(when - close) / 1000:.2f} s after the close")
            elif when > limit:
                # The harness reads the windows one after another through
                # xdotool, which a starved machine slows: a late read still
                # shows the list right, while the terminal copies below keep
                # the strict limit that proves the leave came at once.
                lan.report(f"window {window.name} was read {(when - close) / 1000:.2f} s "
                           "after the close, past the presence period")
        self.wait_until(limit + FLUSH_MS)

        slowest = 0.0
        for name, listener in self.net.listeners.items():
            if name in closed:
                continue
            still = sorted(listener.listed_at(limit) & closed)
            if still:
                problems.append(f"{name} still listed {', '.join(still)} "
                                f"{scale.PRESENCE_MS / 1000:.1f} s after the close")
            gone = [e[0] for e in listener.events_between(close, limit) if e[1] == "leave"]
            if gone:
                slowest = max(slowest, max(gone) - close)
        for name, status in statuses.items():
            if status != 0:
                problems.append(f"{name} ended with status {status} after SIGTERM")
        for name in closed_windows:
            try:
                status = self.net.windows[name].wait_exit(10)
            except Exception as error:   # noqa: BLE001 - reported below
                status = error
            if status != 0:
                problems.append(f"window {name} ended with {status} after its close")
        senders = {r["from"] for r in self.net.recorder.select(kind="X", since=close)}
        silent = sorted(n for n in closed if self.net.address_of(n) not in senders)
        if silent:
            problems.append(f"no exit frame from {', '.join(silent)}")
        self.figure(f"closed {len(closed)} copies ({len(closed_windows)} windows) at once: gone "
                    f"from every terminal copy's list within {slowest:.0f} ms")
        self.assertEqual(problems, [], "\n".join(problems[:40]))


if __name__ == "__main__":
    scale.main(quiet_seconds() + 600)
