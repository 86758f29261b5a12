"""Where the framework adapters report: a Supervisor in this process or a live session on a
running server, each answering verdicts; a server that does not answer never stops the agent:
after one wait the events are held, and sent in order once it answers again."""

import json

import pytest

import kelto_sdk
from kelto_adapters import Target, _target, connect
from adapter_helpers import silent  # noqa: F401 (a fixture)
from server_helpers import free_port_block, http_client, json_answer, start_server, wait_until


@pytest.fixture(scope="module")
def server(own_server):
    """Its sessions stay behind: a server of its own."""
    return own_server


KEY_COMMAND = {"type": "tool_call_start", "agent_id": "agent", "tool": "Bash",
               "args": {"command": "cat <<EOF\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\nEOF"}}
LISTING = {"type": "tool_call_start", "agent_id": "agent", "tool": "Bash",
           "args": {"command": "ls"}}


@pytest.fixture(params=["supervisor", "server"])
def target(request, server):
    if request.param == "supervisor":
        return connect(kelto_sdk.Supervisor(task="deploy the service"))
    return connect(url=server.base_url, task="deploy the service")


def test_a_target_answers_each_event_with_a_verdict(target):
    assert isinstance(target, Target)
    assert target.record(LISTING)["decision"] == "allow"
    denied = target.record(KEY_COMMAND)
    assert denied["decision"] == "deny"
    assert [d["kind"] for d in denied["detections"]] == ["secret_leak"]
    target.close()


def test_a_server_session_is_made_on_the_first_event_and_ended_on_close(server):
    target = connect(url=server.base_url + "/", task="deploy the service", preset="claude-code")
    target.record(LISTING)
    with http_client(server.base_url, "HTTP/1.1") as client:
        view = json_answer(client.get(f"/api/v1/sessions/{target.session}"))
        assert (view["live"], view["source"], view["preset"], view["task"]) == (
            True, "adapter", "claude-code", "deploy the service")
        target.close(success=False)
        view = json_answer(client.get(f"/api/v1/sessions/{target.session}"))
    assert view["status"] == "failed"


def test_a_bad_event_is_refused_by_either_target(target):
    with pytest.raises(ValueError, match="tool"):
        target.record({"type": "tool_call_start", "agent_id": "agent", "args": {}})


def test_no_server_answering_allows_and_warns_once(capsys):
    target = connect(url=f"http://127.0.0.1:{free_port_block(1)}", timeout=2)
    assert [target.record(KEY_COMMAND)["decision"] for _ in range(2)] == ["allow", "allow"]
    warnings = capsys.readouterr().err.splitlines()
    assert len(warnings) == 1 and "no Kelto server answered" in warnings[0]


def thinking(n):
    return {"type": "thinking_delta", "agent_id": "agent", "text": f"step {n}"}


KEY_MESSAGE = {"type": "message_sent", "from": "agent", "to": "Bash",
               "content": {"type": "tool_call", "name": "Bash", "args": KEY_COMMAND["args"]}}
BAD_USAGE = {"type": "token_usage", "agent_id": "agent"}


def test_an_event_nobody_waits_on_comes_with_the_next_tool_call(target, capsys):
    assert target.record(KEY_MESSAGE)["detections"] == []  # held: nothing judged yet
    assert target.record(BAD_USAGE)["decision"] == "allow"  # refused only once sent
    verdict = target.record(LISTING)
    assert [d["kind"] for d in verdict["detections"]] == ["secret_leak"]
    # The finding on the held event is reported; it does not refuse the clean call after it.
    assert (verdict["decision"], verdict["reason"]) == ("allow", "")
    assert "dropped" in capsys.readouterr().err
    target.close()


@pytest.mark.parametrize("success", [True, False])
def test_close_answers_the_same_result_from_either_target(server, success):
    events = [thinking(0), LISTING, KEY_COMMAND, thinking(1)]
    answers = []
    for target in (connect(kelto_sdk.Supervisor(task="t")), connect(url=server.base_url,
                                                                    task="t")):
        for event in events:
            target.record(event)
        answers.append(target.close(success))
    in_process, on_server = (answer.to_dict() for answer in answers)
    # The server also observes the end event it was sent; a Supervisor is closed without one.
    assert on_server.pop("observation_count") == in_process.pop("observation_count") + 1
    assert on_server == in_process
    assert (on_server["agent_id"], on_server["success"], on_server["detection_count"]) == (
        "agent", success, 1)
    assert answers[1].session == target.session


def test_a_silent_server_is_waited_on_once_then_events_are_held(silent, monkeypatch, capsys):
    monkeypatch.setattr(_target, "FIRST_RETRY", 3600.0)  # no retry within the test
    monkeypatch.setattr(_target, "KEEP", 5)
    target = connect(url=silent.url, timeout=0.3)
    verdicts = [target.record(event) for event in [LISTING] + [thinking(n) for n in range(8)]]
    assert [verdict["decision"] for verdict in verdicts] == ["allow"] * 9
    # Only the first event's request reached the server; the others are held, the newest 5.
    assert silent.requests() == [b"POST /api/v1/sessions"]
    assert [json.loads(text)["text"] for text in target.held] == [
        f"step {n}" for n in range(3, 8)]
    assert target.dropped == 4
    assert target.close() is None  # one last try, then the run ends all the same
    warnings = capsys.readouterr().err.splitlines()
    assert len(warnings) == 2 and "no Kelto server answered" in warnings[0]
    assert "not sent" in warnings[1]


def test_a_server_that_comes_back_gets_the_held_events_in_order(monkeypatch, capsys):
    monkeypatch.setattr(_target, "FIRST_RETRY", 0.01)
    port = free_port_block(1)
    target = connect(url=f"http://127.0.0.1:{port}", timeout=2)
    sent = []

    def record(event):
        sent.append(event)
        return target.record(event)

    record(LISTING)
    record(thinking(0))
    assert target.away and target.session is None
    server = start_server(port)
    try:
        # Each event while away may start a check of the server's health, off this thread.
        assert wait_until(lambda: record(thinking(len(sent))) and not target.away, 20)
        assert record(LISTING)["decision"] == "allow"
        result = target.close()
        with http_client(server.base_url, "HTTP/1.1") as client:
            audit = json_answer(client.get(f"/api/v1/sessions/{target.session}/audit"))
    finally:
        server.stop()
    assert result.success is True
    recorded = [(event["type"], event.get("text")) for event in audit["events"]]
    assert recorded == [(event["type"], event.get("text")) for event in sent] + [
        ("completed", None)]
    assert "answers again" in capsys.readouterr().err
