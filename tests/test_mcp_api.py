"""MCP routes over HTTP/1.1 and HTTP/2: the process's server registry, the reported gateway and
MCP server, and the fixed tool and resource catalogues."""

import json
import uuid

import pytest

from server_helpers import BODY_REFUSAL_IDS, BODY_REFUSALS, JSON_TYPE, http_client, json_answer

SERVERS = "/api/v1/mcp/servers"
DEFAULT_ENTRY = {"endpoint": "", "name": "unnamed", "transport": "stdio"}
TOOLS = [
    {"description": "Start agent with Kelto harness", "name": "kelto.run_agent"},
    {"description": "Pause a running session", "name": "kelto.pause_session"},
    {"description": "Resume a paused session", "name": "kelto.resume_session"},
    {"description": "Get audit report", "name": "kelto.explain_session"},
]
RESOURCES = [
    {"description": "List active sessions", "uri": "kelto://sessions"},
    {"description": "Health score", "uri": "kelto://sessions/{id}/health"},
    {"description": "Audit trail", "uri": "kelto://sessions/{id}/audit"},
    {"description": "Intervention history", "uri": "kelto://sessions/{id}/interventions"},
    {"description": "Available detectors", "uri": "kelto://detectors"},
    {"description": "Available strategies", "uri": "kelto://strategies"},
]


def post(client, path, body):
    """POSTs `body` (any JSON value, sent as its text) with the JSON content type."""
    return client.post(path, content=json.dumps(body).encode(), headers=JSON_TYPE)


def listing(client):
    answer = json_answer(client.get(SERVERS))
    assert set(answer) == {"count", "servers"}
    assert answer["count"] == len(answer["servers"])
    return answer["servers"]


def unique(stem):
    return "{}-{}".format(stem, uuid.uuid4().hex[:12])


@pytest.fixture
def named(client):
    """Names for registry entries of one test; their entries are taken out afterwards."""
    names = []

    def make(stem="mcp"):
        names.append(unique(stem))
        return names[-1]

    yield make
    for name in names:
        client.delete(SERVERS + "/" + name)


# ---- the registry --------------------------------------------------------------------------------

def test_registry_starts_empty_in_a_fresh_process(spawn, protocol):
    process = spawn()
    with http_client(process.base_url, protocol) as client:
        assert json_answer(client.get(SERVERS)) == {"count": 0, "servers": []}
        assert json_answer(post(client, SERVERS, {})) == {"added": "unnamed", "count": 1}
        assert json_answer(post(client, SERVERS, {"name": "fs"})) == {"added": "fs", "count": 2}
        assert json_answer(client.get(SERVERS)) == {
            "count": 2,
            "servers": [DEFAULT_ENTRY, dict(DEFAULT_ENTRY, name="fs")],
        }


@pytest.mark.parametrize(
    "body, stored",
    [
        ({}, DEFAULT_ENTRY),
        ({"name": 5}, DEFAULT_ENTRY),
        ({"name": None, "transport": ["sse"], "endpoint": 7}, DEFAULT_ENTRY),
        (["name", "fs"], DEFAULT_ENTRY),
        ("fs", DEFAULT_ENTRY),
        ({"transport": "sse", "endpoint": "http://127.0.0.1:9/sse"},
         {"endpoint": "http://127.0.0.1:9/sse", "name": "unnamed", "transport": "sse"}),
        ({"transport": "anything at all", "extra": 1},
         {"endpoint": "", "name": "unnamed", "transport": "anything at all"}),
    ],
    ids=["empty", "name-not-text", "all-mistyped", "array", "string", "sse", "any-transport"],
)
def test_add_takes_text_members_and_defaults_the_rest(client, body, stored):
    before = listing(client)
    answer = json_answer(post(client, SERVERS, body))
    assert answer == {"added": stored["name"], "count": len(before) + 1}
    after = listing(client)
    assert after == before + [stored]
    client.delete(SERVERS + "/unnamed")


def test_same_name_twice_makes_two_entries_and_delete_takes_both(client, named):
    keep, twice = named("keep"), named("twice")
    before = listing(client)
    counts = [json_answer(post(client, SERVERS, {"name": name, "endpoint": str(n)}))["count"]
              for n, name in enumerate([twice, keep, twice])]
    assert counts == [len(before) + 1, len(before) + 2, len(before) + 3]
    assert [entry["name"] for entry in listing(client)[len(before):]] == [twice, keep, twice]

    assert json_answer(client.delete(SERVERS + "/" + twice)) == {"removed": twice}
    assert listing(client) == before + [{"endpoint": "1", "name": keep, "transport": "stdio"}]


@pytest.mark.parametrize("name", ["never-added", "unnamed-but-not-quite"])
def test_deleting_an_unknown_name_changes_nothing(client, named, name):
    post(client, SERVERS, {"name": named()})
    before = listing(client)
    assert json_answer(client.delete(SERVERS + "/" + name)) == {"removed": name}
    assert listing(client) == before


