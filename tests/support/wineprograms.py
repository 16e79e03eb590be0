"""The build's Windows programs run under Wine from Python tests: a scripted player (tintlamp_publisher)
and nowplaying --serve, each ended by its process id when the test is done."""

import argparse
import os
import pathlib
import re
import select
import subprocess
import sys
import time
import unittest


class Programs:
    """Programs of one Windows build, started under Wine; close() ends those still running."""

    def __init__(self, build, folder):
        if not os.environ.get("WINEPREFIX"):
            raise RuntimeError("run it in the build's Wine session: tools/with-wine.sh ...")
        self.build = pathlib.Path(build)
        self.folder = pathlib.Path(folder)
        self.children = []

    def start(self, program, *arguments, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=None):
        """A program of the build; its standard error goes to a file, read by said()."""
        errors = self.folder / ("%s-%d.errors" % (program, len(self.children)))
        with open(errors, "wb") as sink:
            child = subprocess.Popen(["wine", str(self.build / program)] + [str(a) for a in arguments],
                                     stdin=stdin, stdout=stdout, stderr=sink, env=env)
        child.errors = errors
        self.children.append(child)
        return child

    @staticmethod
    def said(child):
        return child.errors.read_bytes().decode(errors="replace")

    def publisher(self, env=None):
        return Publisher(self.start("tintlamp_publisher.exe", stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env))

    def serve(self, *arguments, env=None, timeout=30):
        """nowplaying --serve on a free port, with more arguments; returns the process and its port."""
        return self.serve_on(0, *arguments, env=env, timeout=timeout)

    def serve_on(self, port, *arguments, env=None, timeout=30):
        """nowplaying --serve on that port (0: a free one); returns the process and its port."""
        child = self.start("nowplaying.exe", "--serve", port, *arguments, env=env)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = re.search(r"serving the overlay at http://[0-9.]+:([0-9]+)/", self.said(child))
            if found:
                return child, int(found.group(1))
            if child.poll() is not None:
                raise RuntimeError("nowplaying --serve ended (%s): %s" % (child.returncode, self.said(child)))
            time.sleep(0.05)
        raise RuntimeError("nowplaying --serve did not start: %s" % self.said(child))

    def close(self):
        for child in self.children:
            if child.poll() is None:
                child.kill()
            child.wait()
        self.children = []


class Publisher:
    """tintlamp_publisher: plays, pauses, resumes and stops; each call returns the publish's time in
    seconds since 1970, as the program read it just before the library took the texts."""

    def __init__(self, child):
        self.child = child

    def _send(self, line, timeout=30):
        self.child.stdin.write(line.encode("utf-8") + b"\n")
        self.child.stdin.flush()
        if not select.select([self.child.stdout], [], [], timeout)[0]:
            raise TimeoutError("tintlamp_publisher did not answer %r" % line)
        answer = self.child.stdout.readline().decode(errors="replace").strip()
        if not answer.startswith("ok "):
            raise RuntimeError("tintlamp_publisher: %r for %r" % (answer, line))
        return int(answer[3:]) / 1e6

    def play(self, title, artist="", album=""):
        return self._send("play %s\t%s\t%s" % (title, artist, album))

    def pause(self):
        return self._send("pause")

    def resume(self):
        return self._send("resume")

    def stop(self):
        return self._send("stop")


def windows_path(path):
    """The path as a Windows program under Wine names it: the machine's root is drive Z:."""
    return "Z:" + str(path).replace("/", "\\")


def wait_for(test, timeout):
    """Whether test() came true within timeout seconds, asked every 50 ms."""
    deadline = time.monotonic() + timeout
    while not test():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)
    return True


def run_tests(module):
    """Runs the module's tests on the build its --build names (set as the module's BUILD); the other
    arguments are unittest's."""
    parser = argparse.ArgumentParser(description=module.__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the Windows build with nowplaying.exe")
    options, rest = parser.parse_known_args()
    module.BUILD = os.path.abspath(options.build)
    unittest.main(module=module, argv=[sys.argv[0]] + rest, verbosity=2)
