#!/usr/bin/env python3
"""Writes the seed inputs of the HTTP/2 fuzz target to fuzz/corpus/http2/.

Each seed is what a client sends after the connection preface (the target
writes the preface itself, and an empty SETTINGS frame when the seed does not
begin with one). Header blocks use HPACK literal fields without indexing
(new names), apart from the seeds that show the static table, so every
request decodes on its own.

    python3 fuzz/make_http2_seeds.py
"""

import pathlib
import struct

OUT = pathlib.Path(__file__).resolve().parent / "corpus" / "http2"

DATA, HEADERS, PRIORITY, RST_STREAM, SETTINGS, PUSH_PROMISE, PING, GOAWAY, WINDOW_UPDATE, \
    CONTINUATION = range(10)
END_STREAM = 0x1
ACK = 0x1
END_HEADERS = 0x4
PADDED = 0x8
PRIORITY_FLAG = 0x20

SETTINGS_HEADER_TABLE_SIZE = 0x1
SETTINGS_ENABLE_PUSH = 0x2
SETTINGS_MAX_CONCURRENT_STREAMS = 0x3
SETTINGS_INITIAL_WINDOW_SIZE = 0x4
SETTINGS_MAX_FRAME_SIZE = 0x5

CANCEL = 0x8
NO_ERROR = 0x0


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + \
        struct.pack(">I", stream) + payload


def settings(*pairs):
    return frame(SETTINGS, 0, 0, b"".join(struct.pack(">HI", key, value) for key, value in pairs))


SETTINGS_ACK = frame(SETTINGS, ACK, 0)


def hpack_int(value, prefix_bits, first=0):
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first | value])
    out = [first | limit]
    value -= limit
    while value >= 128:
        out.append(value % 128 + 128)
        value //= 128
    out.append(value)
    return bytes(out)


def literal(name, value):
    """A literal field without indexing, with a new name."""
    name, value = name.encode(), value.encode()
    return b"\x00" + hpack_int(len(name), 7) + name + hpack_int(len(value), 7) + value


def request_block(method, path, *fields, authority="127.0.0.1"):
    block = literal(":method", method) + literal(":scheme", "http") + \
        literal(":authority", authority) + literal(":path", path)
    for name, value in fields:
        block += literal(name, value)
    return block


def headers(stream, block, end_stream=True):
    return frame(HEADERS, END_HEADERS | (END_STREAM if end_stream else 0), stream, block)


def data(stream, payload, end_stream=True):
    return frame(DATA, END_STREAM if end_stream else 0, stream, payload)


def get(stream, path, *fields):
    return headers(stream, request_block("GET", path, *fields))


JSON = ("content-type", "application/json")
SESSION = b'{"task":"fuzz the server","agent_type":"solo","preset":"solo"}'

SEEDS = {
    # The exchanges a browser makes.
    "get_health": settings() + SETTINGS_ACK + get(1, "/api/v1/health"),
    "post_session": settings(
        (SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20)) + SETTINGS_ACK +
    headers(1, request_block("POST", "/api/v1/sessions", JSON,
                             ("content-length", str(len(SESSION)))), end_stream=False) +
    data(1, SESSION),
    "ping": settings() + frame(PING, 0, 0, b"kelto-01") + get(1, "/api/v1/status"),
    "rst_stream": settings() +
    headers(1, request_block("POST", "/api/v1/sessions", JSON), end_stream=False) +
    frame(RST_STREAM, 0, 1, struct.pack(">I", CANCEL)) + get(3, "/api/v1/health/readiness"),
    "window_update": settings((SETTINGS_INITIAL_WINDOW_SIZE, 16)) + get(1, "/api/v1/sessions") +
    frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", 65535)) +
    frame(WINDOW_UPDATE, 0, 1, struct.pack(">I", 65535)),
    "goaway": settings() + get(1, "/api/v1/health") +
    frame(GOAWAY, 0, 0, struct.pack(">II", 1, NO_ERROR)),
    # No SETTINGS first: the target puts an empty one in front.
    "no_settings": get(1, "/api/v1/harness"),
    # Several streams at once: HEAD, a preflight, a 404, a bad path segment,
    # the event stream of an unknown session, a refused body.
    "many_streams": settings((SETTINGS_MAX_CONCURRENT_STREAMS, 100)) +
    headers(1, request_block("HEAD", "/api/v1/health")) +
    headers(3, request_block("OPTIONS", "/api/v1/sessions", ("origin", "http://example.com"),
                             ("access-control-request-method", "POST"))) +
    get(5, "/api/v1/nothing-here") + get(7, "/api/v1/sessions/%FF") +
    get(9, "/api/v1/sessions/unknown/stream") +
    headers(11, request_block("POST", "/api/v1/sessions", ("content-type", "text/plain")),
            end_stream=False) + data(11, b"{}") +
    headers(13, request_block("POST", "/api/v1/sessions", JSON), end_stream=False) +
    data(13, b'{"task": [1, 2', end_stream=False) + data(13, b"]}"),
    # A header block split over CONTINUATION frames, and a query string.
    "continuation": settings() +
    frame(HEADERS, END_STREAM, 1, request_block("GET", "/api/v1/marketplace/search?q=a+b")[:20]) +
    frame(CONTINUATION, END_HEADERS, 1,
          request_block("GET", "/api/v1/marketplace/search?q=a+b")[20:]),
    # Trailers after the body end the request.
    "trailers": settings() +
    headers(1, request_block("POST", "/api/v1/skills/validate", JSON), end_stream=False) +
    data(1, b'{"name":"x"}', end_stream=False) +
    headers(1, literal("x-checksum", "none")),
    # Padding and priority, which the transport must strip.
    "padded_priority": settings() +
    frame(HEADERS, END_HEADERS | PADDED | PRIORITY_FLAG, 1,
          b"\x04" + struct.pack(">IB", 0, 15) + request_block(
              "PUT", "/api/v1/harness", JSON) + b"\x00" * 4) +
    frame(PRIORITY, 0, 1, struct.pack(">IB", 0, 200)) +
    frame(DATA, END_STREAM | PADDED, 1, b"\x02" + b'{"preset":"solo"}' + b"\x00\x00"),
    # The static table: :method GET (2), :scheme http (6), :path / (4).
    "indexed_root": settings((SETTINGS_HEADER_TABLE_SIZE, 0), (SETTINGS_ENABLE_PUSH, 0)) +
    headers(1, b"\x82\x86\x84" + literal(":authority", "localhost")),
    # A small window and frame size: the body leaves in pieces.
    "small_window": settings((SETTINGS_INITIAL_WINDOW_SIZE, 1), (SETTINGS_MAX_FRAME_SIZE, 16384)) +
    get(1, "/api/v1/compliance/frameworks") + frame(WINDOW_UPDATE, 0, 1, struct.pack(">I", 100)),
    # The WebSocket path over HTTP/2 is not an upgrade.
    "ws_path": settings() + get(1, "/ws"),
}


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, seed in SEEDS.items():
        (OUT / name).write_bytes(seed)


if __name__ == "__main__":
    main()
