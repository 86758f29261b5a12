"""Starting the dashboard server: console lines, port search, failures, Ctrl+C, threads, logs."""

import json

import kelto_sdk
import pytest

from server_helpers import (
    RULE,
    ServerProcess,
    free_port_block,
    hold_free_block,
    hold_ports,
    http_client,
    json_answer,
    parse_log_line,
    release,
    run_python,
    serve_code,
    wait_for_log,
)


def start_lines(port):
    return ["Starting Kelto server (port {})...".format(port), "Press Ctrl+C to stop", ""]


def banner(port):
    return [RULE, "  Kelto Dashboard", "  http://127.0.0.1:{}".format(port), RULE,
            "  Press Ctrl+C to stop", ""]


def busy_line(port):
    return "Port {} is in use, trying port {}...".format(port, port + 1)


def wait_until_started(server):
    """Waits for the log line that follows the banner, so the whole banner has been read."""
    return wait_for_log(server, "INFO", "kelto_server", "Kelto server started on")


# ---- start-up lines and the port search ---------------------------------------------------------

def test_free_start_port_is_bound_with_start_lines_then_banner(server):
    wait_until_started(server)
    port = server.requested_port
    assert server.port == port
    assert server.console_lines() == start_lines(port) + banner(port)


def test_default_port_is_3000():
    # Other programs may hold 3000 and above: only the first line and the range are fixed.
    process = ServerProcess("import kelto_sdk; kelto_sdk.serve()")
    try:
        port = process.wait_banner()
        lines = process.console_lines()
    finally:
        process.stop()
    assert lines[0] == "Starting Kelto server (port 3000)..."
    assert 3000 <= port <= 3100
    assert lines[3:3 + port - 3000] == [busy_line(p) for p in range(3000, port)]


def test_busy_ports_are_skipped(spawn):
    start, held = hold_free_block(2, free_after=1)
    try:
        process = spawn(start)
        wait_until_started(process)
    finally:
        release(held)
    assert process.port == start + 2
    assert process.console_lines() == (
        start_lines(start) + [busy_line(start), busy_line(start + 1)] + banner(start + 2)
    )
    for port in (start, start + 1):
        wait_for_log(process, "WARN", "kelto_server", busy_line(port))
    wait_for_log(process, "INFO", "kelto_server",
                 "Kelto server started on http://127.0.0.1:{}".format(start + 2))


# Calls serve twice from one process and reports each outcome as a JSON line on stderr.
TWO_ATTEMPTS = r"""
import json, sys
import kelto_sdk
for attempt in range(int(sys.argv[2])):
    try:
        kelto_sdk.serve(int(sys.argv[1]))
        outcome = ["returned", ""]
    except BaseException as error:
        outcome = [type(error).__name__, str(error)]
    sys.stderr.write("outcome " + json.dumps(outcome) + "\n")
"""


def outcomes(stderr):
    return [json.loads(line[len("outcome "):]) for line in stderr.splitlines()
            if line.startswith("outcome ")]


def test_no_free_port_in_range_fails_and_a_second_call_behaves_the_same():
    # start … start+100 busy; start+101 stays free, so binding it would prove it was tried.
    start, held = hold_free_block(101, free_after=1)
    try:
        code, lines, stderr = run_python(TWO_ATTEMPTS, args=(start, 2))
    finally:
        release(held)
    assert code == 0, stderr
    failure = ["SystemError", "No free port found between {} and {}".format(start, start + 101)]
    assert outcomes(stderr) == [failure, failure]
    one_attempt = start_lines(start) + [busy_line(p) for p in range(start, start + 101)]
    assert [line for line in lines if "kelto_server" not in line] == one_attempt * 2
    # The log writer installed by the first call keeps writing during the second.
    warnings = [parse_log_line(line) for line in lines if "kelto_server" in line]
    expected = [("WARN", "kelto_server", busy_line(p)) for p in range(start, start + 101)]
    assert warnings == expected * 2


def test_search_stops_at_the_highest_port():
    start, top = 65500, 65535
    held = hold_ports(start, top - start + 1)
    if held is None:
        pytest.skip("a port between 65500 and 65535 is taken on this machine")
    try:
        code, lines, stderr = run_python(TWO_ATTEMPTS, args=(start, 1))
    finally:
        release(held)
    assert code == 0, stderr
    assert outcomes(stderr) == [["SystemError", "No free port found between 65500 and 65536"]]
    console = [line for line in lines if "kelto_server" not in line]
    assert console[:3] == start_lines(start)
    assert console[3:-1] == [busy_line(p) for p in range(start, top)]
    assert console[-1].startswith("Port 65535 is in use, trying port ")


