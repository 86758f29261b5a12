"""kelto_sdk.Supervisor: a live agent's events in, verdicts out."""

import json
import threading

import pytest

import kelto_sdk


def tool_call(tool, **args):
    return {"type": "tool_call_start", "agent_id": "agent", "tool": tool, "args": args}


def kinds(verdict):
    return [detection["kind"] for detection in verdict["detections"]]


@pytest.mark.parametrize("preset", kelto_sdk.list_presets())
def test_a_private_key_in_a_command_is_denied_before_it_runs(preset):
    supervisor = kelto_sdk.Supervisor(task="deploy the service", preset=preset)
    command = "cat <<EOF\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\nEOF"
    verdict = supervisor.record(tool_call("Bash", command=command))
    assert verdict["decision"] == "deny"
    assert "secret_leak" in kinds(verdict)
    assert verdict["reason"]
    assert set(verdict) == {"decision", "reason", "context", "detections", "interventions", "held"}


@pytest.mark.parametrize("decisions, expected", [(None, "allow"), ({"loop": "deny"}, "deny"),
                                                 ({"loop": "ask"}, "ask")])
def test_a_repeated_call_is_a_loop_whose_decision_the_caller_sets(decisions, expected):
    supervisor = kelto_sdk.Supervisor(task="clean up", decisions=decisions)
    verdicts = [supervisor.record(json.dumps(tool_call("Grep", pattern="TODO"))) for _ in range(4)]
    # The third call with nothing changed in between is the loop.
    assert [kinds(v) for v in verdicts] == [[], [], ["loop"], []]
    assert verdicts[2]["decision"] == expected
    assert verdicts[2]["detections"][0]["payload"]["count"] == 3


def test_a_dry_run_reports_and_allows():
    supervisor = kelto_sdk.Supervisor(task="t", dry_run=True)
    verdict = supervisor.record(tool_call("Bash", command="deploy --key AKIAQ3EGPXK7WZ5RTM2N"))
    assert kinds(verdict) == ["secret_leak"] and verdict["decision"] == "allow"


@pytest.mark.parametrize("event, error, words", [
    (5, TypeError, "dict or JSON text"),
    (["started"], TypeError, "dict or JSON text"),
    ("{not json", ValueError, "not JSON"),
    ({"type": "nope"}, ValueError, '"type"'),
    ({"type": "started", "task": "t"}, ValueError, '"agent_id"'),
    ({"type": "context_pressure", "agent_id": "a", "current_ratio": float("nan"), "trend": 0.0},
     ValueError, "current_ratio"),
    ({"type": "token_usage", "agent_id": "a", "input": -1, "output": 0, "cache_read": 0,
      "cache_write": 0, "model": "m"}, ValueError, '"input"'),
    ({"type": "started", "agent_id": "a", "task": "t", "timestamp": "yesterday"}, ValueError,
     '"timestamp"'),
])
def test_bad_events_are_refused_and_record_nothing(event, error, words):
    supervisor = kelto_sdk.Supervisor(task="t")
    with pytest.raises(error) as raised:
        supervisor.record(event)
    assert words in str(raised.value)
    assert supervisor.close().observation_count == 1  # the final pass over nothing recorded


@pytest.mark.parametrize("arguments, words", [
    ({"detectors": ["loop", "nope"]}, "nope"),
    ({"decisions": {"loop": "block"}}, "block"),
    ({"decisions": {"Loop": "deny"}}, "Loop"),
])
def test_bad_settings_are_value_errors(arguments, words):
    with pytest.raises(ValueError, match=words):
        kelto_sdk.Supervisor(**arguments)


def test_closing_ends_the_session():
    with kelto_sdk.Supervisor(task="t") as supervisor:
        supervisor.record({"type": "thinking_start", "agent_id": "agent"})
    with pytest.raises(RuntimeError):
        supervisor.record({"type": "thinking_start", "agent_id": "agent"})
    with pytest.raises(RuntimeError):
        supervisor.close()

    with pytest.raises(KeyError):
        with kelto_sdk.Supervisor(task="t") as failing:
            raise KeyError("boom")
    with pytest.raises(RuntimeError):
        failing.close()

    result = kelto_sdk.Supervisor(task="t").close(success=False)
    assert result.success is False and result.agent_id == "agent"


def test_concurrent_records_from_eight_threads():
    supervisor = kelto_sdk.Supervisor(task="t", preset="langgraph")
    threads = [threading.Thread(target=lambda: [
        supervisor.record(tool_call("Read", file_path=f"f{i}")) for i in range(50)])
        for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert supervisor.close().observation_count == 8 * 50 + 1


def usage(dollars):
    """A usage report that costs `dollars` at $3 per million input tokens."""
    return {"type": "token_usage", "agent_id": "agent", "input": round(dollars / 3 * 1e6),
            "output": 0, "cache_read": 0, "cache_write": 0, "model": "claude-sonnet-4-5"}


def test_a_budget_turns_runaway_spend_into_a_question():
    supervisor = kelto_sdk.Supervisor(task="t", budget_usd=1.2)
    decisions = [supervisor.record(usage(0.12))["decision"] for _ in range(10)]
    assert decisions[:9] == ["allow"] * 9 and decisions[9] == "ask"
    # Without one, the same spend asks nobody.
    free = kelto_sdk.Supervisor(task="t")
    assert {free.record(usage(0.12))["decision"] for _ in range(10)} == {"allow"}


@pytest.mark.parametrize("budget, error", [("5", TypeError), (True, TypeError), (0, ValueError),
                                           (-1.0, ValueError), (float("inf"), ValueError)])
def test_a_bad_budget_is_refused_naming_it(budget, error):
    with pytest.raises(error, match="budget_usd"):
        kelto_sdk.Supervisor(task="t", budget_usd=budget)


def test_closing_reports_what_it_found():
    supervisor = kelto_sdk.Supervisor(task="Fix the parser", preset="claude-code")
    assert supervisor.closing_verdict is None
    supervisor.record(tool_call("Bash", command="cat src/parser.py"))
    supervisor.record(tool_call("Bash", command="sed -i 's/a/b/' src/parser.py"))
    result = supervisor.close()
    found = supervisor.closing_verdict
    assert kinds(found) == ["accuracy_risk"]
    assert "src/parser.py" in found["detections"][0]["message"]
    assert result.to_dict()["detection_count"] >= 1
