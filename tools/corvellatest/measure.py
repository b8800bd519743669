"""What the benchmarks measure of a process (memory, CPU, context switches,
threads, from /proc), a program started on a LAN host and timed to its
window, the build they measure, and their tables."""

import os
import re
import subprocess
import sys
import time
from pathlib import Path

from .env import ROOT, log, program_env, usable_processors

MiB = 1024.0 * 1024.0


def build(build_dir, targets, no_build=False):
    """Builds targets in build_dir (configured RelWithDebInfo when new),
    unless no_build; warns when the build is not an optimised one."""
    build_dir = Path(build_dir).resolve()
    cache = build_dir / "CMakeCache.txt"
    if not no_build:
        if not cache.exists():
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
                            "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True,
                           stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", *targets], check=True,
                       stdout=subprocess.DEVNULL)
    if cache.exists():
        text = cache.read_text(errors="replace")
        kind = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", text, re.M)
        sanitize = re.search(r"^CORVELLA_SANITIZE:\w+=(.*)$", text, re.M)
        if not kind or kind.group(1) not in ("Release", "RelWithDebInfo"):
            log(f"warning: {build_dir} is not an optimised build")
        if sanitize and sanitize.group(1):
            log(f"warning: {build_dir} is a sanitizer build ({sanitize.group(1)})")
    return build_dir


def need_binaries(binaries, hint):
    """Exits naming the first of binaries ({name: path}) that is missing."""
    for name, path in binaries.items():
        if not os.access(path, os.X_OK):
            sys.exit(f"no {name} at {path} ({hint})")
    return binaries


