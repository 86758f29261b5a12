"""The layers around the handlers, over HTTP/1.1 and HTTP/2: the host check, router, CORS, HEAD,
request readers, transport limits, malformed input and the listening address."""

import json
import os
import shutil
import socket
import subprocess
import time

import h2.config
import h2.connection
import h2.events
import pytest

from server_helpers import (
    assert_alive,
    closed_by_peer,
    connect,
    http_client,
    json_answer,
    read_response,
)

MAX_BODY = 2 * 1024 * 1024
READINESS = {"ready": True, "store": "in_memory", "version": "0.2.3"}
PREFLIGHT_VARY = {"origin", "access-control-request-method", "access-control-request-headers"}
UNSUPPORTED = "Expected request with `Content-Type: application/json`"
BAD_JSON = "Failed to parse the request body as JSON"


def session_total(client):
    return json_answer(client.get("/api/v1/sessions"))["total"]


def vary_names(response):
    names = set()
    for value in response.headers.get_list("vary"):
        names.update(part.strip().lower() for part in value.split(","))
    return names


# ---- host check ----------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "host, status",
    [
        ("127.0.0.1:{port}", 200),
        ("LocalHost:{port}", 200),
        ("[::1]:{port}", 200),
        ("localhost", 200),
        ("attacker.example:{port}", 421),
        ("attacker.example", 421),
        ("127.0.0.1:{other}", 421),
    ],
)
def test_only_its_own_host_names_are_served(server, protocol, host, status):
    # A page that points a name of its own at 127.0.0.1 (DNS rebinding) sends that name.
    name = host.format(port=server.port, other=server.port + 1)
    with http_client(server.base_url, protocol) as client:
        answer = client.get("/api/v1/health", headers={"host": name})
    assert answer.status_code == status, answer.text


def test_websocket_upgrade_under_a_foreign_host_is_refused(server):
    upgrade = (b"GET /ws HTTP/1.1\r\nHost: attacker.example:%d\r\nUpgrade: websocket\r\n"
               b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               b"Sec-WebSocket-Version: 13\r\n\r\n" % server.port)
    with connect(server.port) as sock:
        sock.sendall(upgrade)
        with sock.makefile("rb") as reader:
            assert read_response(reader).status == 421


# ---- router --------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "method, path",
    [
        ("GET", "/api/v1/nothing"),
        ("POST", "/api/v1/nothing"),
        ("GET", "/api/v2/health"),
        ("GET", "/API/v1/health"),
        ("GET", "/api/v1/health/"),
        ("GET", "/api/v1/sessions/"),
        ("POST", "/api/v1/sessions//pause"),
        ("GET", "/api/v1/sessions/a/b"),
        ("DELETE", "/api/v1"),
    ],
)
def test_unknown_path_answers_404_with_an_empty_body(client, method, path):
    answer = client.request(method, path)
    assert answer.status_code == 404
    assert answer.content == b""


@pytest.mark.parametrize(
    "method, path, served",
    [
        ("PUT", "/api/v1/sessions", {"GET", "POST"}),
        ("DELETE", "/api/v1/sessions", {"GET", "POST"}),
        ("POST", "/api/v1/health", {"GET"}),
        ("DELETE", "/api/v1/health/readiness", {"GET"}),
        ("PATCH", "/api/v1/sessions/some-id", {"GET", "DELETE"}),
        ("GET", "/api/v1/sessions/some-id/pause", {"POST"}),
        ("HEAD", "/api/v1/sessions/some-id/resume", {"POST"}),
        ("POST", "/api/v1/sessions/some-id/checkpoints", {"GET"}),
    ],
)
def test_other_method_on_known_path_answers_405_with_allow(client, method, path, served):
    answer = client.request(method, path)
    assert answer.status_code == 405
    assert answer.content == b""
    allowed = {part.strip().upper() for part in answer.headers["allow"].split(",")}
    # HEAD comes with every GET route and may be listed beside it.
    assert served <= allowed <= served | ({"HEAD"} if "GET" in served else set())


def test_query_string_does_not_change_the_route(client):
    assert json_answer(client.get("/api/v1/health/readiness?probe=1&x")) == READINESS


# ---- cross-origin layer --------------------------------------------------------------------------

