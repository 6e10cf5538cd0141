#!/usr/bin/env python3
"""Sorts ThreadSanitizer reports into those the project must answer for and
those that stem from Qt's own synchronisation, which the sanitizer cannot see.

Qt is not built with ThreadSanitizer. When a queued or blocking-queued call
crosses threads, Qt allocates the event (or the functor of invokeMethod) on
one thread and reads and deletes it on the other, ordered by Qt's event-queue
lock, which the sanitizer does not know about. Every such hand-off is printed
as a data race, so halt_on_error cannot be used on thread-heavy programs.

The reports are read with halt_on_error=0 (scripts/test-sanitize thread sets
it and writes them to log files) and judged one by one. For each of the two
accesses of a data race the first frame that is neither the sanitizer's own
(operator new, malloc, memcmp, ...) nor the standard library's or one of Qt's
header-only containers decides who made it:
  - Qt: a frame in a Qt library, or in the parts of Qt's headers that carry
    queued calls (invokeMethod, slot objects, meta-type construction);
  - system: another library that is not built with the sanitizer;
  - project: the project's own sources.
A report whose two accesses are both the project's is a finding: it fails
the run, wherever the accesses ran (a slot reached through a queued call
included), unless the pair was judged by hand and listed in the reviewed
file (--reviewed; both functions must match, in either order). A report
with a Qt or system side is a hand-off and passes. Two more kinds pass: an
access by a QThread that had ended when the report was made (Qt's threads
are detached, and QThread::wait() and the finished signal order what
follows inside Qt), and an older access whose stack the sanitizer lost, on
a block Qt allocated. Other report kinds (use after free, lock order,
thread leaks, ...) are findings when a project frame appears in any of
their stacks; for a lock-order cycle, in a stack that took one of its
locks (not the one that started a thread).

Where a frame's file lies: a build whose compiler cache has a base folder
(CCACHE_BASEDIR) names files relative to the build folder ("../Sources/...",
"tests/.../x.moc"). Such a path is resolved against the build folder and
belongs to the project when the file it names exists below a root; the build
folders count as roots (generated sources). The build folders come from
--build, or else from the nearest folder with a CMakeCache.txt above each log
(and above the self-check program). The classifier needs line information:
without it the inline code of Qt's headers cannot be told from the
project's, and the self-check says so.

What this cannot see (the sanitizer cannot either): memory the project reads
while Qt's library code writes it (Qt's own writes are not instrumented), and
an object the project writes and then hands over by a queued call, which is
reported with two project sides although Qt's lock orders it; such a report
fails and is judged by hand.

    tsan_classify.py [--root DIR ...] [--build DIR ...] [--reviewed FILE] [--verbose] LOG...
    tsan_classify.py [--root DIR ...] [--build DIR ...] --self-check PROGRAM

Exit status: 0 when no finding, 1 otherwise, 2 on a usage error.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_ROOT = os.path.dirname(os.path.dirname(HERE))

REPORT_START = re.compile(r"^WARNING: ThreadSanitizer: (.+?)(?: \(pid=\d+\))?\s*$")
# "Write of size 8 at 0x... by thread T2:", "Previous atomic read of size 4 ...",
# "Previous write of size 8 at ... by main thread (mutexes: write M1):"
ACCESS = re.compile(r"^\s{2}(?:Previous )?(?:[Aa]tomic )?(?:[Rr]ead|[Ww]rite) of size \d+")
SECTION = re.compile(r"^\s{2}\S")
FRAME = re.compile(r"^\s+#\d+\s+(?P<function>.*?)\s+(?P<file>\S+?)(?::\d+(?::\d+)?)?\s+\((?P<module>[^+)]+)(?:\+0x[0-9a-f]+)?\)\s*$")
CTEST_PREFIX = re.compile(r"^\d+: ")
ACCESS_THREAD = re.compile(r" by (main thread|thread T\d+)")
THREAD_SECTION = re.compile(r"^\s{2}Thread (T\d+) .*\(tid=\d+, (running|finished)\) created by")

# Frames of the sanitizer itself and the C library's string and memory
# functions it intercepts: never the one who accessed the memory.
RUNTIME_FUNCTIONS = re.compile(
    r"^(operator new|operator delete|malloc|calloc|realloc|free|posix_memalign|aligned_alloc|"
    r"mem(cpy|move|set|cmp|chr)|str\w+|__tsan_\w+|__interceptor_\w+|__sanitizer_\w+)\b")
# Qt headers whose inline code carries a queued call: the slot objects and
# invokeMethod's functor, and the meta-type helpers that copy its arguments.
QT_CALL_HEADERS = re.compile(r"/qt5/QtCore/(qobjectdefs\.h|qobjectdefs_impl\.h|qobject_impl\.h|qobject\.h|qmetatype\.h)$")


class Frame:
    def __init__(self, function, path, module):
        self.function = function
        self.path = path
        self.module = module

    def __str__(self):
        return "%s %s (%s)" % (self.function, self.path, os.path.basename(self.module))


class Report:
    def __init__(self, kind, source):
        self.kind = kind
        self.source = source
        self.accesses = []   # list of frame lists, one per access
        self.threads = []    # the thread of each access ("T8", "main")
        self.ended_qthreads = set()  # threads started by QThread::start that had ended
        self.others = []     # every other stack (allocation, mutexes, threads)
        self.thread_stacks = []  # (name, finished, creation stack)
        self.allocation = None   # where the heap block was allocated
        self.text = []


class Tree:
    """The project's folders: its roots (sources, and the build folders for
    generated files) and the build folders that relative paths start from."""

    def __init__(self, roots, builds=()):
        self.builds = [os.path.abspath(b).rstrip("/") + "/" for b in builds]
        self.roots = [os.path.abspath(r).rstrip("/") + "/" for r in list(roots) + list(builds)]
        self._known = {}

    def contains(self, path):
        """Whether the frame's file is one of the project's."""
        if path.startswith("/"):
            return any(path.startswith(r) for r in self.roots)
        if path in ("", "<null>"):
            return False
        known = self._known.get(path)
        if known is None:
            known = any(self._under_root(os.path.normpath(os.path.join(build, path))) for build in self.builds)
            self._known[path] = known
        return known

    def _under_root(self, path):
        # The C library names its own files relative to its build folder too
        # ("../sysdeps/..."): only a file that exists here is the project's.
        return any(path.startswith(r) for r in self.roots) and os.path.isfile(path)


def build_folder(path):
    """The nearest folder above the path that holds a CMakeCache.txt."""
    folder = os.path.dirname(os.path.abspath(path))
    while True:
        if os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
            return folder
        parent = os.path.dirname(folder)
        if parent == folder:
            return None
        folder = parent


def owner(frame, tree):
    """'runtime', 'transparent', 'qt', 'system' or 'project'."""
    path = frame.path
    module = os.path.basename(frame.module)
    if "libsanitizer/" in path or module.startswith("libtsan"):
        return "runtime"
    ours = tree.contains(path)
    if RUNTIME_FUNCTIONS.match(frame.function) and not ours:
        return "runtime"
    if ours:
        return "project"
    if QT_CALL_HEADERS.search(path):
        return "qt"
    if path.startswith("/usr/include/"):
        # The standard library and Qt's header-only containers and strings:
        # their inline code runs for the project that called it.
        return "transparent"
    if module.startswith("libQt5"):
        return "qt"
    if path == "<null>" and module.startswith("tst_"):
        # A test program's frame the sanitizer could not place in a file.
        return "project"
    # Another library without the sanitizer (the C library, GLib, ...); the
    # project's own code is built with line information.
    return "system"


ALLOCATION = re.compile(r"^(operator new|operator delete|malloc|calloc|realloc|free)\b")


def side(frames, tree):
    # Memory that Qt allocates or releases, also through the inline code of
    # its headers (the shared data of strings, byte arrays and containers,
    # events, slot objects), belongs to Qt: its reference counts and queues
    # order it. A project object's own fields are still judged where the
    # project touches them.
    if len(frames) >= 2 and ALLOCATION.match(frames[0].function):
        caller = frames[1]
        if "/qt5/" in caller.path or os.path.basename(caller.module).startswith("libQt5"):
            return "qt", caller
    for frame in frames:
        kind = owner(frame, tree)
        if kind in ("runtime", "transparent"):
            continue
        return kind, frame
    return "unknown", None


def parse(lines, source):
    reports = []
    current = None
    stack = None
    for raw in lines:
        line = CTEST_PREFIX.sub("", raw.rstrip("\n"))
        start = REPORT_START.match(line)
        if start:
            current = Report(start.group(1), source)
            reports.append(current)
            stack = None
            current.text.append(line)
            continue
        if current is None:
            continue
        current.text.append(line)
        if line.startswith("SUMMARY: ThreadSanitizer") or line.startswith("=================="):
            current = None
            stack = None
            continue
        if ACCESS.match(line):
            stack = []
            current.accesses.append(stack)
            by = ACCESS_THREAD.search(line)
            current.threads.append(by.group(1) if by else "?")
            continue
        thread = THREAD_SECTION.match(line)
        if thread:
            stack = []
            current.others.append(stack)
            thread_stack = (thread.group(1), thread.group(2) == "finished", stack)
            current.thread_stacks.append(thread_stack)
            continue
        if SECTION.match(line):
            stack = []
            current.others.append(stack)
            if line.startswith("  Location is heap block"):
                current.allocation = stack
            continue
        frame = FRAME.match(line)
        if frame and stack is not None:
            stack.append(Frame(frame.group("function"), frame.group("file"), frame.group("module")))
    return reports


def plain_name(function):
    """The function's name without its parameter list and qualifiers."""
    depth = 0
    for index, char in enumerate(function):
        if char == "<":
            depth += 1
        elif char == ">":
            depth -= 1
        elif char == "(" and depth == 0 and not function[:index].endswith("operator"):
            return function[:index]
    return function


