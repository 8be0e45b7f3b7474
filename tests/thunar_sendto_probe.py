# SPDX-License-Identifier: MIT
# Thunar itself, as a user meets it: for each FILE, starts Thunar on it (its folder, the
# file selected), opens the file's context menu with Shift+F10 and reads the entries of
# its "Send To" submenu through AT-SPI; fails unless every ENTRY is there for every FILE.
# Needs a display with a window manager and the accessibility bus running, and thunar.
#   thunar_sendto_probe.py ENTRY... -- FILE...
import subprocess
import sys
import time

import pyatspi

SEND_TO = ("Send To", "发送到")


def thunar():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and (app.name or "").lower() == "thunar":
            return app
    return None


def send_to_entries(node, depth=0):
    """The entries of the first "Send To" menu under node, or None."""
    try:
        if node.getRoleName() == "menu" and node.name in SEND_TO:
            return [node.getChildAtIndex(k).name for k in range(node.childCount)]
        if depth < 30:
            for k in range(node.childCount):
                found = send_to_entries(node.getChildAtIndex(k), depth + 1)
                if found is not None:
                    return found
    except Exception:  # a node that went away while it was read
        pass
    return None


def entries_for(path):
    window = subprocess.Popen(["thunar", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # Keys only once the window is there and has selected the file: a key pressed
        # earlier may reach the folder instead, whose menu has no Send To.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            app = thunar()
            if app is not None and app.childCount > 0:
                break
            time.sleep(0.1)
        time.sleep(1.5)
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--class", "Thunar", "windowactivate", "--sync"],
                       capture_output=True, timeout=20)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "shift+F10"], timeout=10)
        found = None
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and found is None:
            time.sleep(0.25)
            app = thunar()
            found = send_to_entries(app) if app is not None else None
        return found
    finally:
        subprocess.run(["thunar", "--quit"], capture_output=True, timeout=10)
        try:
            window.wait(timeout=10)
        except subprocess.TimeoutExpired:
            window.kill()
            window.wait()


def main(arguments):
    if "--" not in arguments:
        print("usage: thunar_sendto_probe.py ENTRY... -- FILE...", file=sys.stderr)
        return 2
    at = arguments.index("--")
    wanted, files = arguments[:at], arguments[at + 1:]
    failed = False
    for path in files:
        entries = entries_for(path)
        missing = [e for e in wanted if entries is None or e not in entries]
        if missing:
            print(f"thunar: Send To on {path} offers {entries}, without {missing}", file=sys.stderr)
            failed = True
        else:
            print(f"thunar: Send To on {path.rsplit('/', 1)[-1]} offers {', '.join(wanted)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
