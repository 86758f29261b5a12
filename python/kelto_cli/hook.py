"""The `kelto hook` command: a coding assistant's hook answered by a running Kelto server.

The assistant writes its hook input as JSON on stdin. The input goes as it is to the server's
route for that assistant (/api/v1/hooks/claude-code, codex or gemini-cli), which answers in the
assistant's own terms; the answer becomes JSON on stdout and exit 0, or the reason on stderr and
exit 2 to block. Exit 1 is a non-blocking error that assistants show and go on: a broken input,
a bad option or a server that refuses the call as misconfigured (a 4xx answer).

A server that cannot judge the call (none listening, no answer within the deadline, a 5xx or a
broken answer) and an input over 16 MiB follow --on-error: allowed by default, so a stopped
dashboard never blocks work, or blocked with --on-error deny.

The hook runs around every tool call, so it is kept quick to start: it reads its few options by
hand and speaks HTTP/1.1 over a socket itself (one request, Content-Length, Connection: close)
under one deadline for the whole exchange. It never goes through a proxy.
"""

import json
import socket
import sys
import time

__all__ = ["block_reason", "main", "post", "split_url"]

AGENTS = ("claude-code", "codex", "gemini-cli")
DEFAULT_SERVER = "http://127.0.0.1:3000"
HOOK_PATH = "/api/v1/hooks/"
MAX_INPUT = 16 << 20  # a Write tool's input carries a whole file
MAX_ANSWER = 1 << 20
MAX_HEAD = 64 << 10  # status line and headers of an answer
BLOCKED = "blocked by Kelto"
NEEDS_APPROVAL = "needs a person's approval"
USAGE = (
    "usage: kelto hook [--agent claude-code|codex|gemini-cli] [--url URL] [--timeout SECONDS]"
    " [--on-error allow|deny]"
)
HELP = f"""{USAGE}

Read a coding assistant's hook input on stdin, send it to a running Kelto server and print its
answer: JSON on stdout and exit 0, or the reason on stderr and exit 2 when Kelto blocks the call.
Exit 1 is a broken input or a misconfigured hook, which assistants show and ignore.

  --agent NAME      the assistant: claude-code (default), codex or gemini-cli
  --url URL         a server ({DEFAULT_SERVER}, the default; its hook route for the agent is
                    added) or a full hook URL, query included
  --timeout SECONDS one deadline for the whole call (default 2)
  --on-error WHAT   allow (default) or deny the call when no server judges it, or the input is
                    over 16 MiB
"""


class OptionError(Exception):
    """A bad option of `kelto hook`; the message says which."""


class Unanswered(Exception):
    """The server gave no usable answer; the message says why."""


class Misconfigured(Exception):
    """The server refused the call (4xx): the hook's URL or query is wrong."""


def _digits(text):
    """Whether `text` is a decimal number int() reads (isdigit alone also takes "²")."""
    return text.isascii() and text.isdigit()


def _value(name, value, known):
    if value not in known:
        raise OptionError(f"unknown {name} {value!r} (known: {', '.join(known)})")
    return value


def _seconds(text):
    try:
        seconds = float(text)
    except ValueError:
        raise OptionError(f"--timeout is not a number of seconds: {text!r}") from None
    if not 0 < seconds < float("inf"):
        raise OptionError(f"--timeout must be more than 0 seconds, got {text}")
    return seconds


def parse_options(argv):
    """(agent, url, timeout in seconds, deny on error) from `kelto hook ARGV`; OptionError."""
    given = {"agent": "claude-code", "url": DEFAULT_SERVER, "timeout": "2", "on-error": "allow"}
    words = iter(argv)
    for word in words:
        name, has_value, value = word.partition("=")
        if not name.startswith("--") or name[2:] not in given:
            raise OptionError(f"unknown option {word!r}")
        if not has_value:
            value = next(words, None)
            if value is None:
                raise OptionError(f"{name} needs a value")
        given[name[2:]] = value
    agent = _value("agent", given["agent"], AGENTS)
    deny = _value("--on-error", given["on-error"], ("allow", "deny")) == "deny"
    return agent, given["url"], _seconds(given["timeout"]), deny


