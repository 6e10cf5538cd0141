#!/usr/bin/python3
"""Run time of the login-item helper's "startupItem" (the settings dialogs
wait for it) against /bin/true, the cost of starting any program at all.

    python3 bench/login_helper_start.py \
        "build/bundle/Vorlix Rovanta Dizidov.app/Contents/Resources/VorlixCaretakerLoginMac" [rounds]

The helper runs from a copy in a made-up application folder with a private
XDG_CONFIG_HOME: once without login items (answer 0), once with the
launcher's entry among twenty others (answer 100). Wall time (median and
90th percentile) and CPU time (median) of the rounds (default 200), in
milliseconds; on a busy machine the CPU time is the steadier figure.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def measure(command, env, rounds, expected):
    """Wall time (median, 90th percentile) and CPU time (median), in ms."""
    times = []
    cpu = []
    for _ in range(rounds):
        start = time.perf_counter()
        process = subprocess.Popen(command, env=env)
        _, status, usage = os.wait4(process.pid, 0)
        times.append((time.perf_counter() - start) * 1000)
        process.returncode = os.waitstatus_to_exitcode(status)
        cpu.append((usage.ru_utime + usage.ru_stime) * 1000)
        if process.returncode != expected:
            sys.exit(f"{command}: exit code {process.returncode}, expected {expected}")
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.9)], statistics.median(cpu)


def main():
    helper = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    with tempfile.TemporaryDirectory() as root:
        resources = os.path.join(root, "Applications", "Vorlix Rovanta Dizidov.app", "Contents", "Resources")
        os.makedirs(resources)
        copy = os.path.join(resources, "VorlixCaretakerLoginMac")
        shutil.copy2(helper, copy)
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(root, "config"))
        rows = [("/bin/true", measure(["/bin/true"], env, rounds, 0)),
                ("startupItem, no items", measure([copy, "startupItem"], env, rounds, 0))]
        autostart = os.path.join(root, "config", "autostart")
        os.makedirs(autostart)
        for i in range(20):
            with open(os.path.join(autostart, f"other-{i:02}.desktop"), "w") as f:
                f.write(f"[Desktop Entry]\nType=Application\nExec=/usr/bin/other-{i} --x\n")
        subprocess.run([copy, "enable"], env=env, check=True)
        rows.append(("startupItem, 21 items", measure([copy, "startupItem"], env, rounds, 100)))
        print(f"{'program':28} {'median ms':>10} {'p90 ms':>8} {'CPU ms':>8}")
        for name, (median, p90, cpu) in rows:
            print(f"{name:28} {median:10.2f} {p90:8.2f} {cpu:8.2f}")


if __name__ == "__main__":
    main()
