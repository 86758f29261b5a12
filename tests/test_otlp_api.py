"""OTLP/HTTP into the dashboard server: OpenTelemetry exporters post traces and logs to
/v1/traces and /v1/logs, in protobuf or JSON, and every conversation they carry becomes a live
session whose events are the spans' (or log records') meaning."""

import calendar
import gzip
import json
import re
import time
import uuid
import zlib
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field

import pytest

pytest.importorskip("pydantic_ai")
pytest.importorskip("opentelemetry.exporter.otlp.proto.http")
pytest.importorskip("opentelemetry.exporter.otlp.json.http")

import pydantic_ai.models
from google.protobuf.json_format import MessageToDict
from google.rpc.status_pb2 import Status
from opentelemetry.exporter.otlp.common.http import Compression as JsonCompression
from opentelemetry.exporter.otlp.json.http._log_exporter import \
    OTLPLogExporter as JsonLogExporter
from opentelemetry.exporter.otlp.json.http.trace_exporter import \
    OTLPSpanExporter as JsonSpanExporter
from opentelemetry.exporter.otlp.proto.http import Compression
from opentelemetry.exporter.otlp.proto.http._log_exporter import \
    OTLPLogExporter as ProtoLogExporter
from opentelemetry.exporter.otlp.proto.http.trace_exporter import \
    OTLPSpanExporter as ProtoSpanExporter
from opentelemetry.proto.collector.logs.v1.logs_service_pb2 import (
    ExportLogsServiceRequest, ExportLogsServiceResponse)
from opentelemetry.proto.collector.trace.v1.trace_service_pb2 import (
    ExportTraceServiceRequest, ExportTraceServiceResponse)
from opentelemetry.proto.common.v1.common_pb2 import AnyValue, InstrumentationScope, KeyValue
from opentelemetry.proto.logs.v1.logs_pb2 import LogRecord, ResourceLogs, ScopeLogs
from opentelemetry.proto.resource.v1.resource_pb2 import Resource
from opentelemetry.proto.trace.v1 import trace_pb2
from opentelemetry.sdk._logs import LoggerProvider
from opentelemetry.sdk._logs.export import (LogRecordExporter, LogRecordExportResult,
                                            SimpleLogRecordProcessor)
from opentelemetry.sdk.trace import TracerProvider
from opentelemetry.sdk.trace.export import (BatchSpanProcessor, SimpleSpanProcessor, SpanExporter,
                                            SpanExportResult)
from pydantic_ai import Agent
from pydantic_ai.capabilities import Instrumentation
from pydantic_ai.messages import ModelResponse, TextPart, ToolCallPart
from pydantic_ai.models.function import FunctionModel
from pydantic_ai.models.instrumented import InstrumentationSettings
from pydantic_ai.models.test import TestModel

from server_helpers import assert_alive, http_client, json_answer, wait_until

pydantic_ai.models.ALLOW_MODEL_REQUESTS = False

PROTOBUF = "application/x-protobuf"
JSON = "application/json"
AWS_KEY = "AKIAQ3EGPXK7WZ5RTM2N"  # well formed, not the documented example
SETTLE = 10.0  # seconds a poll waits for what an accepted export brings about
# The two receivers, and the JSON names of each one's lists: resources, scopes, items.
LISTS = {"/v1/traces": ("resourceSpans", "scopeSpans", "spans"),
         "/v1/logs": ("resourceLogs", "scopeLogs", "logRecords")}


@pytest.fixture(scope="module")
def server(own_server):
    """Its sessions stay behind: a server of its own."""
    return own_server


@pytest.fixture(scope="module")
def api(server):
    """An HTTP/1.1 client of the module's server, for looking at what the exports made."""
    with http_client(server.base_url, "HTTP/1.1") as client:
        yield client


# ---- reading the server's sessions -------------------------------------------------------------

def nanos(stamp):
    """Nanoseconds since the epoch of an RFC 3339 UTC time such as 2026-01-02T03:04:05.123Z."""
    match = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d{1,9}))?(?:Z|\+00:00)", stamp)
    assert match, stamp
    seconds = calendar.timegm(time.strptime(match.group(1), "%Y-%m-%dT%H:%M:%S"))
    return seconds * 10**9 + int((match.group(2) or "").ljust(9, "0"))


def at_span_time(event, span_nanos):
    """The event carries the span's own time (to the microsecond), not the time it arrived."""
    return abs(nanos(event["timestamp"]) - span_nanos) < 1000


def of_type(events, kind):
    return [event for event in events if event["type"] == kind]


def text_of(message):
    """The words of a message event's content."""
    content = message["content"]
    return content.get("text", content.get("description"))


def otlp_sessions(client):
    listed = json_answer(client.get("/api/v1/sessions?limit=100000"))["sessions"]
    return [summary for summary in listed if summary.get("source") == "otlp"]


def audit(client, session):
    return json_answer(client.get(f"/api/v1/sessions/{session}/audit"))["events"]


def session_where(client, holds, ended=True):
    """(view, events) of the one OTLP session whose summary and events satisfy `holds`, waiting
    for it to appear and, when `ended`, to end."""

    def found():
        matching = []
        for summary in otlp_sessions(client):
            events = audit(client, summary["id"])
            if holds(summary, events):
                matching.append((summary, events))
        assert len(matching) <= 1, [summary["id"] for summary, _ in matching]
        if matching and (not ended or matching[0][0]["status"] != "running"):
            return matching[0]
        return None

    hit = wait_until(found, SETTLE)
    assert hit, "no such OTLP session{}: {}".format(" that ended" if ended else "",
                                                   otlp_sessions(client))
    summary, _ = hit
    view = json_answer(client.get(f"/api/v1/sessions/{summary['id']}"))
    return view, audit(client, summary["id"])


def session_of_task(client, task, ended=True):
    return session_where(client, lambda summary, _: summary["task"] == task, ended)


def new_prompt(words):
    """A first user message no other test sends, so it names the session."""
    return f"{words} (run {uuid.uuid4().hex[:8]})"


# ---- a Pydantic AI agent whose spans a real exporter sends ---------------------------------------

class Recorder(SpanExporter):
    """Hands spans on to an exporter, keeping them and what each export returned."""

    def __init__(self, exporter=None):
        self.exporter = exporter
        self.spans = []
        self.results = []

    def export(self, spans):
        self.spans.extend(spans)
        if self.exporter is None:
            return SpanExportResult.SUCCESS
        result = self.exporter.export(spans)
        self.results.append(result)
        return result

    def shutdown(self):
        if self.exporter is not None:
            self.exporter.shutdown()

    def named(self, prefix):
        return [span for span in self.spans if span.name.startswith(prefix)]


