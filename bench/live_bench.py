"""Live sessions, timed: an agent running elsewhere reports its events and waits for
the verdict.

1. Supervisor.record from Python: a realistic mixed stream of 500 events recorded into
   one supervisor, and the verdict on a tool call with those 500 events behind it;
   beside it, a simulated run of the same length (quick_run), per event;
2. HTTP ingest: batches of 100 events posted into 100 live sessions at once by h2load,
   over HTTP/1.1 and over h2c, in events/s; and the server's memory per 1,000,000
   stored events (a fresh server for each protocol);
3. one verdict round trip: a single tool call posted to a random one of 1,000 live
   sessions, one request at a time on a kept-alive HTTP/1.1 connection, next to the
   health route on the same connection as a floor;
4. the same through a coding assistant's hook: a PreToolUse hook call into one of 1,000
   hook sessions;
5. OTLP spans in: export bodies of about 100 GenAI spans (agent runs of many
   conversations: an invoke_agent span around chat and execute_tool spans) posted to
   /v1/traces by h2load over HTTP/1.1, as protobuf and as JSON, in spans/s decoded and
   supervised;
6. the LangChain adapter's cost per tool call: a LangGraph graph whose scripted model calls
   one tool many times, with and without KeltoCallbackHandler and a guarded tool reporting
   to a Supervisor in this process, to a live session on a server, and to a server that
   accepts connections and never answers (timed after the adapter's first timeout);
7. health while 8 exporters each send one export of 60,000 GenAI spans at once (agent runs
   of tool calls, every span new, so all are recorded), on a kept-alive connection beside them.

A benchmark, not a test: it prints figures and never fails on them. Every process
started here is ended on the way out, also on Ctrl+C or an error. --quick shrinks
every size to try the script out; its figures mean little. --sections 5,6 runs only
those sections.
"""

import argparse
import base64
import contextlib
import gc
import http.client
import io
import json
import os
import random
import re
import shutil
import signal
import socket
import statistics
import sys
import tempfile
import threading
import time

import kelto_sdk
from processes import HEALTH, Layout, Processes, raise_nofile, rss_kib, start_kelto
from rows import add_row, print_table

# Where the servers and the load clients run (read before this script confines itself).
LAYOUT = Layout()
SESSIONS = "/api/v1/sessions"
AGENT = "agent"
TASK = "Fix the failing parser test in src/parser.rs, then refactor the lexer it uses"
# What a simulated turn sends (thinking start and end around one tool call's start and
# end), plus the run's started and completed events.
EVENTS_PER_TURN = 4
EVENTS_AROUND_TURNS = 2


# --- a realistic agent ------------------------------------------------------------------


FILES = ["src/parser.rs", "src/lexer.rs", "src/ast.rs", "src/main.rs", "tests/parser.rs",
         "src/token.rs", "src/error.rs", "Cargo.toml", "README.md", "src/span.rs"]
THOUGHTS = [
    "The failing test feeds the parser an empty input; the lexer must yield EOF first.",
    "Let me look at how the lexer reports the end of its input before changing anything.",
    "The span of the last token is off by one when the input ends in a newline.",
    "I should run the test suite again to confirm the fix before refactoring the lexer.",
    "Splitting the lexer's number scanning into its own function keeps parse_token short.",
]
SOURCE = ("pub fn parse(input: &str) -> Result<Ast, ParseError> {\n"
          "    let mut lexer = Lexer::new(input);\n"
          "    let mut nodes = Vec::new();\n"
          "    while let Some(token) = lexer.next_token()? {\n"
          "        nodes.push(Node::from(token));\n"
          "    }\n"
          "    Ok(Ast { nodes })\n"
          "}\n") * 3


def event(kind, **members):
    return {"type": kind, "agent_id": AGENT, **members}


def agent_events(seed=0):
    """An endless, varied stream of what a coding agent reports: thinking, tool calls
    (read, search, run, edit) and their results, token usage and output. Tool calls
    differ in their arguments, so nothing repeats the way a looping agent would."""
    rng = random.Random(seed)
    turn = 0
    while True:
        turn += 1
        yield event("thinking_start")
        for _ in range(rng.randint(1, 3)):
            yield event("thinking_delta", text=rng.choice(THOUGHTS))
        yield event("thinking_end")
        path = rng.choice(FILES)
        tool, args, content = rng.choice([
            ("Read", {"file_path": path, "offset": turn}, SOURCE),
            ("Grep", {"pattern": f"fn parse_{turn}", "path": "src"},
             f"src/parser.rs:{turn}: fn parse_{turn}(&mut self) -> Node {{"),
            ("Bash", {"command": f"cargo test parser::case_{turn}"},
             f"test parser::case_{turn} ... ok\ntest result: ok. 1 passed; 0 failed"),
            ("Edit", {"file_path": path, "old_string": f"let n{turn} = 0;",
                      "new_string": f"let n{turn} = 1;"}, "The file was updated."),
        ])
        yield event("tool_call_start", tool=tool, args=args)
        yield event("tool_call_end", tool=tool,
                    result={"content": content, "is_error": False,
                            "duration_ms": rng.randint(5, 400),
                            "token_count": len(content) // 4})
        yield event("token_usage", model="claude-sonnet-4", input=1200 + 40 * turn,
                    output=rng.randint(80, 400), cache_read=0, cache_write=0)
        if turn % 3 == 0:
            yield event("output_delta", text=f"Step {turn}: the parser test is closer.")


def take(count, seed=0):
    stream = agent_events(seed)
    return [next(stream) for _ in range(count)]


def tool_call(n):
    return event("tool_call_start", tool="Read",
                 args={"file_path": f"src/module_{n}.rs", "offset": n})


# --- figures ----------------------------------------------------------------------------


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))]


