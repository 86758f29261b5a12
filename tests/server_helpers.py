"""Helpers for the end-to-end server tests: server processes, ports, raw HTTP/1.1 and JSON checks.

Every server here is a real child process running `kelto_sdk.serve`; tests talk to it over
sockets on 127.0.0.1 only.
"""

import json
import os
import random
import re
import signal
import socket
import subprocess
import sys
import threading
import time

import httpx

HOST = "127.0.0.1"
BANNER_URL = re.compile(r"^  http://127\.0\.0\.1:(\d+)$")
RULE = "=" * 40
START_TIMEOUT = 20.0
EXIT_TIMEOUT = 10.0
PROTOCOLS = ["HTTP/1.1", "HTTP/2"]

JSON_TYPE = {"content-type": "application/json"}
EXPECTED_JSON = "Expected request with `Content-Type: application/json`"
PARSE_FAILURE = "Failed to parse the request body as JSON"

# Bodies the JSON body reader refuses before any handler runs:
# (content, headers, status, text in the answer), and their test ids.
BODY_REFUSALS = [
    (b"{}", {"content-type": "text/plain"}, 415, EXPECTED_JSON),
    (b"{}", {}, 415, EXPECTED_JSON),
    (b'{"name": ', JSON_TYPE, 400, PARSE_FAILURE),
    (b'{"name": "a"} x', JSON_TYPE, 400, PARSE_FAILURE),
    (b'{"name": "' + b"a" * (3 * 1024 * 1024) + b'"}', JSON_TYPE, 413, "length limit exceeded"),
]
BODY_REFUSAL_IDS = ["text-plain", "no-type", "truncated", "trailing", "3MiB"]

# Ports below the kernel's ephemeral range, so outgoing connections never take them.
PORT_LOW, PORT_HIGH = 20000, 30000


def serve_code(port, **options):
    arguments = "".join(", {}={!r}".format(name, value) for name, value in options.items())
    return "import kelto_sdk; kelto_sdk.serve({}{})".format(port, arguments)


def child_env(color=False):
    env = dict(os.environ)
    if color:
        env.pop("NO_COLOR", None)
    else:
        env["NO_COLOR"] = "1"
    return env


def is_log_line(line):
    # Console lines (start lines, port lines, banner) never name the log target.
    return "kelto_server" in line


