"""The dashboard server under load, next to its peers, all started here and measured in
the same run:

1. HTTP/1.1 throughput of GET /api/v1/health (wrk) against nginx answering a fixed body
   and against the same route in FastAPI on one uvicorn worker;
2. cleartext HTTP/2 (prior knowledge) throughput of the same route (h2load) against nginx;
3. p99 latency of the health route on an idle server, while four clients create
   sessions in a loop, and, to tell the server from the shared cores, while four clients
   ask for health in a loop;
4. memory per idle keep-alive connection with 10,000 of them open;
5. memory per WebSocket subscribed to a session's live events with 5,000 of them open,
   and the p99 of the health route while they are, next to the idle p99 just before.

A benchmark, not a test: it prints figures and never fails on them. Every peer listens
on 127.0.0.1 only, every loop is bounded in count and time, and every process started
here is ended on the way out, also on Ctrl+C or an error. On a machine of 4 cores or
more, every server runs on the same 2 cores and the load clients on the others, so that
the throughput figures are the servers' and each server's CPU time per request explains
its ratio; on fewer cores all share all, and the figures are for the machine as a whole.
The layout used is printed first.
"""

import argparse
import asyncio
import collections
import contextlib
import gc
import http.client
import json
import os
import re
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

try:
    import websockets
    import websockets.exceptions
    from websockets.asyncio.client import connect as ws_connect
    from websockets.protocol import State as WsState
except ImportError:  # section 5 says so and is skipped
    websockets = None

from processes import (HEALTH, START_TIMEOUT, Layout, Processes, cpu_seconds, get_health,
                       open_fds, peak_rss_kib, raise_nofile, rss_kib, start_kelto, start_nginx,
                       start_uvicorn)
from rows import add_row, print_table

HEALTH_REQUEST = (
    b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n"
)
WS_SAMPLES = 2000  # health requests timed for each p99 of section 5
H2LOAD_WARM_UP = 1  # seconds h2load runs before it counts


# --- 1 and 2: throughput ---------------------------------------------------------------


def wrk(procs, server, seconds):
    out, err, code = procs.run(
        ["wrk", "-t2", "-c64", f"-d{seconds}s", f"http://127.0.0.1:{server.port}{HEALTH}"],
        timeout=seconds + 30)
    match = re.search(r"Requests/sec:\s*([\d.]+)", out)
    if code != 0 or not match:
        raise RuntimeError(f"wrk against {server.name} failed ({code}): {out}{err}")
    notes = []
    for pattern in (r"Non-2xx or 3xx responses: \d+", r"Socket errors: [^\n]+"):
        found = re.search(pattern, out)
        if found:
            notes.append(found.group(0))
    done = re.search(r"(\d+) requests in", out)
    return float(match.group(1)), notes, int(done.group(1)) if done else None


def h2load(procs, server, seconds):
    out, err, code = procs.run(
        ["h2load", "-c64", "-m10", "-D", str(seconds), "--warm-up-time", str(H2LOAD_WARM_UP),
         f"http://127.0.0.1:{server.h2_port}{HEALTH}"],
        timeout=seconds + 40)
    rate = re.search(r"finished in [\d.]+\w*, ([\d.]+) req/s", out)
    if code != 0 or not rate:
        raise RuntimeError(f"h2load against {server.name} failed ({code}): {out}{err}")
    notes = []
    protocol = re.search(r"Application protocol: (\S+)", out)
    if not protocol or protocol.group(1) != "h2c":
        notes.append(f"protocol: {protocol.group(1) if protocol else 'none negotiated'}")
    counts = re.search(r"requests: (\d+) total, \d+ started, (\d+) done, (\d+) succeeded, "
                       r"(\d+) failed, (\d+) errored, (\d+) timeout", out)
    if counts:
        total, done, ok, failed, errored, timed_out = map(int, counts.groups())
        if ok == 0:
            notes.append("no request succeeded: no HTTP/2 answer on this port")
        elif failed or errored or timed_out:
            notes.append(f"{done} done, {ok} succeeded, {failed} failed, "
                         f"{errored} errored, {timed_out} timed out")
    statuses = re.search(r"status codes: (\d+) 2xx, (\d+) 3xx, (\d+) 4xx, (\d+) 5xx", out)
    if statuses and any(int(n) for n in statuses.groups()[1:]):
        notes.append(statuses.group(0))
    return float(rate.group(1)), notes, int(counts.group(3)) if counts else None


