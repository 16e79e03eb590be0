#!/usr/bin/env python3
"""nowplaying --serve under Wine, as a browser and a hostile page see it: the routes and their answers,
a table of hostile and odd requests (each answered as it should be, or closed, and a good request
answered right after), the limits (connections, event streams, a client that stops reading), the
events a change sends, and a port already in use.

    tools/with-wine.sh tests/reader/serve_test.py --build build/win32
"""

import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import wineprograms  # noqa: E402

BUILD = None


class Connection:
    """A client socket, and the bytes read past the last answer."""

    def __init__(self, port, receive_buffer=None):
        self.sock = socket.socket()
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(10)
        self.sock.connect(("127.0.0.1", port))
        self.pending = b""

    def fileno(self):
        return self.sock.fileno()

    def sendall(self, data):
        self.sock.sendall(data)

    def recv(self, size):
        return self.sock.recv(size)

    def close(self):
        self.sock.close()


def read_answer(sock, timeout=10, head_only=False):
    """One HTTP answer from sock: (status, headers as a dict of lower-case names, body); None when the
    connection closed first."""
    data = b""
    deadline = time.monotonic() + timeout
    while b"\r\n\r\n" not in data:
        chunk = receive(sock, deadline)
        if not chunk:
            return None
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        name, value = line.split(":", 1)
        headers.setdefault(name.strip().lower(), []).append(value.strip())
    length = 0 if head_only else int(headers.get("content-length", ["0"])[0])
    while len(body) < length:
        chunk = receive(sock, deadline)
        if not chunk:
            break
        body += chunk
    sock.pending = body[length:]
    return status, headers, body[:length]


def receive(sock, deadline):
    pending = sock.pending
    if pending:
        sock.pending = b""
        return pending
    left = deadline - time.monotonic()
    if left <= 0 or not select.select([sock], [], [], left)[0]:
        raise TimeoutError("no answer in time")
    try:
        return sock.recv(65536)
    except ConnectionResetError:
        return b""


def closed_by_server(sock, timeout):
    """Whether the server closes the connection within timeout (whatever it sent before)."""
    deadline = time.monotonic() + timeout
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([sock], [], [], left)[0]:
                return False
            if not sock.recv(65536):
                return True
    except (ConnectionResetError, BrokenPipeError):
        return True


def server_side(port, sock):
    """The server's end of sock's connection as the system holds it: (state, bytes queued to send), or
    None once it is gone. From /proc/net/tcp: Wine's sockets are the system's own."""
    client_port = sock.sock.getsockname()[1]
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            local, remote = fields[1].split(":")[1], fields[2].split(":")[1]
            if int(local, 16) == port and int(remote, 16) == client_port:
                return int(fields[3], 16), int(fields[4].split(":")[0], 16)
    return None


