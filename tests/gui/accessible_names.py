#!/usr/bin/python3
# The main window as a screen reader sees it: starts quarvel on a fresh
# profile, walks its accessibility tree over AT-SPI and checks that every
# control a user reaches has a name, that buttons and check boxes say what
# they do, and that the parts of the window carry the names they are known by.
# Run under dbus-run-session and a virtual X server.
import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

NAMED_ROLES = {"push button", "check box", "combo box", "text", "progress bar", "menu item", "tree", "list", "table"}
EXPLAINED_ROLES = {"push button", "check box"}
EXPECTED = {"Folder tree", "Archives to extract", "Destination folder", "Log", "Progress", "Extract", "Open folder",
            "Preferences", "Close", "About"}


def nodes(node):
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from nodes(child)


def application(pid, patience=30.0):
    end = time.monotonic() + patience
    while time.monotonic() < end:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == pid and app.get_child_count() > 0:
                return app
        time.sleep(0.25)
    return None


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_RUNTIME_DIR=home, LANG="C.UTF-8")
        window = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            app = application(window.pid)
            if app is None:
                print("quarvel did not show up in the accessibility tree")
                return 1
            # The tree fills in as the window lays itself out.
            time.sleep(1.0)
            problems = []
            names = set()
            for node in nodes(app):
                role, name, description = node.get_role_name(), node.get_name(), node.get_description()
                names.add(name)
                if role in NAMED_ROLES and not name.strip(" .…"):
                    problems.append(f"a {role} without a name")
                if role in EXPLAINED_ROLES and node.get_state_set().contains(Atspi.StateType.SHOWING) \
                        and not description:
                    problems.append(f"the {role} '{name}' has no tooltip")
            problems += [f"nothing is named '{name}'" for name in sorted(EXPECTED - names)]
            for problem in problems:
                print(problem)
            return 1 if problems else 0
        finally:
            window.terminate()
            window.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main())
