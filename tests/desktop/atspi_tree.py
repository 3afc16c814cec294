#!/usr/bin/python3
"""What a screen reader reads of a running program, through the AT-SPI bus (python3-pyatspi).

    atspi_tree.py tree PID [--limit SECONDS]
        The accessible tree of the application whose process is PID, one JSON object a line,
        parents before their children: depth (the application is 0, its windows 1), window (the
        name of the top-level window the object is in), role (pyatspi's getRoleName()), name,
        description, states (the state names that are set), and where the object has them value
        ([current, minimum, maximum]) and text (the whole text).

    atspi_tree.py events PID [--limit SECONDS]
        Listens for the events that Orca acts on for a name, a value or a text that changes, and
        prints one JSON object a line for each one that the application sends: type, detail1,
        detail2, any_data when it is text or a number, and the source's window, role, name,
        value and text as read when the event arrives. The first line is {"ready": true}, once
        the listeners are registered and the application knows of them. Ends after the limit,
        or at SIGTERM.

Exit status: 0, or 3 when no application with that process id showed a window within the limit
(the bus is there but the program does not speak on it), 2 for a wrong command line.
"""

import json
import signal
import sys
import time

import pyatspi
from gi.repository import Atspi, GLib

EVENTS = [
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:property-change:accessible-value",
    "object:value-changed",
    "object:text-changed",
    "object:state-changed",
    "object:announcement",
    "object:children-changed",
    "window:activate",
    "focus:",
]


def say(record):
    sys.stdout.write(json.dumps(record, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def find_application(pid, limit):
    """The application of process `pid` once it has a window, or None after `limit` seconds."""
    end = time.monotonic() + limit
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid and app.childCount > 0:
                    # Read every time from the program, never from the library's cache.
                    app.set_cache_mask(Atspi.Cache.NONE)
                    app.clear_cache()
                    return app
            except GLib.Error:
                pass  # an application going away
        if time.monotonic() >= end:
            return None
        time.sleep(0.05)


def describe(obj):
    """What a screen reader reads of one object."""
    record = {
        "role": obj.getRoleName(),
        "name": obj.name or "",
        "description": obj.description or "",
        "states": sorted(s.value_nick for s in obj.getState().getStates()),
    }
    try:
        value = obj.queryValue()
        record["value"] = [value.currentValue, value.minimumValue, value.maximumValue]
    except NotImplementedError:
        pass
    try:
        text = obj.queryText()
        record["text"] = text.getText(0, -1)
    except NotImplementedError:
        pass
    return record


def window_of(obj):
    """The name of the top-level window that holds `obj` (the application's own child)."""
    while obj is not None:
        parent = obj.parent
        if parent is None:
            return ""  # the application itself
        if parent.getRoleName() == "application":
            return obj.name or ""
        obj = parent
    return ""


def tree(app):
    def walk(obj, depth, window):
        record = describe(obj)
        if depth == 1:
            window = record["name"]
        say({"depth": depth, "window": window, **record})
        for i in range(obj.childCount):
            child = obj.getChildAtIndex(i)
            if child is not None:
                walk(child, depth + 1, window)

    walk(app, 0, "")


def events(app, pid, limit):
    loop = GLib.MainLoop()

    def heard(event):
        source = event.source
        try:
            if source is None or source.get_process_id() != pid:
                return
            record = {"type": event.type, "detail1": event.detail1, "detail2": event.detail2}
            if isinstance(event.any_data, (str, int, float)):
                record["any_data"] = event.any_data
            record["window"] = window_of(source)
            record.update(describe(source))
            say(record)
        except GLib.Error as error:
            say({"type": event.type, "error": str(error)})

    for name in EVENTS:
        pyatspi.Registry.registerEventListener(heard, name)
    # The program hears of the listeners from the registry and asks it which events are wanted;
    # a call answered by the program after that shows that it has asked.
    app.get_toolkit_version()
    app.getChildAtIndex(0).get_attributes()
    say({"ready": True})
    GLib.timeout_add(int(limit * 1000), loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGTERM, loop.quit)
    loop.run()


def main(argv):
    if len(argv) < 3 or argv[1] not in ("tree", "events"):
        sys.stderr.write(__doc__)
        return 2
    pid = int(argv[2])
    limit = float(argv[argv.index("--limit") + 1]) if "--limit" in argv else 20.0
    app = find_application(pid, limit)
    if app is None:
        sys.stderr.write("no application of process %d on the accessibility bus\n" % pid)
        return 3
    if argv[1] == "tree":
        tree(app)
    else:
        events(app, pid, limit)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
