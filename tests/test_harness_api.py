"""Harness description endpoints over HTTP/1.1 and HTTP/2."""

import json

import pytest

import kelto_sdk

from server_helpers import json_answer

HARNESS = "/api/v1/harness"
ACKNOWLEDGEMENT = "Config updated (in-memory, persists until restart)"
EFFICACY_MESSAGE = "Efficacy data requires completed sessions"


def put(client, content, content_type="application/json"):
    return client.put(HARNESS, content=content, headers={"content-type": content_type})


def test_catalogue(client):
    harness = json_answer(client.get(HARNESS))
    assert harness["version"] == "0.2.3"
    assert harness["agent_types"][:3] == ["solo", "custom", "langgraph"]
    assert harness["presets"][:2] == ["solo", "langgraph"]
    assert harness["presets"][-2:] == ["v0", "custom"]
    assert sorted(harness["agent_types"]) == sorted(harness["presets"])
    assert len(harness["agent_types"]) == len(set(harness["agent_types"])) == 31
    # The module's listings, which its own tests pin name by name.
    assert harness["observers"]["list"] == kelto_sdk.list_observers()
    assert harness["detectors"]["list"] == kelto_sdk.list_detectors()
    assert sorted(harness["strategies"]["list"]) == sorted(kelto_sdk.list_strategies())
    assert harness["presets"] == kelto_sdk.list_presets()
    for group in ("observers", "detectors", "strategies"):
        assert harness[group]["count"] == len(harness[group]["list"])
    assert harness["strategies"]["list"][:4] == ["nudge", "compact", "pause", "escalate"]


@pytest.mark.parametrize("config", [{"preset": "crewai"}, None, 7, [1, "a"], "text"])
def test_update_is_acknowledged_and_not_kept(client, config):
    before = json_answer(client.get(HARNESS))
    answer = json_answer(put(client, json.dumps(config).encode()))
    assert answer == {"config": config, "message": ACKNOWLEDGEMENT, "updated": True}
    assert json_answer(client.get(HARNESS)) == before


@pytest.mark.parametrize("content, content_type, status", [
    (b'{"preset": "crewai"}', "text/plain", 415),
    (b'{"preset": ', "application/json", 400),
])
def test_update_refused_by_the_body_reader(client, content, content_type, status):
    assert put(client, content, content_type).status_code == status


def test_versions(client):
    assert json_answer(client.get(HARNESS + "/versions")) == {"current": "0.2.3",
                                                               "versions": ["0.2.3"]}


@pytest.mark.parametrize("kind", ["detectors", "strategies"])
def test_efficacy_is_empty_even_after_completed_sessions(client, kind):
    created = client.post("/api/v1/sessions", content=b'{"task": "t"}',
                          headers={"content-type": "application/json"})
    assert json_answer(created)["id"]
    answer = json_answer(client.get("{}/{}/efficacy".format(HARNESS, kind)))
    assert answer == {kind: [], "message": EFFICACY_MESSAGE}


@pytest.mark.parametrize("method, path, allow", [
    ("POST", HARNESS, "GET, HEAD, PUT"),
    ("DELETE", HARNESS + "/versions", "GET, HEAD"),
    ("PUT", HARNESS + "/detectors/efficacy", "GET, HEAD"),
])
def test_unserved_methods(client, method, path, allow):
    answer = client.request(method, path)
    assert answer.status_code == 405
    assert answer.headers["allow"] == allow