@pytest.mark.parametrize(
    "path, method, headers",
    [
        ("/api/v1/sessions", "POST", None),
        ("/api/v1/sessions/some-id", "DELETE", "content-type, x-custom"),
        ("/api/v1/health", "PUT", "authorization"),  # not served: the layer answers alone
        ("/api/v1/nothing", "GET", None),
    ],
)
def test_preflight_allows_everything(client, path, method, headers):
    request = {"origin": "http://elsewhere.test", "access-control-request-method": method}
    if headers:
        request["access-control-request-headers"] = headers
    answer = client.options(path, headers=request)
    assert answer.status_code == 200
    for name in ("access-control-allow-origin", "access-control-allow-methods",
                 "access-control-allow-headers"):
        assert answer.headers[name] == "*"
    assert "access-control-allow-credentials" not in answer.headers
    assert PREFLIGHT_VARY <= vary_names(answer)


def test_options_without_request_method_is_no_preflight(client):
    answer = client.options("/api/v1/sessions", headers={"origin": "http://elsewhere.test"})
    assert answer.status_code == 405


@pytest.mark.parametrize(
    "method, path, kwargs, status",
    [
        ("GET", "/api/v1/health", {}, 200),
        ("GET", "/api/v1/sessions/some-id", {}, 200),
        ("GET", "/api/v1/nothing", {}, 404),
        ("PUT", "/api/v1/sessions", {}, 405),
        ("POST", "/api/v1/sessions", {"content": b"{}", "headers": {"content-type": "text/plain"}},
         415),
    ],
)
@pytest.mark.parametrize("origin", [None, "http://elsewhere.test"])
def test_every_answer_allows_any_origin(client, method, path, kwargs, status, origin):
    kwargs = dict(kwargs)
    headers = dict(kwargs.pop("headers", {}))
    if origin:
        headers["origin"] = origin
    answer = client.request(method, path, headers=headers, **kwargs)
    assert answer.status_code == status
    assert answer.headers["access-control-allow-origin"] == "*"
    assert "access-control-allow-credentials" not in answer.headers
    assert PREFLIGHT_VARY <= vary_names(answer)


# ---- HEAD ----------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "path",
    [
        "/api/v1/health/readiness",
        "/api/v1/sessions/no-such-session",
        "/api/v1/sessions/some-id/checkpoints",
    ],
)
def test_head_answers_like_get_without_a_body(client, path):
    full = client.get(path)
    head = client.head(path)
    assert head.status_code == full.status_code == 200
    assert head.content == b""
    assert head.headers["content-type"] == full.headers["content-type"] == "application/json"
    if "content-length" in full.headers:
        assert head.headers["content-length"] == full.headers["content-length"]


@pytest.mark.parametrize("path", ["/api/v1/health", "/api/v1/status", "/api/v1/sessions"])
def test_head_of_changing_answers(client, path):
    head = client.head(path)
    assert head.status_code == 200
    assert head.content == b""
    assert head.headers["content-type"] == "application/json"
    assert head.headers["access-control-allow-origin"] == "*"


# ---- request readers -----------------------------------------------------------------------------

@pytest.mark.parametrize(
    "content_type, body, status, text",
    [
        ("text/plain", b'{"task": "t"}', 415, UNSUPPORTED),
        (None, b'{"task": "t"}', 415, UNSUPPORTED),
        ("application/x-www-form-urlencoded", b"task=t", 415, UNSUPPORTED),
        ("application/json", b"{", 400, BAD_JSON),
        ("application/json", b"", 400, BAD_JSON),
        ("application/json", b'{"task": "t"} x', 400, BAD_JSON),
        ("application/json", b'{"task": "t"}{}', 400, BAD_JSON),
        ("application/json", b"{'task': 't'}", 400, BAD_JSON),
        ("application/json", b'{"task": "\xff"}', 400, BAD_JSON),
        ("application/json", b'{"task": "t",}', 400, BAD_JSON),
    ],
)
def test_rejected_bodies_create_no_session(client, content_type, body, status, text):
    before = session_total(client)
    headers = {"content-type": content_type} if content_type else {}
    answer = client.post("/api/v1/sessions", content=body, headers=headers)
    assert answer.status_code == status
    assert answer.headers["content-type"].startswith("text/plain")
    if status == 415:
        assert answer.text == text
    else:
        assert answer.text.startswith(text)
    assert session_total(client) == before


