#!/usr/bin/env python3
"""nowplaying's overlay page in a real browser: headless chromium loads overlay.html from a folder, the
test writes nowplaying.json beside it as nowplaying does (whole files moved into place), and reads back
what the page shows, in its elements and in screenshots. With --build, also end to end under Wine:
tintplay plays a tagged WAV, nowplaying --watch --output-dir keeps a folder, the page in it shows the song.

    overlay_test.py --page apps/nowplaying/overlay.html
    tools/with-wine.sh tests/browser/overlay_test.py --build build/win32 OverlayEndToEnd
"""

import argparse
import functools
import http.server
import json
import os
import pathlib
import shutil
import signal
import struct
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import devtools  # noqa: E402
import wineprograms  # noqa: E402
from wineprograms import wait_for, windows_path  # noqa: E402

PAGE = None          # the overlay page under test
BUILD = None         # the Windows build, for the end-to-end test
SHOW_WITHIN = 2.0    # seconds from a write to the page showing it
WIDTH, HEIGHT = 800, 240

# What the page shows, read from its elements: the track on show is the last one, the others fade out.
STATE = """(() => {
  const root = document.getElementById("np");
  const tracks = root.querySelectorAll(".np-track");
  const track = tracks[tracks.length - 1];
  const line = name => track && track.querySelector(".np-" + name);
  const text = name => line(name) ? line(name).querySelector(".np-text").textContent : null;
  const mark = track && track.querySelector(".np-paused-mark");
  return {
    hidden: root.classList.contains("np-hidden"),
    opacity: getComputedStyle(root).opacity,
    trackOpacity: track ? getComputedStyle(track).opacity : null,
    tracks: tracks.length,
    title: text("title"), artist: text("artist"), album: text("album"),
    paused: !!mark && getComputedStyle(mark).display !== "none",
    lines: track ? [...track.querySelectorAll(".np-line")].map(l => l.className) : [],
    visible: track ? [...track.querySelectorAll(".np-line")].filter(l => getComputedStyle(l).display !== "none")
                         .map(l => l.className.split(" ")[1]) : [],
    elements: [...root.querySelectorAll("*")].map(e => e.tagName.toLowerCase()).filter(t => t !== "div" && t !== "span"),
  };
})()"""


def write_json(folder, content):
    """nowplaying.json replaced whole: written beside it, then moved over it."""
    data = content if isinstance(content, bytes) else json.dumps(content).encode()
    temporary = folder / "nowplaying.json.tmp"
    temporary.write_bytes(data)
    os.replace(temporary, folder / "nowplaying.json")


def track(title, artist="", album="", state="playing"):
    return {"title": title, "artist": artist, "album": album, "state": state}


# Backgrounds a browser source is shown over.
LEGIBILITY_BACKGROUNDS = [
    ("white", "#ffffff"), ("black", "#000000"), ("mid-grey", "#808080"), ("yellow", "#ffff00"),
    ("busy", "repeating-linear-gradient(60deg, #fff 0 9px, #ff0 9px 17px, #000 17px 23px, #0ff 23px 31px, #f0f 31px 37px)"),
]


def luminance(pixel):
    """The relative luminance of an sRGB pixel, as contrast ratios take it."""
    def linear(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    return 0.2126 * linear(pixel[0]) + 0.7152 * linear(pixel[1]) + 0.0722 * linear(pixel[2])


def opaque_outside(rows, box, margin):
    """Pixels that are not fully transparent outside box (left, top, right, bottom) grown by margin."""
    left, top, right, bottom = box[0] - margin, box[1] - margin, box[2] + margin, box[3] + margin
    return sum(1 for y, row in enumerate(rows) for x, p in enumerate(row)
               if p[3] != 0 and not (left <= x < right and top <= y < bottom))


class PageTest(unittest.TestCase):
    """One browser for the class; a folder of its own for each test; what the page shows."""

    @classmethod
    def setUpClass(cls):
        cls.browser = devtools.Browser(WIDTH, HEIGHT)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="tintlamp-overlay-"))

    def tearDown(self):
        self.browser.navigate("about:blank")
        shutil.rmtree(self.folder, ignore_errors=True)

    def open(self, query=""):
        self.browser.navigate((self.folder / "overlay.html").as_uri() + query)

    def state(self):
        return self.browser.evaluate(STATE)

    def wait_until(self, test, timeout=SHOW_WITHIN):
        """The page's state once test(state) holds, or the last one seen when it never does."""
        deadline = time.monotonic() + timeout
        while True:
            seen = self.state()
            if test(seen) or time.monotonic() >= deadline:
                return seen
            time.sleep(0.05)

    def wait_shown(self, title, artist=None):
        seen = self.wait_until(lambda s: not s["hidden"] and s["title"] == title and
                               (artist is None or s["artist"] == artist))
        self.assertFalse(seen["hidden"], "the page is still hidden: %s" % seen)
        self.assertEqual(seen["title"], title, "within %.1f s: %s" % (SHOW_WITHIN, seen))
        if artist is not None:
            self.assertEqual(seen["artist"], artist, seen)
        return seen

    def wait_settled(self):
        """Until the fades end: one track on show, fully shown, or fully hidden when hidden."""
        return self.wait_until(lambda s: s["tracks"] <= 1 and s["opacity"] == ("0" if s["hidden"] else "1") and
                               s["trackOpacity"] in (None, "1"), timeout=3)

    def start_fade_sampler(self):
        """Records every few ms each track on the page and its opacity, for assert_fade_out_then_in."""
        self.browser.evaluate("""window.fadeSamples = []; window.fadeSampler = setInterval(() => {
            window.fadeSamples.push([...document.querySelectorAll('.np-track')].map(t => ({
              title: t.querySelector('.np-title .np-text').textContent, opacity: parseFloat(getComputedStyle(t).opacity)})));
          }, 4);""")

    def assert_fade_out_then_in(self, old, new):
        samples = self.browser.evaluate("clearInterval(window.fadeSampler); window.fadeSamples")
        both = [s for s in samples if sum(1 for t in s if t["opacity"] > 0.02) > 1]
        self.assertEqual(both, [], "the old and the new text seen at once")
        faded = lambda title: any(0.02 < t["opacity"] < 0.98 for s in samples for t in s if t["title"] == title)
        self.assertTrue(faded(old) and faded(new), "the old text faded out and the new one in: %s" % samples)

    def text_box(self):
        return self.browser.evaluate("""(() => {
          const r = [...document.querySelectorAll(".np-track .np-line")].filter(l => getComputedStyle(l).display !== "none")
                       .map(l => l.getBoundingClientRect());
          return [Math.min(...r.map(b => b.left)), Math.min(...r.map(b => b.top)),
                  Math.max(...r.map(b => b.right)), Math.max(...r.map(b => b.bottom))];
        })()""")



