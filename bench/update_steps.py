#!/usr/bin/python3
"""The steps of an application update, timed, against a named peer build.

Run as root in a private root (it installs packages) on an X server of its own:

    xvfb-run -a tests/peers/in-private-root /usr/bin/python3 bench/update_steps.py \
        [--rounds N] [--roads child,systemd] NAME=SOURCE:BUILD [NAME=SOURCE:BUILD ...]

Each NAME=SOURCE:BUILD is one tree (its sources, for packaging/make-deb, and a
build folder where the target "application" was built); the first is the one
measured, the others its peers (for instance the tree before a change, built
in a worktree of its own). For each tree the harness makes the package at two
versions from that build (packaging/make-deb, xz as shipped). Then, in every
round and for each tree and road in turn (the order alternates from round to
round, so that the machine's load falls on all alike), it installs the lower
version with dpkg, starts the user's program once and ends it (so that its
settings and logs are there, as on any machine that updates), prepares the
higher version in the user's "Updates" folder as the program does (a private
folder, the package, the updater's copy beside it) and starts that updater
copy as the user, with the package's SHA-256 and no program left to wait for.
pkexec is the tests' stand-in (tests/peers/fake_pkexec.c), which allows.

The roads: "child", the package manager as the installer's child (this
machine, whose init is not systemd, or a chroot); "systemd", the whole run in
the namespaces of a systemd booted for the bench, as the tests' BootedSystemd
boots it, where the installer runs the package manager as a service of the
system's manager.

The kernel's process events (the proc connector: fork, exec, exit, stamped by
the kernel) name every process of the run, and the logs of the updater and of
the program (at log level 255, for both trees alike) give the program's own
moments. A round counts only when dpkg then holds the higher version
"install ok installed". The steps (milliseconds, median and range over the
rounds):
  updater start -> pkexec        the updater's 5 s sleep, its copy of the package
  pkexec -> installer            the pkexec stand-in
  installer -> apt-get           the installer's checks and its copy; of it, the
                                 time in the tools it runs, each listed apart
  apt-get                        apt and dpkg (not the installer's own)
  apt-get end -> installer end   the installer's end: its job's end, its judgement
  installer end -> pkexec end
  pkexec end -> program start    the updater's end of the run
  program start -> main window   the program's start ("creating main window")
  program start -> started       ... to the end of its start-up (the window's
                                 "Flash port disabled." line)
  pkexec -> program back         the whole, pkexec to the program's main window
Nothing leaves the machine: apt's package sources are emptied first.
"""
import calendar
import ctypes
import os
import re
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, ".."))
PACKAGE = "vorlix-rovanta-dizidov"
INSTALLED = "/opt/Vorlix/Applications/Vorlix Rovanta Dizidov.app/Contents"
LOW, HIGH = "7.0.0.1", "7.0.0.2"
USER, UID = "rd-bench-update", 4251
HOME = "/home/" + USER
DATA = HOME + "/.local/share/Vorlix/LODGE3"
WORK = "/var/tmp/rd-bench-update-steps"
# The program's last line of its start-up (at log level 255).
STARTED_LINE = "|MainWindow::onStartDetectionAndLocalServer|Flash port disabled."