def read_reviewed(path):
    """Pairs of function names judged by hand, one pair a line:
    "First::Function | Second::Function  # why" (see matches())."""
    pairs = []
    if not path:
        return pairs
    with open(path) as handle:
        for line in handle:
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            left, _, right = text.partition("|")
            if not right.strip():
                raise SystemExit("%s: not a pair: %s" % (path, line.strip()))
            pairs.append((left.strip(), right.strip()))
    return pairs


def matches(entry, frame, stack):
    """An entry is a function name, or "name@file.cpp" for a name (a
    lambda's "operator()") that only its source file tells apart, optionally
    followed by " via Caller::Function": a function that must be on the
    access's stack as well."""
    entry, _, via = entry.partition(" via ")
    name, _, source = entry.strip().partition("@")
    if plain_name(frame.function) != name:
        return False
    if source and os.path.basename(frame.path) != source:
        return False
    return not via or any(plain_name(f.function) == via.strip() for f in stack)


def reviewed(first, second, pairs):
    """first and second: (frame, stack) of the two accesses."""
    return any((matches(a, *first) and matches(b, *second)) or (matches(a, *second) and matches(b, *first))
               for a, b in pairs)


def ended_qthread(report):
    """An access made by a thread that QThread::start created and that had
    ended when the report was made. Whoever goes on to use that memory waited
    for it with QThread::wait() or its finished signal, both inside Qt; the
    sanitizer only sees a join of the thread through pthread_join, which Qt
    does not call (its threads are detached)."""
    for name, finished, stack in report.thread_stacks:
        if not finished:
            continue
        if "thread " + name in report.threads and any(f.function.startswith("QThread::start") for f in stack):
            return name
    return None


