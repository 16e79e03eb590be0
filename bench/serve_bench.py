#!/usr/bin/env python3
"""nowplaying --serve's figures under Wine: from a player's publish to the event on the wire, and to the
new text in the overlay page's DOM in chromium (each against its target, as a ratio), and the CPU the
server takes while idle with a page connected, playing and stopped, its wineserver's share counted.

The idle CPU is read from each thread's scheduler time (nanoseconds, not the 10 ms ticks of /proc's
stat). The wineserver's own load (the prefix's services, the idle player) drifts by more than the
figure sought, so nowplaying's share of it is measured against a baseline taken in between: windows
with nowplaying running alternate with windows with it stopped (SIGSTOP: it asks nothing), and the share
is the median, over the pairs of windows, of the wineserver's rate in the first less its rate in the
second. --idle-seconds is the running time per state; as long again goes to the baseline.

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
import signal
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


def thread_times(pid):
    """Each thread's scheduler time in seconds and the times it was run, by thread id."""
    times = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            run, _, slices = open("/proc/%d/task/%s/schedstat" % (pid, tid)).read().split()[:3]
        except (OSError, ValueError):
            continue
        times[tid] = (int(run) / 1e9, int(slices))
    return times


def process_seconds(pid):
    """The CPU time the process's threads have used, in seconds."""
    return sum(run for run, _ in thread_times(pid).values())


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


WINDOW_SECONDS = 5.0


def idle_cpu(server, port, seconds):
    """nowplaying's share of one core, and its wineserver's, while serving with a page's stream open and
    nothing changing: windows of it running alternate with windows of it stopped, which give the
    wineserver's baseline at the same moments (the wineserver serves only this session's programs)."""
    wineserver = prefix_wineserver()
    sock = socket.create_connection(("127.0.0.1", port))
    sock.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
    time.sleep(1)
    spent = {"running": [0.0, 0.0, 0.0], "stopped": [0.0, 0.0, 0.0]}  # seconds, program's, wineserver's
    rates = {"running": [], "stopped": []}  # the wineserver's share of a core in each window
    runs = {}  # each thread's runs in the running windows
    windows = max(1, int(round(seconds / WINDOW_SECONDS)))
    try:
        for window in range(2 * windows):
            kind = "running" if window % 2 == 0 else "stopped"
            if kind == "stopped":
                os.kill(server.pid, signal.SIGSTOP)
            time.sleep(0.2)  # the switch settles outside the window
            threads, started = thread_times(server.pid), time.monotonic()
            served = process_seconds(wineserver)
            time.sleep(WINDOW_SECONDS)
            served, later = process_seconds(wineserver) - served, thread_times(server.pid)
            spent[kind][0] += time.monotonic() - started
            if kind == "stopped":
                os.kill(server.pid, signal.SIGCONT)
            spent[kind][1] += sum(later[t][0] - threads[t][0] for t in later if t in threads)
            spent[kind][2] += served
            rates[kind].append(100.0 * served / (time.monotonic() - started))
            if kind == "running":
                for t in later:
                    if t in threads:
                        runs[t] = runs.get(t, 0) + later[t][1] - threads[t][1]
    finally:
        os.kill(server.pid, signal.SIGCONT)
    sock.close()
    running, stopped = spent["running"], spent["stopped"]
    own = 100.0 * running[1] / running[0]
    served = 100.0 * running[2] / running[0]
    alone = 100.0 * stopped[2] / stopped[0]
    # nowplaying's share: the median over the window pairs of the running window's rate less the stopped
    # one's after it, so that a burst of the prefix's own work in a few windows does not count.
    share = statistics.median(r - a for r, a in zip(rates["running"], rates["stopped"]))
    return {"percent": own + max(0.0, share), "program_percent": own, "wineserver_share_percent": share,
            "wineserver_percent": served,
            "wineserver_alone_percent": alone, "program_in_stopped_windows_percent": 100.0 * stopped[1] / stopped[0],
            "thread_runs_per_second": sorted((n / running[0] for n in runs.values()), reverse=True)}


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
        server, port = programs.serve("--quiet")
        wire = summary(wire_latency(player, port, options.changes))
        dom = summary(dom_latency(player, port, options.changes))
        player.play("Idle", "Bench")
        playing = idle_cpu(server, port, options.idle_seconds)
        player.stop()
        stopped = idle_cpu(server, port, options.idle_seconds)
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
        print("  %-36s %6.3f %% of one core (%.3f program + %.3f of the wineserver's: the median of its windows "
              "with nowplaying running less those with it stopped; %.3f and %.3f over all, %.0f s each, a page "
              "connected)  target %.1f %%  ratio %.2f"
              % (label, f["percent"], f["program_percent"], f["wineserver_share_percent"], f["wineserver_percent"],
                 f["wineserver_alone_percent"], options.idle_seconds, f["target"], f["ratio"]))
        print("  %-36s %s" % ("  its threads ran, per second", " ".join("%.1f" % r for r in f["thread_runs_per_second"])))


if __name__ == "__main__":
    main()
