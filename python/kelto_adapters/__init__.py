"""Kelto for agent frameworks: adapters that turn a framework's callbacks into Kelto events
and a verdict that denies a tool call into the framework's own way of refusing it.

Nothing here imports a framework until its adapter is imported:

    from kelto_adapters.langchain import KeltoCallbackHandler, guard_tool
    from kelto_adapters.openai_agents import KeltoTracingProcessor, kelto_tool_guardrail
    from kelto_adapters.pydantic_ai import KeltoCapability

Every adapter supervises through a `Target`: a `kelto_sdk.Supervisor` in this process, or a
live session on a running Kelto server (`connect(url="http://127.0.0.1:3000")`).
"""

from kelto_adapters._target import Denied, RunResult, Target, connect

__all__ = ["Denied", "RunResult", "Target", "connect"]
