"""What the framework adapters' tests share: the two places a run can report to, each able to
show the events it was given, a server of each test module's own (the sessions stay), and a
server that never answers."""

import re
import socket
import threading

import pytest

import kelto_sdk
from kelto_adapters import Target, connect
from server_helpers import http_client, json_answer


def of_type(events, kind):
    return [event for event in events if event["type"] == kind]


def kinds(detections):
    return {detection["kind"] for detection in detections}


def check_tool_call(events, command, content, runs):
    """The one shell call of a run: its start with the command, its end with the result (or
    the refusal, as an error, when it did not run)."""
    start, = of_type(events, "tool_call_start")
    assert (start["agent_id"], start["tool"], start["args"]) == (
        "agent", "shell", {"command": command})
    end, = of_type(events, "tool_call_end")
    assert end["result"]["content"].startswith(content)
    assert end["result"]["is_error"] is not runs


class Recorded(Target):
    """A Supervisor in this process that keeps the events it was given."""

    def __init__(self, **options):
        self.supervisor = kelto_sdk.Supervisor(**options)
        self.events = []

    def record(self, event):
        self.events.append(event)
        return self.supervisor.record(event)

    def close(self, success=True):
        return self.supervisor.close(success)


class InProcess:
    def __init__(self, **options):
        self.target = Recorded(**options)

    def events(self):
        return self.target.events


class OnServer:
    def __init__(self, base_url, **options):
        self.base_url = base_url
        self.target = connect(url=base_url, **options)

    def events(self):
        with http_client(self.base_url, "HTTP/1.1") as client:
            audit = json_answer(client.get(f"/api/v1/sessions/{self.target.session}/audit"))
        return audit["events"]


@pytest.fixture(scope="module")
def server(own_server):
    """Its sessions stay behind: a server of its own."""
    return own_server


@pytest.fixture(params=["in-process", "server"])
def session(request):
    """Makes the session a run reports to: a Supervisor here, or a live session of the server."""
    if request.param == "in-process":
        return InProcess
    base_url = request.getfixturevalue("server").base_url
    return lambda **options: OnServer(base_url, **options)


class Silent:
    """A server that accepts connections and reads what comes, but never answers."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = "http://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.received = b""
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._read, args=(connection,), daemon=True).start()

    def _read(self, connection):
        with connection:
            while data := connection.recv(65536):
                with self.lock:
                    self.received += data

    def requests(self):
        with self.lock:
            return re.findall(rb"^(?:GET|POST) \S+", self.received, re.MULTILINE)

    def close(self):
        self.listener.close()


@pytest.fixture
def silent():
    server = Silent()
    yield server
    server.close()
