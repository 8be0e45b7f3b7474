# SPDX-License-Identifier: MIT
# The menus for Dolphin, Nemo and Thunar: each is a file its file manager reads (the keys it
# needs, validated where a validator exists), shows the same words as the others, and
# starts one window on the whole selection with every path whole, whatever is in it.
#   file_manager_menus_test.py PACKAGING_FOLDER MENU_ENTRY
import os
import subprocess
import sys
import tempfile
import unittest

from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import file_manager_action  # noqa: E402
import thunar_sendto_check  # noqa: E402

PACKAGING = sys.argv.pop(1)
MENU_ENTRY = sys.argv.pop(1)
LABELS = {"encrypt": "用加解密工具加密…", "decrypt": "用加解密工具解密…", "change_password": "更改密码…"}
PATHS = ["/home/u/合同 1.txt", '/home/u/say "hi" now.png', "/home/u/it's -x.e"]


def menu(name):
    return os.path.join(PACKAGING, name)


def keys(name):
    key_file = GLib.KeyFile()
    key_file.load_from_file(menu(name), GLib.KeyFileFlags.KEEP_TRANSLATIONS)
    return key_file


# (menu file, action, what the action is, does it change the password)
ENTRIES = [
    ("nemo-jiajiemi-encrypt.nemo_action", "-", "encrypt", False),
    ("nemo-jiajiemi-decrypt.nemo_action", "-", "decrypt", False),
    ("nemo-jiajiemi-change-password.nemo_action", "-", "change_password", True),
    ("dolphin-jiajiemi.desktop", "encrypt", "encrypt", False),
    ("dolphin-jiajiemi.desktop", "decrypt", "decrypt", False),
    ("dolphin-jiajiemi.desktop", "changePassword", "change_password", True),
    ("thunar-sendto-jiajiemi.desktop", "-", None, False),
    ("thunar-sendto-jiajiemi-change-password.desktop", "-", "change_password", True),
]


class MenusTest(unittest.TestCase):
    def test_one_window_on_the_whole_selection(self):
        for name, action, _, change in ENTRIES:
            for paths in (PATHS[:1], PATHS):
                with self.subTest(menu=name, action=action, files=len(paths)):
                    argv, _ = file_manager_action.command(menu(name), action, paths)
                    self.assertEqual(argv, ["jiajiemi"] + (["--change-password"] if change else []) + paths)

    def test_nemo_actions(self):
        for name, _, what, _ in ENTRIES[:3]:
            with self.subTest(menu=name):
                k = keys(name)
                group = "Nemo Action"
                self.assertEqual(k.get_locale_string(group, "Name", "zh_CN"), LABELS[what])
                self.assertTrue(k.get_string(group, "Name"))
                # Files only, one or more; each path in double quotes, so spaces stay inside it.
                self.assertEqual(k.get_string(group, "Selection"), "notnone")
                self.assertEqual(k.get_string_list(group, "Extensions"), ["nodirs"])
                self.assertEqual(k.get_string(group, "Quote"), "double")
                self.assertEqual(k.get_string(group, "Icon-Name"), "jiajiemi")
                self.assertEqual(k.get_string_list(group, "Dependencies"), ["jiajiemi"])

    def test_dolphin_service_menu(self):
        name = "dolphin-jiajiemi.desktop"
        k = keys(name)
        self.assertEqual(k.get_string("Desktop Entry", "Type"), "Service")
        self.assertEqual(k.get_string_list("Desktop Entry", "MimeType"), ["all/allfiles"])
        actions = k.get_string_list("Desktop Entry", "Actions")
        self.assertEqual(actions, ["encrypt", "decrypt", "changePassword"])
        self.assertEqual(sorted(g for g in k.get_groups()[0] if g != "Desktop Entry"),
                         sorted("Desktop Action " + a for a in actions))
        for action, (_, _, what, _) in zip(actions, ENTRIES[3:6]):
            with self.subTest(action=action):
                self.assertEqual(k.get_locale_string("Desktop Action " + action, "Name", "zh_CN"), LABELS[what])
                self.assertEqual(k.get_string("Desktop Action " + action, "Icon"), "jiajiemi")
        self.assertTrue(os.access(menu(name), os.X_OK), "KIO runs a service menu only when it is executable")

    def test_desktop_entries_validate(self):
        for path in (menu("thunar-sendto-jiajiemi.desktop"), menu("thunar-sendto-jiajiemi-change-password.desktop"),
                     MENU_ENTRY):
            with self.subTest(entry=os.path.basename(path)):
                result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertNotIn("error", result.stdout)
        # Thunar's Send To offers both for every file, by Thunar's own matching rule.
        with tempfile.TemporaryDirectory() as folder:
            files = thunar_sendto_check.sample_files(folder)
            for name in ("thunar-sendto-jiajiemi.desktop", "thunar-sendto-jiajiemi-change-password.desktop"):
                for path in files:
                    with self.subTest(entry=name, file=os.path.basename(path)):
                        self.assertTrue(thunar_sendto_check.offered(menu(name), [path]),
                                        thunar_sendto_check.content_type(path))
                self.assertTrue(thunar_sendto_check.offered(menu(name), files))
        entry = GLib.KeyFile()
        entry.load_from_file(MENU_ENTRY, GLib.KeyFileFlags.NONE)
        self.assertIn("application/x-jiajiemi", entry.get_string_list("Desktop Entry", "MimeType"))


if __name__ == "__main__":
    unittest.main()
