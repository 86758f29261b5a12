"""kelto_adapters.openai_agents: agents run by a scripted model, watched through the SDK's
tracing and guarded per tool, in this process and as a live session of a server."""

import subprocess
import sys

import pytest

pytest.importorskip("agents")

import kelto_sdk
from agents import Agent, Runner, ToolInputGuardrail, function_tool, set_trace_processors
from agents.testing import ScriptedModel, assistant_message, function_call
from agents.tracing import get_trace_provider, guardrail_span
from agents.usage import Usage
from kelto_adapters import connect
from kelto_adapters.openai_agents import KeltoTracingProcessor, kelto_tool_guardrail
from openai.types.responses.response_usage import InputTokensDetails
from adapter_helpers import (InProcess, check_tool_call, kinds, of_type, server,  # noqa: F401
                             session)



KEY_COMMAND = "cat <<EOF\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\nEOF"
USAGE = Usage(requests=1, input_tokens=1200, output_tokens=80, total_tokens=1280,
              input_tokens_details=InputTokensDetails(cached_tokens=1000, cache_write_tokens=150))


@pytest.fixture
def tracing():
    """Sets the trace processors for one test, so nothing goes to the vendor's exporter, and
    puts the previous ones back afterwards (the SDK has no getter for them)."""
    before = list(get_trace_provider()._multi_processor._processors)
    yield lambda *processors: set_trace_processors(list(processors))
    set_trace_processors(before)


@pytest.fixture
def ran():
    """The commands the shell tool ran."""
    return []


@pytest.fixture
def shell(ran):
    """Makes a shell tool, with the given input guardrails, that only notes its commands."""

    def make(*guardrails):
        @function_tool(tool_input_guardrails=list(guardrails) or None)
        def shell(command: str) -> str:
            """Runs a shell command."""
            ran.append(command)
            return "ran " + command

        return shell

    return make


def calls(*commands):
    """A model asking for each command in turn, then answering "done"."""
    steps = [{"output": [function_call("shell", {"command": command}, call_id=f"call_{n}")],
              "usage": USAGE} for n, command in enumerate(commands)]
    return ScriptedModel(steps + [[assistant_message("done")]])


def guards(how, processor, target):
    """The guardrails a tool gets: none, one reporting through the processor, or one given the
    processor's Target itself."""
    return {"none": [], "processor": [kelto_tool_guardrail(processor)],
            "target": [kelto_tool_guardrail(target)]}[how]


@pytest.mark.parametrize("guard, command, runs, found, content", [
    ("none", "ls", True, set(), "ran ls"),
    ("processor", "ls", True, set(), "ran ls"),
    ("target", "ls", True, set(), "ran ls"),
    # Tracing reports a call once it is over: alone, the processor sees the leak but cannot stop it.
    ("none", KEY_COMMAND, True, {"secret_leak"}, "ran " + KEY_COMMAND),
    ("processor", KEY_COMMAND, False, {"secret_leak"}, "Kelto refused this tool call: "),
    ("target", KEY_COMMAND, False, {"secret_leak"}, "Kelto refused this tool call: "),
])
def test_each_tool_call_reaches_the_session_once(session, tracing, shell, ran, guard, command,
                                                 runs, found, content):
    supervised = session(task="list the files")
    processor = KeltoTracingProcessor(supervised.target)
    tracing(processor)
    model = calls(command)
    result = Runner.run_sync(Agent(name="main", model=model,
                                   tools=[shell(*guards(guard, processor, supervised.target))]),
                             "List the files")
    processor.close()

    assert result.final_output == "done"
    assert ran == ([command] if runs else [])
    assert kinds(processor.detections) == found
    assert model.calls[1].input[-1]["output"].startswith(content)
    events = supervised.events()
    assert [event["type"] for event in events][:3] == [
        "tool_call_start", "tool_call_end", "token_usage"]
    check_tool_call(events, command, content, runs)
    usage, = of_type(events, "token_usage")
    assert (usage["input"], usage["output"], usage["cache_read"], usage["cache_write"]) == (
        1200, 80, 1000, 150)