def fmt_us(seconds):
    return f"{seconds * 1e6:,.1f} us"


def fmt_rate(value, unit="events/s"):
    return f"{value:,.0f} {unit}" if value is not None else "-"


def section(title):
    print(f"\n== {title}", flush=True)


class CollectorOff:
    """Keeps Python's collector out of the timed loops: the figures are the module's
    and the server's, not a collection of this script's objects landing in a p99."""

    def __enter__(self):
        gc.collect()
        gc.disable()

    def __exit__(self, *exc):
        gc.enable()


# --- 1: Supervisor.record ---------------------------------------------------------------


def supervisor_figures(history, samples):
    """Each sample: a fresh supervisor is fed the same `history` mixed events, each
    record timed (the mixed-stream figures), then one more tool call is timed, with
    exactly `history` events behind it."""
    stream = take(history)
    mixed, verdicts = [], []
    for warm in range(3):  # the module's first calls, its caches and the allocator
        supervisor = kelto_sdk.Supervisor(task=TASK, preset="solo")
        for each in stream:
            supervisor.record(each)
        supervisor.record(tool_call(warm))
        supervisor.close()
    clock = time.perf_counter
    with CollectorOff():
        for sample in range(samples):
            supervisor = kelto_sdk.Supervisor(task=TASK, preset="solo")
            for each in stream:
                start = clock()
                supervisor.record(each)
                mixed.append(clock() - start)
            call = tool_call(sample)
            start = clock()
            verdict = supervisor.record(call)
            verdicts.append(clock() - start)
            if sample == 0:
                first_verdict = verdict
            supervisor.close()
    by_kind = {}
    for position, took in enumerate(mixed):
        by_kind.setdefault(stream[position % history]["type"], []).append(took)
    return mixed, by_kind, verdicts, first_verdict


def simulated_per_event(turns, samples):
    """quick_run of `turns` turns, its wall time divided by the events it sends."""
    events = EVENTS_PER_TURN * turns + EVENTS_AROUND_TURNS
    for _ in range(5):
        kelto_sdk.quick_run("t", "solo", turns)
    times = []
    with CollectorOff():
        for _ in range(samples):
            start = time.perf_counter()
            result = kelto_sdk.quick_run("t", "solo", turns)
            times.append(time.perf_counter() - start)
    return statistics.median(times) / events, events, result


# --- HTTP helpers -----------------------------------------------------------------------


class Client:
    """One kept-alive HTTP/1.1 connection."""

    def __init__(self, port):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        self.conn.connect()
        self.conn.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def call(self, method, path, body=None):
        headers = {"Content-Type": "application/json"} if body is not None else {}
        self.conn.request(method, path, body, headers)
        resp = self.conn.getresponse()
        return resp.status, resp.read()

    def json(self, method, path, body=None):
        status, data = self.call(method, path, None if body is None else json.dumps(body))
        if not 200 <= status < 300:
            raise RuntimeError(f"{method} {path} answered {status}: {data[:200]!r}")
        return json.loads(data)

    def close(self):
        self.conn.close()


def create_live_sessions(client, count):
    return [client.json("POST", SESSIONS, {"task": f"{TASK} ({n})", "live": True})["id"]
            for n in range(count)]


def events_path(session):
    return f"{SESSIONS}/{session}/events"


# --- 2: ingest over HTTP ----------------------------------------------------------------


def run_h2load(procs, argv, timeout):
    out, err, code = procs.run(argv, timeout=timeout)
    finished = re.search(r"finished in ([\d.]+)(\w+), ([\d.]+) req/s", out)
    counts = re.search(r"requests: (\d+) total, \d+ started, (\d+) done, (\d+) succeeded, "
                       r"(\d+) failed, (\d+) errored, (\d+) timeout", out)
    statuses = re.search(r"status codes: (\d+) 2xx, (\d+) 3xx, (\d+) 4xx, (\d+) 5xx", out)
    if code != 0 or not finished or not counts:
        raise RuntimeError(f"h2load failed ({code}):\n{out}{err}")
    amount, unit = float(finished.group(1)), finished.group(2)
    seconds = amount / {"s": 1, "ms": 1e3, "us": 1e6}.get(unit, 1)
    per_second = float(finished.group(3))  # over the measured time, warm-up left out
    total, done, ok, failed, errored, timed_out = map(int, counts.groups())
    two_xx, three_xx, four_xx, five_xx = map(int, statuses.groups()) if statuses else (0,) * 4
    protocol = re.search(r"Application protocol: (\S+)", out)
    notes = []
    if failed or errored or timed_out:
        notes.append(f"{done} done, {ok} succeeded, {failed} failed, {errored} errored, "
                     f"{timed_out} timed out")
    if three_xx or four_xx or five_xx:
        notes.append(statuses.group(0))
    return {"seconds": seconds, "per_second": per_second, "total": total, "ok": ok,
            "two_xx": two_xx, "protocol": protocol.group(1) if protocol else "none",
            "notes": notes}