def traced_agent(model, recorder, tool, name="weather_agent", batched=False):
    """An agent with one plain tool whose spans end in `recorder`: each as soon as it ends, or
    all of a run in one export when `batched`."""
    provider = TracerProvider()
    if batched:
        provider.add_span_processor(BatchSpanProcessor(recorder, schedule_delay_millis=60_000))
    else:
        provider.add_span_processor(SimpleSpanProcessor(recorder))
    agent = Agent(model, name=name,
                  capabilities=[Instrumentation(InstrumentationSettings(tracer_provider=provider))])
    agent.tool_plain(tool)
    return agent, provider


def scripted(*commands):
    """A model that asks for `shell(command)` for each command in turn, then answers "done"."""

    def answer(messages, info):
        asked = (len(messages) - 1) // 2
        if asked < len(commands):
            return ModelResponse(parts=[ToolCallPart("shell", {"command": commands[asked]},
                                                     tool_call_id=f"call_{asked}")])
        return ModelResponse(parts=[TextPart("done")])

    return FunctionModel(answer, model_name="scripted")


EXPORTERS = {
    "protobuf": lambda url: ProtoSpanExporter(endpoint=url, timeout=10),
    "protobuf-gzip": lambda url: ProtoSpanExporter(endpoint=url, timeout=10,
                                                   compression=Compression.Gzip),
    "json": lambda url: JsonSpanExporter(endpoint=url, timeout=10),
    "json-gzip": lambda url: JsonSpanExporter(endpoint=url, timeout=10,
                                              compression=JsonCompression.GZIP),
}


@pytest.mark.parametrize("batched", [False, True], ids=["span-by-span", "one-export"])
@pytest.mark.parametrize("exporter", EXPORTERS)
def test_a_pydantic_ai_run_becomes_a_live_session(server, api, exporter, batched):
    recorder = Recorder(EXPORTERS[exporter](server.base_url + "/v1/traces"))
    prompt = new_prompt("What is the weather in Paris?")

    def get_weather(city: str) -> str:
        """The weather in a city."""
        return f"rainy in {city}"

    agent, provider = traced_agent(TestModel(), recorder, get_weather, batched=batched)
    output = agent.run_sync(prompt).output
    provider.force_flush()
    assert len(recorder.results) == (1 if batched else len(recorder.spans))
    assert set(recorder.results) == {SpanExportResult.SUCCESS}

    view, events = session_of_task(api, prompt)
    assert (view["live"], view["source"], view["status"]) == (True, "otlp", "completed")
    assert (view["preset"], view["agent_type"]) == ("pydantic-ai", "pydantic-ai")

    # The run starts at its agent span's start when that span comes with the rest; sent span
    # by span, the agent span comes last and the run starts with the first span reported.
    run, = recorder.named("invoke_agent")
    started, = of_type(events, "started")
    assert started["task"] == prompt
    assert at_span_time(started, (run if batched else recorder.spans[0]).start_time)
    assert min(nanos(event["timestamp"]) for event in events) == nanos(started["timestamp"])
    completed, = of_type(events, "completed")
    assert completed["summary"] == run.attributes["final_result"] == output
    assert at_span_time(completed, run.end_time)

    call, = recorder.named("execute_tool")
    start, = of_type(events, "tool_call_start")
    assert (start["tool"], start["args"]) == (
        "get_weather", json.loads(call.attributes["gen_ai.tool.call.arguments"]))
    assert at_span_time(start, call.start_time)
    end, = of_type(events, "tool_call_end")
    assert end["tool"] == "get_weather" and at_span_time(end, call.end_time)
    assert end["result"]["content"] == call.attributes["gen_ai.tool.call.result"]
    assert end["result"]["is_error"] is False
    assert abs(end["result"]["duration_ms"] - (call.end_time - call.start_time) / 1e6) <= 1

    # One usage report per model call; the run's own totals are not counted again.
    usage_keys = ("gen_ai.usage.input_tokens", "gen_ai.usage.output_tokens",
                  "gen_ai.response.model")
    assert [(usage["input"], usage["output"], usage["model"])
            for usage in of_type(events, "token_usage")] == [
        tuple(chat.attributes[key] for key in usage_keys) for chat in recorder.named("chat")]

    # The prompt is repeated in every model call's history but received once; the tool's
    # answer is the other message the agent received.
    received = [text_of(message) for message in of_type(events, "message_received")]
    assert received.count(prompt) == 1 and len(received) == 2
    asked, = [message for message in of_type(events, "message_sent")
              if message["content"]["type"] == "tool_call"]
    assert (asked["content"]["name"], asked["content"]["args"]) == ("get_weather", start["args"])
    assert of_type(events, "output_complete")[-1]["content"] == output


def test_a_failing_run_fails_its_session(server, api):
    recorder = Recorder(ProtoSpanExporter(endpoint=server.base_url + "/v1/traces", timeout=10))
    prompt = new_prompt("How full is the disk?")

    def df(path: str) -> str:
        """Disk usage of a path."""
        raise RuntimeError("disk full")

    with pytest.raises(RuntimeError, match="disk full"):
        traced_agent(TestModel(), recorder, df)[0].run_sync(prompt)
    assert set(recorder.results) == {SpanExportResult.SUCCESS}

    view, events = session_of_task(api, prompt)
    assert view["status"] == "failed"
    failed, = of_type(events, "failed")
    assert "disk full" in failed["error"]
    end, = of_type(events, "tool_call_end")
    assert end["tool"] == "df" and end["result"]["is_error"] is True
    assert not of_type(events, "completed")


@pytest.mark.parametrize("exporter", ["protobuf", "json"])
def test_a_query_on_the_exporters_endpoint_chooses_the_preset(server, api, exporter):
    """As with OTEL_EXPORTER_OTLP_TRACES_ENDPOINT=http://.../v1/traces?preset=langgraph."""
    recorder = Recorder(EXPORTERS[exporter](server.base_url + "/v1/traces?preset=langgraph"))
    prompt = new_prompt("What is the weather in Lima?")

    def get_weather(city: str) -> str:
        """The weather in a city."""
        return "sunny"

    traced_agent(TestModel(), recorder, get_weather)[0].run_sync(prompt)
    assert set(recorder.results) == {SpanExportResult.SUCCESS}
    view, _ = session_of_task(api, prompt)
    assert (view["preset"], view["agent_type"], view["status"]) == (
        "langgraph", "langgraph", "completed")


