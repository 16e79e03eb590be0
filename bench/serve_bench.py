#!/usr/bin/env python3
"""nowplaying --serve's figures under Wine: from a player's publish to the event on the wire, and to the
new text in the overlay page's DOM in chromium (each against its target, as a ratio), and the CPU the
server takes while idle with a page connected, playing and stopped, its wineserver's share counted (what
the wineserver takes beyond its own figure before nowplaying starts; the clock counts in 10 ms ticks, so
a figure near the target wants --idle-seconds 60 or more).

    tools/with-wine.sh bench/serve_bench.py --build build/win32 [--json]
"""

import argparse
import json
import os
import select
import shutil
import socket
import statistics
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
sys.path.insert(0, os.path.join(here, "..", "tests", "browser"))
import devtools  # noqa: E402
import wineprograms  # noqa: E402

WIRE_TARGET_MS, DOM_TARGET_MS, CPU_TARGET = 2.0, 50.0, 0.1


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def summary(values):
    return {"median_ms": statistics.median(values), "p95_ms": percentile(values, 0.95), "max_ms": max(values),
            "count": len(values)}


def next_event(sock, buffer, deadline):
    """The next data event's text on an event stream, and what was read past it."""
    while b"\n\n" not in buffer:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([sock], [], [], left)[0]:
            raise TimeoutError("no event in time")
        buffer += sock.recv(65536)
    block, buffer = buffer.split(b"\n\n", 1)
    data = [line[6:] for line in block.split(b"\n") if line.startswith(b"data: ")]
    return (b"\n".join(data).decode() if data else None), buffer


def wire_latency(player, port, changes):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
    buffer = b""
    event, buffer = next_event(sock, buffer, time.monotonic() + 10)
    while event is None:  # the answer's head and the hint
        event, buffer = next_event(sock, buffer, time.monotonic() + 10)
    latencies = []
    for i in range(changes):
        title = "Wire %d" % i
        published = player.play(title, "Bench")
        while True:
            event, buffer = next_event(sock, buffer, time.monotonic() + 10)
            if event and json.loads(event)["title"] == title:
                latencies.append((time.time() - published) * 1000)
                break
        time.sleep(0.02 + (i % 7) * 0.003)  # changes at varied moments of the server's polling
    sock.close()
    return latencies


# The moment (ms since 1970) the page's DOM first held each title, recorded by the page itself.
WATCH_DOM = """window.domSeen = {}; new MutationObserver(() => {
  const tracks = document.querySelectorAll('.np-track');
  const t = tracks.length && tracks[tracks.length - 1].querySelector('.np-title .np-text');
  if (t && !(t.textContent in window.domSeen)) window.domSeen[t.textContent] = performance.timeOrigin + performance.now();
}).observe(document.getElementById('np'), {childList: true, subtree: true, characterData: true});"""


def dom_latency(player, port, changes):
    latencies = []
    with devtools.Browser(800, 240) as browser:
        browser.navigate("http://127.0.0.1:%d/" % port)
        player.play("DOM start", "Bench")
        browser.wait_for("document.querySelector('.np-track .np-title .np-text') && "
                         "document.querySelector('.np-track:last-child .np-title .np-text').textContent === 'DOM start'", 10)
        browser.evaluate(WATCH_DOM)
        for i in range(changes):
            title = "DOM %d" % i
            published = player.play(title, "Bench")
            seen = browser.wait_for("window.domSeen[%s]" % json.dumps(title), 10)
            if not seen:
                raise TimeoutError("%s never reached the page" % title)
            latencies.append(seen - published * 1000)
            time.sleep(0.05 + (i % 5) * 0.01)
    return latencies


def process_seconds(pid):
    """The CPU time the process has used, user and system, in seconds."""
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def prefix_wineserver():
    """The process id of this session's wineserver: it serves the program's waits, sockets and timers,
    and runs in the folder Wine names after the prefix's device and inode."""
    prefix = os.stat(os.environ["WINEPREFIX"])
    folder = "server-%x-%x" % (prefix.st_dev, prefix.st_ino)
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if (os.path.basename(os.readlink("/proc/%s/cwd" % entry)) == folder and
                        "wineserver" in open("/proc/%s/comm" % entry).read()):
                    return int(entry)
            except OSError:
                continue
    raise RuntimeError("no wineserver runs for %s" % os.environ["WINEPREFIX"])


