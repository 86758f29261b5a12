"""`kelto hook`: a coding assistant's hook answered by a (fake) Kelto server."""

import json
import socket
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

ENDPOINT = "/api/v1/hooks/claude-code"
UNANSWERED = "kelto hook: no Kelto server answered at "


class FakeServer:
    """Answers every POST with the canned status and body, and records what it was sent."""

    def __init__(self):
        self.status = 200
        self.body = "{}"
        self.delay = 0.0
        self.requests = []
        self.url = ""

    def answer(self, body, status=200, delay=0.0):
        self.body = body if isinstance(body, str) else json.dumps(body)
        self.status = status
        self.delay = delay

    def posted(self):
        assert len(self.requests) == 1
        return json.loads(self.requests[0]["body"])


def _handler(fake):
    class Handler(BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            fake.requests.append(
                {"path": self.path, "headers": self.headers, "body": self.rfile.read(length)}
            )
            time.sleep(fake.delay)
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
    fake.url = f"http://127.0.0.1:{httpd.server_address[1]}{ENDPOINT}"
    thread = threading.Thread(target=httpd.serve_forever, args=(0.05,), daemon=True)
    thread.start()
    yield fake
    httpd.shutdown()
    httpd.server_close()
    thread.join()


def hook(stdin, *args):
    """Runs `kelto hook ARGS` with `stdin` (an object is sent as JSON); text of stdout/stderr."""
    if not isinstance(stdin, (str, bytes)):
        stdin = json.dumps(stdin)
    if isinstance(stdin, str):
        stdin = stdin.encode("utf-8")
    done = subprocess.run(
        [sys.executable, "-m", "kelto_cli", "hook", *args],
        input=stdin,
        capture_output=True,
        timeout=60,
        check=False,
    )
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def unused_url():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    return f"http://127.0.0.1:{port}{ENDPOINT}"


PRE_TOOL_USE = {
    "session_id": "s-1",
    "hook_event_name": "PreToolUse",
    "cwd": "/repo",
    "tool_name": "Bash",
    "tool_input": {"command": "rm -rf /"},
    "tool_use_id": "toolu_1",
}
PROMPT = {
    "session_id": "s-1",
    "hook_event_name": "UserPromptSubmit",
    "cwd": "/repo",
    "prompt": "hi",
}


def specific(event_name, **members):
    return {"hookSpecificOutput": dict(hookEventName=event_name, **members)}


def pre_tool_use(**members):
    return specific("PreToolUse", **members)


DENY_LOOP = pre_tool_use(permissionDecision="deny", permissionDecisionReason="loop")
PROMPT_BLOCK = {"decision": "block", "reason": "a secret in the prompt"}


# --- Claude Code and Codex ---------------------------------------------------------------


@pytest.mark.parametrize("agent", ["claude-code", "codex"])
@pytest.mark.parametrize(
    "event, answer, code, stderr",
    [
        (PRE_TOOL_USE, {}, 0, ""),
        (PRE_TOOL_USE, pre_tool_use(additionalContext="mind the tests"), 0, ""),
        (PRE_TOOL_USE, pre_tool_use(permissionDecision="ask", permissionDecisionReason="x"), 0, ""),
        (PRE_TOOL_USE, DENY_LOOP, 2, "loop"),
        (PRE_TOOL_USE, pre_tool_use(permissionDecision="deny"), 2, "blocked by Kelto"),
        (PROMPT, PROMPT_BLOCK, 2, "a secret in the prompt"),
        (PROMPT, {"decision": "block", "reason": ""}, 2, "blocked by Kelto"),
    ],
    ids=["allowed", "context", "ask", "deny", "deny-no-reason", "prompt-block", "block-no-reason"],
)
def test_claude_code_answer_becomes_the_exit_code(fake, agent, event, answer, code, stderr):
    fake.answer(answer)
    got_code, stdout, got_stderr = hook(event, "--agent", agent, "--url", fake.url)
    assert got_code == code
    assert fake.posted() == event
    request = fake.requests[0]
    assert request["path"] == ENDPOINT
    assert request["headers"]["Content-Type"] == "application/json"
    if code == 2:
        assert stdout == ""
        assert got_stderr.strip() == stderr
    else:
        assert stdout.count("\n") == 1
        assert json.loads(stdout) == answer
        assert got_stderr == ""


def test_the_url_query_is_kept(fake):
    code, _, _ = hook(PRE_TOOL_USE, "--url", fake.url + "?deny=loop&preset=solo")
    assert code == 0
    assert fake.requests[0]["path"] == ENDPOINT + "?deny=loop&preset=solo"


# --- Gemini CLI --------------------------------------------------------------------------

GEMINI_COMMON = {"session_id": "g-1", "cwd": "/repo", "timestamp": "2025-01-01T00:00:00Z"}


def gemini(name, **members):
    return dict(GEMINI_COMMON, hook_event_name=name, **members)


TOOL = {"tool_name": "run_shell_command", "tool_input": {"command": "ls"}}
TOOL_OK = {"llmContent": "a b", "returnDisplay": "a b", "error": None}


@pytest.mark.parametrize(
    "event, posted",
    [
        (gemini("BeforeTool", **TOOL), gemini("PreToolUse", **TOOL)),
        (
            gemini("AfterTool", tool_response=TOOL_OK, **TOOL),
            gemini("PostToolUse", tool_response=TOOL_OK, **TOOL),
        ),
        (
            gemini("AfterTool", tool_response=dict(TOOL_OK, error=""), **TOOL),
            gemini("PostToolUse", tool_response=dict(TOOL_OK, error=""), **TOOL),
        ),
        (
            gemini("AfterTool", tool_response=dict(TOOL_OK, error="exit 1"), **TOOL),
            gemini(
                "PostToolUseFailure",
                tool_response=dict(TOOL_OK, error="exit 1"),
                error="exit 1",
                **TOOL,
            ),
        ),
        (
            gemini("AfterTool", tool_response=dict(TOOL_OK, error={"message": "denied"}), **TOOL),
            gemini(
                "PostToolUseFailure",
                tool_response=dict(TOOL_OK, error={"message": "denied"}),
                error="denied",
                **TOOL,
            ),
        ),
        (gemini("BeforeAgent", prompt="fix it"), gemini("UserPromptSubmit", prompt="fix it")),
        (
            gemini("AfterAgent", prompt="fix it", prompt_response="done"),
            gemini("Stop", prompt="fix it", prompt_response="done", last_assistant_message="done"),
        ),
        (gemini("PreCompress", trigger="auto"), gemini("PreCompact", trigger="auto")),
        (gemini("SessionStart", source="startup"), gemini("SessionStart", source="startup")),
        (gemini("SessionEnd", reason="exit"), gemini("SessionEnd", reason="exit")),
        (gemini("Notification", message="waiting"), gemini("Notification", message="waiting")),
    ],
    ids=lambda case: case["hook_event_name"] + ("-error" if "error" in case else ""),
)
def test_gemini_input_is_posted_in_the_claude_shape(fake, event, posted):
    code, stdout, _ = hook(event, "--agent", "gemini-cli", "--url", fake.url)
    assert (code, stdout) == (0, "{}\n")
    assert fake.posted() == posted


@pytest.mark.parametrize(
    "event",
    [
        gemini("BeforeModel", llm_request={}),
        gemini("AfterModel", llm_request={}, llm_response={}),
        gemini("BeforeToolSelection", llm_request={}),
        gemini("SomethingNew"),
        GEMINI_COMMON,
    ],
    ids=["BeforeModel", "AfterModel", "BeforeToolSelection", "unknown", "no-event-name"],
)
def test_gemini_events_without_a_counterpart_are_not_posted(fake, event):
    fake.answer(DENY_LOOP)
    assert hook(event, "--agent", "gemini-cli", "--url", fake.url) == (0, "{}\n", "")
    assert fake.requests == []


REDACTED = {"llmContent": "key=[REDACTED]", "returnDisplay": "key=[REDACTED]", "error": None}


@pytest.mark.parametrize(
    "name, answer, code, output",
    [
        ("BeforeTool", {}, 0, {}),
        ("BeforeTool", DENY_LOOP, 2, "loop"),
        (
            "BeforeTool",
            pre_tool_use(permissionDecision="ask", permissionDecisionReason="touches prod"),
            2,
            "needs a person's approval: touches prod",
        ),
        (
            "BeforeTool",
            pre_tool_use(additionalContext="mind the tests"),
            0,
            specific("BeforeTool", additionalContext="mind the tests"),
        ),
        ("BeforeAgent", PROMPT_BLOCK, 2, "a secret in the prompt"),
        (
            "AfterTool",
            specific("PostToolUse", updatedToolOutput=REDACTED),
            0,
            specific("AfterTool", tool_output=REDACTED),
        ),
        (
            "AfterTool",
            specific("PostToolUse", updatedToolOutput=REDACTED, additionalContext="key hidden"),
            0,
            specific("AfterTool", tool_output=REDACTED, additionalContext="key hidden"),
        ),
        (
            "SessionStart",
            specific("SessionStart", additionalContext="watched"),
            0,
            specific("SessionStart", additionalContext="watched"),
        ),
    ],
    ids=["allowed", "deny", "ask", "context", "prompt-block", "redacted", "both", "start"],
)
def test_gemini_gets_the_answer_in_its_own_shape(fake, name, answer, code, output):
    fake.answer(answer)
    event = gemini(name, tool_response=TOOL_OK, prompt="p", **TOOL)
    got_code, stdout, stderr = hook(event, "--agent", "gemini-cli", "--url", fake.url)
    assert got_code == code
    if code == 2:
        assert (stdout, stderr.strip()) == ("", output)
    else:
        assert json.loads(stdout) == output
        assert stderr == ""


# --- No usable server: the action is allowed ----------------------------------------------


@pytest.mark.parametrize(
    "status, body, delay, reason",
    [
        (500, "{}", 0.0, "status 500"),
        (400, {"error": "missing hook_event_name"}, 0.0, "status 400: missing hook_event_name"),
        (200, "<html>dashboard</html>", 0.0, "the answer is not JSON"),
        (200, "[]", 0.0, "the answer is not a JSON object"),
        (200, "{}", 3.0, "timed out"),
    ],
    ids=["500", "400", "not-json", "not-an-object", "timeout"],
)
def test_a_server_without_a_usable_answer_allows(fake, status, body, delay, reason):
    fake.answer(body, status=status, delay=delay)
    started = time.monotonic()
    code, stdout, stderr = hook(PRE_TOOL_USE, "--url", fake.url, "--timeout", "0.5")
    assert time.monotonic() - started < 2.5
    assert (code, stdout) == (0, "{}\n")
    assert stderr == f"{UNANSWERED}{fake.url} ({reason}); allowing\n"


@pytest.mark.parametrize("agent", ["claude-code", "gemini-cli"])
def test_no_server_listening_allows(agent):
    url = unused_url() + "?preset=solo"
    code, stdout, stderr = hook(gemini("BeforeTool", **TOOL), "--agent", agent, "--url", url)
    assert (code, stdout) == (0, "{}\n")
    assert stderr.startswith(f"{UNANSWERED}{url} (")
    assert stderr.endswith("); allowing\n")
    assert stderr.count("\n") == 1


# --- Broken input or options: a non-blocking error ----------------------------------------


@pytest.mark.parametrize("agent", ["claude-code", "gemini-cli"])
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


@pytest.mark.parametrize(
    "args",
    [
        ["--timeout", "0"],
        ["--timeout", "-1"],
        ["--timeout", "nan"],
        ["--timeout", "soon"],
        ["--agent", "cursor"],
        ["--unknown"],
    ],
)
def test_bad_options_do_not_block(fake, args):
    code, stdout, stderr = hook(PRE_TOOL_USE, "--url", fake.url, *args)
    assert (code, stdout) == (1, "")
    assert "usage: kelto" in stderr
    assert fake.requests == []