def ingest(procs, protocol, sessions, batch, requests, workdir):
    """A fresh server, `sessions` live sessions, then `requests` batches of `batch`
    events spread evenly over them by h2load. Returns the rate and the memory."""
    server = start_kelto(procs, LAYOUT.server)
    try:
        client = Client(server.port)
        ids = create_live_sessions(client, sessions)
        # One batch into a session of its own: the route, the parser and the
        # allocator warmed outside the measured sessions.
        spare = create_live_sessions(client, 1)[0]
        body = json.dumps(take(batch, seed=1))
        client.json("POST", events_path(spare), body=json.loads(body))
        client.close()
        body_file = os.path.join(workdir, f"batch-{batch}.json")
        with open(body_file, "w", encoding="utf-8") as out:
            out.write(body)
        uris = [f"http://127.0.0.1:{server.port}{events_path(each)}" for each in ids]
        uri_file = os.path.join(workdir, f"uris-{protocol}.txt")
        time.sleep(0.5)
        rss_before = rss_kib(server.proc.pid)

        # h2load gives each client n/c requests and has each client walk the URIs in
        # order, so with n a multiple of c × sessions every session gets the same number.
        # 100 requests in flight either way: 100 connections of one, or 10 of 10 streams.
        if protocol == "h1":
            clients, streams, extra = min(100, sessions), 1, ["--h1"]
        else:
            clients, streams, extra = 10, 10, []
        argv = ["h2load", "-n", str(requests), "-c", str(clients), "-m", str(streams),
                "-d", body_file, "-H", "content-type: application/json", *extra, *uris]
        if len(" ".join(argv)) > 100_000:  # h2load reads the URIs from a file as well
            with open(uri_file, "w", encoding="utf-8") as out:
                out.write("\n".join(uris) + "\n")
            argv = argv[: -len(uris)] + ["-i", uri_file]
        result = run_h2load(procs, argv, timeout=1800)
        time.sleep(1.0)  # let the server settle
        rss_after = rss_kib(server.proc.pid)

        client = Client(server.port)
        stored = [client.json("GET", f"{SESSIONS}/{each}").get("event_count", 0)
                  for each in ids]
        client.close()
        result.update({
            "body_bytes": len(body),
            "clients": clients, "streams": streams,
            "rate": result["two_xx"] / result["seconds"] * batch if result["seconds"] else 0,
            "rss_before": rss_before, "rss_after": rss_after, "stored": sum(stored),
            "stored_min": min(stored), "stored_max": max(stored),
        })
        return result
    finally:
        procs.stop(server.proc)


# --- 3: one verdict round trip ----------------------------------------------------------


TOOL_CALLS = [
    ("Read", lambda n: {"file_path": f"src/module_{n}.rs"}),
    ("Bash", lambda n: {"command": f"cargo test case_{n}"}),
    ("Grep", lambda n: {"pattern": f"fn helper_{n}", "path": "src"}),
]
HOOK = "/api/v1/hooks/claude-code"


def event_requests(client, sessions, count, rng):
    """`count` requests posting one tool_call_start to a random one of `sessions` new live
    sessions: (path, body)."""
    ids = create_live_sessions(client, sessions)
    requests = []
    for n in range(count):
        tool, args = rng.choice(TOOL_CALLS)
        requests.append((events_path(rng.choice(ids)),
                         json.dumps(event("tool_call_start", tool=tool, args=args(n)))))
    return requests


def hook_requests(client, sessions, count, rng):
    """The same as a coding assistant's PreToolUse hook calls, into `sessions` hook sessions
    made by their SessionStart."""
    def hook(session, name, **members):
        return json.dumps({"session_id": session, "cwd": "/work/project", "hook_event_name": name,
                           "permission_mode": "default", **members})

    names = [f"bench-{n}" for n in range(sessions)]
    for name in names:
        client.call("POST", HOOK, hook(name, "SessionStart", source="startup"))
    requests = []
    for n in range(count):
        tool, args = rng.choice(TOOL_CALLS)
        requests.append((HOOK, hook(rng.choice(names), "PreToolUse", tool_name=tool,
                                    tool_input=args(n), tool_use_id=f"toolu_{n}")))
    return requests


def round_trips(procs, sessions, samples, make_requests):
    """Each of `samples` requests made by `make_requests` timed on one kept-alive connection,
    then as many health requests on it."""
    server = start_kelto(procs, LAYOUT.server)
    try:
        client = Client(server.port)
        requests = make_requests(client, sessions, samples + 200, random.Random(7))
        non_2xx = 0
        for path, body in requests[:200]:  # warm the connection and the route
            client.call("POST", path, body)
            client.call("GET", HEALTH)
        verdicts, health = [], []
        clock = time.perf_counter
        with CollectorOff():
            for path, body in requests[200:]:
                start = clock()
                status, _ = client.call("POST", path, body)
                verdicts.append(clock() - start)
                non_2xx += not 200 <= status < 300
            for _ in range(samples):
                start = clock()
                status, _ = client.call("GET", HEALTH)
                health.append(clock() - start)
                non_2xx += status != 200
        client.close()
        return verdicts, health, non_2xx
    finally:
        procs.stop(server.proc)


# --- 5: OTLP spans in -------------------------------------------------------------------


MS = 1_000_000  # nanoseconds
TRACES = "/v1/traces"
TOOL_TURNS = 4  # a run: the agent span, TOOL_TURNS + 1 chat spans and TOOL_TURNS tool spans
SPANS_PER_RUN = 2 + 2 * TOOL_TURNS
OTLP_TYPES = {"protobuf": "application/x-protobuf", "json": "application/json"}


def otlp_tool_call(rng, turn):
    """A tool the agent calls: its name, its arguments and what it answers."""
    path = rng.choice(FILES)
    return rng.choice([
        ("read_file", {"path": path, "offset": turn}, SOURCE),
        ("grep", {"pattern": f"fn parse_{turn}", "path": "src"},
         f"src/parser.rs:{turn}: fn parse_{turn}(&mut self) -> Node {{"),
        ("run_tests", {"command": f"cargo test parser::case_{turn}"},
         f"test parser::case_{turn} ... ok\ntest result: ok. 1 passed; 0 failed"),
        ("edit_file", {"path": path, "old": f"let n{turn} = 0;", "new": f"let n{turn} = 1;"},
         "The file was updated."),
    ])


