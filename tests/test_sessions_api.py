"""Session and health routes over HTTP/1.1 and HTTP/2, and the store under concurrent use."""

import datetime
import json
import random
import re
import threading
import time
import uuid

import pytest

from server_helpers import http_client, json_answer

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
DATE_TIME = re.compile(
    r"^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d{3}|\d{6}|\d{9}))?\+00:00$")
SUMMARY_KEYS = {"agent_type", "completed_at", "created_at", "health_score", "id", "preset",
                "result", "status", "task"}
RESULT_KEYS = {"agent_id", "detection_count", "intervention_count", "observation_count",
               "success"}
STATUSES = {"pending", "running", "paused", "completed", "failed", "cancelled"}
DEFAULTS = ("default task", "solo", "solo")
CHECKPOINTS = {"checkpoints": [], "message": "Checkpoints not yet persisted to API"}
READINESS = {"ready": True, "store": "in_memory", "version": "0.2.3"}
NOT_FOUND = {"error": "session not found"}
SLACK = datetime.timedelta(seconds=1)


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc)


def instant(text):
    """A server date-time as (aware datetime to the second, nanoseconds), its form checked."""
    match = DATE_TIME.match(text)
    assert match, text
    fraction = match.group(7) or ""
    assert not fraction.endswith("000"), "fraction not in its shortest exact form: " + text
    whole = datetime.datetime(*(int(part) for part in match.groups()[:6]),
                              tzinfo=datetime.timezone.utc)
    return whole, int(fraction.ljust(9, "0"))


def create(client, body):
    """POSTs `body` (any JSON value, sent as its text) and returns the answer."""
    answer = client.post("/api/v1/sessions", content=json.dumps(body).encode(),
                         headers={"content-type": "application/json"})
    return json_answer(answer)


def view(client, session):
    return json_answer(client.get("/api/v1/sessions/" + session))


def listing(client):
    answer = json_answer(client.get("/api/v1/sessions"))
    assert set(answer) == {"sessions", "total"}
    assert answer["total"] == len(answer["sessions"])
    return answer["sessions"]


def delete(client, session):
    assert json_answer(client.delete("/api/v1/sessions/" + session)) == {"deleted": session}


@pytest.fixture
def session(client):
    """A session created on the shared server for one test, deleted afterwards."""
    created = create(client, {"task": "fixture task"})
    yield created["id"]
    client.delete("/api/v1/sessions/" + created["id"])


# ---- create --------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "body, texts",
    [
        ({}, DEFAULTS),
        ([], DEFAULTS),
        ([{"task": "in an array"}], DEFAULTS),
        ("a string", DEFAULTS),
        (None, DEFAULTS),
        (7, DEFAULTS),
        ({"task": 5}, DEFAULTS),
        ({"task": None, "agent_type": 3, "preset": ["crewai"]}, DEFAULTS),
        ({"task": {"text": "t"}, "agent_type": True, "preset": {"name": "aider"}}, DEFAULTS),
        ({"task": "t", "preset": "crewai"}, ("t", "solo", "crewai")),
        ({"agent_type": "whatever", "preset": "whatever"}, ("default task", "whatever", "whatever")),
        ({"task": "", "agent_type": "", "preset": ""}, ("", "", "")),
        ({"agent_type": "Claude_Code", "preset": "CLAUDE-CODE", "other": 1},
         ("default task", "Claude_Code", "CLAUDE-CODE")),
        ({"task": "caf\u00e9 \u2603 \"q\" \\ \n\ttab \U0001F600"},
         ("caf\u00e9 \u2603 \"q\" \\ \n\ttab \U0001F600", "solo", "solo")),
    ],
)
def test_create_answers_with_the_texts_as_sent(client, body, texts):
    answer = create(client, body)
    task, agent_type, preset = texts
    assert UUID4.match(answer["id"]), answer["id"]
    assert answer == {"agent_type": agent_type, "id": answer["id"], "preset": preset,
                      "status": "running", "task": task}
    stored = view(client, answer["id"])
    assert (stored["task"], stored["agent_type"], stored["preset"]) == texts
    delete(client, answer["id"])


