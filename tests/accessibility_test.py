# SPDX-License-Identifier: MIT
# The windows as a screen reader meets them: each window's accessible tree (roles, names,
# descriptions, labelled-by) read through AT-SPI and compared with its table in
# tests/data/accessibility, the progress box's value read while it moves, and a message
# box's text. Usage: accessibility_test.py PATH_OF_JIAJIEMI
#
# Each window is one scene below: how to bring it up by keys, the table it must match, and
# how to leave it (the batch view and the 更改密码 dialog, programs of their own, come
# last). Another window is one more table and one more scene.
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui_session as gui  # noqa: E402

TABLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "accessibility")
MAIN = "加解密工具："
BATCH = "批量加解密"
CAPTION = "Zaltor出品"
PASSWORD = "pass 1"
NEW_PASSWORD = "new pass 2"
CHANGE = "更改密码"
# Large enough that the progress box, which shows after half a second, moves for a while.
LARGE_FILE_BYTES = 1 << 30


def table(name, folder):
    """The expected tree, one line per node; {folder} stands for the test's folder."""
    with open(os.path.join(TABLES, name + ".tree"), encoding="utf-8") as lines:
        return [line.rstrip("\n").replace("{folder}", folder) for line in lines
                if line.strip() and not line.startswith("#")]


def expect_tree(node, name, folder):
    read = gui.tree(node)
    print(f"--- the accessible tree of {name}, as read:")
    print("\n".join(read), flush=True)
    wanted = table(name, folder)
    if read != wanted:
        import difflib
        diff = "\n".join(difflib.unified_diff(wanted, read, "table", "read", lineterm=""))
        raise AssertionError(f"the tree of {name} differs from its table:\n{diff}")