def test_delete_matches_the_decoded_segment(client):
    name = unique("with space ü")
    post(client, SERVERS, {"name": name})
    encoded = name.replace(" ", "%20").replace("ü", "%C3%BC")
    assert json_answer(client.delete(SERVERS + "/" + encoded)) == {"removed": name}
    assert name not in [entry["name"] for entry in listing(client)]


def test_delete_refuses_a_segment_that_is_not_text(client):
    answer = client.delete(SERVERS + "/bad%FF")
    assert answer.status_code == 400


@pytest.mark.parametrize("member, limit", [("name", 256), ("transport", 256),
                                           ("endpoint", 4096)])
def test_texts_past_their_limits_are_answered_with_an_error_and_add_nothing(client, member, limit):
    name = unique("limits")
    longest = dict({"name": name}, **{member: (name if member == "name" else "").ljust(limit, "x")})
    try:
        assert json_answer(post(client, SERVERS, longest))["added"] == longest["name"]
        before = listing(client)
        over = dict(longest, **{member: longest[member] + "x"})
        answer = json_answer(post(client, SERVERS, over))
        assert answer == {"error": "{} longer than {} bytes".format(member, limit)}
        assert listing(client) == before
    finally:
        client.delete(SERVERS + "/" + longest["name"])


def test_listing_pages_by_limit_and_offset(spawn, protocol):
    process = spawn()
    with http_client(process.base_url, protocol) as client:
        for name in ("a", "b", "c"):
            post(client, SERVERS, {"name": name})
        whole = listing(client)
        for query, shown in [("limit=2", whole[:2]), ("offset=2", whole[2:]),
                             ("offset=1&limit=1", whole[1:2]), ("offset=5", [])]:
            assert json_answer(client.get(SERVERS + "?" + query)) == {"count": 3,
                                                                      "servers": shown}


# ---- gateway and MCP server ----------------------------------------------------------------------

@pytest.mark.parametrize("path, member", [("/api/v1/mcp/gateway", "gateway"),
                                          ("/api/v1/mcp/server", "mcp_server")])
@pytest.mark.parametrize(
    "body, port",
    [
        ({"port": 8081}, 8081),
        ({"port": 0}, 0),
        ({"port": "8081"}, 9100),
        ({"port": -1}, 9100),
        ({"port": 8081.0}, 9100),
        ({"port": None}, 9100),
        ({}, 9100),
        ([8081], 9100),
    ],
    ids=["integer", "zero", "text", "negative", "float", "null", "missing", "array"],
)
def test_start_answers_the_requested_port_or_9100(client, path, member, body, port):
    assert json_answer(post(client, path, body)) == {member: "started", "port": port}


def test_starting_is_only_reported(client):
    post(client, "/api/v1/mcp/gateway", {"port": 8081})
    post(client, "/api/v1/mcp/server", {"port": 8082})
    assert json_answer(client.get("/api/v1/mcp/gateway")) == {
        "gateway": "not_started", "port": 0, "upstream_count": 0}
    assert json_answer(client.get("/api/v1/mcp/server")) == {"mcp_server": "not_started",
                                                             "port": 0}
    assert json_answer(client.get("/api/v1/mcp/discover")) == {"count": 0, "discovered": []}


# ---- catalogues ----------------------------------------------------------------------------------

@pytest.mark.parametrize("path, expected", [
    ("/api/v1/mcp/server/tools", {"tools": TOOLS}),
    ("/api/v1/mcp/server/resources", {"resources": RESOURCES}),
])
def test_catalogues(client, path, expected):
    assert json_answer(client.get(path)) == expected


# ---- readers and router --------------------------------------------------------------------------

JSON_ROUTES = [SERVERS, "/api/v1/mcp/gateway", "/api/v1/mcp/server"]


@pytest.mark.parametrize("path", JSON_ROUTES)
@pytest.mark.parametrize("content, headers, status, text", BODY_REFUSALS, ids=BODY_REFUSAL_IDS)
def test_json_routes_refuse_before_the_handler(client, path, content, headers, status, text):
    before = listing(client)
    answer = client.post(path, content=content, headers=headers)
    assert answer.status_code == status
    assert text in answer.text
    assert listing(client) == before


@pytest.mark.parametrize(
    "method, path, allow",
    [
        ("PUT", SERVERS, "GET, HEAD, POST"),
        ("GET", SERVERS + "/fs", "DELETE"),
        ("DELETE", "/api/v1/mcp/server/tools", "GET, HEAD"),
    ],
)
def test_unserved_methods(client, method, path, allow):
    answer = client.request(method, path)
    assert answer.status_code == 405
    assert answer.headers["allow"] == allow