class ServerProcess:
    """A Python child process whose stdout and stderr are collected line by line."""

    def __init__(self, code, args=(), color=False):
        self.proc = subprocess.Popen(
            [sys.executable, "-u", "-c", code] + [str(a) for a in args],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=child_env(color),
        )
        self.port = None
        self._lines = []
        self._errors = []
        self._changed = threading.Condition()
        self._readers = [
            threading.Thread(target=self._pump, args=(self.proc.stdout, self._lines), daemon=True),
            threading.Thread(target=self._pump, args=(self.proc.stderr, self._errors), daemon=True),
        ]
        for reader in self._readers:
            reader.start()

    def _pump(self, stream, sink):
        for raw in iter(stream.readline, b""):
            with self._changed:
                sink.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    @property
    def lines(self):
        with self._changed:
            return list(self._lines)

    @property
    def stderr(self):
        with self._changed:
            return "\n".join(self._errors)

    def console_lines(self):
        return [line for line in self.lines if not is_log_line(line)]

    def log_lines(self):
        return [line for line in self.lines if is_log_line(line)]

    def describe(self):
        return "stdout:\n{}\nstderr:\n{}".format("\n".join(self.lines), self.stderr)

    def wait_for_line(self, matches, timeout=START_TIMEOUT):
        """The first stdout line for which `matches(line)` holds, waiting at most `timeout`."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self._lines:
                    if matches(line):
                        return line
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self.proc.poll() is not None and not self._reading()):
                    raise AssertionError("no matching output line\n" + self.describe_locked())
                self._changed.wait(min(remaining, 0.2))

    def _reading(self):
        return any(reader.is_alive() for reader in self._readers)

    def describe_locked(self):
        return "stdout:\n{}\nstderr:\n{}".format("\n".join(self._lines), "\n".join(self._errors))

    def wait_banner(self, timeout=START_TIMEOUT):
        line = self.wait_for_line(lambda text: BANNER_URL.match(text) is not None, timeout)
        self.port = int(BANNER_URL.match(line).group(1))
        return self.port

    @property
    def base_url(self):
        return "http://{}:{}".format(HOST, self.port)

    def wait_exit(self, timeout=EXIT_TIMEOUT):
        """The exit code, once the process has ended and its output is read to the end."""
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("process still running after {} s\n{}".format(
                timeout, self.describe()))
        for reader in self._readers:
            reader.join(EXIT_TIMEOUT)
        return code

    def interrupt(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)

    def stop(self):
        """Ctrl+C first; a process that ignores it is killed."""
        self.interrupt()
        try:
            self.proc.wait(EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(EXIT_TIMEOUT)
        for reader in self._readers:
            reader.join(EXIT_TIMEOUT)


def start_server(port=None, color=False, **options):
    """A fresh server process serving from `port` (a free one when None), banner already read;
    `options` are further arguments of serve."""
    if port is None:
        port = free_port_block(1)
    server = ServerProcess(serve_code(port, **options), color=color)
    server.requested_port = port
    try:
        server.wait_banner()
    except BaseException:
        server.stop()
        raise
    return server


def run_python(code, args=(), color=False, timeout=30.0):
    """Runs `code` in a child interpreter to its end: (exit code, stdout lines, stderr text)."""
    child = ServerProcess(code, args=args, color=color)
    try:
        exit_code = child.wait_exit(timeout)
    finally:
        child.stop()
    return exit_code, child.lines, child.stderr


# ---- ports -------------------------------------------------------------------------------------

def listening_socket(port):
    """A socket listening on 127.0.0.1:port, or None when the port is taken."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.bind((HOST, port))
        sock.listen(1)
    except OSError:
        sock.close()
        return None
    return sock


def hold_ports(start, count):
    """Listening sockets on start … start+count-1, or None (nothing held) if one is taken."""
    held = []
    for port in range(start, start + count):
        sock = listening_socket(port)
        if sock is None:
            release(held)
            return None
        held.append(sock)
    return held


def release(sockets):
    for sock in sockets:
        sock.close()


def port_is_free(port):
    sock = listening_socket(port)
    if sock is None:
        return False
    sock.close()
    return True


def free_port_block(count, low=PORT_LOW, high=PORT_HIGH, attempts=200):
    """The first port of `count` consecutive free ports in [low, high)."""
    for _ in range(attempts):
        start = random.randrange(low, high - count)
        if all(port_is_free(port) for port in range(start, start + count)):
            return start
    raise RuntimeError("no block of {} free ports found".format(count))


def hold_free_block(busy, free_after=0, low=PORT_LOW, high=PORT_HIGH, attempts=200):
    """(start, sockets): `busy` consecutive ports held from `start`, then `free_after` free ones."""
    for _ in range(attempts):
        start = random.randrange(low, high - busy - free_after)
        held = hold_ports(start, busy)
        if held is None:
            continue
        if all(port_is_free(p) for p in range(start + busy, start + busy + free_after)):
            return start, held
        release(held)
    raise RuntimeError("no block of {} free ports found".format(busy + free_after))


# ---- clients -----------------------------------------------------------------------------------

def http_client(base_url, protocol):
    """An httpx client that speaks only `protocol` (HTTP/2 with prior knowledge over cleartext)
    and fails any answer that arrives over another protocol."""

    def same_protocol(response):
        assert response.http_version == protocol, "answered over " + response.http_version

    return httpx.Client(
        base_url=base_url,
        http1=protocol == "HTTP/1.1",
        http2=protocol == "HTTP/2",
        timeout=30.0,
        trust_env=False,
        event_hooks={"response": [same_protocol]},
    )


def sorted_json(text):
    """Parses JSON text, checking that every object's keys are written in ascending order."""

    def pairs(items):
        keys = [key for key, _ in items]
        assert keys == sorted(keys), "keys out of order: {}".format(keys)
        return dict(items)

    return json.loads(text, object_pairs_hook=pairs)