# --- the kernel's process events ------------------------------------------------
class ProcessEvents:
    """Fork, exec and exit events of every process, with the kernel's
    monotonic timestamps (nanoseconds), read by a thread of their own."""
    FORK, EXEC, EXIT = 0x1, 0x2, 0x80000000

    def __init__(self):
        self.sock = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, 11)  # NETLINK_CONNECTOR
        self.sock.setsockopt(socket.SOL_SOCKET, 33, 64 << 20)  # SO_RCVBUFFORCE
        self.sock.bind((os.getpid(), 1))  # CN_IDX_PROC
        payload = struct.pack("=I", 1)  # PROC_CN_MCAST_LISTEN
        message = struct.pack("=IIIIHH", 1, 1, 0, 0, len(payload), 0) + payload
        self.sock.send(struct.pack("=IHHII", 16 + len(message), 3, 0, 0, os.getpid()) + message)
        self.lock = threading.Lock()
        self.forks = {}   # child -> (parent, ns)
        self.execs = {}   # pid -> [(ns, argv)]
        self.exits = {}   # pid -> (ns, status)
        self.lost = False
        self.running = True
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        while self.running:
            ready, _, _ = select.select([self.sock], [], [], 0.1)
            if not ready:
                continue
            try:
                data = self.sock.recv(65536)
            except OSError:
                self.lost = True  # ENOBUFS: the buffer ran over
                continue
            what, _, ns = struct.unpack_from("=IIQ", data, 36)
            if what == self.FORK:
                _, parent, child_pid, child = struct.unpack_from("=IIII", data, 52)
                if child_pid == child:
                    # A process id the kernel hands out again: what the
                    # earlier process of that id ran is not this one's.
                    with self.lock:
                        self.forks[child] = (parent, ns)
                        self.execs.pop(child, None)
                        self.exits.pop(child, None)
            elif what == self.EXEC:
                pid, tgid = struct.unpack_from("=II", data, 52)
                if pid == tgid:
                    try:
                        with open("/proc/%d/cmdline" % pid, "rb") as f:
                            argv = f.read().split(b"\0")[:-1]
                    except OSError:
                        argv = []
                    argv = [a.decode("utf-8", "replace") for a in argv]
                    with self.lock:
                        self.execs.setdefault(pid, []).append((ns, argv))
            elif what == self.EXIT:
                pid, tgid, status = struct.unpack_from("=III", data, 52)
                if pid == tgid:
                    with self.lock:
                        self.exits[pid] = (ns, status)

    def stop(self):
        self.running = False
        self.thread.join()
        self.sock.close()

    def descendants(self, root):
        """Every process forked below root, with root, in order of creation."""
        with self.lock:
            forks = dict(self.forks)
        found = {root}
        for child, (parent, _) in sorted(forks.items(), key=lambda item: item[1][1]):
            if parent in found:
                found.add(child)
        return found

    def program(self, pid):
        """(exec ns, argv) of the last program pid ran, or None."""
        with self.lock:
            runs = self.execs.get(pid)
        return runs[-1] if runs else None

    def exited(self, pid):
        with self.lock:
            return self.exits.get(pid, (None, None))[0]

    def started(self, pid):
        with self.lock:
            return self.forks.get(pid, (None, None))[1]