ESTABLISHED = 1


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Served(unittest.TestCase):
    """One nowplaying --serve and one scripted player for the class."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tintlamp-serve-")
        cls.programs = wineprograms.Programs(BUILD, cls.folder)
        try:
            cls.player = cls.programs.publisher()
            cls.player.play("Title", "Artist", "Album")
            cls.server, cls.port = cls.programs.serve("--quiet")
        except BaseException:
            cls.programs.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.programs.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.sockets = []
        self.play("Title", "Artist", "Album")

    def play(self, title, artist="", album=""):
        """Plays the track and waits until the server answers with it (it looks every few ms)."""
        self.player.play(title, artist, album)
        deadline = time.monotonic() + 10
        while self.get("/title.txt")[2] != title.encode("utf-8") and time.monotonic() < deadline:
            time.sleep(0.01)

    def tearDown(self):
        for sock in self.sockets:
            sock.close()

    def connect(self, receive_buffer=None):
        sock = Connection(self.port, receive_buffer)
        self.sockets.append(sock)
        return sock

    def host(self):
        return "127.0.0.1:%d" % self.port

    def ask(self, request, timeout=10, head_only=False):
        """The answer to raw request bytes on a new connection; None when it was closed unanswered."""
        sock = self.connect()
        sock.sendall(request)
        try:
            return read_answer(sock, timeout, head_only)
        finally:
            sock.close()

    def get(self, path, host=None, method="GET"):
        return self.ask(("%s %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" %
                         (method, path, host or self.host())).encode(), head_only=method == "HEAD")

    def assert_good_request_answered(self):
        answer = self.get("/state.txt")
        self.assertIsNotNone(answer, "a good request afterwards was not answered")
        self.assertEqual(answer[0], 200)
        self.assertEqual(answer[2], b"playing")

    def open_stream(self):
        sock = self.connect()
        sock.sendall(("GET /events HTTP/1.1\r\nHost: %s\r\n\r\n" % self.host()).encode())
        return sock

    def read_events(self, sock, count, timeout=10):
        """count data events from an event stream (the head skipped), as their data."""
        buffer, events = sock.pending, []
        sock.pending = b""
        deadline = time.monotonic() + timeout
        while len(events) < count:
            while b"\n\n" not in buffer:
                chunk = receive(sock, deadline)
                if not chunk:
                    return events
                buffer += chunk
            block, buffer = buffer.split(b"\n\n", 1)
            block = block.split(b"\r\n\r\n", 1)[-1]  # after the answer's head
            data = [line[6:] for line in block.split(b"\n") if line.startswith(b"data: ")]
            if data:
                events.append(b"\n".join(data).decode("utf-8"))
        sock.pending = buffer
        return events


class Routes(Served):
    def test_each_route_its_text_type_and_no_cache(self):
        self.play("J\u00e4vla \u2026", "Band", "Album")
        cases = [
            ("/", 200, "text/html; charset=utf-8", None),
            ("/nowplaying.json", 200, "application/json; charset=utf-8",
             '{"title": "J\u00e4vla \u2026", "artist": "Band", "album": "Album", "state": "playing"}'),
            ("/nowplaying.json?t=12345", 200, "application/json; charset=utf-8", None),
            ("/title.txt", 200, "text/plain; charset=utf-8", "J\u00e4vla \u2026"),
            ("/artist.txt", 200, "text/plain; charset=utf-8", "Band"),
            ("/album.txt", 200, "text/plain; charset=utf-8", "Album"),
            ("/state.txt", 200, "text/plain; charset=utf-8", "playing"),
            ("/nowplaying.txt", 200, "text/plain; charset=utf-8", "Band - J\u00e4vla \u2026"),
            ("/overlay.html", 200, "text/html; charset=utf-8", None),
        ]
        for path, status, kind, body in cases:
            with self.subTest(path):
                answer = self.get(path)
                self.assertIsNotNone(answer)
                self.assertEqual(answer[0], status)
                self.assertEqual(answer[1]["content-type"], [kind])
                self.assertEqual(answer[1]["cache-control"], ["no-store"])
                self.assertNotIn("access-control-allow-origin", answer[1])
                if body is not None:
                    self.assertEqual(answer[2].decode("utf-8"), body)
        page = self.get("/")
        self.assertTrue(page[2].startswith(b"<!DOCTYPE html>"), page[2][:40])
        self.assertEqual(self.get("/overlay.html")[2], page[2], "the page's own file name serves the page")
        head = self.get("/title.txt", method="HEAD")
        self.assertEqual((head[0], head[1]["content-length"], head[2]), (200, [str(len("J\u00e4vla \u2026".encode()))], b""))

    def test_a_change_is_one_event_on_every_stream(self):
        streams = [self.open_stream() for _ in range(3)]
        for sock in streams:
            first = self.read_events(sock, 1)
            self.assertEqual(first, ['{"title": "Title", "artist": "Artist", "album": "Album", "state": "playing"}'])
        steps = [(lambda: self.player.play("Next", "Band"),
                  '{"title": "Next", "artist": "Band", "album": "", "state": "playing"}'),
                 (self.player.pause, '{"title": "Next", "artist": "Band", "album": "", "state": "paused"}'),
                 (self.player.stop, '{"title": "", "artist": "", "album": "", "state": "stopped"}')]
        for step, event in steps:
            step()
            for sock in streams:
                self.assertEqual(self.read_events(sock, 1), [event])
        # The stream starts with a reconnection hint, and its answer is never cached.
        sock = self.open_stream()
        head = read_answer(sock, head_only=True)
        self.assertEqual(head[0], 200)
        self.assertEqual(head[1]["content-type"], ["text/event-stream; charset=utf-8"])
        self.assertEqual(head[1]["cache-control"], ["no-store"])
        self.assertTrue(sock.pending.startswith(b"retry: "), sock.pending)


    def test_a_killed_player_reads_stopped_at_once(self):
        # A player that dies writes nothing: the server sees its end, not a write, and says stopped within
        # the 100 ms the library promises for "state" (four times that for a loaded machine), not at its
        # next look a second later.
        sock = self.open_stream()
        self.assertEqual(len(self.read_events(sock, 1)), 1)
        doomed = self.programs.publisher()
        doomed.play("Doomed", "Band")
        self.assertEqual(self.read_events(sock, 1), ['{"title": "Doomed", "artist": "Band", "album": "", "state": "playing"}'])
        killed = time.monotonic()
        doomed.child.kill()
        doomed.child.wait()
        events = self.read_events(sock, 1, timeout=5)
        took = time.monotonic() - killed
        print("a killed player read stopped on the stream %.0f ms after the kill" % (took * 1000))
        self.assertEqual(events, ['{"title": "", "artist": "", "album": "", "state": "stopped"}'])
        self.assertLess(took, 0.4, "stopped only at the server's next look")

    def test_a_silent_stream_is_kept_alive_and_still_hears_the_next_change(self):
        sock = self.open_stream()
        self.assertEqual(len(self.read_events(sock, 1)), 1)
        started = time.monotonic()
        buffer = sock.pending
        sock.pending = b""
        while b": keep-alive\n\n" not in buffer:
            chunk = receive(sock, started + 4 * 15)
            self.assertTrue(chunk, "the stream closed")
            buffer += chunk
        silent = time.monotonic() - started
        print("a silent stream's keep-alive after %.1f s" % silent)
        # Every 15 s; a loaded machine may fire the timer late, a keep-alive lost or ten times slower never comes.
        self.assertGreater(silent, 14)
        self.assertLess(silent, 2 * 15, "the keep-alive comes every 15 s")
        self.assertNotIn(b"data:", buffer)
        sock.pending = buffer.split(b": keep-alive\n\n", 1)[1]
        self.player.play("After", "Silence")
        self.assertEqual(self.read_events(sock, 1), ['{"title": "After", "artist": "Silence", "album": "", "state": "playing"}'])


class HostileRequests(Served):
    """Each request answered as it should be, or closed; a good request answered right after."""

    def test_the_table(self):
        host = self.host().encode()
        long_target = b"/" + b"a" * 9000
        many_headers = b"".join(b"X-Filler-%d: %s\r\n" % (i, b"b" * 100) for i in range(90))
        cases = [
            ("an over-long request line", b"GET " + long_target + b" HTTP/1.1\r\nHost: " + host + b"\r\n\r\n", 431),
            ("over-long headers", b"GET / HTTP/1.1\r\nHost: " + host + b"\r\n" + many_headers + b"\r\n", 431),
            ("a head just under the limit", b"GET /state.txt HTTP/1.1\r\nHost: " + host + b"\r\nX-Pad: " + b"c" * 7900 +
             b"\r\n\r\n", 200),
            ("a bad method", b"BREW / HTTP/1.1\r\nHost: " + host + b"\r\n\r\n", 405),
            ("POST with a body", b"POST /nowplaying.json HTTP/1.1\r\nHost: " + host +
             b"\r\nContent-Length: 5\r\n\r\nhello", 413),
            ("a 9 KiB body", b"GET /state.txt HTTP/1.1\r\nHost: " + host + b"\r\nContent-Length: 9216\r\n\r\n" +
             b"d" * 9216, 413),
            ("a body's length with no body", b"GET /state.txt HTTP/1.1\r\nHost: " + host +
             b"\r\nContent-Length: 1\r\n\r\n", 413),
            ("a length of none", b"GET /state.txt HTTP/1.1\r\nHost: " + host + b"\r\nContent-Length: 0\r\n\r\n", 200),
            ("chunked", b"GET /state.txt HTTP/1.1\r\nHost: " + host + b"\r\nTransfer-Encoding: chunked\r\n\r\n"
             b"5\r\nhello\r\n0\r\n\r\n", 501),
            ("gzip", b"GET /state.txt HTTP/1.1\r\nHost: " + host + b"\r\nTransfer-Encoding: gzip\r\n\r\n", (400, 501)),
            ("chunked, identity", b"GET /state.txt HTTP/1.1\r\nHost: " + host +
             b"\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n", (400, 501)),
            ("xchunked", b"GET /state.txt HTTP/1.1\r\nHost: " + host + b"\r\nTransfer-Encoding: xchunked\r\n\r\n",
             (400, 501)),
            ("a length and a coding", b"GET /state.txt HTTP/1.1\r\nHost: " + host +
             b"\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", (400, 501)),
            ("PUT", b"PUT /title.txt HTTP/1.1\r\nHost: " + host + b"\r\nContent-Length: 0\r\n\r\n", 405),
            ("no Host", b"GET / HTTP/1.1\r\n\r\n", 400),
            ("HTTP/1.0 without a Host", b"GET /state.txt HTTP/1.0\r\n\r\n", 400),
            ("a bad Host", b"GET /nowplaying.json HTTP/1.1\r\nHost: evil.example:%d\r\n\r\n" % self.port, 403),
            ("a rebound name with our port", b"GET / HTTP/1.1\r\nHost: attacker.example:%d\r\n\r\n" % self.port, 403),
            ("the right name, another port", b"GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 403),
            ("two Hosts", b"GET / HTTP/1.1\r\nHost: " + host + b"\r\nHost: evil.example\r\n\r\n", 400),
            ("/../", b"GET /../../windows/win.ini HTTP/1.1\r\nHost: " + host + b"\r\n\r\n", 404),
            ("%2e%2e", b"GET /%2e%2e/%2e%2e/windows/win.ini HTTP/1.1\r\nHost: " + host + b"\r\n\r\n", 404),
            ("%00", b"GET /title.txt%00.html HTTP/1.1\r\nHost: " + host + b"\r\n\r\n", 404),
            ("a raw NUL", b"GET /title.txt\x00 HTTP/1.1\r\nHost: " + host + b"\r\n\r\n", 400),
            ("the absolute form", b"GET http://" + host + b"/state.txt HTTP/1.1\r\nHost: " + host + b"\r\n\r\n", 200),
            ("the absolute form naming another server",
             b"GET http://evil.example/state.txt HTTP/1.1\r\nHost: " + host + b"\r\n\r\n", 403),
            ("a proxy's CONNECT", b"CONNECT evil.example:443 HTTP/1.1\r\nHost: evil.example:443\r\n\r\n", 400),
            ("no HTTP at all", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400),
            ("a cross-site read carries its Origin", b"GET /nowplaying.json HTTP/1.1\r\nHost: " + host +
             b"\r\nOrigin: https://evil.example\r\n\r\n", 200),
            ("a head never finished", b"GET / HTTP/1.1\r\nHost: " + host + b"\r\n", None),
        ]
        for name, request, status in cases:
            with self.subTest(name):
                if status is None:
                    sock = self.connect()
                    sock.sendall(request)
                    # Closed, unanswered, once its 10 s are up.
                    self.assertTrue(closed_by_server(sock, 15), "the connection was left open")
                else:
                    # A request whose body is refused unread ends its connection: what follows
                    # (the body, or a request smuggled in it) is never taken as a request.
                    sock = self.connect()
                    sock.sendall(request + b"GET /title.txt HTTP/1.1\r\nHost: " + host + b"\r\n\r\n")
                    answer = read_answer(sock)
                    self.assertIsNotNone(answer, "closed without an answer")
                    self.assertIn(answer[0], status if isinstance(status, tuple) else (status,), answer)
                    if answer[0] in (400, 413, 431, 501):
                        self.assertTrue(closed_by_server(sock, 5), "answered %d, then read on" % answer[0])
                        self.assertEqual(sock.pending, b"", "a second answer followed")
                    self.assertEqual(answer[1].get("cache-control"), ["no-store"])
                    self.assertNotIn("access-control-allow-origin", answer[1])
                    if status == 405:
                        self.assertEqual(answer[1]["allow"], ["GET, HEAD"])
                self.assert_good_request_answered()

    def test_nothing_follows_a_head_answer(self):
        host = self.host().encode()
        for target, status in (("/", 200), ("/title.txt", 200), ("/events", 200), ("/favicon.ico", 404)):
            with self.subTest(target):
                sock = self.connect()
                sock.sendall(b"HEAD %s HTTP/1.1\r\nHost: %s\r\n\r\nGET /state.txt HTTP/1.1\r\nHost: %s\r\n\r\n" %
                             (target.encode(), host, host))
                head = read_answer(sock, head_only=True)
                self.assertEqual(head[0], status)
                # The next bytes on the connection are the next answer's, not a body.
                following = read_answer(sock)
                self.assertIsNotNone(following, "the connection closed after HEAD")
                self.assertEqual((following[0], following[2]), (200, b"playing"))

    def test_an_endless_chunk_line_is_refused_unread(self):
        """A transfer coding's lines are never read: the memory stays as it was, the server stays up."""
        host = self.host().encode()
        heads = {"an endless chunk extension": b"1;" + b"x" * 16,
                 "endless leading zeros": b"0" * 16,
                 "an endless trailer field": b"0\r\nX-Trailer: " + b"y" * 16}
        before = resident_kib(self.server.pid)
        for name, start in heads.items():
            with self.subTest(name):
                sock = self.connect()
                sock.sendall(b"GET / HTTP/1.1\r\nHost: " + host + b"\r\nTransfer-Encoding: chunked\r\n\r\n" + start)
                filler = (b"0" if b"zeros" in name.encode() else b"z") * 65536
                sent = 0
                try:
                    while sent < 32 << 20:  # 32 MiB, or until the server closes
                        sock.sock.sendall(filler)
                        sent += len(filler)
                except (ConnectionResetError, BrokenPipeError, TimeoutError, socket.timeout):
                    pass
                grown = resident_kib(self.server.pid) - before
                print("%s: %d KiB sent, the server's memory grew %d KiB" % (name, sent >> 10, grown))
                self.assertLess(grown, 8192)
                self.assertIsNone(self.server.poll(), "the server ended")
                self.assert_good_request_answered()

    def test_pipelined_requests_are_answered_in_order(self):
        host = self.host().encode()
        sock = self.connect()
        sock.sendall(b"".join(b"GET /%s.txt HTTP/1.1\r\nHost: %s\r\n\r\n" % (name, host)
                              for name in (b"title", b"state", b"artist", b"album")))
        bodies = [read_answer(sock)[2] for _ in range(4)]
        self.assertEqual(bodies, [b"Title", b"playing", b"Artist", b"Album"])
        self.assert_good_request_answered()


