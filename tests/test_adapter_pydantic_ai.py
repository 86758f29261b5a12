"""kelto_adapters.pydantic_ai: an agent run by a scripted model with the Kelto capability, in
this process and as a live session of a server."""

import subprocess
import sys

import pytest

pytest.importorskip("pydantic_ai")

import kelto_sdk
import pydantic_ai.models
from kelto_adapters.pydantic_ai import KeltoCapability
from pydantic_ai import Agent
from pydantic_ai.messages import ModelResponse, TextPart, ToolCallPart
from pydantic_ai.models.function import FunctionModel
from pydantic_ai.usage import RequestUsage
from adapter_helpers import (InProcess, check_tool_call, kinds, of_type, server,  # noqa: F401
                             session)



pydantic_ai.models.ALLOW_MODEL_REQUESTS = False

KEY_COMMAND = "cat <<EOF\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\nEOF"
USAGE = RequestUsage(input_tokens=1200, output_tokens=80, cache_read_tokens=1000,
                     cache_write_tokens=150)


class Script:
    """A model asking for each command in turn, then answering "done"; it keeps what it was
    told after each call."""

    def __init__(self, *commands):
        self.commands = list(commands)
        self.seen = []

    def __call__(self, messages, info):
        self.seen.append(messages[-1].parts[0])
        if len(self.seen) > len(self.commands):
            return ModelResponse(parts=[TextPart("done")], usage=USAGE)
        command = self.commands[len(self.seen) - 1]
        return ModelResponse(parts=[ToolCallPart("shell", {"command": command},
                                                 tool_call_id=f"call_{len(self.seen)}")],
                             usage=USAGE)


def agent_with_shell(script, capability, ran, fails=False):
    agent = Agent(FunctionModel(script, model_name="scripted"), capabilities=[capability])

    @agent.tool_plain(retries=3)
    def shell(command: str) -> str:
        """Runs a shell command."""
        ran.append(command)
        if fails:
            raise RuntimeError("disk full")
        return "ran " + command

    return agent


@pytest.mark.parametrize("command, runs, found, content", [
    ("ls", True, set(), "ran ls"),
    (KEY_COMMAND, False, {"secret_leak"}, "Kelto refused this tool call: "),
])
def test_each_tool_call_is_asked_about_and_recorded(session, command, runs, found, content):
    supervised = session(task="list the files")
    capability = KeltoCapability(supervised.target)
    script, ran = Script(command), []
    result = agent_with_shell(script, capability, ran).run_sync("List the files")
    capability.close()

    assert result.output == "done"
    assert ran == ([command] if runs else [])
    assert kinds(capability.detections) == found
    assert script.seen[1].content.startswith(content)
    events = supervised.events()
    # A server session also records the "completed" that close() sends.
    assert [event["type"] for event in events if event["type"] != "completed"] == [
        "token_usage", "tool_call_start", "tool_call_end", "token_usage", "output_complete"]
    check_tool_call(events, command, content, runs)
    usage = of_type(events, "token_usage")[0]
    assert (usage["input"], usage["output"], usage["cache_read"], usage["cache_write"],
            usage["model"]) == (1200, 80, 1000, 150, "scripted")
    assert of_type(events, "output_complete")[0]["content"] == "done"


@pytest.mark.parametrize("decision, words", [("deny", "refused"), ("ask", "approval")])
def test_a_call_the_session_would_ask_a_person_about_is_refused(decision, words):
    capability = KeltoCapability(kelto_sdk.Supervisor(task="t", decisions={"loop": decision}))
    script, ran = Script("ls", "ls", "ls", "ls"), []
    assert agent_with_shell(script, capability, ran).run_sync("List").output == "done"
    # The third ls with nothing changed in between is the loop: refused, and so is its retry;
    # the model goes on.
    assert ran == ["ls"] * 2
    assert words in script.seen[3].content
    assert words in script.seen[4].content


def test_a_failing_tool_is_recorded_as_an_error():
    supervised = InProcess(task="t")
    ran = []
    with pytest.raises(RuntimeError, match="disk full"):
        agent_with_shell(Script("df"), KeltoCapability(supervised.target), ran,
                         fails=True).run_sync("Check the disk")
    end, = of_type(supervised.events(), "tool_call_end")
    assert end["result"]["content"] == "disk full" and end["result"]["is_error"] is True


def test_importing_the_adapters_imports_no_framework():
    code = "import sys, kelto_adapters; print('pydantic_ai' in sys.modules)"
    answer = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            check=True)
    assert answer.stdout.strip() == "False"