def table(head, rows, left=1):
    """A Markdown table: the first `left` columns flush left, the rest
    flush right."""
    widths = [max(len(row[n]) for row in [head, *rows]) for n in range(len(head))]
    out = ["| " + " | ".join(cell.ljust(widths[n]) for n, cell in enumerate(head)) + " |",
           "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    for row in rows:
        out.append("| " + " | ".join(cell.ljust(widths[n]) if n < left else cell.rjust(widths[n])
                                     for n, cell in enumerate(row)) + " |")
    return "\n".join(out)


def memory(pid):
    """VmRSS and RssAnon of pid, in bytes, or None once it is gone."""
    try:
        text = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return None
    return {key: value * 1024 for key, value in numbers(text, ("VmRSS", "RssAnon")).items()}


def read_ints(path, keys):
    """numbers() of a /proc file; none when it cannot be read."""
    try:
        return numbers(Path(path).read_text(), keys)
    except OSError:
        return {}


def numbers(text, keys):
    """The first number of each line that starts with one of keys and a colon."""
    values = {}
    for line in text.splitlines():
        name, _, rest = line.partition(":")
        if name in keys:
            values[name] = int(rest.split()[0])
    return values


def task_counters(pid):
    """Context switches, on-CPU nanoseconds and name of each thread, by thread id."""
    counters = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return counters
    for task in tasks:
        counts = read_ints(f"/proc/{pid}/task/{task}/status",
                           ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"))
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as source:
                run_ns = int(source.read().split()[0])
            with open(f"/proc/{pid}/task/{task}/comm") as source:
                name = source.read().strip()
        except (OSError, ValueError, IndexError):
            continue
        counters[task] = (sum(counts.values()), run_ns, name)
    return counters


def sample(pid):
    """Memory, process CPU time and thread count of a process, now."""
    status = read_ints(f"/proc/{pid}/status", ("VmRSS", "RssAnon", "Threads"))
    rollup = read_ints(f"/proc/{pid}/smaps_rollup", ("Pss",))
    with open(f"/proc/{pid}/stat") as source:
        fields = source.read().rsplit(")", 1)[1].split()
    # utime and stime of the process include the threads that have ended.
    cpu_ms = (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")
    return {"t": time.monotonic_ns(), "rss": status.get("VmRSS", 0) * 1024,
            "anon": status.get("RssAnon", 0) * 1024, "pss": rollup.get("Pss", 0) * 1024,
            "cpu_ms": cpu_ms, "threads": status.get("Threads", 0)}


class Instance:
    """One program on one host and its display (a Display), started
    through bench_mapwatch, which times its window and focuses it."""

    serial = 0

    def __init__(self, lan, program, run, host, hostname, display, workdir, binaries, focus):
        self.program = program
        self.run = run
        Instance.serial += 1
        self.home = Path(workdir) / f"h{host}-{Instance.serial}"
        env = program_env(self.home, display, XDG_CACHE_HOME=str(Path(workdir) / "cache"),
                          QT_QPA_PLATFORM="xcb", NO_AT_BRIDGE="1")
        watch = [binaries["bench_mapwatch"], *(["--focus"] if focus else []), "--timeout", "30",
                 "--", binaries[program]]
        self.output = open(self.home / "program.log", "wb")
        self.process = subprocess.Popen(lan.command(host, hostname, watch), env=env,
                                        cwd=str(self.home), stdout=subprocess.PIPE,
                                        stderr=self.output, text=True)
        line = self.process.stdout.readline()
        match = re.match(r"pid=(\d+) exec_ns=(\d+) map_ns=(\d+)", line)
        if not match:
            self.process.wait()
            raise RuntimeError(f"{program} did not map a window (log: {self.home})")
        self.pid = int(match.group(1))
        self.exec_ns = int(match.group(2))
        self.startup_ms = (int(match.group(3)) - self.exec_ns) / 1e6
        self.samples = []
        # Per thread, the counters when the idle window opened and the last
        # ones seen since: a thread that ends inside the window (Qt's pool
        # threads do, 30 s after their last job) still counts up to its end.
        self.opening = None
        self.latest = {}

    def in_window(self):
        return len(self.samples) == 1

    def track(self):
        self.latest.update(task_counters(self.pid))

    def take_sample(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"{self.program} run {self.run} ended early (log: {self.home})")
        self.track()
        self.samples.append(sample(self.pid))
        if self.opening is None:
            self.opening = dict(self.latest)

    def stop(self):
        try:
            os.kill(self.pid, 15)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            try:
                os.kill(self.pid, 9)
            except ProcessLookupError:
                pass
            self.process.wait()
        self.process.stdout.close()
        self.output.close()

    def figures(self):
        first, last = self.samples
        minute = 60e9 / (last["t"] - first["t"])
        return {"startup_ms": self.startup_ms,
                "rss5": first["rss"] / MiB, "anon5": first["anon"] / MiB,
                "pss5": first["pss"] / MiB,
                "rss65": last["rss"] / MiB, "anon65": last["anon"] / MiB,
                "pss65": last["pss"] / MiB,
                "cpu_ms": (last["cpu_ms"] - first["cpu_ms"]) * minute,
                "run_ms": self.window_delta(1) / 1e6 * minute,
                "ctxsw": self.window_delta(0) * minute,
                "threads": last["threads"]}

    def by_thread(self):
        """Context switches and on-CPU ms per minute of the idle window, by
        thread name (threads of one name summed)."""
        first, last = self.samples
        minute = 60e9 / (last["t"] - first["t"])
        named = {}
        seen = {}
        # Threads that share a name are told apart by the order they started in.
        for task, value in sorted(self.latest.items(), key=lambda item: int(item[0])):
            seen[value[2]] = seen.get(value[2], 0) + 1
            name = value[2] if seen[value[2]] == 1 else f"{value[2]}#{seen[value[2]]}"
            opening = self.opening.get(task, (0, 0))
            switches, run_ms = named.get(name, (0.0, 0.0))
            named[name] = (switches + (value[0] - opening[0]) * minute,
                           run_ms + (value[1] - opening[1]) / 1e6 * minute)
        return {name: [round(s, 1), round(r, 2)] for name, (s, r) in sorted(named.items())}

    def window_delta(self, counter):
        return sum(value[counter] - self.opening.get(task, (0, 0))[counter]
                   for task, value in self.latest.items())


def wait_until(due_ns, instances):
    while True:
        left = (due_ns - time.monotonic_ns()) / 1e9
        if left <= 0:
            return
        time.sleep(min(left, 0.5))
        for instance in instances:
            if instance.in_window():
                instance.track()



class MachineNote:
    """The load around a benchmark and the processors it may use: what a
    reader needs to judge its CPU figures."""

    def __init__(self):
        self.load = os.getloadavg()[0]
        self.started = time.monotonic()

    def note(self):
        return (f"Load average (1 min) {self.load:.1f} before, {os.getloadavg()[0]:.1f} after; "
                f"{usable_processors():g} processors usable; "
                f"{time.monotonic() - self.started:.0f} s in all.")


def host_counters(net, index):
    """Received packets and bytes on eth0, UDP datagrams and receive-buffer
    drops, of one host's namespace."""
    script = ("cat /sys/class/net/eth0/statistics/rx_packets "
              "/sys/class/net/eth0/statistics/rx_bytes; grep '^Udp:' /proc/net/snmp")
    out = subprocess.run(net.command(index, "COUNT", ["sh", "-c", script]), check=True,
                         capture_output=True, text=True, timeout=10).stdout.split("\n")
    names, values = out[2].split()[1:], [int(v) for v in out[3].split()[1:]]
    udp = dict(zip(names, values))
    return {"packets": int(out[0]), "bytes": int(out[1]),
            "datagrams": udp["InDatagrams"], "drops": udp["RcvbufErrors"]}
