"""Kelto for LangChain and LangGraph.

`KeltoCallbackHandler` turns a run's callbacks into Kelto events: pass it in the run's config,
`graph.invoke(inputs, {"callbacks": [handler]})`, and `handler.close()` when the run is over.

A callback cannot refuse one tool call: raising from it aborts the whole run. So the handler
only observes unless made with `block=True`, and a tool that Kelto should be able to refuse is
wrapped with `guard_tool` (or `handler.guard`): a refused call returns the reason to the model
instead of running, and the run goes on.

A guarded tool records its own calls. Its runs carry the `kelto_guarded` metadata, and the
handler leaves such runs to it, so a call is never recorded twice. With a handler attached, guard
the tools through it (`handler.guard(tool)`): a finding on the model's request for a call is
often reported before the call itself, and the handler hands it on to the call.
"""

import asyncio
import inspect
import json
import time
from functools import lru_cache
from typing import Any, Callable, Optional

from langchain_core.callbacks import (AsyncCallbackManagerForToolRun, BaseCallbackHandler,
                                      CallbackManagerForToolRun)
from langchain_core.runnables import RunnableConfig
from langchain_core.runnables.config import set_config_context
from langchain_core.tools import BaseTool
from langchain_core.tools import tool as as_tool

from kelto_adapters._target import ALLOW, Denied, Reporter, connect, plain
from kelto_adapters._target import refusal as refusal_text

__all__ = ["GuardedTool", "KeltoCallbackHandler", "guard_tool"]

GUARDED = "kelto_guarded"
STRENGTH = {"allow": 0, "ask": 1, "deny": 2}


def _text(content):
    """A message's content as text: text blocks joined, other content as JSON."""
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        return "".join(block if isinstance(block, str) else
                       block.get("text", "") if isinstance(block, dict)
                       and block.get("type") == "text" else json.dumps(plain(block))
                       for block in content)
    return str(content)


def _tool_args(inputs, input_str):
    return plain(inputs) if isinstance(inputs, dict) else {"input": input_str}


