#!/usr/bin/python3
"""What a screen reader reads of a running program, through the AT-SPI bus (python3-pyatspi).

    atspi_tree.py tree PID [--limit SECONDS]
        The accessible tree of the application whose process is PID, one JSON object a line,
        parents before their children: depth (the application is 0, its windows 1), window (the
        name of the top-level window the object is in), role (pyatspi's getRoleName()), name,
        description, states (the state names that are set), and where the object has them value
        ([current, minimum, maximum]) and text (the whole text).

    atspi_tree.py events PID [--limit SECONDS]
        Listens for the events that Orca acts on for a name, a value, a text or a caret that
        changes, and prints one JSON object a line for each one that the application sends:
        type, detail1, detail2, any_data when it is text or a number, and the source's window,
        role, name, value and text as read when the event arrives. The first line is {"ready": true}, once
        the listeners are registered and the application knows of them. Ends after the limit,
        or at SIGTERM.

    atspi_tree.py document PID [--limit SECONDS]
        What a screen reader reads of the focused object with text (a document), one JSON object
        a line: first the object itself, as in tree, with its caret offset ("caret") and the line
        there ("line"); then what reading it from the caret says, one {"say": TEXT} a sentence,
        read as Orca's Say All does; then each object below it, parents first, as in tree with
        "part" for its role; each table also as {"table": [[CELL TEXT, ...] a row, ...],
        "column_headers": [TEXT, ...]}, read through the Table interface. Prints nothing when
        nothing with text has the focus.

    atspi_tree.py caret PID [--limit SECONDS]
        How a screen reader reads the focused text object where its caret stands, as one JSON
        object: name, caret, characters, the line, the word and the character at the caret as
        getTextAtOffset gives them ([text, start, end]: Orca's say line, say word, say
        character), extents (the object's on screen, [x, y, width, height]) and line_extents
        (the line's, which Orca's review of the screen needs to show the text at all). Prints
        nothing when no text object has the focus.

    atspi_tree.py keys PID [--consume KEYSYM,...] [--limit SECONDS]
        Listens to the keyboard as Orca does: a keystroke listener for every key, pressed and
        released, under every combination of modifiers, told of each key synchronously and free
        to keep it from the application, beside listeners for events (Qt passes keys on only
        while some client listens for events). Prints one JSON object a line for each key event
        that an application passes on: type ("press" or "release"), keysym (the X keysym, a
        number), string (the key's text as the application gives it), modifiers (AT-SPI's mask)
        and consumed. The keys whose keysyms (decimal, or hex with 0x) --consume lists are kept,
        as Orca keeps its own commands. The first line is {"ready": true}, once the application
        of process PID knows of the listeners. Ends after the limit, or at SIGTERM.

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
    "object:text-caret-moved",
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
    listen_until_done(app, loop, limit)


def listen_until_done(app, loop, limit):
    """Says "ready" once the program has heard of the listeners, then hears for `limit` seconds
    or until SIGTERM."""
    # The program hears of the listeners from the registry and asks it which events are wanted;
    # a call answered by the program after that shows that it has asked.
    app.get_toolkit_version()
    app.getChildAtIndex(0).get_attributes()
    say({"ready": True})
    GLib.timeout_add(int(limit * 1000), loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGTERM, loop.quit)
    loop.run()


def text_of(obj):
    if obj is None:
        return ""
    try:
        return obj.queryText().getText(0, -1)
    except NotImplementedError:
        return obj.name or ""


def first_below(obj, wanted):
    """The first object at or below `obj`, depth first, for which `wanted` holds, or None."""
    if wanted(obj):
        return obj
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        found = first_below(child, wanted) if child is not None else None
        if found is not None:
            return found
    return None


def has_focus(obj):
    return obj.getState().contains(pyatspi.STATE_FOCUSED)


def has_text(obj):
    try:
        obj.queryText()
        return True
    except NotImplementedError:
        return False


def focused_text(obj):
    """The focused object with a Text interface at or below `obj`, or None."""
    return first_below(obj, lambda o: has_focus(o) and has_text(o))


def say_all(text, offset):
    """The sentences read from `offset` to the end, as Orca's Say All asks for them."""
    said = []
    last_end = -1
    mode = pyatspi.TEXT_BOUNDARY_SENTENCE_START
    while offset < text.characterCount and len(said) < 100000:
        string, start, end = text.getTextAtOffset(offset, mode)
        if not string:
            mode = pyatspi.TEXT_BOUNDARY_LINE_START
            string, start, end = text.getTextAtOffset(offset, mode)
        if end == last_end:
            offset = max(offset + 1, last_end + 1)
            continue
        last_end = end
        offset = end
        said.append(string)
    return said


