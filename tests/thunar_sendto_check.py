# SPDX-License-Identifier: MIT
# Whether Thunar's "Send To" menu offers our entries for files of every kind, by the rule
# Thunar 4.18 applies to a sendto desktop file: without a MimeType key it is offered for
# every selection; with one, each selected file's content type must EQUAL one of the types
# listed (g_content_type_equals, no subclasses: application/octet-stream matches only
# files typed exactly so). A file's content type is what GIO says, as Thunar asks it.
#   thunar_sendto_check.py SENDTO_DESKTOP_FILE... [-- FILE...]
# Without FILEs, checks a made-up set: a text, an image, a PDF, random bytes, an empty
# file, a protected file and a folder. Exit 0 when every entry is offered for every file.
import os
import sys
import tempfile

from gi.repository import Gio, GLib


def content_type(path):
    info = Gio.File.new_for_path(path).query_info("standard::content-type", Gio.FileQueryInfoFlags.NONE, None)
    return info.get_content_type()


def listed_types(entry):
    keys = GLib.KeyFile()
    keys.load_from_file(entry, GLib.KeyFileFlags.NONE)
    try:
        return keys.get_string_list("Desktop Entry", "MimeType")
    except GLib.Error:
        return None  # no key: offered for everything


def offered(entry, paths):
    """Whether Thunar offers entry for the selection paths (all of them at once)."""
    types = listed_types(entry)
    if types is None:
        return True
    return all(any(Gio.content_type_equals(content_type(p), t) for t in types) for p in paths)


def sample_files(folder):
    samples = {
        "合同 1.txt": "第一条 双方约定……\n".encode(),
        "photo.png": b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR" + bytes(17),
        "paper.pdf": b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n",
        "data.bin": os.urandom(4096),
        "empty": b"",
        "protected.e": b"\x09\x50\x64\x45" + os.urandom(200),
    }
    paths = []
    for name, content in samples.items():
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(content)
        paths.append(path)
    os.mkdir(os.path.join(folder, "文件夹"))
    paths.append(os.path.join(folder, "文件夹"))
    return paths


def main(arguments):
    entries, files = arguments, []
    if "--" in arguments:
        at = arguments.index("--")
        entries, files = arguments[:at], arguments[at + 1:]
    if not entries:
        print(__doc__ or "usage: thunar_sendto_check.py SENDTO_DESKTOP_FILE... [-- FILE...]", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as folder:
        files = files or sample_files(folder)
        failed = False
        for entry in entries:
            missed = [f"{os.path.basename(p)} ({content_type(p)})" for p in files if not offered(entry, [p])]
            if missed:
                print(f"{entry}: Thunar's Send To does not offer it for " + ", ".join(missed), file=sys.stderr)
                failed = True
            elif not offered(entry, files):
                print(f"{entry}: not offered for all the files selected at once", file=sys.stderr)
                failed = True
        if not failed:
            print(f"thunar sendto: offered for every file ({len(files)} files of "
                  f"{len({content_type(p) for p in files})} types)")
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