class CpuPerRequest:
    """A server's user and system CPU time per request over one load run, and how many
    cores it kept busy: the CPU a throughput figure cost, so that a ratio between two
    servers can be explained, not only measured."""

    def __init__(self, server, run, warm_up=0.0):
        # The window starts after the load tool's warm-up, whose requests it does not count.
        window = {}

        def begin():
            window["before"], window["started"] = cpu_seconds(server.proc.pid), time.monotonic()

        timer = threading.Timer(warm_up, begin)
        timer.start()
        try:
            self.rate, self.notes, requests = run()
        finally:
            timer.cancel()
        after, ended = cpu_seconds(server.proc.pid), time.monotonic()
        before, elapsed = window.get("before"), ended - window.get("started", ended)
        self.user = self.system = self.busy = None
        if requests and before and elapsed > 0:
            self.user = (after[0] - before[0]) / requests
            self.system = (after[1] - before[1]) / requests
            self.busy = (after[0] - before[0] + after[1] - before[1]) / elapsed

    def text(self):
        if self.user is None:
            return ""
        return (f"; CPU per request {self.user * 1e6:.2f} us user + "
                f"{self.system * 1e6:.2f} us system, {self.busy:.2f} cores busy")


# --- 3: latency under session creation ---------------------------------------------------


class KeepAliveClient:
    """A minimal HTTP/1.1 client on one socket, so the client's own overhead adds as
    little as possible to the latency it measures."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def get(self, request):
        self.sock.sendall(request)
        while b"\r\n\r\n" not in self.buffer:
            self._read()
        head, _, rest = self.buffer.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        status = int(lines[0].split()[1])
        length = None
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        if length is None:
            raise RuntimeError("the health answer has no Content-Length")
        while len(rest) < length:
            rest += self._recv()
        self.buffer = rest[length:]
        return status

    def _read(self):
        self.buffer += self._recv()

    def _recv(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise RuntimeError("the server closed a keep-alive connection")
        return chunk

    def close(self):
        self.sock.close()


def health_latencies(port, samples, time_limit):
    client = KeepAliveClient(port)
    try:
        for _ in range(min(200, samples)):  # warm the connection and the route
            client.get(HEALTH_REQUEST)
        times = []
        deadline = time.monotonic() + time_limit
        while len(times) < samples and time.monotonic() < deadline:
            start = time.perf_counter()
            status = client.get(HEALTH_REQUEST)
            times.append(time.perf_counter() - start)
            if status != 200:
                raise RuntimeError(f"health answered {status}")
        return sorted(times)
    finally:
        client.close()


def percentile(sorted_times, fraction):
    return sorted_times[min(len(sorted_times) - 1, int(len(sorted_times) * fraction))]


# One background client: sends the same request on one keep-alive connection until its
# stdin is closed, its time is up or it has sent its share. Processes, not threads, so
# the latency client above does not wait for the interpreter lock behind them; and at
# the lowest priority, so that on a machine of few cores the latency client is not
# kept waiting for a core behind them (the server's threads compete with them as
# usual: what they make it do is what is measured).
LOOP_CLIENT = r"""
import http.client, json, select, sys, time
port, seconds, limit, method, path = sys.argv[1:6]
port, seconds, limit = int(port), float(seconds), int(limit)
body = json.dumps({"task": "bench"}) if method == "POST" else None
headers = {"Content-Type": "application/json"} if body else {}
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
deadline = time.monotonic() + seconds
made = failed = 0
while made + failed < limit and time.monotonic() < deadline:
    if select.select([sys.stdin], [], [], 0)[0]:
        break  # stdin closed: the measurement is over
    try:
        conn.request(method, path, body, headers)
        resp = conn.getresponse()
        resp.read()
        ok = 200 <= resp.status < 300
    except (OSError, http.client.HTTPException):
        conn.close()
        ok = False
    made, failed = made + ok, failed + (not ok)
    if made + failed == 1:
        print("started", flush=True)
