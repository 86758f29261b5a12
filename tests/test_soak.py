"""A million mixed requests over HTTP/1.1 and HTTP/2: every one answered as asked, memory flat.

Load comes from h2load (Debian package nghttp2-client). The throughput it reports is printed
for the record only; what must hold is that nothing fails, the statuses are exactly the ones the
request mix asks for, and the server's resident memory does not grow once it is warm.
"""

import os
import re
import shutil
import subprocess

import pytest

from server_helpers import http_client, json_answer, resident_kib

CLIENTS = 8
# Each client walks the URI list from its start, so with a per-client count that is a multiple
# of the list's length every URI is asked for exactly as often as any other.
WARM_UP_PER_PROTOCOL = 51_200
MEASURED_PER_PROTOCOL = 460_800
MAX_GROWTH = 0.05
RUN_TIMEOUT = 600

H2LOAD_FLAGS = {
    "HTTP/1.1": ["--h1", "-m", "8"],  # eight pipelined requests in flight per connection
    "HTTP/2": ["-m", "32"],  # cleartext HTTP/2 with prior knowledge, 32 streams per connection
}

REQUESTS = re.compile(
    r"^requests: (?P<total>\d+) total, (?P<started>\d+) started, (?P<done>\d+) done, "
    r"(?P<succeeded>\d+) succeeded, (?P<failed>\d+) failed, (?P<errored>\d+) errored, "
    r"(?P<timeout>\d+) timeout$", re.M)
STATUSES = re.compile(
    r"^status codes: (?P<s2xx>\d+) 2xx, (?P<s3xx>\d+) 3xx, (?P<s4xx>\d+) 4xx, (?P<s5xx>\d+) 5xx$",
    re.M)
# h2load writes the run's length in whichever unit suits it: "968.33ms", "30.7s".
FINISHED = re.compile(r"^finished in (?P<time>[\d.]+)(?P<unit>us|ms|s), (?P<rate>[\d.]+) req/s",
                      re.M)
SECONDS_PER = {"us": 1e-6, "ms": 1e-3, "s": 1.0}


@pytest.fixture(scope="module")
def h2load():
    path = shutil.which("h2load")
    if path is None:
        if os.environ.get("KELTO_SOAK") == "1":
            pytest.fail("KELTO_SOAK=1 but h2load is not installed (Debian package nghttp2-client)")
        pytest.skip("h2load is not installed (Debian package nghttp2-client); "
                    "set KELTO_SOAK=1 to make its absence a failure")
    return path


def request_mix(session_ids):
    """(paths, how many of them answer 404): the URIs every load client cycles through."""
    first, second = session_ids
    found = [
        "/api/v1/health",
        "/api/v1/status",
        "/api/v1/health/readiness",
        "/api/v1/sessions",
        "/api/v1/sessions/" + first,
        "/api/v1/sessions/" + second,
        "/api/v1/sessions/%s/checkpoints" % first,
        "/api/v1/sessions/%s/audit" % second,
        "/api/v1/harness",
        "/api/v1/harness/versions",
        "/api/v1/compliance/frameworks",
        "/api/v1/compliance/checklist",
        "/api/v1/skills",
        "/api/v1/analytics/overview",
    ]
    missing = ["/api/v1/nothing", "/api/v1/sessions/%s/nothing" % first]
    return found + missing, len(missing)


def load(h2load, uri_file, protocol, requests):
    """Runs h2load to its end: (parsed figures, its report)."""
    command = [h2load, "-n", str(requests), "-c", str(CLIENTS), "-t", "1", "-i", str(uri_file)]
    command += H2LOAD_FLAGS[protocol]
    run = subprocess.run(command, capture_output=True, text=True, timeout=RUN_TIMEOUT)
    report = run.stdout + run.stderr
    assert run.returncode == 0, report
    texts = {}
    for pattern in (REQUESTS, STATUSES, FINISHED):
        match = pattern.search(report)
        assert match, report
        texts.update(match.groupdict())
    seconds = float(texts.pop("time")) * SECONDS_PER[texts.pop("unit")]
    figures = {key: float(value) if key == "rate" else int(value) for key, value in texts.items()}
    figures["seconds"] = seconds
    return figures, report


def assert_answered_as_asked(figures, report, requests, missing_share):
    """Every request done, none failed beyond the deliberate 404s, no 5xx, no other statuses."""
    expected_4xx = requests * missing_share[0] // missing_share[1]
    assert figures["total"] == figures["done"] == requests, report
    # h2load counts a 4xx answer as a failed request; nothing else may fail.
    assert figures["failed"] == expected_4xx, report
    assert figures["errored"] == figures["timeout"] == 0, report
    assert (figures["s2xx"], figures["s3xx"], figures["s4xx"], figures["s5xx"]) == \
        (requests - expected_4xx, 0, expected_4xx, 0), report


def test_a_million_requests_leave_memory_flat(h2load, spawn, tmp_path):
    server = spawn()
    with http_client(server.base_url, "HTTP/1.1") as client:
        session_ids = [json_answer(client.post("/api/v1/sessions", json={"task": "soak %d" % n}))
                       ["id"] for n in range(2)]
    paths, missing = request_mix(session_ids)
    for count in (WARM_UP_PER_PROTOCOL, MEASURED_PER_PROTOCOL):
        assert count % (CLIENTS * len(paths)) == 0  # every client walks the list whole
    uri_file = tmp_path / "uris"
    # Only the first line carries scheme, host and port; h2load takes them from it.
    uri_file.write_text("\n".join([server.base_url + paths[0]] + paths[1:]) + "\n")
    share = (missing, len(paths))

    pid = server.proc.pid
    for protocol in H2LOAD_FLAGS:
        figures, report = load(h2load, uri_file, protocol, WARM_UP_PER_PROTOCOL)
        assert_answered_as_asked(figures, report, WARM_UP_PER_PROTOCOL, share)
    warm = resident_kib(pid)

    for protocol in H2LOAD_FLAGS:
        figures, report = load(h2load, uri_file, protocol, MEASURED_PER_PROTOCOL)
        print("{}: {} requests in {:.1f} s, {:.0f} requests/s".format(
            protocol, MEASURED_PER_PROTOCOL, figures["seconds"], figures["rate"]))
        assert_answered_as_asked(figures, report, MEASURED_PER_PROTOCOL, share)
    after = resident_kib(pid)

    total = len(H2LOAD_FLAGS) * (WARM_UP_PER_PROTOCOL + MEASURED_PER_PROTOCOL)
    print("{} requests in all; resident memory {} KiB after warm-up, {} KiB at the end "
          "({:+.2%})".format(total, warm, after, (after - warm) / warm))
    assert after <= warm * (1 + MAX_GROWTH), (warm, after)
    assert server.proc.poll() is None, server.describe()
    with http_client(server.base_url, "HTTP/2") as client:
        assert json_answer(client.get("/api/v1/health"))["status"] == "ok"
        assert {entry["id"] for entry in json_answer(client.get("/api/v1/sessions"))["sessions"]} \
            == set(session_ids)