@pytest.mark.parametrize(
    "arguments, error",
    [
        ("70000", "OverflowError"),
        ("port=70000", "OverflowError"),
        ("65536", "OverflowError"),
        ("-1", "OverflowError"),
        ("2**64", "OverflowError"),
        ('"x"', "TypeError"),
        ("3000.0", "TypeError"),
        ("None", "TypeError"),
        ("host='x'", "TypeError"),
        ("max_sessions=0", "ValueError"),
        ("3000, 0", "ValueError"),
        ("max_sessions=-1", "OverflowError"),
        ("max_sessions=2**64", "OverflowError"),
        ("max_sessions='10'", "TypeError"),
        ("max_sessions=10.0", "TypeError"),
        ("max_sessions=None", "TypeError"),
    ],
)
def test_bad_arguments_fail_before_printing_anything(arguments, error):
    code = (
        "import sys, kelto_sdk\n"
        "try:\n"
        "    kelto_sdk.serve({})\n"
        "except BaseException as error:\n"
        "    sys.stderr.write('raised %s: %s' % (type(error).__name__, error))\n"
        "    sys.exit(3)\n"
    ).format(arguments)
    exit_code, lines, stderr = run_python(code)
    assert exit_code == 3, stderr
    assert lines == []
    assert stderr.startswith("raised {}: ".format(error))
    named = "host" if "host" in arguments else "port"
    if "max_sessions" in arguments or arguments == "3000, 0":
        named = "max_sessions"
    assert named in stderr


def test_serve_declares_its_signature():
    assert kelto_sdk.serve.__text_signature__ == "(port=3000, max_sessions=10000, *, idle_timeout=3600)"


# ---- stopping and threads ------------------------------------------------------------------------

INTERRUPT_CAUGHT = (
    "import sys, kelto_sdk\n"
    "try:\n"
    "    kelto_sdk.serve(int(sys.argv[1]))\n"
    "except KeyboardInterrupt:\n"
    "    print('interrupted', flush=True)\n"
)


@pytest.mark.parametrize("caught", [False, True], ids=["uncaught", "caught"])
def test_ctrl_c_raises_keyboard_interrupt_in_the_serving_thread(caught):
    port = free_port_block(1)
    if caught:
        process = ServerProcess(INTERRUPT_CAUGHT, args=(port,))
    else:
        process = ServerProcess(serve_code(port))
    try:
        process.wait_banner()
        with http_client(process.base_url, "HTTP/1.1") as client:
            json_answer(client.get("/api/v1/health/readiness"))
        process.interrupt()
        exit_code = process.wait_exit()
    finally:
        process.stop()
    if caught:
        assert exit_code == 0, process.describe()
        assert process.lines[-1] == "interrupted"
    else:
        assert exit_code != 0
        assert "KeyboardInterrupt" in process.stderr


SERVE_IN_DAEMON_THREAD = r"""
import json, sys, threading, time, urllib.request
import kelto_sdk

port = int(sys.argv[1])
thread = threading.Thread(target=kelto_sdk.serve, args=(port,), daemon=True)
thread.start()
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
spins, answer = 0, None
deadline = time.monotonic() + 20
while answer is None and time.monotonic() < deadline:
    spins += 1
    try:
        with opener.open("http://127.0.0.1:%d/api/v1/health/readiness" % port, timeout=5) as r:
            answer = json.load(r)
    except OSError:
        time.sleep(0.02)
print("main " + json.dumps({"answer": answer, "spins": spins, "serving": thread.is_alive()}),
      flush=True)
"""


def test_serve_in_a_daemon_thread_leaves_the_interpreter_free():
    port = free_port_block(1)
    exit_code, lines, stderr = run_python(SERVE_IN_DAEMON_THREAD, args=(port,))
    assert exit_code == 0, stderr
    assert "  http://127.0.0.1:{}".format(port) in lines
    report = json.loads([line for line in lines if line.startswith("main ")][0][len("main "):])
    assert report["answer"] == {"ready": True, "store": "in_memory", "version": "0.2.3"}
    assert report["serving"] is True
    assert report["spins"] >= 1


# ---- log lines -----------------------------------------------------------------------------------

def test_log_lines_without_colour(server):
    line = wait_until_started(server)
    level, target, message = parse_log_line(line)
    assert (level, target) == ("INFO", "kelto_server")
    assert message == "Kelto server started on http://127.0.0.1:{}".format(server.port)
    assert not any("\x1b" in text for text in server.lines)


def test_log_lines_are_coloured_unless_no_color_is_set(spawn):
    process = spawn(color=True)
    line = process.wait_for_line(lambda text: "Kelto server started on" in text)
    assert "\x1b[" in line
    assert "INFO" in line and "kelto_server" in line
    assert "Kelto server started on http://127.0.0.1:{}".format(process.port) in line


def test_session_runs_are_logged(server):
    with http_client(server.base_url, "HTTP/1.1") as client:
        created = json_answer(client.post(
            "/api/v1/sessions", json={"task": "log me", "agent_type": "crewai", "preset": "aider"}))
    session = created["id"]
    target = "kelto_server::session::manager"
    started = wait_for_log(server, "INFO", target, "Starting harness session",
                           'session_id="{}"'.format(session))
    for field in ('task="log me"', 'agent_type="crewai"', 'preset="aider"'):
        assert field in started
    wait_for_log(server, "INFO", target, "Harness session completed",
                 'session_id="{}"'.format(session))
    assert not [line for line in server.log_lines() if session in line and "ERROR" in line]