# --- systemd as the init of namespaces of its own ---------------------------------
class BootedSystemd:
    """systemd booted in private PID, mount, network, UTS, IPC and cgroup
    namespaces, sharing the private root's files, as the tests'
    BootedSystemd (tests/VorlixCaretakerCore/BootedSystemd.cpp) boots it: the
    package installer takes the road through the system's manager there. Its
    /tmp is its own but for the X server's socket folder."""
    MASKED = ["systemd-modules-load.service", "systemd-sysctl.service", "systemd-binfmt.service",
              "proc-sys-fs-binfmt_misc.automount", "systemd-udevd.service", "systemd-udev-trigger.service",
              "systemd-udevd-control.socket", "systemd-udevd-kernel.socket", "systemd-timesyncd.service",
              "systemd-journald-audit.socket", "getty.target", "console-getty.service",
              "kmod-static-nodes.service", "systemd-random-seed.service", "systemd-tmpfiles-setup.service",
              "systemd-tmpfiles-setup-dev.service", "systemd-tmpfiles-clean.timer", "systemd-sysusers.service",
              "systemd-remount-fs.service", "systemd-machine-id-commit.service", "systemd-firstboot.service",
              "systemd-pstore.service", "systemd-repart.service", "systemd-hwdb-update.service",
              "ldconfig.service", "systemd-journal-catalog-update.service", "systemd-update-done.service",
              "systemd-update-utmp.service", "packagekit.service", "NetworkManager.service",
              "ModemManager.service"]
    TARGET = "rd-bench-update.target"

    def __init__(self):
        self.init = -1
        self.cgroup = None
        self.unshare = None

    def start(self):
        mount = None
        with open("/proc/self/mountinfo") as f:
            for line in f:
                fields = line.split()
                if "-" in fields and fields[fields.index("-") + 1] == "cgroup2":
                    mount = fields[4]
                    break
        if mount is None:
            return "no cgroup2 file system is mounted"
        with open("/proc/self/cgroup") as f:
            own = [line[3:].strip() for line in f if line.startswith("0::")][0]
        self.cgroup = os.path.normpath(mount + "/" + own + "/rd-bench-systemd-%d" % os.getpid())
        os.mkdir(self.cgroup)
        inner = ("mount -t proc proc /proc && mount --bind /proc/sys /proc/sys"
                 " && mount -o remount,bind,ro /proc/sys && mount -t sysfs -o ro sysfs /sys"
                 " && mount -t tmpfs -o mode=0755 rd-booted-run /run"
                 " && mkdir /run/rd-test-tmp && mount --rbind /tmp /run/rd-test-tmp"
                 " && mount -t tmpfs -o mode=1777 rd-booted-tmp /tmp"
                 " && mkdir /tmp/.X11-unix && mount --rbind /run/rd-test-tmp/.X11-unix /tmp/.X11-unix"
                 " && umount -l /run/rd-test-tmp && rmdir /run/rd-test-tmp"
                 " && mkdir -p /run/systemd/system || exit 91\n"
                 "for unit in %s; do ln -s /dev/null \"/run/systemd/system/$unit\"; done\n"
                 "printf '[Unit]\\nDescription=D-Bus and logind only\\nWants=dbus.service systemd-logind.service\\n'"
                 " > /run/systemd/system/%s\n"
                 "exec /usr/bin/env -i container=rd-bench /lib/systemd/systemd --unit=%s"
                 " systemd.unified_cgroup_hierarchy=1\n") % (" ".join(self.MASKED), self.TARGET, self.TARGET)
        outer = ("echo $$ > \"$1/cgroup.procs\" || exit 90\n"
                 "exec /usr/bin/unshare --mount --pid --fork --uts --ipc --net --cgroup --propagation private"
                 " /bin/sh -c \"$2\"\n")
        self.log = open(os.path.join(WORK, "systemd.log"), "w")
        self.unshare = subprocess.Popen(["/bin/sh", "-c", outer, "sh", self.cgroup, inner], stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 90
        while self.init <= 0 and time.monotonic() < deadline and self.unshare.poll() is None:
            try:
                with open("/proc/%d/task/%d/children" % (self.unshare.pid, self.unshare.pid)) as f:
                    children = f.read().split()
            except OSError:
                children = []
            if children:
                self.init = int(children[0])
            else:
                time.sleep(0.02)
        if self.init <= 0:
            return "the namespaces could not be made"
        state = ""
        while state not in ("running", "degraded") and time.monotonic() < deadline:
            done = subprocess.run(self.command(["/usr/bin/systemctl", "is-system-running"]), text=True,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            state = done.stdout.strip()
            if state not in ("running", "degraded"):
                time.sleep(0.1)
        return None if state in ("running", "degraded") else "systemd did not boot (%s)" % state

    def command(self, argv):
        return ["/usr/bin/nsenter", "--target", str(self.init), "--mount", "--root", "--pid", "--"] + argv

    def stop(self):
        if self.init > 0:
            os.kill(self.init, signal.SIGKILL)
        self.init = -1
        if self.unshare:
            self.unshare.wait(30)
        if self.cgroup:
            folders = []
            for top, children, _ in os.walk(self.cgroup, topdown=False):
                folders.append(top)
            deadline = time.monotonic() + 10
            for folder in folders:
                while os.path.exists(folder) and time.monotonic() < deadline:
                    try:
                        os.rmdir(folder)
                    except OSError:
                        time.sleep(0.02)


# --- helpers ---------------------------------------------------------------------
def run(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          **kwargs).stdout


def as_user(command):
    return ["/usr/bin/setpriv", "--reuid=%d" % UID, "--regid=%d" % UID, "--clear-groups", "--"] + command


def user_environment():
    environment = {
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "HOME": HOME,
        "USER": USER,
        "LANG": "C.UTF-8",
        "DISPLAY": os.environ["DISPLAY"],
        "XAUTHORITY": HOME + "/.Xauthority",
        "XDG_RUNTIME_DIR": HOME + "/.runtime",
        "DBUS_SESSION_BUS_ADDRESS": "unix:path=/run/rd-no-session-bus",
    }
    return environment


def installed():
    done = subprocess.run(["/usr/bin/dpkg-query", "-W", "-f=${Status} ${Version}", PACKAGE],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return done.stdout if done.returncode == 0 else ""


def log_size(log):
    try:
        return os.path.getsize(log)
    except OSError:
        return 0


def log_stamp(log, text, wall_to_mono, offset=0):
    """Monotonic seconds of the first line of log from byte offset on that
    contains text."""
    try:
        with open(log, "rb") as f:
            f.seek(offset)
            content = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    for line in content.split("\n"):
        if text in line:
            match = re.match(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.(\d{3})", line)
            if match:
                seconds = time.mktime(time.strptime(match.group(1), "%Y-%m-%d %H:%M:%S"))
                return seconds + int(match.group(2)) / 1000.0 - wall_to_mono
    return None


def set_up_machine():
    """The private root's user, pkexec stand-in and empty package sources."""
    if os.environ.get("RD_PRIVATE_ROOT") != "1":
        sys.exit("update_steps.py installs packages: run it through tests/peers/in-private-root "
                 + os.environ.get("RD_PRIVATE_ROOT_SKIP", ""))
    with open("/etc/passwd", "a") as f:
        f.write("%s:x:%d:%d::%s:/bin/sh\n" % (USER, UID, UID, HOME))
    with open("/etc/group", "a") as f:
        f.write("%s:x:%d:\n" % (USER, UID))
    for path in ("/etc/apt/sources.list",):
        if os.path.exists(path):
            os.remove(path)
    shutil.rmtree("/etc/apt/sources.list.d", ignore_errors=True)
    os.makedirs("/etc/apt/sources.list.d")
    shutil.rmtree("/var/lib/apt/lists", ignore_errors=True)
    os.makedirs("/var/lib/apt/lists/partial")
    run(["cc", "-O2", "-o", "/usr/bin/pkexec", os.path.join(SOURCE, "tests/peers/fake_pkexec.c")])
    os.chown("/usr/bin/pkexec", 0, 0)
    os.chmod("/usr/bin/pkexec", 0o4755)
    os.makedirs("/etc/rd-fake-pkexec", exist_ok=True)
    with open("/etc/rd-fake-pkexec/answer", "w") as f:
        f.write("allow\n")


def fresh_home():
    shutil.rmtree(HOME, ignore_errors=True)
    for folder in (HOME, HOME + "/.runtime", DATA, DATA + "/Updates", DATA + "/Logs"):
        os.makedirs(folder, exist_ok=True)
        os.chown(folder, UID, UID)
    os.chmod(HOME + "/.runtime", 0o700)
    os.chmod(DATA + "/Updates", 0o700)
    # The user's key to the X server.
    display = os.environ["DISPLAY"]
    cookie = run(["xauth", "-f", os.environ["XAUTHORITY"], "nextract", "-", display])
    subprocess.run(["xauth", "-f", HOME + "/.Xauthority", "nmerge", "-"], input=cookie, text=True, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.chown(HOME + "/.Xauthority", UID, UID)
    # Every line of both programs' logs, for their moments.
    with open(DATA + "/prefs.ini", "w") as f:
        f.write("[Environment]\nLogLevel=255\n")
    os.chown(DATA + "/prefs.ini", UID, UID)


def prepare_update(package):
    """The program's part: the package in a private folder of "Updates", the
    updater's copy beside it. Returns the updater copy and the package."""
    base = "RovantaDizidov-" + HIGH
    folder = DATA + "/Updates/" + base + ".bench1"
    os.makedirs(folder, 0o700)
    target = folder + "/" + base + ".deb"
    shutil.copyfile(package, target)
    updater_folder = DATA + "/Updates/RovantaDizidov-7"
    shutil.copytree(INSTALLED + "/MacOS/RovantaDizidovUpdater.app", updater_folder + "/RovantaDizidovUpdater.app",
                    symlinks=True)
    for top, folders, files in os.walk(DATA + "/Updates"):
        for name in folders + files:
            os.lchown(os.path.join(top, name), UID, UID)
    os.chmod(folder, 0o700)
    os.chmod(target, 0o600)
    return updater_folder + "/RovantaDizidovUpdater.app/Contents/MacOS/RovantaDizidovUpdater", target


# --- one update ----------------------------------------------------------------------
def one_update(events, tree, wall_to_mono, systemd):
    """Runs one update for a tree, in the booted systemd's namespaces when
    systemd is given; its steps in ms, or None when it failed."""
    subprocess.run(["/usr/bin/dpkg", "--purge", PACKAGE], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run(["/usr/bin/dpkg", "--install", tree["low"]])
    fresh_home()
    wrap = systemd.command if systemd else (lambda argv: argv)
    program_log = DATA + "/Logs/Log.txt"
    # The user's program has run before, as on any machine that updates: its
    # settings and its logs (the system details' reports among them) are
    # there, and the program's start after the update is a later start.
    earlier = subprocess.Popen(wrap(as_user([INSTALLED + "/MacOS/RovantaDizidov"])), env=user_environment(),
                               cwd=HOME, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not (
            log_stamp(program_log, STARTED_LINE, wall_to_mono)
            and all(log_size(DATA + "/Logs/" + name) > 0 for name in ("qtdiag.log", "graphics.log"))):
        time.sleep(0.1)
    program = None
    for pid in events.descendants(earlier.pid):
        ran = events.program(pid)
        if ran and ran[1] and ran[1][0].endswith("/MacOS/RovantaDizidov"):
            program = pid
    if program:
        os.kill(program, signal.SIGTERM)
    earlier.wait(60)
    while program and events.exited(program) is None and time.monotonic() < deadline + 60:
        time.sleep(0.05)
    logged = log_size(program_log)
    updater, package = prepare_update(tree["high"])
    sha256 = run(["sha256sum", package]).split()[0]
    environment = user_environment()
    environment["RD_PACKAGE_SHA256"] = sha256
    os.sync()
    time.sleep(1)
    process = subprocess.Popen(wrap(as_user([updater, package])), env=environment, cwd=HOME,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    root = process.pid
    deadline = time.monotonic() + 180
    program = None
    while time.monotonic() < deadline:
        for pid in events.descendants(root):
            ran = events.program(pid)
            if ran and ran[1] and ran[1][0].endswith("/MacOS/RovantaDizidov"):
                program = pid
        if program and log_stamp(program_log, STARTED_LINE, wall_to_mono, logged):
            break
        if process.poll() is not None and program is None and time.monotonic() > deadline - 170:
            break
        time.sleep(0.1)
    process.wait(60)
    time.sleep(0.5)
    if program:
        os.kill(program, signal.SIGTERM)
        end = time.monotonic() + 60
        while time.monotonic() < end and events.exited(program) is None:
            time.sleep(0.05)
    if installed() != "install ok installed " + HIGH:
        print("  %s: not installed (%s); updater log:\n%s" % (tree["name"], installed(),
              open(DATA + "/Logs/RVL Updater.log", errors="replace").read()[-3000:]), flush=True)
        return None
    return steps(events, root, program, program_log, wall_to_mono, logged)


def named(argv):
    if not argv:
        return "?"
    name = os.path.basename(argv[0])
    if name in ("dpkg", "dpkg-deb", "dpkg-query") and len(argv) > 1:
        name += " " + argv[1].split("=")[0]
    return name


def steps(events, root, program, program_log, wall_to_mono, logged):
    tree = events.descendants(root)
    first = {}
    for pid in tree:
        with events.lock:
            runs = list(events.execs.get(pid, []))
        for ns, argv in runs:
            name = os.path.basename(argv[0]) if argv else None
            if name and (name not in first or ns < first[name][0]):
                first[name] = (ns, pid)
    ms = lambda a, b: (b - a) / 1e6 if a is not None and b is not None else None
    updater_ns, _ = first.get("RovantaDizidovUpdater", (None, None))
    pkexec_ns, pkexec = first.get("pkexec", (None, None))
    installer_ns, installer = first.get("PackageInstaller", (None, None))
    # apt-get: the job's, below the installer or in the system manager's
    # service.
    apt_ns, apt = None, None
    installer_end = events.exited(installer) if installer else None
    with events.lock:
        for pid, runs in events.execs.items():
            for ns, argv in runs:
                if (argv and os.path.basename(argv[0]) == "apt-get" and "install" in argv and installer_ns
                        and installer_ns < ns and (installer_end is None or ns < installer_end)
                        and (apt_ns is None or ns < apt_ns)):
                    apt_ns, apt = ns, pid
    program_ns = events.program(program)[0] if program else None
    back = log_stamp(program_log, "|main|creating main window", wall_to_mono, logged)
    started = log_stamp(program_log, STARTED_LINE, wall_to_mono, logged)
    if back is None or started is None:
        with open(program_log, "rb") as f:
            f.seek(logged)
            print("  the program's start-up lines are missing; its log says:\n" +
                  f.read().decode("utf-8", "replace")[-2500:], flush=True)
    # The installer's own children (its tools and its job), in order.
    tools = []
    below_installer = events.descendants(installer) if installer else set()
    for pid in below_installer:
        with events.lock:
            parent = events.forks.get(pid, (None, None))[0]
        if parent != installer:
            continue
        ran = events.program(pid)
        if not ran:
            continue
        tools.append((ran[0], named(ran[1]), ms(ran[0], events.exited(pid))))
    tools.sort()
    apt_end = events.exited(apt) if apt else None
    before_apt = [t for t in tools if apt_ns is None or t[0] < apt_ns]
    after_apt = [t for t in tools if apt_end is not None and t[0] > apt_end]
    result = {
        "updater start -> pkexec": ms(updater_ns, pkexec_ns),
        "pkexec -> installer": ms(pkexec_ns, installer_ns),
        "installer -> apt-get": ms(installer_ns, apt_ns),
        # The tools it runs, the job's own long-running process (flock on
        # the child road) apart.
        "  of it in its tools": sum(t[2] or 0 for t in before_apt if t[1] != "flock"),
        "apt-get": ms(apt_ns, apt_end),
        "apt-get end -> installer end": ms(apt_end, installer_end),
        "  of it in its tools (after)": sum(t[2] or 0 for t in after_apt),
        "installer end -> pkexec end": ms(installer_end, events.exited(pkexec)),
        "pkexec end -> program start": ms(events.exited(pkexec), program_ns),
        "program start -> main window": ms(program_ns, back * 1e9 if back else None),
        "program start -> started": ms(program_ns, started * 1e9 if started else None),
        "pkexec -> program back": ms(pkexec_ns, back * 1e9 if back else None),
    }
    tools = [(ns - installer_ns, name, duration) for ns, name, duration in tools]
    return result, tools


ORDER = ["updater start -> pkexec", "pkexec -> installer", "installer -> apt-get", "  of it in its tools",
         "apt-get", "apt-get end -> installer end", "  of it in its tools (after)", "installer end -> pkexec end",
         "pkexec end -> program start", "program start -> main window", "program start -> started",
         "pkexec -> program back"]


def main():
    arguments = sys.argv[1:]
    rounds = 5
    roads = ["child", "systemd"]
    while arguments[:1] in (["--rounds"], ["--roads"]):
        if arguments[0] == "--rounds":
            rounds = int(arguments[1])
        else:
            roads = arguments[1].split(",")
        arguments = arguments[2:]
    trees = []
    for spec in arguments:
        name, _, places = spec.partition("=")
        source, _, build = places.partition(":")
        trees.append({"name": name, "source": os.path.abspath(source), "build": os.path.abspath(build)})
    if not trees:
        sys.exit(__doc__)
    set_up_machine()
    shutil.rmtree(WORK, ignore_errors=True)
    for tree in trees:
        out = os.path.join(WORK, tree["name"])
        for version, key in ((LOW, "low"), (HIGH, "high")):
            made = run([os.path.join(tree["source"], "packaging/make-deb"), "--version", version, tree["build"],
                        os.path.join(out, version)])
            tree[key] = made.strip().split("\n")[-1]
    runs = [dict(tree, road=road, figures=[]) for road in roads for tree in trees]
    systemd = None
    if "systemd" in roads:
        systemd = BootedSystemd()
        why = systemd.start()
        if why:
            systemd.stop()
            sys.exit("systemd cannot boot here: " + why)
    events = ProcessEvents()
    wall_to_mono = time.time() - time.monotonic()
    load = [os.getloadavg()[0]]
    try:
        for number in range(rounds):
            order = runs if number % 2 == 0 else list(reversed(runs))
            for run_ in order:
                done = one_update(events, run_, wall_to_mono, systemd if run_["road"] == "systemd" else None)
                load.append(os.getloadavg()[0])
                if done:
                    run_["figures"].append(done[0])
                    run_.setdefault("tools", done[1])
                    print("round %d %s, %s road: pkexec -> program back %.0f ms" % (
                        number + 1, run_["name"], run_["road"], done[0]["pkexec -> program back"] or -1), flush=True)
    finally:
        subprocess.run(["/usr/bin/dpkg", "--purge", PACKAGE], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        events.stop()
        if systemd:
            systemd.stop()
    print("\nload average (1 min) during the run: %.1f-%.1f; process events lost: %s" % (
        min(load), max(load), "yes" if events.lost else "no"))
    print("milliseconds: median [min-max] over the rounds that installed\n")
    header = "%-32s" % "step" + "".join("%-26s" % ("%s, %s (%d)" % (t["name"], t["road"], len(t["figures"])))
                                        for t in runs)
    print(header)
    for step in ORDER:
        line = "%-32s" % step
        for tree in runs:
            values = [f[step] for f in tree["figures"] if f.get(step) is not None]
            line += "%-26s" % ("%.0f [%.0f-%.0f]" % (statistics.median(values), min(values), max(values))
                               if values else "-")
        print(line)
    for tree in runs:
        print("\n%s, %s road: the installer's children in one run (start after the installer's, ms; duration ms)"
              % (tree["name"], tree["road"]))
        for ns, name, duration in tree.get("tools", []):
            print("  %8.1f  %-34s %s" % (ns / 1e6, name, "%.1f" % duration if duration else "-"))


if __name__ == "__main__":
    main()
