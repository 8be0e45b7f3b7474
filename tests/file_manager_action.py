# SPDX-License-Identifier: MIT
# Runs one of the package's file-manager menu entries on some files as its file manager
# does, or prints the command line it would run (one argument a line):
#   file_manager_action.py --run|--print MENU_FILE ACTION PATH...
# A Nemo action (ACTION "-"): Exec with %F replaced by the paths, each in double quotes with
# its quotes escaped, then split as a shell would and started. A Dolphin service menu: the
# Exec of [Desktop Action ACTION], split, with %F replaced by the paths as arguments. A
# desktop entry (Thunar's "Send To", ACTION "-"): launched through GIO with the files.
import sys

from gi.repository import Gio, GLib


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
    argv, application = command(menu_file, action, paths)
    if mode == "--print":
        sys.stdout.write("".join(a + "\n" for a in argv))
    elif application:
        Gio.DesktopAppInfo.new_from_filename(menu_file).launch([Gio.File.new_for_path(p) for p in paths], None)
    else:
        GLib.spawn_async(argv, flags=GLib.SpawnFlags.SEARCH_PATH)


if __name__ == "__main__":
    main()
