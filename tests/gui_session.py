# SPDX-License-Identifier: MIT
# A private desktop for the window's tests on a real X server: its own Xvfb display, a
# window manager, a session bus with the accessibility bus, the program started on it,
# and the program's accessible tree read through AT-SPI as a screen reader reads it.
import os
import shutil
import subprocess
import sys
import tempfile
import time

# ctest's code for a test that could not run here.
SKIP = 77

SESSION_MARK = "JIAJIEMI_GUI_SESSION"
FOLDER_MARK = "JIAJIEMI_GUI_FOLDER"


def skip(reason):
    print(f"SKIPPED: {reason}", flush=True)
    sys.exit(SKIP)


def in_own_bus():
    """Runs this script again inside a session bus of its own, unless it already is.

    Each run gets its own session and accessibility buses, so tests that run side by side
    never see each other's programs."""
    if os.environ.get(SESSION_MARK) == "1":
        return
    for tool in ("dbus-run-session", "Xvfb", "xdotool", "openbox"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed (scripts/setup installs it)")
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        skip("at-spi2-core is not installed (scripts/setup installs it)")
    # The accessibility bus's launcher, started by the session bus, puts its socket under the
    # runtime folder (without one, at a fixed path in the home folder that every run would
    # share): give the whole session a folder of its own.
    folder = tempfile.mkdtemp(prefix="jiajiemi-gui-")
    home = os.path.join(folder, "home")
    runtime = os.path.join(folder, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), **{SESSION_MARK: "1", FOLDER_MARK: folder})
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv], env)


def wait_for(what, probe, timeout=20.0, interval=0.05):
    """probe() until it gives something true; AT-SPI errors while a tree is being built
    count as "not yet". Fails the test with what was awaited after timeout seconds."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            result = probe()
            if result:
                return result
        except Exception as error:  # a node that went away under the walk, a busy bus
            last_error = error
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}" + (f" ({last_error})" if last_error else ""))
        time.sleep(interval)


class Desktop:
    """Xvfb on a free display (the server picks it), openbox on it, and the programs started
    there. Use as a context manager: everything started is stopped again."""

    def __init__(self, window_manager=True, size="1280x800"):
        self.window_manager = window_manager
        self.size = size
        self.processes = []
        # The session's own folder (see in_own_bus): home, runtime folder, the test's files.
        self.folder = os.environ[FOLDER_MARK]
        self.env = None

    def __enter__(self):
        # A session that cannot be set up stops what it started: __exit__ is not called then.
        try:
            return self._set_up()
        except BaseException:
            self.__exit__(None, None, None)
            raise

    def _set_up(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.size}x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.processes.append(xvfb)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=f":{number}", LC_ALL="C.UTF-8", QT_QPA_PLATFORM="xcb",
                        QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        for variable in ("QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_SCALE_FACTOR", "WAYLAND_DISPLAY"):
            self.env.pop(variable, None)
        # The reader's side of the bus talks to this display too.
        os.environ["DISPLAY"] = self.env["DISPLAY"]
        if self.window_manager:
            # Long enough for a machine busy with other tests. A window manager that ended
            # before it took the display (seen once in a CI run) is started once more.
            openbox = self.start(["openbox", "--sm-disable"])
            wait_for("the window manager", lambda: self.wm_running() or openbox.poll() is not None, timeout=30)
            if not self.wm_running():
                self.start(["openbox", "--sm-disable"])
                wait_for("the window manager", self.wm_running, timeout=30)
        return self

    def wm_running(self):
        return subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, capture_output=True,
                              text=True).stdout.count("window id") > 0

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def start(self, command, cwd=None, extra_env=None):
        env = dict(self.env, **(extra_env or {}))
        process = subprocess.Popen(command, cwd=cwd or self.folder, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def x(self, command, check=True):
        """Runs an X tool (xdotool, xprop) on this display; its output, or None if it failed."""
        result = subprocess.run(command, env=self.env, capture_output=True, text=True)
        if result.returncode != 0:
            if check:
                raise AssertionError(f"{' '.join(command)} failed: {result.stderr.strip()}")
            return None
        return result.stdout

    def keys(self, *names):
        """Presses keys as the keyboard would, one chord after another (xdotool's names)."""
        for name in names:
            self.x(["xdotool", "key", "--clearmodifiers", name])
            time.sleep(0.15)

    def type(self, text):
        self.x(["xdotool", "type", "--delay", "20", text])
        time.sleep(0.15)


# --- the accessible tree --------------------------------------------------------------

def atspi():
    try:
        import pyatspi  # noqa: F401  (Debian's python3-pyatspi, for /usr/bin/python3)
    except ImportError:
        skip("python3-pyatspi is not installed (scripts/setup installs it)")
    import pyatspi
    return pyatspi


def application(name, timeout=30):
    """The running program called name, as the desktop of the accessibility bus lists it."""
    pyatspi = atspi()

    def find():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name and app.childCount > 0:
                return app
        return None

    return wait_for(f"the program {name} on the accessibility bus", find, timeout=timeout)


def children(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield child


def showing(node):
    pyatspi = atspi()
    return node.getState().contains(pyatspi.STATE_SHOWING)


def window(app, name, timeout=20):
    """The top-level window of app with that name, once it shows."""
    def find():
        for top in children(app):
            if top.name == name and showing(top):
                return top
        return None

    return wait_for(f"the window {name}", find, timeout=timeout)


def gone(app, name):
    return not any(top.name == name and showing(top) for top in children(app))


def walk(node, depth=0):
    yield node, depth
    for child in children(node):
        yield from walk(child, depth + 1)


def labelled_by(node):
    pyatspi = atspi()
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def describe(node, depth):
    """One line per node: role, name, then the description and the labels, if any."""
    line = "  " * depth + f"{node.getRoleName()} “{node.name}”"
    if node.description:
        line += f" — {node.description}"
    labels = labelled_by(node)
    if labels:
        line += " ← " + ", ".join(f"“{label}”" for label in labels)
    return line


def tree(node):
    """The tree under node as a reader meets it, invisible nodes left out."""
    lines = []
    for child, depth in walk(node):
        if depth > 0 and not showing(child):
            continue
        lines.append(describe(child, depth))
    return lines


def find(node, role=None, name=None):
    for child, _ in walk(node):
        if (role is None or child.getRoleName() == role) and (name is None or child.name == name):
            return child
    return None


def focused(node):
    """The node under node that has the keyboard focus, if any: the deepest one, since a
    container whose focus is passed on to a child (a button box) says it is focused too."""
    pyatspi = atspi()
    found = None
    for child, _ in walk(node):
        if child.getState().contains(pyatspi.STATE_FOCUSED):
            found = child
    return found


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)