class Limits(Served):
    def test_200_half_open_connections(self):
        idle = [self.connect() for _ in range(200)]
        self.assert_good_request_answered()
        # Each beyond 64 made room by closing the longest idle one.
        closed = sum(1 for sock in idle if closed_by_server(sock, 0.5 if sock is idle[0] else 0.05))
        self.assertGreaterEqual(closed, 200 - 64, "connections the server keeps open at once")
        still_open = [sock for sock in idle[-20:] if not closed_by_server(sock, 0.01)]
        self.assertTrue(still_open, "the newest idle connections were kept")
        print("of 200 idle connections the server closed %d" % closed)

    def test_100_event_streams(self):
        streams = [self.open_stream() for _ in range(100)]
        answers = [read_answer(sock, head_only=True) for sock in streams]
        statuses = [a[0] if a else None for a in answers]
        self.assertEqual(statuses.count(200), 32, statuses)
        self.assertEqual(statuses.count(503), 68, statuses)
        self.assert_good_request_answered()
        self.player.play("To All", "Streams")
        served = [sock for sock, status in zip(streams, statuses) if status == 200]
        for sock in served:
            events = self.read_events(sock, 2)
            self.assertEqual(events[-1], '{"title": "To All", "artist": "Streams", "album": "", "state": "playing"}')
        for sock in served:
            sock.close()
        # Their places are free again.
        again = self.open_stream()
        self.assertEqual(read_answer(again, head_only=True)[0], 200)

    def test_a_client_that_stops_reading(self):
        host = self.host().encode()
        stalled = self.connect(receive_buffer=4096)
        # Thousands of pages asked for and none read: the server's writes to it stall.
        stalled.sendall(b"GET / HTTP/1.1\r\nHost: " + host + b"\r\n\r\n" * 1 + b"".join(
            b"GET / HTTP/1.1\r\nHost: " + host + b"\r\n\r\n" for _ in range(2000)))
        stream = self.open_stream()
        self.assertEqual(len(self.read_events(stream, 1)), 1)
        started = time.monotonic()
        self.assert_good_request_answered()
        self.player.play("Others", "Unaffected")
        self.assertEqual(self.read_events(stream, 1), ['{"title": "Others", "artist": "Unaffected", "album": "", '
                                                       '"state": "playing"}'])
        print("with a stalled client: a good request and an event in %.0f ms" % ((time.monotonic() - started) * 1000))
        self.assertTrue(closed_by_server(stalled, 30), "the stalled client was never dropped")
        self.assert_good_request_answered()