print(made, failed, flush=True)
"""


def latency_under_load(procs, server, samples, method, path, clients=4):
    """Health latencies while `clients` loops send `method path`; also how many of
    their requests succeeded and failed, and for how long they ran."""
    started = time.monotonic()
    loops = [
        procs.start([sys.executable, "-c", LOOP_CLIENT, str(server.port), "120", "2000000",
                     method, path],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                    preexec_fn=lambda: os.nice(19))
        for _ in range(clients)
    ]
    made = failed = 0
    try:
        for loop in loops:
            with selectors.DefaultSelector() as ready:
                ready.register(loop.stdout, selectors.EVENT_READ)
                if not ready.select(timeout=START_TIMEOUT) or loop.stdout.readline() != "started\n":
                    raise RuntimeError("a background client did not start")
        times = health_latencies(server.port, samples, time_limit=60)
    finally:
        for loop in loops:
            try:
                loop.stdin.close()
                counts = (loop.stdout.readline() if loop.wait(15) == 0 else "").split()
                if len(counts) == 2:
                    made, failed = made + int(counts[0]), failed + int(counts[1])
            except (OSError, subprocess.TimeoutExpired):
                pass
            procs.stop(loop)
    return times, made, failed, time.monotonic() - started


# --- 4: idle connections ---------------------------------------------------------------


def open_idle_connections(port, count, time_limit=90.0, in_flight=128):
    """Opens `count` connections, sends one keep-alive health request on each and reads
    its whole answer, keeping at most `in_flight` handshakes going at once. Returns the
    established sockets (left open) and the number that failed."""
    sel = selectors.DefaultSelector()
    established, failures, started, active = [], 0, 0, 0
    deadline = time.monotonic() + time_limit

    def finish(sock, ok):
        nonlocal failures, active
        sel.unregister(sock)
        active -= 1
        if ok:
            established.append(sock)
        else:
            failures += 1
            sock.close()

    try:
        while (started < count or active) and time.monotonic() < deadline:
            while started < count and active < in_flight:
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sock.setblocking(False)
                sock.connect_ex(("127.0.0.1", port))
                sel.register(sock, selectors.EVENT_WRITE, {"phase": "connect", "data": b""})
                started += 1
                active += 1
            for key, _ in sel.select(timeout=1.0):
                sock, state = key.fileobj, key.data
                try:
                    if state["phase"] == "connect":
                        if sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                            finish(sock, False)
                            continue
                        sock.send(HEALTH_REQUEST)  # tiny: fits any empty send buffer
                        state["phase"] = "answer"
                        sel.modify(sock, selectors.EVENT_READ, state)
                    else:
                        chunk = sock.recv(65536)
                        if not chunk:
                            finish(sock, False)
                            continue
                        state["data"] += chunk
                        if _answer_complete(state["data"]):
                            finish(sock, state["data"].startswith(b"HTTP/1.1 200"))
                except OSError:
                    finish(sock, False)
        for key in list(sel.get_map().values()):  # still pending when time ran out
            key.fileobj.close()
            failures += 1
    except BaseException:
        for sock in established:
            sock.close()
        for key in list(sel.get_map().values()):
            key.fileobj.close()
        raise
    finally:
        sel.close()
    return established, failures


def _answer_complete(data):
    head, sep, body = data.partition(b"\r\n\r\n")
    if not sep:
        return False
    match = re.search(rb"(?im)^content-length:\s*(\d+)", head)
    return match is not None and len(body) >= int(match.group(1))


def memory_per_connection(server, count):
    get_health(server.port)  # the route and the allocator warmed once
    time.sleep(0.5)
    fds_before, rss_before = open_fds(server.proc.pid), rss_kib(server.proc.pid)
    started = time.monotonic()
    sockets, failures = open_idle_connections(server.port, count)
    try:
        opened = time.monotonic() - started
        time.sleep(1.0)  # let the server settle
        rss_after, fds_after = rss_kib(server.proc.pid), open_fds(server.proc.pid)
        try:
            status, _, _ = get_health(server.port, timeout=5)
            fresh = f"fresh GET answered {status}"
        except (OSError, http.client.HTTPException, ValueError) as error:
            fresh = f"fresh GET failed: {error!r}"
        # A few of the idle connections, to show they are still served.
        sample = sockets[:: max(1, len(sockets) // 20)][:20]
        still_served = 0
        for sock in sample:
            try:
                sock.setblocking(True)
                sock.settimeout(2)
                sock.sendall(HEALTH_REQUEST)
                data = b""
                while not _answer_complete(data):
                    chunk = sock.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                still_served += _answer_complete(data)
            except OSError:
                pass
    finally:
        for sock in sockets:
            sock.close()
    per_connection = (rss_after - rss_before) / len(sockets) if sockets else float("nan")
    return {
        "established": len(sockets), "failed": failures, "seconds": opened,
        "rss_before": rss_before, "rss_after": rss_after, "per_connection": per_connection,
        "fds": fds_after - fds_before, "fresh": fresh,
        "still_served": f"{still_served}/{len(sample)} sampled idle connections still answered",
    }


# --- 5: subscribed WebSockets ----------------------------------------------------------


def create_session(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request("POST", "/api/v1/sessions", json.dumps({"task": "bench"}),
                     {"Content-Type": "application/json"})
        resp = conn.getresponse()
        body = resp.read()
        if resp.status not in (200, 201):
            raise RuntimeError(f"POST /api/v1/sessions answered {resp.status}: {body[:200]!r}")
        return json.loads(body)["id"]
    finally:
        conn.close()


class WebSocketCrowd:
    """WebSockets subscribed to one session, held by an asyncio loop on a thread of its
    own. The loop stays free to answer the server's keep-alive pings while the main
    thread measures; with no traffic it waits in epoll and does not hold the
    interpreter lock the latency client needs."""

    def __init__(self, port, session_id):
        self.uri = f"ws://127.0.0.1:{port}/ws"
        self.request = json.dumps({"action": "subscribe", "session_id": session_id})
        self.notice = {"event": "subscribed", "session_id": session_id}
        self.sockets = []
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()

    def _call(self, coroutine, timeout):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(timeout)

    def open(self, count, time_limit=90.0, in_flight=128):
        """Opens `count` WebSockets, at most `in_flight` handshakes at once; each
        subscribes and waits for the notice. Returns the failures by kind."""
        return self._call(self._open(count, time_limit, in_flight), time_limit + 30)

    async def _open(self, count, time_limit, in_flight):
        gate = asyncio.Semaphore(in_flight)

        async def one():
            async with gate:
                ws = None
                try:
                    # No pings of our own (the server keeps the connections alive) and
                    # no proxy from the environment: the clients stay silent and direct.
                    ws = await ws_connect(self.uri, ping_interval=None, proxy=None,
                                          open_timeout=15, close_timeout=2)
                    await ws.send(self.request)
                    answer = json.loads(await asyncio.wait_for(ws.recv(), 15))
                    if answer != self.notice:
                        raise ValueError(f"answered {answer!r}")
                    self.sockets.append(ws)
                except (OSError, asyncio.TimeoutError, ValueError,
                        websockets.exceptions.WebSocketException) as error:
                    if ws is not None:
                        ws.transport.abort()
                    return f"{type(error).__name__}: {error}"[:160]
                return None

        tasks = [asyncio.ensure_future(one()) for _ in range(count)]
        done, pending = await asyncio.wait(tasks, timeout=time_limit)
        for task in pending:
            task.cancel()
        failures = collections.Counter(task.result() for task in done if task.result())
        if pending:
            await asyncio.wait(pending)
            failures[f"not subscribed within {time_limit:.0f} s"] += len(pending)
        return failures

    def still_open(self):
        async def count():
            return sum(ws.state is WsState.OPEN for ws in self.sockets)
        return self._call(count(), 30)

    def close(self):
        async def close_all():
            try:
                await asyncio.wait_for(asyncio.gather(
                    *(ws.close() for ws in self.sockets), return_exceptions=True), 30)
            except asyncio.TimeoutError:
                pass
            for ws in self.sockets:
                ws.transport.abort()  # a no-op on the ones closed cleanly
        try:
            if self.sockets:
                self._call(close_all(), 60)
        finally:
            self.sockets = []
            self.loop.call_soon_threadsafe(self.loop.stop)
            self.thread.join(10)
            if not self.thread.is_alive():
                self.loop.close()


@contextlib.contextmanager
def objects_frozen():
    """Keeps the collector off the objects alive now: the crowd's few hundred thousand
    would otherwise be walked by a full collection in the middle of a timed request,
    and the p99 would show our pause, not the server's."""
    gc.collect()
    gc.freeze()
    try:
        yield
    finally:
        gc.unfreeze()


