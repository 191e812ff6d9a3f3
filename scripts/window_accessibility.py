#!/usr/bin/python3
"""Reads the window's accessibility tree (AT-SPI) and checks that every menu
item, button, tool button and combo box has a name. Prints the named
controls; exits 1 naming each control without a name, 2 when the program
never shows up on the bus.

    window_accessibility.py APPLICATION_NAME
"""
import sys
import time

import pyatspi

CONTROLS = {
    pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_MENU, pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON,
    pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_TOOL_BAR,
}


def find_application(name, deadline):
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        time.sleep(0.5)
    return None


def walk(node, depth, found):
    try:
        role = node.getRole()
        name = node.name
        children = list(node)
    except Exception:  # a node gone while read
        return
    if role in CONTROLS:
        found.append((depth, node.getRoleName(), name))
    for child in children:
        if child is not None:
            walk(child, depth + 1, found)


def main():
    app = find_application(sys.argv[1], time.monotonic() + 30)
    if app is None:
        print("没有在无障碍总线上找到 " + sys.argv[1])
        return 2
    found = []
    walk(app, 0, found)
    unnamed = [(role, depth) for depth, role, name in found if not name.strip()]
    for depth, role, name in found:
        print("  " * depth + role + "：" + (name or "（无名称）"))
    for role, depth in unnamed:
        print("没有名称：" + role + "（第 %d 层）" % depth)
    print("共 %d 个控件，%d 个没有名称" % (len(found), len(unnamed)))
    return 1 if unnamed or not found else 0


if __name__ == "__main__":
    sys.exit(main())
