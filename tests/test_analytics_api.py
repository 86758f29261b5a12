"""Analytics views over the sessions a server holds, over HTTP/1.1 and HTTP/2."""

import pytest

from server_helpers import PROTOCOLS, http_client, json_answer

ANALYTICS = "/api/v1/analytics/"
EMPTY_OVERVIEW = ('{"avg_health":1.0,"completed":0,"interventions_total":0,"running":0,'
                  '"total_cost":0.0,"total_sessions":0,"total_tokens":0}')


def create(client):
    answer = client.post("/api/v1/sessions", content=b'{"task": "t"}',
                         headers={"content-type": "application/json"})
    return json_answer(answer)["id"]


def sessions(client):
    return {s["id"]: s for s in json_answer(client.get("/api/v1/sessions"))["sessions"]}


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_fresh_server_answers_empty_views(spawn, protocol):
    with http_client(spawn().base_url, protocol) as client:
        overview = client.get(ANALYTICS + "overview")
        assert overview.status_code == 200
        assert overview.headers["content-type"] == "application/json"
        assert overview.text == EMPTY_OVERVIEW
        for name, text in (("tokens", '{"tokens":[]}'), ("costs", '{"costs":[]}'),
                           ("health", '{"health_trend":[]}'),
                           ("interventions", '{"interventions":[],"total":0}')):
            assert client.get(ANALYTICS + name).text == text


def test_views_follow_the_store(client):
    created = create(client)
    known = sessions(client)
    statuses = [s["status"] for s in known.values()]
    overview = json_answer(client.get(ANALYTICS + "overview"))
    assert overview == {"avg_health": 1.0, "completed": statuses.count("completed"),
                        "interventions_total": 0, "running": statuses.count("running"),
                        "total_cost": 0.0, "total_sessions": len(known), "total_tokens": 0}

    tokens = json_answer(client.get(ANALYTICS + "tokens"))["tokens"]
    costs = json_answer(client.get(ANALYTICS + "costs"))["costs"]
    assert {t["session_id"]: t for t in tokens} == {
        i: {"session_id": i, "status": s["status"], "tokens": 0} for i, s in known.items()}
    assert {c["session_id"]: c for c in costs} == {
        i: {"cost": 0.0, "session_id": i, "status": s["status"]} for i, s in known.items()}
    assert created in {t["session_id"] for t in tokens}

    interventions = json_answer(client.get(ANALYTICS + "interventions"))
    assert interventions == {"interventions": [], "total": sum(
        (s["result"] or {}).get("intervention_count", 0) for s in known.values())}

    # No session is ever scored by the server, so none has a trend.
    assert json_answer(client.get(ANALYTICS + "health")) == {"health_trend": []}


def test_deleted_session_leaves_the_views(spawn):
    with http_client(spawn().base_url, "HTTP/1.1") as client:
        first, second = create(client), create(client)
        client.delete("/api/v1/sessions/" + first)
        assert json_answer(client.get(ANALYTICS + "overview"))["total_sessions"] == 1
        tokens = json_answer(client.get(ANALYTICS + "tokens"))["tokens"]
        assert [t["session_id"] for t in tokens] == [second]


@pytest.mark.parametrize("name", ["overview", "tokens", "costs", "interventions", "health"])
def test_views_are_read_only(client, name):
    answer = client.post(ANALYTICS + name)
    assert answer.status_code == 405
    assert answer.headers["allow"] == "GET, HEAD"
