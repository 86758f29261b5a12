"""What one client can hold of a server: the sessions it keeps running are capped, and a
session whose agent goes quiet ends."""

import contextlib
import json
import os
import socket
import time
import uuid
from concurrent.futures import ThreadPoolExecutor

import httpx
import pytest

from server_helpers import json_answer, start_server

LIVE = {"live": True, "task": "t"}


def chat_trace():
    """An OTLP/JSON export of one model call of a conversation that has not ended."""
    trace = os.urandom(16).hex()
    attributes = [{"key": "gen_ai.operation.name", "value": {"stringValue": "chat"}},
                  {"key": "gen_ai.conversation.id", "value": {"stringValue": trace}},
                  {"key": "gen_ai.usage.input_tokens", "value": {"intValue": "10"}}]
    span = {"traceId": trace, "spanId": os.urandom(8).hex(), "name": "chat m", "kind": 3,
            "startTimeUnixNano": "1700000000000000000", "endTimeUnixNano": "1700000001000000000",
            "attributes": attributes}
    return {"resourceSpans": [{"resource": {"attributes": []},
                               "scopeSpans": [{"scope": {"name": "t"}, "spans": [span]}]}]}


def hook_call(client, session):
    body = {"session_id": session, "hook_event_name": "PreToolUse", "cwd": "/tmp",
            "tool_name": "Bash", "tool_input": {"command": "ls"}, "tool_use_id": "t1"}
    return client.post("/api/v1/hooks/claude-code", json=body)


@contextlib.contextmanager
def served(**options):
    """A client of a fresh server started with `options` (serve's), stopped after."""
    server = start_server(**options)
    try:
        with httpx.Client(base_url=server.base_url, timeout=60) as client:
            yield client
    finally:
        server.stop()


@pytest.fixture
def capped():
    with served(max_sessions=3) as client:
        yield client


def test_past_the_cap_new_live_sessions_are_refused_and_nothing_else_is_lost(capped):
    running = [json_answer(capped.post("/api/v1/sessions", json=LIVE))["id"] for _ in range(3)]
    refused = capped.post("/api/v1/sessions", json=LIVE)
    assert refused.status_code == 429 and "too many sessions running" in refused.text

    hook = hook_call(capped, "cc-" + uuid.uuid4().hex)
    assert hook.status_code == 429 and "too many sessions running" in hook.json()["error"]
    otlp = capped.post("/v1/traces", json=chat_trace())
    assert otlp.status_code == 429 and otlp.headers["retry-after"].isdigit()

    # The sessions running go on; one that ends makes room.
    ended = {"type": "completed", "agent_id": "agent", "summary": "done"}
    for session in running:
        assert json_answer(capped.get(f"/api/v1/sessions/{session}"))["status"] == "running"
    json_answer(capped.post(f"/api/v1/sessions/{running[0]}/events", json=ended))
    assert hook_call(capped, "cc-" + uuid.uuid4().hex).status_code == 200
    assert capped.post("/api/v1/sessions", json=LIVE).status_code == 429
    # Simulated runs end by themselves and are not capped.
    assert capped.post("/api/v1/sessions", json={"task": "t"}).status_code == 200