def wineserver_alone(seconds):
    """The prefix's wineserver's share of one core before nowplaying starts, the player idle: what the
    prefix's own services and the player cost it, which is not nowplaying's."""
    wineserver = prefix_wineserver()
    before, started = process_seconds(wineserver), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (process_seconds(wineserver) - before) / (time.monotonic() - started)


def idle_cpu(server, port, seconds, alone):
    """nowplaying's share of one core, and its wineserver's, while serving with a page's stream open and
    nothing changing (the wineserver serves only this session's programs: the player idles too)."""
    wineserver = prefix_wineserver()
    sock = socket.create_connection(("127.0.0.1", port))
    sock.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
    time.sleep(1)
    before = process_seconds(server.pid), process_seconds(wineserver)
    started = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - started
    own, served = process_seconds(server.pid) - before[0], process_seconds(wineserver) - before[1]
    sock.close()
    served_percent = 100.0 * served / elapsed
    # nowplaying's share of its wineserver: what the wineserver took beyond what it takes without it.
    return {"percent": 100.0 * own / elapsed + max(0.0, served_percent - alone), "program_percent": 100.0 * own / elapsed,
            "wineserver_percent": served_percent, "wineserver_alone_percent": alone}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--json", action="store_true", help="the figures as JSON")
    parser.add_argument("--changes", type=int, default=60)
    parser.add_argument("--idle-seconds", type=float, default=10)
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="tintlamp-serve-bench-")
    programs = wineprograms.Programs(options.build, folder)
    try:
        player = programs.publisher()
        player.play("Start", "Bench")
        time.sleep(1)
        alone = wineserver_alone(options.idle_seconds)
        server, port = programs.serve("--quiet")
        wire = summary(wire_latency(player, port, options.changes))
        dom = summary(dom_latency(player, port, options.changes))
        player.play("Idle", "Bench")
        playing = idle_cpu(server, port, options.idle_seconds, alone)
        player.stop()
        stopped = idle_cpu(server, port, options.idle_seconds, alone)
    finally:
        programs.close()
        shutil.rmtree(folder, ignore_errors=True)
    figures = {
        "publish_to_event_on_the_wire": dict(wire, target_ms=WIRE_TARGET_MS, ratio_p95=wire["p95_ms"] / WIRE_TARGET_MS),
        "publish_to_dom_in_chromium": dict(dom, target_ms=DOM_TARGET_MS, ratio_p95=dom["p95_ms"] / DOM_TARGET_MS),
        "idle_cpu_playing_percent_of_one_core": dict(playing, target=CPU_TARGET, ratio=playing["percent"] / CPU_TARGET),
        "idle_cpu_stopped_percent_of_one_core": dict(stopped, target=CPU_TARGET, ratio=stopped["percent"] / CPU_TARGET),
    }
    if options.json:
        print(json.dumps(figures, indent=2))
        return
    print("nowplaying --serve (%d changes each; a ratio is the figure over its target, 1 or less meets it)"
          % options.changes)
    for name, label in (("publish_to_event_on_the_wire", "publish -> event on the wire"),
                        ("publish_to_dom_in_chromium", "publish -> text in chromium's DOM")):
        f = figures[name]
        print("  %-36s median %6.2f ms  p95 %6.2f ms  max %6.2f ms  target %3.0f ms  ratio %.2f"
              % (label, f["median_ms"], f["p95_ms"], f["max_ms"], f["target_ms"], f["ratio_p95"]))
    for name, label in (("idle_cpu_playing_percent_of_one_core", "idle CPU serving, playing"),
                        ("idle_cpu_stopped_percent_of_one_core", "idle CPU serving, stopped")):
        f = figures[name]
        print("  %-36s %6.3f %% of one core (%.3f program + the wineserver's %.3f less the %.3f it takes without "
              "nowplaying, over %.0f s, a page connected)  target %.1f %%  ratio %.2f"
              % (label, f["percent"], f["program_percent"], f["wineserver_percent"], f["wineserver_alone_percent"],
                 options.idle_seconds, f["target"], f["ratio"]))


if __name__ == "__main__":
    main()
