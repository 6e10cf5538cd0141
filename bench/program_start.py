#!/usr/bin/python3
"""Start and idle figures of the main program against a minimal tray program.

Run inside a private session bus and X server of its own:

    dbus-run-session -- xvfb-run -a /usr/bin/python3 bench/program_start.py \
        "build/bundle/Vorlix Rovanta Dizidov.app/Contents/MacOS/RovantaDizidov" \
        build/bench/bin/MinimalTrayProgram [rounds] [idle seconds]

For each program: the time from the start to the tray icon registered with the
StatusNotifier host peer (tests/peers/status_notifier_host.py), as the median
of the rounds (each round a fresh HOME, the program stopped by its process
id); then, in one more run, the CPU time used while idle over the given
seconds (default 60) and the RSS and PSS at the end. The main program's
internet test asks a closed port of 127.0.0.1; nothing leaves the machine.
"""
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


def measure(name, program, rounds, idle):
    host = Host()
    times = []
    for _ in range(rounds):
        with tempfile.TemporaryDirectory() as home:
            process, seconds = start(host, program, home)
            stop(process)
            if seconds is not None:
                times.append(seconds)
            host.wait_for("-", 2)  # the host's lines about the item that went
    with tempfile.TemporaryDirectory() as home:
        process, _ = start(host, program, home)
        time.sleep(5)  # past the start
        before = cpu_seconds(process.pid)
        time.sleep(idle)
        used = cpu_seconds(process.pid) - before
        memory = memory_kb(process.pid)
        stop(process)
    host.stop()
    median = "%.0f ms" % (statistics.median(times) * 1000) if times else "no registration"
    print("%-20s start to tray registration: median %s of %d; idle CPU %.2f %% of a core over %d s; "
          "RSS %d KiB, PSS %d KiB" % (name, median, len(times), 100 * used / idle, idle, memory.get("Rss", 0),
                                      memory.get("Pss", 0)), flush=True)


def main():
    program, peer = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    idle = int(sys.argv[4]) if len(sys.argv) > 4 else 60
    measure("RovantaDizidov", os.path.abspath(program), rounds, idle)
    measure("MinimalTrayProgram", os.path.abspath(peer), rounds, idle)


if __name__ == "__main__":
    main()