@pytest.mark.parametrize(
    "content_type, body",
    [
        ("application/json; charset=utf-8", b'{"task": "typed"}'),
        ("application/json", b' \n\t{"task": "typed"}\r\n '),
    ],
)
def test_accepted_json_bodies(client, content_type, body):
    answer = json_answer(client.post("/api/v1/sessions", content=body,
                                     headers={"content-type": content_type}))
    assert answer["task"] == "typed"
    client.delete("/api/v1/sessions/" + answer["id"])


def padded_body(size):
    """A valid JSON object of exactly `size` bytes (padded with trailing whitespace)."""
    head = b'{"task": "padded"}'
    return head + b" " * (size - len(head))


def streamed(body, piece=64 * 1024):
    # Content without a declared length: chunked on HTTP/1.1, plain DATA frames on HTTP/2.
    for start in range(0, len(body), piece):
        yield body[start:start + piece]


@pytest.mark.parametrize(
    "body, status",
    [
        (padded_body(MAX_BODY), 200),
        (padded_body(MAX_BODY + 1), 413),
        (b'{"task": "' + b"a" * (3 * 1024 * 1024) + b'"}', 413),
    ],
    ids=["2MiB", "2MiB+1", "3MiB"],
)
@pytest.mark.parametrize("declared", [True, False], ids=["content-length", "streamed"])
def test_body_size_limit(client, body, status, declared):
    before = session_total(client)
    answer = client.post("/api/v1/sessions", content=body if declared else streamed(body),
                         headers={"content-type": "application/json"})
    assert answer.status_code == status, answer.text[:200]
    if status == 413:
        assert "length limit exceeded" in answer.text
        assert session_total(client) == before
    else:
        created = json_answer(answer)
        assert created["task"] == "padded"
        client.delete("/api/v1/sessions/" + created["id"])


def padded_export(size):
    """An OTLP/JSON export of no spans, `size` bytes long (unknown members are ignored)."""
    head, tail = b'{"resourceSpans": [], "padding": "', b'"}'
    return head + b"a" * (size - len(head) - len(tail)) + tail


# Trace and log exports have a limit of their own: a batch of spans with their messages is
# larger than any other request.
@pytest.mark.parametrize(
    "path, size, status",
    [("/v1/traces", 3 * 1024 * 1024, 200), ("/v1/logs", 16 * 1024 * 1024 + 1, 413)],
    ids=["3MiB", "16MiB+1"],
)
@pytest.mark.parametrize("declared", [True, False], ids=["content-length", "streamed"])
def test_export_body_size_limit(client, path, size, status, declared):
    body = padded_export(size)
    answer = client.post(path, content=body if declared else streamed(body, 1024 * 1024),
                         headers={"content-type": "application/json"})
    assert answer.status_code == status, answer.text[:200]
    assert answer.headers["content-type"] == "application/json"
    if status == 200:
        assert answer.json() == {}
    else:
        assert answer.json()["message"]


@pytest.mark.parametrize(
    "method, path",
    [
        ("GET", "/api/v1/sessions/%FF"),
        ("GET", "/api/v1/sessions/%C3%28"),
        ("DELETE", "/api/v1/sessions/ok%FE"),
        ("POST", "/api/v1/sessions/%FF/pause"),
        ("POST", "/api/v1/sessions/%ED%A0%80/resume"),  # an encoded surrogate is no UTF-8 either
    ],
)
def test_path_segment_that_is_not_utf8_answers_400(client, method, path):
    assert client.request(method, path).status_code == 400


@pytest.mark.parametrize(
    "segment, text",
    [
        ("caf%C3%A9", "caf\u00e9"),
        ("a%2Fb", "a/b"),
        ("a%20b", "a b"),
        ("a+b", "a+b"),
        ("%25", "%"),
    ],
)
def test_path_segment_is_percent_decoded(client, segment, text):
    answer = json_answer(client.get("/api/v1/sessions/" + segment))
    assert answer == {"error": "session not found", "id": text}


# ---- the transport, below what clients let through ----------------------------------------------

