#!/usr/bin/env python3
"""Writes the seed inputs of the WebSocket fuzz target to fuzz/corpus/websocket/.

Each seed is what a client sends after its upgrade to /ws was accepted: masked
frames (the target makes the upgrade itself). The store the target runs with
holds one session, "s-1".

    python3 fuzz/make_websocket_seeds.py
"""

import pathlib
import struct

OUT = pathlib.Path(__file__).resolve().parent / "corpus" / "websocket"

CONTINUATION, TEXT, BINARY, CLOSE, PING, PONG = 0x0, 0x1, 0x2, 0x8, 0x9, 0xA
MASK = b"\x37\xfa\x21\x3d"


def frame(opcode, payload=b"", fin=True, mask=MASK):
    first = (0x80 if fin else 0) | opcode
    size = len(payload)
    masked = 0x80 if mask else 0
    if size < 126:
        header = bytes([first, masked | size])
    elif size < 65536:
        header = bytes([first, masked | 126]) + struct.pack(">H", size)
    else:
        header = bytes([first, masked | 127]) + struct.pack(">Q", size)
    if not mask:
        return header + payload
    return header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def text(message, **options):
    return frame(TEXT, message.encode() if isinstance(message, str) else message, **options)


def close(code=1000, reason=b""):
    return frame(CLOSE, struct.pack(">H", code) + reason)


SUBSCRIBE = text('{"action":"subscribe","session_id":"s-1"}')

SEEDS = {
    "subscribe_pause_resume_unsubscribe": SUBSCRIBE + text('{"action":"pause"}') +
    text('{"action":"resume"}') + text('{"action":"unsubscribe"}') + close(),
    "subscribe_unknown_session": text('{"action":"subscribe","session_id":"nobody"}') +
    text('{"action":"pause"}') + close(1001, b"going away"),
    "not_a_subscription": text('{"action":"pause"}') + text('{"session_id":1}') +
    text("[]") + SUBSCRIBE,
    "garbage_json": text('{"action":') + text("not json at all") + SUBSCRIBE +
    text('{"action":"subscribe"') + text("{}"),
    "ping_pong": frame(PING, b"are you there") + frame(PONG, b"unasked") + SUBSCRIBE +
    frame(PING) + close(),
    "close_only": close(),
    "close_empty": frame(CLOSE),
    "binary": frame(BINARY, b"\x00\x01\x02\xff") + SUBSCRIBE + frame(BINARY, b"ends the session"),
    # One subscribe message in three fragments, a ping between them.
    "fragmented": text('{"action":"sub', fin=False) +
    frame(CONTINUATION, b'scribe","session_id"', fin=False) + frame(PING, b"mid") +
    frame(CONTINUATION, b':"s-1"}') + text('{"action":"unsubscribe"}'),
    # Frames a client must not send.
    "unmasked": text('{"action":"subscribe","session_id":"s-1"}', mask=None),
    "reserved_bits": bytes([0xC1, 0x80]) + MASK,
    "bad_utf8": SUBSCRIBE + text(b'{"action":"\xff\xfe"}'),
    "long_message": text('{"action":"subscribe","session_id":"' + "x" * 300 + '"}'),
    "control_too_long": frame(PING, b"p" * 126),
    "close_bad_code": frame(CLOSE, struct.pack(">H", 1005)),
    "declared_huge": bytes([0x81, 0xFF]) + struct.pack(">Q", 1 << 40) + MASK + b"{}",
}


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, seed in SEEDS.items():
        (OUT / name).write_bytes(seed)


if __name__ == "__main__":
    main()
