#!/usr/bin/python3
"""A StatusNotifierWatcher for tests, on the session bus.

Items register as usual. Tests drive it over its own interface
com.ledgerlark.test.FakeWatcher:
  ReadItem() -> s        JSON with the registered item's icon, tooltip and menu
  Activate(ii)           calls the item's Activate(x, y) and waits for its answer
"""
import json
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
  <interface name="com.ledgerlark.test.FakeWatcher">
    <method name="ReadItem"><arg type="s" direction="out"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  </interface>
</node>"""

items = []  # (bus name, object path)


def item_address(sender, service):
    if service.startswith("/"):
        return sender, service
    return service, "/StatusNotifierItem"


def read_item(conn, invocation):
    if not items:
        invocation.return_dbus_error("com.ledgerlark.test.NoItem", "no item registered")
        return
    name, path = items[-1]

    def done(source, result):
        try:
            (props,) = source.call_finish(result).unpack()
        except GLib.Error as e:
            invocation.return_dbus_error("com.ledgerlark.test.Failed", e.message)
            return
        pixmaps = props.get("IconPixmap", [])
        first = pixmaps[0] if pixmaps else (0, 0, b"")
        tooltip = props.get("ToolTip", ("", [], "", ""))
        summary = {
            "id": props.get("Id"),
            "title": props.get("Title"),
            "status": props.get("Status"),
            "item_is_menu": props.get("ItemIsMenu"),
            "has_menu": "Menu" in props,
            "icon_width": first[0],
            "icon_height": first[1],
            "icon_bytes": len(first[2]),
            "first_pixel": list(first[2][:4]),
            "centre_pixel": list(first[2][(first[1] // 2 * first[0] + first[0] // 2) * 4:][:4]),
            "tooltip_title": tooltip[2],
            "tooltip_text": tooltip[3],
        }
        invocation.return_value(GLib.Variant("(s)", (json.dumps(summary),)))

    conn.call(name, path, "org.freedesktop.DBus.Properties", "GetAll", GLib.Variant("(s)", (ITEM_IFACE,)),
              GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, -1, None, done)


def activate(conn, invocation, x, y):
    if not items:
        invocation.return_dbus_error("com.ledgerlark.test.NoItem", "no item registered")
        return
    name, path = items[-1]

    def done(source, result):
        try:
            source.call_finish(result)
            invocation.return_value(None)
        except GLib.Error as e:
            invocation.return_dbus_error("com.ledgerlark.test.Failed", e.message)

    conn.call(name, path, ITEM_IFACE, "Activate", GLib.Variant("(ii)", (x, y)), None, Gio.DBusCallFlags.NONE, -1,
              None, done)


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = params.unpack()
        address = item_address(sender, service)
        if address not in items:
            items.append(address)
        conn.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                         GLib.Variant("(s)", (address[0] + address[1],)))
        invocation.return_value(None)
    elif method == "RegisterStatusNotifierHost":
        invocation.return_value(None)
    elif method == "ReadItem":
        read_item(conn, invocation)
    elif method == "Activate":
        activate(conn, invocation, *params.unpack())


def on_get(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [n + p for n, p in items])
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if prop == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def main():
    loop = GLib.MainLoop()
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    for iface in node.interfaces:
        conn.register_object("/StatusNotifierWatcher", iface, on_call, on_get, None)
    Gio.bus_own_name_on_connection(conn, WATCHER, Gio.BusNameOwnerFlags.NONE, None,
                                   lambda *a: loop.quit())
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