def json_answer(response):
    """The JSON object of a 200 answer, with its key order checked."""
    assert response.status_code == 200, (response.status_code, response.text)
    assert response.headers["content-type"] == "application/json"
    value = sorted_json(response.text)
    assert isinstance(value, dict)
    return value


def assert_alive(base_url):
    """The server still answers a fresh connection."""
    with httpx.Client(base_url=base_url, timeout=10.0, trust_env=False) as client:
        answer = client.get("/api/v1/health")
    assert answer.status_code == 200
    assert answer.json()["status"] == "ok"


# ---- raw HTTP/1.1 ------------------------------------------------------------------------------

def connect(port, timeout=10.0):
    return socket.create_connection((HOST, port), timeout=timeout)


class RawResponse:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # list of (lower-case name, value)
        self.body = body

    def header(self, name):
        values = [value for key, value in self.headers if key == name]
        return values[0] if values else None


def read_response(reader, head_request=False):
    """Reads one HTTP/1.1 response from a binary file made by socket.makefile("rb")."""
    status_line = reader.readline()
    if not status_line:
        raise ConnectionError("connection closed before a response")
    version, status = status_line.split(b" ", 2)[:2]
    assert version == b"HTTP/1.1", status_line
    headers = []
    while True:
        line = reader.readline()
        if line in (b"\r\n", b"\n", b""):
            break
        name, _, value = line.decode("latin-1").partition(":")
        headers.append((name.strip().lower(), value.strip()))
    response = RawResponse(int(status), headers, b"")
    if head_request or response.status in (204, 304):
        return response
    if (response.header("transfer-encoding") or "").lower() == "chunked":
        body = b""
        while True:
            size = int(reader.readline().split(b";")[0], 16)
            chunk = reader.read(size + 2)
            if size == 0:
                break
            body += chunk[:-2]
        response.body = body
    elif response.header("content-length") is not None:
        response.body = reader.read(int(response.header("content-length")))
    return response


def closed_by_peer(sock, timeout=5.0):
    """True when the server closes the connection (end of stream or reset) within `timeout`."""
    sock.settimeout(timeout)
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            if not sock.recv(65536):
                return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False
    return False


# ---- log lines ---------------------------------------------------------------------------------

# "<UTC time> <LEVEL> <target>: <message> <field>=<value> ..." (the separators are not fixed).
LOG_LINE = re.compile(
    r"^(?P<time>\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|\+00:00))\s+"
    r"(?P<level>INFO|WARN|ERROR)\s+(?P<target>[\w:]+?):?\s+(?P<message>.*)$"
)


def parse_log_line(line):
    """(level, target, message-and-fields) of an uncoloured log line, or None."""
    match = LOG_LINE.match(line)
    if match is None:
        return None
    return match.group("level"), match.group("target"), match.group("message")


def wait_for_log(server, level, target, *pieces, timeout=START_TIMEOUT):
    """The first log line of `level` and `target` whose message holds every piece."""

    def matches(line):
        parsed = parse_log_line(line)
        return (
            parsed is not None
            and parsed[:2] == (level, target)
            and all(piece in parsed[2] for piece in pieces)
        )

    return server.wait_for_line(matches, timeout)


# ---- process resources and abrupt clients -------------------------------------------------------

def descriptor_count(pid):
    """How many file descriptors the process `pid` holds open."""
    return len(os.listdir("/proc/{}/fd".format(pid)))


def resident_kib(pid):
    """The resident set size of the process `pid` in KiB (VmRSS)."""
    with open("/proc/{}/status".format(pid)) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for process {}".format(pid))


def wait_until(condition, timeout, step=0.1):
    """Polls `condition` until it holds or `timeout` seconds pass; its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def abort(sock):
    """Closes `sock` with a reset instead of an orderly end of stream."""
    # struct linger {l_onoff = 1, l_linger = 0}: close() then sends RST and drops unsent data.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, (1).to_bytes(4, sys.byteorder) + bytes(4))
    sock.close()
