#!/usr/bin/python3
"""The main program next to a mounted file system that stops answering.

Run as root (it mounts, in a mount namespace of its own) inside a private
session bus and X server:

    dbus-run-session -- xvfb-run -a /usr/bin/python3 bench/stalled_mount.py \
        "build/bundle/Vorlix Rovanta Dizidov.app" build/tests/bin/rd_stalling_fs [stall seconds] [type]

The stalled file system is the stalling FUSE peer (tests/peers/stalling_fs.c),
whose every answer takes the given seconds (default 40); its type is a FUSE
share ("fuse.stalling", the default) or, with "fuseblk", a block-device FUSE
volume on a loop device (as an NTFS or exFAT stick is mounted). Two runs:
the stalled mount present at the program's start, and mounted while the
program runs. In each run the program starts with a fresh HOME; its tray
icon is asked for its title over the session bus every half second (5 s
call timeout) from the moment it registers (tests/peers/status_notifier_host.py
plays the tray host); 3 s after the start (or after the stalled mount) a
card volume (tmpfs) is mounted, and the time until the program's log reports
it (the volume manager's "NotifyNew" line with its path) is taken; then
SIGTERM, and the time until the program has ended (SIGKILL after 120 s).
Figures: the time to the icon's registration, the slowest tray answer and
the count of calls that got no answer within 5 s, the time to the card's
report, and the time SIGTERM took. The program's internet test asks a closed
port of 127.0.0.1; nothing leaves the machine.
"""
import os
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
HOST = os.path.join(HERE, "..", "tests", "peers", "status_notifier_host.py")
ITEM = "org.kde.StatusNotifierItem"
PROPS = "org.freedesktop.DBus.Properties"


def reexec_isolated():
    if os.environ.get("RD_STALLED_MOUNT_NS") == "1":
        return
    if os.getuid() != 0:
        sys.exit("needs root: the bench mounts file systems in a mount namespace of its own")
    env = dict(os.environ, RD_STALLED_MOUNT_NS="1")
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv, env)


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
                    return line.strip()
        return None

    def stop(self):
        self.process.stdin.write("quit\n")
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            os.kill(self.process.pid, signal.SIGKILL)
            self.process.wait()


class StallingMount:
    """The stalling FUSE peer mounted at a folder; stopped by its pid."""

    def __init__(self, peer, folder, delay_file, kind):
        self.folder = folder
        self.loop = None
        os.makedirs(folder, exist_ok=True)
        backing = folder + ".backing"
        os.makedirs(backing, exist_ok=True)
        for name in ("VORLIX.000", "readme.txt"):
            open(os.path.join(backing, name), "w").close()
        arguments = [peer, "--stall", "all"]
        if kind == "fuseblk":
            image = folder + ".img"
            with open(image, "wb") as f:
                f.truncate(8 << 20)
            self.loop = subprocess.check_output(["losetup", "--find", "--show", image], text=True).strip()
            arguments += ["--blkdev", self.loop]
        arguments += ["--control", delay_file, backing, folder]
        self.process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("mounted"):
            raise RuntimeError("the slow file system did not come up")

    def stop(self):
        os.kill(self.process.pid, signal.SIGKILL)
        self.process.wait()
        subprocess.call(["umount", "-l", self.folder], stderr=subprocess.DEVNULL)
        if self.loop:
            subprocess.call(["losetup", "-d", self.loop])


class TrayProbe(threading.Thread):
    """Asks the icon's title every half second; records each answer time."""

    def __init__(self, service):
        super().__init__(daemon=True)
        self.service = service
        self.times = []
        self.unanswered = 0
        self.answers = []  # when each answer came
        self.started = self.ended = None
        self.done = threading.Event()

    def run(self):
        bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
        proxy = bus.get_object(self.service, "/StatusNotifierItem", introspect=False)
        self.started = time.monotonic()
        while not self.done.is_set():
            begin = time.monotonic()
            try:
                proxy.Get(ITEM, "Title", dbus_interface=PROPS, timeout=5)
                self.answers.append(time.monotonic())
            except dbus.DBusException:
                self.unanswered += 1
            self.times.append(time.monotonic() - begin)
            self.done.wait(0.5)
        self.ended = time.monotonic()

    def longest_silence(self):
        """The longest time without an answer (asked every half second)."""
        marks = [self.started] + self.answers + [self.ended]
        return max(b - a for a, b in zip(marks, marks[1:]))


