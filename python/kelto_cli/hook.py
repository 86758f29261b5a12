"""The `kelto hook` command: a coding assistant's tool-call hook backed by a running Kelto server.

The assistant writes its hook input as JSON on stdin. The input goes to the server's hook
endpoint, and the server's answer becomes the assistant's answer: JSON on stdout and exit 0,
or the reason on stderr and exit 2 to block. When no server answers, the action is allowed:
a stopped dashboard never blocks work. A broken input exits 1, which assistants read as a
non-blocking error.
"""

import http.client
import json
import sys
import urllib.error
import urllib.parse
import urllib.request

__all__ = ["block_reason", "from_gemini", "post", "run", "to_gemini"]

BLOCKED = "blocked by Kelto"
NEEDS_APPROVAL = "needs a person's approval: "

# Gemini CLI events and the Claude Code events the server knows them by. The others
# (BeforeModel, AfterModel, BeforeToolSelection) have no counterpart and are not sent.
_GEMINI_EVENTS = {
    "BeforeTool": "PreToolUse",
    "AfterTool": "PostToolUse",
    "BeforeAgent": "UserPromptSubmit",
    "AfterAgent": "Stop",
    "PreCompress": "PreCompact",
    "SessionStart": "SessionStart",
    "SessionEnd": "SessionEnd",
    "Notification": "Notification",
}

_LOOPBACK = ("127.0.0.1", "localhost", "::1")


class Unanswered(Exception):
    """No usable answer came back from the server; the message says why."""


def read_event(data):
    """The hook input from the raw bytes of stdin; ValueError when it is not a JSON object."""
    try:
        event = json.loads(data)
    except ValueError as error:
        raise ValueError(f"the input is not JSON ({error})") from None
    if not isinstance(event, dict):
        raise ValueError("the input is not a JSON object")
    return event


def _error_text(error):
    if isinstance(error, str):
        return error
    if isinstance(error, dict) and isinstance(error.get("message"), str) and error["message"]:
        return error["message"]
    return json.dumps(error)


def from_gemini(event):
    """The Claude-shaped input for a Gemini CLI hook input, or None when it has no counterpart."""
    name = event.get("hook_event_name")
    if not isinstance(name, str) or name not in _GEMINI_EVENTS:
        return None
    posted = dict(event, hook_event_name=_GEMINI_EVENTS[name])
    if name == "AfterTool":
        response = event.get("tool_response")
        error = response.get("error") if isinstance(response, dict) else None
        if error:
            posted["hook_event_name"] = "PostToolUseFailure"
            posted["error"] = _error_text(error)
    elif name == "AfterAgent" and "prompt_response" in event:
        posted["last_assistant_message"] = event["prompt_response"]
    return posted


def _specific(answer):
    specific = answer.get("hookSpecificOutput")
    return specific if isinstance(specific, dict) else {}


def _reason(value, fallback):
    return value if isinstance(value, str) and value else fallback


def block_reason(answer):
    """The reason when the answer denies the call or blocks the prompt, else None."""
    specific = _specific(answer)
    if specific.get("permissionDecision") == "deny":
        return _reason(specific.get("permissionDecisionReason"), BLOCKED)
    if answer.get("decision") == "block":
        return _reason(answer.get("reason"), BLOCKED)
    return None


def to_gemini(event_name, answer):
    """Gemini CLI's answer to its `event_name` hook: (exit code, stderr reason or stdout JSON)."""
    reason = block_reason(answer)
    if reason is not None:
        return 2, reason
    specific = _specific(answer)
    if specific.get("permissionDecision") == "ask":
        # Gemini CLI cannot ask a person from a hook, so the call waits for one by being blocked.
        return 2, NEEDS_APPROVAL + _reason(specific.get("permissionDecisionReason"), BLOCKED)
    said = {}
    if specific.get("additionalContext"):
        said["additionalContext"] = specific["additionalContext"]
    if event_name == "AfterTool" and specific.get("updatedToolOutput") is not None:
        said["tool_output"] = specific["updatedToolOutput"]
    if not said:
        return 0, {}
    return 0, {"hookSpecificOutput": dict(hookEventName=event_name, **said)}


def _opener(url):
    # A proxy taken from the environment must not stand between the hook and a local server.
    if urllib.parse.urlsplit(url).hostname in _LOOPBACK:
        return urllib.request.build_opener(urllib.request.ProxyHandler({}))
    return urllib.request.build_opener()


def _status_reason(error):
    reason = f"status {error.code}"
    try:
        message = json.loads(error.read()).get("error")
    except (OSError, ValueError, AttributeError, http.client.HTTPException):
        message = None
    finally:
        error.close()
    return f"{reason}: {message}" if isinstance(message, str) and message else reason


def post(url, event, timeout):
    """The server's answer to `event`, a JSON object; Unanswered when there is none."""
    try:
        request = urllib.request.Request(
            url,
            data=json.dumps(event).encode("utf-8"),
            headers={"Content-Type": "application/json"},
            method="POST",
        )
        with _opener(url).open(request, timeout=timeout) as response:
            body = response.read()
    except urllib.error.HTTPError as error:
        raise Unanswered(_status_reason(error)) from None
    except urllib.error.URLError as error:
        raise Unanswered(str(error.reason)) from None
    except (OSError, ValueError, http.client.HTTPException) as error:
        raise Unanswered(str(error) or type(error).__name__) from None
    try:
        answer = json.loads(body)
    except ValueError:
        raise Unanswered("the answer is not JSON") from None
    if not isinstance(answer, dict):
        raise Unanswered("the answer is not a JSON object")
    return answer


def _say(code, output):
    if code == 2:
        print(output, file=sys.stderr)
    else:
        print(json.dumps(output, separators=(",", ":")))
    return code


def run(args):
    """Answers one hook call read from stdin; returns the exit code."""
    try:
        event = read_event(sys.stdin.buffer.read())
    except ValueError as error:
        print(f"kelto hook: {error}", file=sys.stderr)
        return 1
    gemini = args.agent == "gemini-cli"
    posted = from_gemini(event) if gemini else event
    if posted is None:
        return _say(0, {})
    try:
        answer = post(args.url, posted, args.timeout)
    except Unanswered as error:
        print(
            f"kelto hook: no Kelto server answered at {args.url} ({error}); allowing",
            file=sys.stderr,
        )
        return _say(0, {})
    if gemini:
        return _say(*to_gemini(event["hook_event_name"], answer))
    reason = block_reason(answer)
    return _say(0, answer) if reason is None else _say(2, reason)