def test_session_after_create_holds_its_finished_run(client):
    before = utc_now() - SLACK
    created = create(client, {"task": "inspect me", "preset": "langgraph"})
    after = utc_now() + SLACK
    session = created["id"]
    record = view(client, session)
    assert set(record) == SUMMARY_KEYS | {"event_count"}
    assert record["id"] == session
    assert record["status"] == "completed"
    assert record["health_score"] is None
    assert record["event_count"] == 0
    result = record["result"]
    assert set(result) == RESULT_KEYS
    assert result["agent_id"] == session
    assert result["success"] is True
    assert result["observation_count"] == 12  # five turns: eleven cadence passes and the final one
    for count in ("detection_count", "intervention_count"):
        assert type(result[count]) is int and result[count] >= 0
    created_at = instant(record["created_at"])
    completed_at = instant(record["completed_at"])
    assert before <= created_at[0] <= after
    assert completed_at >= created_at
    summaries = [entry for entry in listing(client) if entry["id"] == session]
    expected = dict(record)
    del expected["event_count"]
    assert summaries == [expected]
    delete(client, session)


# ---- list, get, delete ---------------------------------------------------------------------------

def test_store_starts_empty_and_lists_newest_first(spawn, protocol):
    process = spawn()
    with http_client(process.base_url, protocol) as client:
        assert json_answer(client.get("/api/v1/sessions")) == {"sessions": [], "total": 0}
        ids = [create(client, {"task": "t%d" % n})["id"] for n in range(3)]
        answer = json_answer(client.get("/api/v1/sessions"))
    assert answer["total"] == 3
    assert [entry["id"] for entry in answer["sessions"]] == ids[::-1]
    assert all(set(entry) == SUMMARY_KEYS for entry in answer["sessions"])
    stamps = [entry["created_at"] for entry in answer["sessions"]]
    assert stamps == sorted(stamps, reverse=True)


def test_list_is_ordered_by_creation_text(client):
    ids = [create(client, {"task": "order"})["id"] for _ in range(4)]
    entries = listing(client)
    stamps = [entry["created_at"] for entry in entries]
    assert stamps == sorted(stamps, reverse=True)
    mine = [entry["id"] for entry in entries if entry["id"] in ids]
    assert mine == ids[::-1]
    for session in ids:
        delete(client, session)


def test_sessions_stay_listed_until_deleted(client):
    first = create(client, {"task": "first"})["id"]
    second = create(client, {"task": "second"})["id"]
    assert first != second
    listed = {entry["id"] for entry in listing(client)}
    assert {first, second} <= listed
    delete(client, first)
    listed = {entry["id"] for entry in listing(client)}
    assert first not in listed and second in listed
    assert view(client, first) == {"error": "session not found", "id": first}
    delete(client, first)  # again: same answer
    assert view(client, second)["task"] == "second"
    delete(client, second)


def test_ids_are_matched_exactly(client, session):
    for other in (session.upper(), session + " ", session[:-1], " " + session):
        assert view(client, other.replace(" ", "%20")) == {"error": "session not found",
                                                           "id": other}


@pytest.mark.parametrize(
    "method, path, expected",
    [
        ("GET", "/api/v1/sessions/nope", {"error": "session not found", "id": "nope"}),
        ("DELETE", "/api/v1/sessions/nope", {"deleted": "nope"}),
        ("POST", "/api/v1/sessions/nope/pause", NOT_FOUND),
        ("POST", "/api/v1/sessions/nope/resume", NOT_FOUND),
        ("GET", "/api/v1/sessions/anything/checkpoints", CHECKPOINTS),
    ],
)
def test_unknown_ids(client, method, path, expected):
    assert json_answer(client.request(method, path)) == expected


# ---- the session limit and pages of lists --------------------------------------------------------

def test_past_max_sessions_the_oldest_finished_sessions_are_dropped(spawn, protocol):
    process = spawn(max_sessions=2)
    with http_client(process.base_url, protocol) as client:
        ids = [create(client, {"task": "t%d" % n})["id"] for n in range(4)]
        assert [entry["id"] for entry in listing(client)] == [ids[3], ids[2]]
        for dropped in ids[:2]:
            assert view(client, dropped) == {"error": "session not found", "id": dropped}
        assert json_answer(client.get("/api/v1/analytics/overview"))["total_sessions"] == 2


