"""The acknowledging feature routes over HTTP/1.1 and HTTP/2: meta-harness, marketplace,
authentication settings, export and alerting, and cloud deployment. They answer from fixed values,
echo what they are given, and keep nothing."""

import json

import pytest

from server_helpers import BODY_REFUSAL_IDS, BODY_REFUSALS, JSON_TYPE, json_answer

EXPORT_TARGETS = [
    ("langfuse", 100, 30), ("wandb", 100, 30), ("opentelemetry", 100, 30),
    ("pagerduty", 1, 5), ("opsgenie", 1, 5), ("splunk", 100, 30), ("elasticsearch", 100, 30),
    ("datadog", 100, 30), ("slack", 1, 5), ("discord", 1, 5),
]
DISABLED = {"enabled": False, "routing_key": ""}
AUTH_CONFIG = {
    "jit_provisioning": {"allowed_domains": None, "default_role": "viewer", "enabled": False},
    "mfa_required": False,
    "providers": ["okta", "azure_ad", "google_workspace", "custom_oidc"],
    "session_duration_hours": 24,
    "sso": None,
}
PROVIDERS = [
    {"name": "aws", "regions": ["us-east-1", "us-west-2", "eu-west-1", "ap-southeast-1"],
     "status": "not_configured"},
    {"name": "azure", "regions": ["eastus", "westeurope", "southeastasia"],
     "status": "not_configured"},
    {"name": "gcp", "regions": ["us-central1", "europe-west1", "asia-east1"],
     "status": "not_configured"},
]
NOT_ENOUGH_DATA = {"current_sessions": 0,
                   "message": "Meta-harness requires 20+ completed sessions",
                   "sessions_needed": 20, "status": "not_enough_data"}

# The fixed answers: (method, path, answer).
FIXED = [
    ("GET", "/api/v1/meta/weaknesses", {"total": 0, "weaknesses": []}),
    ("GET", "/api/v1/meta/edits", {"edits": [], "total": 0}),
    ("GET", "/api/v1/meta/ab-tests", {"ab_tests": [], "total": 0}),
    ("GET", "/api/v1/marketplace/installed", {"installed": [], "total": 0}),
    ("GET", "/api/v1/auth/config", AUTH_CONFIG),
    ("GET", "/api/v1/auth/status", {"authenticated": False, "user": None,
                                    "message": "SSO not configured. Running in local mode."}),
    ("GET", "/api/v1/auth/users", {"total": 0, "users": []}),
    ("POST", "/api/v1/auth/test", {"connected": False, "message": "SSO not configured"}),
    ("GET", "/api/v1/export/configs", {"configs": [
        {"batch_size": batch, "enabled": False, "endpoint": "", "flush_interval_secs": flush,
         "target": target} for target, batch, flush in EXPORT_TARGETS]}),
    ("GET", "/api/v1/export/alerting", {"opsgenie": DISABLED, "pagerduty": DISABLED}),
    ("GET", "/api/v1/cloud/providers", {"providers": PROVIDERS}),
]


@pytest.mark.parametrize("method, path, answer", FIXED, ids=[p for _, p, _ in FIXED])
def test_fixed_answers(client, method, path, answer):
    assert json_answer(client.request(method, path)) == answer


# Path segments echoed after percent-decoding: (method, path with "{}", answer with "{}").
ECHOED_SEGMENTS = [
    ("POST", "/api/v1/meta/edits/{}/accept", {"accepted": "{}"}),
    ("POST", "/api/v1/meta/edits/{}/reject", {"rejected": "{}"}),
    ("GET", "/api/v1/marketplace/plugins/{}", {"description": "Plugin detail", "error": "not_found",
                                               "name": "{}", "version": "0.1.0"}),
    ("DELETE", "/api/v1/marketplace/plugins/{}", {"status": "ok", "uninstalled": "{}"}),
    ("DELETE", "/api/v1/auth/users/{}", {"removed": "{}"}),
    ("POST", "/api/v1/export/test/{}", {"connected": False, "message": "API key not configured",
                                        "target": "{}"}),
    ("GET", "/api/v1/cloud/providers/{}/status", {"connected": False, "provider": "{}",
                                                  "status": "configured"}),
]


def filled(template, text):
    return {key: value.format(text) if isinstance(value, str) else value
            for key, value in template.items()}


@pytest.mark.parametrize("segment, text", [("xyz", "xyz"), ("jo%20doe", "jo doe"),
                                           ("caf%C3%A9", "café"), ("splunk", "splunk")])
@pytest.mark.parametrize("method, path, answer", ECHOED_SEGMENTS,
                         ids=[p for _, p, _ in ECHOED_SEGMENTS])
def test_path_segments_are_echoed_decoded(client, method, path, answer, segment, text):
    response = client.request(method, path.format(segment))
    assert json_answer(response) == filled(answer, text)


@pytest.mark.parametrize("method, path", [(m, p) for m, p, _ in ECHOED_SEGMENTS])
def test_segments_that_are_not_text_are_refused(client, method, path):
    assert client.request(method, path.format("%FF")).status_code == 400


def send(client, method, path, body):
    return client.request(method, path, content=json.dumps(body).encode(), headers=JSON_TYPE)


