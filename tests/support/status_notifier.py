"""A tray of the StatusNotifierItem kind (KDE's, GNOME's AppIndicator extension and
others) as far as an app's item sees it: a private session bus on which a stand-in
StatusNotifierWatcher says that a host is there, takes the items' registrations and
reads their properties. Apps started with `environment()` put their item there
instead of on an XEmbed tray. The bus activates nothing, so no accessibility bus or
other service starts on it.

Runs on Debian's /usr/bin/python3 (GLib's Python binding lives there):

    with StatusNotifierTray(folder) as tray:
        app = start(**tray.environment())
        assert tray.item_property("Title") == "Quendra Server"
"""

from __future__ import annotations

import os
import subprocess
import time
from pathlib import Path

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
ITEM_PATH = "/StatusNotifierItem"

_WATCHER_INTERFACE = f"""
<node>
  <interface name="{WATCHER}">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

# A session bus that serves whoever connects and starts no services of its own.
_BUS_CONFIGURATION = """<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class StatusNotifierTray:
    """The bus (in `folder`, which must have a short path: the socket lies there) and
    the watcher on it, for one `with` block; the bus is stopped at its end."""

    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self.address = ""
        # Each item as (bus name, object path), in the order they registered.
        self.items: list[tuple[str, str]] = []
        self._bus: subprocess.Popen | None = None
        self._connection: Gio.DBusConnection | None = None
        self._registration = 0

    def __enter__(self) -> "StatusNotifierTray":
        self.folder.mkdir(mode=0o700, parents=True, exist_ok=True)
        configuration = self.folder / "bus.conf"
        configuration.write_text(_BUS_CONFIGURATION.format(socket=self.folder / "bus"))
        read, write = os.pipe2(os.O_CLOEXEC)
        try:
            self._bus = subprocess.Popen(
                ["dbus-daemon", f"--config-file={configuration}", "--nofork", "--nopidfile",
                 f"--print-address={write}"], pass_fds=(write,), stdin=subprocess.DEVNULL)
        finally:
            os.close(write)
        try:
            with os.fdopen(read) as answer:
                self.address = answer.readline().strip()
            assert self.address, f"the bus did not start (status {self._bus.poll()})"
            self._connection = Gio.DBusConnection.new_for_address_sync(
                self.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
            self._registration = self._connection.register_object(
                WATCHER_PATH, Gio.DBusNodeInfo.new_for_xml(_WATCHER_INTERFACE).interfaces[0],
                self._method_called, self._property_read, None)
            owned = self._connection.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", GLib.Variant("(su)", (WATCHER, 4)), GLib.VariantType("(u)"),
                Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
            assert owned == 1, f"the watcher's name was not ours ({owned})"
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exception) -> None:
        if self._connection is not None:
            if self._registration:
                self._connection.unregister_object(self._registration)
            self._connection.close_sync(None)
            self._connection = None
        if self._bus is not None:
            self._bus.terminate()
            self._bus.wait()
            self._bus = None
        for leftover in (self.folder / "bus.conf", self.folder / "bus"):
            leftover.unlink(missing_ok=True)

    def environment(self) -> dict[str, str]:
        """What an app needs in its environment to use this tray."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def item_property(self, name: str, timeout: float = 180.0):
        """A property of the first item that registered, once one has; None when none
        did in time."""
        end = time.monotonic() + timeout
        context = GLib.MainContext.default()
        while not self.items and time.monotonic() < end:
            while context.iteration(False):
                pass
            time.sleep(0.05)
        if not self.items:
            return None
        service, path = self.items[0]
        return self._connection.call_sync(
            service, path, "org.freedesktop.DBus.Properties", "Get",
            GLib.Variant("(ss)", (ITEM, name)), GLib.VariantType("(v)"),
            Gio.DBusCallFlags.NONE, 30000, None).unpack()[0]

    def _method_called(self, connection, sender, path, interface, method, parameters,
                       invocation) -> None:
        if method == "RegisterStatusNotifierItem":
            # The item's bus name with the usual object path, or the path on the
            # sender's own connection.
            [given] = parameters.unpack()
            item = (sender, given) if given.startswith("/") else (given, ITEM_PATH)
            self.items.append(item)
            connection.emit_signal(None, WATCHER_PATH, WATCHER, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (item[0] + item[1],)))
        invocation.return_value(None)

    def _property_read(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [service + path for service, path in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)