def wait_for(check, seconds=20.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if (found := check()) is not None:
            return found
        time.sleep(0.05)
    raise AssertionError("not seen in time")


@pytest.fixture
def quickly_idle():
    with served(idle_timeout=0.5) as client:
        yield client


def test_a_live_session_whose_agent_goes_quiet_ends_as_failed(quickly_idle):
    client = quickly_idle
    quiet = json_answer(client.post("/api/v1/sessions", json=LIVE))["id"]
    assistant = "cc-" + uuid.uuid4().hex
    assert hook_call(client, assistant).status_code == 200
    assert client.post("/v1/traces", json=chat_trace()).status_code == 200

    def ended(session):
        shown = json_answer(client.get(f"/api/v1/sessions/{session}"))
        return shown if shown["status"] != "running" else None

    shown = wait_for(lambda: ended(quiet))
    assert shown["status"] == "failed" and shown["result"]["success"] is False
    audit = json_answer(client.get(f"/api/v1/sessions/{quiet}/audit"))["events"]
    assert audit[-1]["type"] == "failed" and audit[-1]["error"] == "no events for 1 s"
    listed = json_answer(client.get("/api/v1/sessions?limit=1000"))["sessions"]
    for source in ("hook", "otlp"):
        session = next(entry["id"] for entry in listed if entry.get("source") == source)
        assert wait_for(lambda: ended(session))["status"] == "failed"
    # The assistant's next call starts a new session, judged from that call on.
    assert hook_call(client, assistant).status_code == 200
    listed = json_answer(client.get("/api/v1/sessions?limit=1000"))["sessions"]
    assert [entry["status"] for entry in listed if entry.get("source") == "hook"] == [
        "running", "failed"]


def test_an_agent_that_keeps_reporting_is_not_ended(quickly_idle):
    client = quickly_idle
    session = json_answer(client.post("/api/v1/sessions", json=LIVE))["id"]
    thinking = {"type": "thinking_delta", "agent_id": "agent", "text": "still here"}
    for _ in range(8):
        json_answer(client.post(f"/api/v1/sessions/{session}/events", json=thinking))
        time.sleep(0.15)
    assert json_answer(client.get(f"/api/v1/sessions/{session}"))["status"] == "running"


@pytest.mark.parametrize("value, error", [(0, ValueError), (-1, ValueError), ("1", TypeError),
                                          (True, TypeError), (float("nan"), ValueError)])
def test_serve_refuses_a_bad_idle_timeout(value, error):
    import kelto_sdk
    with pytest.raises(error, match="idle_timeout"):
        kelto_sdk.serve(0, idle_timeout=value)


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise AssertionError("no VmRSS")


def spans_of_other_work(count):
    """An OTLP/JSON export of HTTP client spans: decoded whole, and nothing to record."""
    attributes = [{"key": "http.request.method", "value": {"stringValue": "GET"}},
                  {"key": "url.full", "value": {"stringValue": "http://example.test/" + "a" * 120}}]
    spans = [{"traceId": os.urandom(16).hex(), "spanId": os.urandom(8).hex(), "name": "GET",
              "kind": 3, "startTimeUnixNano": "1700000000000000000",
              "endTimeUnixNano": "1700000001000000000", "attributes": attributes}
             for _ in range(count)]
    return json.dumps({"resourceSpans": [{"resource": {"attributes": []}, "scopeSpans": [
        {"scope": {"name": "http"}, "spans": spans}]}]}).encode()


@pytest.mark.skipif("san.so" in os.environ.get("LD_PRELOAD", ""),
                    reason="a sanitizer's allocator keeps what was freed, in quarantine")
def test_memory_large_requests_used_is_given_back():
    server = start_server()
    try:
        body = spans_of_other_work(36000)  # about 15 MiB
        with httpx.Client(base_url=server.base_url, timeout=60) as client:
            assert client.get("/api/v1/health").status_code == 200
            before = rss_mib(server.proc.pid)

            def export(_):
                with httpx.Client(base_url=server.base_url, timeout=120) as own:
                    return own.post("/v1/traces", content=body,
                                    headers={"content-type": "application/json"}).status_code

            with ThreadPoolExecutor(15) as pool:
                statuses = list(pool.map(export, range(15)))
            # Those past the bound on large bodies held at once are told to come back.
            assert set(statuses) <= {200, 503} and statuses.count(200) >= 8
            assert client.get("/api/v1/health").status_code == 200
        assert rss_mib(server.proc.pid) < before + 100
    finally:
        server.stop()


def test_a_live_sessions_kept_events_are_bounded_in_bytes_and_say_what_was_let_go(server_client):
    client = server_client
    session = json_answer(client.post("/api/v1/sessions", json=LIVE))["id"]
    text = "x" * (64 * 1024)
    said = {"type": "thinking_delta", "agent_id": "agent", "text": text}
    for _ in range(20):  # 600 events of 64 KiB: past the 32 MiB a session keeps
        json_answer(client.post(f"/api/v1/sessions/{session}/events", json=[said] * 30))
    audit = json_answer(client.get(f"/api/v1/sessions/{session}/audit"))
    assert audit["count"] + audit["events_let_go"] == 600
    assert 400 < audit["count"] < 600
    replay = json_answer(client.get(f"/api/v1/sessions/{session}/audit/replay"))
    assert replay["events_let_go"] == audit["events_let_go"]
    assert len(replay["timeline"]) == audit["count"]
    exported = json_answer(client.get(f"/api/v1/sessions/{session}/audit/export"))
    assert (exported["events"], exported["events_let_go"]) == (600, audit["events_let_go"])

    # A text past 64 KiB is kept cut, saying how much was left out.
    longer = {"type": "thinking_delta", "agent_id": "agent", "text": text + "tail"}
    json_answer(client.post(f"/api/v1/sessions/{session}/events", json=longer))
    kept = json_answer(client.get(f"/api/v1/sessions/{session}/audit"))["events"][-1]["text"]
    assert kept == text + "… [4 more bytes not kept]"


@pytest.fixture
def server_client():
    with served() as client:
        yield client


def test_large_bodies_held_at_once_are_bounded_and_the_next_is_told_to_come_back(server_client):
    client = server_client
    port = int(str(client.base_url).rstrip("/").rsplit(":", 1)[1])
    sixteen_mib = 16 * 1024 * 1024
    head = ("POST /v1/traces HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            f"Content-Length: {sixteen_mib}\r\n\r\n").encode()
    held = []
    try:
        for _ in range(8):  # 128 MiB of exports announced and not yet sent
            sock = socket.create_connection(("127.0.0.1", port))
            sock.sendall(head + b"{")
            held.append(sock)
        time.sleep(0.3)
        refused = client.post("/v1/traces", content=b"{" + b" " * (4 * 1024 * 1024) + b"}",
                              headers={"content-type": "application/json"})
        assert refused.status_code == 503 and refused.headers["retry-after"] == "1"
        # Requests under 2 MiB, exports and hook calls too, are not held back.
        assert client.get("/api/v1/health").status_code == 200
        assert client.post("/v1/traces", json={"resourceSpans": []}).status_code == 200
    finally:
        for sock in held:
            sock.close()
    time.sleep(0.3)
    again = client.post("/v1/traces", json={"resourceSpans": []})
    assert again.status_code == 200
