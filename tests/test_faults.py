"""Misbehaving clients: the server ends only their connections and keeps serving everyone else.

Every case here harms one connection on purpose (it leaves mid-request, mid-answer or mid-stream,
crawls, sends too much, or speaks broken HTTP/2 or WebSocket), then checks that the same process
still answers fresh HTTP/1.1 and HTTP/2 clients and still lists every session made before. The
last case checks that the process is alive and holds no more descriptors than it did at the start.
"""

import base64
import json
import os
import socket
import struct
import threading
import time

import h2.config
import h2.connection
import h2.events
import h2.exceptions
import h2.settings
import pytest

from server_helpers import (
    HOST,
    abort,
    closed_by_peer,
    connect,
    descriptor_count,
    http_client,
    json_answer,
    read_response,
    start_server,
    wait_until,
)

SESSIONS_BEFORE = 20
DESCRIPTOR_SLACK = 2
SETTLE = 5.0  # how long descriptors of dropped connections may take to be released
REPLY = 5.0  # how long one answer, reset or close may take to arrive
MAX_BODY = 2 * 1024 * 1024
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"

if not os.path.isdir("/proc/self/fd"):
    pytest.skip("needs /proc to count a process's descriptors", allow_module_level=True)


class Victim:
    """The server process all cases of this module harm, with what it held before any fault."""

    def __init__(self, process, session_ids, descriptors):
        self.process = process
        self.session_ids = session_ids
        self.descriptors = descriptors

    @property
    def port(self):
        return self.process.port

    @property
    def pid(self):
        return self.process.proc.pid


def warm_up(base_url):
    """Serves one of everything on every worker thread, so that lazily made resources exist
    before counting: connections go to the threads in turn, one thread per core."""
    for _ in range(os.cpu_count() or 1):
        for protocol in ("HTTP/1.1", "HTTP/2"):
            with http_client(base_url, protocol) as client:
                json_answer(client.get("/api/v1/health"))
        websocket_subscribe(int(base_url.rsplit(":", 1)[1]), "warm-up").close()


def make_victim(process):
    with http_client(process.base_url, "HTTP/1.1") as client:
        ids = {json_answer(client.post("/api/v1/sessions", json={"task": "before %d" % n}))["id"]
               for n in range(SESSIONS_BEFORE)}
    warm_up(process.base_url)
    descriptors = wait_until(lambda: settled_count(process.proc.pid), SETTLE)
    return Victim(process, ids, descriptors)


def settled_count(pid):
    """The descriptor count once two readings a moment apart agree, else None."""
    first = descriptor_count(pid)
    time.sleep(0.2)
    return first if descriptor_count(pid) == first else None


@pytest.fixture(scope="module")
def victim():
    process = start_server()
    try:
        yield make_victim(process)
    finally:
        process.stop()


@pytest.fixture
def fresh_victim(spawn):
    """A server of its own, for a case whose leftovers must not blur the module's count."""
    return make_victim(spawn())


def listed_ids(base_url):
    with http_client(base_url, "HTTP/2") as client:
        return {entry["id"] for entry in json_answer(client.get("/api/v1/sessions"))["sessions"]}


def assert_still_serving(victim):
    """The process runs, answers fresh connections over both protocols and lost no session."""
    assert victim.process.proc.poll() is None, victim.process.describe()
    for protocol in ("HTTP/1.1", "HTTP/2"):
        with http_client(victim.process.base_url, protocol) as client:
            assert json_answer(client.get("/api/v1/health"))["status"] == "ok"
    assert victim.session_ids <= listed_ids(victim.process.base_url)


def assert_descriptors_released(victim, timeout=SETTLE):
    limit = victim.descriptors + DESCRIPTOR_SLACK
    count = wait_until(lambda: descriptor_count(victim.pid) <= limit, timeout)
    assert count, "{} descriptors open, {} before the faults".format(
        descriptor_count(victim.pid), victim.descriptors)


def drop(sock, how):
    if how == "rst":
        abort(sock)
    else:
        sock.close()


