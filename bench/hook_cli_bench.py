"""`kelto hook` as a coding assistant runs it, timed end to end: a fresh process for every call,
its input on stdin, against a live server on 127.0.0.1, next to the plainest Python command
hook (read the input, print "{}"), which is the floor any Python hook starts from.

Each call is timed from the process's start to its exit; the two commands take turns, so the
machine's load falls on both alike. `kelto` is the console script beside this interpreter (as
an assistant runs it), else `python -m kelto_cli`. A benchmark, not a test: it prints figures
and never fails on them. The server started here is ended on the way out.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

from processes import Processes, start_kelto
from rows import add_row, print_table

PLAIN_HOOK = 'import sys, json; json.load(sys.stdin); print("{}")'
TARGET = 1.5  # kelto hook's median over the plain hook's


def kelto_command():
    script = Path(sys.executable).parent / "kelto"
    if script.exists():
        return [str(script)]
    return [sys.executable, "-m", "kelto_cli"]


def pre_tool_use(call):
    """A PreToolUse hook input of one assistant session, a different command each call."""
    return (
        '{"session_id": "hook-cli-bench", "transcript_path": "/tmp/hook-cli-bench.jsonl", '
        '"cwd": "/work/project", "hook_event_name": "PreToolUse", "tool_name": "Bash", '
        f'"tool_input": {{"command": "cargo test parser::case_{call}"}}, '
        f'"tool_use_id": "toolu_{call}"}}'
    ).encode()


def timed(argv, stdin, env):
    """Wall seconds of one run of `argv` and its exit code."""
    start = time.perf_counter()
    done = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env, check=False)
    return time.perf_counter() - start, done


def p99(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(0.99 * (len(ordered) - 1)))]


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=200, help="calls of each (default 200)")
    args = parser.parse_args()

    # As an installed command runs: from its compiled bytecode (pip writes it at install; a
    # copy on PYTHONPATH gets it on its first run unless the environment forbids writing it).
    env = dict(os.environ)
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    procs = Processes()
    try:
        server = start_kelto(procs)
        url = f"http://127.0.0.1:{server.port}"
        kelto = kelto_command() + ["hook", "--url", url]
        plain = [sys.executable, "-c", PLAIN_HOOK]
        print(f"kelto hook: {' '.join(kelto)}\nplain hook: {sys.executable} -c '{PLAIN_HOOK}'")
        _, first = timed(kelto, pre_tool_use(0), env)
        if first.returncode not in (0, 2):
            raise SystemExit(f"kelto hook exited {first.returncode}: {first.stderr.decode()}")
        for call in range(10):  # warm the caches, make the session
            timed(plain, pre_tool_use(call), env)
            timed(kelto, pre_tool_use(call), env)
        times = {"plain": [], "kelto": []}
        codes = {}
        for call in range(args.calls):
            stdin = pre_tool_use(100 + call)
            times["plain"].append(timed(plain, stdin, env)[0])
            seconds, done = timed(kelto, stdin, env)
            times["kelto"].append(seconds)
            codes[done.returncode] = codes.get(done.returncode, 0) + 1
    except KeyboardInterrupt:
        print("\ninterrupted: stopping the server", file=sys.stderr)
        raise SystemExit(130)
    finally:
        procs.stop_all()

    medians = {name: statistics.median(values) for name, values in times.items()}
    tails = {name: p99(values) for name, values in times.items()}
    ratio = medians["kelto"] / medians["plain"]
    codes_text = ", ".join(f"{count} exited {code}" for code, count in sorted(codes.items()))
    print(f"{args.calls} calls of each, taking turns ({codes_text} for kelto hook)")
    rows = [
        add_row("kelto hook call, median (peer: plain Python hook)", ms(medians["kelto"]),
                ms(medians["plain"]), f"{ratio:.2f}", f"<= {TARGET}", ratio <= TARGET),
        add_row("kelto hook call, p99 (peer: plain Python hook)", ms(tails["kelto"]),
                ms(tails["plain"]), f"{tails['kelto'] / tails['plain']:.2f}"),
    ]
    print_table(rows)


if __name__ == "__main__":
    main()