def timed_health(port):
    with objects_frozen():
        return health_latencies(port, WS_SAMPLES, time_limit=60)


def subscribed_websockets(server, count):
    session_id = create_session(server.port)
    # The upgrade, the subscription and the allocator warmed once.
    warm = WebSocketCrowd(server.port, session_id)
    try:
        warm_failures = warm.open(1)
    finally:
        warm.close()
    if warm_failures:
        raise RuntimeError(f"one WebSocket could not subscribe: {dict(warm_failures)}")
    idle = timed_health(server.port)
    time.sleep(0.5)  # the warm-up's and the latency client's connections closed
    fds_before, rss_before = open_fds(server.proc.pid), rss_kib(server.proc.pid)
    crowd = WebSocketCrowd(server.port, session_id)
    try:
        started = time.monotonic()
        failures = crowd.open(count)
        opened = time.monotonic() - started
        time.sleep(1.0)  # let the server settle
        rss_after, fds_after = rss_kib(server.proc.pid), open_fds(server.proc.pid)
        crowded = timed_health(server.port)
        established, still_open = len(crowd.sockets), crowd.still_open()
    finally:
        crowd.close()
    return {
        "session": session_id, "established": established, "failures": failures,
        "seconds": opened, "rss_before": rss_before, "rss_after": rss_after,
        "per_connection": (rss_after - rss_before) / established if established
        else float("nan"),
        "fds": fds_after - fds_before, "idle": idle, "crowded": crowded,
        "still_open": still_open,
    }