# ---- raw HTTP/2 ----------------------------------------------------------------------------------

def h2_client(settings=None):
    """A client-side HTTP/2 state machine whose preface and SETTINGS are ready to send."""
    connection = h2.connection.H2Connection(
        h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
    if settings:
        connection.local_settings = h2.settings.Settings(client=True, initial_values=settings)
    connection.initiate_connection()
    return connection


def h2_request_headers(port, method, path, extra=()):
    return [(":method", method), (":scheme", "http"), (":authority", "%s:%d" % (HOST, port)),
            (":path", path)] + list(extra)


def frame(kind, flags, stream_id, payload, length=None):
    """One raw HTTP/2 frame; `length` may lie about the payload's size."""
    size = len(payload) if length is None else length
    return struct.pack(">I", size)[1:] + bytes([kind, flags]) + struct.pack(">I", stream_id) \
        + payload


def read_frames(sock, until=None, timeout=REPLY):
    """The frames the server sends, [(type, flags, stream, payload)], and whether it closed the
    connection: read until it closes, sends GOAWAY (then its close is awaited), `until(frames)`
    holds, or `timeout` passes."""
    sock.settimeout(timeout)
    data, closed = b"", False
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            chunk = sock.recv(65536)
            if not chunk:
                closed = True
                break
            data += chunk
            frames = parse_frames(data)
            if goaway_in(frames):
                closed = closed_by_peer(sock, timeout)
                break
            if until is not None and until(frames):
                break
    except (ConnectionResetError, BrokenPipeError):
        closed = True
    except socket.timeout:
        pass
    return parse_frames(data), closed


def parse_frames(data):
    frames = []
    while len(data) >= 9:
        size = int.from_bytes(data[:3], "big")
        if len(data) < 9 + size:
            break
        kind, flags = data[3], data[4]
        stream_id = int.from_bytes(data[5:9], "big") & 0x7FFFFFFF
        frames.append((kind, flags, stream_id, data[9:9 + size]))
        data = data[9 + size:]
    return frames


GOAWAY, RST_STREAM = 7, 3


def goaway_in(frames):
    return any(kind == GOAWAY for kind, _, _, _ in frames)


def goaway_error(frames):
    for kind, _, _, payload in frames:
        if kind == GOAWAY:
            return int.from_bytes(payload[4:8], "big")
    return None


# ---- raw WebSocket -------------------------------------------------------------------------------

WS_TEXT, WS_CLOSE, WS_PING, WS_PONG = 0x1, 0x8, 0x9, 0xA


def ws_frame(opcode, payload, fin=True, masked=True, rsv=0):
    """One client WebSocket frame, masked unless asked otherwise."""
    head = bytes([(0x80 if fin else 0) | (rsv << 4) | opcode])
    size = len(payload)
    mask_bit = 0x80 if masked else 0
    if size < 126:
        head += bytes([mask_bit | size])
    elif size < 65536:
        head += bytes([mask_bit | 126]) + struct.pack(">H", size)
    else:
        head += bytes([mask_bit | 127]) + struct.pack(">Q", size)
    if not masked:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def websocket_open(port):
    """A socket upgraded to a WebSocket on /ws, the handshake answer read."""
    sock = connect(port)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(("GET /ws HTTP/1.1\r\nHost: {}:{}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                 .format(HOST, port, key).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(1)
        if not chunk:
            raise ConnectionError("closed during the WebSocket handshake")
        head += chunk
    assert head.startswith(b"HTTP/1.1 101"), head
    return sock


def ws_read_frame(sock):
    """(opcode, payload) of the next server frame; None when the connection ends."""

    def exactly(count):
        data = b""
        while len(data) < count:
            chunk = sock.recv(count - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    try:
        first, second = exactly(2)
        size = second & 0x7F
        if size == 126:
            size = struct.unpack(">H", exactly(2))[0]
        elif size == 127:
            size = struct.unpack(">Q", exactly(8))[0]
        return first & 0x0F, exactly(size)
    except (ConnectionError, OSError):
        return None


def websocket_subscribe(port, session_id):
    sock = websocket_open(port)
    message = json.dumps({"action": "subscribe", "session_id": session_id}).encode()
    sock.sendall(ws_frame(WS_TEXT, message))
    opcode, payload = ws_read_frame(sock)
    assert opcode == WS_TEXT and json.loads(payload)["event"] == "subscribed"
    return sock


def ws_ending(sock, timeout=REPLY):
    """The close code the server sends before it ends the connection (None when it sends no close
    frame), or "open" if the connection is still open after `timeout`."""
    sock.settimeout(timeout)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            received = ws_read_frame(sock)
        except socket.timeout:
            break
        if received is None:
            return None
        opcode, payload = received
        if opcode == WS_CLOSE:
            code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else None
            assert closed_by_peer(sock, timeout), "close frame sent but the connection stays open"
            return code
    return "open"


# ---- leaving in the middle of a request ----------------------------------------------------------

def h1_headers_half(port):
    return b"POST /api/v1/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Ty"


def h1_body_half(port):
    body = json.dumps({"task": "x" * 1000}).encode()
    return (b"POST /api/v1/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body)
            + body[:len(body) // 2])


def h1_chunk_half(port):
    return (b"POST /api/v1/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            b"Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
            b"400\r\n{\"task\": \"" + b"y" * 100)


def h2_preface_half(port):
    return PREFACE[:12]


def h2_headers_open(port):
    connection = h2_client()
    connection.send_headers(1, h2_request_headers(
        port, "POST", "/api/v1/sessions", [("content-type", "application/json")]))
    return connection.data_to_send()


def h2_data_half(port):
    connection = h2_client()
    body = json.dumps({"task": "z" * 1000}).encode()
    connection.send_headers(1, h2_request_headers(
        port, "POST", "/api/v1/sessions",
        [("content-type", "application/json"), ("content-length", str(len(body)))]))
    connection.send_data(1, body[:len(body) // 2])
    return connection.data_to_send()


@pytest.mark.parametrize("how", ["fin", "rst"])
@pytest.mark.parametrize(
    "partial",
    [h1_headers_half, h1_body_half, h1_chunk_half, h2_preface_half, h2_headers_open, h2_data_half],
    ids=lambda build: build.__name__,
)
def test_client_leaving_mid_request_creates_nothing(victim, partial, how):
    before = listed_ids(victim.process.base_url)
    sock = connect(victim.port)
    sock.sendall(partial(victim.port))
    time.sleep(0.05)  # let the server start on the piece it has
    drop(sock, how)
    assert listed_ids(victim.process.base_url) == before
    assert_still_serving(victim)


# ---- leaving in the middle of an answer ----------------------------------------------------------

LARGE_ANSWERS = 1000  # each lists every session: together far more than the socket buffers hold


def h1_unread_answers(victim):
    sock = connect(victim.port)
    request = b"GET /api/v1/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    sock.sendall(request * LARGE_ANSWERS)
    return sock


def h2_unread_answers(victim):
    # A small window: the server must hold most of each answer until the client asks for more,
    # which it never does.
    connection = h2_client({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 1024})
    for number in range(100):  # the server's concurrent stream limit
        connection.send_headers(1 + 2 * number,
                                h2_request_headers(victim.port, "GET", "/api/v1/sessions"),
                                end_stream=True)
    sock = connect(victim.port)
    sock.sendall(connection.data_to_send())
    return sock


@pytest.mark.parametrize("how", ["fin", "rst"])
@pytest.mark.parametrize("ask", [h1_unread_answers, h2_unread_answers], ids=["HTTP/1.1", "HTTP/2"])
def test_client_leaving_mid_answer(victim, ask, how):
    sock = ask(victim)
    sock.settimeout(REPLY)
    assert sock.recv(4096)  # the answers have begun
    time.sleep(0.2)  # let the server fill what it can and wait on the client
    drop(sock, how)
    assert_still_serving(victim)


# ---- leaving a live stream -----------------------------------------------------------------------

LISTENERS = 3


def h1_stream_listener(port, session_id):
    sock = connect(port)
    sock.sendall(b"GET /api/v1/sessions/%s/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                 % session_id.encode())
    with sock.makefile("rb") as reader:
        assert reader.readline().startswith(b"HTTP/1.1 200")
    return sock


def h2_stream_listener(port, session_id):
    connection = h2_client()
    connection.send_headers(1, h2_request_headers(
        port, "GET", "/api/v1/sessions/%s/stream" % session_id), end_stream=True)
    sock = connect(port)
    sock.sendall(connection.data_to_send())
    sock.settimeout(REPLY)
    while True:
        data = sock.recv(65536)
        assert data, "closed before the stream's answer"
        events = connection.receive_data(data)
        sock.sendall(connection.data_to_send())
        answered = [e for e in events if isinstance(e, h2.events.ResponseReceived)]
        if answered:
            assert dict(answered[0].headers)[":status"] == "200"
            return sock


def ws_listener(port, session_id):
    return websocket_subscribe(port, session_id)


@pytest.mark.parametrize(
    "listen",
    [
        pytest.param(h1_stream_listener, id="HTTP/1.1"),
        pytest.param(h2_stream_listener, id="HTTP/2"),
        pytest.param(ws_listener, id="WebSocket"),
    ],
)
def test_listener_leaving_a_live_stream_is_let_go(fresh_victim, listen):
    session_id = next(iter(fresh_victim.session_ids))
    listeners = [listen(fresh_victim.port, session_id) for _ in range(LISTENERS)]
    assert descriptor_count(fresh_victim.pid) >= fresh_victim.descriptors + LISTENERS
    for sock in listeners:
        sock.close()  # no close frame, no reset: the TCP connection just ends
    assert_still_serving(fresh_victim)
    assert_descriptors_released(fresh_victim)


# ---- a client that crawls ------------------------------------------------------------------------

def test_slow_client_does_not_hold_up_others(victim):
    request = b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
    crawled = threading.Event()
    slow_answer = {}

    def crawl():
        with connect(victim.port) as sock:
            for byte in request[:4]:
                sock.sendall(bytes([byte]))
                time.sleep(1.0)
            crawled.set()
            sock.sendall(request[4:])
            with sock.makefile("rb") as reader:
                slow_answer["status"] = read_response(reader).status

    slow = threading.Thread(target=crawl)
    slow.start()
    answered_meanwhile = 0
    try:
        with http_client(victim.process.base_url, "HTTP/1.1") as h1, \
                http_client(victim.process.base_url, "HTTP/2") as h2c:
            while not crawled.is_set():
                for client in (h1, h2c):
                    assert json_answer(client.get("/api/v1/health"))["status"] == "ok"
                answered_meanwhile += 1
                time.sleep(0.1)
    finally:
        slow.join(30)
    assert answered_meanwhile > 0
    assert slow_answer == {"status": 200}  # the crawler itself was served once it finished
    assert_still_serving(victim)


# ---- requests over the limits ----------------------------------------------------------------------

def h1_exchange(port, request):
    with connect(port) as sock:
        sock.sendall(request)
        with sock.makefile("rb") as reader:
            status = read_response(reader).status
        return status, closed_by_peer(sock)


HEADER_FLOOD = b"".join(b"X-Filler-%d: %s\r\n" % (n, b"f" * 60) for n in range(300))
LONG_HEADER = b"X-Filler: " + b"a" * (17 * 1024) + b"\r\n"
BIG_DECLARED = (b"POST /api/v1/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % (MAX_BODY + 1)
                + b'{"task": "' + b"b" * (256 * 1024))


@pytest.mark.parametrize(
    "request_bytes, status",
    [
        (b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n" + LONG_HEADER + b"\r\n", 431),
        (b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n" + HEADER_FLOOD + b"\r\n", 431),
        (b"GET /" + b"p" * (17 * 1024) + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 431),
        (BIG_DECLARED, 413),
    ],
    ids=["one-long-header", "many-headers", "long-target", "declared-body"],
)
def test_oversized_http1_requests_are_refused_and_closed_every_time(victim, request_bytes,
                                                                    status):
    for _ in range(5):
        assert h1_exchange(victim.port, request_bytes) == (status, True)
    assert_still_serving(victim)


def h2_exchange(port, headers, body=None):
    """(status, or "reset" or "closed") of one request on a fresh HTTP/2 connection; the body is
    sent as the flow-control window allows, and an early answer ends the sending."""
    connection = h2_client()
    connection.send_headers(1, headers, end_stream=body is None)
    sent = 0
    status = None
    with connect(port) as sock:
        sock.settimeout(REPLY)
        while True:
            while body is not None and sent < len(body):
                room = min(connection.local_flow_control_window(1), 16384, len(body) - sent)
                if room <= 0:
                    break
                connection.send_data(1, body[sent:sent + room], end_stream=sent + room == len(body))
                sent += room
            sock.sendall(connection.data_to_send())
            data = sock.recv(65536)
            if not data:
                return "closed"
            for event in connection.receive_data(data):
                if isinstance(event, h2.events.ResponseReceived):
                    status = int(dict(event.headers)[":status"])
                elif isinstance(event, h2.events.DataReceived):
                    connection.acknowledge_received_data(event.flow_controlled_length, 1)
                elif isinstance(event, h2.events.StreamReset):
                    return status or "reset"
                elif isinstance(event, h2.events.StreamEnded):
                    return status
                elif isinstance(event, h2.events.ConnectionTerminated):
                    return status or "closed"


JSON_FIELD = [("content-type", "application/json")]
OVER_LIMIT_BODY = b'{"task": "' + b"a" * MAX_BODY + b'"}'


@pytest.mark.parametrize(
    "method, extra, body, outcomes",
    [
        ("GET", [("x-filler", "a" * (17 * 1024))], None, {431, "reset"}),
        ("GET", [("x-filler-%d" % n, "f" * 60) for n in range(300)], None, {431, "reset"}),
        ("POST", JSON_FIELD, OVER_LIMIT_BODY, {413}),
        ("POST", JSON_FIELD + [("content-length", str(len(OVER_LIMIT_BODY)))], OVER_LIMIT_BODY,
         {413}),
    ],
    ids=["one-long-header", "many-headers", "streamed-body", "declared-body"],
)
def test_oversized_http2_requests_are_refused_every_time(victim, method, extra, body, outcomes):
    headers = h2_request_headers(victim.port, method,
                                 "/api/v1/health" if method == "GET" else "/api/v1/sessions", extra)
    for _ in range(3):
        assert h2_exchange(victim.port, headers, body) in outcomes
    assert_still_serving(victim)


# ---- broken HTTP/2 ---------------------------------------------------------------------------------

DATA, HEADERS, SETTINGS, PING, WINDOW_UPDATE, CONTINUATION = 0, 1, 4, 6, 8, 9
END_STREAM, END_HEADERS = 0x1, 0x4
PROTOCOL_ERROR, FRAME_SIZE_ERROR, COMPRESSION_ERROR = 0x1, 0x6, 0x9


def answered_on_stream_1(sock, port):
    """Sends GET /api/v1/health as stream 1 on an opened raw connection; whether it is answered."""
    encoder = h2_client()  # only its header encoder is used, as this connection's first request
    encoder.send_headers(1, h2_request_headers(port, "GET", "/api/v1/health"), end_stream=True)
    sock.sendall(encoder.data_to_send()[len(PREFACE):])

    def answered(frames):
        return any(kind == HEADERS and stream == 1 for kind, _, stream, _ in frames)

    frames, _ = read_frames(sock, until=answered)
    return answered(frames)


def opened_h2(port):
    """A raw HTTP/2 connection past the preface and both SETTINGS, the server's frames read."""
    sock = connect(port)
    sock.sendall(PREFACE + frame(SETTINGS, 0, 0, b""))
    sock.settimeout(REPLY)
    data = b""
    while not any(kind == SETTINGS and not flags & 1 for kind, flags, _, _ in parse_frames(data)):
        chunk = sock.recv(65536)
        assert chunk, "closed before the server's SETTINGS"
        data += chunk
    sock.sendall(frame(SETTINGS, 1, 0, b""))  # acknowledge the server's
    return sock


@pytest.mark.parametrize(
    "bad_frame, error",
    [
        (frame(DATA, 0, 0, b"data"), PROTOCOL_ERROR),
        (frame(HEADERS, END_HEADERS | END_STREAM, 1, b"\xff" * 7), COMPRESSION_ERROR),
        (frame(HEADERS, END_HEADERS | END_STREAM, 2, b""), PROTOCOL_ERROR),  # client ids are odd
        # Longer than SETTINGS_MAX_FRAME_SIZE (16384); only its start is sent.
        (frame(DATA, 0, 1, b"d" * 64, length=70000), FRAME_SIZE_ERROR),
        (frame(SETTINGS, 0, 0, b"\x00\x04\x00"), FRAME_SIZE_ERROR),  # not a multiple of 6
        (frame(SETTINGS, 0, 1, b""), PROTOCOL_ERROR),  # SETTINGS belong to the connection
        (frame(PING, 0, 1, bytes(8)), PROTOCOL_ERROR),
        (frame(PING, 0, 0, bytes(5)), FRAME_SIZE_ERROR),
        (frame(WINDOW_UPDATE, 0, 0, bytes(4)), PROTOCOL_ERROR),  # a zero increment
        (frame(CONTINUATION, END_HEADERS, 1, b"\x82"), PROTOCOL_ERROR),  # no HEADERS before it
        (frame(RST_STREAM, 0, 0, bytes(4)), PROTOCOL_ERROR),
        (frame(GOAWAY, 0, 1, bytes(8)), PROTOCOL_ERROR),
    ],
    ids=["data-on-stream-0", "garbage-hpack", "even-stream", "oversized-frame",
         "short-settings", "settings-on-stream", "ping-on-stream", "short-ping",
         "zero-window-update", "lone-continuation", "reset-stream-0", "goaway-on-stream"],
)
def test_broken_http2_frame_ends_that_connection_only(victim, bad_frame, error):
    bystander = opened_h2(victim.port)
    with opened_h2(victim.port) as sock:
        sock.sendall(bad_frame)
        frames, closed = read_frames(sock)
    assert goaway_error(frames) == error, frames
    assert closed
    # A connection opened before the fault is served as well as new ones.
    with bystander:
        assert answered_on_stream_1(bystander, victim.port)
    assert_still_serving(victim)


FLOOD_PAIRS = 2000
FLOOD_BATCH = 100


def test_flood_of_stream_resets_leaves_others_served(victim):
    """Opens and at once resets stream after stream on one connection. The server may give up on
    that connection (GOAWAY or close); a connection opened beforehand must still be served."""
    bystander = opened_h2(victim.port)
    connection = h2_client()
    flooder = connect(victim.port)
    flooder.settimeout(0.05)
    sent = 0
    ended = False
    headers = h2_request_headers(victim.port, "GET", "/api/v1/sessions")
    while sent < FLOOD_PAIRS and not ended:
        for _ in range(FLOOD_BATCH):
            stream_id = connection.get_next_available_stream_id()
            connection.send_headers(stream_id, headers, end_stream=True)
            connection.reset_stream(stream_id)
            sent += 1
        try:
            flooder.sendall(connection.data_to_send())
        except (BrokenPipeError, ConnectionResetError):
            break
        # Keep reading so that the server is never held up by a full socket.
        try:
            while True:
                data = flooder.recv(1 << 20)
                if not data:
                    ended = True
                    break
                connection.receive_data(data)
        except socket.timeout:
            pass
        except (ConnectionResetError, h2.exceptions.ProtocolError):
            ended = True
    flooder.close()
    with bystander:
        assert answered_on_stream_1(bystander, victim.port)
    assert_still_serving(victim)


# ---- broken WebSocket ------------------------------------------------------------------------------

WS_PROTOCOL_ERROR, WS_INVALID_DATA, WS_TOO_BIG = 1002, 1007, 1009  # close codes


@pytest.mark.parametrize("subscribed", [False, True], ids=["waiting", "subscribed"])
@pytest.mark.parametrize(
    "bad_frame, code",
    [
        (ws_frame(WS_TEXT, b'{"action": "pause"}', masked=False), WS_PROTOCOL_ERROR),
        (ws_frame(WS_TEXT, b"{}", rsv=0b100), WS_PROTOCOL_ERROR),
        (ws_frame(0x3, b"reserved"), WS_PROTOCOL_ERROR),
        (ws_frame(0xB, b"reserved control"), WS_PROTOCOL_ERROR),
        (ws_frame(WS_PING, b"p" * 126), WS_PROTOCOL_ERROR),
        (ws_frame(WS_PING, b"p", fin=False), WS_PROTOCOL_ERROR),
        (ws_frame(0x0, b"a continuation of nothing"), WS_PROTOCOL_ERROR),
        (ws_frame(WS_TEXT, b'{"action": "\xff\xfe"}'), WS_INVALID_DATA),
        (ws_frame(WS_TEXT, b"x" * (64 * 1024 + 1)), WS_TOO_BIG),
    ],
    ids=["unmasked", "reserved-bit", "data-opcode-3", "control-opcode-11", "long-ping",
         "fragmented-ping", "lone-continuation", "invalid-utf8", "over-64KiB"],
)
def test_broken_websocket_frame_ends_that_connection_only(victim, bad_frame, code, subscribed):
    session_id = next(iter(victim.session_ids))
    bystander = websocket_subscribe(victim.port, session_id)
    sock = websocket_subscribe(victim.port, session_id) if subscribed else \
        websocket_open(victim.port)
    with sock:
        sock.sendall(bad_frame)
        ending = ws_ending(sock)
    assert ending == code
    with bystander:
        # The bystander is still subscribed: its pings are answered.
        bystander.sendall(ws_frame(WS_PING, b"still there?"))
        bystander.settimeout(REPLY)
        assert ws_read_frame(bystander) == (WS_PONG, b"still there?")
    assert_still_serving(victim)


# ---- requests that never finish -------------------------------------------------------------------

REQUEST_DEADLINE = 30.0  # a request must have arrived whole this long after it began


class Stalled:
    """One unfinished request per protocol, each on its own connection."""

    def __init__(self, victim):
        self.started = time.monotonic()
        self.sockets = {}
        for protocol, partial in (("HTTP/1.1", h1_headers_half), ("HTTP/2", h2_headers_open)):
            sock = connect(victim.port)
            sock.sendall(partial(victim.port))
            self.sockets[protocol] = sock

    def close(self):
        for sock in self.sockets.values():
            sock.close()


@pytest.fixture(scope="module", autouse=True)
def stalled(victim):
    """Requests begun when this module starts and never finished. The case that looks at them
    runs near the end, so that waiting for the server's deadline mostly overlaps the others."""
    requests = Stalled(victim)
    yield requests
    requests.close()


@pytest.mark.parametrize(
    "protocol",
    ["HTTP/1.1", "HTTP/2"],
)
def test_request_never_finished_is_dropped_after_the_deadline(victim, stalled, protocol):
    sock = stalled.sockets[protocol]
    try:
        remaining = stalled.started + REQUEST_DEADLINE + REPLY - time.monotonic()
        assert closed_by_peer(sock, max(remaining, 1.0))
    finally:
        sock.close()
    assert_still_serving(victim)


# ---- after all the faults --------------------------------------------------------------------------

def test_process_is_alive_and_released_every_connection(victim):
    """Runs last in this module: whatever the cases above opened, the server let go of it."""
    assert_still_serving(victim)
    assert_descriptors_released(victim)
