"""The `kelto` command installed with the module."""

import json
import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from server_helpers import ServerProcess, free_port_block, http_client, json_answer

KELTO = [sys.executable, "-m", "kelto_cli"]


def kelto(*args, timeout=60):
    return subprocess.run(
        [*KELTO, *args], capture_output=True, text=True, timeout=timeout, check=False
    )


def test_console_script_is_installed_beside_the_interpreter():
    script = Path(sys.executable).parent / "kelto"
    assert script.exists()
    done = subprocess.run(
        [str(script), "--version"], capture_output=True, text=True, timeout=60, check=False
    )
    assert done.returncode == 0
    assert done.stdout.strip() == "kelto 0.2.3"


@pytest.mark.parametrize(
    "args, agent_id, success",
    [
        (["run", "Fix the build"], "py-agent", True),
        (["run", "Fix the build", "--preset", "crewai", "--turns", "2"], "py-agent", True),
        (["run", "Fix the build", "--preset", "CLAUDE", "--dry-run"], "py-agent", True),
    ],
)
def test_run_prints_the_result_as_json(args, agent_id, success):
    done = kelto(*args)
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout)
    assert set(result) == {
        "agent_id",
        "success",
        "observation_count",
        "detection_count",
        "intervention_count",
    }
    assert result["agent_id"] == agent_id
    assert result["success"] is success


def test_turns_change_the_amount_of_work():
    few = json.loads(kelto("run", "t", "--turns", "1").stdout)
    many = json.loads(kelto("run", "t", "--turns", "20").stdout)
    assert many["observation_count"] > few["observation_count"]


@pytest.mark.parametrize(
    "args, message",
    [
        (["run", "t", "--turns", "-1"], "turns must be between"),
        (["run", "t", "--turns", "many"], "not a number of turns"),
        (["run", "t", "--turns", "3", "--dry-run"], "--turns cannot be combined with --dry-run"),
        (["serve", "--port", "70000"], "port must be between 0 and 65535"),
        (["serve", "--port", "web"], "not a port number"),
        (["serve", "--max-sessions", "0"], "max sessions must be between 1 and"),
        (["serve", "--max-sessions", "18446744073709551616"], "max sessions must be between 1 and"),
        (["serve", "--max-sessions", "lots"], "not a number of sessions"),
        (["serve", "--idle-timeout", "0"], "idle timeout must be more than 0 seconds"),
        (["serve", "--idle-timeout", "soon"], "not a number of seconds"),
        ([], "COMMAND"),
    ],
)
def test_bad_arguments_are_refused_with_usage(args, message):
    done = kelto(*args)
    assert done.returncode == 2
    assert message in done.stderr
    assert done.stdout == ""


def test_serve_starts_the_server_and_ctrl_c_ends_it_quietly():
    env = dict(os.environ, NO_COLOR="1")
    process = subprocess.Popen(
        [*KELTO, "serve", "--port", "47311"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=env,
    )
    try:
        lines = []
        for line in process.stdout:
            lines.append(line.rstrip("\n"))
            if line.startswith("  http://127.0.0.1:"):
                break
        assert lines[0] == "Starting Kelto server (port 47311)..."
        assert lines[-1].startswith("  http://127.0.0.1:")
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=10)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 130
    assert "Traceback" not in stderr


def test_serve_keeps_at_most_max_sessions():
    port = free_port_block(1)
    process = ServerProcess(
        "import sys, kelto_cli; sys.exit(kelto_cli.main(sys.argv[1:]))",
        args=("serve", "--port", port, "--max-sessions", 1),
    )
    try:
        process.wait_banner()
        with http_client(process.base_url, "HTTP/1.1") as client:
            ids = [json_answer(client.post("/api/v1/sessions", json={}))["id"] for _ in range(2)]
            listed = json_answer(client.get("/api/v1/sessions"))
    finally:
        process.stop()
    assert [entry["id"] for entry in listed["sessions"]] == ids[1:]
