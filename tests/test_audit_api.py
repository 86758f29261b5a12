"""Audit views of one session over HTTP/1.1 and HTTP/2."""

import json

import pytest

from server_helpers import json_answer

AUDIT = "/api/v1/sessions/{}/audit"


@pytest.fixture
def session_id(client):
    """A fresh session whose simulated run has finished."""
    answer = client.post("/api/v1/sessions", content=json.dumps({"task": "audit me"}).encode(),
                         headers={"content-type": "application/json"})
    return json_answer(answer)["id"]


def test_audit_echoes_filters_and_returns_every_event(client, session_id):
    audit = json_answer(client.get(AUDIT.format(session_id),
                                   params={"type": "tool_call_start", "limit": "5"}))
    assert audit == {"count": 0, "events": [], "session_id": session_id,
                     "filters": {"limit": "5", "type": "tool_call_start"}}
    plain = json_answer(client.get(AUDIT.format(session_id)))
    assert plain["filters"] == {}


def test_report_of_a_finished_session(client, session_id):
    report = json_answer(client.get(AUDIT.format(session_id) + "/report"))
    session = json_answer(client.get("/api/v1/sessions/" + session_id))
    assert set(report) == {"agent_type", "events_count", "harness_effectiveness", "result",
                           "session_id", "status", "task"}
    assert report["session_id"] == session_id
    assert report["task"] == "audit me"
    assert report["agent_type"] == session["agent_type"]
    assert report["status"] == session["status"]
    assert report["result"] == session["result"]
    assert report["events_count"] == 0
    interventions = (report["result"] or {}).get("intervention_count", 0)
    assert report["harness_effectiveness"] == ("active" if interventions > 0 else "passive")


@pytest.mark.parametrize("query, expected_format", [
    ({}, "json"),
    ({"format": "csv"}, "csv"),
    ({"format": "no such format"}, "no such format"),
])
def test_export_acknowledges_any_format(client, session_id, query, expected_format):
    for session in (session_id, "nope"):
        exported = json_answer(client.get(AUDIT.format(session) + "/export", params=query))
        assert exported == {"events": 0, "exported": True, "format": expected_format,
                            "session_id": session}


def test_replay_of_a_session(client, session_id):
    replay = json_answer(client.get(AUDIT.format(session_id) + "/replay"))
    assert replay == {"bookmarks": [], "session_id": session_id, "timeline": []}


@pytest.mark.parametrize("suffix, expected", [
    ("", {"error": "session not found", "events": [], "session_id": "no pe"}),
    ("/report", {"error": "session not found"}),
    ("/replay", {"error": "session not found"}),
])
def test_unknown_session(client, suffix, expected):
    assert json_answer(client.get(AUDIT.format("no%20pe") + suffix)) == expected


@pytest.mark.parametrize("suffix", ["", "/export"])
def test_unreadable_query_is_refused(client, suffix):
    answer = client.get(AUDIT.format("nope") + suffix + "?format=%ZZ")
    assert answer.status_code == 400
    assert answer.text.startswith("Failed to deserialize query string")


@pytest.mark.parametrize("suffix", ["", "/report", "/export", "/replay"])
def test_audit_routes_are_read_only(client, suffix):
    answer = client.post(AUDIT.format("nope") + suffix)
    assert answer.status_code == 405
    assert answer.headers["allow"] == "GET, HEAD"
