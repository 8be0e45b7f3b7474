# SPDX-License-Identifier: MIT
# The GNOME Files extension under a stand-in for the file manager's module: which emblem
# which file gets from its first bytes, which menu items which selection gets and what they
# start, and that nothing is read from a remote file or a folder. Real files and GIO's real
# asynchronous reads; only the file manager is played by the test.
#   nautilus_extension_test.py EXTENSION.py
import os
import stat
import sys
import tempfile
import unittest

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from file_manager_action import File, load_nautilus_extension  # noqa: E402

extension = load_nautilus_extension(sys.argv.pop(1))
MAGIC = b"\x09\x50\x64\x45"


class ExtensionTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.ext = extension.JiajiemiExtension()

    def tearDown(self):
        self.folder.cleanup()

    def local(self, name, content):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(content)
        return File(Gio.File.new_for_path(path).get_uri())

    def look(self, files):
        """The file manager's look at each file, then its look again at each file whose
        extension info was invalidated by the end of a read started by the first."""
        reads = [f.reads for f in files]
        for f in files:
            self.assertEqual(self.ext.update_file_info(f), 0)
        pending = [f for f, before in zip(files, reads) if f.reads > before]
        context = GLib.MainContext.default()
        deadline = GLib.get_monotonic_time() + 10_000_000  # not a measure: a lost read fails, not hangs
        while pending:
            self.assertLess(GLib.get_monotonic_time(), deadline, "a read never ended")
            if not context.iteration(False):
                GLib.usleep(1000)
            for f in [f for f in pending if f.invalidated]:
                self.ext.update_file_info(f)
                pending.remove(f)

    def names(self, files):
        return [item.name.split("::")[1] for item in self.ext.get_file_items(files)]

    def test_emblem_only_where_the_first_four_bytes_are_the_magic(self):
        body = bytes(range(256)) * 2
        cases = [
            ("x", MAGIC + body, True),
            ("x.txt", MAGIC + body, True),
            ("合同.png", MAGIC + body, True),
            ("only-magic", MAGIC, True),  # the window calls it protected (and its password wrong)
            ("empty", b"", False),
            ("three-bytes", MAGIC[:3], False),
            ("one-byte-off", MAGIC[:3] + b"\x46" + body, False),
            ("big-endian", MAGIC[::-1] + body, False),
            ("magic-at-1", b" " + MAGIC + body, False),
            ("text.txt", "合同的内容\n".encode() * 100, False),
        ]
        files = {name: self.local(name, content) for name, content, _ in cases}
        self.look(list(files.values()))
        for name, _, protected in cases:
            with self.subTest(name=name):
                self.assertEqual(files[name].emblems, ["jiajiemi"] if protected else [])
                self.assertEqual(self.ext.protected[files[name].uri], protected)

    def test_nothing_read_from_a_remote_file_or_a_folder(self):
        remote = [File("sftp://host/home/u/x"), File("smb://host/share/x.txt"), File("trash:///x")]
        folder = File(Gio.File.new_for_path(self.folder.name).get_uri(), Gio.FileType.DIRECTORY)
        plain = self.local("plain", b"plain")
        self.look(remote + [folder, plain])
        for f in remote + [folder]:
            with self.subTest(uri=f.uri):
                self.assertEqual((f.reads, f.invalidated, f.emblems), (0, 0, []))
                self.assertEqual(self.names([f]), [])
                self.assertEqual(self.names([plain, f]), [])
                self.assertEqual(f.reads, 0)

    def test_items_for_each_selection(self):
        protected = [self.local(f"p{i}.txt", MAGIC + b"\x00" * 80) for i in range(3)]
        plain = [self.local(f"t{i}.txt", b"text") for i in range(2)]
        self.look(protected + plain)
        not_yet_seen = self.local("new.txt", MAGIC)
        cases = [
            ([], []),
            (protected[:1], ["decrypt", "change_password"]),
            (protected, ["decrypt", "change_password"]),
            (plain[:1], ["encrypt"]),
            (plain, ["encrypt"]),
            (protected[:1] + plain[:1], ["encrypt", "decrypt"]),
            ([not_yet_seen], ["encrypt", "decrypt"]),
            (protected + [not_yet_seen], ["encrypt", "decrypt"]),
        ]
        for selection, expected in cases:
            with self.subTest(selection=[os.path.basename(f.uri) for f in selection]):
                self.assertEqual(self.names(selection), expected)
        self.assertEqual(not_yet_seen.reads, 0)  # the menu itself reads nothing
        labels = {item.name: item.label for item in self.ext.get_file_items(protected[:1] + plain[:1])}
        labels.update({item.name: item.label for item in self.ext.get_file_items(protected)})
        self.assertEqual(labels, {
            "Jiajiemi::encrypt": "用加解密工具加密…",
            "Jiajiemi::decrypt": "用加解密工具解密…",
            "Jiajiemi::change_password": "更改密码…",
        })

    def test_a_changed_file_is_read_again(self):
        f = self.local("x.txt", MAGIC + b"\x00" * 80)
        self.look([f])
        self.assertEqual((f.emblems, self.names([f])), (["jiajiemi"], ["decrypt", "change_password"]))
        with open(Gio.File.new_for_uri(f.uri).get_path(), "wb") as out:
            out.write(b"decrypted text")
        f.invalidate_extension_info()  # the file manager saw the change
        f.invalidated = 0
        self.look([f])
        self.assertEqual((f.emblems, self.names([f])), ([], ["encrypt"]))

    def test_items_start_one_window_on_the_whole_selection(self):
        protected = [self.local(f"合同 {i}.txt", MAGIC + b"\x00" * 80) for i in range(3)]
        plain = self.local("plain.txt", b"text")
        self.look(protected + [plain])
        paths = [Gio.File.new_for_uri(f.uri).get_path() for f in protected]
        started = []
        real_start, extension.start = extension.start, started.append
        try:
            for selection in (protected[:1], protected, protected + [plain]):
                for item in self.ext.get_file_items(selection):
                    item.activate()
        finally:
            extension.start = real_start
        plain_path = Gio.File.new_for_uri(plain.uri).get_path()
        self.assertEqual(started, [
            ["jiajiemi", paths[0]],
            ["jiajiemi", "--change-password", paths[0]],
            ["jiajiemi"] + paths,
            ["jiajiemi", "--change-password"] + paths,
            ["jiajiemi"] + paths + [plain_path],
            ["jiajiemi"] + paths + [plain_path],
        ])

    def test_the_program_really_starts_once_with_every_path(self):
        log = os.path.join(self.folder.name, "arguments")
        stub = os.path.join(self.folder.name, "stub")
        with open(stub, "w") as f:
            f.write(f'#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done >"{log}.part"\nmv "{log}.part" "{log}"\n')
        os.chmod(stub, stat.S_IRWXU)
        files = [self.local(f"x {i}.txt", MAGIC) for i in range(3)]
        self.look(files)
        real_program, extension.PROGRAM = extension.PROGRAM, stub
        try:
            decrypt = [i for i in self.ext.get_file_items(files) if i.name == "Jiajiemi::decrypt"]
        finally:
            extension.PROGRAM = real_program
        decrypt[0].activate()
        context = GLib.MainContext.default()
        deadline = GLib.get_monotonic_time() + 10_000_000
        while not os.path.exists(log) and GLib.get_monotonic_time() < deadline:
            context.iteration(False)
            GLib.usleep(10_000)
        with open(log) as arguments:
            self.assertEqual(arguments.read().splitlines(), [Gio.File.new_for_uri(f.uri).get_path() for f in files])


if __name__ == "__main__":
    unittest.main()
