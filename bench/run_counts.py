"""Every preset's run results over a spread of turn counts, for telling two builds apart.

  run_counts.py write FILE            records the module on the path as the golden table
  run_counts.py compare DIR_A DIR_B   runs the sweep under two module directories and
                                      prints where their results differ

The sweep is every turn count from 0 to 40, then counts around the event channel's
capacity and the history's bound, up to 5,000, plus each preset's dry run.
"""

import json
import os
import subprocess
import sys

TURNS = list(range(41)) + [
    50, 63, 64, 65, 100, 124, 125, 126, 127, 128, 129, 200, 250, 255, 256, 257, 300, 499, 500,
    501, 750, 1000, 1023, 1024, 1025, 2000, 2500, 4999, 5000,
]


def sweep(turns=TURNS):
    """{preset: {"dry_run": to_dict(), "runs": [to_dict() per turn count]}}."""
    import kelto_sdk

    return {
        preset: {
            "dry_run": kelto_sdk.create_harness(preset).dry_run("t").to_dict(),
            "runs": [kelto_sdk.quick_run("t", preset, n).to_dict() for n in turns],
        }
        for preset in kelto_sdk.list_presets()
    }


COUNTS = ("observation_count", "detection_count", "intervention_count")


def golden(table):
    """The counts alone, one line per preset; every run's agent is "py-agent" and
    succeeds, which the table's test checks itself."""
    assert all(r["agent_id"] == "py-agent" and r["success"]
               for entry in table.values() for r in [entry["dry_run"], *entry["runs"]])
    counts = lambda r: [r[name] for name in COUNTS]  # noqa: E731
    lines = [f'  "turns": {json.dumps(TURNS)}']
    for preset, entry in table.items():
        row = {"dry_run": counts(entry["dry_run"]), "runs": [counts(r) for r in entry["runs"]]}
        lines.append(f"  {json.dumps(preset)}: {json.dumps(row, separators=(',', ':'))}")
    return "{\n" + ",\n".join(lines) + "\n}\n"


def sweep_under(module_dir):
    env = dict(os.environ, PYTHONPATH=module_dir)
    out = subprocess.run([sys.executable, __file__, "print"], env=env, check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def main(argv):
    if argv[:1] == ["print"]:
        json.dump(sweep(), sys.stdout)
    elif argv[:1] == ["write"] and len(argv) == 2:
        with open(argv[1], "w", encoding="utf-8") as out:
            out.write(golden(sweep()))
    elif argv[:1] == ["compare"] and len(argv) == 3:
        a, b = sweep_under(argv[1]), sweep_under(argv[2])
        differing = [p for p in sorted(set(a) | set(b)) if a.get(p) != b.get(p)]
        runs = sum(len(entry["runs"]) + 1 for entry in a.values())
        print(f"{len(a)} presets, {runs} runs each side; differing presets: "
              f"{differing or 'none'}")
        return 1 if differing else 0
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
