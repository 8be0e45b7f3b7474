# SPDX-License-Identifier: MIT
# The GNOME Files extension under a stand-in for the file manager's module: which emblem
# which file gets from its first bytes, which menu items which selection gets and what they
# start, that nothing is read from a remote file or a folder, that a selection of thousands
# is read a few files at a time and reaches the program whole, and that no FIFO holds up a
# read. Real files, real reads and a real program started; only the file manager is played
# by the test.
#   nautilus_extension_test.py EXTENSION.py
import os
import resource
import stat
import sys
import tempfile
import threading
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
        # Every read of a file's first bytes, counted by path, and how many at once at most.
        self.read_paths = []
        self.reading = self.most_at_once = 0
        lock = threading.Lock()
        real = self.real_read_start = extension.read_start

        def counted(path):
            with lock:
                self.read_paths.append(path)
                self.reading += 1
                self.most_at_once = max(self.most_at_once, self.reading)
            try:
                return real(path)
            finally:
                with lock:
                    self.reading -= 1
        extension.read_start = counted

    def tearDown(self):
        extension.read_start = self.real_read_start
        self.folder.cleanup()

    def reads(self, f):
        return self.read_paths.count(Gio.File.new_for_uri(f.uri).get_path())

    def local(self, name, content):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(content)
        return File(Gio.File.new_for_path(path).get_uri())

    def look(self, files):
        """The file manager's look at each file, then its look again at each file whose
        extension info was invalidated by the end of a read started by the first."""
        # Those not read since last asked about, of the files the extension looks into at all.
        pending = [f for f in files if f.get_uri_scheme() == "file" and f.get_file_type() == Gio.FileType.REGULAR
                   and f.uri not in self.ext.fresh]
        for f in files:
            self.assertEqual(self.ext.update_file_info(f), 0)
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
                self.assertEqual((self.reads(f), f.invalidated, f.emblems), (0, 0, []))
                self.assertEqual(self.names([f]), [])
                self.assertEqual(self.names([plain, f]), [])
                self.assertEqual(self.reads(f), 0)
        # A file:// path on a file system that GIO calls remote (an NFS or CIFS mount): never
        # opened; its content unknown, it offers both commands, as a local file not yet read.
        mounted = self.local("on-nfs.txt", MAGIC + b"\x00" * 80)
        mounted.remote = True
        self.look([mounted])
        self.assertEqual((self.reads(mounted), mounted.emblems), (0, []))
        self.assertEqual(self.names([mounted]), ["encrypt", "decrypt"])
        self.assertEqual(self.names([mounted, plain]), ["encrypt", "decrypt"])

    def test_items_for_each_selection(self):
        protected = [self.local(f"p{i}.txt", MAGIC + b"\x00" * 80) for i in range(3)]
        plain = [self.local(f"t{i}.txt", b"text") for i in range(2)]
        # Protected files whose content cannot be read when their turn comes: gone, or not
        # readable by this user (root reads every file), are not known for plain.
        gone = self.local("gone.txt", MAGIC + b"\x00" * 80)
        os.remove(Gio.File.new_for_uri(gone.uri).get_path())
        unreadable = [gone]
        if os.geteuid() != 0:
            unreadable.append(self.local("locked.txt", MAGIC + b"\x00" * 80))
            os.chmod(Gio.File.new_for_uri(unreadable[-1].uri).get_path(), 0)
        self.look(protected + plain + unreadable)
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
        ] + [([f], ["encrypt", "decrypt"]) for f in unreadable] + [(protected + unreadable, ["encrypt", "decrypt"])]
        for selection, expected in cases:
            with self.subTest(selection=[os.path.basename(f.uri) for f in selection]):
                self.assertEqual(self.names(selection), expected)
        self.assertEqual(self.reads(not_yet_seen), 0)  # the menu itself reads nothing
        for f in unreadable:
            self.assertEqual(f.emblems, [])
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
        real_start, extension.start = extension.start, lambda argv, paths: started.append(argv + paths)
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
        """30,000 selected files, whose paths together are far longer than a command line
        may be: the program starts once, its arguments short, the paths on its standard
        input, each whole (spaces, quotes, a line break), ended by a NUL byte."""
        log = os.path.join(self.folder.name, "arguments")
        stub = os.path.join(self.folder.name, "stub")
        with open(stub, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >"{log}.arguments"\n'
                    f'cat >"{log}.names"\nmv "{log}.arguments" "{log}"\n')
        os.chmod(stub, stat.S_IRWXU)
        deep = os.path.join(self.folder.name, "一个很长的文件夹名字" * 8)
        odd = ["合同 1.txt", 'say "hi" now.png', "it's -x.e", "two\nlines", "--files-from"]
        paths = [os.path.join(deep, odd[i % len(odd)] + f" {i}") for i in range(30_000)]
        self.assertGreater(sum(len(os.fsencode(p)) + 1 for p in paths), os.sysconf("SC_ARG_MAX"))
        files = [File(Gio.File.new_for_path(p).get_uri()) for p in paths]
        real_program, extension.PROGRAM = extension.PROGRAM, stub
        try:
            items = {i.name: i for i in self.ext.get_file_items(files)}
        finally:
            extension.PROGRAM = real_program
        self.assertEqual(sorted(items), ["Jiajiemi::decrypt", "Jiajiemi::encrypt"])  # none read yet
        items["Jiajiemi::decrypt"].activate()
        context = GLib.MainContext.default()
        deadline = GLib.get_monotonic_time() + 30_000_000
        while not os.path.exists(log) and GLib.get_monotonic_time() < deadline:
            context.iteration(False)
            GLib.usleep(10_000)
        with open(log) as arguments:
            self.assertEqual(arguments.read().splitlines(), ["--files-from", "-"])
        with open(log + ".names", "rb") as names:
            self.assertEqual(names.read(), b"".join(os.fsencode(p) + b"\0" for p in paths))

    def test_a_large_selection_is_read_a_few_files_at_a_time(self):
        """Thousands of files under a descriptor limit that they would pass if all were open
        at once: each is read, none is taken for plain for want of a descriptor."""
        files = [self.local(f"p{i}.txt", MAGIC + b"\x00" * 80) for i in range(600)]
        files += [self.local(f"t{i}.txt", b"text") for i in range(100)]
        open_now = len(os.listdir("/proc/self/fd"))
        limits = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (open_now + 3 * extension.READERS, limits[1]))
        try:
            self.look(files)
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, limits)
        self.assertEqual([f.emblems for f in files], [["jiajiemi"]] * 600 + [[]] * 100)
        self.assertEqual(self.names(files[:600]), ["decrypt", "change_password"])
        self.assertEqual(self.names(files[600:]), ["encrypt"])
        self.assertLessEqual(self.most_at_once, extension.READERS)
        self.assertEqual(len(self.read_paths), 700)

    def test_a_fifo_or_device_in_the_files_place_holds_up_nothing(self):
        """The file manager saw a regular file; by the read, a FIFO with no writer, or a
        device, is at its path. The read ends at once, the content unknown."""
        fifo = self.local("swapped", MAGIC)
        path = Gio.File.new_for_uri(fifo.uri).get_path()
        os.remove(path)
        os.mkfifo(path)
        device = File(Gio.File.new_for_path("/dev/zero").get_uri())
        after = self.local("after.txt", MAGIC)
        self.look([fifo, device, after])
        for f in (fifo, device):
            with self.subTest(uri=f.uri):
                self.assertEqual(f.emblems, [])
                self.assertEqual(self.names([f]), ["encrypt", "decrypt"])
        self.assertEqual(after.emblems, ["jiajiemi"])


if __name__ == "__main__":
    unittest.main()
