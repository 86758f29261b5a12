"""Live sessions over HTTP/1.1 and HTTP/2: an agent running elsewhere reports its events and
gets verdicts back; its listeners see the events as they come."""

import json
import threading
from concurrent.futures import ThreadPoolExecutor

import httpx
import pytest
from websockets.sync.client import connect as ws_connect

from server_helpers import http_client, json_answer

KEY_COMMAND = {"type": "tool_call_start", "agent_id": "agent", "tool": "Bash",
               "args": {"command": "cat <<EOF\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\nEOF"}}
THINKING = {"type": "thinking_delta", "agent_id": "agent", "text": "plan the deploy"}
COMPLETED = {"type": "completed", "agent_id": "agent", "summary": "done"}
VERDICT_KEYS = {"accepted", "commands", "context", "decision", "detections", "held",
                "interventions", "last", "reason"}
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
    answer = post_json(client, "/api/v1/sessions", {"live": True, "source": "carrier pigeon"})
    assert answer.status_code == 400 and "source must be one of" in answer.text
    for budget in ("10", 0, -1.5):
        answer = post_json(client, "/api/v1/sessions", {"live": True, "budget_usd": budget})
        assert answer.status_code == 400 and "budget_usd" in answer.text
    session = create_live()
    assert post_json(client, events_path(session), THINKING, "text/plain").status_code == 415


def test_unknown_and_simulated_sessions_answer_as_lookups_do(client):
    simulated = json_answer(post_json(client, "/api/v1/sessions", {"task": "t"}))["id"]
    assert json_answer(post_json(client, events_path("nope"), THINKING)) == {
        "error": "session not found", "id": "nope"}
    assert json_answer(post_json(client, events_path(simulated), THINKING)) == {
        "error": "session is not live", "id": simulated}


def test_the_status_shown_is_the_last_command_told_under_any_interleaving(server, client,
                                                                         create_live):
    session = create_live(task="pause and resume at once")
    rounds, barrier = 200, threading.Barrier(3, timeout=30)

    def send(command):
        with httpx.Client(base_url=server.base_url, timeout=30) as own:
            for _ in range(rounds):
                barrier.wait()
                own.post(f"/api/v1/sessions/{session}/{command}")
                barrier.wait()

    senders = [threading.Thread(target=send, args=(command,)) for command in ("pause", "resume")]
    for sender in senders:
        sender.start()
    try:
        for _ in range(rounds):
            barrier.wait()
            barrier.wait()
            told = json_answer(post_json(client, events_path(session), THINKING))["commands"]
            assert sorted(told) == ["pause", "resume"]
            shown = view(client, session)["status"]
            assert shown == ("paused" if told[-1] == "pause" else "running"), told
    finally:
        barrier.abort()
        for sender in senders:
            sender.join()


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
    assert (listed[live]["live"], listed[live]["source"]) == (True, "api")
    assert "live" not in listed[simulated] and "source" not in listed[simulated]
    assert view(client, live)["live"] is True
    adapter = create_live(source="adapter")
    assert view(client, adapter)["source"] == "adapter"


def test_stream_and_websocket_listeners_get_the_events(server, client, create_live):
    session = create_live()
    url = server.base_url.replace("http://", "ws://") + "/ws"
    with ws_connect(url, open_timeout=10) as socket, \
            client.stream("GET", f"/api/v1/sessions/{session}/stream") as stream:
        assert stream.status_code == 200
        socket.send(json.dumps({"action": "subscribe", "session_id": session}))
        assert json.loads(socket.recv(timeout=5))["event"] == "subscribed"
        json_answer(post_json(client, events_path(session), [THINKING, KEY_COMMAND]))
        received = [json.loads(socket.recv(timeout=5)) for _ in range(3)]
        assert [message.get("type", message.get("event")) for message in received] == [
            "thinking_delta", "tool_call_start", "detection"]
        finding = received[2]
        assert finding["kind"] == "secret_leak" and finding["severity"] == "Critical"
        assert finding["agent_id"] == session and finding["payload"]
        streamed, named = [], None
        for line in stream.iter_lines():
            if line.startswith("event: "):
                named = line[len("event: "):]
            elif line.startswith("data: "):
                streamed.append((named, json.loads(line[len("data: "):])))
                named = None
            if len(streamed) == 3:
                break
        assert streamed == [(None, received[0]), (None, received[1]), ("detection", finding)]