@pytest.mark.parametrize(
    "request_bytes",
    [
        b"NOT A REQUEST\r\n\r\n",
        b"GET /api/v1/health\r\n\r\n",
        b"GET /api/v1/health HTTP/1.1\r\nHost x\r\n\r\n",
        b"GET /api/v1/health HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
        b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + bytes(32),  # a TLS hello
    ],
    ids=["request-line", "no-version", "header-without-colon", "bad-length", "tls"],
)
def test_malformed_request_is_answered_400_and_closed(server, request_bytes):
    with connect(server.port) as sock:
        sock.sendall(request_bytes)
        with sock.makefile("rb") as reader:
            answer = read_response(reader)
        assert answer.status == 400
        assert closed_by_peer(sock)
    assert_alive(server.base_url)


def raw_get(path, extra_headers=b""):
    return (b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + b"\r\n")


@pytest.mark.parametrize(
    "extra, status",
    [
        (b"X-Filler: " + b"a" * (12 * 1024) + b"\r\n", 200),
        (b"X-Filler: " + b"a" * (17 * 1024) + b"\r\n", 431),
        (b"".join(b"X-Filler-%d: %s\r\n" % (i, b"b" * 40) for i in range(400)), 431),
    ],
    ids=["12KiB", "17KiB-one-header", "20KiB-many-headers"],
)
def test_header_block_limit(server, extra, status):
    with connect(server.port) as sock:
        sock.sendall(raw_get(b"/api/v1/health/readiness", extra))
        with sock.makefile("rb") as reader:
            answer = read_response(reader)
    assert answer.status == status
    if status == 200:
        assert json.loads(answer.body) == READINESS
    assert_alive(server.base_url)


def test_pipelined_requests_are_answered_in_order(server):
    requests = (
        raw_get(b"/api/v1/health")
        + raw_get(b"/api/v1/health/readiness")
        + raw_get(b"/api/v1/nothing")
        + b"HEAD /api/v1/sessions/x/checkpoints HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        + raw_get(b"/api/v1/status", b"Connection: close\r\n")
    )
    with connect(server.port) as sock:
        sock.sendall(requests)
        with sock.makefile("rb") as reader:
            health = read_response(reader)
            readiness = read_response(reader)
            missing = read_response(reader)
            head = read_response(reader, head_request=True)
            status = read_response(reader)
        assert closed_by_peer(sock)
    assert health.status == 200 and json.loads(health.body)["status"] == "ok"
    assert readiness.status == 200 and json.loads(readiness.body) == READINESS
    assert missing.status == 404 and missing.body == b""
    assert head.status == 200 and head.header("content-type") == "application/json"
    assert status.status == 200 and json.loads(status.body)["version"] == "0.2.3"