def test_list_pages_by_limit_and_offset(spawn, protocol):
    process = spawn()
    with http_client(process.base_url, protocol) as client:
        for n in range(3):
            create(client, {"task": "t%d" % n})
        whole = listing(client)
        for query, shown in [("limit=2", whole[:2]), ("offset=1", whole[1:]),
                             ("offset=1&limit=1", whole[1:2]), ("offset=3", []),
                             ("limit=0", []), ("limit=2&unknown=x", whole[:2])]:
            answer = json_answer(client.get("/api/v1/sessions?" + query))
            assert answer == {"sessions": shown, "total": 3}, query


LISTS = ["/api/v1/sessions", "/api/v1/admin/keys", "/api/v1/mcp/servers",
         "/api/v1/analytics/tokens", "/api/v1/analytics/costs", "/api/v1/analytics/health"]


@pytest.mark.parametrize("path", LISTS)
@pytest.mark.parametrize(
    "query, reason",
    [
        ("limit=ten", "field `limit`: invalid digit found in string"),
        ("offset=-1", "field `offset`: invalid digit found in string"),
        ("limit=", "field `limit`: cannot parse integer from empty string"),
        ("offset=99999999999999999999", "field `offset`: number too large to fit in target type"),
        ("limit=1&limit=1", "duplicate field `limit`"),
    ],
)
def test_lists_refuse_a_page_that_is_not_counts(client, path, query, reason):
    answer = client.get(path + "?" + query)
    assert answer.status_code == 400
    assert answer.text == "Failed to deserialize query string: " + reason


# ---- pause, resume, checkpoints ------------------------------------------------------------------

@pytest.mark.parametrize("command, member", [("pause", "paused"), ("resume", "resumed")])
@pytest.mark.parametrize(
    "kwargs",
    [{}, {"content": b"not json", "headers": {"content-type": "text/plain"}}],
    ids=["no-body", "ignored-body"],
)
def test_commands_are_refused_and_leave_the_status(client, session, command, member, kwargs):
    before = view(client, session)
    answer = client.post("/api/v1/sessions/{}/{}".format(session, command), **kwargs)
    assert json_answer(answer) == {member: session, "status": "channel_full"}
    assert view(client, session) == before


def test_checkpoints_are_fixed_for_existing_sessions(client, session):
    answer = json_answer(client.get("/api/v1/sessions/{}/checkpoints".format(session)))
    assert answer == CHECKPOINTS


# ---- concurrency ---------------------------------------------------------------------------------

def failure_collector(base_url, protocol, failures, guard):
    """Wraps a client step as a thread body that records, instead of raising, what it throws."""
    def checked(step):
        def run():
            try:
                with http_client(base_url, protocol) as client:
                    step(client)
            except BaseException as error:  # reported by the main thread
                with guard:
                    failures.append(repr(error))
        return run
    return checked


def test_concurrent_creates_lists_and_deletes(server, protocol):
    tag = "concurrent " + str(uuid.uuid4())
    created, deleted, failures = [], set(), []
    guard = threading.Lock()
    creators_done = threading.Event()
    deadline = time.monotonic() + 60

    checked = failure_collector(server.base_url, protocol, failures, guard)

    def check_record(record, session):
        # A lookup never sees a half-built record, whatever moment it hits.
        if record.get("error"):
            assert record == {"error": "session not found", "id": session}
            return
        assert set(record) == SUMMARY_KEYS | {"event_count"}
        assert record["status"] in STATUSES

    def creator(client):
        for _ in range(10):
            answer = create(client, {"task": tag})
            with guard:
                created.append(answer["id"])
            check_record(view(client, answer["id"]), answer["id"])

    def lister(client):
        while not creators_done.is_set() and time.monotonic() < deadline:
            for entry in listing(client):
                assert set(entry) == SUMMARY_KEYS and entry["status"] in STATUSES
                if entry["task"] == tag:
                    check_record(view(client, entry["id"]), entry["id"])

    def deleter(client):
        chooser = random.Random(7)
        while not creators_done.is_set() and time.monotonic() < deadline:
            for entry in listing(client):
                if entry["task"] == tag and entry["id"] not in deleted and chooser.random() < 0.3:
                    with guard:
                        deleted.add(entry["id"])
                    delete(client, entry["id"])

    creators = [threading.Thread(target=checked(creator)) for _ in range(8)]
    others = [threading.Thread(target=checked(step)) for step in (lister, lister, deleter)]
    for thread in others + creators:
        thread.start()
    for thread in creators:
        thread.join(120)
    creators_done.set()
    for thread in others:
        thread.join(120)
    assert failures == []
    assert len(set(created)) == len(created) == 80

    with http_client(server.base_url, protocol) as client:
        remaining = {entry["id"] for entry in listing(client) if entry["task"] == tag}
        assert remaining == set(created) - deleted
        for session in remaining:
            delete(client, session)


