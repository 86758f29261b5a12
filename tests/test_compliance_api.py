"""Compliance routes over HTTP/1.1 and HTTP/2: the framework list, reports for GET and POST, and
the checklist."""

import datetime
import re

import pytest

from server_helpers import JSON_TYPE, json_answer, sorted_json

EVIDENCE = "Kelto audit trail automatically captures this evidence."
A14 = ["A14.1", "A14.2", "A14.3", "A14.4"]
A15 = ["A15.1", "A15.2", "A15.3", "A15.4"]
SOC2 = ["SOC2.Security.1", "SOC2.Security.2", "SOC2.Availability.1", "SOC2.Confidentiality.1"]
REPORT = "/api/v1/compliance/report"
CHECKLIST = "/api/v1/compliance/checklist"
GENERATED_AT = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")

FRAMEWORKS = [
    {"articles": ["Article 14 - Human Oversight", "Article 15 - Record-Keeping"],
     "id": "EuAiAct", "name": "EU AI Act"},
    {"criteria": ["Security", "Availability", "Confidentiality"],
     "id": "Soc2Type2", "name": "SOC 2 Type II"},
    {"description": "Information Security Management", "id": "Iso27001", "name": "ISO 27001"},
    {"description": "General Data Protection Regulation", "id": "Gdpr", "name": "GDPR"},
    {"description": "Health Insurance Portability and Accountability Act",
     "id": "Hipaa", "name": "HIPAA"},
    {"description": "Payment Card Industry Data Security Standard",
     "id": "PciDss", "name": "PCI DSS"},
]


def test_frameworks_list_all_six_in_order(client):
    assert json_answer(client.get("/api/v1/compliance/frameworks")) == {"frameworks": FRAMEWORKS}


def check_ids(checks):
    return [check["id"] for check in checks]


# (framework text or None, framework a GET reports, one a POST reports, check ids)
SELECTIONS = [
    (None, "EuAiAct", "EuAiAct"),
    ("EuAiAct", "EuAiAct", "EuAiAct"),
    ("soc2", "Soc2Type2", "Soc2Type2"),
    ("Soc2Type2", "Soc2Type2", "Soc2Type2"),
    ("SOC2", "EuAiAct", "EuAiAct"),
    ("Iso27001", "EuAiAct", "Iso27001"),
    ("Gdpr", "EuAiAct", "Gdpr"),
    ("Hipaa", "EuAiAct", "Hipaa"),
    ("PciDss", "EuAiAct", "PciDss"),
    ("gdpr", "EuAiAct", "EuAiAct"),
    ("", "EuAiAct", "EuAiAct"),
]
CHECKS_OF = {"EuAiAct": A14 + A15, "Soc2Type2": SOC2}


@pytest.mark.parametrize("method", ["GET", "POST"])
@pytest.mark.parametrize("text, by_get, by_post", SELECTIONS)
def test_report_selects_the_framework_by_method(client, method, text, by_get, by_post):
    params = {} if text is None else {"framework": text}
    answer = json_answer(client.request(method, REPORT, params=params))
    framework = by_get if method == "GET" else by_post
    assert answer["framework"] == framework
    assert check_ids(result["check"] for result in answer["checks"]) == CHECKS_OF.get(framework, [])
    # A14.4 is the only check anywhere that does not pass.
    assert answer["overall_compliant"] is (framework != "EuAiAct")
    assert answer["session_id"] == "unknown"


def test_report_results_carry_the_check_and_fixed_evidence(client):
    answer = json_answer(client.get(REPORT, params={"session_id": "s-1", "other": "x"}))
    assert set(answer) == {"checks", "framework", "generated_at", "overall_compliant", "session_id"}
    assert answer["session_id"] == "s-1"
    assert GENERATED_AT.match(answer["generated_at"]), answer["generated_at"]
    stamp = datetime.datetime.fromisoformat(answer["generated_at"][:26] + "+00:00")
    assert abs((datetime.datetime.now(datetime.timezone.utc) - stamp).total_seconds()) < 60
    first = answer["checks"][0]
    assert first == {
        "auditor_notes": None,
        "check": {
            "auto_detectable": True,
            "id": "A14.1",
            "kelto_feature": "Human gate with pause/approve/reject/override",
            "requirement": "Human operators can intervene at any point",
        },
        "evidence": EVIDENCE,
        "passed": True,
    }
    for result in answer["checks"]:
        assert result["passed"] is result["check"]["auto_detectable"]
        assert result["evidence"] == EVIDENCE and result["auditor_notes"] is None
    assert [r["check"]["id"] for r in answer["checks"] if not r["passed"]] == ["A14.4"]


def test_post_report_ignores_its_body(client):
    answer = json_answer(client.post(REPORT + "?framework=Hipaa&session_id=x", content=b"not json",
                                     headers={"content-type": "text/plain"}))
    assert (answer["framework"], answer["checks"], answer["overall_compliant"],
            answer["session_id"]) == ("Hipaa", [], True, "x")


@pytest.mark.parametrize("text, ids", [
    ("A14", A14), ("EuAiAct-14", A14), ("A15", A15), ("EuAiAct-15", A15),
    ("soc2", SOC2), ("Soc2Type2", SOC2),
    (None, A14 + A15), ("EuAiAct", A14 + A15), ("A16", A14 + A15), ("a14", A14 + A15),
])
def test_checklist_is_a_bare_array_of_checks(client, text, ids):
    params = {} if text is None else {"framework": text}
    response = client.get(CHECKLIST, params=params)
    assert response.status_code == 200
    checks = sorted_json(response.text)
    assert isinstance(checks, list)
    assert check_ids(checks) == ids
    assert all(set(c) == {"auto_detectable", "id", "kelto_feature", "requirement"} for c in checks)


def test_checklist_soc2_texts(client):
    checks = sorted_json(client.get(CHECKLIST, params={"framework": "soc2"}).text)
    assert checks[1] == {"auto_detectable": True, "id": "SOC2.Security.2",
                         "kelto_feature": "16 detectors + PagerDuty/Slack/Discord alerts",
                         "requirement": "System monitoring and alerting"}


@pytest.mark.parametrize("method, query", [
    ("GET", "framework=soc2&framework=Gdpr"),
    ("POST", "session_id=a&session_id=b"),
    ("GET", "framework=%ZZ"),
])
def test_report_refuses_a_query_that_does_not_decode(client, method, query):
    answer = client.request(method, REPORT + "?" + query, headers=JSON_TYPE, content=b"{}")
    assert answer.status_code == 400
    assert answer.text.startswith("Failed to deserialize query string")


def test_checklist_takes_the_last_of_a_repeated_framework(client):
    checks = sorted_json(client.get(CHECKLIST + "?framework=A14&framework=A15").text)
    assert check_ids(checks) == A15