@pytest.mark.parametrize("command, output", [
    (f"aws configure set aws_access_key_id {AWS_KEY}", "done"),
    ("cat ~/.aws/credentials", f"[default]\naws_access_key_id = {AWS_KEY}\n"),
], ids=["key-in-arguments", "key-in-result"])
def test_a_tool_call_carrying_an_aws_key_is_a_secret_leak(server, api, command, output):
    spans = Recorder()
    prompt = new_prompt("Set up the AWS command line")

    def shell(command: str) -> str:
        """Runs a shell command."""
        return "config\ncredentials\n" if command == "ls ~/.aws" else output

    agent, _ = traced_agent(scripted("ls ~/.aws", command), spans, shell)
    assert agent.run_sync(prompt).output == "done"
    exporter = ProtoSpanExporter(endpoint=server.base_url + "/v1/traces", timeout=10)
    # The first model call (asking for the harmless listing) makes the session; its stream then
    # shows what the rest of the run raises.
    assert spans.spans[0].name.startswith("chat")
    assert exporter.export(spans.spans[:1]) == SpanExportResult.SUCCESS
    view, _ = session_of_task(api, prompt, ended=False)
    assert view["status"] == "running"  # until its agent span comes
    findings = []
    with api.stream("GET", f"/api/v1/sessions/{view['id']}/stream") as stream:
        assert stream.status_code == 200
        assert exporter.export(spans.spans[1:]) == SpanExportResult.SUCCESS
        named = None
        for line in stream.iter_lines():
            if line.startswith(":"):
                break  # a quiet stream's keep-alive: nothing more is coming
            if line.startswith("event: "):
                named = line[len("event: "):]
            elif line.startswith("data: "):
                if named == "detection":
                    findings.append(json.loads(line[len("data: "):]))
                named = None
            if any(finding["kind"] == "secret_leak" for finding in findings):
                break
    leaks = [finding for finding in findings if finding["kind"] == "secret_leak"]
    assert leaks, findings
    assert leaks[0]["severity"] == "Critical" and "AWS" in leaks[0]["message"]

    view, events = session_of_task(api, prompt)
    assert view["status"] == "completed" and view["result"]["detection_count"] >= 1
    assert view["health_score"]["dimensions"]["security"] < 1.0
    calls = {event["args"]["command"]: event for event in of_type(events, "tool_call_start")}
    assert set(calls) == {"ls ~/.aws", command}
    assert [end["result"]["content"] for end in of_type(events, "tool_call_end")] == [
        "config\ncredentials\n", output]


# ---- hand-made OTLP/JSON -------------------------------------------------------------------------

def attribute(key, value):
    """An OTLP/JSON attribute; ints are written as the decimal strings the encoding prefers."""
    if isinstance(value, bool):
        return {"key": key, "value": {"boolValue": value}}
    if isinstance(value, int):
        return {"key": key, "value": {"intValue": str(value)}}
    return {"key": key, "value": {"stringValue": value}}


def messages(role, *parts):
    return json.dumps([{"role": role, "parts": list(parts)}])


def text_part(words):
    return {"type": "text", "content": words}


def json_run(conversation, task, scope, start):
    """A run in the shape of the proto repository's examples/trace.json: an agent span, a model
    call that asks for the tool, and the tool call. Ids are upper-case hex; int64 values are
    written both as strings and as numbers; unknown keys are sprinkled in."""
    trace_id = uuid.uuid4().hex.upper()
    second = 10**9
    return {
        "resourceSpans": [{
            "resource": {"attributes": [attribute("service.name", "my.service")]},
            "scopeSpans": [{
                "scope": {"name": scope, "version": "2.81.0"},
                "spans": [
                    {"traceId": trace_id, "spanId": "EEE19B7EC3C1B173",
                     "name": "invoke_agent planner", "kind": 1,
                     "startTimeUnixNano": str(start), "endTimeUnixNano": str(start + 5 * second),
                     "attributes": [
                         attribute("gen_ai.operation.name", "invoke_agent"),
                         attribute("gen_ai.agent.name", "planner"),
                         attribute("gen_ai.conversation.id", conversation),
                         attribute("gen_ai.input.messages", messages("user", text_part(task))),
                         attribute("gen_ai.output.messages",
                                   messages("assistant", text_part("Take an umbrella."))),
                     ],
                     "status": {}, "droppedLinksCount": 0},
                    {"traceId": trace_id, "spanId": "EEE19B7EC3C1B175",
                     "parentSpanId": "EEE19B7EC3C1B173", "name": "chat gpt-4o", "kind": 3,
                     "startTimeUnixNano": start + second, "endTimeUnixNano": start + 2 * second,
                     "attributes": [
                         attribute("gen_ai.operation.name", "chat"),
                         attribute("gen_ai.conversation.id", conversation),
                         attribute("gen_ai.request.model", "gpt-4o"),
                         attribute("gen_ai.response.model", "gpt-4o"),
                         {"key": "gen_ai.usage.input_tokens", "value": {"intValue": "12"}},
                         {"key": "gen_ai.usage.output_tokens", "value": {"intValue": 7}},
                         attribute("gen_ai.input.messages", messages("user", text_part(task))),
                     ],
                     "status": {"code": 1}, "futureSpanField": {"a": [1, 2]}},
                    {"traceId": trace_id, "spanId": "EEE19B7EC3C1B174",
                     "parentSpanId": "EEE19B7EC3C1B173", "name": "execute_tool get_weather",
                     "kind": 1, "startTimeUnixNano": str(start + 2 * second),
                     "endTimeUnixNano": str(start + 3 * second),
                     "attributes": [
                         attribute("gen_ai.operation.name", "execute_tool"),
                         attribute("gen_ai.conversation.id", conversation),
                         attribute("gen_ai.tool.name", "get_weather"),
                         attribute("gen_ai.tool.call.id", "call_1"),
                         attribute("gen_ai.tool.call.arguments", '{"city":"Paris"}'),
                         attribute("gen_ai.tool.call.result", "rainy"),
                     ],
                     "status": {}},
                ]}],
            "schemaUrl": ""}],
        "futureRequestField": True,
    }


def post(client, path, body, content_type, query="", **headers):
    return client.post(path + query, content=body,
                       headers={"content-type": content_type, **headers})


def accepted(response, content_type):
    """The answer to an export taken whole: an empty message in the request's encoding."""
    assert response.status_code == 200, (response.status_code, response.content)
    assert response.headers["content-type"].startswith(content_type)
    if content_type == JSON:
        assert response.json() == {}
    else:
        assert response.content == b""