def _tool_end(agent_id, tool, output, started, is_error=False):
    """The `tool_call_end` event of a tool call that began at `started` (time.monotonic)."""
    content = _text(getattr(output, "content", output))
    is_error = is_error or getattr(output, "status", None) == "error"
    result = {"content": content, "is_error": is_error,
              "duration_ms": int((time.monotonic() - started) * 1000),
              "token_count": len(content) // 4}  # the usual estimate: four bytes a token
    return {"type": "tool_call_end", "agent_id": agent_id, "tool": tool, "result": result}


class KeltoCallbackHandler(Reporter, BaseCallbackHandler):
    """Records a LangChain or LangGraph run in a Kelto session.

    `target`, `url` and the other options choose the session as `kelto_adapters.connect`
    does. `last_verdict` is the latest verdict and `detections` every finding so far. With
    `block=True`, a tool call Kelto denies raises `Denied` and aborts the run."""

    def __init__(self, target=None, url=None, *, block=False, **options):
        super().__init__()
        self._connect(target, url, options)
        self.task = options.get("task", "")
        self.block = block
        self.raise_error = block
        self.failed = False
        self.started = False
        self.node = "start"
        self.step = None
        self.seen = set()    # the human messages already recorded
        self.last_message = None  # the last message of the latest prompt looked at
        self.tools = {}      # run_id -> (tool name, start time) of the tool calls under way
        self.owed = ALLOW    # the strongest verdict of this model turn, owed to its tool calls

    def record(self, event):
        """Records `event` and answers its verdict.

        A finding is reported once, on the event whose pass shows it, and that is often not the
        tool call: the model's request for the call, or the graph's step to its tool node. So
        the strongest verdict since the model's turn began is owed to each tool call of the
        turn, and a tool call gets it when its own verdict is weaker."""
        verdict = Reporter.record(self, event)
        strongest = STRENGTH[verdict["decision"]] > STRENGTH[self.owed["decision"]]
        if event["type"] != "tool_call_start" and strongest:
            self.owed = verdict
        elif event["type"] == "tool_call_start" and not strongest:
            return self.owed
        return verdict

    def guard(self, tool, approve=None):
        """`tool` guarded by this handler's session; see `guard_tool`."""
        return guard_tool(tool, self, approve=approve)

    def close(self):
        """Ends the session, `failed` if the run raised, else `completed`: the run's result
        (None when a server did not answer)."""
        return Reporter.close(self, success=not self.failed)

    def on_chain_start(self, serialized, inputs, *, run_id, parent_run_id=None, tags=None,
                       metadata=None, **kwargs):
        node = metadata.get("langgraph_node") if metadata else None
        if node is None:
            return  # not a graph node
        step = metadata.get("langgraph_step")
        if step == self.step and node == self.node:
            return  # a runnable inside the node already recorded
        triggers = metadata.get("langgraph_triggers") or ()
        self.record({"type": "state_transition", "agent_id": self.agent_id, "from": self.node,
                     "to": node, "condition": ", ".join(map(str, triggers))})
        self.node, self.step = node, step

    def on_chain_error(self, error, *, run_id, parent_run_id=None, **kwargs):
        if parent_run_id is None:
            self.failed = True

    def on_chat_model_start(self, serialized, messages, *, run_id, parent_run_id=None,
                            tags=None, metadata=None, **kwargs):
        self.owed = ALLOW
        for message in (m for prompt in messages for m in self._unseen(prompt)
                        if m.type == "human"):
            text = message.text
            key = message.id or text
            if key in self.seen:
                continue
            self.seen.add(key)
            if not self.started:
                self.started = True
                self.record({"type": "started", "agent_id": self.agent_id,
                             "task": self.task or text})
            self.record({"type": "message_received", "from": "user", "to": self.agent_id,
                         "content": {"type": "text", "text": text}})

    def _unseen(self, prompt):
        """The messages of `prompt` after the last one of the prompt looked at before: a graph
        sends its whole history each turn. All of them when that message is not in it."""
        last = self.last_message
        if prompt:
            self.last_message = prompt[-1]
        for position in range(len(prompt) - 1, -1, -1):
            if prompt[position] is last:
                return prompt[position + 1:]
        return prompt

    def on_llm_end(self, response, *, run_id, parent_run_id=None, **kwargs):
        for generation in (g for prompt in response.generations for g in prompt):
            message = getattr(generation, "message", None)
            if message is None:
                self._output(generation.text)
                continue
            self._usage(message)
            for call in getattr(message, "tool_calls", None) or []:
                self.record({"type": "message_sent", "from": self.agent_id, "to": call["name"],
                             "content": {"type": "tool_call", "name": call["name"],
                                         "args": plain(call["args"])}})
            if not getattr(message, "tool_calls", None):
                self._output(message.text)

    def _output(self, text):
        self.record({"type": "output_complete", "agent_id": self.agent_id, "content": text})

    def _usage(self, message):
        usage = getattr(message, "usage_metadata", None)
        if not usage:
            return
        details = usage.get("input_token_details") or {}
        self.record({"type": "token_usage", "agent_id": self.agent_id,
                     "input": usage.get("input_tokens", 0),
                     "output": usage.get("output_tokens", 0),
                     "cache_read": details.get("cache_read", 0),
                     "cache_write": details.get("cache_creation", 0),
                     "model": message.response_metadata.get("model_name", "")})

    def on_tool_start(self, serialized, input_str, *, run_id, parent_run_id=None, tags=None,
                      metadata=None, inputs=None, **kwargs):
        if (metadata or {}).get(GUARDED):
            return  # the guarded tool records its own calls
        name = (serialized or {}).get("name") or kwargs.get("name") or "tool"
        started = time.monotonic()
        verdict = self.record({"type": "tool_call_start", "agent_id": self.agent_id,
                               "tool": name, "args": _tool_args(inputs, input_str)})
        if self.block and verdict["decision"] == "deny":
            raise Denied(verdict)
        self.tools[run_id] = (name, started)

    def on_tool_end(self, output, *, run_id, parent_run_id=None, **kwargs):
        if run_id in self.tools:
            name, started = self.tools.pop(run_id)
            self.record(_tool_end(self.agent_id, name, output, started))

    def on_tool_error(self, error, *, run_id, parent_run_id=None, **kwargs):
        if run_id in self.tools:
            name, started = self.tools.pop(run_id)
            self.record(_tool_end(self.agent_id, name, repr(error), started, is_error=True))


class GuardedTool(BaseTool):
    """A tool whose every call Kelto judges before it runs; made by `guard_tool`.

    It runs the inner tool's own `_run` (or `_arun`) on the input the inner tool reads, with a
    config without callbacks: this run already reports to the run's callbacks, and invoking the
    inner tool as a runnable of its own would only repeat that work."""

    inner: BaseTool
    target: Any
    approve: Optional[Callable[[dict], bool]] = None
    agent_id: str = "agent"

    def _to_args_and_kwargs(self, tool_input, tool_call_id):
        return self.inner._to_args_and_kwargs(tool_input, tool_call_id)

    def _start(self, args):
        """The verdict on a call, and the refusal text when the call must not run."""
        verdict = self.target.record({"type": "tool_call_start", "agent_id": self.agent_id,
                                      "tool": self.name, "args": args})
        decision = verdict["decision"]
        if decision == "allow" or (decision == "ask" and self.approve and self.approve(verdict)):
            return verdict, None
        return verdict, refusal_text(verdict)

    def _finish(self, output, verdict, started):
        artifact = self.response_format == "content_and_artifact" and isinstance(output, tuple)
        content = output[0] if artifact else output
        self.target.record(_tool_end(self.agent_id, self.name, content, started))
        if verdict["context"]:
            content = _with_context(content, verdict["context"])
        return (content, *output[1:]) if artifact else content

    def _refused(self, refusal):
        return (refusal, None) if self.response_format == "content_and_artifact" else refusal

    def _failed(self, error, started):
        self.target.record(_tool_end(self.agent_id, self.name, repr(error), started, True))

    def _run(self, *args, config: RunnableConfig, run_manager=None, **kwargs):
        started = time.monotonic()
        verdict, refusal = self._start(_tool_args(kwargs or None, args[0] if args else ""))
        if refusal:
            self.target.record(_tool_end(self.agent_id, self.name, refusal, started, True))
            return self._refused(refusal)
        inner_config = {**config, "callbacks": []}
        options = _run_options(type(self.inner)._run, inner_config, CallbackManagerForToolRun)
        try:
            with set_config_context(inner_config) as context:
                output = context.run(self.inner._run, *args, **options, **kwargs)
        except Exception as error:
            self._failed(error, started)
            raise
        return self._finish(output, verdict, started)

    async def _arun(self, *args, config: RunnableConfig, run_manager=None, **kwargs):
        started = time.monotonic()
        verdict, refusal = await asyncio.to_thread(
            self._start, _tool_args(kwargs or None, args[0] if args else ""))
        if refusal:
            await asyncio.to_thread(self.target.record,
                                    _tool_end(self.agent_id, self.name, refusal, started, True))
            return self._refused(refusal)
        inner_config = {**config, "callbacks": []}
        kind = type(self.inner)
        # As BaseTool.arun does: a tool without an _arun of its own runs its _run.
        method = kind._run if kind._arun is BaseTool._arun else kind._arun
        options = _run_options(method, inner_config, AsyncCallbackManagerForToolRun)
        try:
            with set_config_context(inner_config) as context:
                output = await asyncio.create_task(self.inner._arun(*args, **options, **kwargs),
                                                   context=context)
        except Exception as error:
            await asyncio.to_thread(self._failed, error, started)
            raise
        return await asyncio.to_thread(self._finish, output, verdict, started)


@lru_cache(maxsize=None)
def _takes(method):
    """Whether a tool's `_run` or `_arun` takes a run manager, and the name under which it takes
    the run's config (None when it does not)."""
    parameters = inspect.signature(method).parameters
    config = next((name for name, parameter in parameters.items()
                   if parameter.annotation in (RunnableConfig, "RunnableConfig")), None)
    return "run_manager" in parameters, config


def _run_options(method, config, managers):
    """What the inner tool's `method` is given besides its input, as BaseTool.run gives it: a
    run manager reporting to nobody, and the config."""
    manager, config_name = _takes(method)
    options = {"run_manager": managers.get_noop_manager()} if manager else {}
    if config_name:
        options[config_name] = config
    return options


def _with_context(content, context):
    """A tool's result with Kelto's context for the model after it."""
    if isinstance(content, list):
        return [*content, {"type": "text", "text": context}]
    return f"{_text(content)}\n\n{context}"


def guard_tool(tool, target=None, *, approve=None, url=None, **options):
    """`tool` (a BaseTool or a plain function) wrapped so that Kelto judges each call first.

    A denied call does not run: the tool answers "Kelto refused this tool call: <reason>", so the
    model sees why and the run goes on. A call Kelto asks about is refused likewise unless
    `approve(verdict)` returns True. The verdict's context for the model follows the result.
    `target` is a KeltoCallbackHandler (its session), a Target, a kelto_sdk.Supervisor, or
    None with `url` and the other options of `kelto_adapters.connect`."""
    tool = tool if isinstance(tool, BaseTool) else as_tool(tool)
    if not isinstance(target, KeltoCallbackHandler):
        target = connect(target, url, **options)
    return GuardedTool(
        name=tool.name, description=tool.description, args_schema=tool.args_schema,
        return_direct=tool.return_direct, response_format=tool.response_format,
        tags=tool.tags, metadata={**(tool.metadata or {}), GUARDED: True},
        callbacks=tool.callbacks, handle_tool_error=tool.handle_tool_error,
        handle_validation_error=tool.handle_validation_error, inner=tool, target=target,
        approve=approve, agent_id=getattr(target, "agent_id", options.get("agent_id", "agent")))
