# SPDX-License-Identifier: MIT
# GNOME Files: marks protected files with the jiajiemi emblem and offers 加密 / 解密 /
# 更改密码 for the selection, from what each file starts with, not from its name.
#
# A protected file keeps the suffix of the file it protects, and the suffix decides the
# type the file manager shows, so only the content tells. Only the first four bytes of a
# local regular file are read (the magic 09 50 64 45), asynchronously through GIO, so a
# slow disk or a hung mount never holds up the file manager; nothing of a remote file
# (sftp://, smb://...) is read at all. Each answer is kept by the file's address: the
# emblem comes on the file manager's next look at the file, and the menus use the answer
# known when they are opened (a file not yet known offers both 加密 and 解密; the window
# says which the file is). The items only start the window on the selection: one process
# for all the files, which decides the rest.
import gi

try:
    gi.require_version("Nautilus", "4.0")
except ValueError:
    pass  # the extension host has loaded its own version already
from gi.repository import Gio, GLib, GObject, Nautilus

PROGRAM = "jiajiemi"
MAGIC = b"\x09\x50\x64\x45"
EMBLEM = "jiajiemi"  # the icon emblem-jiajiemi


def is_local_regular_file(file):
    return file.get_uri_scheme() == "file" and file.get_file_type() == Gio.FileType.REGULAR


class JiajiemiExtension(GObject.GObject, Nautilus.MenuProvider, Nautilus.InfoProvider):
    def __init__(self):
        super().__init__()
        self.protected = {}  # address -> whether it started with the magic when last read
        self.fresh = set()  # addresses read since the file manager last asked about them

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
        else:
            file.get_location().read_async(GLib.PRIORITY_LOW, None, self._opened, file)
        return Nautilus.OperationResult.COMPLETE

    def _opened(self, location, result, file):
        try:
            stream = location.read_finish(result)
        except GLib.Error:
            self._known(file, False)
            return
        stream.read_bytes_async(len(MAGIC), GLib.PRIORITY_LOW, None, self._read, file)

    def _read(self, stream, result, file):
        try:
            start = stream.read_bytes_finish(result).get_data() or b""
        except GLib.Error:
            start = b""
        stream.close_async(GLib.PRIORITY_LOW, None, None)
        # One read of four bytes from a regular file gives all four unless the file is shorter.
        self._known(file, start == MAGIC)

    def _known(self, file, protected):
        uri = file.get_uri()
        self.protected[uri] = protected
        self.fresh.add(uri)
        file.invalidate_extension_info()

    # The menus. Items only for a selection of local regular files.
    def get_file_items(self, files):
        if not files or not all(is_local_regular_file(f) for f in files):
            return []
        known = [self.protected.get(f.get_uri()) for f in files]
        paths = [f.get_location().get_path() for f in files]
        items = []
        if any(k is not True for k in known):
            items.append(self._item("encrypt", "用加解密工具加密…", "用密码保护所选文件", [PROGRAM] + paths))
        if any(k is not False for k in known):
            items.append(self._item("decrypt", "用加解密工具解密…", "检查密码并取回所选文件的内容", [PROGRAM] + paths))
        if all(known):
            items.append(
                self._item("change_password", "更改密码…", "更改所选受保护文件的密码",
                           [PROGRAM, "--change-password"] + paths))
        return items

    def _item(self, name, label, tip, argv):
        item = Nautilus.MenuItem(name="Jiajiemi::" + name, label=label, tip=tip, icon="jiajiemi")
        item.connect("activate", lambda _item: start(argv))
        return item


def start(argv):
    # Reaped by GLib; the window outlives the menu.
    GLib.spawn_async(argv, flags=GLib.SpawnFlags.SEARCH_PATH)