class QuietFolderHandler(http.server.SimpleHTTPRequestHandler):
    """A folder served over http, without a log line per request."""

    def log_message(self, *args):
        pass


class OverlayPage(PageTest):
    """The page alone, in a folder the test writes itself."""

    def setUp(self):
        super().setUp()
        shutil.copy(PAGE, self.folder / "overlay.html")

    def test_a_missing_file_leaves_the_page_empty_and_transparent(self):
        self.open()
        write_json(self.folder, track("Here", "Band"))
        self.wait_shown("Here")
        os.remove(self.folder / "nowplaying.json")
        seen = self.wait_until(lambda s: s["hidden"])
        self.assertTrue(seen["hidden"], "still shown once the file is gone: %s" % seen)
        seen = self.wait_settled()
        self.assertEqual(seen["opacity"], "0", seen)
        rows = self.browser.screenshot()
        self.assertEqual((len(rows[0]), len(rows)), (WIDTH, HEIGHT))
        self.assertEqual(opaque_outside(rows, (0, 0, 0, 0), 0), 0, "pixels that are not transparent")

    def test_a_read_that_fails_hides_the_page(self):
        # The page's folder served by a plain web server (not nowplaying's): a missing file is a 404 there.
        handler = functools.partial(QuietFolderHandler, directory=str(self.folder))
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            cases = [
                ("an empty file, read from the folder", lambda: self.open(),
                 lambda: write_json(self.folder, b"")),
                ("a 404 from a web server", lambda: self.browser.navigate(
                    "http://127.0.0.1:%d/overlay.html" % server.server_address[1]),
                 lambda: os.remove(self.folder / "nowplaying.json")),
            ]
            for name, load, fail in cases:
                with self.subTest(name):
                    write_json(self.folder, track("Shown", "Band"))
                    load()
                    self.wait_shown("Shown")
                    fail()
                    seen = self.wait_until(lambda s: s["hidden"])
                    self.assertTrue(seen["hidden"], "still shown after the failed read: %s" % seen)
        finally:
            server.shutdown()
            server.server_close()

    def test_a_track_shows_then_fades_out_before_the_next_fades_in(self):
        self.open()
        write_json(self.folder, track("First Light", "The Examples", "Album One"))
        self.wait_shown("First Light", "The Examples")
        seen = self.wait_settled()
        self.assertEqual(seen["opacity"], "1", seen)
        self.assertEqual(seen["visible"], ["np-title", "np-artist"], "the album is not shown by default")

        # The screenshot: white text where the lines are, transparency everywhere else.
        rows = self.browser.screenshot()
        box = self.text_box()
        white = sum(1 for row in rows for p in row if p[3] == 255 and min(p[:3]) >= 235)
        self.assertGreater(white, 300, "white text pixels in the screenshot")
        self.assertEqual(opaque_outside(rows, box, 8), 0, "pixels outside the text %s are not transparent" % box)
        self.assertEqual(rows[HEIGHT - 1][WIDTH - 1][3], 0)

        # The old text fades out, then the new one in: sampled every few ms, never both seen at once.
        self.start_fade_sampler()
        write_json(self.folder, track("Second Wind", "Other Band", "Album Two"))
        self.wait_shown("Second Wind", "Other Band")
        seen = self.wait_settled()
        self.assertEqual(seen["tracks"], 1, "the old track is gone after the fade")
        self.assertEqual(seen["title"], "Second Wind")
        self.assert_fade_out_then_in("First Light", "Second Wind")

    def test_paused_shows_a_mark_and_keeps_the_texts(self):
        self.open()
        write_json(self.folder, track("Held", "Band"))
        self.assertFalse(self.wait_shown("Held")["paused"])
        write_json(self.folder, track("Held", "Band", state="paused"))
        seen = self.wait_until(lambda s: s["paused"])
        self.assertTrue(seen["paused"], seen)
        self.assertEqual((seen["title"], seen["artist"], seen["hidden"]), ("Held", "Band", False))
        self.assertEqual(seen["tracks"], 1, "a pause is no track change")
        faded = self.browser.evaluate("""[...document.querySelectorAll('#np, .np-stack, .np-track, .np-line, .np-text')]
            .map(e => getComputedStyle(e)).filter(s => s.opacity !== '1' || !/255, 255, 255/.test(s.color)).length""")
        self.assertEqual(faded, 0, "paused text faded or dimmed")
        write_json(self.folder, track("Held", "Band"))
        self.assertFalse(self.wait_until(lambda s: not s["paused"])["paused"])

    def test_stopped_hides_the_text(self):
        self.open()
        write_json(self.folder, track("Going", "Soon"))
        self.wait_shown("Going")
        # Stopped with texts left behind (a player that has gone): hidden all the same.
        write_json(self.folder, track("Going", "Soon", state="stopped"))
        seen = self.wait_until(lambda s: s["hidden"])
        self.assertTrue(seen["hidden"], seen)
        seen = self.wait_settled()
        self.assertEqual(seen["opacity"], "0", seen)
        rows = self.browser.screenshot()
        self.assertEqual(opaque_outside(rows, (0, 0, 0, 0), 0), 0, "stopped, yet pixels that are not transparent")
        # And back.
        write_json(self.folder, track("Back", "Soon"))
        self.wait_shown("Back")

    def test_stopped_text_instead_of_hiding(self):
        # The stopped text goes on the first line the page shows, whichever field that is.
        cases = [("", "title", "artist"), ("&fields=artist", "artist", "title"), ("&fields=album,title", "album", "artist")]
        for query, line, unseen in cases:
            with self.subTest(query or "default fields"):
                self.open("?stopped=Nothing%20playing" + query)
                write_json(self.folder, track("Going", "Soon", "Album"))
                self.assertFalse(self.wait_until(lambda s: not s["hidden"] and s[line] not in ("", None))["hidden"])
                write_json(self.folder, track("", state="stopped"))
                seen = self.wait_until(lambda s: s[line] == "Nothing playing")
                self.assertEqual(seen[line], "Nothing playing", seen)
                self.assertFalse(seen["hidden"])
                self.assertIn(seen[unseen], ("", None), "the stopped text on one line only")
                self.assertEqual(seen["visible"], ["np-" + line], seen)
                self.assertEqual(self.wait_settled()["opacity"], "1")
                write_json(self.folder, track("Back", "Soon", "Album"))
                seen = self.wait_until(lambda s: s[line] in ("Back", "Soon", "Album"))
                self.assertIn(seen[line], ("Back", "Soon", "Album"), seen)

    def test_each_read_of_the_folder_asks_an_address_of_its_own(self):
        # A stream program's browser may answer a file read from its cache: every poll's address differs.
        asked = []

        class Recording(QuietFolderHandler):
            def do_GET(self):
                asked.append(self.path)
                super().do_GET()

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Recording, directory=str(self.folder)))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            write_json(self.folder, track("Polled", "Band"))
            self.browser.navigate("http://127.0.0.1:%d/overlay.html?interval=100" % server.server_address[1])
            self.wait_shown("Polled")
            self.assertTrue(wait_for(lambda: sum(1 for p in asked if p.startswith("/nowplaying.json")) >= 4, 5), asked)
        finally:
            server.shutdown()
            server.server_close()
        reads = [p for p in asked if p.startswith("/nowplaying.json")]
        self.assertEqual(len(set(reads)), len(reads), "reads of one address: %s" % reads)
        self.assertTrue(all("?t=" in p for p in reads), reads)

    def test_a_dead_reader_is_noticed_by_its_confirmed_time(self):
        self.open()
        # The reader says how old a confirmation may grow ("staleAfter"); an older reader's file does not,
        # and 10 s holds for it.
        cases = [
            ("confirmed just now", 0, 10000, False),
            ("confirmed 8 s ago", 8000, 10000, False),
            ("not confirmed for 11 s: the reader died", 11000, 10000, True),
            ("confirmed 20 s ago by a reader that allows 30 s", 20000, 30000, False),
            ("confirmed 4 s ago by a reader that allows 2 s", 4000, 2000, True),
            ("an older reader's file, confirmed 8 s ago", 8000, None, False),
            ("an older reader's file, confirmed 11 s ago", 11000, None, True),
            ("a file without the time (a single read, an older reader)", None, None, False),
        ]
        for name, age_ms, stale_after_ms, hidden in cases:
            with self.subTest(name):
                write_json(self.folder, track("Between"))
                self.wait_shown("Between")
                data = dict(track("Live?", "Band"))
                if age_ms is not None:
                    data["confirmed"] = int(time.time() * 1000) - age_ms
                if stale_after_ms is not None:
                    data["staleAfter"] = stale_after_ms
                write_json(self.folder, data)
                if hidden:
                    self.assertTrue(self.wait_until(lambda s: s["hidden"])["hidden"], "still showing a dead reader's song")
                else:
                    self.wait_shown("Live?")
        # A stamp that goes stale while the page looks: hidden within 10 s and a poll.
        write_json(self.folder, dict(track("Fading", "Band"), confirmed=int(time.time() * 1000) - 9000))
        self.wait_shown("Fading")
        self.assertTrue(self.wait_until(lambda s: s["hidden"], timeout=4)["hidden"])

    def test_right_to_left_titles_read_right_to_left(self):
        self.open()
        write_json(self.folder, track("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", "Band", state="paused"))
        self.wait_shown("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd")
        line = self.browser.evaluate("""(() => {
          const line = document.querySelector('.np-track .np-title'), artist = document.querySelector('.np-track .np-artist');
          const mark = line.querySelector('.np-paused-mark').getBoundingClientRect();
          const text = line.querySelector('.np-text').getBoundingClientRect();
          return {direction: getComputedStyle(line).direction, artist: getComputedStyle(artist).direction,
                  markLeft: mark.left, textRight: text.right};
        })()""")
        self.assertEqual(line["direction"], "rtl", line)
        self.assertEqual(line["artist"], "ltr", "each line takes its own direction")
        self.assertGreaterEqual(line["markLeft"], line["textRight"], "the pause mark on the right of a right-to-left line")

    def test_both_lines_fit_a_small_source(self):
        sizes = []
        for width, height in ((400, 80), (800, 100), (1920, 1080)):
            with self.subTest("%d x %d" % (width, height)):
                self.browser.resize(width, height)
                try:
                    self.open()
                    write_json(self.folder, track("A Title of Some Length", "The Artist"))
                    self.wait_shown("A Title of Some Length")
                    boxes = self.browser.evaluate("""[...document.querySelectorAll('.np-track .np-line')]
                        .filter(l => getComputedStyle(l).display !== 'none').map(l => {
                          const r = l.getBoundingClientRect(); return [r.top, r.bottom, r.height]; })""")
                    self.assertEqual(len(boxes), 2)
                    for top, bottom, size in boxes:
                        self.assertGreaterEqual(top, 0)
                        self.assertLessEqual(bottom, height, "a line cut off at the bottom: %s" % boxes)
                    sizes.append(boxes[0][2])
                finally:
                    self.browser.resize(WIDTH, HEIGHT)
        self.assertEqual(sorted(sizes), sizes, "the title grows with the source: %s" % sizes)
        self.assertGreater(sizes[2], 2 * sizes[0], sizes)

    def test_legible_on_white_and_on_black(self):
        self.open()
        write_json(self.folder, track("Readable Anywhere", "On Any Video"))
        self.wait_shown("Readable Anywhere")
        self.wait_settled()
        box = self.text_box()
        counts = {}
        for background, name in (("rgb(0, 0, 0)", "black"), ("rgb(255, 255, 255)", "white")):
            self.browser.evaluate("document.body.style.background = '%s'" % background)
            rows = self.browser.screenshot()
            inside = [p for y, row in enumerate(rows) for x, p in enumerate(row)
                      if box[0] <= x < box[2] and box[1] <= y < box[3]]
            counts[name] = (sum(1 for p in inside if min(p[:3]) >= 230), sum(1 for p in inside if max(p[:3]) <= 40))
        letters, outline = counts["black"][0], counts["white"][1]
        print("letters %d pixels (white on black), their outline %d pixels (dark on white)" % (letters, outline))
        # On black the white letters show; on white only a dark outline around them can.
        self.assertGreater(letters, 1000)
        self.assertGreater(outline, 0.2 * letters, "the letters' outline on white")
        self.browser.evaluate("document.body.style.background = ''")

    def test_glyphs_stand_out_from_any_video(self):
        # The glyphs' core against what surrounds it within a few pixels, as a viewer sees the letters'
        # edge, over the backgrounds a stream shows (the busy one: stripes of white, yellow, black, cyan).
        self.open()
        write_json(self.folder, track("Readable Anywhere Xg", "Light Video Helps"))
        self.wait_shown("Readable Anywhere Xg")
        self.wait_settled()
        figures = {}
        for name, background in LEGIBILITY_BACKGROUNDS:
            figures[name] = self.glyph_contrast(background)
        print("glyph core to surroundings, contrast ratio (1 to 21): " +
              ", ".join("%s %.1f" % (name, figure) for name, figure in figures.items()))
        for name, figure in figures.items():
            self.assertGreaterEqual(figure, 4.5, "the letters' edge over %s: %s" % (name, figures))

    def glyph_contrast(self, background):
        """The contrast ratio between the glyphs' core and the pixels 1 or 2 px outside the glyphs."""
        # Where the glyphs are: the text alone, white on black, no edge.
        self.browser.evaluate("""(() => { const s = document.createElement("style"); s.id = "np-mask";
            s.textContent = ":root { --np-shadow: none; --np-outline: 0; --np-color: #fff; --np-artist-color: #fff; } " +
                            "body { background: #000 !important; }";
            document.head.appendChild(s); })()""")
        mask = self.browser.screenshot()
        self.browser.evaluate("document.getElementById('np-mask').remove(); document.body.style.background = '%s'"
                              % background)
        shot = self.browser.screenshot()
        self.browser.evaluate("document.body.style.background = ''")
        height, width = len(mask), len(mask[0])
        glyph = [[min(p[:3]) > 24 for p in row] for row in mask]
        core = [(x, y) for y in range(height) for x in range(width) if min(mask[y][x][:3]) >= 230]
        near = set()
        for x, y in core:
            for dy in range(-2, 3):
                for dx in range(-2, 3):
                    u, v = x + dx, y + dy
                    if 0 <= u < width and 0 <= v < height and not glyph[v][u]:
                        near.add((u, v))
        self.assertGreater(len(core), 500, "glyph pixels found")
        inner = sum(luminance(shot[y][x]) for x, y in core) / len(core)
        outer = sum(luminance(shot[y][x]) for x, y in near) / len(near)
        light, dark = max(inner, outer), min(inner, outer)
        return (light + 0.05) / (dark + 0.05)

    def test_wrong_url_parameters_warn_for_10_seconds(self):
        cases = [
            ("?align=middle", "align=middle is not left, center, right"),
            ("?fields=Title", 'fields: "Title" is not title, artist or album'),
            ("?colour=red", "unknown parameter colour"),
            ("?interval=fast", "interval=fast"),
            ("?long=wrap", "long=wrap"),
            ("?size=huge", "size=huge is not a title size in px, 8 to 400"),
            ("?size=4", "size=4 is not"),
            ("?outline=fat", "outline=fat is not thick, thin, none"),
            ("?panel=red", "panel=red is not none, dark"),
        ]
        warning = "(() => { const w = document.getElementById('np-warning'); return w.hidden ? null : w.textContent; })()"
        for query, says in cases:
            with self.subTest(query):
                self.open(query)
                self.assertIn(says, self.browser.evaluate(warning) or "")
        self.open("?fields=album,title&align=right&long=scroll&stopped=x&interval=200&size=40&panel=dark&outline=thin")
        self.assertIsNone(self.browser.evaluate(warning), "right parameters warn of nothing")
        self.open("?align=middle")
        write_json(self.folder, track("Shown", "Anyway"))
        self.wait_shown("Shown")
        self.assertIsNotNone(self.browser.evaluate(warning))
        self.browser.wait_for("%s === null" % warning, 12)
        self.assertIsNone(self.browser.evaluate(warning), "the warning is gone after 10 s")

    def test_a_page_that_cannot_read_its_file_says_so(self):
        self.open()
        help_text = "(() => { const h = document.getElementById('np-help'); return h.hidden ? null : h.textContent; })()"
        said = self.browser.wait_for(help_text, 5)
        self.assertIn("nowplaying --serve", said or "", "no words for a page that has never read a track")
        self.assertNotIn("8975", said, "the address is the one --serve prints, not a copy of its default")
        write_json(self.folder, track("Found", "Band"))
        self.wait_shown("Found")
        self.assertIsNone(self.browser.evaluate(help_text), "the words go once a track is read")
        os.remove(self.folder / "nowplaying.json")
        self.assertTrue(self.wait_until(lambda s: s["hidden"])["hidden"])
        self.assertIsNone(self.browser.evaluate(help_text), "a page that has shown a track only hides")

    def test_markup_in_a_title_shows_literally(self):
        self.open()
        title = '<script>document.title="injected"</script></div><b>bold</b><img src=x onerror="document.title=1">'
        write_json(self.folder, track(title, "</span>&amp;<i>"))
        seen = self.wait_shown(title, "</span>&amp;<i>")
        self.assertEqual(seen["elements"], [], "elements the texts made")
        self.assertEqual(self.browser.evaluate("document.title"), "Now playing")

    def test_every_encoding_nowplaying_writes(self):
        self.open()
        text = {"title": "J\u00e4vla Sladdar \u2026", "artist": "Glasvegas", "album": "", "state": "playing"}
        body = json.dumps(text, ensure_ascii=False)
        cases = [
            ("utf8", body.encode("utf-8")),
            ("utf8-bom", b"\xef\xbb\xbf" + body.encode("utf-8")),
            ("utf16", b"\xff\xfe" + body.encode("utf-16-le")),
            ("ansi: ASCII with escapes", json.dumps(text, ensure_ascii=True).encode("ascii")),
        ]
        for name, data in cases:
            with self.subTest(name):
                write_json(self.folder, track("Between"))
                self.wait_shown("Between")
                write_json(self.folder, data)
                self.wait_shown(text["title"], "Glasvegas")

    def test_a_text_the_library_cut_ends_with_an_ellipsis(self):
        self.open()
        cut = dict(track("\u591c" * 84, "Band"), cut=["title"])
        write_json(self.folder, cut)
        self.wait_shown("\u591c" * 84 + "\u2026", "Band")
        write_json(self.folder, dict(track("Whole", "Band"), cut=[]))
        self.wait_shown("Whole", "Band")

    def test_the_state_is_the_files_own(self):
        # nowplaying decides the state; the page shows a track only while the file says it plays.
        self.open()
        for state in ("", "bogus"):
            with self.subTest(state=state):
                write_json(self.folder, track("Shown", "Band"))
                self.wait_shown("Shown", "Band")
                data = {"title": "Old", "artist": "Reader", "album": ""}
                if state:
                    data["state"] = state
                write_json(self.folder, data)
                self.assertTrue(self.wait_until(lambda s: s["hidden"])["hidden"])

    def test_a_long_title_never_overflows(self):
        long_title = "A Title Much Too Long For Any Overlay Of This Width, Going On And On " * 3
        for query, scrolls in (("", False), ("?long=scroll", True)):
            with self.subTest(query or "default"):
                self.open(query)
                write_json(self.folder, track(long_title, "Band"))
                self.wait_shown(long_title)
                line = self.browser.evaluate("""(() => {
                  const l = document.querySelector(".np-track .np-title");
                  const r = l.getBoundingClientRect();
                  return {right: r.right, scroll: l.scrollWidth, client: l.clientWidth,
                          overflow: getComputedStyle(l).textOverflow, long: l.classList.contains("np-long"),
                          animation: getComputedStyle(l.querySelector(".np-text")).animationName,
                          pageWidth: document.documentElement.scrollWidth};
                })()""")
                self.assertLessEqual(line["right"], WIDTH, line)
                self.assertEqual(line["pageWidth"], WIDTH, "the page itself does not grow")
                self.assertGreater(line["scroll"], line["client"], "the text is longer than its line")
                self.assertEqual(line["long"], scrolls, line)
                if scrolls:
                    self.assertEqual(line["animation"], "np-scroll", line)
                else:
                    self.assertEqual(line["overflow"], "ellipsis", line)
                os.remove(self.folder / "nowplaying.json")
                self.wait_until(lambda s: s["hidden"])

    def test_url_parameters_choose_fields_and_alignment(self):
        self.open("?fields=album,title&align=right")
        write_json(self.folder, track("Named", "Unseen", "Shown Album"))
        seen = self.wait_shown("Named")
        self.assertEqual(seen["album"], "Shown Album")
        self.assertIsNone(seen["artist"])
        self.assertEqual(seen["visible"], ["np-album", "np-title"])
        self.assertEqual(self.browser.evaluate('getComputedStyle(document.getElementById("np")).textAlign'), "right")
        # An empty field takes no line.
        write_json(self.folder, track("Named", "Unseen", ""))
        seen = self.wait_until(lambda s: s["visible"] == ["np-title"])
        self.assertEqual(seen["visible"], ["np-title"], "an empty field takes no line")

    def test_custom_css_restyles_through_the_custom_properties(self):
        # OBS's "Local file" takes no URL parameters: its "Custom CSS" chooses the same things.
        self.open()
        self.browser.evaluate("""(() => { const s = document.createElement("style");
            s.textContent = ":root { --np-color: rgb(255, 0, 0); --np-title-size: 10px; --np-align: center; " +
                            "--np-album-display: block; --np-long: scroll; }";
            document.head.appendChild(s); })()""")
        write_json(self.folder, track("Red " * 100, "Band", "Album"))
        seen = self.wait_shown("Red " * 100)
        self.assertEqual(seen["visible"], ["np-title", "np-artist", "np-album"])
        style = self.browser.evaluate("""(() => { const t = document.querySelector(".np-track .np-title");
            const s = getComputedStyle(t);
            return [s.color, s.fontSize, s.textAlign, t.classList.contains("np-long")]; })()""")
        self.assertEqual(style, ["rgb(255, 0, 0)", "10px", "center", True])


