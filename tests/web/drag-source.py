#!/usr/bin/python3
"""A window that offers files for a drag as a file manager does: as
text/uri-list, their file: addresses. Run by tests/web/headed.mjs on the
tests' X display, under a window manager.

    drag-source.py TITLE X Y PATH...

It says "ready" once its window is shown at X, Y, and "ended" after each
drag it started ends, however it ended."""
import sys
from pathlib import Path

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

SIZE = (160, 120)  # pixels, room enough to press in

title, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
uris = [Path(path).resolve().as_uri() for path in sys.argv[4:]]

window = Gtk.Window(title=title)
window.set_default_size(*SIZE)
window.move(x, y)
area = Gtk.EventBox()
area.add(Gtk.Label(label="the demo's files"))
window.add(area)
# A file manager offers copy, move and link, and lets the target choose.
area.drag_source_set(
    Gdk.ModifierType.BUTTON1_MASK,
    [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
    Gdk.DragAction.COPY | Gdk.DragAction.MOVE | Gdk.DragAction.LINK,
)
area.connect("drag-data-get", lambda _widget, _context, data, _info, _time: data.set_uris(uris))
area.connect("drag-end", lambda *_: print("ended", flush=True))
window.connect("destroy", Gtk.main_quit)
window.show_all()
print("ready", flush=True)
Gtk.main()
