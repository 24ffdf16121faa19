#!/usr/bin/python3
"""A chart window of a fictional patient for the demo recording, on a plain desktop backdrop: a
visit note field and a Save button. Once shown, it writes where on the screen the field and the button are (their middles,
in root pixels) to TARGETS as {"note": [x, y], "save": [x, y]}, for the scripted model to click.

    chart.py TARGETS
"""
import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

STYLE = b"""
window, .chart { background: #ffffff; color: #2b2523; font-family: sans-serif; }
.banner { background: #f7ece9; padding: 12px 18px; border-bottom: 1px solid #ead9d4; }
.banner label { font-size: 15px; color: #5b504c; }
.banner .patient { font-weight: bold; color: #2b2523; }
.sidebar { background: #fbf7f5; padding: 14px 10px; border-right: 1px solid #f0e6e2; }
.sidebar label { padding: 7px 12px; border-radius: 8px; color: #6d625e; font-size: 13px; }
.sidebar .current { background: #b3264a; color: #ffffff; font-weight: bold; }
.heading { font-size: 22px; font-weight: bold; }
.meta { color: #8a7f7b; font-size: 12px; }
textview, textview text { font-size: 14px; background: #fdfafa; color: #2b2523; }
.note { border: 1px solid #e4d6d1; border-radius: 8px; padding: 4px; }
button.save { background: #b3264a; background-image: none; color: #ffffff; font-weight: bold;
  border: none; border-radius: 8px; padding: 8px 26px; font-size: 14px; }
button.save label { color: #ffffff; }
button.saved { background: #285c4d; }
.status { color: #285c4d; font-size: 13px; font-weight: bold; }
window.backdrop { background: #efe3df; }
"""


def main():
    targets = sys.argv[1]
    provider = Gtk.CssProvider()
    provider.load_from_data(STYLE)
    Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), provider, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)

    # The desktop behind the windows: a compositor paints an empty root grey.
    backdrop = Gtk.Window(title="Desktop")
    backdrop.set_type_hint(Gdk.WindowTypeHint.DESKTOP)
    backdrop.get_style_context().add_class("backdrop")
    screen = Gdk.Screen.get_default()
    backdrop.set_default_size(screen.get_width(), screen.get_height())
    backdrop.move(0, 0)
    backdrop.show_all()

    window = Gtk.Window(title="Chart · Rosa Quill (fictional) · DOB 01/01/1970")
    window.set_default_size(720, 560)
    window.move(40, 70)
    outer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    outer.get_style_context().add_class("chart")
    window.add(outer)

    banner = Gtk.Box(spacing=14)
    banner.get_style_context().add_class("banner")
    name = Gtk.Label(label="Rosa Quill")
    name.get_style_context().add_class("patient")
    banner.pack_start(name, False, False, 0)
    banner.pack_start(Gtk.Label(label="Fictional patient · F · DOB 01/01/1970 · MRN 000-DEMO"), False, False, 0)
    outer.pack_start(banner, False, False, 0)

    body = Gtk.Box()
    outer.pack_start(body, True, True, 0)
    sidebar = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
    sidebar.get_style_context().add_class("sidebar")
    sidebar.set_size_request(160, -1)
    for index, item in enumerate(["Summary", "Visit notes", "Medications", "Labs", "Allergies"]):
        label = Gtk.Label(label=item, xalign=0)
        if index == 1:
            label.get_style_context().add_class("current")
        sidebar.pack_start(label, False, False, 0)
    body.pack_start(sidebar, False, False, 0)

    main_column = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=10)
    main_column.set_border_width(22)
    body.pack_start(main_column, True, True, 0)
    heading = Gtk.Label(label="Visit note", xalign=0)
    heading.get_style_context().add_class("heading")
    main_column.pack_start(heading, False, False, 0)
    meta = Gtk.Label(label="Follow-up · today · Dr. A. Example", xalign=0)
    meta.get_style_context().add_class("meta")
    main_column.pack_start(meta, False, False, 0)

    frame = Gtk.Box()
    frame.get_style_context().add_class("note")
    note = Gtk.TextView()
    note.set_wrap_mode(Gtk.WrapMode.WORD)
    note.set_left_margin(10)
    note.set_right_margin(10)
    note.set_top_margin(10)
    note.set_bottom_margin(10)
    note.set_size_request(-1, 250)
    frame.pack_start(note, True, True, 0)
    main_column.pack_start(frame, True, True, 0)

    row = Gtk.Box(spacing=12)
    status = Gtk.Label(label="", xalign=0)
    status.get_style_context().add_class("status")
    row.pack_start(status, True, True, 0)
    save = Gtk.Button(label="Save to chart")
    save.get_style_context().add_class("save")
    row.pack_end(save, False, False, 0)
    main_column.pack_start(row, False, False, 0)

    def on_save(_button):
        save.set_label("Saved")
        save.get_style_context().add_class("saved")
        status.set_text("✓ Note saved to the chart")
        note.set_editable(False)

    save.connect("clicked", on_save)
    window.connect("destroy", Gtk.main_quit)

    def middle(widget):
        allocation = widget.get_allocation()
        x, y = widget.translate_coordinates(window, allocation.width // 2, allocation.height // 2)
        _, left, top = window.get_window().get_origin()
        return [left + x, top + y]

    def write_targets():
        data = {"note": middle(note), "save": middle(save)}
        temporary = targets + ".part"
        with open(temporary, "w") as out:
            json.dump(data, out)
        os.replace(temporary, targets)
        return False

    # Once the window manager placed the window and it settled.
    window.connect("map-event", lambda *_: GLib.timeout_add(800, write_targets))
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
