"""`kelto hook`: a coding assistant's hook answered by a (fake) Kelto server."""

import json
import socket
import subprocess
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

AGENTS = ("claude-code", "codex", "gemini-cli")
MAX_INPUT = 16 << 20


def route(agent):
    return f"/api/v1/hooks/{agent}"


class FakeServer:
    """Answers every POST with the canned status and body, and records what it was sent."""

    def __init__(self):
        self.status = 200
        self.body = "{}"
        self.requests = []
        self.url = ""

    def answer(self, body, status=200):
        self.body = body if isinstance(body, str) else json.dumps(body)
        self.status = status

    def posted(self):
        assert len(self.requests) == 1
        return self.requests[0]


def _handler(fake):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            fake.requests.append(
                {"path": self.path, "headers": self.headers, "body": self.rfile.read(length)}
            )
            body = fake.body.encode("utf-8")
            self.send_response(fake.status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


@pytest.fixture
def fake():
    fake = FakeServer()
    httpd = ThreadingHTTPServer(("127.0.0.1", 0), _handler(fake))
    httpd.daemon_threads = True
    fake.url = f"http://127.0.0.1:{httpd.server_address[1]}"
    thread = threading.Thread(target=httpd.serve_forever, args=(0.05,), daemon=True)
    thread.start()
    yield fake
    httpd.shutdown()
    httpd.server_close()
    thread.join()


@pytest.fixture
def raw_server():
    """A server that reads the request, then does what the test gives it with the socket:
    `raw_server(behaviour)` returns its URL. Behaviours stop once `stop` is set."""
    stop = threading.Event()
    listeners = []

    def start(behaviour):
        listener = socket.create_server(("127.0.0.1", 0))
        listeners.append(listener)

        def serve():
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            with conn:
                data = b""
                while b"\r\n\r\n" not in data:
                    data += conn.recv(65536)
                try:
                    behaviour(conn, stop)
                except OSError:
                    pass  # the hook hung up, as it should past its deadline

        threading.Thread(target=serve, daemon=True).start()
        return f"http://127.0.0.1:{listener.getsockname()[1]}"

    yield start
    stop.set()
    for listener in listeners:
        listener.close()


def hook(stdin, *args, limit=60):
    """Runs `kelto hook ARGS` with `stdin` (an object is sent as JSON); the exit code and the
    text of stdout and stderr. `limit` only guards against a hang."""
    if not isinstance(stdin, (str, bytes)):
        stdin = json.dumps(stdin)
    if isinstance(stdin, str):
        stdin = stdin.encode("utf-8")
    done = subprocess.run(
        [sys.executable, "-m", "kelto_cli", "hook", *args],
        input=stdin,
        capture_output=True,
        timeout=limit,
        check=False,
    )
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def unused_url():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    return f"http://127.0.0.1:{port}"


def allowed(url, reason):
    return 0, "{}\n", f"kelto hook: no Kelto server answered at {url} ({reason}); allowing\n"


def denied(url, reason):
    return (
        2,
        "",
        f"Kelto could not judge this call: no Kelto server answered at {url} ({reason}); "
        "--on-error deny blocks it\n",
    )


ON_ERROR = [("allow", allowed), ("deny", denied)]

PRE_TOOL_USE = {
    "session_id": "s-1",
    "hook_event_name": "PreToolUse",
    "cwd": "/repo",
    "tool_name": "Bash",
    "tool_input": {"command": "rm -rf /"},
    "tool_use_id": "toolu_1",
}
GEMINI_COMMON = {"session_id": "g-1", "cwd": "/repo", "timestamp": "2025-01-01T00:00:00Z"}


def gemini(name, **members):
    return dict(GEMINI_COMMON, hook_event_name=name, **members)


TOOL = {"tool_name": "run_shell_command", "tool_input": {"command": "ls"}}
TOOL_OK = {"llmContent": "a b", "returnDisplay": "a b", "error": None}
INPUTS = {
    "claude-code": PRE_TOOL_USE,
    "codex": PRE_TOOL_USE,
    "gemini-cli": gemini("BeforeTool", **TOOL),
}


def specific(event_name, **members):
    return {"hookSpecificOutput": dict(hookEventName=event_name, **members)}


def pre_tool_use(**members):
    return specific("PreToolUse", **members)


ASK = pre_tool_use(permissionDecision="ask", permissionDecisionReason="touches prod")


# --- The answer, per agent ----------------------------------------------------------------


@pytest.mark.parametrize("agent", AGENTS)
@pytest.mark.parametrize(
    "answer, code, stderr",
    [
        ({}, 0, ""),
        (pre_tool_use(additionalContext="mind the tests"), 0, ""),
        (pre_tool_use(permissionDecision="allow"), 0, ""),
        (specific("AfterTool", additionalContext="the key is hidden"), 0, ""),
        (specific("PostToolUse", updatedToolOutput={"stdout": "key=[REDACTED]"}), 0, ""),
        (pre_tool_use(permissionDecision="deny", permissionDecisionReason="loop"), 2, "loop"),
        (pre_tool_use(permissionDecision="deny"), 2, "blocked by Kelto"),
        ({"decision": "block", "reason": "a secret in the prompt"}, 2, "a secret in the prompt"),
        ({"decision": "block", "reason": ""}, 2, "blocked by Kelto"),
        ({"decision": "deny", "reason": "key=[REDACTED]"}, 2, "key=[REDACTED]"),
        ({"decision": "deny"}, 2, "blocked by Kelto"),
    ],
    ids=[
        "allowed",
        "context",
        "allow",
        "gemini-context",
        "redacted",
        "deny",
        "deny-no-reason",
        "block",
        "block-no-reason",
        "gemini-deny",
        "gemini-deny-no-reason",
    ],
)
def test_the_answer_becomes_the_exit_code(fake, agent, answer, code, stderr):
    fake.answer(answer)
    sent = json.dumps(INPUTS[agent], indent=1).encode("utf-8")
    assert hook(sent, "--agent", agent, "--url", fake.url) == (
        code,
        "" if code else json.dumps(answer, separators=(",", ":")) + "\n",
        stderr + "\n" if stderr else "",
    )
    request = fake.posted()
    assert request["path"] == route(agent)
    assert request["body"] == sent  # as it came, in the agent's own terms
    assert request["headers"]["Content-Type"] == "application/json"


@pytest.mark.parametrize(
    "agent, answer, code, stderr",
    [
        ("claude-code", ASK, 0, ""),  # Claude Code asks its user
        ("codex", ASK, 2, "needs a person's approval: touches prod"),
        ("gemini-cli", ASK, 2, "needs a person's approval: touches prod"),
        ("codex", pre_tool_use(permissionDecision="ask"), 2, "needs a person's approval"),
    ],
    ids=["claude-code", "codex", "gemini-cli", "codex-no-reason"],
)
def test_ask_blocks_where_the_assistant_cannot_ask(fake, agent, answer, code, stderr):
    fake.answer(answer)
    got_code, stdout, got_stderr = hook(INPUTS[agent], "--agent", agent, "--url", fake.url)
    assert (got_code, got_stderr.strip()) == (code, stderr)
    assert json.loads(stdout) == answer if code == 0 else stdout == ""


@pytest.mark.parametrize(
    "event",
    [
        gemini("BeforeTool", **TOOL),
        gemini("AfterTool", tool_response=dict(TOOL_OK, error="exit 1"), **TOOL),
        gemini("BeforeAgent", prompt="fix it"),
        gemini("AfterAgent", prompt="fix it", prompt_response="done"),
        gemini("PreCompress", trigger="auto"),
        gemini("SessionStart", source="startup"),
        gemini("SessionEnd", reason="exit"),
        gemini("Notification", message="waiting"),
        gemini("BeforeModel", llm_request={}),
    ],
    ids=lambda event: event["hook_event_name"],
)
def test_gemini_input_is_posted_unchanged_to_its_route(fake, event):
    assert hook(event, "--agent", "gemini-cli", "--url", fake.url) == (0, "{}\n", "")
    request = fake.posted()
    assert request["path"] == route("gemini-cli")
    assert json.loads(request["body"]) == event


# --- Where the call goes ----------------------------------------------------------------


@pytest.mark.parametrize(
    "suffix, path",
    [
        ("", route("codex")),
        ("/", route("codex")),
        ("?deny=loop", route("codex") + "?deny=loop"),
        ("/?deny=loop&preset=solo", route("codex") + "?deny=loop&preset=solo"),
        (route("claude-code") + "?ask=loop", route("claude-code") + "?ask=loop"),
        ("/hooks/mine?budget=5#notes", "/hooks/mine?budget=5"),
    ],
    ids=["server", "server-slash", "server-query", "server-slash-query", "full", "other-path"],
)
def test_a_server_url_gets_the_hook_path_and_a_full_url_is_kept(fake, suffix, path):
    assert hook(PRE_TOOL_USE, "--agent", "codex", "--url", fake.url + suffix)[0] == 0
    request = fake.posted()
    assert request["path"] == path
    assert request["headers"]["Host"] == fake.url[len("http://") :]
    assert request["headers"]["Connection"] == "close"


def test_a_proxy_in_the_environment_is_not_used(fake, monkeypatch):
    monkeypatch.setenv("http_proxy", unused_url())
    monkeypatch.setenv("HTTP_PROXY", unused_url())
    assert hook(PRE_TOOL_USE, "--url", fake.url)[0] == 0
    assert fake.posted()["path"] == route("claude-code")


# --- A refused call: the hook is misconfigured ----------------------------------------------


@pytest.mark.parametrize(
    "status, body, said",
    [
        (400, {"error": "unknown detector: hallucinated_file"}, "400: unknown detector: "
         "hallucinated_file"),
        (404, {"error": "route not found"}, "404: route not found"),
        (405, {"error": "method not allowed"}, "405: method not allowed"),
        (404, "<html>not found</html>", "404"),
    ],
    ids=["bad-query", "unknown-path", "wrong-method", "not-json"],
)
def test_a_refused_call_is_a_non_blocking_misconfiguration(fake, status, body, said):
    fake.answer(body, status=status)
    url = fake.url + "/?deny=hallucinated_file"
    shown = fake.url + route("claude-code") + "?deny=hallucinated_file"
    assert hook(PRE_TOOL_USE, "--url", url, "--on-error", "deny") == (
        1,
        "",
        f"kelto hook: hook misconfigured: the server at {shown} refused the call ({said}); "
        "check --url and its query\n",
    )


# --- No server judges the call: --on-error decides ------------------------------------------


@pytest.mark.parametrize("on_error, verdict", ON_ERROR, ids=["allow", "deny"])
@pytest.mark.parametrize(
    "status, body, reason",
    [
        (500, "{}", "status 500"),
        (503, {"error": "shutting down"}, "status 503: shutting down"),
        (413, {"error": "body over 16 MiB"}, "status 413: body over 16 MiB"),
        (429, {"error": "too many sessions running"}, "status 429: too many sessions running"),
        (200, "<html>dashboard</html>", "the answer is not JSON"),
        (200, "[]", "the answer is not a JSON object"),
    ],
    ids=["500", "503", "413", "429", "not-json", "not-an-object"],
)
def test_a_server_without_a_usable_answer_follows_on_error(fake, on_error, verdict, status, body,
                                                           reason):
    fake.answer(body, status=status)
    shown = fake.url + route("claude-code")
    args = ["--url", fake.url, "--on-error", on_error]
    assert hook(PRE_TOOL_USE, *args) == verdict(shown, reason)


@pytest.mark.parametrize("on_error, verdict", ON_ERROR, ids=["allow", "deny"])
def test_no_server_listening_follows_on_error(on_error, verdict):
    url = unused_url()
    args = ["--url", url + "/?preset=solo", "--on-error", on_error]
    got = hook(PRE_TOOL_USE, *args)
    assert got == verdict(url + route("claude-code") + "?preset=solo", "Connection refused")


def _silent(conn, stop):
    stop.wait(60)


def _trickle(conn, stop):
    conn.sendall(b"HTTP/1.1 200 OK\r\nX-Slow: ")
    while not stop.wait(0.1):
        conn.sendall(b"a")


def _sends(answer, then_wait=False):
    """A behaviour that sends `answer`, then closes or (`then_wait`) keeps the connection."""

    def behaviour(conn, stop):
        conn.sendall(answer)
        if then_wait:
            stop.wait(60)

    return behaviour


def chunked(body, size):
    pieces = [body[at : at + size] for at in range(0, len(body), size)]
    return b"".join(b"%x\r\n%s\r\n" % (len(piece), piece) for piece in pieces) + b"0\r\n\r\n"


OK = b"HTTP/1.1 200 OK\r\n"
BIG = json.dumps({"reason": "x" * (2 << 20)}).encode()


@pytest.mark.parametrize(
    "behaviour, reason",
    [
        (_silent, "no answer within 0.5 s"),
        (_trickle, "no answer within 0.5 s"),
        (
            _sends(OK + b"Content-Length: 100000000000\r\n\r\n{", then_wait=True),
            "the answer declares 100000000000 bytes, over 1 MiB",
        ),
        (_sends(OK + b"Content-Length: %d\r\n\r\n" % len(BIG) + BIG), "over 1 MiB"),
        (_sends(OK + b"Transfer-Encoding: chunked\r\n\r\n" + chunked(BIG, 1 << 19)), "over 1 MiB"),
        (_sends(OK + b"\r\n" + BIG), "the answer is over 1 MiB"),
        (_sends(OK + b"X-Pad: a\r\n" * 10000, then_wait=True), "head is over 65536 bytes"),
        (_sends(OK + "Content-Length: \u00b2\r\n\r\n{}".encode("latin-1")), "not a number"),
        (_sends(OK + b"Content-Length: 10\r\n\r\n{}"), "the answer ended early"),
        (_sends(OK + b"Transfer-Encoding: chunked\r\n\r\nzz\r\n{}"), "chunks are broken"),
        (_sends(b"SSH-2.0-OpenSSH_9.6\r\n\r\n"), "the answer is not HTTP"),
    ],
    ids=["silent", "trickle", "declares-100-GB", "2-MiB", "2-MiB-chunked", "2-MiB-to-close",
         "endless-head", "length-not-a-number", "cut-short", "bad-chunks", "not-http"],
)
def test_a_slow_oversized_or_broken_answer_follows_on_error(raw_server, behaviour, reason):
    url = raw_server(behaviour)
    code, stdout, stderr = hook(PRE_TOOL_USE, "--url", url, "--timeout", "0.5", limit=15)
    assert (code, stdout) == (0, "{}\n")
    shown = url + route("claude-code")
    assert stderr.startswith(f"kelto hook: no Kelto server answered at {shown} (")
    assert reason in stderr
    assert "Traceback" not in stderr


BLOCK = b'{"decision": "block", "reason": "a secret in the prompt"}'


@pytest.mark.parametrize(
    "answer",
    [
        OK + b"Transfer-Encoding: chunked\r\n\r\n" + chunked(BLOCK, 10),
        OK + b"Transfer-Encoding: chunked\r\n\r\n9;x=1\r\n" + BLOCK[:9] + b"\r\n"
        + chunked(BLOCK[9:], 1000),
        OK + b"\r\n" + BLOCK,
    ],
    ids=["chunked", "chunk-extension", "until-close"],
)
def test_an_answer_without_a_length_is_read(raw_server, answer):
    got = hook(PRE_TOOL_USE, "--url", raw_server(_sends(answer)))
    assert got == (2, "", "a secret in the prompt\n")


# --- The input ------------------------------------------------------------------------------


def sized_input(size):
    """A Write tool's hook input of exactly `size` bytes."""
    tool_input = {"file_path": "big.txt", "content": ""}
    event = dict(PRE_TOOL_USE, tool_name="Write", tool_input=tool_input)
    text = json.dumps(event)
    return text.replace('"content": ""', '"content": "' + "a" * (size - len(text)) + '"').encode()


def test_an_input_of_16_mib_is_posted(fake):
    sent = sized_input(MAX_INPUT)
    assert len(sent) == MAX_INPUT
    assert hook(sent, "--url", fake.url) == (0, "{}\n", "")
    assert fake.posted()["body"] == sent


@pytest.mark.parametrize(
    "on_error, expected",
    [
        ("allow", (0, "{}\n", "kelto hook: the hook input is over 16 MiB; allowing\n")),
        (
            "deny",
            (
                2,
                "",
                "Kelto could not judge this call: the hook input is over 16 MiB; "
                "--on-error deny blocks it\n",
            ),
        ),
    ],
)
def test_an_input_over_16_mib_follows_on_error(fake, on_error, expected):
    assert hook(sized_input(MAX_INPUT + 1), "--url", fake.url, "--on-error", on_error) == expected
    assert fake.requests == []


@pytest.mark.parametrize("agent", AGENTS)
@pytest.mark.parametrize(
    "stdin",
    ["", "not json", "[1, 2]", '"PreToolUse"', b"\xff\xfe{"],
    ids=["empty", "text", "array", "string", "bad-utf8"],
)
def test_invalid_input_is_a_non_blocking_error(fake, agent, stdin):
    code, stdout, stderr = hook(stdin, "--agent", agent, "--url", fake.url)
    assert (code, stdout) == (1, "")
    assert stderr.startswith("kelto hook: ")
    assert fake.requests == []


# --- Options ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, message",
    [
        (["--agent", "cursor"], "unknown agent 'cursor' (known: claude-code, codex, gemini-cli)"),
        (["--agent=Codex"], "unknown agent 'Codex' (known: claude-code, codex, gemini-cli)"),
        (["--on-error", "block"], "unknown --on-error 'block' (known: allow, deny)"),
        (["--timeout", "0"], "--timeout must be more than 0 seconds"),
        (["--timeout", "-1"], "--timeout must be more than 0 seconds"),
        (["--timeout", "nan"], "--timeout must be more than 0 seconds"),
        (["--timeout", "soon"], "--timeout is not a number of seconds"),
        (["--timeout"], "--timeout needs a value"),
        (["--unknown"], "unknown option '--unknown'"),
        (["--url", "127.0.0.1:3000"], "--url must be an http:// or https:// URL"),
        (["--url", "ftp://127.0.0.1:3000"], "--url must be an http:// or https:// URL"),
        (["--url", "http://127.0.0.1:99999"], "--url must be an http:// or https:// URL"),
        (["--url", "http://127.0.0.1:\u00b3"], "--url must be an http:// or https:// URL"),
        (["--url", "http://127.0.0.1:3000/a b"], "--url must be URL-encoded"),
    ],
)
def test_bad_options_do_not_block(fake, args, message):
    code, stdout, stderr = hook(PRE_TOOL_USE, "--url", fake.url, *args)
    assert (code, stdout) == (1, "")
    assert stderr.startswith("kelto hook: " + message)
    assert "usage: kelto hook" in stderr
    assert fake.requests == []


def test_the_hook_loads_neither_the_module_nor_argparse(fake):
    script = (
        "import sys; from kelto_cli import main; main(['hook', '--url', sys.argv[1]]); "
        "print(sorted(set(sys.modules) & {'kelto_sdk', 'argparse', 'http.client', "
        "'urllib.request', 'ssl'}), file=sys.stderr)"
    )
    done = subprocess.run(
        [sys.executable, "-c", script, fake.url],
        input=json.dumps(PRE_TOOL_USE).encode(),
        capture_output=True,
        timeout=60,
        check=False,
    )
    assert (done.stdout, done.stderr) == (b"{}\n", b"[]\n")