def judge(report, tree, pairs=()):
    """(finding?, explanation)"""
    if report.kind.startswith("data race"):
        sides = [side(frames, tree) for frames in report.accesses]
        if len(sides) >= 2 and all(kind == "project" for kind, _ in sides) and ended_qthread(report):
            return False, "after the end of QThread %s: %s" % (
                ended_qthread(report), " / ".join(f.function for _, f in sides))
        if len(sides) >= 2 and all(kind == "project" for kind, _ in sides):
            if len(sides) == 2 and reviewed((sides[0][1], report.accesses[0]), (sides[1][1], report.accesses[1]),
                                            pairs):
                return False, "reviewed pair: %s / %s" % (sides[0][1].function, sides[1][1].function)
            return True, "both accesses in project code: " + " / ".join(str(f) for _, f in sides)
        if any(kind == "unknown" for kind, _ in sides) and not any(kind in ("qt", "system") for kind, _ in sides):
            # The sanitizer could not restore the older access's stack. A
            # block Qt allocated (shared data of a string or byte array, an
            # argument copy of a queued call) is still Qt's to order.
            if report.allocation and side(report.allocation, tree)[0] == "qt":
                return False, "hand-off of a block Qt allocated (older stack lost)"
            return True, "an access without a usable stack; judge by hand"
        names = ", ".join("%s (%s)" % (kind, f.function if f else "?") for kind, f in sides)
        return False, "hand-off: " + names
    stacks = report.accesses + report.others
    if report.kind.startswith("lock-order-inversion"):
        # The cycle is in the stacks that took the locks; where the thread
        # that took them was started says nothing of their order.
        created = [id(stack) for _, _, stack in report.thread_stacks]
        stacks = [frames for frames in stacks if id(frames) not in created]
    for frames in stacks:
        for frame in frames:
            if owner(frame, tree) == "project":
                return True, "%s with a project frame: %s" % (report.kind, frame)
    return False, "%s inside libraries only" % report.kind


