"""Administration routes over HTTP/1.1 and HTTP/2: issuing, listing and revoking API keys, and the
quota report."""

import datetime
import hashlib
import json
import re
import uuid

import pytest

from server_helpers import BODY_REFUSAL_IDS, BODY_REFUSALS, JSON_TYPE, http_client, json_answer

KEYS = "/api/v1/admin/keys"
QUOTAS = "/api/v1/admin/quotas"
# The prefix, then a version-4 UUID's hex digits (version nibble 4, variant 8-b) without hyphens.
WHOLE_KEY = re.compile(r"^kl_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$")
MASKED_KEY = re.compile(r"^kl_[0-9a-f]{4}\u2026$")
DATE_TIME = re.compile(
    r"^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d{3}|\d{6}|\d{9}))?\+00:00$")
RECORD_KEYS = {"created_at", "key", "name", "scopes"}
REPORT = {"quotas": [
    {"current": 0, "is_hard_limit": False, "limit": 100, "type": "sessions_per_day"},
    {"current": 0, "is_hard_limit": True, "limit": 10000000, "type": "tokens_per_month"},
    {"current": 0.0, "is_hard_limit": True, "limit": 500.0, "type": "cost_per_month"},
]}


def send(client, method, path, body):
    """Sends `body` (any JSON value, as its text) with the JSON content type."""
    return client.request(method, path, content=json.dumps(body).encode(), headers=JSON_TYPE)


def issue(client, body):
    """Issues a key; the new record, its form checked."""
    answer = json_answer(send(client, "POST", KEYS, body))
    assert set(answer) == {"created", "key"} and answer["created"] is True
    record = answer["key"]
    assert set(record) == RECORD_KEYS
    assert WHOLE_KEY.match(record["key"]), record["key"]
    return record


def listing(client):
    """(records, raw answer text) of the key listing, its form checked."""
    response = client.get(KEYS)
    answer = json_answer(response)
    assert set(answer) == {"keys", "total"}
    assert answer["total"] == len(answer["keys"])
    for record in answer["keys"]:
        assert set(record) == RECORD_KEYS
        assert MASKED_KEY.match(record["key"]), record["key"]
    return answer["keys"], response.text


def masked(key):
    return key[:7] + "\u2026"


def listed(client, name):
    return [record for record in listing(client)[0] if record["name"] == name]


def unique(stem="key"):
    return "{}-{}".format(stem, uuid.uuid4().hex[:12])


@pytest.fixture
def issued(client):
    """Issues keys for one test and revokes them afterwards."""
    keys = []

    def make(body):
        record = issue(client, body)
        keys.append(record["key"])
        return record

    yield make
    for key in keys:
        client.delete(KEYS + "/" + key)


# ---- issuing and listing -------------------------------------------------------------------------

def test_store_starts_empty_in_a_fresh_process(spawn, protocol):
    process = spawn()
    with http_client(process.base_url, protocol) as client:
        assert json_answer(client.get(KEYS)) == {"keys": [], "total": 0}
        first = issue(client, {"name": "twin"})
        second = issue(client, {"name": "twin"})
        assert first["key"] != second["key"]
        records, text = listing(client)
    assert len(records) == 2
    assert sorted(record["key"] for record in records) == sorted(
        [masked(first["key"]), masked(second["key"])])
    assert first["key"] not in text and second["key"] not in text


@pytest.mark.parametrize(
    "body, name, scopes",
    [
        ({}, "default", []),
        ({"scopes": ["read", 3, "write"]}, "default", ["read", "write"]),
        ({"name": "ci", "scopes": ["admin"]}, "ci", ["admin"]),
        ({"name": 7, "scopes": "read"}, "default", []),
        ({"name": "", "scopes": [None, [], {}]}, "", []),
        (["name", "ci"], "default", []),
        ("ci", "default", []),
    ],
    ids=["empty", "mixed-scopes", "both", "mistyped", "empty-name", "array", "string"],
)
def test_issue_takes_text_name_and_text_scopes(client, issued, body, name, scopes):
    before = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    record = issued(body)
    after = datetime.datetime.now(datetime.timezone.utc)
    assert (record["name"], record["scopes"]) == (name, scopes)
    match = DATE_TIME.match(record["created_at"])
    assert match, record["created_at"]
    assert not (match.group(7) or "").endswith("000"), record["created_at"]
    stamp = datetime.datetime(*(int(part) for part in match.groups()[:6]),
                              tzinfo=datetime.timezone.utc)
    assert before <= stamp <= after


def test_listing_never_shows_a_whole_key(client, issued):
    name = unique()
    keys = [issued({"name": name, "scopes": ["read"]})["key"] for _ in range(3)]
    records, text = listing(client)
    for key in keys:
        assert key not in text
        assert key[3:] not in text
        assert hashlib.sha256(key.encode()).hexdigest() not in text
    mine = [record for record in records if record["name"] == name]
    assert sorted(record["key"] for record in mine) == sorted(masked(key) for key in keys)
    assert all(record["scopes"] == ["read"] for record in mine)