def environment(home):
    env = dict(os.environ)
    share = os.path.join(home, ".local", "share")
    prefs = os.path.join(share, "Vorlix", "LODGE3")
    os.makedirs(prefs, exist_ok=True)
    with open(os.path.join(prefs, "prefs.ini"), "w") as f:
        f.write("[Environment]\nInternetTestUrl=http://127.0.0.1:9/\nLogLevel=63\n")
    tmp = os.path.join(home, "tmp")
    os.makedirs(tmp, exist_ok=True)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=share,
               XDG_CACHE_HOME=os.path.join(home, ".cache"), TMPDIR=tmp, QT_QPA_PLATFORM="xcb")
    return env, os.path.join(prefs, "Logs", "Log.txt")


def logged(log, text):
    try:
        with open(log, "rb") as f:
            return text in f.read()
    except OSError:
        return False


def run(host, program, peer, stall, kind, at_start):
    with tempfile.TemporaryDirectory(dir="/tmp") as root:
        delay = os.path.join(root, "delay")
        with open(delay, "w") as f:
            f.write("0")
        share = os.path.join(root, "share")
        card = os.path.join(root, "card")
        os.makedirs(card)
        slow = None
        if at_start:
            slow = StallingMount(peer, share, delay, kind)
            with open(delay, "w") as f:
                f.write(str(stall * 1000))
        env, log = environment(os.path.join(root, "home"))
        begin = time.monotonic()
        process = subprocess.Popen([program, "-startwithoutDA"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        registered = host.wait_for("REGISTERED", 60)
        registration = time.monotonic() - begin if registered else None
        probe = TrayProbe(registered.split()[1]) if registered else None
        if probe:
            probe.start()
        if not at_start:
            time.sleep(2)
            slow = StallingMount(peer, share, delay, kind)
            with open(delay, "w") as f:
                f.write(str(stall * 1000))
        time.sleep(3)
        subprocess.check_call(["mount", "-t", "tmpfs", "-o", "size=1m", "card", card])
        mounted = time.monotonic()
        reported = None
        needle = ("NotifyNew|" + card).encode()
        while time.monotonic() - mounted < 3 * stall + 30:
            if logged(log, needle):
                reported = time.monotonic() - mounted
                break
            time.sleep(0.05)
        if probe:
            probe.done.set()
            probe.join(10)
        term = time.monotonic()
        os.kill(process.pid, signal.SIGTERM)
        try:
            process.wait(120)
            ended = time.monotonic() - term
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()
            ended = None
        host.wait_for("-", 2)
        subprocess.call(["umount", "-l", card])
        slow.stop()
    slowest = max(probe.times) if probe and probe.times else None
    return {
        "registration": registration,
        "slowest": slowest,
        "silence": probe.longest_silence() if probe else None,
        "asked": len(probe.times) if probe else 0,
        "unanswered": probe.unanswered if probe else 0,
        "reported": reported,
        "ended": ended,
    }


def seconds(value, never):
    return "%.2f s" % value if value is not None else never


def main():
    reexec_isolated()
    app = os.path.abspath(sys.argv[1])
    program = os.path.join(app, "Contents", "MacOS", "RovantaDizidov")
    peer = os.path.abspath(sys.argv[2])
    stall = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    kind = sys.argv[4] if len(sys.argv) > 4 else "fuse"
    host = Host()
    for at_start in (True, False):
        figures = run(host, program, peer, stall, kind, at_start)
        print("%s, %s mount answering every %d s, %s: tray icon registered after %s; slowest tray answer %s, "
              "%d of %d calls unanswered within 5 s, longest time without a tray answer %s; card volume reported %s "
              "after its mount; SIGTERM ended the program in %s" %
              (app, kind, stall,
               "present at the start" if at_start else "mounted while running",
               seconds(figures["registration"], "never"), seconds(figures["slowest"], "none"),
               figures["unanswered"], figures["asked"], seconds(figures["silence"], "-"),
               seconds(figures["reported"], "never"),
               seconds(figures["ended"], "more than 120 s (SIGKILL)")), flush=True)
    host.stop()


if __name__ == "__main__":
    main()
