"""Live sessions over HTTP/1.1 and HTTP/2: an agent running elsewhere reports its events and
gets verdicts back; its listeners see the events as they come."""

import json

import pytest
from websockets.sync.client import connect as ws_connect

from server_helpers import json_answer

KEY_COMMAND = {"type": "tool_call_start", "agent_id": "agent", "tool": "Bash",
               "args": {"command": "cat <<EOF\n-----BEGIN RSA PRIVATE KEY-----\nEOF"}}
THINKING = {"type": "thinking_delta", "agent_id": "agent", "text": "plan the deploy"}
COMPLETED = {"type": "completed", "agent_id": "agent", "summary": "done"}
VERDICT_KEYS = {"accepted", "commands", "context", "decision", "detections", "interventions",
                "reason"}
SIMULATED_KEYS = {"agent_type", "id", "preset", "status", "task"}


def post_json(client, path, body, content_type="application/json"):
    text = body if isinstance(body, str) else json.dumps(body)
    return client.post(path, content=text.encode(), headers={"content-type": content_type})


@pytest.fixture
def create_live(client):
    """Creates live sessions on the shared server and deletes them after the test, so none is
    left running for the tests that follow."""
    made = []

    def create(**settings):
        created = json_answer(post_json(client, "/api/v1/sessions", {"live": True, **settings}))
        assert created["status"] == "running" and created["live"] is True
        assert set(created) == SIMULATED_KEYS | {"live"}
        made.append(created["id"])
        return created["id"]

    yield create
    for session in made:
        json_answer(client.delete("/api/v1/sessions/" + session))


def events_path(session):
    return f"/api/v1/sessions/{session}/events"


def view(client, session):
    return json_answer(client.get("/api/v1/sessions/" + session))


def kinds(verdict):
    return [detection["kind"] for detection in verdict["detections"]]


def test_a_live_agent_is_stopped_paused_and_ended(client, create_live):
    session = create_live(task="deploy the service", decisions={"loop": "deny"})
    assert view(client, session)["status"] == "running"

    verdict = json_answer(post_json(client, events_path(session), [THINKING, KEY_COMMAND]))
    assert set(verdict) == VERDICT_KEYS
    assert verdict["decision"] == "deny" and "secret_leak" in kinds(verdict)
    assert verdict["accepted"] == 2 and verdict["commands"] == []

    paused = json_answer(client.post(f"/api/v1/sessions/{session}/pause"))
    assert paused == {"paused": session, "status": "ok"}
    assert view(client, session)["status"] == "paused"
    ndjson = json.dumps(THINKING) + "\n" + json.dumps(THINKING) + "\n"
    verdict = json_answer(post_json(client, events_path(session), ndjson, "application/x-ndjson"))
    assert verdict["commands"] == ["pause"] and verdict["accepted"] == 2
    assert json_answer(client.post(f"/api/v1/sessions/{session}/resume"))["status"] == "ok"
    assert view(client, session)["status"] == "running"

    json_answer(post_json(client, events_path(session), COMPLETED))
    shown = view(client, session)
    assert shown["status"] == "completed" and shown["result"]["success"] is True
    assert shown["completed_at"] is not None and shown["event_count"] == 5
    audit = json_answer(client.get(f"/api/v1/sessions/{session}/audit"))
    assert [event["type"] for event in audit["events"]] == [
        "thinking_delta", "tool_call_start", "thinking_delta", "thinking_delta", "completed"]
    assert json_answer(post_json(client, events_path(session), THINKING)) == {
        "error": "session has ended", "id": session}


@pytest.mark.parametrize("body, content_type, index, member", [
    ([THINKING, {"type": "nope", "agent_id": "a"}], "application/json", 1, "type"),
    ({"type": "tool_call_start", "agent_id": "a", "tool": "Bash"}, "application/json", 0, "args"),
    (json.dumps(THINKING) + "\n" + json.dumps({"type": "started", "task": "t"}),
     "application/x-ndjson", 1, "agent_id"),
    ([COMPLETED, THINKING], "application/json", 1, "type"),
], ids=["unknown type", "missing args", "ndjson line", "after the end"])
def test_a_bad_event_refuses_the_batch_and_records_nothing(client, create_live, body,
                                                           content_type, index, member):
    session = create_live()
    answer = post_json(client, events_path(session), body, content_type)
    assert answer.status_code == 400
    refusal = answer.json()
    assert refusal["index"] == index and refusal["member"] == member
    assert f"event {index}" in refusal["error"]
    shown = view(client, session)
    assert shown["event_count"] == 0 and shown["status"] == "running"


def test_bad_settings_and_bodies_are_refused(client, create_live):
    answer = post_json(client, "/api/v1/sessions", {"live": True, "detectors": ["no_such"]})
    assert answer.status_code == 400 and "no_such" in answer.text
    answer = post_json(client, "/api/v1/sessions",
                       {"live": True, "decisions": {"loop": "maybe"}})
    assert answer.status_code == 400 and "decisions.loop" in answer.text
    session = create_live()
    assert post_json(client, events_path(session), THINKING, "text/plain").status_code == 415


def test_unknown_and_simulated_sessions_answer_as_lookups_do(client):
    simulated = json_answer(post_json(client, "/api/v1/sessions", {"task": "t"}))["id"]
    assert json_answer(post_json(client, events_path("nope"), THINKING)) == {
        "error": "session not found", "id": "nope"}
    assert json_answer(post_json(client, events_path(simulated), THINKING)) == {
        "error": "session is not live", "id": simulated}


def test_a_post_without_live_is_unchanged(client):
    for body in ({"task": "t", "preset": "crewai"}, {"task": "t", "live": False}):
        created = json_answer(post_json(client, "/api/v1/sessions", body))
        assert set(created) == SIMULATED_KEYS and created["status"] == "running"
        shown = view(client, created["id"])
        assert shown["status"] == "completed" and shown["event_count"] == 0
        assert "live" not in shown
        assert json_answer(client.post(f"/api/v1/sessions/{created['id']}/pause")) == {
            "paused": created["id"], "status": "channel_full"}


def test_the_session_list_marks_live_sessions(client, create_live):
    live = create_live(task="listed live")
    simulated = json_answer(post_json(client, "/api/v1/sessions", {"task": "listed"}))["id"]
    sessions = json_answer(client.get("/api/v1/sessions"))["sessions"]
    listed = {entry["id"]: entry for entry in sessions}
    assert listed[live]["live"] is True
    assert "live" not in listed[simulated]
    assert view(client, live)["live"] is True


def test_stream_and_websocket_listeners_get_the_events(server, client, create_live):
    session = create_live()
    url = server.base_url.replace("http://", "ws://") + "/ws"
    with ws_connect(url, open_timeout=10) as socket, \
            client.stream("GET", f"/api/v1/sessions/{session}/stream") as stream:
        assert stream.status_code == 200
        socket.send(json.dumps({"action": "subscribe", "session_id": session}))
        assert json.loads(socket.recv(timeout=5))["event"] == "subscribed"
        json_answer(post_json(client, events_path(session), [THINKING, KEY_COMMAND]))
        received = [json.loads(socket.recv(timeout=5)) for _ in range(2)]
        assert [event["type"] for event in received] == ["thinking_delta", "tool_call_start"]
        streamed = []
        for line in stream.iter_lines():
            if line.startswith("data: "):
                streamed.append(json.loads(line[len("data: "):]))
            if len(streamed) == 2:
                break
        assert streamed == received