def classify(paths, tree, verbose, pairs=(), out=sys.stdout):
    findings = []
    handoffs = 0
    per_source = {}
    for path in paths:
        with open(path, errors="replace") as handle:
            reports = parse(handle, path)
        for report in reports:
            finding, why = judge(report, tree, pairs)
            counts = per_source.setdefault(path, [0, 0])
            if finding:
                findings.append((report, why))
                counts[0] += 1
            else:
                handoffs += 1
                counts[1] += 1
                if verbose:
                    print("passed %s: %s" % (os.path.basename(path), why), file=out)
    for path, (bad, good) in sorted(per_source.items()):
        print("%s: %d finding(s), %d hand-off(s)" % (os.path.basename(path), bad, good), file=out)
    for report, why in findings:
        print("\nFINDING in %s: %s" % (os.path.basename(report.source), why), file=out)
        print("\n".join(report.text), file=out)
    print("ThreadSanitizer reports: %d finding(s), %d Qt or library hand-off(s)" % (len(findings), handoffs), file=out)
    return findings, handoffs


def self_check(program, tree):
    """Runs the self-check program (a deliberate race beside Qt hand-offs)
    and checks that exactly the race is a finding."""
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ)
        env["TSAN_OPTIONS"] = "halt_on_error=0:exitcode=0:log_path=%s/tsan" % folder
        env.setdefault("QT_QPA_PLATFORM", "offscreen")
        run = subprocess.run([program], env=env, timeout=600)
        if run.returncode != 0:
            print("self-check program ended with %d" % run.returncode)
            return 1
        logs = [os.path.join(folder, name) for name in sorted(os.listdir(folder))]
        findings, handoffs = classify(logs, tree, True)
        race_frames = [line for log in logs for line in open(log, errors="replace")
                       if FRAME.match(line) and "SelfCheckRace::Bump" in line]
    racy = [f for f in findings if any("SelfCheckRace::Bump" in line for line in f[0].text)]
    others = [f for f in findings if f not in racy]
    if race_frames and all(FRAME.match(line).group("file") == "<null>" for line in race_frames):
        print("SELF-CHECK FAILED: the program has no line information, so project code cannot be told from "
              "the inline code of Qt's headers (a ThreadSanitizer build keeps line tables, -g1 or more)")
        return 1
    if not racy:
        print("SELF-CHECK FAILED: the deliberate race was not reported as a finding")
        return 1
    if others:
        print("SELF-CHECK FAILED: a Qt hand-off was reported as a finding")
        return 1
    if handoffs == 0:
        print("note: this run printed no Qt hand-off report")
    print("self-check passed: the deliberate race is a finding, %d hand-off(s) passed" % handoffs)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", action="append", default=[],
                        help="a folder of the project's sources or build (default: this checkout)")
    parser.add_argument("--build", action="append", default=[],
                        help="a build folder that relative frame paths start from (default: the nearest folder "
                             "with a CMakeCache.txt above each log and above the self-check program)")
    parser.add_argument("--reviewed", help="pairs of project functions judged by hand")
    parser.add_argument("--verbose", action="store_true", help="also list the hand-offs")
    parser.add_argument("--self-check", metavar="PROGRAM")
    parser.add_argument("logs", nargs="*")
    args = parser.parse_args()
    roots = args.root or [DEFAULT_ROOT]
    builds = args.build
    if not builds:
        found = (build_folder(path) for path in ([args.self_check] if args.self_check else args.logs))
        builds = sorted({folder for folder in found if folder})
    tree = Tree(roots, builds)
    if args.self_check:
        return self_check(args.self_check, tree)
    if not args.logs:
        parser.error("no log given")
    findings, _ = classify(args.logs, tree, args.verbose, read_reviewed(args.reviewed))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