def agent_run_spans(conversation, rng, start):
    """The spans of one agent run as an instrumented agent exports them, in the order
    they end: each chat span with the whole history as its input (as Pydantic AI sends
    it), its output and its usage; each execute_tool span with its arguments and result;
    then the invoke_agent span around them all."""
    from opentelemetry.proto.common.v1.common_pb2 import AnyValue, KeyValue
    from opentelemetry.proto.trace.v1.trace_pb2 import Span

    def span(name, kind, parent, begin, end, attributes):
        values = []
        for key, value in attributes.items():
            any_value = (AnyValue(int_value=value) if isinstance(value, int)
                         else AnyValue(string_value=value))
            values.append(KeyValue(key=key, value=any_value))
        return Span(trace_id=trace_id, span_id=rng.randbytes(8), parent_span_id=parent,
                    name=name, kind=kind, start_time_unix_nano=begin,
                    end_time_unix_nano=end, attributes=values)

    trace_id, root = rng.randbytes(16), rng.randbytes(8)
    task = f"{TASK} ({conversation})"
    common = {"gen_ai.conversation.id": conversation, "gen_ai.agent.name": "coding_agent"}
    history = [{"role": "user", "parts": [{"type": "text", "content": task}]}]
    spans, clock = [], start + MS
    for turn in range(TOOL_TURNS + 1):
        begin, clock = clock, clock + rng.randint(300, 2500) * MS
        if turn < TOOL_TURNS:
            tool, args, result = otlp_tool_call(rng, turn)
            call_id = f"call_{conversation}_{turn}"
            output = [{"role": "assistant", "finish_reason": "tool_call", "parts": [
                {"type": "tool_call", "id": call_id, "name": tool, "arguments": args}]}]
        else:
            output = [{"role": "assistant", "finish_reason": "stop", "parts": [
                {"type": "text", "content": f"Done: {rng.choice(THOUGHTS)}"}]}]
        spans.append(span("chat gpt-4o", Span.SPAN_KIND_CLIENT, root, begin, clock, {
            **common, "gen_ai.operation.name": "chat", "gen_ai.provider.name": "openai",
            "gen_ai.request.model": "gpt-4o", "gen_ai.response.model": "gpt-4o-2024-08-06",
            "gen_ai.usage.input_tokens": 1200 + 400 * turn,
            "gen_ai.usage.output_tokens": rng.randint(40, 400),
            "gen_ai.input.messages": json.dumps(history),
            "gen_ai.output.messages": json.dumps(output)}))
        history += output
        if turn < TOOL_TURNS:
            begin, clock = clock, clock + rng.randint(5, 400) * MS
            spans.append(span(f"execute_tool {tool}", Span.SPAN_KIND_INTERNAL, root, begin,
                              clock, {
                **common, "gen_ai.operation.name": "execute_tool", "gen_ai.tool.name": tool,
                "gen_ai.tool.call.id": call_id, "gen_ai.tool.call.arguments": json.dumps(args),
                "gen_ai.tool.call.result": result}))
            history.append({"role": "tool", "parts": [
                {"type": "tool_call_response", "id": call_id, "response": result}]})
    agent = span("invoke_agent coding_agent", Span.SPAN_KIND_INTERNAL, b"", start, clock + MS, {
        **common, "gen_ai.operation.name": "invoke_agent",
        "gen_ai.input.messages": json.dumps(history[:1]),
        "final_result": output[0]["parts"][0]["content"]})
    agent.span_id = root
    return spans + [agent]


def export_request(runs, seed):
    """An ExportTraceServiceRequest of `runs` agent runs, each of its own conversation, as
    Pydantic AI's instrumentation names its scope."""
    from opentelemetry.proto.collector.trace.v1.trace_service_pb2 import \
        ExportTraceServiceRequest
    from opentelemetry.proto.common.v1.common_pb2 import AnyValue, InstrumentationScope, KeyValue
    from opentelemetry.proto.resource.v1.resource_pb2 import Resource
    from opentelemetry.proto.trace.v1.trace_pb2 import ResourceSpans, ScopeSpans

    rng = random.Random(seed)
    start = 1_765_000_000_000 * MS
    spans = []
    for run in range(runs):
        spans += agent_run_spans(f"conv-{seed}-{run}", rng, start + run * 7 * MS)
    resource = Resource(attributes=[KeyValue(key="service.name",
                                             value=AnyValue(string_value="coding-agent"))])
    scope = InstrumentationScope(name="pydantic-ai", version="2.81.0")
    return ExportTraceServiceRequest(resource_spans=[ResourceSpans(
        resource=resource, scope_spans=[ScopeSpans(scope=scope, spans=spans)])])


def otlp_json(request):
    """OTLP/JSON of the request: protobuf's JSON mapping with integer enums, and ids in hex
    where that mapping has base64."""
    from google.protobuf.json_format import MessageToDict

    body = MessageToDict(request, use_integers_for_enums=True)
    for resource in body["resourceSpans"]:
        for scope in resource["scopeSpans"]:
            for span in scope["spans"]:
                for key in ("traceId", "spanId", "parentSpanId"):
                    if key in span:
                        span[key] = base64.b64decode(span[key]).hex()
    return json.dumps(body, separators=(",", ":")).encode()


def otlp_sessions(client):
    """The live sessions the receiver made, with their event counts."""
    listed = client.json("GET", SESSIONS)["sessions"]
    return [client.json("GET", f"{SESSIONS}/{each['id']}") for each in listed
            if each.get("source") == "otlp"]