def split_url(url, agent):
    """(shown URL, TLS?, host, port, Host header, request target) of the agent's hook at `url`:
    a server's URL (no path, or "/") gets the agent's hook path, any other keeps its own; the
    query is kept as it is. OptionError for a URL that is not http:// or https://."""
    scheme, has_scheme, rest = url.partition("://")
    scheme = scheme.lower()
    rest = rest.split("#", 1)[0]
    cut = min([at for at in (rest.find("/"), rest.find("?")) if at >= 0], default=len(rest))
    authority, target = rest[:cut], rest[cut:]
    if authority.startswith("["):  # an IPv6 address: [::1]:3000
        host, closed, port = authority[1:].partition("]")
        if not closed or port and not port.startswith(":"):
            host = ""  # refused below
        port = port[1:]
    else:
        host, _, port = authority.partition(":")
    tls = scheme == "https"
    bad = not has_scheme or scheme not in ("http", "https") or not host or "@" in authority
    if bad or not (port == "" or _digits(port) and 0 < int(port) < 65536):
        raise OptionError(f"--url must be an http:// or https:// URL of a server, got {url!r}")
    path, _, query = target.partition("?")
    if path in ("", "/"):
        target = HOOK_PATH + agent + (query and "?" + query)
    if not target.isascii() or any(c in target for c in " \t\r\n"):
        raise OptionError(f"--url must be URL-encoded (no spaces, ASCII only), got {url!r}")
    shown = f"{scheme}://{authority}{target}"
    return shown, tls, host, int(port or (443 if tls else 80)), authority, target


def _left(deadline):
    """The seconds left before `deadline`; socket.timeout once there are none."""
    left = deadline - time.monotonic()
    if left <= 0:
        raise socket.timeout("timed out")
    return left


def _connect(host, port, tls, deadline):
    error = OSError(f"no address for {host}")
    # An ASCII name goes as bytes: as text it would load the IDNA codec, which takes longer.
    name = host.encode("ascii") if host.isascii() else host
    for family, kind, proto, _, address in socket.getaddrinfo(name, port, 0, socket.SOCK_STREAM):
        sock = socket.socket(family, kind, proto)
        try:
            sock.settimeout(_left(deadline))
            sock.connect(address)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if tls:
                import ssl  # only for https://: it takes longer to load than the rest

                sock = ssl.create_default_context().wrap_socket(sock, server_hostname=host)
            return sock
        except OSError as failed:
            sock.close()
            if isinstance(failed, socket.timeout):
                raise
            error = failed
    raise error


def _send(sock, data, deadline):
    """Sends all of `data` by the deadline (sendall would wait its timeout at every chunk)."""
    view = memoryview(data)
    while view:
        sock.settimeout(_left(deadline))
        view = view[sock.send(view[: 1 << 20]) :]


class _Answer:
    """What the server sent back so far, read on demand by the deadline."""

    def __init__(self, sock, deadline):
        self.sock, self.deadline, self.data = sock, deadline, bytearray()

    def _more(self):
        self.sock.settimeout(_left(self.deadline))
        chunk = self.sock.recv(1 << 16)
        self.data += chunk
        return bool(chunk)

    def upto(self, mark, limit, what):
        """The bytes before `mark` (which is consumed), at most `limit` of them."""
        while True:
            end = self.data.find(mark)
            if 0 <= end <= limit:
                taken = bytes(self.data[:end])
                del self.data[: end + len(mark)]
                return taken
            if len(self.data) > limit:
                raise Unanswered(f"the answer's {what} is over {limit} bytes")
            if not self._more():
                raise Unanswered("the answer ended early")

    def take(self, size):
        while len(self.data) < size:
            if not self._more():
                raise Unanswered("the answer ended early")
        taken = bytes(self.data[:size])
        del self.data[:size]
        return taken

    def rest(self, limit):
        while len(self.data) <= limit and self._more():
            pass
        if len(self.data) > limit:
            raise Unanswered("the answer is over 1 MiB")
        return bytes(self.data)

    def chunked(self, limit):
        body = bytearray()
        while True:
            try:
                size = int(self.upto(b"\r\n", 1024, "chunk size").split(b";")[0], 16)
            except ValueError:
                size = -1
            if size < 0:
                raise Unanswered("the answer's chunks are broken")
            if size == 0:
                return bytes(body)
            if len(body) + size > limit:
                raise Unanswered("the answer is over 1 MiB")
            body += self.take(size)
            self.take(2)


def _exchange(sock, request, deadline):
    try:
        _send(sock, request, deadline)
    except (BrokenPipeError, ConnectionResetError):
        pass  # a server may answer (413, 400) and close before reading all; read its answer
    answer = _Answer(sock, deadline)
    lines = answer.upto(b"\r\n\r\n", MAX_HEAD, "head").decode("latin-1").split("\r\n")
    status = lines[0].split(" ", 2)
    if len(status) < 2 or not status[0].startswith("HTTP/") or not _digits(status[1]):
        raise Unanswered("the answer is not HTTP")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = headers.get("content-length")
    if "chunked" in headers.get("transfer-encoding", "").lower():
        body = answer.chunked(MAX_ANSWER)
    elif length is None:
        body = answer.rest(MAX_ANSWER)
    elif not _digits(length):
        raise Unanswered(f"the answer's Content-Length is not a number: {length!r}")
    elif int(length) > MAX_ANSWER:
        raise Unanswered(f"the answer declares {length} bytes, over 1 MiB")
    else:
        body = answer.take(int(length))
    return int(status[1]), body