class StalledPages(Served):
    """Clients that ask for pages and never read: each dropped once its answer has not moved for 10 s,
    and their places free for everyone else."""

    def test_64_clients_that_never_read_their_pages(self):
        host = self.host().encode()
        pipeline = b"".join(b"GET / HTTP/1.1\r\nHost: " + host + b"\r\n\r\n" for _ in range(200))
        stalled = []
        for _ in range(64):
            sock = self.connect(receive_buffer=4096)
            sock.sendall(pipeline)
            stalled.append(sock)
        started = time.monotonic()
        time.sleep(1)
        queued = [server_side(self.port, sock) for sock in stalled]
        self.assertTrue(all(q and q[1] > 0 for q in queued), "the answers were not held up: %s" % queued[:4])
        while time.monotonic() - started < 40:
            still = [sock for sock in stalled if (server_side(self.port, sock) or (0,))[0] == ESTABLISHED]
            if not still:
                break
            time.sleep(0.25)
        dropped = time.monotonic() - started
        print("64 stalled page clients: all dropped by the server after %.1f s (%d left)" % (dropped, len(still)))
        self.assertEqual(still, [], "stalled page clients the server keeps")
        self.assertLess(dropped, 4 * 10)
        answer = self.get("/nowplaying.json")
        self.assertEqual(answer[0], 200)
        stream = self.open_stream()
        self.assertEqual(read_answer(stream, head_only=True)[0], 200)


