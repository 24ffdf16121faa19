#!/usr/bin/env python3
"""The reference walk: reads the focused window of one process through pyatspi, element by
element, exactly the properties our snapshot reads, no more:
- of every element its role, its name and its children; its description too, except a static
  text's that has a name (a text line shows its name, or its description when it has none);
- of a control or row, what its line shows: its states, its frame unless its toolkit says it is
  out of view (VISIBLE without SHOWING), the text and attributes (placeholder) of a text role, the
  value of a value role, and, for a field with no name, its relations (its label);
- of a text line (a label, a cell, a header) its frame, unless it lies below a row, whose line
  folds its text in without its place;
- of a named image or named group, list, table, tree, tool bar, tab list or document, and of a
  heading, a dialog and a scroll area, its frame.
Scroll bars and menu bars are not walked into. Prints the seconds each walk took and the
elements it read, one line per walk: the first walk is cold (pyatspi has cached nothing), the
later ones warm. With LIMIT, a walk stops after that many elements.

    pyatspi_walk.py PID WALKS [LIMIT]
"""
import sys
import time

import pyatspi

R = pyatspi
TEXT_ROLES = {R.ROLE_ENTRY, R.ROLE_PASSWORD_TEXT, R.ROLE_TEXT}
VALUE_ROLES = {R.ROLE_SLIDER, R.ROLE_SPIN_BUTTON}
LABELLED_FIELD_ROLES = TEXT_ROLES | {
    R.ROLE_COMBO_BOX, R.ROLE_CALENDAR, R.ROLE_DATE_EDITOR, R.ROLE_SPIN_BUTTON}
ROW_ROLES = {R.ROLE_LIST_ITEM, R.ROLE_TABLE_ROW, R.ROLE_TREE_ITEM}
CONTROL_ROLES = TEXT_ROLES | ROW_ROLES | {
    R.ROLE_PUSH_BUTTON, R.ROLE_TOGGLE_BUTTON, R.ROLE_CHECK_BOX, R.ROLE_RADIO_BUTTON,
    R.ROLE_COMBO_BOX, R.ROLE_PUSH_BUTTON_MENU, R.ROLE_MENU_ITEM, R.ROLE_CHECK_MENU_ITEM,
    R.ROLE_RADIO_MENU_ITEM, R.ROLE_TEAROFF_MENU_ITEM, R.ROLE_LINK, R.ROLE_SPIN_BUTTON,
    R.ROLE_SLIDER, R.ROLE_PAGE_TAB, R.ROLE_CALENDAR, R.ROLE_DATE_EDITOR}
TEXT_LINE_ROLES = {
    R.ROLE_LABEL, R.ROLE_STATIC, R.ROLE_CAPTION, R.ROLE_TABLE_CELL, R.ROLE_TABLE_COLUMN_HEADER,
    R.ROLE_TABLE_ROW_HEADER, R.ROLE_COLUMN_HEADER, R.ROLE_ROW_HEADER}
NAMED_PLACED_ROLES = {
    R.ROLE_IMAGE, R.ROLE_ICON, R.ROLE_PANEL, R.ROLE_FILLER, R.ROLE_SECTION, R.ROLE_FORM,
    R.ROLE_GROUPING, R.ROLE_LIST, R.ROLE_LIST_BOX, R.ROLE_TABLE, R.ROLE_TREE, R.ROLE_TREE_TABLE,
    R.ROLE_TOOL_BAR, R.ROLE_PAGE_TAB_LIST, R.ROLE_DOCUMENT_WEB, R.ROLE_DOCUMENT_FRAME}
PLACED_ROLES = {R.ROLE_HEADING, R.ROLE_DIALOG, R.ROLE_ALERT, R.ROLE_FILE_CHOOSER,
                R.ROLE_SCROLL_PANE, R.ROLE_VIEWPORT}
SKIPPED_ROLES = {R.ROLE_SCROLL_BAR, R.ROLE_MENU_BAR}


def window_of(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or app.get_process_id() != pid:
            continue
        windows = [w for w in app if w is not None]
        for window in windows:
            if window.getState().contains(pyatspi.STATE_ACTIVE):
                return window
        return windows[0] if windows else None
    return None


class Enough(Exception):
    pass


def extents(node):
    try:
        node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        pass


def out_of_view(states):
    return states.contains(pyatspi.STATE_VISIBLE) and not states.contains(pyatspi.STATE_SHOWING)


def visit(node, in_row, counter, limit):
    if limit is not None and counter[0] >= limit:
        raise Enough()
    counter[0] += 1
    role = node.getRole()
    name = node.name
    if role not in TEXT_LINE_ROLES or not name:
        description = node.description
    else:
        description = ""
    if role in SKIPPED_ROLES:
        return
    if role in CONTROL_ROLES:
        states = node.getState()
        if not out_of_view(states):
            extents(node)
        if role in TEXT_ROLES:
            try:
                node.queryText().getText(0, -1)
            except NotImplementedError:
                pass
            node.getAttributes()
        elif role in VALUE_ROLES:
            try:
                node.queryValue().currentValue
            except NotImplementedError:
                pass
        if role in LABELLED_FIELD_ROLES and not name and not description:
            node.getRelationSet()
    elif role in TEXT_LINE_ROLES:
        if not in_row:
            extents(node)
    elif role in PLACED_ROLES or (role in NAMED_PLACED_ROLES and (name or description)):
        extents(node)
    in_row = in_row or role in ROW_ROLES
    for child in node:
        if child is not None:
            visit(child, in_row, counter, limit)


def main():
    pid, walks = int(sys.argv[1]), int(sys.argv[2])
    limit = int(sys.argv[3]) if len(sys.argv) > 3 else None
    window = window_of(pid)
    if window is None:
        print("no window", file=sys.stderr)
        return 1
    for _ in range(walks):
        counter = [0]
        started = time.perf_counter()
        try:
            for child in window:
                if child is not None:
                    visit(child, False, counter, limit)
        except Enough:
            pass
        print(f"{time.perf_counter() - started:.6f} {counter[0]}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
