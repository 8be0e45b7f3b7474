# SPDX-License-Identifier: MIT
# Finds a jiajiemi window by its caption through AT-SPI, as a screen reader sees it, checks
# it, and ends the program that shows it:
#   window_check.py CAPTION [PATH]
# With PATH, the window must hold PATH in its file-name box and have the cursor in its
# password box, ready to decrypt. Waits up to 20 s for the window. Needs an AT-SPI bus (a
# D-Bus session with at-spi2-core's bus running before the program starts) and
# QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 in the program's environment.
import os
import signal
import sys
import time

import pyatspi


def windows():
    """Every program's top-level windows (a plain Qt window is a filler, not a frame)."""
    for app in pyatspi.Registry.getDesktop(0):
        for child in app or []:
            if child is not None:
                yield app, child


def boxes(window, role):
    return pyatspi.findAllDescendants(window, lambda a: a.getRole() == role)


def text_of(box):
    text = box.queryText()
    return text.getText(0, text.characterCount)


def main():
    caption = sys.argv[1]
    path = sys.argv[2] if len(sys.argv) > 2 else None
    seen = []
    for _ in range(200):
        for app, frame in windows():
            if frame.name != caption:
                seen.append(frame.name)
                continue
            pid = app.get_process_id()
            try:
                if path is not None:
                    names = [text_of(b) for b in boxes(frame, pyatspi.ROLE_TEXT)]
                    if path not in names:
                        sys.exit(f"window_check: {caption!r} holds {names}, not {path!r}")
                    passwords = boxes(frame, pyatspi.ROLE_PASSWORD_TEXT)
                    if not any(b.getState().contains(pyatspi.STATE_FOCUSED) for b in passwords):
                        sys.exit(f"window_check: the cursor of {caption!r} is not in its password box")
                print(f"window_check: {caption!r}" + (f" with {path!r}, cursor in the password box" if path else ""))
                return
            finally:
                os.kill(pid, signal.SIGTERM)
        time.sleep(0.1)
    # Nothing of the failed check is left running.
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "jiajiemi":
            os.kill(app.get_process_id(), signal.SIGTERM)
    sys.exit(f"window_check: no window {caption!r} (seen: {sorted(set(seen))})")


if __name__ == "__main__":
    main()
