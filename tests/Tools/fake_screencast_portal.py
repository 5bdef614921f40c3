#!/usr/bin/env python3
"""A screen-cast portal for tests, on the session bus it is started on.

Owns org.freedesktop.portal.Desktop and answers org.freedesktop.portal.ScreenCast as a desktop
portal does: every request answers with a Response signal on its Request object. Start shares
the PipeWire node given with --node (or is cancelled with --cancel, or never answers with --hold,
as while the person has not chosen yet), announcing the stream's
size given with --size WxH as a desktop portal does; OpenPipeWireRemote returns
a new connection to the PipeWire socket given with --pipewire-socket. Every call is appended to
--log as one JSON line, so tests can read what the sender asked. Prints "ready" once the name
is owned.
"""
import argparse
import json
import socket
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"


def plain(value):
    """dbus values as JSON values."""
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (int, dbus.UInt32, dbus.Int32, dbus.UInt64, dbus.Int64)):
        return int(value)
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return str(value)


class Request(dbus.service.Object):
    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.remove_from_connection()


class Session(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.portal = portal

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.portal.log("Close", {})
        self.remove_from_connection()


class ScreenCast(dbus.service.Object):
    def __init__(self, bus, args):
        super().__init__(bus, PATH)
        self.bus = bus
        self.args = args
        self.tokens = 0

    def log(self, method, options):
        with open(self.args.log, "a") as out:
            out.write(json.dumps({"method": method, "options": plain(options)}) + "\n")

    def request(self, sender, options):
        """The Request object a call answers on, at the path its handle token names."""
        token = str(options.get("handle_token", "t"))
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        return Request(self.bus, path), path

    def answer(self, sender, options, code, results):
        request, path = self.request(sender, options)

        def respond():
            request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        GLib.timeout_add(20, respond)
        return dbus.ObjectPath(path)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        values = {"version": dbus.UInt32(4), "AvailableSourceTypes": dbus.UInt32(3),
                  "AvailableCursorModes": dbus.UInt32(3)}
        if interface != SCREENCAST or name not in values:
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return values[name]

    @dbus.service.method(SCREENCAST, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.log("CreateSession", options)
        session = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), options["session_handle_token"])
        Session(self.bus, session, self)
        return self.answer(sender, options, 0, {"session_handle": dbus.String(session)})

    @dbus.service.method(SCREENCAST, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectSources(self, session, options, sender=None):
        self.log("SelectSources", options)
        return self.answer(sender, options, 0, {})

    @dbus.service.method(SCREENCAST, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender=None):
        self.log("Start", options)
        if self.args.cancel:
            return self.answer(sender, options, 1, {})
        if self.args.hold:
            return dbus.ObjectPath(self.request(sender, options)[1])
        self.tokens += 1
        properties = {"source_type": dbus.UInt32(1)}
        if self.args.size:
            width, height = (int(n) for n in self.args.size.split("x"))
            properties["size"] = dbus.Struct((dbus.Int32(width), dbus.Int32(height)), signature="ii")
        stream = dbus.Struct((dbus.UInt32(self.args.node), dbus.Dictionary(properties, signature="sv")),
                             signature="ua{sv}")
        results = {"streams": dbus.Array([stream], signature="(ua{sv})"),
                   "restore_token": dbus.String("%s-%d" % (self.args.token_prefix, self.tokens))}
        return self.answer(sender, options, 0, results)

    @dbus.service.method(SCREENCAST, in_signature="oa{sv}", out_signature="h")
    def OpenPipeWireRemote(self, session, options):
        self.log("OpenPipeWireRemote", options)
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        connection.connect(self.args.pipewire_socket)
        fd = dbus.types.UnixFd(connection.fileno())
        connection.close()
        return fd


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--node", type=int, required=True)
    parser.add_argument("--pipewire-socket", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--size", help="WxH: the stream's size, announced in Start's answer")
    parser.add_argument("--cancel", action="store_true")
    parser.add_argument("--hold", action="store_true", help="Start never answers")
    parser.add_argument("--token-prefix", default="token")
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    portal = ScreenCast(bus, args)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, portal


if __name__ == "__main__":
    sys.exit(main())