# --- the report ------------------------------------------------------------------------


def fmt_rate(value):
    return f"{value:,.0f} req/s" if value is not None else "-"


def fmt_us(seconds, digits=0):
    return f"{seconds * 1e6:,.{digits}f} us" if seconds is not None else "-"


def ratio(a, b):
    return f"{a / b:.2f}" if a is not None and b else "-"


def show_run(name, run):
    print(f"  {name:<8} {fmt_rate(run.rate):>16}"
          + (f"  ({'; '.join(run.notes)})" if run.notes else "") + run.text(), flush=True)


def throughput_rows(row, figure, kelto, peer, peer_name, target):
    """The rate beside the peer's, then the CPU each spent per request (user, system):
    a server on the same cores is faster by as much as it spends less per request."""
    kelto_rate = kelto.rate if kelto else None
    row(f"{figure} (peer: {peer_name})", fmt_rate(kelto_rate), fmt_rate(peer.rate),
        ratio(kelto_rate, peer.rate), f">= {target}" if target else "-",
        kelto_rate / peer.rate >= target if target and kelto_rate else None)
    for part in ("user", "system"):
        mine = getattr(kelto, part) if kelto else None
        theirs = getattr(peer, part)
        if theirs is None:
            continue
        row(f"{figure}, {part} CPU per request (peer: {peer_name})", fmt_us(mine, 2),
            fmt_us(theirs, 2), ratio(mine, theirs))


