#!/usr/bin/python3
"""A tray host for tests: the StatusNotifierWatcher and a host on the session
bus (run it inside a private `dbus-run-session`). It reports on standard
output, one line each:

  READY                       the watcher owns its name
  REGISTERED <service>        an item registered
  NEWICON <ms>                the item announced a new icon (ms: monotonic)
  DUMP <json>                 answer to "dump": the item's name, icon pixels,
                              tooltip, menu

and takes commands on standard input, one per line (they go to the newest
registered item whose program is still on the bus; "ERROR no item" when
there is none, and "ERROR <text>" for any other failure: every command is
answered, and the next one is read):

  dump                        reads the item's properties and menu layout
  activate | secondary | context   calls Activate / SecondaryActivate / ContextMenu
  click <label>               sends "clicked" to the menu entry with that label
  host | nohost               a host registers with the watcher, or the last
                              one leaves it (answered "DONE host" or
                              "DONE nohost")
  quit

With --no-host the watcher starts without a host (a panel's watcher that
runs before its host, or after the host went away).

Only the session bus of the test is used; nothing else is contacted."""
import hashlib
import json
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Watcher(dbus.service.Object):
    def __init__(self, bus, host):
        self.bus = bus
        self.items = []
        self.host = host
        self.name = dbus.service.BusName(WATCHER, bus)
        super().__init__(bus, "/StatusNotifierWatcher")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = "/StatusNotifierItem"
        if service.startswith("/"):
            path, service = service, sender
        self.items.append((str(service), str(path)))
        self.bus.add_signal_receiver(self.on_new_icon, "NewIcon", ITEM, service, path)
        self.StatusNotifierItemRegistered(service)
        say("REGISTERED %s" % service)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostUnregistered(self):
        pass

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(["%s%s" % item for item in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(self.host),
            "ProtocolVersion": dbus.Int32(0),
        }

    # Clients read the properties through an interface object made from
    # the introspection data, so the properties are listed there.
    @dbus.service.method("org.freedesktop.DBus.Introspectable", in_signature="", out_signature="s")
    def Introspect(self):
        return """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
</node>"""

    def on_new_icon(self, *args):
        say("NEWICON %d" % int(time.monotonic() * 1000))


def pixmaps(value):
    result = []
    for width, height, data in value:
        raw = bytes(bytearray(data))
        result.append({"w": int(width), "h": int(height), "sha1": hashlib.sha1(raw).hexdigest()})
    return result


def layout_entries(layout):
    _id, props, children = layout
    entries = []
    for child in children:
        cid, cprops, _ = child
        entries.append({
            "id": int(cid),
            "label": str(cprops.get("label", "")),
            "visible": bool(cprops.get("visible", True)),
            "enabled": bool(cprops.get("enabled", True)),
            "icon": len(cprops.get("icon-data", [])) > 0,
        })
    return entries


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, "--no-host" not in sys.argv[1:])
    loop = GLib.MainLoop()

    # Every call to the item is asynchronous, as in a real tray host: the
    # main loop keeps serving the watcher meanwhile. The item's toolkit may
    # itself call the watcher with a blocking call at any time (for example
    # to ask whether a tray is available); a host blocked in a call to the
    # item would then wait on it until both calls time out.
    def item():
        # Items whose program has ended (their name left the bus) are
        # forgotten; the newest one still there answers.
        while watcher.items:
            service, path = watcher.items[-1]
            if bus.name_has_owner(service):
                return service, bus.get_object(service, path, introspect=False)
            watcher.items.pop()
        return None, None

    def on_error(error):
        say("ERROR %s" % error.get_dbus_message())

    def with_menu(service, menu_path, then):
        # Reached from a reply: an item that went meanwhile is an error
        # line too.
        try:
            menu = dbus.Interface(bus.get_object(service, menu_path, introspect=False), MENU)
        except dbus.exceptions.DBusException as error:
            on_error(error)
            return
        menu.GetLayout(0, -1, dbus.Array([], signature="s"),
                       reply_handler=lambda _revision, layout: then(menu, layout_entries(layout)),
                       error_handler=on_error)

    def dump(service, values):
        def report(entries):
            tooltip = values.get("ToolTip", ("", [], "", ""))
            say("DUMP " + json.dumps({
                "service": service,
                "status": str(values.get("Status", "")),
                "icon": pixmaps(values.get("IconPixmap", [])),
                "tooltipTitle": str(tooltip[2]),
                "tooltipText": str(tooltip[3]),
                "menu": entries,
            }))
        menu_path = str(values.get("Menu", ""))
        if menu_path:
            with_menu(service, menu_path, lambda _menu, entries: report(entries))
        else:
            report([])

    def click(label, menu, entries):
        for entry in entries:
            if entry["label"].replace("&", "") == label:
                menu.Event(dbus.Int32(entry["id"]), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                           reply_handler=lambda: say("DONE click"), error_handler=on_error)
                return
        say("ERROR no entry %s" % label)

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        try:
            return command_line(line)
        except Exception as error:  # answered, and the next command read
            say("ERROR %s" % str(error).replace("\n", " "))
            return True

    def command_line(line):
        words = line.split(None, 1)
        command = words[0] if words else ""
        if command == "quit":
            loop.quit()
            return False
        if command in ("host", "nohost"):
            watcher.host = command == "host"
            if watcher.host:
                watcher.StatusNotifierHostRegistered()
            else:
                watcher.StatusNotifierHostUnregistered()
            say("DONE %s" % command)
            return True
        service, proxy = item()
        if proxy is None:
            say("ERROR no item")
            return True
        props = dbus.Interface(proxy, PROPS)
        if command == "dump":
            props.GetAll(ITEM, reply_handler=lambda values: dump(service, values), error_handler=on_error)
        elif command in ("activate", "secondary", "context"):
            method = {"activate": "Activate", "secondary": "SecondaryActivate", "context": "ContextMenu"}[command]
            getattr(dbus.Interface(proxy, ITEM), method)(dbus.Int32(10), dbus.Int32(10),
                                                        reply_handler=lambda: say("DONE %s" % command),
                                                        error_handler=on_error)
        elif command == "click":
            label = words[1].strip()
            props.Get(ITEM, "Menu",
                      reply_handler=lambda menu_path: with_menu(
                          service, str(menu_path), lambda menu, entries: click(label, menu, entries)),
                      error_handler=on_error)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    say("READY")
    loop.run()


if __name__ == "__main__":
    main()
