"""Writes the seed inputs of the otlp fuzz target to fuzz/corpus/otlp: trace and log exports as
OTLP exporters send them, in protobuf and in JSON, and a gzip and a deflate body. Needs the
opentelemetry-proto package (a test requirement). Run from anywhere:
python fuzz/make_otlp_seeds.py"""

import base64
import gzip
import json
import pathlib
import zlib

from google.protobuf.json_format import MessageToDict

from opentelemetry.proto.collector.logs.v1.logs_service_pb2 import ExportLogsServiceRequest
from opentelemetry.proto.collector.trace.v1.trace_service_pb2 import ExportTraceServiceRequest
from opentelemetry.proto.common.v1.common_pb2 import AnyValue, KeyValue

OUT = pathlib.Path(__file__).resolve().parent / "corpus" / "otlp"

MESSAGES = json.dumps([{"role": "user", "parts": [{"type": "text", "content": "Weather?"}]}])
CALLS = json.dumps([{"role": "assistant", "parts": [
    {"type": "reasoning", "content": "look it up"},
    {"type": "tool_call", "name": "get_weather", "arguments": {"city": "Paris"}}]}])


def attributes(values):
    out = []
    for key, value in values.items():
        any_value = AnyValue()
        if isinstance(value, bool):
            any_value.bool_value = value
        elif isinstance(value, int):
            any_value.int_value = value
        else:
            any_value.string_value = value
        out.append(KeyValue(key=key, value=any_value))
    return out


def trace_request():
    request = ExportTraceServiceRequest()
    scope_spans = request.resource_spans.add().scope_spans.add()
    scope_spans.scope.name = "pydantic-ai"
    spans = [
        ("a000000000000001", b"", "invoke_agent weather", {
            "gen_ai.operation.name": "invoke_agent", "gen_ai.agent.name": "weather",
            "gen_ai.conversation.id": "c1", "final_result": "rain"}),
        ("b000000000000001", "a000000000000001", "chat gpt-4", {
            "gen_ai.operation.name": "chat", "gen_ai.usage.input_tokens": 50,
            "gen_ai.input.messages": MESSAGES, "gen_ai.output.messages": CALLS}),
        ("b000000000000002", "a000000000000001", "execute_tool get_weather", {
            "gen_ai.operation.name": "execute_tool", "gen_ai.tool.name": "get_weather",
            "gen_ai.tool.call.arguments": '{"city":"Paris"}', "gen_ai.tool.call.result": "rain"}),
        ("b000000000000003", "a000000000000001", "LLM", {
            "openinference.span.kind": "LLM", "llm.input_messages.0.message.role": "user",
            "llm.input_messages.0.message.content": "hi", "llm.token_count.prompt": 3}),
    ]
    for number, (span_id, parent, name, values) in enumerate(spans):
        span = scope_spans.spans.add()
        span.trace_id = bytes.fromhex("5b8efff798038103d269b633813fc60c")
        span.span_id = bytes.fromhex(span_id)
        if parent:
            span.parent_span_id = bytes.fromhex(parent)
        span.name = name
        span.kind = 1
        span.start_time_unix_nano = 1_700_000_000_000_000_000 + number * 1_000_000
        span.end_time_unix_nano = span.start_time_unix_nano + 5_000_000
        span.attributes.extend(attributes(values))
    return request


def log_request():
    request = ExportLogsServiceRequest()
    records = request.resource_logs.add().scope_logs.add().log_records
    for name, values in [("claude_code.user_prompt", {"prompt": "fix it"}),
                         ("claude_code.tool_result", {"tool_name": "Bash", "success": "true",
                                                      "duration_ms": "12"})]:
        record = records.add()
        record.time_unix_nano = 1_700_000_000_000_000_000
        record.body.string_value = name
        record.attributes.extend(attributes({"session.id": "s1", **values}))
    return request


def as_json(request):
    """OTLP/JSON: hex ids, integer enums, 64-bit integers as text."""
    body = MessageToDict(request, use_integers_for_enums=True)
    text = json.dumps(body)
    # MessageToDict writes bytes as base64; OTLP/JSON wants the ids in hex.
    for key in ("traceId", "spanId", "parentSpanId"):
        for encoded in set(_values(body, key)):
            text = text.replace(json.dumps(encoded), json.dumps(base64.b64decode(encoded).hex()))
    return text.encode()


def _values(value, key):
    if isinstance(value, dict):
        for name, item in value.items():
            if name == key:
                yield item
            else:
                yield from _values(item, key)
    elif isinstance(value, list):
        for item in value:
            yield from _values(item, key)


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    traces, logs = trace_request(), log_request()
    seeds = {
        "traces.pb": traces.SerializeToString(),
        "logs.pb": logs.SerializeToString(),
        "traces.json": as_json(traces),
        "logs.json": as_json(logs),
        "traces.pb.gz": gzip.compress(traces.SerializeToString(), mtime=0),
        "traces.json.zlib": zlib.compress(as_json(traces)),
    }
    for name, data in seeds.items():
        (OUT / name).write_bytes(data)


if __name__ == "__main__":
    main()