def otlp_ingest(procs, encoding, body, spans, seconds, clients, workdir):
    """A fresh server; one export first, checked (200, nothing rejected, sessions made),
    then h2load posting the same export for `seconds` after a warm-up. Each post ends the
    conversations' runs, so the next one makes their sessions anew."""
    server = start_kelto(procs, LAYOUT.server)
    try:
        content_type = OTLP_TYPES[encoding]
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
        conn.request("POST", TRACES, body, {"Content-Type": content_type})
        answer = conn.getresponse()
        reply = answer.read()
        conn.close()
        if answer.status != 200 or reply not in (b"", b"{}"):
            return {"error": f"POST {TRACES} answered {answer.status}: {reply[:200]!r}"}
        client = Client(server.port)
        made = otlp_sessions(client)
        client.close()
        body_file = os.path.join(workdir, f"export.{encoding}")
        with open(body_file, "wb") as out:
            out.write(body)
        argv = ["h2load", "--h1", "-D", str(seconds), "--warm-up-time", "2",
                "-c", str(clients), "-d", body_file, "-H", f"content-type: {content_type}",
                f"http://127.0.0.1:{server.port}{TRACES}"]
        result = run_h2load(procs, argv, timeout=seconds + 120)
        ok_share = result["two_xx"] / result["total"] if result["total"] else 0
        result.update({"rate": result["per_second"] * ok_share * spans,
                       "sessions": len(made),
                       "events": sum(each.get("event_count", 0) for each in made)})
        return result
    finally:
        procs.stop(server.proc)


# --- 7: health while exporters send large exports ---------------------------------------


TOOL_RUN_SPANS = 5  # an agent span around four tool calls


def tool_runs_export(runs, seed):
    """An export of `runs` small agent runs, each of its own conversation: an invoke_agent span
    around four execute_tool spans with short arguments and results (60,000 spans fit in the
    16 MiB an export may take)."""
    from opentelemetry.proto.collector.trace.v1.trace_service_pb2 import \
        ExportTraceServiceRequest
    from opentelemetry.proto.common.v1.common_pb2 import AnyValue, InstrumentationScope, KeyValue
    from opentelemetry.proto.trace.v1.trace_pb2 import ResourceSpans, ScopeSpans, Span

    rng = random.Random(seed)
    start = 1_765_000_000_000 * MS

    def kv(key, value):
        return KeyValue(key=key, value=AnyValue(string_value=value))

    spans = []
    for run in range(runs):
        trace, root = rng.randbytes(16), rng.randbytes(8)
        conversation = kv("gen_ai.conversation.id", f"c{seed}-{run}")
        begin = start + run * MS
        for turn in range(TOOL_RUN_SPANS - 1):
            spans.append(Span(trace_id=trace, span_id=rng.randbytes(8), parent_span_id=root,
                              name="execute_tool grep", start_time_unix_nano=begin + turn * 10,
                              end_time_unix_nano=begin + turn * 10 + 5, attributes=[
                                  conversation, kv("gen_ai.operation.name", "execute_tool"),
                                  kv("gen_ai.tool.name", "grep"),
                                  kv("gen_ai.tool.call.arguments", f'{{"pattern":"fn {turn}"}}'),
                                  kv("gen_ai.tool.call.result", f"src/a.rs:{turn}")]))
        spans.append(Span(trace_id=trace, span_id=root, name="invoke_agent coder",
                          start_time_unix_nano=begin, end_time_unix_nano=begin + 100,
                          attributes=[conversation, kv("gen_ai.operation.name", "invoke_agent")]))
    scope = InstrumentationScope(name="pydantic-ai")
    return ExportTraceServiceRequest(resource_spans=[ResourceSpans(
        scope_spans=[ScopeSpans(scope=scope, spans=spans)])])


def health_under_exporters(procs, exporters, runs):
    """A fresh server; `exporters` clients each post one export of `runs` agent runs (each
    run's spans distinct, so all are recorded) at once, while one kept-alive connection asks
    for health again and again. Health latencies during the exports, the exports' wall time
    and their statuses."""
    bodies = [tool_runs_export(runs, seed=700 + n).SerializeToString() for n in range(exporters)]
    server = start_kelto(procs, LAYOUT.server)
    try:
        done = threading.Event()
        statuses, took = [], []

        def export(body):
            conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=600)
            began = time.perf_counter()
            conn.request("POST", TRACES, body, {"Content-Type": OTLP_TYPES["protobuf"]})
            answer = conn.getresponse()
            answer.read()
            took.append(time.perf_counter() - began)
            statuses.append(answer.status)
            conn.close()

        threads = [threading.Thread(target=export, args=(body,)) for body in bodies]
        health = Client(server.port)
        times = []
        for thread in threads:
            thread.start()
        watcher = threading.Thread(target=lambda: ([t.join() for t in threads], done.set()))
        watcher.start()
        while not done.is_set():
            began = time.perf_counter()
            health.call("GET", HEALTH)
            times.append(time.perf_counter() - began)
        watcher.join()
        health.close()
        return {"times": times, "took": max(took), "statuses": statuses,
                "bytes": len(bodies[0]), "rss": rss_kib(server.proc.pid)}
    finally:
        procs.stop(server.proc)


# --- 6: the LangChain adapter's cost per tool call --------------------------------------


