# SPDX-License-Identifier: MIT
# Runs one of the package's file-manager menu entries on some files as its file manager
# does, or prints the command line it would run (one argument a line):
#   file_manager_action.py --run|--print MENU_FILE ACTION PATH...
# The GNOME Files extension (a .py, ACTION the item's name: encrypt, decrypt,
# change_password): loaded under a stand-in for the file manager's module, shown the files
# (their first bytes read as the extension reads them), then the item activated; it starts
# its program with "--files-from -" and the paths on standard input (--print shows them
# after the arguments, one a line).
# A Nemo action (ACTION "-"): Exec with %F replaced by the paths, each in double quotes with
# its quotes escaped, then split as a shell would and started. A Dolphin service menu: the
# Exec of [Desktop Action ACTION], split, with %F replaced by the paths as arguments. A
# desktop entry (Thunar's "Send To", ACTION "-"): launched through GIO with the files.
import importlib.util
import sys
import types

from gi.repository import Gio, GLib


class MenuItem:
    def __init__(self, name, label, tip, icon):
        self.name, self.label, self.tip, self.icon = name, label, tip, icon
        self.handlers = []

    def connect(self, signal, handler):
        assert signal == "activate"
        self.handlers.append(handler)

    def activate(self):
        for handler in self.handlers:
            handler(self)


def stand_in_module():
    module = types.ModuleType("gi.repository.Nautilus")
    module.MenuProvider = type("MenuProvider", (), {})
    module.InfoProvider = type("InfoProvider", (), {})
    module.OperationResult = types.SimpleNamespace(COMPLETE=0, FAILED=1, IN_PROGRESS=2)
    module.MenuItem = MenuItem
    return module


def load_nautilus_extension(path):
    sys.modules["gi.repository.Nautilus"] = stand_in_module()
    module_spec = importlib.util.spec_from_file_location("jiajiemi_extension", path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


class Location:
    """The file's GFile, on a remote file system where the file says so."""

    def __init__(self, file):
        self.file = file
        self.gfile = Gio.File.new_for_uri(file.uri)

    def query_filesystem_info(self, attributes, cancellable):
        info = self.gfile.query_filesystem_info(attributes, cancellable)
        if self.file.remote:
            info.set_attribute_boolean(Gio.FILE_ATTRIBUTE_FILESYSTEM_REMOTE, True)
        return info

    def __getattr__(self, name):
        return getattr(self.gfile, name)


class File:
    """A file as the file manager hands it to an extension, counting what is asked of it."""

    def __init__(self, uri, file_type=Gio.FileType.REGULAR, remote=False):
        self.uri = uri
        self.file_type = file_type
        self.remote = remote  # on a file system GIO calls remote (an NFS mount, say)
        self.emblems = []
        self.invalidated = 0

    def get_uri(self):
        return self.uri

    def get_uri_scheme(self):
        return GLib.Uri.peek_scheme(self.uri)

    def get_file_type(self):
        return self.file_type

    def get_location(self):
        return Location(self)

    def add_emblem(self, name):
        self.emblems.append(name)

    def invalidate_extension_info(self):
        # The file manager drops the extension's emblems and asks again.
        self.invalidated += 1
        self.emblems = []


def nautilus_item(extension_file, action, paths, start):
    """Shows the files to the extension, as the file manager does, and activates the item
    named ACTION with START(real_start, argv, paths) in place of the extension's own way of
    starting a program, real_start."""
    extension = load_nautilus_extension(extension_file)
    provider = extension.JiajiemiExtension()
    files = [File(Gio.File.new_for_path(p).get_uri()) for p in paths]
    for f in files:
        provider.update_file_info(f)
    while not all(f.invalidated for f in files):
        GLib.MainContext.default().iteration(True)
    items = {i.name.split("::")[1]: i for i in provider.get_file_items(files)}
    if action not in items:
        sys.exit(f"no item {action} for these files, only {sorted(items)}")
    real_start = extension.start
    extension.start = lambda argv, paths: start(real_start, argv, paths)
    items[action].activate()


def desktop_argv(exec_line, paths):
    argv = []
    for word in GLib.shell_parse_argv(exec_line)[1]:
        if word == "%F":
            argv += paths
        elif word == "%f":
            argv += paths[:1]
        else:
            argv.append(word)
    return argv


def command(menu_file, action, paths):
    """The argument list, and whether the file manager launches it as an application."""
    keys = GLib.KeyFile()
    keys.load_from_file(menu_file, GLib.KeyFileFlags.NONE)
    if keys.has_group("Nemo Action"):
        quoted = " ".join('"' + p.replace('"', '\\"') + '"' for p in paths)
        line = keys.get_string("Nemo Action", "Exec").replace("%F", quoted)
        return GLib.shell_parse_argv(line)[1], False
    kind = keys.get_string("Desktop Entry", "Type")
    if kind == "Service":
        return desktop_argv(keys.get_string("Desktop Action " + action, "Exec"), paths), False
    if kind == "Application":
        return desktop_argv(keys.get_string("Desktop Entry", "Exec"), paths), True
    raise ValueError(f"{menu_file}: not a menu entry")


def main():
    mode, menu_file, action, *paths = sys.argv[1:]
    if menu_file.endswith(".py"):
        def start(real_start, argv, paths):
            if mode == "--print":
                sys.stdout.write("".join(a + "\n" for a in argv + ["--files-from", "-"] + paths))
                return
            loop = GLib.MainLoop()
            real_start(argv, paths, loop.quit)
            loop.run()  # until the names are written
        nautilus_item(menu_file, action, paths, start)
        return
    argv, application = command(menu_file, action, paths)
    if mode == "--print":
        sys.stdout.write("".join(a + "\n" for a in argv))
    elif application:
        Gio.DesktopAppInfo.new_from_filename(menu_file).launch([Gio.File.new_for_path(p) for p in paths], None)
    else:
        GLib.spawn_async(argv, flags=GLib.SpawnFlags.SEARCH_PATH)


if __name__ == "__main__":
    main()
