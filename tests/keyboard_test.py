# SPDX-License-Identifier: MIT
# The window driven by the keyboard alone on a real X server with a window manager: a file
# chosen in the open dialog, encrypted and decrypted back, a wrong password, the dialogs
# cancelled; then the batch view on a folder, encrypted in place and decrypted under a
# folder; then the 更改密码 dialog on the protected file (jiajiemi-cli says which password
# opens it); after each dialog the focus (read through AT-SPI) must be where the next key
# belongs. Usage: keyboard_test.py PATH_OF_JIAJIEMI PATH_OF_JIAJIEMI_CLI
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui_session as gui  # noqa: E402

MAIN = "加解密工具："
BATCH = "批量加解密"
CAPTION = "Zaltor出品"
FILE_BOX = ("text", "选择欲加解密的文件名：")
PASSWORD_BOX = ("password text", "请输入密码：")
BROWSE = ("push button", "浏览")
ENCRYPT = ("push button", "加密(E)")
DECRYPT = ("push button", "解密(D)")
PASSWORD = "pass 1"
NEW_PASSWORD = "new pass 2"
CHANGE = "更改密码"
OLD_BOX = ("password text", "原密码")
NEW_BOX = ("password text", "新密码")
CONFIRM_BOX = ("password text", "确认新密码")
CONTENT = b"jiajiemi by keys\n" * 1000


