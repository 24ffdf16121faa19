#!/usr/bin/env python3
"""The reference walk: reads the focused window of one process through pyatspi, element by
element (role, name, description, states, extents, children, and the text of text roles), and
prints the seconds each walk took and the elements it read, one line per walk. With LIMIT, a
walk stops after that many elements.

    pyatspi_walk.py PID WALKS [LIMIT]
"""
import sys
import time

import pyatspi

TEXT_ROLES = {pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TEXT}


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


def visit(node, counter, limit):
    if limit is not None and counter[0] >= limit:
        raise Enough()
    counter[0] += 1
    role = node.getRole()
    node.name
    node.description
    node.getState()
    try:
        node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        pass
    if role in TEXT_ROLES:
        try:
            node.queryText().getText(0, -1)
        except NotImplementedError:
            pass
    for child in node:
        if child is not None:
            visit(child, counter, limit)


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
                    visit(child, counter, limit)
        except Enough:
            pass
        print(f"{time.perf_counter() - started:.6f} {counter[0]}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