def langgraph_run(calls, handler=None):
    """Seconds for one run of a two-node LangGraph agent whose scripted model asks for the
    shell tool `calls` times, then answers; with `handler`, recorded by it and the tool
    guarded through it."""
    from langchain_core.language_models.fake_chat_models import GenericFakeChatModel
    from langchain_core.messages import AIMessage, HumanMessage
    from langchain_core.tools import tool
    from langgraph.graph import START, MessagesState, StateGraph
    from langgraph.prebuilt import ToolNode, tools_condition

    @tool
    def shell(command: str) -> str:
        """Runs a shell command."""
        return "ran " + command

    usage = {"input_tokens": 1200, "output_tokens": 80, "total_tokens": 1280}
    turns = [AIMessage("", tool_calls=[{"name": "shell", "id": f"call_{n}",
                                        "args": {"command": f"cargo test case_{n}"}}],
                       usage_metadata=usage, response_metadata={"model_name": "fake-model"})
             for n in range(calls)]
    model = GenericFakeChatModel(messages=iter(turns + [AIMessage("done", usage_metadata=usage)]))
    graph = StateGraph(MessagesState)
    graph.add_node("agent", lambda state: {"messages": [model.invoke(state["messages"])]})
    graph.add_node("tools", ToolNode([handler.guard(shell) if handler else shell]))
    graph.add_edge(START, "agent")
    graph.add_conditional_edges("agent", tools_condition)
    graph.add_edge("tools", "agent")
    app = graph.compile()
    config = {"recursion_limit": 2 * calls + 10}
    if handler:
        config["callbacks"] = [handler]
    start = time.perf_counter()
    messages = app.invoke({"messages": [HumanMessage(TASK)]}, config)["messages"]
    took = time.perf_counter() - start
    if messages[-1].content != "done" or len(messages) != 2 * calls + 2:
        raise RuntimeError("the scripted graph did not run to its end")
    return took


