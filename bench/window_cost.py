#!/usr/bin/python3
"""The window's cost: the app against a bare WebKitGTK window, started the same way.

Runs inside the environment that window_cost.sh builds (private network, Xvfb writing its
screen to a file, private session bus and keyring). Each side gets a profile of its own that
survives between its runs, so every timed start is a warm start. Both sides are measured from
outside: the time of the exec, the screen as Xvfb holds it, and /proc. Memory is the kernel's
PSS, which falls when other programs on the machine map the same libraries, and each side's PSS
as if it ran alone, which does not.

    window_cost.sh [--runs N] [--idle-seconds S] [--threads] [--also LABEL=ZEMVARI]... <zemvari> <bare_window>

Every --also adds another build of the app as a side of its own, measured in the same rounds,
so that two builds compare on the same machine at the same time.
"""

import argparse
import array
import mmap
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE_BYTES = os.sysconf("SC_PAGE_SIZE")
POLL_SECONDS = 0.005
START_TIMEOUT_SECONDS = 30
PSS_AFTER_MARKER_SECONDS = 5
EARLY_CPU_SECONDS = 10

PAGE_BACKGROUND = (0xF5, 0xF6, 0xF8)
ACCENT = (0x00, 0x86, 0x78)


@dataclass
class Probe:
    """Where a side's marker shows on screen: one exact colour inside a rectangle, seen while the
    page's background shows at a point beside it (so the view's white before its first paint
    does not count)."""

    colour: tuple
    region: tuple  # x0, y0, x1, y1 (exclusive)
    background_at: tuple  # x, y


@dataclass
class Side:
    name: str
    command: list
    env: dict
    marker: Probe


@dataclass
class Run:
    first_paint: float = 0.0
    marker: float = 0.0
    pss_kib: dict = field(default_factory=dict)  # process name: PSS
    anon_kib: int = 0  # the anonymous part of the PSS, which other programs' processes never share
    alone_kib: float | None = None  # the PSS as if no other program ran (see side_alone_pss_kib)
    early_cpu: float = 0.0
    idle_cpu: float = 0.0
    idle_seconds: float = 0.0
    threads: dict = field(default_factory=dict)  # "process/thread": CPU-s in the first seconds
    idle_threads: dict = field(default_factory=dict)  # "process/thread": CPU-s in the idle window

    @property
    def total_pss_mib(self):
        return sum(self.pss_kib.values()) / 1024

    @property
    def alone_pss_mib(self):
        return None if self.alone_kib is None else self.alone_kib / 1024

    @property
    def idle_percent(self):
        return 100 * self.idle_cpu / self.idle_seconds


# The app's first Overview section: its white card begins below the refresh row, inside the
# container's 32 px padding; the shell alone leaves this area bare.
APP_FIRST_SECTION = Probe((0xFF, 0xFF, 0xFF), (40, 230, 860, 260), (16, 245))


class Screen:
    """The X screen as Xvfb keeps it in its -fbdir file (XWD layout, 32 bits per pixel)."""

    def __init__(self, path):
        self.path = path
        self.file = open(path, "rb")
        self.map = mmap.mmap(self.file.fileno(), 0, access=mmap.ACCESS_READ)
        (header_size,) = struct.unpack(">I", self.map[:4])
        order = ">" if header_size < 4096 else "<"
        fields = struct.unpack(order + "25I", self.map[:100])
        header_size, bits_per_pixel, self.bytes_per_line = fields[0], fields[11], fields[12]
        self.width, self.height = fields[4], fields[5]
        red_mask, ncolours = fields[14], fields[19]
        if bits_per_pixel != 32 or red_mask != 0xFF0000:
            raise SystemExit(f"window_cost: expected a 24-bit Xvfb screen, got {bits_per_pixel} bpp")
        self.offset = header_size + 12 * ncolours

    def _pixel_bytes(self, colour):
        red, green, blue = colour
        return bytes((blue, green, red))

    def pixel(self, x, y):
        at = self.offset + y * self.bytes_per_line + 4 * x
        blue, green, red = self.map[at : at + 3]
        return (red, green, blue)

    def holds(self, probe):
        if self.pixel(*probe.background_at) != PAGE_BACKGROUND:
            return False
        x0, y0, x1, y1 = probe.region
        wanted = self._pixel_bytes(probe.colour)
        for y in range(y0, y1):
            row = self.offset + y * self.bytes_per_line
            start, end = row + 4 * x0, row + 4 * x1
            at = self.map.find(wanted, start, end)
            while at != -1:
                if (at - row) % 4 == 0:
                    return True
                at = self.map.find(wanted, at + 1, end)
        return False