class OverlayServed(PageTest):
    """The page as nowplaying --serve gives it, its changes heard through the events; a scripted player
    under Wine publishes."""

    HEBREW = dict(os.environ, LC_ALL="he_IL.UTF-8", LANG="he_IL.UTF-8")  # its code page holds Hebrew

    def setUp(self):
        if not BUILD:
            self.skipTest("needs --build")
        super().setUp()
        self.programs = wineprograms.Programs(BUILD, self.folder)
        self.player = self.programs.publisher()
        self.player.play("First", "Band")
        self.server, self.port = self.programs.serve("--quiet")

    def tearDown(self):
        self.programs.close()
        super().tearDown()

    def open_served(self, query=""):
        self.browser.navigate("http://127.0.0.1:%d/%s" % (self.port, query))

    def test_changes_pause_and_stop_arrive_as_events(self):
        self.open_served()
        self.wait_shown("First", "Band")
        self.assertEqual(self.browser.evaluate("location.protocol"), "http:")
        self.wait_settled()
        self.start_fade_sampler()
        self.player.play("Second", "Other Band")
        self.wait_shown("Second", "Other Band")
        self.wait_settled()
        self.assert_fade_out_then_in("First", "Second")
        self.player.pause()
        self.assertTrue(self.wait_until(lambda s: s["paused"])["paused"])
        self.player.resume()
        self.assertFalse(self.wait_until(lambda s: not s["paused"])["paused"])
        self.player.stop()
        self.assertTrue(self.wait_until(lambda s: s["hidden"])["hidden"], "still shown after the stop")
        self.player.play("Third", "Band")
        self.wait_shown("Third", "Band")
        # Both lines in a small browser source.
        self.browser.resize(800, 100)
        try:
            bottoms = self.browser.evaluate("""[...document.querySelectorAll('.np-track .np-line')]
                .filter(l => getComputedStyle(l).display !== 'none').map(l => l.getBoundingClientRect().bottom)""")
            self.assertEqual(len(bottoms), 2)
            self.assertLessEqual(max(bottoms), 100, bottoms)
        finally:
            self.browser.resize(WIDTH, HEIGHT)

    def test_the_stopped_text(self):
        self.open_served("?stopped=Nothing%20playing")
        self.wait_shown("First")
        self.player.stop()
        self.wait_shown("Nothing playing")

    def test_the_server_killed_then_back(self):
        self.open_served()
        self.wait_shown("First", "Band")
        self.server.kill()  # as taskkill /f or a crash: nothing written, nothing said
        self.server.wait()
        started = time.monotonic()
        seen = self.wait_until(lambda s: s["hidden"], timeout=3)
        self.assertTrue(seen["hidden"], "still showing the song 3 s after the server went: %s" % seen)
        print("hidden %.0f ms after the server was killed" % ((time.monotonic() - started) * 1000))
        self.player.play("After", "The Restart")
        self.server, _ = self.programs.serve_on(self.port, "--quiet")
        seen = self.wait_until(lambda s: not s["hidden"] and s["title"] == "After", timeout=10)
        self.assertEqual((seen["hidden"], seen["title"]), (False, "After"), "not shown again once the server is back")

    def test_a_right_to_left_title_from_the_server(self):
        self.programs.close()
        self.player = self.programs.publisher(env=self.HEBREW)
        title = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"
        self.player.play(title, "Band")
        self.server, self.port = self.programs.serve("--quiet", env=self.HEBREW)
        self.open_served()
        self.wait_shown(title, "Band")
        self.player.pause()
        self.assertTrue(self.wait_until(lambda s: s["paused"])["paused"])
        line = self.browser.evaluate("""(() => {
          const line = document.querySelector('.np-track .np-title');
          const mark = line.querySelector('.np-paused-mark').getBoundingClientRect();
          const text = line.querySelector('.np-text').getBoundingClientRect();
          return {direction: getComputedStyle(line).direction, markLeft: mark.left, textRight: text.right};
        })()""")
        self.assertEqual(line["direction"], "rtl", line)
        self.assertGreaterEqual(line["markLeft"], line["textRight"], line)


