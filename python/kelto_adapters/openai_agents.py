"""Kelto for the OpenAI Agents SDK.

Two parts, used together or alone:

- `KeltoTracingProcessor` watches a run through the SDK's tracing and records what it sees:
  tool calls and their results, token usage, handoffs and nested agents. Tracing reports a tool
  call only once it is over, so the processor can report on a call but not stop it.
- `kelto_tool_guardrail(...)` is a tool input guardrail: it asks Kelto before each call of the
  tools it guards, and a call Kelto denies never runs; the model gets the reason instead of a
  result and the run goes on.

    processor = KeltoTracingProcessor(task="triage the inbox")
    set_trace_processors([processor])          # or add_trace_processor: keep the SDK's exporter

    @function_tool(tool_input_guardrails=[kelto_tool_guardrail(processor)])
    def shell(command: str) -> str: ...

    ...
    processor.close()                          # ends the Kelto session

One tool call is one `tool_call_start` even when both report to the same session (the same
Target or kelto_sdk.Supervisor, or the processor itself given to the guardrail): the guardrail
records the call when it is asked, and the processor, finding among its open spans the call's
function span that the guardrail runs in (directly, or inside a guardrail span of its own), takes
the guardrail's verdict for it and records only the result.
"""

import json
import threading
import weakref
from collections import namedtuple
from datetime import datetime

from agents import ToolGuardrailFunctionOutput, ToolInputGuardrail
from agents.tracing import TracingProcessor, get_current_span

from kelto_adapters._target import Reporter, connect, refusal

# Where an open span runs: the agent its events belong to (None before any agent span), the
# turn span it is part of, its own kind and its parent span.
_Place = namedtuple("_Place", "agent turn kind parent")
_NOWHERE = _Place(None, None, None, None)

# The live processors, for a guardrail to find the one reporting to its session.
_processors = weakref.WeakSet()


def _session(target):
    """What makes two Targets the same session: the Supervisor both wrap, else the Target."""
    return getattr(target, "supervisor", target)


def _arguments(text):
    """A tool call's JSON arguments as an object; other text as {"input": text}."""
    if not text:
        return {}
    try:
        parsed = json.loads(text)
    except ValueError:
        return {"input": text}
    return parsed if isinstance(parsed, dict) else {"input": text}


def _text(value):
    if value is None:
        return ""
    return value if isinstance(value, str) else json.dumps(value, default=str)


def _milliseconds(span):
    if not span.started_at or not span.ended_at:
        return 0
    elapsed = datetime.fromisoformat(span.ended_at) - datetime.fromisoformat(span.started_at)
    return max(0, round(elapsed.total_seconds() * 1000))


def _tokens(usage):
    """(input, output, cache_read, cache_write) of a span's usage dict; usage of a turn names
    cached tokens directly, that of a model call nests them under input_tokens_details."""
    details = usage.get("input_tokens_details") or {}
    return (usage.get("input_tokens") or 0, usage.get("output_tokens") or 0,
            usage.get("cached_input_tokens") or details.get("cached_tokens") or 0,
            usage.get("cache_write_input_tokens") or details.get("cache_write_tokens") or 0)


