#!/usr/bin/python3
"""Cold start to the first window shown: the main program against a minimal Qt
program that shows one dialog.

    /usr/bin/python3 bench/first_window_start.py \
        "build/bundle/Vorlix Rovanta Dizidov.app/Contents/MacOS/RovantaDizidov" \
        build/bench/bin/MinimalDialogProgram [rounds]

The script runs itself again inside a network namespace of its own (unshare
-rn, only the loopback up) and an X server of its own (xvfb-run), so nothing
can leave the machine. A local HTTP server on 127.0.0.1 answers the internet
test and serves a configuration feed. Each round of the main program gets a
fresh HOME and a copy of the application folder whose application.ini points
the feed and the internet test at that server, and whose preferences ask for
the first-run settings; the round's time runs from the start of the program
to the moment the first-run settings window ("Welcome") is visible
(xdotool search). The peer shows its one "Welcome" dialog and is timed the
same way. Programs are stopped by their process id. Prints the median and
the spread of the rounds.
"""
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TITLE = "^Welcome$"


def reexec_isolated():
    script = os.path.abspath(__file__)
    args = " ".join("'%s'" % a.replace("'", "'\\''") for a in sys.argv[1:])
    command = ("ip link set lo up && RD_BENCH_ISOLATED=1 exec xvfb-run -a -s '-screen 0 1280x1024x24' "
               "/usr/bin/python3 '%s' %s" % (script, args))
    os.execvp("unshare", ["unshare", "-rn", "sh", "-c", command])


def feed(base):
    return ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<feed xmlns=\"http://www.w3.org/2005/Atom\" "
            "xmlns:ck=\"http://www.vorlix.com/ns/configuration/1.0\">\n"
            "<title>Caretaker configuration</title>\n<id>%(base)s/ck/configuration</id>\n"
            "<entry><title>Device type</title><id>service:devicetype</id><link href=\"%(base)s/ck/devicetype\"/></entry>\n"
            "<entry><title>Device status</title><id>service:devicestatus</id><link href=\"%(base)s/ck/devicestatus\"/></entry>\n"
            "<entry><title>Errors</title><id>service:errorlog</id><link href=\"%(base)s/ck/errors\"/></entry>\n"
            "<entry><title>My account</title><id>menuitem:1:myvorlix:</id><link href=\"%(base)s/account\"/></entry>\n"
            "<entry><title>Locales</title><id>table:locale</id><content type=\"application/xml\"><ck:countries>"
            "<ck:country locale=\"en_GB\" code=\"GB\" name=\"United Kingdom\" language=\"English\"/>"
            "</ck:countries></content></entry>\n"
            "<entry><title>Translations</title><id>table:translations</id><content type=\"application/xml\">"
            "<ck:translations qmfiles=\"1\"><ck:translation locale=\"en_GB\" version=\"1.0\" qmfile=\"0\" "
            "url=\"%(base)s/qm/VorlixCaretaker_en_gb.qm\"/></ck:translations></content></entry>\n"
            "</feed>\n" % {"base": base}).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    base = ""

    def do_GET(self):
        body = feed(self.base) if self.path.startswith("/ck/configuration") else b"ok"
        self.send_response(200)
        self.send_header("Content-Type", "application/xml" if body.startswith(b"<?xml") else "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_HEAD = do_GET

    def log_message(self, *args):
        pass


def start_server():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    Handler.base = "http://127.0.0.1:%d" % server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def install(root, program):
    """A copy of the application folder (as the program tests make one)."""
    contents = os.path.join(root, "Vorlix Rovanta Dizidov.app", "Contents")
    os.makedirs(os.path.join(contents, "MacOS"))
    copy = os.path.join(contents, "MacOS", "RovantaDizidov")
    shutil.copy2(program, copy)
    for name in ("NavLinkManager", "NavDashManager", "NavLinkV5Manager", "NavLinkV6Manager", "WebViewShell"):
        write(os.path.join(contents, "PlugIns", "lib%s.so" % name), "placeholder")
    write(os.path.join(contents, "Info.plist"),
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
          "<string>4.0.0.1</string></dict></plist>")
    base = Handler.base
    write(os.path.join(contents, "Resources", "application.ini"),
          "[App]\nVersion=4.0.0.1\n[Config]\nConfigurationFeedURL=%s/ck/configuration\n"
          "[Environment]\nInternetTestUrl=%s/\n" % (base, base))
    return copy


def environment(home, first_run):
    env = dict(os.environ)
    share = os.path.join(home, ".local", "share")
    if first_run:
        base = Handler.base
        write(os.path.join(share, "Vorlix", "LODGE3", "prefs.ini"),
              "[Environment]\nInternetTestUrl=%s/\n[Config]\nConfigurationFeedURL=%s/ck/configuration\n"
              "[Notifications]\nShowSettingsOnStartUp=true\n" % (base, base))
    tmp = os.path.join(home, "tmp")
    os.makedirs(tmp, exist_ok=True)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=share,
               XDG_CACHE_HOME=os.path.join(home, ".cache"), TMPDIR=tmp, QT_QPA_PLATFORM="xcb",
               # The locale the feed has translations for; without it the
               # program runs in the C locale and never gets its locale ready.
               LANG="en_GB.UTF-8", LC_ALL="en_GB.UTF-8")
    return env


def window_shown(pid):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", TITLE],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return result.returncode == 0 and result.stdout.strip() != b""


def stop(process):
    if process.poll() is None:
        os.kill(process.pid, signal.SIGTERM)
    try:
        process.wait(30)
    except subprocess.TimeoutExpired:
        os.kill(process.pid, signal.SIGKILL)
        process.wait()


def one_round(program, arguments, first_run, timeout=60):
    with tempfile.TemporaryDirectory() as root:
        home = os.path.join(root, "home")
        os.makedirs(home)
        target = install(root, program) if first_run else program
        begin = time.monotonic()
        process = subprocess.Popen([target] + arguments, env=environment(home, first_run),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seconds = None
        while time.monotonic() - begin < timeout and process.poll() is None:
            if window_shown(process.pid):
                seconds = time.monotonic() - begin
                break
            time.sleep(0.01)
        stop(process)
        return seconds


def measure(name, program, arguments, first_run, rounds):
    one_round(program, arguments, first_run)  # warm the file cache
    times = [t for t in (one_round(program, arguments, first_run) for _ in range(rounds)) if t is not None]
    if times:
        print("%-20s start to first window: median %.0f ms, min %.0f ms, max %.0f ms (%d of %d rounds)"
              % (name, statistics.median(times) * 1000, min(times) * 1000, max(times) * 1000, len(times), rounds),
              flush=True)
    else:
        print("%-20s start to first window: no window within the time limit (%d rounds)" % (name, rounds), flush=True)


def main():
    if os.environ.get("RD_BENCH_ISOLATED") != "1":
        reexec_isolated()
    program, peer = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    server = start_server()
    measure("RovantaDizidov", program, ["-startwithoutDA"], True, rounds)
    measure("MinimalDialogProgram", peer, [], False, rounds)
    server.shutdown()


if __name__ == "__main__":
    main()
