"""Where the framework adapters report: a Supervisor in this process or a live session on a
running server, each answering verdicts; a server that does not answer never stops the agent."""

import pytest

import kelto_sdk
from kelto_adapters import Target, connect
from server_helpers import free_port_block, http_client, json_answer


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