@pytest.mark.parametrize(
    "body, error",
    [
        ({"name": "n" * 257}, "name longer than 256 bytes"),
        ({"scopes": ["s"] * 65}, "more than 64 scopes"),
        ({"scopes": ["read", "s" * 129]}, "scope longer than 128 bytes"),
    ],
    ids=["long-name", "65-scopes", "long-scope"],
)
def test_requests_past_the_limits_are_answered_with_an_error_and_issue_nothing(client, body,
                                                                               error):
    before = listing(client)[0]
    assert json_answer(send(client, "POST", KEYS, body)) == {"error": error}
    assert listing(client)[0] == before


@pytest.mark.parametrize("scope", ["", {}, []], ids=["texts", "objects", "arrays"])
def test_a_body_of_more_values_than_the_server_reads_is_refused_before_it_is_parsed(client,
                                                                                    scope):
    before = listing(client)[0]
    body = {"scopes": [scope] * 500000}  # 1.5 MB, under the 2 MiB limit, tens of MB parsed
    refused = send(client, "POST", KEYS, body)
    assert refused.status_code == 413 and "more JSON values" in refused.text
    assert listing(client)[0] == before


def test_requests_at_the_limits_are_issued(client, issued):
    record = issued({"name": "n" * 256, "scopes": ["s" * 128] * 64})
    assert (len(record["name"]), record["scopes"]) == (256, ["s" * 128] * 64)


def test_listing_pages_by_limit_and_offset(spawn, protocol):
    process = spawn()
    with http_client(process.base_url, protocol) as client:
        for n in range(3):
            issue(client, {"name": str(n)})
        whole = listing(client)[0]
        for query, shown in [("limit=2", whole[:2]), ("offset=2", whole[2:]),
                             ("offset=1&limit=1", whole[1:2]), ("offset=5", [])]:
            assert json_answer(client.get(KEYS + "?" + query)) == {"keys": shown, "total": 3}


# ---- revoking ------------------------------------------------------------------------------------

def test_revoking_the_whole_key_removes_only_its_record(client, issued):
    name = unique()
    kept, gone = issued({"name": name}), issued({"name": name})
    assert json_answer(client.delete(KEYS + "/" + gone["key"])) == {"revoked": gone["key"]}
    assert listed(client, name) == [dict(kept, key=masked(kept["key"]))]
    # A second revocation answers the same and changes nothing.
    assert json_answer(client.delete(KEYS + "/" + gone["key"])) == {"revoked": gone["key"]}
    assert listed(client, name) == [dict(kept, key=masked(kept["key"]))]


@pytest.mark.parametrize(
    "other, segment",
    [
        (lambda key: "kl_" + uuid.uuid4().hex, None),
        (lambda key: masked(key), lambda key: key[:7] + "%E2%80%A6"),
        (lambda key: hashlib.sha256(key.encode()).hexdigest(), None),
        (lambda key: key[:-1], None),
        (lambda key: key.upper(), None),
        (lambda key: key + " ", lambda key: key + "%20"),
    ],
    ids=["never-issued", "masked-form", "digest", "one-digit-short", "upper-case", "padded"],
)
def test_revoking_any_other_text_changes_nothing(client, issued, other, segment):
    key = issued({"name": unique()})["key"]
    before = listing(client)[0]
    text = other(key)
    path = KEYS + "/" + (segment(key) if segment else text)
    assert json_answer(client.delete(path)) == {"revoked": text}
    assert listing(client)[0] == before


def test_revoke_refuses_a_segment_that_is_not_text(client):
    assert client.delete(KEYS + "/kl_%FF").status_code == 400


# ---- quotas --------------------------------------------------------------------------------------

def test_quota_report_is_fixed(client):
    response = client.get(QUOTAS)
    assert json_answer(response) == REPORT
    assert '"current":0.0' in response.text and '"limit":500.0' in response.text
    assert '"limit":100,' in response.text


@pytest.mark.parametrize("body", [{"sessions_per_day": 5}, [1, 2], "text", None, 2.5, {}])
def test_quota_updates_are_echoed_not_applied(client, body):
    assert json_answer(send(client, "PUT", QUOTAS, body)) == {"quotas": body, "updated": True}
    assert json_answer(client.get(QUOTAS)) == REPORT


# ---- readers and router --------------------------------------------------------------------------

@pytest.mark.parametrize("method, path", [("POST", KEYS), ("PUT", QUOTAS)])
@pytest.mark.parametrize("content, headers, status, text", BODY_REFUSALS, ids=BODY_REFUSAL_IDS)
def test_json_routes_refuse_before_the_handler(client, method, path, content, headers, status,
                                               text):
    before = listing(client)[0]
    answer = client.request(method, path, content=content, headers=headers)
    assert answer.status_code == status
    assert text in answer.text
    assert listing(client)[0] == before


@pytest.mark.parametrize(
    "method, path, allow",
    [
        ("PUT", KEYS, "GET, HEAD, POST"),
        ("GET", KEYS + "/kl_0", "DELETE"),
        ("POST", QUOTAS, "GET, HEAD, PUT"),
    ],
)
def test_unserved_methods(client, method, path, allow):
    answer = client.request(method, path)
    assert answer.status_code == 405
    assert answer.headers["allow"] == allow
