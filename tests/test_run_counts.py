"""Run results against the golden table that bench/run_counts.py recorded: every preset's
counts at every turn count up to 40 and at the table's larger counts up to 500; the
full sweep to 5,000 is the script's compare command."""

import json
import pathlib

import pytest

import kelto_sdk

GOLDEN = json.loads((pathlib.Path(__file__).parent / "data" / "run_counts.json").read_text())
TURNS = GOLDEN.pop("turns")
COUNTS = ("observation_count", "detection_count", "intervention_count")


def counts(result):
    assert result.agent_id == "py-agent" and result.success is True
    return [getattr(result, name) for name in COUNTS]


def test_the_table_covers_every_preset():
    assert sorted(GOLDEN) == sorted(kelto_sdk.list_presets())


@pytest.mark.parametrize("preset", sorted(GOLDEN))
def test_runs_count_as_recorded(preset):
    expected = GOLDEN[preset]
    assert counts(kelto_sdk.create_harness(preset).dry_run("t")) == expected["dry_run"]
    for turns, recorded in zip(TURNS, expected["runs"]):
        if turns <= 500:
            assert counts(kelto_sdk.quick_run("t", preset, turns)) == recorded, turns
