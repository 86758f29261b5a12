"""The `kelto` command: start the dashboard server, run an agent from a shell, or answer a
coding assistant's hook from a running server.

A hook runs before and after every tool call of the assistant, so `kelto hook` loads only what
it needs: neither argparse nor the C++ module, which the other commands load from
kelto_cli.commands.
"""

import sys

__all__ = ["main"]


def main(argv=None):
    """Runs `kelto ARGV` (sys.argv's by default); returns the exit code."""
    argv = sys.argv[1:] if argv is None else list(argv)
    try:
        if argv[:1] == ["hook"]:
            from kelto_cli import hook

            return hook.main(argv[1:])
        from kelto_cli import commands

        return commands.main(argv)
    except KeyboardInterrupt:
        return 130
    except (RuntimeError, SystemError) as error:
        print(f"kelto: {error}", file=sys.stderr)
        return 1