def show_latencies(label, times, note=""):
    print(f"  {label:<26} p50 {fmt_us(percentile(times, 0.5)):>9}   "
          f"p99 {fmt_us(percentile(times, 0.99)):>9}   ({len(times)} requests)"
          + (f"; {note}" if note else ""), flush=True)


def kelto_available():
    probe = subprocess.run(
        [sys.executable, "-c", "import kelto_sdk; kelto_sdk.serve"],
        capture_output=True, text=True, timeout=60)
    return probe.returncode == 0, probe.stderr.strip().splitlines()[-1:] or [""]


def section(title):
    print(f"\n== {title}", flush=True)


def _interrupt(signum, frame):
    raise KeyboardInterrupt


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=int, default=10,
                        help="length of each wrk and h2load run (default 10)")
    parser.add_argument("--samples", type=int, default=5000,
                        help="health requests timed for each p99 (default 5000)")
    parser.add_argument("--idle-connections", type=int, default=10000,
                        help="idle keep-alive connections to hold open (default 10000)")
    parser.add_argument("--websockets", type=int, default=5000,
                        help="subscribed WebSockets to hold open (default 5000)")
    args = parser.parse_args()

    # A SIGTERM ends us like Ctrl+C does, through the cleanup below.
    signal.signal(signal.SIGTERM, _interrupt)
    nofile = raise_nofile()[0]
    if nofile < args.idle_connections + 100:
        args.idle_connections = max(0, nofile - 100)
        print(f"open-file limit {nofile}: holding {args.idle_connections} idle connections")
    if nofile < args.websockets + 100:
        args.websockets = max(0, nofile - 100)
        print(f"open-file limit {nofile}: holding {args.websockets} WebSockets")

    have_kelto, why = kelto_available()
    layout = Layout()
    layout.confine_clients()
    print(f"machine: {layout.describe()}; open-file limit {nofile}")
    if not have_kelto:
        print(f"kelto_sdk.serve is not available ({why[0]}): only the peers are measured")
    tools = {tool: shutil.which(tool) for tool in ("wrk", "h2load")}
    for tool, path in tools.items():
        if not path:
            print(f"{tool} not found: its part is skipped")

    rows = []  # (figure, kelto, peer, ratio, target, verdict)

    def row(figure, kelto_text, peer_text="-", ratio_text="-", target="-", met=None):
        rows.append(add_row(figure, kelto_text, peer_text, ratio_text, target, met))

    def peak_row(server, part):
        if server:
            row(f"peak RSS, {server.name} server ({part})",
                f"{peak_rss_kib(server.proc.pid):,} KiB")

    procs = Processes()
    prefix = tempfile.mkdtemp(prefix="kelto-server-bench-")  # nginx and uvicorn files
    try:
        kelto = start_kelto(procs, layout.server) if have_kelto else None
        nginx = start_nginx(procs, prefix, layout.server)
        if kelto:
            status, ctype, body = get_health(kelto.port)
            print(f"kelto on port {kelto.port}: {status} {ctype} {json.dumps(body)}")
        status, ctype, body = get_health(nginx.port)
        print(f"nginx on ports {nginx.port} (HTTP/1.1) and {nginx.h2_port} (h2c): "
              f"{status} {ctype} {json.dumps(body)}")

        # 1. HTTP/1.1 throughput.
        if tools["wrk"]:
            section(f"1. HTTP/1.1 GET {HEALTH}: wrk -t2 -c64 -d{args.seconds}s")
            runs = {}
            peers = [kelto, nginx] if kelto else [nginx]
            try:
                uvicorn = start_uvicorn(procs, prefix, layout.server)
                peers.append(uvicorn)
            except (RuntimeError, OSError) as error:
                uvicorn = None
                print(f"uvicorn could not start: {error}")
            for server in peers:
                runs[server.name] = CpuPerRequest(
                    server, lambda: wrk(procs, server, args.seconds))
                show_run(server.name, runs[server.name])
            for peer, target in (("nginx", 1.2), ("uvicorn", None)):
                if peer in runs:
                    throughput_rows(row, "HTTP/1.1 health, wrk", runs.get("kelto"), runs[peer],
                                    peer, target)
            if uvicorn:
                peak_row(uvicorn, "its wrk run")
                procs.stop(uvicorn.proc)  # no longer needed; frees its memory

        # 2. Cleartext HTTP/2 throughput.
        if tools["h2load"]:
            section(f"2. h2c GET {HEALTH}: h2load -c64 -m10 -D {args.seconds} "
                    f"({H2LOAD_WARM_UP} s warm-up)")
            runs = {}
            for server in [kelto, nginx] if kelto else [nginx]:
                runs[server.name] = CpuPerRequest(
                    server, lambda: h2load(procs, server, args.seconds), warm_up=H2LOAD_WARM_UP)
                show_run(server.name, runs[server.name])
            throughput_rows(row, "h2c health, h2load", runs.get("kelto"), runs["nginx"],
                            "nginx", 2.0)

        # 3. Latency while sessions are being created. The same four loops sending health
        # requests instead tell how much of any rise is only the shared cores.
        if kelto:
            section(f"3. GET {HEALTH} latency over one keep-alive connection, "
                    f"{args.samples} requests each")
            idle = health_latencies(kelto.port, args.samples, time_limit=60)
            show_latencies("idle", idle)
            creating, made, failed, elapsed = latency_under_load(
                procs, kelto, args.samples, "POST", "/api/v1/sessions")
            show_latencies("4 session creators", creating,
                           f"they made {made:,} sessions ({failed} failed) in {elapsed:.1f} s")
            cores_only, sent, failed, elapsed = latency_under_load(
                procs, kelto, args.samples, "GET", HEALTH)
            show_latencies(f"4 {HEALTH} loops", cores_only,
                           f"they sent {sent:,} requests ({failed} failed) in {elapsed:.1f} s")
            idle_p99 = percentile(idle, 0.99)
            creating_p99 = percentile(creating, 0.99)
            control_p99 = percentile(cores_only, 0.99)
            row("health p99 with 4 session creators (peer: idle)", fmt_us(creating_p99),
                fmt_us(idle_p99), ratio(creating_p99, idle_p99), "<= 2",
                creating_p99 <= 2 * idle_p99)
            row("health p99 with 4 health loops (peer: idle; control)", fmt_us(control_p99),
                fmt_us(idle_p99), ratio(control_p99, idle_p99))
            row("health p99 with 4 session creators (peer: 4 health loops)",
                fmt_us(creating_p99), fmt_us(control_p99), ratio(creating_p99, control_p99))
            # What the creators got done meanwhile: a lower p99 bought by making fewer
            # sessions shows here.
            row("sessions made by the 4 creators meanwhile", f"{made / elapsed:,.0f}/s")

        # 4. Idle keep-alive connections.
        if args.idle_connections:
            section(f"4. {args.idle_connections:,} idle keep-alive HTTP/1.1 connections")
            per_conn = {}
            servers = [nginx]
            if kelto:
                peak_row(kelto, "sections 1-3")
                procs.stop(kelto.proc)  # a fresh server: the session store above is not counted
                kelto = start_kelto(procs, layout.server)
                servers.insert(0, kelto)
            for server in servers:
                result = memory_per_connection(server, args.idle_connections)
                per_conn[server.name] = result["per_connection"]
                print(f"  {server.name:<8} {result['established']:,} established "
                      f"({result['failed']} failed) in {result['seconds']:.1f} s; "
                      f"RSS {result['rss_before']:,} -> {result['rss_after']:,} KiB = "
                      f"{result['per_connection']:.2f} KiB per connection; "
                      f"+{result['fds']:,} open files; {result['fresh']}; "
                      f"{result['still_served']}", flush=True)
            print("  (RSS of nginx = master and workers; nginx allocates its table of "
                  "16,384 connections per worker at start, so that part is already in "
                  "'before'. Kernel socket buffers are in no process's RSS.)")
            kelto_kib = per_conn.get("kelto")
            row("RSS per idle connection (peer: nginx)",
                f"{kelto_kib:.2f} KiB" if kelto_kib is not None else "-",
                f"{per_conn['nginx']:.2f} KiB", ratio(kelto_kib, per_conn["nginx"]),
                "kelto <= 16 KiB", kelto_kib <= 16 if kelto_kib is not None else None)

        # 5. Subscribed WebSockets.
        if args.websockets and kelto and websockets is None:
            print("\nthe websockets package is missing (bench/requirements.txt): "
                  "section 5 is skipped")
        elif args.websockets and kelto:
            section(f"5. {args.websockets:,} WebSockets subscribed to one session at once")
            peak_row(kelto, f"{args.idle_connections:,} idle connections")
            procs.stop(kelto.proc)  # a fresh server again
            kelto = start_kelto(procs, layout.server)
            result = subscribed_websockets(kelto, args.websockets)
            failures = result["failures"]
            failed = sum(failures.values())
            print(f"  session {result['session']}; {result['established']:,} subscribed "
                  f"({failed} failed) in {result['seconds']:.1f} s; "
                  f"{result['still_open']:,} still open after the measurement", flush=True)
            for reason, times in failures.most_common(3):
                print(f"    {times} x {reason}")
            print(f"  RSS {result['rss_before']:,} -> {result['rss_after']:,} KiB = "
                  f"{result['per_connection']:.2f} KiB per WebSocket; "
                  f"+{result['fds']:,} open files", flush=True)
            show_latencies("idle, just before", result["idle"])
            show_latencies(f"{result['established']:,} WebSockets open", result["crowded"])
            print("  (both timed with this script's garbage collector kept off the objects "
                  "already alive: a full collection over the crowd's client objects would "
                  "otherwise land in the p99)")
            ws_p99 = percentile(result["crowded"], 0.99)
            ws_idle_p99 = percentile(result["idle"], 0.99)
            row(f"RSS before -> after {result['established']:,} WebSockets",
                f"{result['rss_before']:,} -> {result['rss_after']:,} KiB")
            row("RSS per subscribed WebSocket", f"{result['per_connection']:.2f} KiB")
            row(f"health p99 with {result['established']:,} WebSockets (peer: idle)",
                fmt_us(ws_p99), fmt_us(ws_idle_p99), ratio(ws_p99, ws_idle_p99))
            peak_row(kelto, f"{result['established']:,} WebSockets")
        peak_row(nginx, "master and workers, all its runs")
    except KeyboardInterrupt:
        print("\ninterrupted: stopping every process started here", file=sys.stderr)
        raise SystemExit(130)
    finally:
        procs.stop_all()
        shutil.rmtree(prefix, ignore_errors=True)

    section(f"summary (ratio = kelto / peer; {layout.describe()})")
    print_table(rows)


if __name__ == "__main__":
    main()