class OverlayBuilder(PageTest):
    """/setup, the page that builds the overlay's address: its controls change the preview and the address,
    and the address opens the overlay with that look."""

    def setUp(self):
        if not BUILD:
            self.skipTest("needs --build")
        super().setUp()
        self.browser.resize(1100, 700)
        self.programs = wineprograms.Programs(BUILD, self.folder)
        self.player = self.programs.publisher()
        self.server, self.port = self.programs.serve("--quiet")
        self.base = "http://127.0.0.1:%d/" % self.port

    def tearDown(self):
        self.programs.close()
        self.browser.resize(WIDTH, HEIGHT)
        super().tearDown()

    def set_control(self, control, value):
        """As a user does: the control's value (a checkbox's checked), then its input and change events."""
        self.browser.evaluate("""(() => { const c = document.getElementById(%s); const v = %s;
            if (c.type === "checkbox") c.checked = v; else c.value = v;
            c.dispatchEvent(new Event("input", {bubbles: true})); c.dispatchEvent(new Event("change", {bubbles: true})); })()"""
                              % (json.dumps(control), json.dumps(value)))

    def address(self):
        return self.browser.evaluate("document.getElementById('address').textContent")

    def preview(self, expression):
        """expression evaluated in the preview's page (the overlay, same origin); null while it loads."""
        return self.browser.evaluate("(() => { try { const d = document.getElementById('preview').contentDocument; "
                                     "return d && d.getElementById('np') ? (%s) : null; } catch (e) { return null; } })()"
                                     % expression)

    def preview_until(self, expression, expected, timeout=SHOW_WITHIN * 2):
        deadline = time.monotonic() + timeout
        while True:
            seen = self.preview(expression)
            if seen == expected or time.monotonic() >= deadline:
                return seen
            time.sleep(0.05)

    TITLE = "d.querySelector('.np-track:last-child .np-title .np-text') && " \
            "d.querySelector('.np-track:last-child .np-title .np-text').textContent"

    def test_the_controls_build_the_address_and_the_preview_shows_it(self):
        self.player.play("Built Look", "Band", "Album")
        self.browser.navigate(self.base + "setup")
        self.assertEqual(self.address(), self.base, "the defaults give the bare address")
        self.assertEqual(self.preview_until(self.TITLE, "Built Look"), "Built Look", "the preview shows the playing track")
        cases = [
            # control, value, what the address gains, the preview's look that shows it
            ("align", "center", "align=center", "getComputedStyle(d.getElementById('np')).textAlign", "center"),
            ("size", "24", "size=24", "getComputedStyle(d.querySelector('.np-track:last-child .np-title')).fontSize", "24px"),
            ("f-album", True, "fields=title,artist,album",
             "getComputedStyle(d.querySelector('.np-track:last-child .np-album')).display", "block"),
            ("panel", True, "panel=dark", "getComputedStyle(d.querySelector('.np-stack')).backgroundColor",
             "rgba(0, 0, 0, 0.55)"),
            ("outline", "none", "outline=none",
             "getComputedStyle(d.querySelector('.np-track:last-child .np-title')).webkitTextStrokeWidth", "0px"),
            ("long", "scroll", "long=scroll", "d.querySelector('.np-title') !== null", True),
            ("stopped", "Back soon", "stopped=Back%20soon", "true", True),
        ]
        for control, value, query, look, shows in cases:
            with self.subTest(control):
                before = self.preview(look)
                self.set_control(control, value)
                self.assertIn(query, self.address())
                if look != "true":
                    self.assertEqual(self.preview_until(look, shows), shows,
                                     "the preview after %s (before: %r)" % (control, before))
        built = self.address()
        self.assertTrue(built.startswith(self.base + "?"), built)

        # The address opens the overlay with that look, and its stopped text.
        self.browser.resize(WIDTH, HEIGHT)
        self.browser.navigate(built)
        seen = self.wait_shown("Built Look", "Band")
        self.assertEqual(seen["visible"], ["np-title", "np-artist", "np-album"])
        look = self.browser.evaluate("""(() => { const t = document.querySelector('.np-track .np-title');
            return [getComputedStyle(document.getElementById('np')).textAlign, getComputedStyle(t).fontSize,
                    getComputedStyle(t).webkitTextStrokeWidth, getComputedStyle(document.querySelector('.np-stack')).backgroundColor,
                    document.getElementById('np-warning').hidden]; })()""")
        self.assertEqual(look, ["center", "24px", "0px", "rgba(0, 0, 0, 0.55)", True])
        self.player.stop()
        self.wait_shown("Back soon")

    def test_with_nothing_playing_the_preview_shows_a_sample(self):
        self.player.stop()
        self.browser.navigate(self.base + "setup")
        self.assertEqual(self.preview_until(self.TITLE, "A Sample Title"), "A Sample Title")
        self.assertEqual(self.address(), self.base, "the sample is no part of the address")
        self.player.play("Now Playing", "Band")
        self.assertEqual(self.preview_until(self.TITLE, "Now Playing"), "Now Playing", "the sample gives way to the track")