def test_body_over_limit_is_refused_without_reading_it(server, client):
    before = session_total(client)
    head = (b"POST /api/v1/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % (3 * 1024 * 1024))
    with connect(server.port) as sock:
        sock.sendall(head + b'{"task": "' + b"a" * (64 * 1024))
        with sock.makefile("rb") as reader:
            answer = read_response(reader)
        assert answer.status == 413
        assert b"length limit exceeded" in answer.body
        assert closed_by_peer(sock)
    assert session_total(client) == before
    assert_alive(server.base_url)


def h2_get(port, path, split):
    """GET over a raw HTTP/2 connection whose first bytes are sent in two writes."""
    connection = h2.connection.H2Connection(
        h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
    connection.initiate_connection()
    opening = connection.data_to_send()
    connection.send_headers(1, [(":method", "GET"), (":scheme", "http"),
                                (":authority", "127.0.0.1:%d" % port), (":path", path)],
                            end_stream=True)
    opening += connection.data_to_send()
    status, body = None, b""
    with connect(port) as sock:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.sendall(opening[:split])
        time.sleep(0.05)
        sock.sendall(opening[split:])
        while True:
            data = sock.recv(65536)
            if not data:
                raise ConnectionError("closed before the answer ended")
            for event in connection.receive_data(data):
                if isinstance(event, h2.events.ResponseReceived):
                    status = dict(event.headers)[":status"]
                elif isinstance(event, h2.events.DataReceived):
                    body += event.data
                    connection.acknowledge_received_data(event.flow_controlled_length, 1)
                elif isinstance(event, h2.events.StreamEnded):
                    return status, body
            sock.sendall(connection.data_to_send())


def h1_get(port, path, split):
    request = raw_get(path.encode())
    with connect(port) as sock:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.sendall(request[:split])
        time.sleep(0.05)
        sock.sendall(request[split:])
        with sock.makefile("rb") as reader:
            answer = read_response(reader)
    return str(answer.status), answer.body


@pytest.mark.parametrize(
    "get, split",
    [(h1_get, 1), (h1_get, 3), (h1_get, 12), (h2_get, 1), (h2_get, 3), (h2_get, 16),
     (h2_get, 24)],
    ids=["h1-1", "h1-3", "h1-12", "h2-1", "h2-3", "h2-16", "h2-24"],
)
def test_protocol_is_recognised_from_first_bytes_in_pieces(server, get, split):
    status, body = get(server.port, "/api/v1/health/readiness", split)
    assert status == "200"
    assert json.loads(body) == READINESS


def run_curl(*arguments, timeout=30):
    curl = shutil.which("curl")
    if curl is None:
        pytest.skip("curl is not installed")
    # curl is not ours: it runs without any sanitizer runtime the tests were started with.
    env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    return subprocess.run([curl, "--noproxy", "*", "-s", *arguments], capture_output=True,
                          timeout=timeout, check=True, env=env)


@pytest.mark.parametrize(
    "flag, first_line",
    [("--http1.1", "HTTP/1.1 200"), ("--http2-prior-knowledge", "HTTP/2 200")],
)
def test_curl(server, flag, first_line):
    url = server.base_url + "/api/v1/health/readiness"
    out = run_curl(flag, "-D", "-", url).stdout.decode()
    head, _, body = out.replace("\r\n", "\n").partition("\n\n")
    assert head.splitlines()[0].startswith(first_line)
    assert "content-type: application/json" in head.lower()
    assert json.loads(body) == READINESS


def test_curl_posts_a_body_without_waiting_for_leave(server, tmp_path):
    # curl asks for leave (Expect: 100-continue) before a large body (over 1 KiB or 1 MiB, by
    # version; asked for here whatever the size) and, unanswered, waits for as long as
    # --expect100-timeout says before it sends the body anyway.
    body = tmp_path / "session.json"
    body.write_text(json.dumps({"task": "large " + "x" * 4096}))
    done = run_curl("--http1.1", "-v", "--expect100-timeout", "60", "-H", "expect: 100-continue",
                    "-H", "content-type: application/json", "--data-binary", "@" + str(body),
                    server.base_url + "/api/v1/sessions", timeout=20)
    assert "< HTTP/1.1 100 Continue" in done.stderr.decode()
    created = json.loads(done.stdout)
    assert created["task"].startswith("large ")
    with http_client(server.base_url, "HTTP/1.1") as client:
        client.delete("/api/v1/sessions/" + created["id"])


# ---- the listening address -----------------------------------------------------------------------

@pytest.mark.parametrize(
    "family, address",
    [(socket.AF_INET, "127.0.0.2"), (socket.AF_INET6, "::1")],
)
def test_other_local_addresses_are_refused(server, family, address):
    try:
        sock = socket.socket(family, socket.SOCK_STREAM)
    except OSError:
        pytest.skip("no {} sockets here".format(address))
    with sock:
        sock.settimeout(5)
        with pytest.raises(OSError):
            sock.connect((address, server.port))


def listening_addresses(port):
    """(table, local address) of every listening TCP socket on `port`, from /proc."""
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as rows:
                next(rows)
                for row in rows:
                    fields = row.split()
                    address, hex_port = fields[1].split(":")
                    if int(hex_port, 16) == port and fields[3] == "0A":
                        found.append((table, address))
        except FileNotFoundError:
            continue
    return found


def test_listens_on_loopback_only(server):
    if not os.path.exists("/proc/net/tcp"):
        pytest.skip("no /proc/net here")
    # 0100007F is 127.0.0.1 as the kernel writes it (little-endian hex).
    assert listening_addresses(server.port) == [("/proc/net/tcp", "0100007F")]