def in_a_span_of_its_own(guardrail):
    """`guardrail` run inside a guardrail span of its own, within the tool's function span, as
    the SDK runs an agent's guardrails."""

    def run(data):
        with guardrail_span(guardrail.get_name()):
            return guardrail.guardrail_function(data)

    return ToolInputGuardrail(guardrail_function=run, name=guardrail.name)


@pytest.mark.parametrize("traced, guarded, own_span", [
    (True, True, False),
    (True, True, True),
    (True, False, False),
    (False, True, False),
], ids=["both", "both, guardrail in a span of its own", "processor alone", "guardrail alone"])
def test_n_tool_calls_are_n_starts(session, tracing, shell, ran, traced, guarded, own_span):
    commands = ["ls", "pwd", "whoami", "date"]
    supervised = session(task="look around")
    processor = KeltoTracingProcessor(supervised.target)
    tracing(*[processor] * traced)
    guardrail = kelto_tool_guardrail(processor)
    guardrails = [in_a_span_of_its_own(guardrail) if own_span else guardrail] * guarded
    Runner.run_sync(Agent(name="main", model=calls(*commands), tools=[shell(*guardrails)]),
                    "Look around")
    processor.close()

    assert ran == commands
    events = supervised.events()
    assert [start["args"]["command"] for start in of_type(events, "tool_call_start")] == commands
    assert len(of_type(events, "tool_call_end")) == (len(commands) if traced else 0)


@pytest.mark.parametrize("decision, words", [("deny", "refused"), ("ask", "approval")])
def test_a_guardrail_refuses_what_the_session_would_ask_a_person_about(tracing, shell, ran,
                                                                        decision, words):
    target = connect(kelto_sdk.Supervisor(task="t", decisions={"loop": decision}))
    tracing()
    model = calls("ls", "ls", "ls", "ls")
    result = Runner.run_sync(Agent(name="main", model=model,
                                   tools=[shell(kelto_tool_guardrail(target))]), "List")

    # The third ls with nothing changed in between is the loop: refused, and so is its retry;
    # the model goes on.
    assert result.final_output == "done" and ran == ["ls"] * 2
    assert words in model.calls[3].input[-1]["output"]
    assert words in model.calls[4].input[-1]["output"]


def test_nested_agents_fork_and_handoffs_are_transitions(tracing, shell):
    supervised = InProcess(task="t")
    processor = KeltoTracingProcessor(supervised.target)
    tracing(processor)
    helper = Agent(name="helper", model=ScriptedModel([
        {"output": [assistant_message("helped")],
         "usage": Usage(requests=1, input_tokens=30, output_tokens=3, total_tokens=33)}]))
    closer = Agent(name="closer", model=ScriptedModel([[assistant_message("closed")]]))
    model = ScriptedModel([
        {"output": [function_call("ask_helper", {"input": "hi"}, call_id="call_1")],
         "usage": Usage(requests=1, input_tokens=100, output_tokens=10, total_tokens=110)},
        [function_call("transfer_to_closer", {}, call_id="call_2")]])
    main = Agent(name="main", model=model, handoffs=[closer],
                 tools=[helper.as_tool(tool_name="ask_helper", tool_description="Asks helper")])
    assert Runner.run_sync(main, "go").final_output == "closed"

    events = supervised.events()
    fork, = of_type(events, "forked")
    assert (fork["parent_id"], fork["child_id"]) == ("agent", "helper")
    # The helper's tokens count in the turn of the main agent that ran it too: recorded once.
    assert [(e["agent_id"], e["input"], e["output"]) for e in of_type(events, "token_usage")] == [
        ("helper", 30, 3), ("agent", 100, 10)]
    end, = of_type(events, "tool_call_end")
    assert (end["tool"], end["result"]["content"]) == ("ask_helper", "helped")
    handoff, = of_type(events, "state_transition")
    assert (handoff["from"], handoff["to"], handoff["condition"]) == ("main", "closer", "handoff")


def test_importing_the_adapters_imports_no_framework():
    code = "import sys, kelto_adapters; print('agents' in sys.modules)"
    answer = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            check=True)
    assert answer.stdout.strip() == "False"