class Keyboard:
    def __init__(self, desktop, app_path, cli_path):
        self.desktop = desktop
        self.folder = desktop.folder
        self.app_path = app_path
        self.cli_path = cli_path
        self.process = desktop.start([app_path], cwd=self.folder)
        self.app = gui.application("jiajiemi")
        self.main = gui.window(self.app, MAIN)

    def path(self, name):
        return os.path.join(self.folder, name)

    def keys(self, *names):
        self.desktop.keys(*names)

    def type(self, text):
        self.desktop.type(text)

    def focus_is(self, control, window=None):
        role, name = control
        window = window or self.main

        def probe():
            node = gui.focused(window)
            return node if node is not None and (node.getRoleName(), node.name) == (role, name) else None

        try:
            return gui.wait_for(f"the focus on {role} “{name}”", probe, timeout=10)
        except AssertionError:
            node = gui.focused(window)
            where = gui.describe(node, 0) if node is not None else "nowhere"
            raise AssertionError(f"the focus should be on {role} “{name}”, it is on {where}") from None

    def message(self, text, role_of_icon_name):
        """Reads the message box that must be showing, answers it with Enter."""
        box = gui.window(self.app, CAPTION, timeout=30)
        assert gui.find(box, "image", role_of_icon_name) is not None, gui.tree(box)
        assert gui.find(box, "label", text) is not None, f"wanted “{text}” in {gui.tree(box)}"
        self.focus_is(("push button", "确定"), box)
        self.keys("Return")
        gui.wait_for("the message box to close", lambda: gui.gone(self.app, CAPTION))

    def save_as(self, name):
        dialog = gui.window(self.app, "请输入欲保存到的文件名：")
        self.focus_is(("text", "文件名称(N)："), dialog)
        self.type(name)
        self.keys("Return")
        gui.wait_for("the save dialog to close", lambda: gui.gone(self.app, "请输入欲保存到的文件名："))

    # --- scenes, in the order a user meets them ---------------------------------------

    def tab_order(self):
        self.focus_is(FILE_BOX)
        for control in (BROWSE, PASSWORD_BOX, ENCRYPT, DECRYPT, FILE_BOX):
            self.keys("Tab")
            self.focus_is(control)
        for control in (DECRYPT, ENCRYPT, PASSWORD_BOX, BROWSE, FILE_BOX):
            self.keys("shift+Tab")
            self.focus_is(control)

    def choose_file_in_the_open_dialog(self):
        with open(self.path("plain.txt"), "wb") as plain:
            plain.write(CONTENT)
        self.keys("Tab")
        self.focus_is(BROWSE)
        self.keys("space")
        dialog = gui.window(self.app, "请输入欲加解密的文件名：")
        self.focus_is(("text", "文件名称(N)："), dialog)
        self.type("plain.txt")
        self.keys("Return")
        gui.wait_for("the open dialog to close", lambda: gui.gone(self.app, "请输入欲加解密的文件名："))
        # The file is chosen: the password is what comes next.
        self.focus_is(PASSWORD_BOX)
        box = gui.find(self.main, *FILE_BOX)
        assert gui.text_of(box) == self.path("plain.txt"), gui.text_of(box)

    def cancel_the_confirmation(self):
        self.type(PASSWORD)
        self.keys("alt+e")
        dialog = gui.window(self.app, "确认密码")
        self.focus_is(("password text", "请再次输入密码："), dialog)
        self.keys("Escape")
        gui.wait_for("the confirmation to close", lambda: gui.gone(self.app, "确认密码"))
        self.focus_is(PASSWORD_BOX)

    def encrypt(self):
        self.keys("alt+e")
        gui.window(self.app, "确认密码")
        self.type(PASSWORD)
        self.keys("Return")
        self.save_as("plain.txt.e")
        self.message(f"创建加密文件“{self.path('plain.txt.e')}”成功！", "信息")
        self.focus_is(PASSWORD_BOX)
        with open(self.path("plain.txt.e"), "rb") as protected:
            data = protected.read()
        assert len(data) == len(CONTENT) + 72 and data[:4] == b"\x09\x50\x64\x45", len(data)

    def cancel_the_save_dialog(self):
        self.keys("alt+d")
        dialog = gui.window(self.app, "请输入欲保存到的文件名：")
        self.focus_is(("text", "文件名称(N)："), dialog)
        self.keys("Escape")
        gui.wait_for("the save dialog to close", lambda: gui.gone(self.app, "请输入欲保存到的文件名："))
        self.focus_is(PASSWORD_BOX)
        assert not os.path.exists(self.path("back.txt"))

    def type_the_protected_file(self):
        self.keys("shift+Tab", "shift+Tab")
        self.focus_is(FILE_BOX)
        self.keys("ctrl+a")
        self.type("plain.txt.e")
        self.keys("Tab", "Tab")
        self.focus_is(PASSWORD_BOX)

    def decrypt(self):
        self.keys("alt+d")
        self.save_as("back.txt")
        self.message(f"创建解密文件“{self.path('back.txt')}”成功！", "信息")
        self.focus_is(PASSWORD_BOX)
        with open(self.path("back.txt"), "rb") as back:
            assert back.read() == CONTENT

    def wrong_password(self):
        self.keys("ctrl+a")
        self.type("not the password")
        self.keys("Tab")
        self.focus_is(ENCRYPT)
        self.keys("Tab")
        self.focus_is(DECRYPT)
        self.keys("space")  # the password is checked before anything is asked
        self.message("不正确的密码！", "错误")
        # Back on the button that was pressed, where Shift+Tab leads to the password.
        self.focus_is(DECRYPT)

    def escape_closes(self):
        self.keys("Escape")
        self.process.wait(timeout=10)
        assert self.process.returncode == 0, self.process.returncode

    # The batch view, a program of its own started on a folder, once the window is gone.

    BATCH_FILES = {"a.txt": CONTENT, os.path.join("sub", "b.txt"): b"the second file\n"}

    def batch_encrypt_in_place(self):
        folder = self.path("many")
        for name, content in self.BATCH_FILES.items():
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            with open(os.path.join(folder, name), "wb") as plain:
                plain.write(content)
        self.process = self.desktop.start([self.app_path, folder], cwd=self.folder)
        self.app = gui.wait_for("the batch view's program", lambda: (
            lambda app: app if any(top.name == BATCH for top in gui.children(app)) else None)(
                gui.application("jiajiemi")), timeout=30)
        self.main = gui.window(self.app, BATCH)
        self.focus_is(("password text", "密码"))
        self.type(PASSWORD)
        self.keys("alt+e")
        dialog = gui.window(self.app, "确认密码")
        self.focus_is(("password text", "请再次输入密码："), dialog)
        self.type(PASSWORD)
        self.keys("Return")
        # 保存到 is empty: the files are to be replaced, which is asked first, No the default.
        question = gui.window(self.app, CAPTION)
        assert gui.find(question, "label", "将用加密后的文件替换原文件，确定吗？") is not None, gui.tree(question)
        self.focus_is(("push button", "否(N)"), question)
        self.keys("alt+y")
        self.message("完成：成功 2，跳过 0，失败 0", "信息")
        self.focus_is(("table cell", "a.txt"))
        for name, content in self.BATCH_FILES.items():
            with open(os.path.join(folder, name), "rb") as protected:
                data = protected.read()
            assert len(data) == len(content) + 72 and data[:4] == b"\x09\x50\x64\x45", (name, len(data))

    def batch_decrypt_to_a_folder(self):
        # Alt+P and Alt+S reach the boxes from the list; the password box still holds it.
        self.keys("alt+p")
        self.focus_is(("password text", "密码"))
        self.keys("alt+s")
        self.focus_is(("text", "保存到"))
        self.type("back")
        self.keys("alt+d")
        self.message("完成：成功 2，跳过 0，失败 0", "信息")
        for name, content in self.BATCH_FILES.items():
            with open(os.path.join(self.path("many"), "back", name), "rb") as back:
                assert back.read() == content, name
        self.keys("Escape")
        self.process.wait(timeout=10)
        assert self.process.returncode == 0, self.process.returncode

    # The 更改密码 dialog, a program of its own (as a file manager's menu starts it), on the
    # file encrypted above.

    def open_change_password(self):
        self.process = self.desktop.start([self.app_path, "--change-password", "plain.txt.e"], cwd=self.folder)
        self.app = gui.wait_for("the 更改密码 program", lambda: (
            lambda app: app if any(top.name == CHANGE for top in gui.children(app)) else None)(
                gui.application("jiajiemi")), timeout=30)
        self.main = gui.window(self.app, CHANGE)
        self.focus_is(OLD_BOX)

    def opens_with(self, password):
        """Whether jiajiemi-cli verify opens plain.txt.e with password; a refusal must be the
        wrong password's."""
        with open(self.path("password"), "w", encoding="utf-8") as line:
            line.write(password + "\n")
        verify = subprocess.run([self.cli_path, "verify", self.path("plain.txt.e"), "--password-file",
                                 self.path("password")], capture_output=True, text=True)
        assert verify.returncode in (0, 5), (verify.returncode, verify.stderr)
        assert verify.returncode == 0 or "不正确的密码" in verify.stderr, verify.stderr
        return verify.returncode == 0

    def closed(self):
        self.process.wait(timeout=10)
        assert self.process.returncode == 0, self.process.returncode

    def change_password_keys(self):
        self.open_change_password()
        for control in (NEW_BOX, CONFIRM_BOX, ("push button", "确定"), ("push button", "取消"), OLD_BOX):
            self.keys("Tab")
            self.focus_is(control)
        for key, control in (("alt+c", CONFIRM_BOX), ("alt+n", NEW_BOX), ("alt+o", OLD_BOX)):
            self.keys(key)
            self.focus_is(control)
        # Esc while nothing runs closes the dialog, and the file keeps its password.
        self.type(PASSWORD)
        self.keys("Escape")
        self.closed()
        assert self.opens_with(PASSWORD)

    def change_password_refused(self):
        self.open_change_password()
        # An empty new password: the question's default is No, and the new password is
        # what comes next.
        self.type(PASSWORD)
        self.keys("Tab", "Tab")
        self.focus_is(CONFIRM_BOX)
        self.keys("Return")
        question = gui.window(self.app, CAPTION)
        assert gui.find(question, "label", "密码为空，文件内容将不会被加密。仍要继续吗？") is not None, gui.tree(question)
        self.focus_is(("push button", "否(N)"), question)
        self.keys("Return")
        gui.wait_for("the question to close", lambda: gui.gone(self.app, CAPTION))
        self.focus_is(NEW_BOX)
        # A wrong current password: back in its box, whose text the next keys replace.
        self.type(NEW_PASSWORD)
        self.keys("Tab")
        self.type(NEW_PASSWORD)
        self.keys("alt+o")
        self.focus_is(OLD_BOX)
        self.keys("ctrl+a")
        self.type("not the password")
        self.keys("Return")
        self.message("不正确的密码！", "错误")
        self.focus_is(OLD_BOX)
        self.keys("Escape")
        self.closed()
        assert self.opens_with(PASSWORD)

    def change_password(self):
        self.open_change_password()
        self.type(PASSWORD)
        self.keys("Tab")
        self.focus_is(NEW_BOX)
        self.type(NEW_PASSWORD)
        self.keys("Tab")
        self.focus_is(CONFIRM_BOX)
        self.type(NEW_PASSWORD)
        self.keys("Return")
        self.message(f"更改文件“{self.path('plain.txt.e')}”的密码成功！", "信息")
        self.closed()
        assert self.opens_with(NEW_PASSWORD), "the new password does not open the file"
        assert not self.opens_with(PASSWORD), "the old password still opens the file"

    ORDER = ("tab_order", "choose_file_in_the_open_dialog", "cancel_the_confirmation", "encrypt",
             "type_the_protected_file", "cancel_the_save_dialog", "decrypt", "wrong_password", "escape_closes",
             "batch_encrypt_in_place", "batch_decrypt_to_a_folder", "change_password_keys",
             "change_password_refused", "change_password")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: keyboard_test.py PATH_OF_JIAJIEMI PATH_OF_JIAJIEMI_CLI")
    gui.in_own_bus()
    gui.atspi()
    with gui.Desktop() as desktop:
        keyboard = Keyboard(desktop, os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
        for scene in Keyboard.ORDER:
            print(f"=== {scene}", flush=True)
            getattr(keyboard, scene)()
    print("keyboard: every step done by keys alone")


if __name__ == "__main__":
    main()