def proc_stat(pid):
    """(parent pid, CPU-s of the live process and its reaped children, start tick) or None."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2 :].split()
    ticks = sum(int(value) for value in fields[11:15])
    return int(fields[1]), ticks / CLOCK_TICKS, int(fields[19])


def process_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def process_tree(root):
    """The root and every live descendant."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = proc_stat(int(entry))
            if stat:
                children.setdefault(stat[0], []).append(int(entry))
    tree, queue = [], [root]
    while queue:
        pid = queue.pop()
        tree.append(pid)
        queue.extend(children.get(pid, []))
    return tree


def tree_cpu_seconds(pids):
    return sum(stat[1] for stat in map(proc_stat, pids) if stat)


def pss_kib(pid, field="Pss:"):
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith(field):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def mapped_file_frames(pid):
    """The page frames of the files and shared memory that a process has resident (pagemap gives
    frames to root only; None otherwise)."""
    frames = set()
    try:
        with open(f"/proc/{pid}/smaps") as smaps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
            start = end = inode = 0
            for line in smaps:
                head = line.split(maxsplit=6)
                if "-" in head[0] and len(head) >= 5 and head[4].isdigit():
                    first, last = head[0].split("-")
                    start, end, inode = int(first, 16), int(last, 16), int(head[4])
                elif head[0] == "Rss:" and inode and int(head[1]):
                    pagemap.seek(start // PAGE_BYTES * 8)
                    entries = array.array("Q", pagemap.read((end - start) // PAGE_BYTES * 8))
                    # present (bit 63) and a file page or shared memory (bit 61): private copies
                    # of file pages are anonymous memory, counted with it
                    frames.update(entry & ((1 << 55) - 1) for entry in entries if entry >> 61 & 0b101 == 0b101)
    except OSError:
        return set()
    return None if frames == {0} else frames


def side_alone_pss_kib(pids):
    """The side's PSS as if no other program ran: its anonymous memory (each process's own), and
    every resident page of a file or of shared memory shared out among the side's processes that
    map it, but not among other programs' (as the kernel's PSS does, so that it moves with what
    else runs on the machine). None when the frames cannot be read."""
    mappers = {}
    anonymous = 0
    for pid in pids:
        anonymous += pss_kib(pid, "Pss_Anon:")
        frames = mapped_file_frames(pid)
        if frames is None:
            return None
        for frame in frames:
            mappers[frame] = mappers.get(frame, 0) + 1
    return anonymous + sum(1 / count for count in mappers.values()) * PAGE_BYTES / 1024


def thread_cpu(pids):
    seconds = {}
    for pid in pids:
        owner = process_name(pid)
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tasks:
            try:
                text = Path(f"/proc/{pid}/task/{tid}/stat").read_text()
            except OSError:
                continue
            name = text[text.index("(") + 1 : text.rindex(")")]
            fields = text[text.rindex(")") + 2 :].split()
            key = f"{owner}/{name}"
            seconds[key] = seconds.get(key, 0) + (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    return seconds


def stop(process, pids, log):
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    # the web and network processes leave once their UI process is gone; wait for them (10 s)
    deadline = time.monotonic() + 10
    starts = {pid: proc_stat(pid) for pid in pids}
    while time.monotonic() < deadline:
        # one read per process: it may end between two
        alive = [pid for pid, stat in starts.items() if stat and (now := proc_stat(pid)) and now[2] == stat[2]]
        if not alive:
            return
        time.sleep(0.05)
    for pid in alive:
        print(f"window_cost: {log}: process {pid} outlived its window; killing it", file=sys.stderr)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass  # it ended after all


def wait_until(moment):
    delay = moment - time.monotonic()
    if delay > 0:
        time.sleep(delay)


def measure(side, screen, idle_seconds, log_dir, run_index, screenshot=None):
    log = log_dir / f"{side.name}-{run_index}.log"
    run = Run(idle_seconds=idle_seconds)
    with open(log, "wb") as output:
        exec_at = time.monotonic()
        process = subprocess.Popen(side.command, env=side.env, stdout=output, stderr=subprocess.STDOUT)
    pids = [process.pid]
    try:
        deadline = exec_at + START_TIMEOUT_SECONDS
        bottom = (450, 690)
        while not run.marker:
            now = time.monotonic()
            if now > deadline or process.poll() is not None:
                raise SystemExit(f"window_cost: {side.name} showed no marker within {START_TIMEOUT_SECONDS} s (see {log})")
            if not run.first_paint and screen.pixel(*bottom) == PAGE_BACKGROUND:
                run.first_paint = now - exec_at
            if screen.holds(side.marker):
                run.marker = now - exec_at
                run.first_paint = run.first_paint or run.marker
            time.sleep(POLL_SECONDS)

        wait_until(exec_at + run.marker + PSS_AFTER_MARKER_SECONDS)
        pids = process_tree(process.pid)
        run.pss_kib = {}
        for pid in pids:
            name = process_name(pid)
            run.pss_kib[name] = run.pss_kib.get(name, 0) + pss_kib(pid)
            run.anon_kib += pss_kib(pid, "Pss_Anon:")
        run.alone_kib = side_alone_pss_kib(pids)

        wait_until(exec_at + EARLY_CPU_SECONDS)
        pids = process_tree(process.pid)
        run.early_cpu = tree_cpu_seconds(pids)
        run.threads = thread_cpu(pids)
        wait_until(exec_at + EARLY_CPU_SECONDS + idle_seconds)
        pids = process_tree(process.pid)
        run.idle_cpu = tree_cpu_seconds(pids) - run.early_cpu
        late = thread_cpu(pids)
        run.idle_threads = {name: late[name] - run.threads.get(name, 0) for name in late}
        if screenshot:
            subprocess.run(["convert", f"xwd:{screen.path}", "-crop", "900x700+0+0", str(screenshot)], check=True)
    finally:
        stop(process, process_tree(process.pid) if process.poll() is None else pids, side.name)
    return run


def profile(root, name):
    """XDG folders of one side, kept for all its runs."""
    env = dict(os.environ)
    for variable, leaf in [("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                           ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")]:
        path = root / name / leaf
        path.mkdir(parents=True, exist_ok=True, mode=0o700)
        env[variable] = str(path)
    for variable in list(env):
        if variable.startswith("WEBKIT_"):
            del env[variable]
    return env


def script_size(path):
    """The page's script as the app serves it: its bytes, and its bytes as brotli stores them."""
    raw = Path(path).read_bytes()
    stored = subprocess.run(["brotli", "-c", "-q", "11", str(path)], check=True, capture_output=True).stdout
    return len(raw), len(stored)


def summary(label, values, unit=""):
    values = sorted(values)
    return (f"  {label:<42} min {values[0]:8.2f}{unit}  median {statistics.median(values):8.2f}{unit}"
            f"  max {values[-1]:8.2f}{unit}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--threads", action="store_true", help="print the busiest threads of each side")
    parser.add_argument("--also", action="append", default=[], metavar="LABEL=ZEMVARI",
                        help="another build of the app, measured in the same rounds")
    parser.add_argument("--artifacts", default=str(REPO / "artifacts"), help="where the warm-up screenshots go")
    parser.add_argument("--screen-file", required=True)
    parser.add_argument("app")
    parser.add_argument("bare")
    options = parser.parse_args()

    root = Path(os.environ.get("XDG_RUNTIME_DIR", "/tmp")) / "window-cost"
    shutil.rmtree(root, ignore_errors=True)
    log_dir = root / "logs"
    log_dir.mkdir(parents=True)

    builds = [("app", options.app)] + [tuple(also.split("=", 1)) for also in options.also]
    labels = [label for label, _ in builds]
    if "bare" in labels or len(set(labels)) != len(labels) or any(len(build) != 2 for build in builds):
        raise SystemExit("window_cost: each --also needs a label of its own (not app or bare) and a program")
    apps = []
    for label, program in builds:
        app_env = profile(root, label)
        state_dir = Path(app_env["XDG_DATA_HOME"]) / "dev.pellack.zemvari.windows"
        state_dir.mkdir(parents=True)
        shutil.copy(REPO / "samples" / "state.json", state_dir / "state.json")
        apps.append(Side(label, [os.path.abspath(program)], app_env, APP_FIRST_SECTION))
    bare = Side("bare", [os.path.abspath(options.bare)], profile(root, "bare"),
                Probe(ACCENT, (60, 200, 260, 240), (30, 220)))
    sides = apps + [bare]

    screen = Screen(options.screen_file)
    print(f"screen {screen.width}x{screen.height}; {options.runs} runs per side, idle window {options.idle_seconds:g} s; "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
    for app in apps:
        script = root / f"{app.name}-script.js"
        subprocess.run(["node", str(HERE / "window_cost_seed.mjs"), app.command[0], str(script)], env=app.env,
                       check=True, stdout=subprocess.DEVNULL)
        raw, stored = script_size(script)
        print(f"{app.name}: page script {raw} bytes, {stored} bytes brotli ({app.command[0]})")
    # one untimed start of each side fills the caches and proves that every side shows its marker;
    # its screenshot shows what the marker found
    Path(options.artifacts).mkdir(parents=True, exist_ok=True)
    for side in sides:
        measure(side, screen, 0, log_dir, "warm-up", Path(options.artifacts) / f"window-cost-{side.name}.png")

    results = {side.name: [] for side in sides}
    for index in range(options.runs):
        # each round starts with another side, so that no side always follows the same one
        order = sides[index % len(sides):] + sides[:index % len(sides)]
        for side in order:
            run = measure(side, screen, options.idle_seconds, log_dir, index)
            results[side.name].append(run)
            print(f"run {index + 1} {side.name:<4}: paint {run.first_paint:5.2f} s, section {run.marker:5.2f} s, "
                  f"PSS {run.total_pss_mib:6.1f} MiB ({', '.join(f'{n} {k / 1024:.0f}' for n, k in sorted(run.pss_kib.items()))}; "
                  f"anonymous {run.anon_kib / 1024:.0f}; alone {run.alone_pss_mib or 0:.1f}), "
                  f"CPU 0-{EARLY_CPU_SECONDS} s {run.early_cpu:5.2f} s, idle {run.idle_percent:5.2f} %; "
                  f"load average {os.getloadavg()[0]:.1f}", flush=True)
            if options.threads:
                for title, threads in [(f"first {EARLY_CPU_SECONDS} s", run.threads), ("idle", run.idle_threads)]:
                    busiest = sorted(threads.items(), key=lambda item: -item[1])[:6]
                    print(f"      {title}: " + ", ".join(f"{name} {seconds:.2f}" for name, seconds in busiest))

    for app in apps:
        pairs = list(zip(results[app.name], results["bare"]))
        print(f"\n{app.name} against bare window, per run (interleaved):")
        print(summary("start to first section / to marker (ratio)", [a.marker / b.marker for a, b in pairs]))
        print(summary("start to first paint (ratio)", [a.first_paint / b.first_paint for a, b in pairs]))
        print(summary("total PSS (ratio)", [a.total_pss_mib / b.total_pss_mib for a, b in pairs]))
        print(summary(f"total PSS, {app.name} minus bare", [a.total_pss_mib - b.total_pss_mib for a, b in pairs], " MiB"))
        print(summary(f"anonymous PSS, {app.name} minus bare", [(a.anon_kib - b.anon_kib) / 1024 for a, b in pairs], " MiB"))
        if all(a.alone_kib is not None and b.alone_kib is not None for a, b in pairs):
            print(summary(f"PSS of the side alone, {app.name} minus bare",
                          [a.alone_pss_mib - b.alone_pss_mib for a, b in pairs], " MiB"))
        print(summary(f"CPU in the first {EARLY_CPU_SECONDS} s (ratio)", [a.early_cpu / max(b.early_cpu, 0.01) for a, b in pairs]))
        print(summary(f"idle CPU over {options.idle_seconds:g} s, {app.name} minus bare",
                      [a.idle_percent - b.idle_percent for a, b in pairs], " %"))
    print("absolute figures:")
    for name, runs in results.items():
        print(summary(f"{name}: start to marker", [r.marker for r in runs], " s"))
        print(summary(f"{name}: total PSS", [r.total_pss_mib for r in runs], " MiB"))
        if all(r.alone_kib is not None for r in runs):
            print(summary(f"{name}: PSS of the side alone", [r.alone_pss_mib for r in runs], " MiB"))
        print(summary(f"{name}: CPU in the first {EARLY_CPU_SECONDS} s", [r.early_cpu for r in runs], " s"))
        print(summary(f"{name}: idle CPU", [r.idle_percent for r in runs], " %"))


if __name__ == "__main__":
    main()
