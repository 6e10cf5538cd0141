#!/usr/bin/python3
"""Time from start to an address on a device's USB network adapter: the
network-settings helper against NetworkManager alone (nmcli) and against
a DHCP client alone (dhclient), with dnsmasq on the device side.

Runs beside a private NetworkManager in network namespaces of its own:

    tests/peers/in-nm-netns /usr/bin/python3 bench/network_helper_address.py \
        "build/bundle/Vorlix Rovanta Dizidov.app/Contents/MacOS/VorlixNetworkReporter" [rounds]

A first round that is not counted brings the link and dnsmasq up. Each
round starts without a connection and without an address; each way
ends when the adapter has its address (the helper and nmcli return once
NetworkManager has activated the connection; dhclient once its script has
set the address). Medians and extremes of the rounds (default 10), in
milliseconds. Processes started here are stopped by their process id.
"""
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

IFACE = os.environ.get("RD_NM_INTERFACE", "")


def run(*command, check=True):
    return subprocess.run(command, check=check, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def address():
    out = run("ip", "-4", "-o", "addr", "show", "dev", IFACE).stdout
    return re.search(r"inet (169\.254\.255\.\d+)/", out) is not None


def reset():
    for line in run("nmcli", "-t", "-f", "UUID,TYPE", "connection", "show").stdout.splitlines():
        uuid, _, kind = line.partition(":")
        if kind == "802-3-ethernet":
            run("nmcli", "connection", "delete", "uuid", uuid)
    run("ip", "addr", "flush", "dev", IFACE)
    if address():
        sys.exit("the address did not go")


def timed(action):
    start = time.perf_counter()
    action()
    elapsed = (time.perf_counter() - start) * 1000
    if not address():
        sys.exit("no address after the round")
    return elapsed


def helper_round(helper):
    return timed(lambda: run(helper, "--bsdname", IFACE))


def nmcli_round():
    return timed(lambda: (run("nmcli", "connection", "add", "type", "ethernet", "ifname", IFACE, "con-name", "bench",
                              "ipv4.method", "auto"),
                          run("nmcli", "--wait", "60", "connection", "up", "id", "bench")))


def dhclient_round(folder):
    script = os.path.join(folder, "dhclient-script")
    pidfile = os.path.join(folder, "dhclient.pid")
    run("nmcli", "device", "set", IFACE, "managed", "no")
    try:
        elapsed = timed(lambda: run("dhclient", "-1", "-lf", os.path.join(folder, "leases"), "-pf", pidfile,
                                    "-sf", script, IFACE))
    finally:
        if os.path.exists(pidfile):
            with open(pidfile) as f:
                pid = int(f.read().strip() or 0)
            if pid > 0:
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            os.remove(pidfile)
        run("ip", "addr", "flush", "dev", IFACE)
        run("nmcli", "device", "set", IFACE, "managed", "yes")
    return elapsed


def main():
    if os.environ.get("RD_NM_NETNS_SKIP"):
        sys.exit("skipped: " + os.environ["RD_NM_NETNS_SKIP"])
    helper = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "dhclient-script")
        with open(script, "w") as f:
            f.write("#!/bin/sh\ncase \"$reason\" in\n"
                    "PREINIT) ip link set dev \"$interface\" up ;;\n"
                    "BOUND|RENEW|REBIND|REBOOT) ip addr add \"$new_ip_address/$new_subnet_mask\" dev \"$interface\" ;;\n"
                    "esac\nexit 0\n")
        os.chmod(script, 0o700)
        results = {"VorlixNetworkReporter": [], "nmcli add + up": [], "dhclient": []}
        # One round first that is not counted: the link's first DHCP exchange
        # waits for dnsmasq to come up and for the client's retry.
        reset()
        nmcli_round()
        for _ in range(rounds):
            reset()
            results["VorlixNetworkReporter"].append(helper_round(helper))
            reset()
            results["nmcli add + up"].append(nmcli_round())
            reset()
            results["dhclient"].append(dhclient_round(folder))
        reset()
    print(f"{'way to the address':24} {'median ms':>10} {'min ms':>8} {'max ms':>8}")
    for name, times in results.items():
        print(f"{name:24} {statistics.median(times):10.1f} {min(times):8.1f} {max(times):8.1f}")


if __name__ == "__main__":
    main()