def document(app):
    doc = focused_text(app)
    if doc is None:
        return
    text = doc.queryText()
    caret = text.caretOffset
    say({**describe(doc), "caret": caret,
         "line": text.getTextAtOffset(caret, pyatspi.TEXT_BOUNDARY_LINE_START)[0]})
    for sentence in say_all(text, caret):
        say({"say": sentence})

    def walk(obj, depth):
        record = describe(obj)
        say({"depth": depth, "part": record.pop("role"), **record})
        try:
            table = obj.queryTable()
        except NotImplementedError:
            table = None
        if table is not None:
            say({"table": [[text_of(table.getAccessibleAt(r, c)) for c in range(table.nColumns)]
                           for r in range(table.nRows)],
                 "column_headers": [text_of(table.getColumnHeader(c))
                                    for c in range(table.nColumns)]})
        for i in range(obj.childCount):
            child = obj.getChildAtIndex(i)
            if child is not None:
                walk(child, depth + 1)

    for i in range(doc.childCount):
        walk(doc.getChildAtIndex(i), 1)


def focused_object(obj):
    """The object at or below `obj` that has the focus, or None."""
    return first_below(obj, has_focus)


def caret(app):
    obj = focused_object(app)
    try:
        text = obj.queryText() if obj is not None else None
    except NotImplementedError:
        text = None
    if text is None:
        return
    at = text.caretOffset
    line = list(text.getTextAtOffset(at, pyatspi.TEXT_BOUNDARY_LINE_START))
    say({
        "name": obj.name or "",
        "caret": at,
        "characters": text.characterCount,
        "line": line,
        "word": list(text.getTextAtOffset(at, pyatspi.TEXT_BOUNDARY_WORD_START)),
        "character": list(text.getTextAtOffset(at, pyatspi.TEXT_BOUNDARY_CHAR)),
        "extents": list(obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)),
        "line_extents": list(text.getRangeExtents(line[1], line[2], pyatspi.DESKTOP_COORDS)),
    })


def keys(app, consume, limit):
    loop = GLib.MainLoop()

    def heard(event):
        kept = event.id in consume
        say({
            "type": "press" if event.type == pyatspi.KEY_PRESSED_EVENT else "release",
            "keysym": event.id,
            "string": event.event_string,
            "modifiers": event.modifiers,
            "consumed": kept,
        })
        return kept

    # What Orca's event manager registers: every modifier mask, presses and releases,
    # synchronous and preemptive (the registry's defaults).
    pyatspi.Registry.registerKeystrokeListener(
        heard, mask=list(range(256)),
        kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT))
    pyatspi.Registry.registerEventListener(lambda event: None, "focus:", "window:activate")
    listen_until_done(app, loop, limit)


def main(argv):
    if len(argv) < 3 or argv[1] not in ("tree", "events", "document", "caret", "keys"):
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
    elif argv[1] == "caret":
        caret(app)
    elif argv[1] == "keys":
        listed = argv[argv.index("--consume") + 1] if "--consume" in argv else ""
        keys(app, {int(k, 0) for k in listed.split(",") if k}, limit)
    elif argv[1] == "document":
        document(app)
    else:
        events(app, pid, limit)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