@pytest.mark.parametrize("ended", [True, False], ids=["ended-run", "run-in-flight"])
def test_an_export_sent_again_is_recorded_once(client, ended):
    task = new_prompt("Do I need an umbrella in Bergen?")
    start = (time.time_ns() // 10**9 - 60) * 10**9
    run = json_run("conv-" + uuid.uuid4().hex, task, "pydantic-ai", start)
    if not ended:  # the agent span is still open: only its model call and tool call came
        spans = run["resourceSpans"][0]["scopeSpans"][0]["spans"]
        del spans[0]
    body = json.dumps(run).encode()
    for _ in range(3):  # an exporter retrying after a late answer
        accepted(post(client, "/v1/traces", body, JSON), JSON)
    view, events = session_of_task(client, task, ended=ended)
    assert [summary["task"] for summary in otlp_sessions(client)].count(task) == 1
    usage, = of_type(events, "token_usage")
    assert (usage["input"], usage["output"]) == (12, 7)
    assert len(of_type(events, "tool_call_start")) == 1
    assert view["status"] == ("completed" if ended else "running")


@pytest.mark.parametrize("scope, query, preset", [
    ("pydantic-ai", "", "pydantic-ai"),
    ("my.instrumentation", "", "solo"),
    ("pydantic-ai", "?preset=crewai", "crewai"),
])
def test_a_hand_made_json_export_becomes_a_session(client, scope, query, preset):
    task = new_prompt("Do I need an umbrella in Paris?")
    start = (time.time_ns() // 10**9 - 60) * 10**9
    body = json.dumps(json_run("conv-" + uuid.uuid4().hex, task, scope, start)).encode()
    accepted(post(client, "/v1/traces", body, "Application/JSON; charset=utf-8", query), JSON)

    view, events = session_of_task(client, task)
    assert (view["source"], view["status"]) == ("otlp", "completed")
    assert (view["preset"], view["agent_type"]) == (preset, preset)
    started, = of_type(events, "started")
    assert started["task"] == task and nanos(started["timestamp"]) == start
    usage, = of_type(events, "token_usage")
    assert (usage["input"], usage["output"], usage["model"]) == (12, 7, "gpt-4o")
    call, = of_type(events, "tool_call_start")
    assert (call["tool"], call["args"]) == ("get_weather", {"city": "Paris"})
    assert nanos(call["timestamp"]) == start + 2 * 10**9
    end, = of_type(events, "tool_call_end")
    assert (end["result"]["content"], end["result"]["duration_ms"]) == ("rainy", 1000)
    completed, = of_type(events, "completed")
    assert completed["summary"] == "Take an umbrella."
    assert nanos(completed["timestamp"]) == start + 5 * 10**9


# ---- hand-made protobuf --------------------------------------------------------------------------

def any_value(value):
    if isinstance(value, bool):
        return AnyValue(bool_value=value)
    if isinstance(value, int):
        return AnyValue(int_value=value)
    if isinstance(value, float):
        return AnyValue(double_value=value)
    return AnyValue(string_value=value)


def key_values(attributes):
    return [KeyValue(key=key, value=any_value(value)) for key, value in attributes.items()]


@dataclass
class Span:
    """One span, written as protobuf or as OTLP/JSON."""
    name: str
    attributes: dict
    trace_id: bytes = field(default_factory=lambda: uuid.uuid4().bytes)
    span_id: bytes = field(default_factory=lambda: uuid.uuid4().bytes[:8])
    parent_id: bytes = b""
    start: int = field(default_factory=lambda: time.time_ns() - 10**9)
    length: int = 10**8
    error: str = None

    def as_proto(self):
        status = (trace_pb2.Status(code=trace_pb2.Status.STATUS_CODE_ERROR, message=self.error)
                  if self.error is not None else trace_pb2.Status())
        return trace_pb2.Span(trace_id=self.trace_id, span_id=self.span_id,
                              parent_span_id=self.parent_id, name=self.name,
                              kind=trace_pb2.Span.SPAN_KIND_INTERNAL,
                              start_time_unix_nano=self.start,
                              end_time_unix_nano=self.start + self.length,
                              attributes=key_values(self.attributes), status=status)

    def as_json(self):
        value = {"traceId": self.trace_id.hex(), "spanId": self.span_id.hex(), "name": self.name,
                 "kind": 1, "startTimeUnixNano": str(self.start),
                 "endTimeUnixNano": str(self.start + self.length),
                 "attributes": [attribute(key, item) for key, item in self.attributes.items()],
                 "status": {"code": 2, "message": self.error} if self.error is not None else {}}
        if self.parent_id:
            value["parentSpanId"] = self.parent_id.hex()
        return value


def trace_body(spans, content_type, scope="pydantic-ai"):
    if content_type == JSON:
        return json.dumps({"resourceSpans": [{
            "resource": {"attributes": [attribute("service.name", "weather")]},
            "scopeSpans": [{"scope": {"name": scope}, "spans": [s.as_json() for s in spans]}]}]}
        ).encode()
    return ExportTraceServiceRequest(resource_spans=[trace_pb2.ResourceSpans(
        resource=Resource(attributes=key_values({"service.name": "weather"})),
        scope_spans=[trace_pb2.ScopeSpans(scope=InstrumentationScope(name=scope),
                                          spans=[s.as_proto() for s in spans])])]
    ).SerializeToString()


def tool_span(conversation, tool="get_weather", arguments='{"city":"Oslo"}', result="snow"):
    return Span(f"execute_tool {tool}", {
        "gen_ai.operation.name": "execute_tool", "gen_ai.conversation.id": conversation,
        "gen_ai.tool.name": tool, "gen_ai.tool.call.arguments": arguments,
        "gen_ai.tool.call.result": result})


def agent_span(conversation, task, **options):
    return Span("invoke_agent planner", {
        "gen_ai.operation.name": "invoke_agent", "gen_ai.agent.name": "planner",
        "gen_ai.conversation.id": conversation,
        "gen_ai.input.messages": messages("user", text_part(task))}, **options)


def has_call_of(tool):
    return lambda _, events: any(event.get("tool") == tool for event in events)


def genai_run(task, city):
    """The three spans of a run in the OpenTelemetry GenAI names, keyed by conversation."""
    conversation = {"gen_ai.conversation.id": "conv-" + uuid.uuid4().hex}
    return ({"gen_ai.operation.name": "invoke_agent", **conversation,
             "gen_ai.input.messages": messages("user", text_part(task)),
             "gen_ai.output.messages": messages("assistant", text_part("Take an umbrella."))},
            {"gen_ai.operation.name": "execute_tool", "gen_ai.tool.name": "get_weather",
             "gen_ai.tool.call.arguments": json.dumps({"city": city}),
             "gen_ai.tool.call.result": "rainy", **conversation},
            {"gen_ai.operation.name": "chat", "gen_ai.request.model": "gpt-4o",
             "gen_ai.usage.input_tokens": 12, "gen_ai.usage.output_tokens": 7, **conversation})


def deprecated_genai_run(task, city):
    """The same with the names older instrumentations still send."""
    agent, tool, model = genai_run(task, city)
    del model["gen_ai.usage.input_tokens"], model["gen_ai.usage.output_tokens"]
    return agent, tool, {**model, "gen_ai.system": "openai", "gen_ai.usage.prompt_tokens": 12,
                         "gen_ai.usage.completion_tokens": 7}


def openinference_run(task, city):
    session = {"session.id": "sess-" + uuid.uuid4().hex}
    return ({"openinference.span.kind": "AGENT", "input.value": task,
             "output.value": "Take an umbrella.", **session},
            {"openinference.span.kind": "TOOL", "tool.name": "get_weather",
             "input.value": json.dumps({"city": city}), "output.value": "rainy", **session},
            {"openinference.span.kind": "LLM", "llm.model_name": "gpt-4o",
             "llm.token_count.prompt": 12, "llm.token_count.completion": 7, **session})


def openllmetry_run(task, city):
    """No conversation id: the trace names the session."""
    return ({"traceloop.span.kind": "workflow", "traceloop.entity.name": "planner"},
            {"traceloop.span.kind": "tool", "traceloop.entity.name": "get_weather",
             "traceloop.entity.input": json.dumps({"city": city}),
             "traceloop.entity.output": "rainy"},
            {"llm.request.type": "chat", "gen_ai.system": "openai",
             "gen_ai.request.model": "gpt-4o", "gen_ai.response.model": "gpt-4o",
             "gen_ai.usage.prompt_tokens": 12, "gen_ai.usage.completion_tokens": 7})


# Each attribute dialect's run, and what it names: the task and the summary (None: that
# dialect has no attribute for it) and the tool.
DIALECTS = {
    "opentelemetry": (genai_run, True, "get_weather"),
    "opentelemetry-deprecated": (deprecated_genai_run, True, "get_weather"),
    "openinference": (openinference_run, True, "get_weather"),
    "openllmetry": (openllmetry_run, False, None),
}


@pytest.mark.parametrize("content_type", [PROTOBUF, JSON], ids=["protobuf", "json"])
@pytest.mark.parametrize("dialect", DIALECTS)
def test_each_attribute_dialect_is_understood(client, content_type, dialect):
    build, has_texts, tool = DIALECTS[dialect]
    task = new_prompt("Do I need an umbrella?")
    city = "Paris " + uuid.uuid4().hex[:8]
    agent_attributes, tool_attributes, model_attributes = build(task, city)
    run = Span("run", agent_attributes, length=5 * 10**9)
    inside = dict(trace_id=run.trace_id, parent_id=run.span_id)
    model = Span("chat gpt-4o", model_attributes, start=run.start + 10**9, **inside)
    call = Span("get_weather", tool_attributes, start=run.start + 2 * 10**9, length=10**9,
                **inside)
    body = trace_body([model, call, run], content_type, scope="some.instrumentation")
    accepted(post(client, "/v1/traces", body, content_type), content_type)

    def called_for_city(_, events):
        return any(event["args"] == {"city": city} for event in of_type(events, "tool_call_start"))

    view, events = session_where(client, called_for_city)
    assert view["status"] == "completed" and view["preset"] == "solo"
    start, = of_type(events, "tool_call_start")
    end, = of_type(events, "tool_call_end")
    assert (end["result"]["content"], end["result"]["duration_ms"]) == ("rainy", 1000)
    if tool is not None:
        assert start["tool"] == end["tool"] == tool
    usage, = of_type(events, "token_usage")
    assert (usage["input"], usage["output"], usage["model"]) == (12, 7, "gpt-4o")
    started, = of_type(events, "started")
    assert nanos(started["timestamp"]) == run.start
    completed, = of_type(events, "completed")
    assert nanos(completed["timestamp"]) == run.start + run.length
    if has_texts:
        assert started["task"] == view["task"] == task
        assert completed["summary"] == "Take an umbrella."


# Ways a span is refused on its own, and the encodings they are sent in.
REFUSED = {
    "zero-trace-id": dict(trace_id=bytes(16)),
    "zero-span-id": dict(span_id=bytes(8)),
    "short-trace-id": dict(trace_id=bytes.fromhex("0102030405060708")),
    "long-span-id": dict(span_id=bytes(range(1, 17))),
    "ends-before-it-starts": dict(length=-10**6),
}


@pytest.mark.parametrize("content_type", [PROTOBUF, JSON], ids=["protobuf", "json"])
@pytest.mark.parametrize("refused", REFUSED)
def test_a_refused_span_is_counted_and_the_others_still_count(client, content_type, refused):
    conversation = "conv-" + uuid.uuid4().hex
    tool = "lookup_" + uuid.uuid4().hex[:8]
    good = tool_span(conversation, tool)
    bad = tool_span(conversation, "never_seen")
    for name, value in REFUSED[refused].items():
        setattr(bad, name, value)
    response = post(client, "/v1/traces", trace_body([good, bad], content_type), content_type)
    assert response.status_code == 200, response.content
    assert response.headers["content-type"].startswith(content_type)
    if content_type == JSON:
        partial = response.json()["partialSuccess"]
        rejected, message = int(partial["rejectedSpans"]), partial["errorMessage"]
    else:
        partial = ExportTraceServiceResponse.FromString(response.content).partial_success
        rejected, message = partial.rejected_spans, partial.error_message
    assert rejected == 1 and message

    _, events = session_where(client, has_call_of(tool), ended=False)
    assert [event["tool"] for event in events if "tool" in event] == [tool, tool]
    assert not any(event.get("tool") == "never_seen" for event in events)


def test_a_conversation_of_several_traces_is_one_session(client):
    conversation = "conv-" + uuid.uuid4().hex
    task = new_prompt("Plan the week")
    tools = ["get_weather", "get_calendar", "get_traffic"]
    for n, tool in enumerate(tools):  # three runs, each a trace with its agent span
        root = agent_span(conversation, task if n == 0 else f"and then {n}", length=10**9)
        call = tool_span(conversation, tool)
        call.trace_id, call.parent_id, call.start = root.trace_id, root.span_id, root.start + 10
        accepted(post(client, "/v1/traces", trace_body([call, root], JSON), JSON), JSON)
        view, events = session_of_task(client, task)
        assert view["status"] == "completed"  # each run's end ends it, until the next
    assert [event["tool"] for event in of_type(events, "tool_call_start")] == tools
    assert len(of_type(events, "started")) == 1 and len(of_type(events, "completed")) == 3


def test_a_root_span_that_comes_before_its_children_keeps_one_session(client):
    task = new_prompt("Check the trains")
    root = Span("invoke_agent planner", {"gen_ai.operation.name": "invoke_agent",
                                         "gen_ai.agent.name": "planner",
                                         "gen_ai.input.messages": messages("user",
                                                                           text_part(task))},
                length=10**9)
    accepted(post(client, "/v1/traces", trace_body([root], JSON), JSON), JSON)
    view, _ = session_of_task(client, task)
    assert view["status"] == "completed"
    tool = "get_trains_" + uuid.uuid4().hex[:8]
    child = Span(f"execute_tool {tool}", {"gen_ai.operation.name": "execute_tool",
                                          "gen_ai.tool.name": tool,
                                          "gen_ai.tool.call.result": "on time"},
                 trace_id=root.trace_id, parent_id=root.span_id, start=root.start + 10)
    accepted(post(client, "/v1/traces", trace_body([child], JSON), JSON), JSON)
    tasks = [summary["task"] for summary in otlp_sessions(client)]
    assert tasks.count(task) == 1
    view, events = session_where(client, has_call_of(tool))
    assert view["task"] == task and view["status"] == "completed"
    assert [event["type"] for event in events][-3:] == ["tool_call_start", "tool_call_end",
                                                        "completed"]


@pytest.mark.parametrize("content_type", [PROTOBUF, JSON], ids=["protobuf", "json"])
def test_an_agent_span_inside_another_is_a_fork(client, content_type):
    conversation = "conv-" + uuid.uuid4().hex
    task = new_prompt("Plan the trip")
    root = agent_span(conversation, task, length=10**9)
    child = agent_span(conversation, "Book the train", trace_id=root.trace_id,
                       parent_id=root.span_id, start=root.start + 10**8)
    child.attributes["gen_ai.agent.name"] = "booker"
    accepted(post(client, "/v1/traces", trace_body([child, root], content_type), content_type),
             content_type)

    view, events = session_of_task(client, task)
    assert view["status"] == "completed"
    assert [event["task"] for event in of_type(events, "started")] == [task]
    forked, = of_type(events, "forked")
    assert forked["task"] == "Book the train" and forked["parent_id"] != forked["child_id"]


@pytest.mark.parametrize("content_type", [PROTOBUF, JSON], ids=["protobuf", "json"])
def test_reasoning_and_tool_answers_in_a_model_call(client, content_type):
    conversation = "conv-" + uuid.uuid4().hex
    task = new_prompt("Which city is warmer?")
    history = [{"role": "user", "parts": [text_part(task)]},
               {"role": "assistant", "parts": [{"type": "tool_call", "id": "call_1",
                                                "name": "get_weather",
                                                "arguments": {"city": "Oslo"}}]},
               {"role": "user", "parts": [{"type": "tool_call_response", "id": "call_1",
                                           "response": "snow"}]}]
    answer = [{"role": "assistant", "parts": [
        {"type": "reasoning", "content": "Oslo has snow, so Rome is warmer."},
        text_part("Rome.")]}]
    model = Span("chat gpt-4o", {"gen_ai.operation.name": "chat",
                                 "gen_ai.conversation.id": conversation,
                                 "gen_ai.request.model": "gpt-4o",
                                 "gen_ai.input.messages": json.dumps(history),
                                 "gen_ai.output.messages": json.dumps(answer)})
    accepted(post(client, "/v1/traces", trace_body([model], content_type), content_type),
             content_type)

    _, events = session_of_task(client, task, ended=False)
    assert [text_of(message) for message in of_type(events, "message_received")] == [
        task, "snow"]
    thinking = [event for event in events if event["type"].startswith("thinking_")]
    assert [event["type"] for event in thinking] == [
        "thinking_start", "thinking_delta", "thinking_end"]
    assert thinking[1]["text"] == "Oslo has snow, so Rome is warmer."
    assert [event["content"] for event in of_type(events, "output_complete")] == ["Rome."]
    assert not of_type(events, "message_sent")  # the answer asks for no tool


def test_concurrent_exports_of_one_conversation_make_one_session(server):
    """Exports of one conversation on eight connections at once: one session holds them all."""
    conversation = "conv-" + uuid.uuid4().hex
    tools = [f"step_{n}_{uuid.uuid4().hex[:6]}" for n in range(8)]

    def export(tool):
        with http_client(server.base_url, "HTTP/1.1") as connection:
            body = trace_body([tool_span(conversation, tool)], PROTOBUF)
            return post(connection, "/v1/traces", body, PROTOBUF).status_code

    with ThreadPoolExecutor(len(tools)) as pool:
        assert list(pool.map(export, tools)) == [200] * len(tools)
    with http_client(server.base_url, "HTTP/1.1") as client:
        _, events = session_where(client, has_call_of(tools[0]), ended=False)
        assert sorted(event["tool"] for event in of_type(events, "tool_call_start")) == \
            sorted(tools)


@pytest.mark.parametrize("content_type", [PROTOBUF, JSON], ids=["protobuf", "json"])
def test_spans_without_genai_meaning_are_accepted_and_make_no_session(client, content_type):
    """A plain HTTP span, with an attribute big enough that only these two paths' larger body
    limit lets it in."""
    before = {summary["id"] for summary in otlp_sessions(client)}
    http = Span("GET /health", {"http.request.method": "GET", "url.path": "/health",
                                "http.response.status_code": 200, "padding": "x" * (3 << 20)})
    body = trace_body([http], content_type, scope="opentelemetry.instrumentation.requests")
    assert len(body) > 3 << 20
    accepted(post(client, "/v1/traces", body, content_type), content_type)
    assert {summary["id"] for summary in otlp_sessions(client)} == before


@pytest.mark.parametrize("path", LISTS)
@pytest.mark.parametrize("content_type, body, encoding", [
    (PROTOBUF, b"", {}),
    (PROTOBUF, b"", {"content-encoding": "identity"}),
    (PROTOBUF, gzip.compress(b""), {"content-encoding": "GZIP"}),
    (PROTOBUF, zlib.compress(b""), {"content-encoding": "deflate"}),
    (JSON, b"{}", {}),
    (JSON, b"{}", {"content-encoding": "Identity"}),
    (JSON, zlib.compress(b"{}"), {"content-encoding": "Deflate"}),
], ids=["protobuf", "protobuf-identity", "protobuf-gzip", "protobuf-deflate", "json",
        "json-identity", "json-deflate"])
def test_an_empty_export_is_accepted(client, path, content_type, body, encoding):
    accepted(post(client, path, body, content_type, **encoding), content_type)


# ---- refusals ----------------------------------------------------------------------------------

def valid_protobuf(path):
    if path == "/v1/logs":
        return logs_request([claude_code("body")("user_prompt", "s", time.time_ns(),
                                                 prompt="hi")], "claude-code").SerializeToString()
    return trace_body([tool_span("conv-" + uuid.uuid4().hex)], PROTOBUF)


def shaped(resources=None, scopes=None, items=None):
    """A JSON body with a wrong value at one level of the signal's lists."""

    def make(path):
        resource, scope, item = LISTS[path]
        if resources is not None:
            return json.dumps({resource: resources}).encode()
        if scopes is not None:
            return json.dumps({resource: [{scope: scopes}]}).encode()
        return json.dumps({resource: [{scope: [{item: items}]}]}).encode()

    return make


def corrupt_gzip(body):
    """`body` gzipped, with every byte of the compressed stream between header and trailer
    inverted."""
    packed = gzip.compress(body)
    return packed[:10] + bytes(byte ^ 0xFF for byte in packed[10:-8]) + packed[-8:]


def zip_bomb(path):
    """17 MiB of zeros, gzipped to a few KiB."""
    return gzip.compress(bytes(17 << 20), 9)


# (content type, content encoding, body maker, status): each refused, with nothing recorded.
REFUSALS = {
    "invalid-wire-type": (PROTOBUF, None, lambda path: b"\x0f\x00", 400),
    "overlong-varint": (PROTOBUF, None, lambda path: b"\x0a" + b"\xff" * 10 + b"\x01", 400),
    "truncated-protobuf": (PROTOBUF, None, lambda path: valid_protobuf(path)[:-7], 400),
    "bad-json": (JSON, None, lambda path: b'{"resourceSpans": [', 400),
    "json-array": (JSON, None, lambda path: b"[]", 400),
    "json-resources-object": (JSON, None, shaped(resources={}), 400),
    "json-scopes-number": (JSON, None, shaped(scopes=7), 400),
    "json-items-string": (JSON, None, shaped(items="none"), 400),
    "json-trace-id-number": (JSON, None, shaped(items=[{"traceId": 12, "name": "x"}]), 400),
    "corrupt-gzip": (PROTOBUF, "gzip", lambda path: corrupt_gzip(valid_protobuf(path)), 400),
    "gzip-cut-short": (PROTOBUF, "gzip",
                       lambda path: gzip.compress(valid_protobuf(path))[:-12], 400),
    "text-plain": ("text/plain", None, valid_protobuf, 415),
    "no-content-type": (None, None, valid_protobuf, 415),
    "brotli": (PROTOBUF, "br", valid_protobuf, 415),
    "gzip-as-deflate": (PROTOBUF, "deflate", lambda path: gzip.compress(valid_protobuf(path)),
                        400),
    "json-brotli": (JSON, "br", lambda path: b"{}", 415),
    "zip-bomb": (PROTOBUF, "gzip", zip_bomb, 413),
    "json-zip-bomb": (JSON, "gzip", zip_bomb, 413),
    "deflate-bomb": (PROTOBUF, "deflate", lambda path: zlib.compress(bytes(17 << 20), 9), 413),
    "over-16MiB-on-the-wire": (PROTOBUF, None, lambda path: bytes((16 << 20) + 1), 413),
}


@pytest.mark.parametrize("path", LISTS)
@pytest.mark.parametrize("refusal", REFUSALS)
def test_bodies_that_cannot_be_taken_are_refused_with_a_status(server, client, path, refusal):
    content_type, encoding, make, status = REFUSALS[refusal]
    headers = {}
    if content_type is not None:
        headers["content-type"] = content_type
    if encoding is not None:
        headers["content-encoding"] = encoding
    before = len(otlp_sessions(client))
    response = client.post(path, content=make(path), headers=headers)
    assert response.status_code == status, (response.status_code, response.content)
    if content_type == JSON:
        assert response.headers["content-type"].startswith(JSON)
        answer = response.json()
        assert answer["message"]
        if status == 400:
            assert answer["code"] == 3
    else:
        assert response.headers["content-type"].startswith(PROTOBUF)
        assert Status.FromString(response.content).message
    assert_alive(server.base_url)
    assert len(otlp_sessions(client)) == before


@pytest.mark.parametrize("content_type", [PROTOBUF, JSON], ids=["protobuf", "json"])
@pytest.mark.parametrize("query, words", [
    ("?deny=no_such", "unknown detector: no_such"),
    ("?deny=loop&ask=loop", "two decisions"),
    ("?budget=nan", "budget"),
], ids=["unknown-detector", "two-decisions", "bad-budget"])
def test_a_query_the_hooks_would_refuse_is_refused_here_too(client, content_type, query, words):
    response = post(client, "/v1/traces", trace_body([tool_span("conv-" + uuid.uuid4().hex)],
                                                     content_type), content_type, query)
    assert response.status_code == 400
    if content_type == JSON:
        assert words in response.json()["message"]
    else:
        assert words in Status.FromString(response.content).message


def test_a_gzip_body_may_inflate_past_the_general_body_limit(client):
    conversation = "conv-" + uuid.uuid4().hex
    tool = "archive_" + uuid.uuid4().hex[:8]
    span = tool_span(conversation, tool, result="y" * (3 << 20))
    body = gzip.compress(trace_body([span], PROTOBUF))
    assert len(body) < 64 << 10
    accepted(post(client, "/v1/traces", body, PROTOBUF, **{"content-encoding": "gzip"}), PROTOBUF)
    session_where(client, has_call_of(tool), ended=False)


# ---- logs ----------------------------------------------------------------------------------------

def log_record(when, attributes, body=None, event_name=""):
    record = LogRecord(time_unix_nano=when, observed_time_unix_nano=when, severity_number=9,
                       severity_text="INFO", attributes=key_values(attributes),
                       event_name=event_name)
    if body is not None:
        record.body.string_value = body
    return record


def claude_code(spelling):
    """Claude Code's events: its CLI names each in the body and puts the short name in
    `event.name`; newer logs SDKs name it in the record's own event_name field."""

    def event(name, session, when, **attributes):
        attributes = {"session.id": session, "event.name": name, "prompt.id": "prompt-1",
                      "event.timestamp": "2026-01-02T03:04:05.000Z", **attributes}
        full = "claude_code." + name
        if spelling == "body":
            return log_record(when, attributes, body=full)
        return log_record(when, attributes, event_name=full)

    return event


def gemini_cli(name, session, when, **attributes):
    """Gemini CLI's events: the full name in `event.name`, a sentence in the body."""
    return log_record(when, {"session.id": session, "event.name": "gemini_cli." + name,
                             "prompt_id": "prompt-1", **attributes},
                      body=f"{name.replace('_', ' ').capitalize()}.")


# Each assistant's prompt, tool call and model call as log events (name, attributes), with the
# tool and the usage (input, output, cache read, cache write, model) they come to.
ASSISTANTS = {
    "claude-code": (claude_code("body"), "com.anthropic.claude_code.events", [
        ("user_prompt", lambda prompt: {"prompt": prompt, "prompt_length": len(prompt)}),
        ("tool_result", lambda _: {"tool_name": "Bash", "success": "true", "duration_ms": 42,
                                   "tool_use_id": "toolu_01", "decision": "accept",
                                   "source": "config"}),
        ("api_request", lambda _: {"model": "claude-sonnet-4-5", "cost_usd": 0.0123,
                                   "duration_ms": 2100, "input_tokens": 1200,
                                   "output_tokens": 80, "cache_read_tokens": 1000,
                                   "cache_creation_tokens": 150}),
    ], "Bash", (1200, 80, 1000, 150, "claude-sonnet-4-5")),
    "claude-code-event-name": (claude_code("event_name"), "com.anthropic.claude_code.events", [
        ("user_prompt", lambda prompt: {"prompt": prompt, "prompt_length": len(prompt)}),
        ("tool_result", lambda _: {"tool_name": "Read", "success": "true", "duration_ms": 42}),
        ("api_request", lambda _: {"model": "claude-haiku-4-5", "input_tokens": 300,
                                   "output_tokens": 20}),
    ], "Read", (300, 20, 0, 0, "claude-haiku-4-5")),
    "gemini-cli": (gemini_cli, "gemini-cli", [
        ("user_prompt", lambda prompt: {"prompt": prompt, "prompt_length": len(prompt),
                                        "auth_type": "gemini-api-key"}),
        ("tool_call", lambda _: {"function_name": "read_file",
                                 "function_args": '{"absolute_path": "/src/parser.py"}',
                                 "duration_ms": 42, "success": True, "decision": "accept"}),
        ("api_response", lambda _: {"model": "gemini-2.5-pro", "status_code": 200,
                                    "duration_ms": 1800, "input_token_count": 900,
                                    "output_token_count": 40, "cached_content_token_count": 0,
                                    "thoughts_token_count": 12, "total_token_count": 952}),
    ], "read_file", (900, 40, 0, 0, "gemini-2.5-pro")),
}


def logs_request(records, scope):
    return ExportLogsServiceRequest(resource_logs=[ResourceLogs(
        resource=Resource(attributes=key_values({"service.name": scope,
                                                 "service.version": "2.1.0"})),
        scope_logs=[ScopeLogs(scope=InstrumentationScope(name=scope, version="2.1.0"),
                              log_records=records)])])


def logs_body(request, content_type):
    if content_type == JSON:
        # Logs carry no trace ids here, so the protobuf JSON mapping is valid OTLP/JSON once
        # enums are integers.
        return json.dumps(MessageToDict(request, use_integers_for_enums=True)).encode()
    return request.SerializeToString()


@pytest.mark.parametrize("content_type", [PROTOBUF, JSON], ids=["protobuf", "json"])
@pytest.mark.parametrize("assistant", ASSISTANTS)
def test_an_assistants_log_events_make_one_session(client, content_type, assistant):
    event, scope, made, tool, usage = ASSISTANTS[assistant]
    session = str(uuid.uuid4())
    prompt = new_prompt("Fix the failing parser test")
    now = time.time_ns()
    records = [event(name, session, now + n * 10**9, **attributes(prompt))
               for n, (name, attributes) in enumerate(made)]
    for batch in (records[:1], records[1:]):  # two exports, as the CLIs send every few seconds
        response = post(client, "/v1/logs", logs_body(logs_request(batch, scope), content_type),
                        content_type)
        assert response.status_code == 200, response.content
        assert response.headers["content-type"].startswith(content_type)
        if content_type == JSON:
            assert response.json() == {}
        else:
            assert not ExportLogsServiceResponse.FromString(response.content).HasField(
                "partial_success")

    def prompted_and_used(_, events):
        return (any(text_of(event) == prompt for event in of_type(events, "message_received"))
                and of_type(events, "token_usage"))

    view, events = session_where(client, prompted_and_used, ended=False)
    assert (view["live"], view["source"]) == (True, "otlp")
    received, = of_type(events, "message_received")
    assert received["from"] == "user" and text_of(received) == prompt
    start, = of_type(events, "tool_call_start")
    end, = of_type(events, "tool_call_end")
    assert start["tool"] == end["tool"] == tool
    assert end["result"]["is_error"] is False and end["result"]["duration_ms"] == 42
    assert at_span_time(end, now + 10**9)
    reported, = of_type(events, "token_usage")
    assert (reported["input"], reported["output"], reported["cache_read"],
            reported["cache_write"], reported["model"]) == usage


class KeptResults(LogRecordExporter):
    """Hands log records on to an exporter, keeping what each export returned."""

    def __init__(self, exporter):
        self.exporter = exporter
        self.results = []

    def export(self, batch):
        self.results.append(self.exporter.export(batch))
        return self.results[-1]

    def shutdown(self):
        self.exporter.shutdown()

    def force_flush(self, timeout_millis=30_000):
        return True


LOG_EXPORTERS = {"protobuf": ProtoLogExporter, "json": JsonLogExporter}


@pytest.mark.parametrize("exporter", LOG_EXPORTERS)
def test_genai_log_events_sent_by_the_sdks_exporters(server, api, exporter):
    kept = KeptResults(LOG_EXPORTERS[exporter](endpoint=server.base_url + "/v1/logs", timeout=10))
    provider = LoggerProvider()
    provider.add_log_record_processor(SimpleLogRecordProcessor(kept))
    logger = provider.get_logger("my.genai.instrumentation", "1.0.0")
    session = str(uuid.uuid4())
    prompt = new_prompt("Summarise the release notes")
    logger.emit(event_name="gen_ai.user.message", body={"content": prompt},
                attributes={"session.id": session, "gen_ai.provider.name": "openai"})
    logger.emit(event_name="gen_ai.client.inference.operation.details",
                attributes={"session.id": session, "gen_ai.operation.name": "chat",
                            "gen_ai.provider.name": "openai", "gen_ai.request.model": "gpt-4o",
                            "gen_ai.response.model": "gpt-4o", "gen_ai.usage.input_tokens": 12,
                            "gen_ai.usage.output_tokens": 7})
    provider.shutdown()
    assert kept.results == [LogRecordExportResult.SUCCESS] * 2

    def prompted(_, events):
        return any(text_of(event) == prompt for event in of_type(events, "message_received"))

    view, events = session_where(api, prompted, ended=False)
    assert (view["source"], view["task"]) == ("otlp", prompt)
    usage, = of_type(events, "token_usage")
    assert (usage["input"], usage["output"], usage["model"]) == (12, 7, "gpt-4o")
