#!/usr/bin/python3
"""Finds the message window of the program named APP on the accessibility
bus, prints its title and texts as one JSON object, and closes it with its
button, as a user would. Exits 1 when none shows within TIMEOUT seconds.

usage: read-dialog.py APP TIMEOUT
"""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

DIALOG_ROLES = {Atspi.Role.ALERT, Atspi.Role.DIALOG}


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def walk(node):
    yield node
    for child in children(node):
        yield from walk(child)


def find_dialog(app_name, unresponsive):
    """The first dialog of an application named app_name. An application
    that does not answer (a program blocked while its message window is up)
    is added to `unresponsive` by process id and not asked again."""
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        pid = app.get_process_id()
        if pid in unresponsive:
            continue
        try:
            if app.get_name() != app_name:
                continue
            for window in children(app):
                if window.get_role() in DIALOG_ROLES:
                    return window
        except GLib.Error:
            unresponsive.add(pid)
    return None


def main():
    app_name, timeout = sys.argv[1], float(sys.argv[2])
    deadline = time.monotonic() + timeout
    # Calls to a blocked program fail fast instead of after the default 25 s.
    Atspi.set_timeout(1000, 1000)
    unresponsive = set()
    dialog = None
    while dialog is None:
        try:
            dialog = find_dialog(app_name, unresponsive)
        except GLib.Error:
            dialog = None
        if dialog is None:
            if time.monotonic() > deadline:
                print(f"read-dialog: no message window of {app_name} within {timeout} s", file=sys.stderr)
                return 1
            time.sleep(0.2)
    texts, buttons = [], []
    for node in walk(dialog):
        role = node.get_role()
        if role == Atspi.Role.LABEL:
            texts.append(node.get_name())
        elif role == Atspi.Role.PUSH_BUTTON:
            buttons.append(node)
    print(json.dumps({"title": dialog.get_name(), "texts": texts, "buttons": [b.get_name() for b in buttons]}))
    sys.stdout.flush()
    for button in buttons:
        if button.get_n_actions() > 0:
            button.do_action(0)
            break
    return 0


if __name__ == "__main__":
    sys.exit(main())