def test_concurrent_creates_lists_and_lookups_past_max_sessions(spawn, protocol):
    process = spawn(max_sessions=5)
    failures = []
    guard = threading.Lock()
    creators_done = threading.Event()
    deadline = time.monotonic() + 60

    checked = failure_collector(process.base_url, protocol, failures, guard)

    def creator(client):
        for _ in range(15):
            create(client, {"task": "churn"})

    def lister(client):
        while not creators_done.is_set() and time.monotonic() < deadline:
            entries = listing(client)
            # Four creators leave at most four runs unfinished, so the limit holds.
            assert len(entries) <= 5
            for entry in entries:
                assert set(entry) == SUMMARY_KEYS and entry["task"] == "churn"
                record = view(client, entry["id"])
                assert record.get("error") or record["id"] == entry["id"]

    creators = [threading.Thread(target=checked(creator)) for _ in range(4)]
    listers = [threading.Thread(target=checked(lister)) for _ in range(2)]
    for thread in listers + creators:
        thread.start()
    for thread in creators:
        thread.join(120)
    creators_done.set()
    for thread in listers:
        thread.join(120)
    assert failures == []
    with http_client(process.base_url, protocol) as client:
        assert len(listing(client)) == 5


# ---- health routes -------------------------------------------------------------------------------

def test_first_request_after_start_counts_one(spawn, protocol):
    process = spawn()
    with http_client(process.base_url, protocol) as client:
        assert json_answer(client.get("/api/v1/health")) == {
            "requests": 1, "status": "ok", "uptime_secs": 0}
        for expected in (2, 3):
            assert json_answer(client.get("/api/v1/health"))["requests"] == expected
        status = json_answer(client.get("/api/v1/status"))
        assert json_answer(client.get("/api/v1/health/readiness")) == READINESS
        fourth = json_answer(client.get("/api/v1/health"))
    assert set(status) == {"requests", "uptime_secs", "version"}
    assert (status["requests"], status["version"]) == (3, "0.2.3")
    assert fourth["requests"] == 4
    assert fourth["uptime_secs"] >= status["uptime_secs"] >= 0


def test_status_before_any_health_request_counts_zero(spawn):
    process = spawn()
    with http_client(process.base_url, "HTTP/1.1") as client:
        assert json_answer(client.get("/api/v1/status")) == {
            "requests": 0, "uptime_secs": 0, "version": "0.2.3"}
        assert json_answer(client.get("/api/v1/health"))["requests"] == 1


def test_only_health_requests_are_counted(client):
    first = json_answer(client.get("/api/v1/health"))
    assert set(first) == {"requests", "status", "uptime_secs"} and first["status"] == "ok"
    for path in ("/api/v1/status", "/api/v1/health/readiness", "/api/v1/sessions",
                 "/api/v1/status"):
        json_answer(client.get(path))
    assert json_answer(client.get("/api/v1/status"))["requests"] == first["requests"]
    assert json_answer(client.get("/api/v1/health"))["requests"] == first["requests"] + 1


def test_readiness_is_fixed(client):
    for _ in range(2):
        assert json_answer(client.get("/api/v1/health/readiness")) == READINESS


def test_concurrent_health_requests_each_count_once(server, protocol):
    seen, failures = [], []
    guard = threading.Lock()

    def ask():
        try:
            with http_client(server.base_url, protocol) as client:
                for _ in range(5):
                    value = json_answer(client.get("/api/v1/health"))["requests"]
                    with guard:
                        seen.append(value)
        except BaseException as error:
            with guard:
                failures.append(repr(error))

    threads = [threading.Thread(target=ask) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert failures == []
    low = min(seen)
    assert sorted(seen) == list(range(low, low + 40))