USAGE = {"type": "token_usage", "agent_id": "agent", "input": 1_000_000, "output": 100_000,
         "cache_read": 0, "cache_write": 0, "model": "claude-sonnet-4"}
FAILED_READ = {"type": "tool_call_end", "agent_id": "agent", "tool": "Read",
               "result": {"content": "no such file", "is_error": True, "duration_ms": 3,
                          "token_count": 0}}


def by_session(listing, key, session):
    return next(element for element in json_answer(listing)[key]
                if element["session_id"] == session)


def test_analytics_and_health_count_a_live_session(client, create_live):
    session = create_live(task="deploy the service")
    shown = view(client, session)
    assert shown["health_score"] is None
    assert all(element["session_id"] != session for element in
               json_answer(client.get("/api/v1/analytics/health"))["health_trend"])

    json_answer(post_json(client, events_path(session), [USAGE, FAILED_READ, KEY_COMMAND]))
    tokens = by_session(client.get("/api/v1/analytics/tokens"), "tokens", session)
    assert tokens["tokens"] == 1_100_000 and tokens["status"] == "running"
    # Sonnet's list prices: 3 dollars a million input tokens, 15 a million output.
    cost = by_session(client.get("/api/v1/analytics/costs"), "costs", session)
    assert cost["cost"] == pytest.approx(3.0 + 1.5)
    overview = json_answer(client.get("/api/v1/analytics/overview"))
    assert overview["total_tokens"] >= 1_100_000 and overview["total_cost"] >= 4.5
    assert overview["avg_health"] < 1.0

    health = view(client, session)["health_score"]
    assert health["agent_id"] == session and health["trend"] == "Degrading"
    assert health["dimensions"]["security"] == 0.5  # one Critical finding
    assert health["dimensions"]["reliability"] == 0.0  # the only tool call failed
    assert health["dimensions"]["communication"] is None
    assert 0.0 < health["overall"] < 1.0
    trend = by_session(client.get("/api/v1/analytics/health"), "health_trend", session)
    assert trend == {"detections": 1, "overall": health["overall"], "session_id": session,
                     "trend": "Degrading"}


def test_concurrent_batches_into_live_sessions(server, protocol, create_live):
    """Eight clients feed four live sessions at once while others read them: every event is
    kept, in each client's order, and nothing is lost or doubled. Every other batch is long
    enough to be recorded off the connection's thread, and a short one follows it."""
    sessions = [create_live(task=f"task {n}") for n in range(4)]
    sizes = [5, 70] * 5

    def feed(worker):
        session = sessions[worker % len(sessions)]
        with http_client(server.base_url, protocol) as own:
            for batch, size in enumerate(sizes):
                events = [{**THINKING, "text": f"w{worker} b{batch} e{n}"} for n in range(size)]
                assert json_answer(post_json(own, events_path(session), events))["accepted"] == size
                json_answer(own.get("/api/v1/analytics/overview"))

    with ThreadPoolExecutor(8) as pool:
        list(pool.map(feed, range(8)))
    with http_client(server.base_url, protocol) as own:
        for session in sessions:
            texts = [event["text"] for event in json_answer(
                own.get(f"/api/v1/sessions/{session}/audit"))["events"]]
            assert len(texts) == 2 * sum(sizes)
            for worker in {int(text.split()[0][1:]) for text in texts}:
                mine = [text for text in texts if text.startswith(f"w{worker} ")]
                assert mine == [f"w{worker} b{b} e{n}" for b, size in enumerate(sizes)
                                for n in range(size)]
