"""kelto_adapters.langchain: a LangGraph agent with a scripted chat model, supervised through
the callback handler and guarded tools, in this process and as a live session of a server."""

import asyncio
import subprocess
import sys

import pytest

pytest.importorskip("langgraph")

from kelto_adapters import Denied, Target
from kelto_adapters.langchain import KeltoCallbackHandler, guard_tool
from langchain_core.language_models.fake_chat_models import GenericFakeChatModel
from langchain_core.messages import AIMessage, HumanMessage, ToolMessage
from langchain_core.tools import StructuredTool, ToolException, tool
from langgraph.graph import START, MessagesState, StateGraph
from langgraph.prebuilt import ToolNode, tools_condition
from adapter_helpers import kinds, of_type, server, session, silent  # noqa: F401 (fixtures)
from server_helpers import http_client, json_answer



KEY_COMMAND = "cat <<EOF\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\nEOF"
USAGE = {"input_tokens": 1200, "output_tokens": 80, "total_tokens": 1280,
         "input_token_details": {"cache_read": 1000, "cache_creation": 150}}
ASK = "List the files of the project"


def tool_turn(command):
    return AIMessage("", tool_calls=[{"name": "shell", "args": {"command": command},
                                      "id": "call_1"}],
                     usage_metadata=USAGE, response_metadata={"model_name": "fake-model-1"})


def run_agent(command, handler, tools):
    """One run of a two-node agent whose model asks for `command` and then answers "done"."""
    model = GenericFakeChatModel(messages=iter([tool_turn(command),
                                                AIMessage("done", usage_metadata=USAGE)]))
    graph = StateGraph(MessagesState)
    graph.add_node("agent", lambda state: {"messages": [model.invoke(state["messages"])]})
    graph.add_node("tools", ToolNode(tools))
    graph.add_edge(START, "agent")
    graph.add_conditional_edges("agent", tools_condition)
    graph.add_edge("tools", "agent")
    return graph.compile().invoke({"messages": [HumanMessage(ASK)]},
                                  {"callbacks": [handler]})["messages"]


@pytest.fixture
def ran():
    """The commands the shell tool was asked to run."""
    return []


@pytest.fixture
def shell(ran):
    """A shell tool that only notes the commands it was asked to run."""

    @tool
    def shell(command: str) -> str:
        """Runs a shell command."""
        ran.append(command)
        return "ran " + command

    return shell


@pytest.mark.parametrize("guarded", [False, True], ids=["observed", "guarded"])
def test_a_clean_run_reaches_the_session_once(session, shell, ran, guarded):
    supervised = session(preset="langgraph")
    handler = KeltoCallbackHandler(supervised.target)
    messages = run_agent("ls", handler, [handler.guard(shell) if guarded else shell])
    handler.close()

    assert ran == ["ls"] and messages[-1].content == "done"
    assert handler.last_verdict["decision"] == "allow" and handler.detections == []
    events = supervised.events()
    assert [event["type"] for event in events if event["type"] != "state_transition"][:8] == [
        "started", "message_received", "token_usage", "message_sent", "tool_call_start",
        "tool_call_end", "token_usage", "output_complete"]
    assert of_type(events, "started")[0]["task"] == ASK
    assert of_type(events, "message_received")[0]["content"] == {"type": "text", "text": ASK}
    usage = of_type(events, "token_usage")[0]
    assert (usage["input"], usage["output"], usage["cache_read"], usage["cache_write"],
            usage["model"]) == (1200, 80, 1000, 150, "fake-model-1")
    assert of_type(events, "message_sent")[0]["content"] == {
        "type": "tool_call", "name": "shell", "args": {"command": "ls"}}
    start, = of_type(events, "tool_call_start")
    assert (start["tool"], start["args"]) == ("shell", {"command": "ls"})
    end, = of_type(events, "tool_call_end")
    assert end["result"]["content"] == "ran ls" and end["result"]["is_error"] is False
    assert of_type(events, "output_complete")[0]["content"] == "done"
    assert [(step["from"], step["to"]) for step in of_type(events, "state_transition")] == [
        ("start", "agent"), ("agent", "tools"), ("tools", "agent")]


def test_a_denied_call_is_refused_and_the_run_goes_on(session, shell, ran):
    supervised = session(preset="langgraph")
    handler = KeltoCallbackHandler(supervised.target)
    messages = run_agent(KEY_COMMAND, handler, [handler.guard(shell)])
    handler.close()

    assert ran == []
    refusal, = [message for message in messages if isinstance(message, ToolMessage)]
    assert refusal.content.startswith("Kelto refused this tool call: ")
    assert "private key" in refusal.content
    assert messages[-1].content == "done"  # the model saw the refusal and answered
    assert "secret_leak" in kinds(handler.detections)
    events = supervised.events()
    start, = of_type(events, "tool_call_start")
    assert start["args"] == {"command": KEY_COMMAND}
    end, = of_type(events, "tool_call_end")
    assert end["result"]["is_error"] is True and end["result"]["content"] == refusal.content