class KeltoTracingProcessor(Reporter, TracingProcessor):
    """Records a traced run's spans as Kelto events.

    - `function` span → `tool_call_start` (its JSON `input`) and `tool_call_end` (its `output`;
      an error, or a guardrail's refusal, makes it an error), both when the span ends: the SDK
      fills in the input only after the span has started. A call a guardrail already recorded
      gets only its `tool_call_end`.
    - `generation` and `response` spans → `token_usage` of each model call, with the model's
      name; a `turn` span → `token_usage` of what its usage adds to the usage already recorded
      within it (the SDK puts a turn's usage on the turn span, and a turn that runs an agent as
      a tool counts that agent's turns too). `task` spans repeat their turns' sum and are left
      out. So each token is recorded once.
    - `handoff` span → `state_transition` (from and to agent, condition "handoff").
    - `agent` span inside another agent's span (an agent used as a tool) → `forked`, and that
      agent's events carry its name as agent id. Top-level agents, handoff targets included,
      are the session's agent (`agent_id`, default "agent").

    Traces themselves record nothing: several runs may make one session, and `close()` ends it.
    `last_verdict` is the latest verdict and `detections` all the findings seen so far.
    """

    def __init__(self, target=None, url=None, **options):
        self._connect(target, url, options)
        self._lock = threading.Lock()
        self._open = {}          # span id -> _Place
        self._guarded = {}       # function span id -> the verdict its guardrail got
        self._inside = {}        # open turn span id -> tokens already recorded within it
        self._outer = {}         # open turn span id -> the turn it runs in (an agent as a tool)
        self._model = ""
        _processors.add(self)

    def _agent_of(self, span_id):
        with self._lock:
            return self._open.get(span_id, _NOWHERE).agent or self.agent_id

    def _tool_span(self, span_id):
        """The open function span that `span_id` is or runs in; None when there is none."""
        with self._lock:
            while span_id in self._open:
                place = self._open[span_id]
                if place.kind == "function":
                    return span_id
                span_id = place.parent
        return None

    def _claim(self, span_id, verdict):
        """Takes a guardrail's verdict for the tool call of one of its open spans."""
        with self._lock:
            self._guarded[span_id] = verdict
        self._note(verdict)

    def on_trace_start(self, trace):
        pass

    def on_trace_end(self, trace):
        pass

    def on_span_start(self, span):
        data = span.span_data
        with self._lock:
            parent = self._open.get(span.parent_id, _NOWHERE)
            nested = data.type == "agent" and parent.agent is not None
            if data.type == "agent":
                place = _Place(data.name if nested else self.agent_id, parent.turn, data.type,
                               span.parent_id)
            elif data.type == "turn":
                place = _Place(parent.agent, span.span_id, data.type, span.parent_id)
                self._inside[span.span_id] = (0, 0, 0, 0)
                self._outer[span.span_id] = parent.turn
            else:
                place = _Place(parent.agent, parent.turn, data.type, span.parent_id)
            self._open[span.span_id] = place
        if nested:
            self.record({"type": "forked", "parent_id": parent.agent, "child_id": place.agent,
                         "task": ""})

    def on_span_end(self, span):
        data = span.span_data
        with self._lock:
            place = self._open.pop(span.span_id, _NOWHERE)
            guarded = self._guarded.pop(span.span_id, None)
        agent = place.agent or self.agent_id
        if data.type == "function":
            self._tool_call(span, agent, guarded)
        elif data.type in ("generation", "response"):
            response = getattr(data, "response", None)
            self._model = getattr(data, "model", None) or getattr(response, "model", None) \
                or self._model
            tokens = _tokens(data.usage or {})
            self._usage(agent, tokens)
            self._count(place.turn, tokens)
        elif data.type == "turn":
            tokens = _tokens(data.usage or {})
            with self._lock:
                inside = self._inside.pop(span.span_id, (0, 0, 0, 0))
                outer = self._outer.pop(span.span_id, None)
            self._usage(agent, tuple(max(0, t - i) for t, i in zip(tokens, inside)))
            self._count(outer, tokens)
        elif data.type == "handoff":
            self.record({"type": "state_transition", "agent_id": agent,
                         "from": data.from_agent or "", "to": data.to_agent or "",
                         "condition": "handoff"})

    def _tool_call(self, span, agent, guarded):
        data = span.span_data
        if guarded is None:
            self.record({"type": "tool_call_start", "agent_id": agent, "tool": data.name,
                         "args": _arguments(data.input)})
        refused = guarded is not None and guarded["decision"] != "allow"
        self.record({"type": "tool_call_end", "agent_id": agent, "tool": data.name,
                     "result": {"content": _text(data.output),
                                "is_error": refused or span.error is not None,
                                "duration_ms": _milliseconds(span), "token_count": 0}})

    def _count(self, turn, tokens):
        """Adds tokens already recorded to the turn they were spent in."""
        with self._lock:
            if turn in self._inside:
                self._inside[turn] = tuple(map(sum, zip(self._inside[turn], tokens)))

    def _usage(self, agent, tokens):
        if any(tokens):
            self.record({"type": "token_usage", "agent_id": agent, "input": tokens[0],
                         "output": tokens[1], "cache_read": tokens[2],
                         "cache_write": tokens[3], "model": self._model})

    def shutdown(self):
        self.flush()

    def force_flush(self):
        self.flush()


def _processor_for(session, span_id):
    """The live processor reporting to `session` and the function span of its that `span_id`
    is or runs in; (None, None) when there is none."""
    for processor in list(_processors):
        if _session(processor.target) is session:
            tool_span = processor._tool_span(span_id)
            if tool_span is not None:
                return processor, tool_span
    return None, None


def kelto_tool_guardrail(target=None, url=None, **options):
    """A tool input guardrail asking Kelto before each call of the tools it guards.

    `target` is a Target, a kelto_sdk.Supervisor or a KeltoTracingProcessor (whose session it
    then shares); else `url` and the options make one as `kelto_adapters.connect` does. Each
    call is recorded as `tool_call_start`. A call Kelto denies is rejected: it never runs and the
    model reads the reason in its place. "ask" is rejected as well, as a guardrail has no person
    to ask. The verdict is the guardrail output's `output_info`.
    """
    if isinstance(target, KeltoTracingProcessor):
        target = target.target
    target = connect(target, url, **options)
    agent_id = options.get("agent_id", "agent")

    def kelto(data):
        span = get_current_span()
        processor, span_id = _processor_for(_session(target),
                                            span.span_id if span is not None else None)
        verdict = target.record({
            "type": "tool_call_start",
            "agent_id": processor._agent_of(span_id) if processor else agent_id,
            "tool": data.context.tool_name, "args": _arguments(data.context.tool_arguments)})
        if processor is not None:
            processor._claim(span_id, verdict)
        if verdict["decision"] == "allow":
            return ToolGuardrailFunctionOutput.allow(output_info=verdict)
        return ToolGuardrailFunctionOutput.reject_content(refusal(verdict), output_info=verdict)

    return ToolInputGuardrail(guardrail_function=kelto, name="kelto")