class Floods(Served):
    def test_1000_idle_connections_at_once(self):
        """A good request right behind 1,000 idle connects is answered; its time printed."""
        times = []
        for _ in range(5):
            idle = []
            for _ in range(1000):
                sock = socket.socket()
                sock.setblocking(False)
                sock.connect_ex(("127.0.0.1", self.port))
                idle.append(sock)
            started = time.monotonic()
            answer = self.get("/state.txt")
            times.append(time.monotonic() - started)
            self.assertIsNotNone(answer)
            self.assertEqual(answer[0], 200)
            for sock in idle:
                sock.close()
            time.sleep(1)
        times.sort()
        print("a good request behind 1,000 idle connects: %s s" % ", ".join("%.2f" % t for t in times))
        # The promise is 1 s (p95); taken a call each, they made it wait 1.2 s and more.
        self.assertLess(times[len(times) // 2], 1.0)


class Starting(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tintlamp-serve-start-")
        self.programs = wineprograms.Programs(BUILD, self.folder)

    def tearDown(self):
        self.programs.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_ctrl_c_says_stopped_to_every_stream_then_ends(self):
        player = self.programs.publisher()
        player.play("Playing", "Band")
        child, port = self.programs.serve("--quiet")
        sock = Connection(port)
        sock.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
        received = b""
        deadline = time.monotonic() + 10
        while b'"state": "playing"' not in received:
            received += receive(sock, deadline)
        started = time.monotonic()
        child.send_signal(signal.SIGINT)  # Wine hands it to the program as Ctrl+C
        self.assertEqual(child.wait(15), 0, self.programs.said(child))
        ended = time.monotonic() - started
        print("Ctrl+C with nothing else happening: ended after %.2f s" % ended)
        # The reader's wait on the library lasts up to a second; the stop must end it, not wait it out.
        self.assertLess(ended, 0.5, "the stop waited for the reader's wait to run out")
        while True:
            chunk = receive(sock, deadline)
            if not chunk:
                break
            received += chunk
        self.assertTrue(received.endswith(b'data: {"title": "", "artist": "", "album": "", "state": "stopped"}\n\n'),
                        received[-200:])
        sock.close()

    def test_ctrl_c_ends_at_once_whatever_the_clients_do(self):
        """A page client and a stream that never read hold nothing up; a stream whose client is not
        reading at Ctrl+C, but reads a moment later, still ends with the stopped event."""
        player = self.programs.publisher()
        player.play("Playing", "Band")
        child, port = self.programs.serve("--quiet")
        host = b"127.0.0.1:%d" % port
        page = Connection(port, receive_buffer=4096)
        page.sendall(b"".join(b"GET / HTTP/1.1\r\nHost: " + host + b"\r\n\r\n" for _ in range(200)))
        streams = []
        for _ in range(2):
            sock = Connection(port, receive_buffer=4096)
            sock.sendall(b"GET /events HTTP/1.1\r\nHost: " + host + b"\r\n\r\n")
            streams.append(sock)
        never, late = streams
        # Long texts published fast until the streams' system buffers are full: an event of 800 bytes
        # offered then moves less than 700 into them, the rest waits in the server with a write.
        held = False
        for i in range(3000):
            player.play("%d %s" % (i, "t" * 240), "a" * 250, "b" * 250)
            if i % 20 == 19:
                before = [(server_side(port, s) or (0, 0))[1] for s in streams]
                player.play("%d %s" % (i, "u" * 240), "a" * 250, "b" * 250)
                time.sleep(0.05)
                after = [(server_side(port, s) or (0, 0))[1] for s in streams]
                # Past what the client's own buffer takes (4 KiB asked, 8 KiB given), and not moving.
                if all(b > 8192 and a - b < 700 for a, b in zip(after, before)):
                    held = True
                    break
        player.play("Last", "Band")
        time.sleep(0.2)
        queued = [server_side(port, sock) for sock in (page, never, late)]
        print("at Ctrl+C, after %d publishes, the system holds for the page, the streams: %s bytes"
              % (i + 2, [q[1] if q else None for q in queued]))
        self.assertTrue(all(q and q[1] > 0 for q in queued), "the clients' writes were not held up: %s" % queued)
        self.assertTrue(held, "the streams' buffers never filled")
        started = time.monotonic()
        child.send_signal(signal.SIGINT)  # Wine hands it to the program as Ctrl+C
        time.sleep(0.3)
        received = b""
        deadline = time.monotonic() + 15
        while True:
            chunk = receive(late, deadline)
            if not chunk:
                break
            received += chunk
        code = child.wait(15)
        ended = time.monotonic() - started
        print("Ctrl+C with a stalled page client and a stalled stream: ended after %.2f s" % ended)
        self.assertEqual(code, 0, self.programs.said(child))
        self.assertLess(ended, 4 * 1.0)
        self.assertTrue(received.endswith(b'data: {"title": "", "artist": "", "album": "", "state": "stopped"}\n\n'),
                        received[-200:])
        for sock in (page, never, late):
            sock.close()

    def test_a_second_overlay_on_the_port_names_the_first(self):
        first, port = self.programs.serve("--quiet")
        second = self.programs.start("nowplaying.exe", "--serve", port, "--quiet")
        self.assertEqual(second.wait(30), 3)
        said = self.programs.said(second)
        self.assertEqual(said.count("\n"), 1, said)
        found = re.search(r"port %d is in use by another nowplaying \(process ([0-9]+)\)" % port, said)
        self.assertTrue(found, said)
        # The id is the first one's: asked to end by it, the first ends.
        subprocess.run(["wine", "taskkill", "/pid", found.group(1)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=30)
        self.assertEqual(first.wait(30), 0, self.programs.said(first))

    def test_an_address_this_computer_lacks_is_said_in_words(self):
        child = self.programs.start("nowplaying.exe", "--serve", "0", "--bind", "192.168.1.10")
        self.assertEqual(child.wait(30), 2)
        said = self.programs.said(child)
        self.assertIn("192.168.1.10 is not an address of this computer", said)
        self.assertNotIn("0x", said)

    def test_a_port_in_use_ends_with_one_line_and_code_3(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        try:
            child = self.programs.start("nowplaying.exe", "--serve", port)
            self.assertEqual(child.wait(30), 3)
            said = self.programs.said(child)
            self.assertEqual(said.count("\n"), 1, said)
            self.assertIn("port %d is in use by another program" % port, said)
        finally:
            taken.close()

    def test_another_address_is_served_with_a_warning(self):
        child, port = self.programs.serve("--quiet", "--bind", "0.0.0.0")
        said = self.programs.said(child)
        self.assertIn("warning: serving on 0.0.0.0", said)
        sock = Connection(port)
        sock.sendall(b"GET /state.txt HTTP/1.1\r\nHost: localhost:%d\r\n\r\n" % port)
        self.assertEqual(read_answer(sock)[0], 200)
        sock.close()

    def test_the_users_own_page_is_served(self):
        obs = os.path.join(self.folder, "obs")
        os.mkdir(obs)
        with open(os.path.join(obs, "overlay.html"), "wb") as page:
            page.write(b"<p>my own page</p>")
        child, port = self.programs.serve("--quiet", "--output-dir", wineprograms.windows_path(obs))
        sock = Connection(port)
        sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
        self.assertEqual(read_answer(sock)[2], b"<p>my own page</p>")
        with open(os.path.join(obs, "overlay.html"), "wb") as page:
            page.write(b"<p>edited</p>")
        sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
        self.assertEqual(read_answer(sock)[2], b"<p>edited</p>", "an edit applies at the next load")
        sock.close()


if __name__ == "__main__":
    wineprograms.run_tests(sys.modules[__name__])
