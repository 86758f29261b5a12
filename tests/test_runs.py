"""Supervised runs from Python: quick_run, PyHarness.run/run_with/dry_run and HarnessRunResult."""

import threading
import time

import pytest

import kelto_sdk

RESULT_ATTRIBUTES = [
    "agent_id", "success", "observation_count", "detection_count", "intervention_count",
]


def as_tuple(result):
    return tuple(getattr(result, name) for name in RESULT_ATTRIBUTES)


def test_quick_run_with_defaults():
    result = kelto_sdk.quick_run("t")
    assert type(result) is kelto_sdk.HarnessRunResult
    assert result.agent_id == "py-agent"
    assert result.success is True
    assert result.observation_count == 9  # eight cadence passes and the final pass
    assert repr(result).startswith("HarnessRunResult(agent_id='py-agent', success=true, obs=9, det=")


@pytest.mark.parametrize(
    "turns, passes",
    [(0, 1), (1, 3), (4, 9), (5, 12), (300, 601), (2000, 4002)],
)
def test_pass_cadence_follows_the_turn_count(turns, passes):
    assert kelto_sdk.quick_run("t", turns=turns).observation_count == passes


def test_runs_past_the_event_channel_capacity():
    # 256 turns make 1026 events: more than the agent's event channel holds.
    assert kelto_sdk.quick_run("t", "claude-code", 256).observation_count == 513


@pytest.mark.parametrize("preset", kelto_sdk.list_presets())
def test_every_preset_runs(preset):
    result = kelto_sdk.quick_run("Refactor the parser", preset=preset)
    assert result.success is True
    assert result.observation_count == 9


def test_unknown_presets_run_like_solo():
    solo = as_tuple(kelto_sdk.quick_run("t"))
    assert as_tuple(kelto_sdk.create_harness("no-such-preset").run("t")) == solo
    assert as_tuple(kelto_sdk.quick_run("t", preset="")) == solo


def test_harness_methods():
    harness = kelto_sdk.create_harness("crewai")
    assert harness.run("t").observation_count == 9
    assert harness.run_with("t").observation_count == 9  # the stored preset is ignored
    assert harness.run_with("t", "langgraph", 0).observation_count == 1
    assert harness.run_with(task="t", turns=2, preset="crew").observation_count == 6
    dry = harness.dry_run("t")
    assert dry.intervention_count == 0
    assert dry.observation_count == 9


@pytest.mark.parametrize("preset", ["solo", "claude-code", "crewai", "autogen"])
def test_dry_runs_never_intervene(preset):
    assert kelto_sdk.create_harness(preset).dry_run("t").intervention_count == 0


def test_result_is_read_only_and_has_no_constructor():
    result = kelto_sdk.quick_run("t")
    for name in RESULT_ATTRIBUTES:
        with pytest.raises(AttributeError):
            setattr(result, name, 1)
    with pytest.raises(TypeError):
        kelto_sdk.HarnessRunResult()
    assert not kelto_sdk.HarnessRunResult.__doc__


def test_to_dict_is_a_fresh_dict_in_declared_order():
    result = kelto_sdk.quick_run("t", turns=1)
    as_dict = result.to_dict()
    assert list(as_dict) == RESULT_ATTRIBUTES
    assert as_dict == dict(zip(RESULT_ATTRIBUTES, as_tuple(result)))
    as_dict["agent_id"] = "changed"
    as_dict.clear()
    assert result.agent_id == "py-agent"
    assert result.to_dict()["observation_count"] == 3


def test_repr_format():
    result = kelto_sdk.quick_run("t", turns=0)
    d, i = result.detection_count, result.intervention_count
    assert repr(result) == (
        f"HarnessRunResult(agent_id='py-agent', success=true, obs=1, det={d}, int={i})"
    )


@pytest.mark.parametrize(
    "member, signature",
    [
        (kelto_sdk.quick_run, '(task, preset="solo", turns=4)'),
        (kelto_sdk.PyHarness.run, "($self, task)"),
        (kelto_sdk.PyHarness.run_with, '($self, task, preset="solo", turns=4)'),
        (kelto_sdk.PyHarness.dry_run, "($self, task)"),
        (kelto_sdk.HarnessRunResult.to_dict, "($self)"),
    ],
)
def test_run_members_declare_text_signatures(member, signature):
    assert member.__text_signature__ == signature
    assert member.__doc__ is None


@pytest.mark.parametrize(
    "call, error, words",
    [
        (lambda: kelto_sdk.quick_run(), TypeError, "task"),
        (lambda: kelto_sdk.quick_run(3), TypeError, "task"),
        (lambda: kelto_sdk.quick_run("t", turns=-1), OverflowError, "turns"),
        (lambda: kelto_sdk.quick_run("t", turns=2**32), OverflowError, "turns"),
        (lambda: kelto_sdk.quick_run("t", turns=2**64), OverflowError, "turns"),
        (lambda: kelto_sdk.quick_run("t", turns=1.5), TypeError, "turns"),
        (lambda: kelto_sdk.quick_run("t", turns="4"), TypeError, "turns"),
        (lambda: kelto_sdk.quick_run("t", preset=None), TypeError, "preset"),
        (lambda: kelto_sdk.quick_run("t", unknown=1), TypeError, "unknown"),
        (lambda: kelto_sdk.create_harness().run(), TypeError, "task"),
        (lambda: kelto_sdk.create_harness().run(b"t"), TypeError, "task"),
        (lambda: kelto_sdk.create_harness().dry_run(task=None), TypeError, "task"),
        (lambda: kelto_sdk.create_harness().run_with("t", turns=-5), OverflowError, "turns"),
    ],
)
def test_conversion_errors_name_the_argument(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)


def test_other_threads_run_while_a_long_run_goes_on():
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        started = time.monotonic()
        kelto_sdk.quick_run("t", turns=20000)
        finished = time.monotonic()
    finally:
        stop.set()
        thread.join()
    during = [t for t in ticks if started < t < finished]
    assert finished - started > 0.05
    assert len(during) >= 10
