#!/usr/bin/env python3
"""Two readers keeping one overlay folder, as a streamer's overlay and a second reader started by hand
do: under Wine, with the build's programs and a scripted player.

    tools/with-wine.sh tests/browser/installed_test.py --build build/win32 [TestCase]
"""

import json
import os
import pathlib
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import wineprograms  # noqa: E402
from wineprograms import wait_for, windows_path  # noqa: E402

BUILD = None


class WineTest(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="tintlamp-installed-"))
        self.programs = wineprograms.Programs(BUILD, self.folder)

    def tearDown(self):
        self.programs.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class TwoReadersOfOneFolder(WineTest):
    """A second reader of the overlay's folder, ended, leaves the folder as the first keeps it."""

    def reader(self, obs):
        return self.programs.start("nowplaying.exe", "--watch", "--quiet", "--interval", "50",
                                   "--output-dir", windows_path(obs))

    def folder_says(self, obs):
        texts = {}
        for name in ("title.txt", "artist.txt", "state.txt", "nowplaying.json"):
            try:
                texts[name] = (obs / name).read_bytes().decode("utf-8")
            except OSError:
                texts[name] = None
        return texts

    def wait_title(self, obs, title):
        self.assertTrue(wait_for(lambda: self.folder_says(obs)["title.txt"] == title, 15), self.folder_says(obs))

    def end(self, reader, how):
        if how == "Ctrl+C":
            reader.send_signal(signal.SIGINT)  # Wine hands it to the program as a Ctrl+C
            self.assertEqual(reader.wait(15), 0, self.programs.said(reader))
        else:
            reader.kill()
            reader.wait()

    def test_only_the_last_reader_out_says_stopped(self):
        obs = self.folder / "obs"
        player = self.programs.publisher()
        player.play("Kept Song", "Both Readers")
        cases = [
            # (how the first reader ends, then the second): the folder after each
            ("the second ends by Ctrl+C, then the first", "Ctrl+C"),
            ("the first killed (its mark goes with it), then the second", "kill"),
        ]
        for name, first_end in cases:
            with self.subTest(name):
                first = self.reader(obs)
                self.wait_title(obs, "Kept Song")
                second = self.reader(obs)
                time.sleep(1.0)  # both watching
                ended, going_on = (second, first) if first_end == "Ctrl+C" else (first, second)
                self.end(ended, first_end)
                time.sleep(0.5)  # past a few of the other's polls
                says = self.folder_says(obs)
                self.assertEqual((says["title.txt"], says["artist.txt"], says["state.txt"]),
                                 ("Kept Song", "Both Readers", "playing"), "a reader still keeps the folder: %s" % says)
                self.assertEqual(json.loads(says["nowplaying.json"])["title"], "Kept Song")
                # The last one out says stopped.
                self.end(going_on, "Ctrl+C")
                says = self.folder_says(obs)
                self.assertEqual((says["title.txt"], says["state.txt"]), ("", "stopped"), says)
                self.assertEqual(json.loads(says["nowplaying.json"])["state"], "stopped")


if __name__ == "__main__":
    wineprograms.run_tests(sys.modules[__name__])
