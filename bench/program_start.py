#!/usr/bin/python3
"""Start and idle figures of the main program against a minimal tray program.

Run inside a private session bus and X server of its own:

    dbus-run-session -- xvfb-run -a /usr/bin/python3 bench/program_start.py \
        "build/bundle/Vorlix Rovanta Dizidov.app/Contents/MacOS/RovantaDizidov" \
        build/bench/bin/MinimalTrayProgram [rounds] [idle seconds] [earlier build of the program]

For each program: the time from the start to the tray icon registered with the
StatusNotifier host peer (tests/peers/status_notifier_host.py), as the median
of the rounds (each round a fresh HOME, the program stopped by its process
id; the programs take turns within each round); then, in one more run, the
CPU time used while idle over the given seconds (default 60), the wake-ups
per second (context switches of all its threads), the RSS and PSS at the end,
its threads, and whether the graphics driver (Mesa, LLVM) or the web engine
is loaded. An earlier build of the main program, when given, is measured in
the same run as a third program. The main program's internet test asks a
closed port of 127.0.0.1; nothing leaves the machine.
"""
import glob
import os
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HOST = os.path.join(HERE, "..", "tests", "peers", "status_notifier_host.py")
TICKS = os.sysconf("SC_CLK_TCK")


class Host:
    def __init__(self):
        self.process = subprocess.Popen(["/usr/bin/python3", HOST], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        self.wait_for("READY", 30)

    def wait_for(self, prefix, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.05)
            if ready:
                line = self.process.stdout.readline()
                if line.startswith(prefix):
                    return line
        return None

    def stop(self):
        self.process.stdin.write("quit\n")
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()


def environment(home):
    env = dict(os.environ)
    share = os.path.join(home, ".local", "share")
    prefs = os.path.join(share, "Vorlix", "LODGE3")
    os.makedirs(prefs, exist_ok=True)
    with open(os.path.join(prefs, "prefs.ini"), "w") as f:
        f.write("[Environment]\nInternetTestUrl=http://127.0.0.1:9/\n")
    tmp = os.path.join(home, "tmp")
    os.makedirs(tmp, exist_ok=True)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=share,
               XDG_CACHE_HOME=os.path.join(home, ".cache"), TMPDIR=tmp, QT_QPA_PLATFORM="xcb")
    return env


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def memory_kb(pid):
    values = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            parts = line.split()
            if parts[0] in ("Rss:", "Pss:"):
                values[parts[0][:-1]] = int(parts[1])
    return values


def wakeups(pid):
    total = 0
    for status in glob.glob("/proc/%d/task/*/status" % pid):
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def loaded(pid):
    with open("/proc/%d/maps" % pid) as f:
        maps = f.read()
    names = []
    if "libgallium" in maps or "swrast_dri" in maps or "libLLVM" in maps:
        names.append("graphics driver")
    if "libQt5WebEngineCore" in maps:
        names.append("web engine")
    return ", ".join(names) if names else "neither driver nor web engine"


def threads(pid):
    names = []
    for comm in glob.glob("/proc/%d/task/*/comm" % pid):
        try:
            with open(comm) as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return len(names), sum(1 for name in names if name.startswith("llvmpipe"))


def start(host, program, home):
    begin = time.monotonic()
    process = subprocess.Popen([program, "-startwithoutDA"], env=environment(home),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    registered = host.wait_for("REGISTERED", 60)
    return process, (time.monotonic() - begin) if registered else None


def stop(process):
    os.kill(process.pid, signal.SIGTERM)
    try:
        process.wait(30)
    except subprocess.TimeoutExpired:
        os.kill(process.pid, signal.SIGKILL)
        process.wait()


def idle_figures(host, program, idle):
    with tempfile.TemporaryDirectory() as home:
        process, _ = start(host, program, home)
        time.sleep(5)  # past the start
        before = cpu_seconds(process.pid)
        switches = wakeups(process.pid)
        time.sleep(idle)
        used = cpu_seconds(process.pid) - before
        woken = wakeups(process.pid) - switches
        memory = memory_kb(process.pid)
        count, llvmpipe = threads(process.pid)
        libraries = loaded(process.pid)
        stop(process)
    host.wait_for("-", 2)
    return used, woken, memory, count, llvmpipe, libraries


def main():
    program, peer = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    idle = int(sys.argv[4]) if len(sys.argv) > 4 else 60
    programs = [("RovantaDizidov", os.path.abspath(program))]
    if len(sys.argv) > 5:
        programs.append(("RovantaDizidov before", os.path.abspath(sys.argv[5])))
    programs.append(("MinimalTrayProgram", os.path.abspath(peer)))
    with open("/proc/loadavg") as f:
        print("load average %s" % " ".join(f.read().split()[:3]), flush=True)
    host = Host()
    times = {name: [] for name, _ in programs}
    for _ in range(rounds):
        for name, path in programs:
            with tempfile.TemporaryDirectory() as home:
                process, seconds = start(host, path, home)
                stop(process)
                if seconds is not None:
                    times[name].append(seconds)
                host.wait_for("-", 2)  # the host's lines about the item that went
    for name, path in programs:
        used, woken, memory, count, llvmpipe, libraries = idle_figures(host, path, idle)
        median = "%.0f ms" % (statistics.median(times[name]) * 1000) if times[name] else "no registration"
        print("%-22s start to tray registration: median %s of %d; idle CPU %.2f %% of a core and %.1f wake-ups/s "
              "over %d s; RSS %d KiB, PSS %d KiB; %d threads (%d llvmpipe); %s" %
              (name, median, len(times[name]), 100 * used / idle, woken / idle, idle, memory.get("Rss", 0),
               memory.get("Pss", 0), count, llvmpipe, libraries), flush=True)
    host.stop()


if __name__ == "__main__":
    main()