class SilentServer:
    """A socket that accepts connections and never answers: a server gone silent."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = "http://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.held = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                self.held.append(self.listener.accept()[0])
            except OSError:
                return

    def close(self):
        self.listener.close()
        for connection in self.held:
            connection.close()


# How long the silent server is waited on once, before the adapter stops waiting on it.
SILENT_TIMEOUT = 0.2


def adapter_figures(calls, samples, server_url, silent_url):
    """Per tool call, medians of interleaved runs (in a new order each round): the bare graph's time; the same with the
    handler and the guarded tool reporting to a target that only counts the events and
    allows (the callbacks' own cost); to a fresh in-process Supervisor each run; to a live
    session on the server at `server_url`; and to the silent server at `silent_url`, timed
    after its first timeout (one event sent before the run). Also the events recorded per
    tool call."""
    from kelto_adapters import Target
    from kelto_adapters.langchain import KeltoCallbackHandler

    class Counting(Target):
        def __init__(self):
            self.events = 0

        def record(self, event):
            self.events += 1
            return {"decision": "allow", "reason": "", "context": "", "detections": [],
                    "interventions": []}

        def close(self, success=True):
            pass

    def counted():
        target = Counting()
        took = langgraph_run(calls, KeltoCallbackHandler(target))
        counted.events = target.events
        return took

    def judged(handler):
        took = langgraph_run(calls, handler)
        if handler.close() is None:
            raise RuntimeError("the session did not end")
        if handler.detections:
            raise RuntimeError(f"unexpected findings: {handler.detections}")
        return took

    def silent():
        handler = KeltoCallbackHandler(url=silent_url, task=TASK, preset="langgraph",
                                       timeout=SILENT_TIMEOUT)
        with contextlib.redirect_stderr(io.StringIO()):  # its warnings, every run
            handler.record({"type": "thinking_delta", "agent_id": AGENT, "text": "first"})
            took = langgraph_run(calls, handler)
            handler.close()  # one last try: waits once more, untimed
        return took

    ways = {
        "bare": lambda: langgraph_run(calls),
        "callbacks": counted,
        "in-process": lambda: judged(KeltoCallbackHandler(
            kelto_sdk.Supervisor(task=TASK, preset="langgraph"))),
        "url": lambda: judged(KeltoCallbackHandler(url=server_url, task=TASK,
                                                   preset="langgraph")),
        "silent": silent,
    }
    for way in ways.values():  # imports, and the first graph's compilation
        way()
    times = {name: [] for name in ways}
    order, rng = list(ways), random.Random(6)
    with CollectorOff():
        for _ in range(samples):
            rng.shuffle(order)  # no way always follows the same other one
            for name in order:
                times[name].append(ways[name]() / calls)
    figures = {name: statistics.median(kept) for name, kept in times.items()}
    return figures, counted.events / calls


# --- the report -------------------------------------------------------------------------


def _interrupt(signum, frame):
    raise KeyboardInterrupt


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="every size shrunk, to try the script out")
    parser.add_argument("--sections", default="1,2,3,4,5,6,7",
                        help="which sections to run, by number (default: all)")
    args = parser.parse_args()
    quick = args.quick
    chosen = {int(number) for number in args.sections.split(",") if number.strip()}
    history = 500
    record_samples = 20 if quick else 400
    quick_run_samples = 20 if quick else 300
    ingest_sessions = 10 if quick else 100
    batch = 100
    kept = 10_000  # events a session keeps at least
    per_session = 30 if quick else kept // batch  # batches each session gets
    ingest_requests = ingest_sessions * per_session
    verdict_sessions = 100 if quick else 1000
    verdict_samples = 300 if quick else 5000
    otlp_runs = 10  # agent runs in an export: 10 spans each
    otlp_seconds = 3 if quick else 15
    otlp_clients = 16
    adapter_calls = 20 if quick else 100
    adapter_samples = 3 if quick else 31

    signal.signal(signal.SIGTERM, _interrupt)
    nofile = raise_nofile()[0]
    h2load = shutil.which("h2load")
    LAYOUT.confine_clients()
    print(f"machine: {LAYOUT.describe()}; open-file limit {nofile}"
          + ("; --quick: sizes shrunk" if quick else ""))
    if not h2load:
        raise SystemExit("h2load not found: install nghttp2-client (bench/run does)")

    rows = []

    def row(figure, kelto_text, peer_text="-", ratio_text="-", target="-", met=None):
        rows.append(add_row(figure, kelto_text, peer_text, ratio_text, target, met))

    procs = Processes()
    workdir = tempfile.mkdtemp(prefix="kelto-live-bench-")
    try:
        # 1. Supervisor.record in this process.
        if 1 in chosen:
            section(f"1. Supervisor.record from Python, preset solo, {history}-event history")
            mixed, by_kind, verdicts, first = supervisor_figures(history, record_samples)
            turns = round((history - EVENTS_AROUND_TURNS) / EVENTS_PER_TURN)
            simulated, sim_events, sim_result = simulated_per_event(turns, quick_run_samples)
            kinds = sorted({each["type"] for each in take(history)})
            print(f"  mixed stream ({', '.join(kinds)}): {record_samples} supervisors, "
                  f"{len(mixed):,} records")
            print(f"    per event          p50 {fmt_us(percentile(mixed, 0.5)):>10}   "
                  f"p99 {fmt_us(percentile(mixed, 0.99)):>10}")
            for kind, times in sorted(by_kind.items()):
                print(f"      {kind:<16} p50 {fmt_us(percentile(times, 0.5)):>10}   "
                      f"p99 {fmt_us(percentile(times, 0.99)):>10}   "
                      f"({len(times) // record_samples} in the stream)")
            print(f"  tool_call_start with {history} events behind it: one per fresh "
                  f"supervisor fed the same {history} events first, {len(verdicts)} samples")
            print(f"    verdict            p50 {fmt_us(percentile(verdicts, 0.5)):>10}   "
                  f"p99 {fmt_us(percentile(verdicts, 0.99)):>10}   "
                  f"(first: {first['decision']}, {len(first['detections'])} detections)")
            print(f"  quick_run('t', 'solo', {turns}): {sim_events} events ({EVENTS_PER_TURN} a "
                  f"turn + started and completed), {sim_result.observation_count} observations; "
                  f"median over {quick_run_samples} runs {fmt_us(simulated)} per event")
            print("  (Python's collector is off in the timed loops)")
            mixed_p99, verdict_p99 = percentile(mixed, 0.99), percentile(verdicts, 0.99)
            row("Supervisor.record p50, mixed stream (peer: quick_run per event)",
                fmt_us(percentile(mixed, 0.5)), fmt_us(simulated),
                f"{percentile(mixed, 0.5) / simulated:.2f}")
            row("Supervisor.record p99, mixed stream", fmt_us(mixed_p99),
                target="<= 100 us", met=mixed_p99 <= 100e-6)
            row(f"Supervisor.record p99, tool_call_start at {history} events",
                fmt_us(verdict_p99), fmt_us(simulated), f"{verdict_p99 / simulated:.2f}",
                "<= 100 us", verdict_p99 <= 100e-6)

        # 2. Ingest over HTTP/1.1 and h2c.
        if 2 in chosen:
            section(f"2. ingest: {ingest_requests:,} batches of {batch} events into "
                    f"{ingest_sessions} live sessions ({per_session} each), h2load, "
                    "a fresh server per protocol")
            results = {}
            for protocol in ("h1", "h2c"):
                result = ingest(procs, protocol, ingest_sessions, batch, ingest_requests, workdir)
                results[protocol] = result
                added = result["rss_after"] - result["rss_before"]
                per_million = added / result["stored"] * 1e6 if result["stored"] else float("nan")
                result["per_million"] = per_million
                print(f"  {protocol:<4} -c{result['clients']} -m{result['streams']} "
                      f"({result['protocol']}): {result['two_xx']:,}/{result['total']:,} "
                      f"answered 2xx in {result['seconds']:.2f} s = "
                      f"{fmt_rate(result['rate'])}"
                      + (f"  ({'; '.join(result['notes'])})" if result["notes"] else ""))
                print(f"       stored {result['stored']:,} events ({result['stored_min']:,} to "
                      f"{result['stored_max']:,} a session); RSS {result['rss_before']:,} -> "
                      f"{result['rss_after']:,} KiB = {per_million / 1024:,.0f} MiB "
                      "per 1,000,000 stored events", flush=True)
            print(f"  (each batch is the same {results['h1']['body_bytes']:,}-byte JSON array "
                  f"of {batch} events, so a session sees its tool calls again every batch)")
            for protocol, label in (("h1", "HTTP/1.1"), ("h2c", "h2c")):
                result = results[protocol]
                row(f"live ingest, {label}, batches of {batch}", fmt_rate(result["rate"]),
                    target=">= 100,000 events/s", met=result["rate"] >= 100_000)
            for protocol, label in (("h1", "HTTP/1.1"), ("h2c", "h2c")):
                row(f"RSS per 1,000,000 stored live events ({label})",
                    f"{results[protocol]['per_million'] / 1024:,.0f} MiB")

        # 3. One verdict round trip, and 4. one hook round trip.
        trips = (
            (3, "3. one verdict round trip", "POST a tool_call_start", event_requests,
             "verdict round trip"),
            (4, "4. one hook round trip (a coding assistant's PreToolUse)", f"POST {HOOK}",
             hook_requests, "hook round trip"),
        )
        for number, title, label, make_requests, figure in trips:
            if number not in chosen:
                continue
            section(f"{title}: {verdict_sessions:,} live sessions, one kept-alive HTTP/1.1 "
                    f"connection, {verdict_samples:,} requests each")
            times, health_times, non_2xx = round_trips(procs, verdict_sessions, verdict_samples,
                                                       make_requests)
            for shown, values in ((label, times), (f"GET {HEALTH}", health_times)):
                print(f"  {shown:<32} p50 {fmt_us(percentile(values, 0.5)):>10}   "
                      f"p99 {fmt_us(percentile(values, 0.99)):>10}")
            if non_2xx:
                print(f"  {non_2xx} answers were not 2xx")
            p99, health_p99 = percentile(times, 0.99), percentile(health_times, 0.99)
            row(f"{figure} p99, {verdict_sessions:,} live sessions (peer: health)",
                fmt_us(p99), fmt_us(health_p99), f"{p99 / health_p99:.2f}", "<= 1 ms",
                p99 <= 1e-3)

        # 5. OTLP spans in.
        if 5 in chosen:
            spans = otlp_runs * SPANS_PER_RUN
            section(f"5. OTLP spans in: exports of {spans} spans ({otlp_runs} agent runs of "
                    f"{SPANS_PER_RUN} spans, each of its own conversation) to {TRACES}, "
                    f"h2load --h1 -c{otlp_clients} for {otlp_seconds} s after 2 s of warm-up, "
                    "a fresh server per encoding")
            request = export_request(otlp_runs, seed=5)
            bodies = {"protobuf": request.SerializeToString(), "json": otlp_json(request)}
            for encoding, body in bodies.items():
                result = otlp_ingest(procs, encoding, body, spans, otlp_seconds,
                                     otlp_clients, workdir)
                label = f"OTLP spans in, {encoding}, HTTP/1.1"
                if "error" in result:
                    print(f"  {encoding:<8} skipped: {result['error']}")
                    row(label, "-", target=">= 100,000 spans/s")
                    continue
                print(f"  {encoding:<8} {len(body):>9,} bytes an export: first export made "
                      f"{result['sessions']} sessions of {result['events']:,} events; "
                      f"{result['two_xx']:,}/{result['total']:,} exports answered 2xx = "
                      f"{result['per_second']:,.0f} exports/s = "
                      f"{fmt_rate(result['rate'], 'spans/s')}"
                      + (f"  ({'; '.join(result['notes'])})" if result["notes"] else ""),
                      flush=True)
                row(label, fmt_rate(result["rate"], "spans/s"), target=">= 100,000 spans/s",
                    met=result["rate"] >= 100_000)

        # 7. Health while exporters send large exports.
        if 7 in chosen:
            exporters = 2 if quick else 8
            runs = 200 if quick else 60_000 // TOOL_RUN_SPANS
            section(f"7. health while {exporters} exporters each send one export of "
                    f"{runs * TOOL_RUN_SPANS:,} spans ({runs:,} agent runs) at once, protobuf, "
                    "a fresh server")
            result = health_under_exporters(procs, exporters, runs)
            times = result["times"]
            p99 = percentile(times, 0.99)
            print(f"  {result['bytes']:,} bytes an export; all recorded in {result['took']:.2f} s "
                  f"(statuses {sorted(set(result['statuses']))}); RSS after {result['rss']:,} KiB")
            print(f"  GET {HEALTH} meanwhile: {len(times):,} requests, "
                  f"p50 {fmt_us(percentile(times, 0.5))}, p99 {fmt_us(p99)}")
            row(f"health p99 while {exporters} exporters send {runs * TOOL_RUN_SPANS:,}-span "
                "exports", fmt_us(p99), target="<= 10 ms", met=p99 <= 10e-3)

        # 6. The LangChain adapter's cost per tool call.
        if 6 in chosen:
            section(f"6. adapter overhead per LangChain tool call: a LangGraph graph whose "
                    f"scripted model calls one tool {adapter_calls} times, bare and with "
                    "KeltoCallbackHandler + a guarded tool (preset langgraph): in-process, to a "
                    "live session on a server, and to a server gone silent "
                    f"({SILENT_TIMEOUT} s timeout); medians of {adapter_samples} interleaved "
                    "runs")
            server = start_kelto(procs, LAYOUT.server)
            silent = SilentServer()
            try:
                figures, events = adapter_figures(adapter_calls, adapter_samples,
                                                  f"http://127.0.0.1:{server.port}", silent.url)
            finally:
                silent.close()
                procs.stop(server.proc)
            bare = figures["bare"]
            per_event = (figures["silent"] - bare) / events
            print(f"  bare graph                   {fmt_us(bare):>12} per tool call")
            print(f"  callbacks, nothing judged    {fmt_us(figures['callbacks']):>12} per tool "
                  f"call (+{fmt_us(figures['callbacks'] - bare)}; {events:.2f} events a tool "
                  "call)")
            shown = (("in-process", "in-process Supervisor", 1.15),
                     ("url", "url mode, live server", 2.0))
            for name, label, target in shown:
                ratio = figures[name] / bare
                print(f"  {label:<28} {fmt_us(figures[name]):>12} per tool call "
                      f"(+{fmt_us(figures[name] - bare)}; {ratio:.2f}x bare, target "
                      f"<= {target:g}x)")
            print(f"  url mode, silent server      {fmt_us(figures['silent']):>12} per tool call "
                  f"after the first timeout ({fmt_us(per_event)} an event, target <= 10 ms)")
            print("  (Python's collector is off in the timed runs)")
            for name, label, target in shown:
                ratio = figures[name] / bare
                row(f"LangChain adapter per tool call, {label} (peer: bare graph)",
                    fmt_us(figures[name]), fmt_us(bare), f"{ratio:.2f}", f"<= {target:g}x",
                    ratio <= target)
            row("LangChain adapter, silent server: added per event after the first timeout",
                fmt_us(per_event), target="<= 10 ms", met=per_event <= 10e-3)
    except KeyboardInterrupt:
        print("\ninterrupted: stopping every process started here", file=sys.stderr)
        raise SystemExit(130)
    finally:
        procs.stop_all()
        shutil.rmtree(workdir, ignore_errors=True)

    section(f"summary (ratio = kelto / peer; {LAYOUT.describe()})")
    print_table(rows)


if __name__ == "__main__":
    main()
