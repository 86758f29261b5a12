"""The `kelto serve` and `kelto run` commands: the command line they share, read by argparse,
and the module they drive."""

import argparse
import json

import kelto_sdk


def _port(text):
    try:
        port = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a port number: {text!r}") from None
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"port must be between 0 and 65535, got {port}")
    return port


def _turns(text):
    try:
        turns = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of turns: {text!r}") from None
    if not 0 <= turns <= 0xFFFFFFFF:
        raise argparse.ArgumentTypeError(f"turns must be between 0 and 4294967295, got {turns}")
    return turns


def _max_sessions(text):
    try:
        count = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of sessions: {text!r}") from None
    if not 1 <= count <= 0xFFFFFFFFFFFFFFFF:
        raise argparse.ArgumentTypeError(
            f"max sessions must be between 1 and 18446744073709551615, got {count}"
        )
    return count


def _idle_seconds(text):
    try:
        seconds = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}") from None
    if not 0 < seconds <= 1e9:
        raise argparse.ArgumentTypeError(
            f"idle timeout must be more than 0 seconds, at most 1e9, got {text}"
        )
    return seconds


def _parser():
    parser = argparse.ArgumentParser(
        prog="kelto", description="Supervision harness for AI agents."
    )
    parser.add_argument(
        "--version", action="version", version=f"kelto {kelto_sdk.get_version()}"
    )
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True

    serve = commands.add_parser(
        "serve",
        help="start the dashboard server",
        description="Start the dashboard server on 127.0.0.1. Tries the given port, then the "
        "next ones, until it finds a free one. Stop it with Ctrl+C.",
    )
    serve.add_argument("--port", type=_port, default=3000, help="first port to try (default 3000)")
    serve.add_argument(
        "--max-sessions",
        type=_max_sessions,
        metavar="N",
        help="sessions to keep; past N the oldest finished one is dropped, and no more than N "
        "may run (default 10000)",
    )
    serve.add_argument(
        "--idle-timeout",
        type=_idle_seconds,
        metavar="SECONDS",
        help="end a live session whose agent reports nothing this long (default 3600)",
    )

    run = commands.add_parser(
        "run",
        help="run the simulated agent on a task and print the result as JSON",
        description="Run the simulated agent on TASK under a preset's harness and print the "
        "result as JSON.",
    )
    run.add_argument("task", metavar="TASK")
    run.add_argument("--preset", default="solo", help="preset name (default solo)")
    run.add_argument("--turns", type=_turns, help="number of agent turns (default 4)")
    run.add_argument(
        "--dry-run",
        action="store_true",
        help="decide interventions but never apply them (always 4 turns)",
    )

    # Listed here for `kelto --help`; main() hands `kelto hook ...` to kelto_cli.hook before
    # this parser is built, so its options are read there.
    commands.add_parser(
        "hook",
        help="answer a coding assistant's hook from a running Kelto server",
        add_help=False,
    )
    return parser


def _run(args, parser):
    if args.dry_run:
        if args.turns is not None:
            parser.error("--turns cannot be combined with --dry-run")
        result = kelto_sdk.create_harness(args.preset).dry_run(args.task)
    else:
        turns = 4 if args.turns is None else args.turns
        result = kelto_sdk.quick_run(args.task, preset=args.preset, turns=turns)
    print(json.dumps(result.to_dict(), indent=2))
    return 0 if result.success else 1


def main(argv):
    """Runs `kelto ARGV` for every command but `hook`; returns the exit code."""
    parser = _parser()
    args = parser.parse_args(argv)
    if args.command == "serve":
        options = {}
        if args.max_sessions is not None:
            options["max_sessions"] = args.max_sessions
        if args.idle_timeout is not None:
            options["idle_timeout"] = args.idle_timeout
        kelto_sdk.serve(args.port, **options)
        return 0
    return _run(args, parser)
