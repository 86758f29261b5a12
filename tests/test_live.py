"""Live views of a session: the server-sent event stream and the WebSocket."""

import json
import threading
import time

import pytest
from websockets.exceptions import ConnectionClosed
from websockets.sync.client import connect as ws_connect

from server_helpers import assert_alive, http_client

ERROR_NOTICE = {"event": "error", "message": "send action:subscribe with session_id"}
QUIET = 0.3  # how long "nothing arrives" is watched for


@pytest.fixture
def ws(server):
    with ws_connect(server.base_url.replace("http://", "ws://") + "/ws", open_timeout=10) as socket:
        yield socket


def send_json(socket, value):
    socket.send(json.dumps(value))


def nothing_arrives(socket):
    with pytest.raises(TimeoutError):
        socket.recv(timeout=QUIET)


def closed_by_server(socket, timeout=5.0):
    with pytest.raises(ConnectionClosed):
        while True:
            socket.recv(timeout=timeout)


def create_session(base_url):
    with http_client(base_url, "HTTP/1.1") as client:
        return client.post("/api/v1/sessions", json={"task": "watch me"}).json()["id"]


def test_subscribing_to_an_unknown_session_is_acknowledged_then_silent(ws):
    send_json(ws, {"action": "subscribe", "session_id": "abc"})
    assert ws.recv(timeout=5) == '{"event":"subscribed","session_id":"abc"}'
    nothing_arrives(ws)


@pytest.mark.parametrize(
    "message",
    [
        {"action": "hello"},
        {"action": "subscribe"},
        {"action": "subscribe", "session_id": 7},
        {"session_id": "abc"},
        [1, 2],
    ],
    ids=["other action", "no id", "id not text", "no action", "array"],
)
def test_before_subscribing_other_json_gets_the_error_notice(ws, message):
    send_json(ws, message)
    assert json.loads(ws.recv(timeout=5)) == ERROR_NOTICE
    send_json(ws, {"action": "subscribe", "session_id": "later"})
    assert json.loads(ws.recv(timeout=5)) == {"event": "subscribed", "session_id": "later"}


def test_before_subscribing_non_json_binary_and_pings_are_ignored(ws):
    ws.send("not json")
    ws.send(b'{"action":"subscribe","session_id":"binary"}')
    assert ws.ping().wait(5)
    nothing_arrives(ws)
    send_json(ws, {"action": "subscribe", "session_id": "text"})
    assert json.loads(ws.recv(timeout=5))["session_id"] == "text"


def test_unsubscribe_ends_the_server_side(ws):
    send_json(ws, {"action": "subscribe", "session_id": "abc"})
    ws.recv(timeout=5)
    send_json(ws, {"action": "unsubscribe"})
    closed_by_server(ws)


def test_binary_message_after_subscribing_ends_the_handler(ws):
    send_json(ws, {"action": "subscribe", "session_id": "abc"})
    ws.recv(timeout=5)
    ws.send(b"\x00")
    closed_by_server(ws)


def test_pause_and_resume_answer_nothing_and_change_no_status(server, ws):
    session_id = create_session(server.base_url)
    send_json(ws, {"action": "subscribe", "session_id": session_id})
    ws.recv(timeout=5)
    # Keep-alive pings neither end the subscription nor get an answer message.
    assert ws.ping().wait(5)
    for action in ("pause", "resume", "dance"):
        send_json(ws, {"action": action, "session_id": "ignored"})
    ws.send("not json")
    nothing_arrives(ws)
    with http_client(server.base_url, "HTTP/1.1") as client:
        assert client.get(f"/api/v1/sessions/{session_id}").json()["status"] == "completed"


def test_an_oversized_message_ends_the_connection(ws):
    ws.send("x" * (64 * 1024 + 1))
    closed_by_server(ws)


def test_deleting_the_session_ends_its_websocket_and_streams(server):
    session_id = create_session(server.base_url)
    ended = {}

    def watch(protocol):
        with http_client(server.base_url, protocol) as client:
            with client.stream("GET", f"/api/v1/sessions/{session_id}/stream") as response:
                ended[protocol] = (response.status_code, response.read())

    watchers = [threading.Thread(target=watch, args=(p,)) for p in ("HTTP/1.1", "HTTP/2")]
    with ws_connect(server.base_url.replace("http://", "ws://") + "/ws") as socket:
        send_json(socket, {"action": "subscribe", "session_id": session_id})
        socket.recv(timeout=5)
        for watcher in watchers:
            watcher.start()
        time.sleep(QUIET)  # let both streams subscribe
        with http_client(server.base_url, "HTTP/1.1") as client:
            client.delete(f"/api/v1/sessions/{session_id}")
        closed_by_server(socket)
    for watcher in watchers:
        watcher.join(timeout=10)
    assert ended == {"HTTP/1.1": (200, b""), "HTTP/2": (200, b"")}


def watch_stream(base_url, session_id, ended):
    """Reads the session's event stream to its end on a thread; its body lands in `ended`."""

    def watch():
        with http_client(base_url, "HTTP/1.1") as client:
            with client.stream("GET", f"/api/v1/sessions/{session_id}/stream") as response:
                ended["body"] = response.read()

    watcher = threading.Thread(target=watch)
    watcher.start()
    return watcher


def test_listeners_of_a_finished_session_wait_until_it_is_deleted_stream_and_websocket(server):
    session_id = create_session(server.base_url)
    ended = {}
    with ws_connect(server.base_url.replace("http://", "ws://") + "/ws") as socket:
        send_json(socket, {"action": "subscribe", "session_id": session_id})
        socket.recv(timeout=5)
        watcher = watch_stream(server.base_url, session_id, ended)
        nothing_arrives(socket)
        assert watcher.is_alive() and ended == {}
        with http_client(server.base_url, "HTTP/1.1") as client:
            client.delete(f"/api/v1/sessions/{session_id}")
        closed_by_server(socket)
    watcher.join(timeout=10)
    assert ended == {"body": b""}


def test_dropping_a_finished_session_past_the_limit_ends_its_stream(spawn):
    process = spawn(max_sessions=1)
    first = create_session(process.base_url)
    ended = {}
    watcher = watch_stream(process.base_url, first, ended)
    time.sleep(QUIET)
    assert watcher.is_alive() and ended == {}
    create_session(process.base_url)
    watcher.join(timeout=10)
    assert ended == {"body": b""}


def test_stream_of_an_unknown_session_ends_at_once(client):
    with client.stream("GET", "/api/v1/sessions/nope/stream") as response:
        assert response.status_code == 200
        assert response.headers["content-type"] == "text/event-stream"
        assert response.headers["cache-control"] == "no-cache"
        assert response.read() == b""


def test_ws_without_an_upgrade_is_refused(client, server):
    assert client.get("/ws").status_code == 400
    assert client.post("/ws").status_code == 405
    assert_alive(server.base_url)
