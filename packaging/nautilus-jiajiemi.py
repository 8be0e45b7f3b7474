# SPDX-License-Identifier: MIT
# GNOME Files: marks protected files with the jiajiemi emblem and offers 加密 / 解密 /
# 更改密码 for the selection, from what each file starts with, not from its name.
#
# A protected file keeps the suffix of the file it protects, and the suffix decides the
# type the file manager shows, so only the content tells. Only the first four bytes of a
# regular file on a file system GIO calls local are read (the magic 09 50 64 45), by a few
# reader threads, so a slow disk or a hung mount never holds up the file manager and a
# selection of thousands never holds thousands of descriptors; nothing of a remote file
# (sftp://, smb://, or an NFS or CIFS mount) is read at all. Each answer is kept by the
# file's address: the emblem comes on the file manager's next look at the file, and the
# menus use the answer known when they are opened (a file not yet known, or one that could
# not be read, offers both 加密 and 解密; the window says which the file is). The items only
# start the window on the selection: one process for all the files, which decides the
# rest, with the names on its standard input, so that no selection is too long for a
# command line.
import os
import queue
import stat
import threading

import gi

try:
    gi.require_version("Nautilus", "4.0")
except ValueError:
    pass  # the extension host has loaded its own version already
from gi.repository import Gio, GLib, GObject, Nautilus

PROGRAM = "jiajiemi"
MAGIC = b"\x09\x50\x64\x45"
EMBLEM = "jiajiemi"  # the icon emblem-jiajiemi
READERS = 16  # files read at once, each open only while its four bytes are read


def is_local_regular_file(file):
    return file.get_uri_scheme() == "file" and file.get_file_type() == Gio.FileType.REGULAR


def on_local_file_system(location):
    """Whether GIO calls the file system of location local: a network or FUSE mount under
    file:// may be slow, or stopped, and is not read."""
    try:
        info = location.query_filesystem_info(Gio.FILE_ATTRIBUTE_FILESYSTEM_REMOTE, None)
    except GLib.Error:
        return False
    return info.has_attribute(Gio.FILE_ATTRIBUTE_FILESYSTEM_REMOTE) and not info.get_attribute_boolean(
        Gio.FILE_ATTRIBUTE_FILESYSTEM_REMOTE)


def read_start(path):
    """The first bytes of the regular file at path, as many as the magic has (fewer for a
    shorter file); None when it is not a regular file or cannot be read. Opened without
    blocking, and its type taken from that open: a FIFO or a device put in the file's
    place after the file manager looked is found out, never waited on."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        start = b""
        while len(start) < len(MAGIC):
            more = os.pread(fd, len(MAGIC) - len(start), len(start))
            if not more:
                break
            start += more
        return start
    except OSError:
        return None
    finally:
        os.close(fd)


def protected_or_unknown(location):
    """True or False from the file's first bytes; None when they are not to be read or
    cannot be. Runs on a reader thread."""
    if not on_local_file_system(location):
        return None
    start = read_start(location.get_path())
    return None if start is None else start == MAGIC


class JiajiemiExtension(GObject.GObject, Nautilus.MenuProvider, Nautilus.InfoProvider):
    def __init__(self):
        super().__init__()
        # address -> whether it started with the magic when last read; None: not known
        self.protected = {}
        self.fresh = set()  # addresses read since the file manager last asked about them
        self.waiting = set()  # addresses queued for a reader or being read
        self.queue = queue.SimpleQueue()
        self.readers = []

    # The emblem. The file manager asks again whenever a file changes; the answer of a
    # read started then is given on the look that the read's end asks for.
    def update_file_info(self, file):
        if not is_local_regular_file(file):
            return Nautilus.OperationResult.COMPLETE
        uri = file.get_uri()
        if uri in self.fresh:
            self.fresh.discard(uri)
            if self.protected.get(uri):
                file.add_emblem(EMBLEM)
        elif uri not in self.waiting:
            self.waiting.add(uri)
            self.queue.put((file, uri, file.get_location()))
            if len(self.readers) < READERS:
                # Daemon threads: one stuck on a hung mount must not keep the file manager from ending.
                reader = threading.Thread(target=self._read, name="jiajiemi-reader", daemon=True)
                reader.start()
                self.readers.append(reader)
        return Nautilus.OperationResult.COMPLETE

    def _read(self):
        while True:
            file, uri, location = self.queue.get()
            try:
                protected = protected_or_unknown(location)
            except Exception:  # a reader that ended would leave the files after it unread
                protected = None
            # The file manager's objects are touched on its own thread alone.
            GLib.idle_add(self._known, file, uri, protected, priority=GLib.PRIORITY_LOW)

    def _known(self, file, uri, protected):
        self.waiting.discard(uri)
        self.protected[uri] = protected
        self.fresh.add(uri)
        file.invalidate_extension_info()
        return GLib.SOURCE_REMOVE

    # The menus. Items only for a selection of local regular files.
    def get_file_items(self, files):
        if not files or not all(is_local_regular_file(f) for f in files):
            return []
        known = [self.protected.get(f.get_uri()) for f in files]
        paths = [f.get_location().get_path() for f in files]
        items = []
        if any(k is not True for k in known):
            items.append(self._item("encrypt", "用加解密工具加密…", "用密码保护所选文件", [PROGRAM], paths))
        if any(k is not False for k in known):
            items.append(self._item("decrypt", "用加解密工具解密…", "检查密码并取回所选文件的内容", [PROGRAM], paths))
        if all(known):
            items.append(
                self._item("change_password", "更改密码…", "更改所选受保护文件的密码",
                           [PROGRAM, "--change-password"], paths))
        return items

    def _item(self, name, label, tip, argv, paths):
        item = Nautilus.MenuItem(name="Jiajiemi::" + name, label=label, tip=tip, icon="jiajiemi")
        item.connect("activate", lambda _item: start(argv, paths))
        return item


def start(argv, paths, written=None):
    """Starts argv with "--files-from -" and the paths on its standard input, each ended by
    a NUL byte: a command line has a limit that a large selection passes. Written in the
    background (written, when given, is called once they are); reaped by GIO. The window
    outlives the menu."""
    process = Gio.Subprocess.new(argv + ["--files-from", "-"], Gio.SubprocessFlags.STDIN_PIPE)
    names = b"".join(os.fsencode(path) + b"\0" for path in paths)

    def done(stream, result):
        try:
            stream.write_all_finish(result)
        except GLib.Error:
            pass  # the program ended before it read them all: it says so itself
        stream.close(None)  # a pipe's end: closing does not wait
        if written:
            written()

    process.get_stdin_pipe().write_all_async(names, GLib.PRIORITY_DEFAULT, None, done)