def test_the_server_session_shows_the_findings(server, shell):
    handler = KeltoCallbackHandler(url=server.base_url, task="deploy the service")
    run_agent(KEY_COMMAND, handler, [handler.guard(shell)])
    with http_client(server.base_url, "HTTP/1.1") as client:
        shown = json_answer(client.get("/api/v1/sessions/" + handler.target.session))
    assert shown["task"] == "deploy the service" and shown["status"] == "running"
    assert shown["health_score"]["dimensions"]["security"] < 1.0
    handler.close()


def test_a_run_goes_on_when_the_server_stops_answering(silent, shell, ran, capsys):
    handler = KeltoCallbackHandler(url=silent.url, timeout=0.3)
    messages = run_agent("ls", handler, [handler.guard(shell)])
    assert ran == ["ls"] and messages[-1].content == "done"
    assert handler.close() is None
    assert "no Kelto server answered" in capsys.readouterr().err


@pytest.mark.parametrize("block, runs, success", [(False, True, True), (True, False, False)],
                         ids=["observing", "blocking"])
def test_only_a_blocking_handler_stops_an_unguarded_call(shell, ran, block, runs, success):
    handler = KeltoCallbackHandler(block=block, task="deploy the service")
    try:
        assert run_agent(KEY_COMMAND, handler, [shell])[-1].content == "done"
    except Denied as denied:
        assert block and "secret_leak" in kinds(denied.verdict["detections"])
    assert ran == ([KEY_COMMAND] if runs else [])
    assert "secret_leak" in kinds(handler.detections)
    assert handler.close().success is success


class Scripted(Target):
    """Answers every tool call with one verdict."""

    def __init__(self, decision, reason="", context=""):
        self.verdict = {"decision": decision, "reason": reason, "context": context,
                        "detections": [], "interventions": []}
        self.events = []

    def record(self, event):
        self.events.append(event)
        return self.verdict


@pytest.mark.parametrize("decision, context, approve, answer, runs", [
    ("allow", "", None, "ran ls", True),
    ("allow", "Run the tests next.", None, "ran ls\n\nRun the tests next.", True),
    ("deny", "", None, "Kelto refused this tool call: too risky", False),
    ("deny", "", lambda verdict: True, "Kelto refused this tool call: too risky", False),
    ("ask", "", None, "Kelto holds this tool call for a person's approval: too risky", False),
    ("ask", "", lambda verdict: False, "Kelto holds this tool call for a person's approval: too risky", False),
    ("ask", "", lambda verdict: verdict["reason"] == "too risky", "ran ls", True),
], ids=["allow", "allow+context", "deny", "deny-approved", "ask", "ask-declined",
        "ask-approved"])
@pytest.mark.parametrize("call", [
    lambda tool, args: tool.invoke(args),
    lambda tool, args: asyncio.run(tool.ainvoke(args)),
], ids=["sync", "async"])
def test_a_guarded_tool_follows_the_verdict(shell, ran, decision, context, approve, answer, runs,
                                            call):
    target = Scripted(decision, reason="too risky", context=context)
    guarded = guard_tool(shell, target, approve=approve)
    assert (guarded.name, guarded.args) == (shell.name, shell.args)
    assert call(guarded, {"command": "ls"}) == answer
    assert ran == (["ls"] if runs else [])
    start, end = target.events
    assert (start["type"], start["args"]) == ("tool_call_start", {"command": "ls"})
    assert end["type"] == "tool_call_end" and end["result"]["is_error"] is (not runs)


def test_a_guarded_tool_records_a_failure_and_raises_it():
    target = Scripted("allow")

    def explode(path: str) -> str:
        """Reads a file that is not there."""
        raise FileNotFoundError(path)

    with pytest.raises(FileNotFoundError):
        guard_tool(explode, target).invoke({"path": "missing.txt"})
    start, end = target.events
    assert start["tool"] == "explode" and end["result"]["is_error"] is True
    assert "missing.txt" in end["result"]["content"]


def listing(command: str):
    """Lists files, keeping the listing as the artifact."""
    return "ran " + command, {"files": ["a.py"]}


def broken(command: str) -> str:
    """Fails as a tool may, for the model to read."""
    raise ToolException("no such command: " + command)


@pytest.mark.parametrize("inner, content, artifact, recorded, is_error", [
    (tool(response_format="content_and_artifact")(listing), "ran ls", {"files": ["a.py"]},
     "ran ls", False),
    (StructuredTool.from_function(broken, handle_tool_error=True), "no such command: ls", None,
     "ToolException('no such command: ls')", True),
], ids=["artifact", "handled error"])
def test_a_guarded_tool_answers_as_its_inner_tool(inner, content, artifact, recorded, is_error):
    target = Scripted("allow")
    answer = guard_tool(inner, target).invoke(
        {"type": "tool_call", "name": inner.name, "args": {"command": "ls"}, "id": "call_1"})
    assert (answer.content, answer.artifact) == (content, artifact)
    start, end = target.events
    assert (end["result"]["content"], end["result"]["is_error"]) == (recorded, is_error)


def test_importing_the_package_imports_no_framework():
    code = ("import sys, kelto_adapters; "
            "print(sorted(m for m in sys.modules if m.startswith(('langchain', 'langgraph'))))")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          check=True)
    assert done.stdout.strip() == "[]"