def write_tagged_wave(path, title, artist, album, seconds, rate=8000):
    """A 16-bit stereo WAV with RIFF INFO tags in the player's 8-bit code page (1252 in the test prefix)."""
    samples = b"".join(struct.pack("<hh", 12000 if (i // 40) % 2 else -12000, 0) for i in range(int(seconds * rate)))
    info = b"INFO"
    for tag, text in ((b"INAM", title), (b"IART", artist), (b"IPRD", album)):
        data = text.encode("cp1252") + b"\0"
        info += tag + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")
    body = b"WAVE" + b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16)
    body += b"LIST" + struct.pack("<I", len(info)) + info + b"data" + struct.pack("<I", len(samples)) + samples
    path.write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


class OverlayEndToEnd(PageTest):
    """The folder is the one nowplaying keeps, the song the one tintplay plays."""

    def setUp(self):
        if not BUILD:
            self.skipTest("needs --build")
        if not os.environ.get("WINEPREFIX"):
            self.fail("run it in the build's Wine session: tools/with-wine.sh %s --build ..." % sys.argv[0])
        super().setUp()
        self.programs = wineprograms.Programs(BUILD, self.folder)
        self.start, self.said = self.programs.start, self.programs.said

    def tearDown(self):
        self.programs.close()
        super().tearDown()

    def test_the_page_shows_what_tintplay_plays(self):
        title, artist = "<b>\u00dcberall</b> Licht", "Die Testenden"
        write_tagged_wave(self.folder / "tagged.wav", title, artist, "Ende zu Ende", seconds=10)
        obs = self.folder / "obs"
        watcher = self.start("nowplaying.exe", "--watch", "--quiet", "--interval", "100", "--output-dir", windows_path(obs))
        self.assertTrue(wait_for(lambda: (obs / "overlay.html").exists(), 20), "nowplaying wrote no overlay.html")
        self.browser.navigate((obs / "overlay.html").as_uri())

        player = self.start("tintplay.exe", windows_path(self.folder / "tagged.wav"), "--seconds", "3")
        self.wait_for_song(obs, title)
        self.wait_shown(title, artist)
        self.assertEqual(self.state()["elements"], [], "the title's markup made elements")
        self.assertEqual((obs / "title.txt").read_bytes().decode("utf-8"), title)

        self.assertEqual(player.wait(30), 0, self.said(player))
        self.assertTrue(self.wait_until(lambda s: s["hidden"])["hidden"], "the page still shows a stopped song")
        self.assertEqual((obs / "state.txt").read_text(), "stopped")

        # Ctrl+C (Wine hands the signal to the program as one) while a song plays ends the watch, which
        # leaves the folder stopped.
        self.start("tintplay.exe", windows_path(self.folder / "tagged.wav"))
        self.wait_for_song(obs, title)
        self.wait_shown(title, artist)
        self.assertEqual((obs / "state.txt").read_text(), "playing")
        watcher.send_signal(signal.SIGINT)
        self.assertEqual(watcher.wait(15), 0, self.said(watcher))
        self.assertEqual((obs / "state.txt").read_text(), "stopped")
        self.assertEqual(json.loads((obs / "nowplaying.json").read_bytes()),
                         {"title": "", "artist": "", "album": "", "state": "stopped"})
        self.assertTrue(self.wait_until(lambda s: s["hidden"])["hidden"], "the page still shows the song")

    def test_the_served_page_shows_what_tintplay_plays(self):
        title, artist = "Served \u00fcber HTTP", "Die Testenden"
        write_tagged_wave(self.folder / "tagged.wav", title, artist, "Ende zu Ende", seconds=10)
        obs = self.folder / "obs"
        server, port = self.programs.serve("--quiet", "--output-dir", windows_path(obs))
        self.browser.navigate("http://127.0.0.1:%d/" % port)
        player = self.start("tintplay.exe", windows_path(self.folder / "tagged.wav"), "--seconds", "3")
        self.wait_shown(title, artist)
        self.assertEqual((obs / "title.txt").read_bytes().decode("utf-8"), title, "the folder kept as well")
        self.assertEqual(player.wait(30), 0, self.said(player))
        self.assertTrue(self.wait_until(lambda s: s["hidden"])["hidden"], "the page still shows a stopped song")

    def wait_for_song(self, obs, title):
        """Until the folder's nowplaying.json names the song (the file may not be there yet)."""
        json_file = obs / "nowplaying.json"
        seen = lambda: json.loads(json_file.read_bytes() or b"{}") if json_file.exists() else None
        self.assertTrue(wait_for(lambda: (seen() or {}).get("title") == title, 20),
                        "nowplaying.json never named the song: %r" % (seen(),))


def main():
    global PAGE, BUILD
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", help="the overlay.html to test (default: the one beside nowplaying's sources)")
    parser.add_argument("--build", help="the Windows build with nowplaying.exe and tintplay.exe, for OverlayServed "
                        "and OverlayEndToEnd")
    options, rest = parser.parse_known_args()
    here = os.path.dirname(os.path.abspath(__file__))
    PAGE = os.path.abspath(options.page or os.path.join(here, "..", "..", "apps", "nowplaying", "overlay.html"))
    BUILD = options.build and os.path.abspath(options.build)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
