"""What one client can hold of a server: the sessions it keeps running are capped, and a
session whose agent goes quiet ends."""

import json
import os
import uuid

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


@pytest.fixture
def capped():
    server = start_server(max_sessions=3)
    with httpx.Client(base_url=server.base_url, timeout=30) as client:
        yield client
    server.stop()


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
