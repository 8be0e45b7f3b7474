# SPDX-License-Identifier: MIT
# Ctrl-C on a terminal during a run of many files, as a user presses it: jiajiemi-cli runs
# on a pseudo-terminal, and ETX is typed there once files are being reported and the
# progress line is up, so that the terminal sends SIGINT and echoes "^C". The run must end
# its progress line, list every file that is complete, print the stopped summary on a
# line of its own, exit 130 and leave each file whole: protected and listed, or as it was.
# The same command run again then takes exactly the files left.
#   cli_interrupt_test.py JIAJIEMI_CLI
import hashlib
import os
import pty
import random
import re
import select
import subprocess
import sys
import tempfile
import time
import unittest

CLI = sys.argv.pop(1)
MAGIC = b"\x09\x50\x64\x45"
FILES = 48
SIZE = 4_000_000


def content(k):
    return random.Random(k).randbytes(SIZE)


def digest(data):
    return hashlib.sha256(data).digest()


def run_on_terminal(arguments, stop_when):
    """Runs the CLI on a new pseudo-terminal, types Ctrl-C there once stop_when(output) is
    true; returns (output, exit status, whether Ctrl-C was typed)."""
    pid, terminal = pty.fork()
    if pid == 0:
        try:
            os.execv(CLI, [CLI] + arguments)
        finally:
            os._exit(127)
    output = b""
    typed = False
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        ready, _, _ = select.select([terminal], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(terminal, 65536)
            except OSError:  # EIO: the child is gone and the terminal closed
                break
            if not chunk:
                break
            output += chunk
        if not typed and stop_when(output.decode(errors="replace")):
            os.write(terminal, b"\x03")
            typed = True
    _, status = os.waitpid(pid, 0)
    os.close(terminal)
    return output.decode(), status, typed


class InterruptTest(unittest.TestCase):
    def test_ctrl_c_reports_what_is_done_and_stops(self):
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "文件")
            os.mkdir(folder)
            names = [f"片段{k:02}.bin" for k in range(FILES)]
            digests = []
            for k, name in enumerate(names):
                data = content(k)
                digests.append(digest(data))
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            password = os.path.join(work, "pw")
            with open(password, "w") as f:
                f.write("口令\n")
            arguments = ["encrypt", "--in-place", "-r", "--jobs", "1", "--password-file", password, folder]

            done_line = re.compile(r"创建加密文件“([^”]*)”成功！")
            output, status, typed = run_on_terminal(
                arguments, lambda text: "正在处理…" in text and len(done_line.findall(text)) >= 2)
            self.assertTrue(typed, "the run ended before it could be stopped:\n" + output)
            self.assertTrue(os.WIFEXITED(status), f"ended by signal {os.WTERMSIG(status) if os.WIFSIGNALED(status) else '?'}"
                            f" instead of stopping:\n{output}")
            self.assertEqual(os.WEXITSTATUS(status), 130, output)

            lines = output.replace("\r\n", "\n").split("\n")
            summary = [line for line in lines if "已停止" in line]
            self.assertEqual(len(summary), 1, output)
            # On a line of its own, the progress line and the echoed ^C erased before it.
            visible = summary[0].split("\r")[-1]
            match = re.fullmatch(r"已停止：成功 (\d+)，跳过 0，失败 0，未处理 (\d+)", visible)
            self.assertIsNotNone(match, repr(summary[0]))
            self.assertEqual(output.rstrip("\r\n").split("\n")[-1].split("\r")[-1], visible, "the summary comes last")
            done, not_done = int(match[1]), int(match[2])
            self.assertEqual(done + not_done, FILES, visible)
            self.assertGreater(not_done, 0, "stopped with nothing left to do")

            reported = {os.path.basename(p) for p in done_line.findall(output)}
            self.assertEqual(len(reported), done, output)

            # On disk: no temporary left; each file protected and reported, or as it was.
            left = sorted(os.listdir(folder))
            self.assertEqual(left, sorted(names), "something beside the files was left")
            protected = set()
            for k, name in enumerate(names):
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                if data[:4] == MAGIC:
                    protected.add(name)
                else:
                    self.assertEqual(digest(data), digests[k], f"{name} is neither protected nor as it was")
            self.assertEqual(protected, reported, "every file complete on disk is reported, and only those")

            # The same command again takes the files left, and only those.
            again = subprocess.run([CLI] + arguments, capture_output=True, text=True, stdin=subprocess.DEVNULL)
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertEqual(again.stdout.splitlines()[-1], f"完成：成功 {not_done}，跳过 {done}，失败 0")


if __name__ == "__main__":
    unittest.main()