def post(address, body, timeout):
    """(status, body) of the server's answer to `body` POSTed at `address` (split_url's),
    all within `timeout` seconds; Unanswered when there is none."""
    _, tls, host, port, host_header, target = address
    head = (
        f"POST {target} HTTP/1.1\r\nHost: {host_header}\r\nContent-Type: application/json\r\n"
        f"Content-Length: {len(body)}\r\nConnection: close\r\nUser-Agent: kelto-hook\r\n\r\n"
    )
    deadline = time.monotonic() + timeout
    try:
        sock = _connect(host, port, tls, deadline)
        try:
            return _exchange(sock, head.encode("ascii") + body, deadline)
        finally:
            sock.close()
    except socket.timeout:
        raise Unanswered(f"no answer within {timeout:g} s") from None
    except OSError as error:
        raise Unanswered(error.strerror or str(error) or type(error).__name__) from None


def _server_error(body):
    try:
        message = json.loads(body).get("error")
    except (ValueError, AttributeError):
        return None
    return message if isinstance(message, str) and message else None


def judge(status, body, shown):
    """The server's answer, a JSON object; Misconfigured for a 4xx, Unanswered for the rest."""
    if not 200 <= status < 300:
        message = _server_error(body)
        said = f"{status}: {message}" if message else str(status)
        # Too large (413) or too busy (429) is no fault of the hook's setup.
        if 400 <= status < 500 and status not in (413, 429):
            raise Misconfigured(f"the server at {shown} refused the call ({said})")
        raise Unanswered(f"status {said}")
    try:
        answer = json.loads(body)
    except ValueError:
        raise Unanswered("the answer is not JSON") from None
    if not isinstance(answer, dict):
        raise Unanswered("the answer is not a JSON object")
    return answer


def _text(value, fallback):
    return value if isinstance(value, str) and value else fallback


def block_reason(answer, agent):
    """The reason when the answer blocks the call, else None. Codex and Gemini CLI cannot ask a
    person from a hook, so for them an "ask" blocks the call until one approves it."""
    specific = answer.get("hookSpecificOutput")
    specific = specific if isinstance(specific, dict) else {}
    decision = specific.get("permissionDecision")
    if decision == "deny":
        return _text(specific.get("permissionDecisionReason"), BLOCKED)
    if answer.get("decision") in ("block", "deny"):
        return _text(answer.get("reason"), BLOCKED)
    if decision == "ask" and agent != "claude-code":
        reason = specific.get("permissionDecisionReason")
        return f"{NEEDS_APPROVAL}: {reason}" if _text(reason, None) else NEEDS_APPROVAL
    return None


def _allow(answer):
    print(json.dumps(answer, separators=(",", ":")))
    return 0


def _block(reason):
    print(reason, file=sys.stderr)
    return 2


def _unjudged(problem, deny):
    """What --on-error makes of a call that Kelto could not judge."""
    if deny:
        return _block(f"Kelto could not judge this call: {problem}; --on-error deny blocks it")
    print(f"kelto hook: {problem}; allowing", file=sys.stderr)
    return _allow({})


def _fail(message):
    print(f"kelto hook: {message}", file=sys.stderr)
    return 1


def read_input(stream):
    """The raw hook input and its size check: (bytes, None), or (None, problem) when it is over
    MAX_INPUT; ValueError when it is not a JSON object."""
    data = stream.read(MAX_INPUT + 1)
    if len(data) > MAX_INPUT:
        return None, "the hook input is over 16 MiB"
    try:
        event = json.loads(data.decode("utf-8"))
    except ValueError as error:
        raise ValueError(f"the input is not JSON ({error})") from None
    if not isinstance(event, dict):
        raise ValueError("the input is not a JSON object")
    return data, None


def main(argv):
    """Answers one hook call read from stdin (`kelto hook ARGV`); returns the exit code.
    Every mistake of ours or the user's exits 1, never 2, which assistants read as "block"."""
    if "-h" in argv or "--help" in argv:
        print(HELP, end="")
        return 0
    try:
        agent, url, timeout, deny = parse_options(argv)
        address = split_url(url, agent)
    except OptionError as error:
        return _fail(f"{error}\n{USAGE}")
    try:
        data, too_large = read_input(sys.stdin.buffer)
    except ValueError as error:
        return _fail(str(error))
    if too_large:
        return _unjudged(too_large, deny)
    shown = address[0]
    try:
        answer = judge(*post(address, data, timeout), shown)
    except Misconfigured as error:
        return _fail(f"hook misconfigured: {error}; check --url and its query")
    except Unanswered as error:
        return _unjudged(f"no Kelto server answered at {shown} ({error})", deny)
    reason = block_reason(answer, agent)
    return _allow(answer) if reason is None else _block(reason)
