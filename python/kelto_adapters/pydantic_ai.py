"""Kelto for Pydantic AI: a capability that asks Kelto before each tool call and records the
run's tool calls, token usage and final output.

    agent = Agent(model, tools=[shell], capabilities=[KeltoCapability(task="triage the inbox")])

A call Kelto denies never runs: the model is asked to redo the step with Kelto's reason, as a
tool raising `ModelRetry` would (a model that keeps making the call spends the tool's retries
and the run fails). "ask" is refused the same way, as no person is asked during a run.
"""

import json
import threading
import time
from dataclasses import dataclass
from typing import Any

from pydantic_ai import ModelRetry
from pydantic_ai.capabilities import AbstractCapability

from kelto_adapters._target import Reporter, plain, refusal


def _text(value):
    return value if isinstance(value, str) else json.dumps(value, default=str)


@dataclass(init=False)
class KeltoCapability(Reporter, AbstractCapability[Any]):
    """Supervises an agent's runs through `target` (a Target or kelto_sdk.Supervisor), else a
    live session on the server at `url`, else a new Supervisor; the options set up the session
    as `kelto_adapters.connect` does.

    - before a tool runs → `tool_call_start`; a refused call also gets its `tool_call_end`
      (an error carrying the refusal);
    - after it ran, or failed → `tool_call_end` with its result or error and duration;
    - each model response → `token_usage`;
    - the end of a run → `output_complete` with the run's output.

    Several runs may make one session: `close()` ends it. `last_verdict` is the latest verdict
    and `detections` all the findings seen so far.
    """

    def __init__(self, target=None, url=None, **options):
        self._connect(target, url, options)
        self._lock = threading.Lock()
        self._started = {}  # tool call id -> when it was allowed to run

    @classmethod
    def get_serialization_name(cls):
        return None  # holds a live session: an agent's saved settings cannot name it

    def _tool_end(self, call, content, is_error):
        started = self._started.pop(call.tool_call_id, None)
        elapsed = 0 if started is None else round((time.monotonic() - started) * 1000)
        self.record({"type": "tool_call_end", "agent_id": self.agent_id, "tool": call.tool_name,
                     "result": {"content": content, "is_error": is_error,
                                "duration_ms": elapsed, "token_count": 0}})

    async def before_tool_execute(self, ctx, *, call, tool_def, args):
        verdict = self.record({"type": "tool_call_start", "agent_id": self.agent_id,
                               "tool": call.tool_name, "args": plain(args)})
        if verdict["decision"] != "allow":
            self._tool_end(call, refusal(verdict), True)
            raise ModelRetry(refusal(verdict))
        self._started[call.tool_call_id] = time.monotonic()
        return args

    async def after_tool_execute(self, ctx, *, call, tool_def, args, result):
        self._tool_end(call, _text(result), False)
        return result

    async def on_tool_execute_error(self, ctx, *, call, tool_def, args, error):
        self._tool_end(call, str(error), True)
        raise error

    async def after_model_request(self, ctx, *, request_context, response):
        usage = response.usage
        tokens = (usage.input_tokens, usage.output_tokens, usage.cache_read_tokens,
                  usage.cache_write_tokens)
        if any(tokens):
            self.record({"type": "token_usage", "agent_id": self.agent_id, "input": tokens[0],
                         "output": tokens[1], "cache_read": tokens[2], "cache_write": tokens[3],
                         "model": response.model_name or ""})
        return response

    async def after_run(self, ctx, *, result):
        self.record({"type": "output_complete", "agent_id": self.agent_id,
                     "content": _text(result.output)})
        return result
