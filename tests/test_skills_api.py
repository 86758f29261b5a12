"""Skills routes over HTTP/1.1 and HTTP/2: the built-in skills, composition, validation and the
scaffold."""

import json

import pytest

from server_helpers import BODY_REFUSAL_IDS, BODY_REFUSALS, JSON_TYPE, json_answer

SKILLS = {
    "security-first": {
        "author": "tarnworks", "description": "Maximum security posture",
        "detectors": ["secret_leak", "prompt_injection"], "name": "security-first",
        "observers": ["security", "compliance"], "preset": "solo",
        "strategies": ["circuit_break", "isolate", "quarantine"],
        "tags": ["security", "production"], "version": "1.0.0",
    },
    "cost-optimizer": {
        "author": "tarnworks", "description": "Minimum cost configuration",
        "detectors": ["cost_anomaly", "model_mismatch"], "name": "cost-optimizer",
        "observers": ["token", "cost"], "preset": "solo", "strategies": ["degrade", "escalate"],
        "tags": ["cost", "dev"], "version": "1.0.0",
    },
    "accuracy-max": {
        "author": "tarnworks", "description": "Maximum accuracy with adversarial verification",
        "detectors": ["accuracy_risk", "hallucination", "variety_collapse"],
        "name": "accuracy-max", "observers": ["accuracy", "context_quality"], "preset": "solo",
        "strategies": ["diversify", "nudge", "replace"], "tags": ["quality"], "version": "1.0.0",
    },
}
NO_PLUGINS = "Skill must specify at least one observer or detector"
NO_DESCRIPTION = "Description is required"


def post(client, path, body):
    return client.post(path, content=json.dumps(body).encode(), headers=JSON_TYPE)


def test_list_holds_the_three_builtin_skills(client):
    answer = json_answer(client.get("/api/v1/skills"))
    assert answer["total"] == 3
    assert {skill["name"]: skill for skill in answer["skills"]} == SKILLS


@pytest.mark.parametrize("name", sorted(SKILLS))
def test_one_skill_is_shown_without_its_preset(client, name):
    expected = dict(SKILLS[name])
    del expected["preset"]
    assert json_answer(client.get("/api/v1/skills/" + name)) == expected


@pytest.mark.parametrize("segment, name", [
    ("Security-First", "Security-First"), ("nope", "nope"), ("caf%C3%A9", "café"),
])
def test_unknown_skill_answers_not_found(client, segment, name):
    assert json_answer(client.get("/api/v1/skills/" + segment)) == {
        "error": "skill not found", "name": name}


@pytest.mark.parametrize("body, expected", [
    ({"skills": ["security-first", "cost-optimizer"]}, {
        "detectors": ["secret_leak", "prompt_injection", "cost_anomaly", "model_mismatch"],
        "observers": ["security", "compliance", "token", "cost"], "preset": "solo",
        "strategies": ["circuit_break", "isolate", "quarantine", "degrade", "escalate"]}),
    ({"skills": ["accuracy-max", "accuracy-max"]}, {
        "detectors": ["accuracy_risk", "hallucination", "variety_collapse"],
        "observers": ["accuracy", "context_quality"], "preset": "solo",
        "strategies": ["diversify", "nudge", "replace"]}),
    ({"skills": ["nope", 7, "cost-optimizer"]}, {
        "detectors": ["cost_anomaly", "model_mismatch"], "observers": ["token", "cost"],
        "preset": "solo", "strategies": ["degrade", "escalate"]}),
    ({"skills": ["nope", 7]}, {"error": "no valid skills found"}),
    ({"skills": "security-first"}, {"error": "no valid skills found"}),
    ({}, {"error": "no valid skills found"}),
    ([], {"error": "no valid skills found"}),
])
def test_compose(client, body, expected):
    assert json_answer(post(client, "/api/v1/skills/compose", body)) == expected


@pytest.mark.parametrize("body, errors", [
    ({}, [NO_PLUGINS]),
    ({"description": "TODO", "observers": ["cost"]}, [NO_DESCRIPTION]),
    ({"detectors": ["loop"], "description": ""}, []),
    ({"description": "TODO"}, [NO_PLUGINS, NO_DESCRIPTION]),
    ({"observers": [1, None], "detectors": "loop"}, [NO_PLUGINS]),
    ({"observers": ["x"], "description": 5}, []),
    ("not an object", [NO_PLUGINS]),
])
def test_validate(client, body, errors):
    assert json_answer(post(client, "/api/v1/skills/validate", body)) == {
        "errors": errors, "valid": not errors}


@pytest.mark.parametrize("body, name", [({}, "my-skill"), ({"name": "mine"}, "mine"),
                                        ({"name": 3}, "my-skill"), (None, "my-skill")])
def test_scaffold_makes_a_skeleton_that_does_not_validate(client, body, name):
    skeleton = json_answer(post(client, "/api/v1/skills/scaffold", body))
    assert skeleton == {"description": "TODO", "detectors": [], "name": name, "observers": [],
                        "strategies": [], "tags": [], "version": "0.1.0"}
    assert json_answer(post(client, "/api/v1/skills/validate", skeleton))["errors"] == [
        NO_PLUGINS, NO_DESCRIPTION]
    # Nothing was registered.
    assert json_answer(client.get("/api/v1/skills"))["total"] == 3


@pytest.mark.parametrize("path", ["/api/v1/skills/compose", "/api/v1/skills/validate",
                                  "/api/v1/skills/scaffold"])
@pytest.mark.parametrize("content, headers, status, text", BODY_REFUSALS, ids=BODY_REFUSAL_IDS)
def test_json_routes_refuse_before_the_handler(client, path, content, headers, status, text):
    answer = client.post(path, content=content, headers=headers)
    assert answer.status_code == status
    assert text in answer.text


@pytest.mark.parametrize("method, path, allow", [
    ("GET", "/api/v1/skills/compose", "POST"),
    ("POST", "/api/v1/skills/security-first", "GET, HEAD"),
])
def test_literal_segments_win_over_the_name(client, method, path, allow):
    answer = client.request(method, path)
    assert answer.status_code == 405
    assert answer.headers["allow"] == allow
