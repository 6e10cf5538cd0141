#!/usr/bin/python3
"""Starts a desktop entry's command, or one of its actions, as a GNOME desktop
does: GLib's desktop-entry launcher reads the entry, expands its Exec line
and starts it, in this process's environment.

  launch_desktop_entry.py <file.desktop> [<action>]

Prints "PID <pid>" for the process started and ends at once; prints
"ERROR <text>" and ends with 1 when nothing was started."""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def main():
    if len(sys.argv) not in (2, 3):
        print("ERROR usage: launch_desktop_entry.py <file.desktop> [<action>]", flush=True)
        return 1
    info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
    if info is None:
        print("ERROR not a desktop entry: %s" % sys.argv[1], flush=True)
        return 1
    started = []
    context = Gio.AppLaunchContext()
    context.connect("launched", lambda _context, _info, data: started.append(data.unpack().get("pid")))
    try:
        if len(sys.argv) == 3:
            if sys.argv[2] not in info.list_actions():
                print("ERROR no action %s" % sys.argv[2], flush=True)
                return 1
            info.launch_action(sys.argv[2], context)
        else:
            info.launch([], context)
    except GLib.Error as error:
        print("ERROR %s" % error.message, flush=True)
        return 1
    if not started:
        print("ERROR nothing started", flush=True)
        return 1
    print("PID %d" % started[0], flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