# JSON-taking routes: (method, path, body, answer).
ANSWERS_TO_BODIES = [
    ("POST", "/api/v1/meta/improve", {}, NOT_ENOUGH_DATA),
    ("POST", "/api/v1/meta/improve", None, NOT_ENOUGH_DATA),
    ("POST", "/api/v1/meta/improve", [1], NOT_ENOUGH_DATA),
    ("POST", "/api/v1/marketplace/install", {}, {"installed": "", "status": "ok"}),
    ("POST", "/api/v1/marketplace/install", {"name": "p"}, {"installed": "p", "status": "ok"}),
    ("POST", "/api/v1/marketplace/install", ["name"], {"installed": "", "status": "ok"}),
    ("POST", "/api/v1/marketplace/publish", {"name": "my-plugin", "version": "2.0"},
     {"published": "my-plugin", "status": "queued"}),
    ("POST", "/api/v1/marketplace/publish", {"name": 1}, {"published": "", "status": "queued"}),
    ("PUT", "/api/v1/auth/config", {"mfa_required": True},
     {"config": {"mfa_required": True}, "updated": True}),
    ("PUT", "/api/v1/auth/config", [1, 2], {"config": [1, 2], "updated": True}),
    ("POST", "/api/v1/auth/users", {"email": "a@b.c"}, {"invited": "a@b.c"}),
    ("POST", "/api/v1/auth/users", {"email": 42}, {"invited": ""}),
    ("POST", "/api/v1/export/trigger", {}, {"exported": "", "status": "queued"}),
    ("POST", "/api/v1/export/trigger", {"session_id": "s1"}, {"exported": "s1", "status": "queued"}),
    ("PUT", "/api/v1/export/alerting", {"pagerduty": {"enabled": True}},
     {"alert_config": {"pagerduty": {"enabled": True}}, "updated": True}),
    ("PUT", "/api/v1/export/alerting", "x", {"alert_config": "x", "updated": True}),
    ("PUT", "/api/v1/export/configs", {"target": "slack", "enabled": True},
     {"config": {"enabled": True, "target": "slack"}, "updated": "slack"}),
    ("PUT", "/api/v1/export/configs?target=datadog", {"target": "slack"},
     {"config": {"target": "slack"}, "updated": "datadog"}),
    ("PUT", "/api/v1/export/configs", {"target": 3}, {"config": {"target": 3}, "updated": ""}),
    ("PUT", "/api/v1/export/configs", [], {"config": [], "updated": ""}),
    ("POST", "/api/v1/cloud/deploy", {}, {"deployed": True, "message": "Deployment initiated",
                                          "provider": "aws"}),
    ("POST", "/api/v1/cloud/deploy", {"provider": "gcp", "region": "us-central1"},
     {"deployed": True, "message": "Deployment initiated", "provider": "gcp"}),
    ("POST", "/api/v1/cloud/providers/azure/configure", {"region": 5},
     {"configured": "azure", "region": None, "status": "ok"}),
    ("POST", "/api/v1/cloud/providers/gcp/configure", {"region": "asia-east1"},
     {"configured": "gcp", "region": "asia-east1", "status": "ok"}),
    ("POST", "/api/v1/cloud/providers/x%20y/configure", [],
     {"configured": "x y", "region": None, "status": "ok"}),
]


@pytest.mark.parametrize("method, path, body, answer", ANSWERS_TO_BODIES)
def test_answers_to_bodies(client, method, path, body, answer):
    assert json_answer(send(client, method, path, body)) == answer


def test_nothing_is_kept(client):
    """Changes are acknowledged, and the fixed answers stay as they were."""
    for method, path, body, _ in ANSWERS_TO_BODIES:
        send(client, method, path, body)
    for method, path, answer in FIXED:
        assert json_answer(client.request(method, path)) == answer


def test_improve_ignores_how_many_sessions_completed(client):
    for _ in range(21):
        assert send(client, "POST", "/api/v1/sessions", {"task": "t"}).status_code == 200
    assert json_answer(send(client, "POST", "/api/v1/meta/improve", {})) == NOT_ENOUGH_DATA


@pytest.mark.parametrize("query", ["q=cost&plugin_type=detector", "q=cost", "plugin_type=x&q=cost",
                                   "q=cost&other=1&other=2"])
def test_marketplace_search_echoes_q(client, query):
    assert json_answer(client.get("/api/v1/marketplace/search?" + query)) == {
        "message": "Marketplace registry not connected", "plugins": [], "query": "cost", "total": 0}


def test_marketplace_search_without_q(client):
    assert json_answer(client.get("/api/v1/marketplace/search"))["query"] == ""


@pytest.mark.parametrize("path", ["/api/v1/marketplace/search?q=a&q=b",
                                  "/api/v1/marketplace/search?plugin_type=a&plugin_type=b",
                                  "/api/v1/export/configs?target=a&target=b"])
def test_queries_that_do_not_decode_are_refused(client, path):
    method = "PUT" if "export" in path else "GET"
    answer = client.request(method, path, content=b"{}", headers=JSON_TYPE)
    assert answer.status_code == 400
    assert answer.text.startswith("Failed to deserialize query string")


JSON_ROUTES = sorted({(method, path) for method, path, _, _ in ANSWERS_TO_BODIES})


@pytest.mark.parametrize("method, path", JSON_ROUTES)
@pytest.mark.parametrize("content, headers, status, text", BODY_REFUSALS, ids=BODY_REFUSAL_IDS)
def test_json_routes_refuse_before_the_handler(client, method, path, content, headers, status,
                                               text):
    answer = client.request(method, path, content=content, headers=headers)
    assert answer.status_code == status
    assert text in answer.text


@pytest.mark.parametrize("method, path", [("POST", "/api/v1/meta/edits/xyz/accept"),
                                          ("POST", "/api/v1/export/test/splunk"),
                                          ("POST", "/api/v1/auth/test")])
def test_routes_that_read_no_body_take_any(client, method, path):
    answer = client.request(method, path, content=b"\xff not json",
                            headers={"content-type": "text/plain"})
    assert answer.status_code == 200