class Scenes:
    def __init__(self, desktop, app_path, cli_path):
        self.desktop = desktop
        self.folder = desktop.folder
        self.app_path = app_path
        self.cli_path = cli_path
        self.process = desktop.start([app_path], cwd=self.folder)
        self.app = gui.application("jiajiemi")
        self.main = gui.window(self.app, MAIN)

    def expect_focus(self, window, role, name):
        node = gui.wait_for(f"the focus on {role} “{name}”",
                            lambda: (lambda f: f if f and f.getRoleName() == role and f.name == name else None)(
                                gui.focused(window)), timeout=10)
        return node

    def main_window(self):
        expect_tree(self.main, "main_window", self.folder)
        self.expect_focus(self.main, "text", "选择欲加解密的文件名：")
        # The command buttons' access keys are what a reader gives as their shortcuts.
        for name, key in (("加密(E)", "Alt+E"), ("解密(D)", "Alt+D")):
            action = gui.find(self.main, "push button", name).queryAction()
            bindings = {action.getKeyBinding(i) for i in range(action.nActions)}
            assert key in bindings, f"{name}: key bindings {bindings}, wanted {key}"

    def error_message(self):
        self.desktop.type("没有这个文件.txt")
        self.desktop.keys("alt+e")
        box = gui.window(self.app, CAPTION)
        assert box.getRoleName() == "alert", box.getRoleName()
        expect_tree(box, "message_box_error", self.folder)
        self.expect_focus(box, "push button", "确定")
        self.desktop.keys("Return")
        gui.wait_for("the message box to close", lambda: gui.gone(self.app, CAPTION))
        self.expect_focus(self.main, "text", "选择欲加解密的文件名：")

    def confirm_password(self):
        with open(os.path.join(self.folder, "large.bin"), "wb") as large:
            large.truncate(LARGE_FILE_BYTES)
        self.desktop.keys("ctrl+a")
        self.desktop.type("large.bin")
        self.desktop.keys("Tab", "Tab")
        self.expect_focus(self.main, "password text", "请输入密码：")
        self.desktop.type(PASSWORD)
        self.desktop.keys("alt+e")
        dialog = gui.window(self.app, "确认密码")
        expect_tree(dialog, "confirm_password", self.folder)
        self.expect_focus(dialog, "password text", "请再次输入密码：")
        self.desktop.type(PASSWORD)
        self.desktop.keys("Return")
        save = gui.window(self.app, "请输入欲保存到的文件名：")
        self.expect_focus(save, "text", "文件名称(N)：")
        self.desktop.type("large.e")
        self.desktop.keys("Return")

    def progress_box(self):
        events = ValueEvents()  # listening before the box shows
        box = gui.wait_for("the progress box", lambda: next(
            (top for top in gui.children(self.app)
             if top.getRoleName() == "dialog" and top.name == MAIN and gui.showing(top)), None), timeout=60)
        bar = gui.find(box, "progress bar")
        assert bar is not None, "the progress box has no progress bar"
        values = []
        # Read while it shows; the tree is compared once the first values are in, so that
        # the comparison itself does not use up the time the box shows.
        compared = False
        while True:
            try:
                if not gui.showing(box):
                    break
                value = bar.queryValue()
                values.append((value.minimumValue, value.currentValue, value.maximumValue))
            except Exception:  # the box went away between the two calls
                break
            events.pump()
            if not compared and len(values) >= 2:
                expect_tree(box, "progress_box", self.folder)
                self.expect_focus(box, "push button", "取消")
                compared = True
            time.sleep(0.02)
        events.stop()
        moving = [current for low, current, high in values if high > low]
        print(f"--- progress values read: {len(values)}, distinct {sorted(set(moving))[:3]}..."
              f"{sorted(set(moving))[-3:]}; value-change events heard: {events.count}", flush=True)
        assert compared, "the progress box closed before its tree could be read"
        assert all(0 <= current <= high for low, current, high in values if high > low), values
        assert len(set(moving)) >= 3, f"the progress value did not move: {values}"
        assert moving == sorted(moving), f"the progress value went back: {moving}"
        assert events.count >= 2, "no value-change events reached the reader's bus"

    def success_message(self):
        box = gui.window(self.app, CAPTION, timeout=60)
        expect_tree(box, "message_box_information", self.folder)
        self.expect_focus(box, "push button", "确定")
        self.desktop.keys("Return")
        gui.wait_for("the message box to close", lambda: gui.gone(self.app, CAPTION))
        self.expect_focus(self.main, "password text", "请输入密码：")
        size = os.path.getsize(os.path.join(self.folder, "large.e"))
        assert size == LARGE_FILE_BYTES + 72, size

    def batch_view(self):
        # The batch view is a program of its own, started on a folder (as a file manager's
        # menu starts it); the one-file window goes first.
        self.desktop.keys("Escape")
        self.process.wait(timeout=10)
        folder = os.path.join(self.folder, "batch")
        os.makedirs(folder)
        with open(os.path.join(folder, "small.txt"), "wb") as small:
            small.write(b"a few words\n")
        with open(os.path.join(folder, "large.bin"), "wb") as large:
            large.truncate(LARGE_FILE_BYTES)
        self.process = self.desktop.start([self.app_path, folder], cwd=self.folder)
        self.app = gui.wait_for("the batch view's program", lambda: (
            lambda app: app if any(top.name == BATCH for top in gui.children(app)) else None)(
                gui.application("jiajiemi")), timeout=30)
        self.batch = gui.window(self.app, BATCH)
        expect_tree(self.batch, "batch_view", self.folder)
        self.expect_focus(self.batch, "password text", "密码")
        for name, key in (("加密(E)", "Alt+E"), ("解密(D)", "Alt+D")):
            action = gui.find(self.batch, "push button", name).queryAction()
            bindings = {action.getKeyBinding(i) for i in range(action.nActions)}
            assert key in bindings, f"{name}: key bindings {bindings}, wanted {key}"

    def batch_run(self):
        self.desktop.type(PASSWORD)
        self.desktop.keys("Tab")
        self.expect_focus(self.batch, "text", "保存到")
        self.desktop.type("out")
        events = ValueEvents()
        self.desktop.keys("alt+e")
        dialog = gui.window(self.app, "确认密码")
        self.expect_focus(dialog, "password text", "请再次输入密码：")
        self.desktop.type(PASSWORD)
        self.desktop.keys("Return")
        # While the run works the bar under the list moves, and 取消 has the focus.
        bar = gui.find(self.batch, "progress bar", "进度")
        values = []
        cancel_focused = False
        while gui.gone(self.app, CAPTION):
            try:
                value = bar.queryValue()
                values.append(value.currentValue)
                if not cancel_focused:
                    node = gui.focused(self.batch)
                    cancel_focused = node is not None and (node.getRoleName(), node.name) == ("push button", "取消")
            except Exception:  # a node that went away under the walk
                pass
            events.pump()
            time.sleep(0.02)
        events.stop()
        moving = sorted(set(values))
        print(f"--- batch progress values read: {len(values)}, distinct {moving[:3]}...{moving[-3:]}; "
              f"value-change events heard: {events.count}", flush=True)
        assert len(moving) >= 3, f"the progress value did not move: {values}"
        assert values == sorted(values), f"the progress value went back: {values}"
        assert events.count >= 2, "no value-change events reached the reader's bus"
        assert cancel_focused, "取消 never had the focus while the run worked"
        box = gui.window(self.app, CAPTION, timeout=60)
        assert gui.find(box, "label", "完成：成功 2，跳过 0，失败 0") is not None, gui.tree(box)
        assert gui.find(box, "image", "信息") is not None, gui.tree(box)
        self.expect_focus(box, "push button", "确定")
        self.desktop.keys("Return")
        gui.wait_for("the message box to close", lambda: gui.gone(self.app, CAPTION))
        # Each row tells its result, and the summary stays under the list.
        expect_tree(self.batch, "batch_view_done", self.folder)
        # The focus is in the list, on its current row, where the results are read.
        self.expect_focus(self.batch, "table cell", "large.bin")
        size = os.path.getsize(os.path.join(self.folder, "batch", "out", "large.bin"))
        assert size == LARGE_FILE_BYTES + 72, size

    # The 更改密码 dialog, a program of its own as a file manager's menu starts it, once the
    # batch view is gone: on the large file the batch run wrote, then on two files.

    def start_change_password(self, *names):
        self.process = self.desktop.start([self.app_path, "--change-password", *names], cwd=self.folder)
        self.app = gui.wait_for("the 更改密码 program", lambda: (
            lambda app: app if any(top.name == CHANGE for top in gui.children(app)) else None)(
                gui.application("jiajiemi")), timeout=30)
        return gui.window(self.app, CHANGE)

    def change_by_keys(self, dialog, working_table):
        """Types the passwords, presses Enter, and reads the bar under the boxes while the
        work goes on: its tree once the first values are in, its value moving."""
        self.expect_focus(dialog, "password text", "原密码")
        self.desktop.type(PASSWORD)
        self.desktop.keys("Tab")
        self.desktop.type(NEW_PASSWORD)
        self.desktop.keys("Tab")
        self.expect_focus(dialog, "password text", "确认新密码")
        self.desktop.type(NEW_PASSWORD)
        events = ValueEvents()
        self.desktop.keys("Return")
        bar = gui.wait_for("the progress bar", lambda: gui.find(dialog, "progress bar", "进度"), timeout=10)
        values = []
        compared = False
        while gui.gone(self.app, CAPTION):
            try:
                value = bar.queryValue()
                values.append((value.minimumValue, value.currentValue, value.maximumValue))
                if not compared and len(values) >= 2 and gui.showing(bar):
                    expect_tree(dialog, working_table, self.folder)
                    self.expect_focus(dialog, "push button", "取消")
                    compared = True
            except AssertionError:
                raise
            except Exception:  # a node that went away under the walk
                pass
            events.pump()
            time.sleep(0.02)
        events.stop()
        moving = [current for low, current, high in values if high > low]
        print(f"--- progress values read: {len(values)}, distinct {sorted(set(moving))[:3]}..."
              f"{sorted(set(moving))[-3:]}; value-change events heard: {events.count}", flush=True)
        assert compared, f"the work ended before the dialog's tree could be read: {gui.tree(gui.window(self.app, CAPTION))}"
        assert len(set(moving)) >= 3, f"the progress value did not move: {values}"
        assert moving == sorted(moving), f"the progress value went back: {moving}"
        assert events.count >= 2, "no value-change events reached the reader's bus"

    def opens_with(self, path, password):
        with open(os.path.join(self.folder, "password"), "w", encoding="utf-8") as line:
            line.write(password + "\n")
        return subprocess.run([self.cli_path, "verify", path, "--password-file", os.path.join(self.folder, "password")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0

    def change_password(self):
        self.desktop.keys("Escape")
        self.process.wait(timeout=10)
        dialog = self.start_change_password(os.path.join("batch", "out", "large.bin"))
        expect_tree(dialog, "change_password", self.folder)
        self.change_by_keys(dialog, "change_password_working")
        box = gui.window(self.app, CAPTION, timeout=60)
        expect_tree(box, "message_box_password_changed", self.folder)
        self.expect_focus(box, "push button", "确定")
        self.desktop.keys("Return")
        assert self.process.wait(timeout=10) == 0, self.process.returncode
        large = os.path.join(self.folder, "batch", "out", "large.bin")
        assert self.opens_with(large, NEW_PASSWORD), "the new password does not open the file"

    def change_password_of_two(self):
        dialog = self.start_change_password("large.e", os.path.join("batch", "out", "small.txt"))
        expect_tree(dialog, "change_password_two", self.folder)
        self.change_by_keys(dialog, "change_password_two_working")
        box = gui.window(self.app, CAPTION, timeout=60)
        expect_tree(box, "message_box_passwords_changed", self.folder)
        self.expect_focus(box, "push button", "确定")
        self.desktop.keys("Return")
        assert self.process.wait(timeout=10) == 0, self.process.returncode
        for name in ("large.e", os.path.join("batch", "out", "small.txt")):
            assert self.opens_with(os.path.join(self.folder, name), NEW_PASSWORD), name

    # The order a user meets them in.
    ORDER = ("main_window", "error_message", "confirm_password", "progress_box", "success_message", "batch_view",
             "batch_run", "change_password", "change_password_of_two")


class ValueEvents:
    """Counts the value-change events that the program sends to readers (a reader speaks or
    beeps progress from these, not from reading the value)."""

    def __init__(self):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        self.count = 0
        self.context = GLib.MainContext.default()
        self.listener = Atspi.EventListener.new(self.heard)
        self.listener.register("object:property-change:accessible-value")

    def heard(self, event):
        try:
            if event.source is not None and event.source.get_role_name() == "progress bar":
                self.count += 1
        except Exception:  # the source went away before it could be asked
            pass

    def pump(self):
        while self.context.pending():
            self.context.iteration(False)

    def stop(self):
        self.pump()
        self.listener.deregister("object:property-change:accessible-value")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: accessibility_test.py PATH_OF_JIAJIEMI PATH_OF_JIAJIEMI_CLI")
    gui.in_own_bus()
    gui.atspi()
    with gui.Desktop() as desktop:
        scenes = Scenes(desktop, os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
        for scene in Scenes.ORDER:
            print(f"=== {scene}", flush=True)
            getattr(scenes, scene)()
    print("accessibility: every window matched its table")


if __name__ == "__main__":
    main()
