"""The module's frame: members, signatures, listings, PyHarness and conversion errors."""

import inspect
import shutil
import subprocess
import sys

import pytest

import kelto_sdk

MEMBERS_IN_ORDER = [
    "HarnessRunResult",
    "PyHarness",
    "create_harness",
    "quick_run",
    "list_presets",
    "list_detectors",
    "list_strategies",
    "list_observers",
    "get_version",
    "serve",
]

PRESETS = [
    "solo", "langgraph", "crewai", "autogen", "langchain", "openai-swarm", "semantic-kernel",
    "haystack", "dspy", "llamaindex", "taskweaver", "agno", "atomic-agents", "bee-agent",
    "pydantic-ai", "claude-code", "aider", "cline", "continue", "vercel-ai", "copilot", "cursor",
    "windsurf", "devin", "amazon-q", "replit-agent", "pearai", "bolt-new", "lovable", "v0", "custom",
]
DETECTORS = [
    "loop", "stale_context", "cost_anomaly", "deadlock", "hallucination", "prompt_injection",
    "secret_leak", "variety_collapse", "conversation_stall", "goal_drift", "model_mismatch",
    "accuracy_risk", "runaway_cost", "resource_exhaustion", "output_degradation", "compliance_gap",
]
OBSERVERS = [
    "token", "latency", "cost", "accuracy", "security", "reliability", "context_quality", "orch",
    "comm", "compliance", "memory", "diversity",
]
STRATEGIES = [
    "nudge", "degrade", "fork", "compact", "diversify", "reroute", "escalate", "rollback", "pause",
    "interject", "quarantine", "replace", "isolate", "circuit_break",
]


def test_members_are_registered_in_documented_order():
    public = [name for name in vars(kelto_sdk) if not name.startswith("__")]
    # The documented members first, in their order; the live supervisor after them.
    assert public == MEMBERS_IN_ORDER + ["Supervisor"]
    assert kelto_sdk.__doc__ == ""


@pytest.mark.parametrize(
    "listing, expected",
    [
        (kelto_sdk.list_presets, PRESETS),
        (kelto_sdk.list_detectors, DETECTORS),
        (kelto_sdk.list_observers, OBSERVERS),
        (kelto_sdk.list_strategies, STRATEGIES),
    ],
)
def test_listings_are_fresh_lists_of_fixed_names(listing, expected):
    first = listing()
    assert first == expected
    assert all(type(name) is str for name in first)
    first.append("extra")
    first[0] = "changed"
    assert listing() == expected


def test_version():
    assert kelto_sdk.get_version() == "0.2.3"


@pytest.mark.parametrize(
    "function, signature",
    [
        ("create_harness", '(preset="solo")'),
        ("list_presets", "()"),
        ("list_detectors", "()"),
        ("list_observers", "()"),
        ("list_strategies", "()"),
        ("get_version", "()"),
    ],
)
def test_functions_declare_text_signatures_and_no_docstrings(function, signature):
    member = getattr(kelto_sdk, function)
    assert member.__text_signature__ == signature
    assert member.__doc__ is None
    assert member.__module__ == "kelto_sdk"
    inspect.signature(member)  # parses


@pytest.mark.skipif(
    sys.version_info < (3, 10),
    reason="CPython before 3.10 drops the signature of classes made with PyType_FromSpec",
)
def test_harness_class_declares_its_signature():
    assert kelto_sdk.PyHarness.__text_signature__ == '(preset="solo")'
    assert str(inspect.signature(kelto_sdk.PyHarness)) == "(preset='solo')"


def test_harness_class_has_no_docstring():
    assert not kelto_sdk.PyHarness.__doc__


@pytest.mark.parametrize(
    "make",
    [
        lambda: kelto_sdk.create_harness(),
        lambda: kelto_sdk.PyHarness(),
    ],
)
def test_default_preset_is_solo(make):
    harness = make()
    assert type(harness) is kelto_sdk.PyHarness
    assert repr(harness) == "PyHarness(preset='solo')"


@pytest.mark.parametrize(
    "preset",
    ["crewai", "CrewAI", "not-a-preset", "claude-code ", "", "caf\u00e9 \u2603", "it's", "a\x00b"],
)
@pytest.mark.parametrize("make", [kelto_sdk.create_harness, kelto_sdk.PyHarness])
def test_preset_is_kept_exactly_as_given(make, preset):
    assert repr(make(preset)) == f"PyHarness(preset='{preset}')"
    assert repr(make(preset=preset)) == f"PyHarness(preset='{preset}')"


def test_harness_exposes_no_attributes_of_its_own():
    harness = kelto_sdk.create_harness("crewai")
    assert not hasattr(harness, "preset")
    with pytest.raises((AttributeError, TypeError)):
        harness.preset = "other"


@pytest.mark.parametrize("make", [kelto_sdk.create_harness, kelto_sdk.PyHarness])
@pytest.mark.parametrize(
    "args, kwargs, error, words",
    [
        ((3,), {}, TypeError, "preset"),
        ((None,), {}, TypeError, "preset"),
        ((b"solo",), {}, TypeError, "preset"),
        ((), {"preset": 1.5}, TypeError, "preset"),
        (("\ud800",), {}, ValueError, "preset"),
        (("a", "b"), {}, TypeError, ""),
        ((), {"name": "solo"}, TypeError, "name"),
    ],
)
def test_conversion_errors_name_the_argument(make, args, kwargs, error, words):
    with pytest.raises(error) as raised:
        make(*args, **kwargs)
    assert words in str(raised.value)


@pytest.mark.parametrize("function", ["list_presets", "get_version"])
def test_functions_without_arguments_refuse_them(function):
    with pytest.raises(TypeError):
        getattr(kelto_sdk, function)(1)


def test_module_exports_only_its_init_symbol():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm (binutils) is not installed")
    assert kelto_sdk.__file__.endswith("kelto_sdk.abi3.so")
    out = subprocess.run(
        [nm, "-D", "--defined-only", kelto_sdk.__file__],
        check=True, capture_output=True, text=True,
    ).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["PyInit_kelto_sdk"]
