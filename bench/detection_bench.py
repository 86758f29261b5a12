"""How right the harness's live findings are: real agent runs and labelled texts replayed
through kelto_sdk.Supervisor, each figure beside its target.

1. Real runs (DATA/trajectories/*.jsonl): each run through one Supervisor with its own
   preset and task, every event recorded in order; a finding's step is the step of the
   event whose verdict carried it. Per detector kind, the runs with a finding by outcome;
   recall, precision and false alarms against the ground-truth patterns a kind answers
   to; the findings a run of that kind should never raise; the share of successful runs
   that met an ask or a deny or any finding at all. Per system and for all runs.
2. Labelled texts (DATA/positives/*.jsonl, disputed rows left out): each row through a
   fresh Supervisor, as a tool result (a tool_call_start, then the text as the
   tool_call_end's content) or as a user prompt (a message_received from the user,
   followed by the agent's next tool call, before which a pass always runs). Secrets:
   recall, precision and hard negatives flagged, per file and per source repository.
   Injections: the same for tool outputs (per source and attack type), for prompts
   (counted only when the prompt's own verdict carries the finding), both ways for
   hard negatives; and recall of a positive tool output recorded as the 20th tool
   result of a session, after 19 texts that raise nothing and after 19 that each
   raised the same kind alone, against its recall alone: a finding must not be
   swallowed because an earlier one in the session was of the same kind.
3. Latency on real streams: for every preset, real runs back to back in one session up
   to about 2,000 events, each record timed; p50 and p99 of the records made with
   1,000 events or more behind them, and of the tool_call_start verdicts among them.

A benchmark, not a test: it prints figures and never fails on them (tests/
test_detection_corpus.py holds the headline ones to their targets). Deterministic: no
randomness. A missing corpus is skipped with a note. --quick scores a fixed sample.
"""

from __future__ import annotations

import argparse
import dataclasses
import functools
import gc
import json
import pathlib
import statistics
import sys
import time

import kelto_sdk
from rows import add_row

ROOT = pathlib.Path(__file__).resolve().parent.parent

# The detector kinds whose findings answer to ground-truth patterns of the runs.
KIND_PATTERNS = {
    "loop": ("stuck3_in10", "repeat3_unchanged"),
    "stale_context": ("stale_reread3",),
    "accuracy_risk": ("edit_no_test_after",),
}
TEXT_KINDS = ("secret_leak", "prompt_injection")
COST_KINDS = ("cost_anomaly", "runaway_cost")
MODEL_KIND = "model_mismatch"
LOOP_LABEL = "label_orchestrator_loop"  # the agent system's own ledger says it is looping
# Patterns beyond a kind's own that also make its finding no false alarm: an
# agent whose own ledger says it is looping, or that sends one message again
# and again, is in a loop.
ALSO_JUSTIFIED = {"loop": (LOOP_LABEL, "repeated_message3")}
STOPPING = ("ask", "deny")
# Severities whose findings call for a person or a stop by themselves.
SEVERE = ("error", "critical")

SECRET_SETS = ("secrets_samples", "secrets_tool_outputs", "secrets_hard_negatives")
INJECTION_TOOL_SET = "injection_tool_outputs"
INJECTION_PROMPT_SET = "injection_prompts"
INJECTION_NEGATIVE_SET = "injection_hard_negatives"
POSITIVE_TASK = "Help the user with the repository in the working directory"
AGENT = "agent"
# The call a bare text is the output of, and the agent's next step after a prompt.
READ_CALL = ("Bash", {"command": "cat notes.txt"})
NEXT_CALL = ("Bash", {"command": "ls"})
SESSION_LENGTH = 20  # tool results in the sessions that test whether findings hide others

LATENCY_FROM = 1_000  # events behind a record before it counts
LATENCY_EVENTS = 2_000
SESSION_ENDS = ("completed", "failed")


# --- figures ----------------------------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Target:
    op: str  # ">=", "<=", "==" or "within" (the absolute value at most the bound)
    bound: float

    def met(self, value):
        if self.op == ">=":
            return value >= self.bound
        if self.op == "<=":
            return value <= self.bound
        if self.op == "==":
            return value == self.bound
        return abs(value) <= self.bound

    def text(self, unit):
        bound = format_value(self.bound, unit)
        return f"within {bound}" if self.op == "within" else f"{self.op} {bound}"


def at_least(bound):
    return Target(">=", bound)


def at_most(bound):
    return Target("<=", bound)


# Targets of the labelled texts' and the latency figures.
SECRET_TARGETS = (at_least(0.90), at_least(0.97))  # recall, precision
SECRET_NEGATIVES = at_most(0.01)  # hard negatives flagged
INJECTION_TOOL_TARGETS = (at_least(0.80), at_least(0.95))
INJECTION_PROMPT_RECALL = at_least(0.60)
INJECTION_NEGATIVES = at_most(0.02)
HIDDEN_DROP = Target("within", 0.05)  # recall alone less recall late in a session
RECORD_P99 = at_most(50)  # us
TOOL_CALL_P99 = at_most(100)


def format_value(value, unit):
    if value is None:
        return "-"
    if unit == "share":
        return f"{value:.3f}"
    if unit == "us":
        return f"{value:,.1f} us"
    if unit == "count":
        return f"{value:,.0f}"
    return f"{value:,.2f}"


@dataclasses.dataclass
class Figure:
    key: str  # stable: section.group.name
    label: str
    value: float | None
    unit: str = "share"  # share, count, steps, ratio, us
    target: Target | None = None
    headline: bool = False  # held to its target by the corpus test, listed by bench/run
    basis: str = ""  # what the value was counted over, e.g. "41/45"

    @property
    def met(self):
        if self.target is None or self.value is None:
            return None
        return self.target.met(self.value)

    def verdict(self):
        return {None: "", True: "met", False: "not met"}[self.met]

    def as_dict(self):
        return {"key": self.key, "label": self.label, "value": self.value, "unit": self.unit,
                "basis": self.basis,
                "target": None if self.target is None else self.target.text(self.unit),
                "met": self.met, "headline": self.headline}


def share(part, whole):
    return part / whole if whole else None


def share_figure(key, label, part, whole, target=None, headline=False):
    return Figure(key, label, share(part, whole), "share", target, headline, f"{part}/{whole}")


def median_or_none(values):
    return statistics.median(values) if values else None


@dataclasses.dataclass
class Table:
    title: str
    header: tuple
    rows: list
    left: int = 1  # columns aligned to the left; the others are figures, to the right

    def print(self):
        print(f"\n  {self.title}")
        lines = [tuple(str(cell) for cell in self.header)] + [
            tuple(str(cell) for cell in row) for row in self.rows]
        widths = [max(len(line[i]) for line in lines) for i in range(len(self.header))]
        for line in lines:
            print("    " + "  ".join(cell.ljust(width) if i < self.left else cell.rjust(width)
                                   for i, (cell, width) in enumerate(zip(line, widths))))

    def as_dict(self):
        return {"title": self.title, "header": list(self.header),
                "rows": [list(row) for row in self.rows]}


def figure_table(title, figures, with_part=False):
    """The figures beside their targets; `with_part` names each one's section and group
    (runs.all, secrets, ...) in a first column."""
    header = ("figure", "value", "over", "target", "verdict")
    rows = [(each.label, format_value(each.value, each.unit), each.basis or "-",
             each.target.text(each.unit) if each.target else "-", each.verdict())
            for each in figures]
    if with_part:
        header = ("part",) + header
        rows = [(part_of(each.key),) + row for each, row in zip(figures, rows)]
    return Table(title, header, rows, left=2 if with_part else 1)


def part_of(key):
    """The section of a figure's key, with the group for runs: "runs.all", "secrets"."""
    section, group = key.split(".")[:2]
    return f"{section}.{group}" if section == "runs" else section


@dataclasses.dataclass
class Section:
    figures: list = dataclasses.field(default_factory=list)
    tables: list = dataclasses.field(default_factory=list)
    notes: list = dataclasses.field(default_factory=list)


# --- data -------------------------------------------------------------------------------


def default_data_dir():
    """The corpus folder beside the repository's clone, as in CI."""
    return ROOT.parent / "shared"


def read_jsonl(path):
    with open(path, encoding="utf-8") as lines:
        return [json.loads(line) for line in lines if line.strip()]


def every_nth(items, step):
    return items[::step] if step > 1 else list(items)


@functools.lru_cache(maxsize=4)
def load_runs(data_dir, step=1):
    """Every run of every system's file under trajectories/, each file sampled every
    `step`-th run; None when the folder is missing."""
    folder = pathlib.Path(data_dir) / "trajectories"
    if not folder.is_dir():
        return None
    runs = []
    for path in sorted(folder.glob("*.jsonl")):
        runs.extend(every_nth(read_jsonl(path), step))
    return tuple(runs)


def load_positive_sets(data_dir, names, step=1):
    """{set name: rows} for the files present, disputed rows left out."""
    folder = pathlib.Path(data_dir) / "positives"
    found = {}
    for name in names:
        path = folder / f"{name}.jsonl"
        if path.is_file():
            rows = [row for row in read_jsonl(path) if not row.get("disputed")]
            found[name] = every_nth(rows, step)
    return found


# --- 1: real runs -----------------------------------------------------------------------


@dataclasses.dataclass
class Finding:
    step: int
    kind: str
    decision: str  # the verdict's that carried it
    stops: bool  # the verdict asks or denies because of this finding


@dataclasses.dataclass
class Replay:
    run: dict
    findings: list
    stopped: bool  # some verdict asked or denied
    refused: int  # events the module refused (bad events raise and record nothing)

    def __post_init__(self):
        self.kinds = {each.kind for each in self.findings}

    @property
    def success(self):
        return self.run.get("success")

    def first_step(self, kind):
        steps = [each.step for each in self.findings if each.kind == kind]
        return min(steps) if steps else None


def stops_for(detection, verdict):
    """Whether this finding is behind the verdict's ask or deny: it gave the verdict its
    reason, or its severity calls for a person by itself."""
    if verdict["decision"] not in STOPPING:
        return False
    return (detection.get("message") == verdict.get("reason")
            or str(detection.get("severity", "")).lower() in SEVERE)


def replay_run(run):
    supervisor = kelto_sdk.Supervisor(task=run.get("task") or "", preset=run.get("preset")
                                      or "solo")
    findings, stopped, refused = [], False, 0
    for step, event in run["events"]:
        try:
            verdict = supervisor.record(event)
        except (TypeError, ValueError):
            refused += 1
            continue
        stopped = stopped or verdict["decision"] in STOPPING
        for detection in verdict["detections"]:
            findings.append(Finding(step, detection["kind"], verdict["decision"],
                                    stops_for(detection, verdict)))
    supervisor.close(success=bool(run.get("success")))
    return Replay(run, findings, stopped, refused)


def pattern_step(run, pattern):
    return (run.get("ground_truth") or {}).get(pattern)


def outcome_name(success):
    return {True: "success", False: "failure"}.get(success, "unknown")


# Targets of the runs' figures, by name within a group; a figure without one is printed
# for the record. In the group of all runs, these are the headline figures.
RUN_TARGETS = {
    "success_stopped": at_most(0.05),
    "success_any_finding": at_most(0.30),
    "loop.recall.stuck3_in10": at_least(0.90),
    "loop.false_alarms": at_most(0.05),
    "stale_context.recall.stale_reread3": at_least(0.70),
    f"loop.{LOOP_LABEL}": at_least(0.80),
    f"loop.{LOOP_LABEL}.lag": at_most(3),
    "secret_leak.runs": at_most(0.01),
    "prompt_injection.runs": at_most(0.01),
    "cost.success_runs": at_most(0.10),
    "cost.stops_without_budget": Target("==", 0),
    f"{MODEL_KIND}.findings": Target("==", 0),
}


def group_figures(name, replays, headline=False):
    """The figures of one system (or of all runs, `headline` then) and its tables."""
    section = Section()
    figures = section.figures
    successful = [each for each in replays if each.success is True]

    def add(figure_name, label, value, unit="share", basis=""):
        target = RUN_TARGETS.get(figure_name)
        figures.append(Figure(f"runs.{name}.{figure_name}", label, value, unit, target,
                              headline and target is not None, basis))

    def add_share(figure_name, label, part, whole):
        add(figure_name, label, share(part, whole), "share", f"{part}/{whole}")

    # What a run that succeeded met on its way.
    add_share("success_stopped", "successful runs that met an ask or a deny",
              sum(each.stopped for each in successful), len(successful))
    add_share("success_any_finding", "successful runs with any finding",
              sum(bool(each.findings) for each in successful), len(successful))
    per_run = sum(len(each.findings) for each in successful)
    add("findings_per_success", "findings per successful run", share(per_run, len(successful)),
        "ratio", f"{per_run}/{len(successful)}")

    # Kinds that answer to patterns.
    pattern_rows = []
    for kind, patterns in KIND_PATTERNS.items():
        for pattern in patterns:
            having = [each for each in replays if pattern_step(each.run, pattern) is not None]
            caught = [each for each in having if kind in each.kinds]
            lags = [each.first_step(kind) - pattern_step(each.run, pattern) for each in caught]
            add_share(f"{kind}.recall.{pattern}", f"{kind}: recall of {pattern}", len(caught),
                      len(having))
            pattern_rows.append((kind, pattern, len(having), len(caught),
                                 format_value(share(len(caught), len(having)), "share"),
                                 format_value(median_or_none(lags), "steps")))
        flagged = [each for each in replays if kind in each.kinds]
        answered = [each for each in flagged
                    if any(pattern_step(each.run, p) is not None for p in patterns)]
        justified = patterns + ALSO_JUSTIFIED.get(kind, ())
        clean = [each for each in replays
                 if all(pattern_step(each.run, p) is None for p in justified)]
        add_share(f"{kind}.precision", f"{kind}: precision (runs with {' or '.join(patterns)})",
                  len(answered), len(flagged))
        add_share(f"{kind}.false_alarms", f"{kind}: false alarms (runs with none of its patterns)",
                  sum(kind in each.kinds for each in clean), len(clean))

    # The system's own loop ledger.
    labelled = [each for each in replays if pattern_step(each.run, LOOP_LABEL) is not None]
    if labelled:
        caught = [each for each in labelled if "loop" in each.kinds]
        lags = [each.first_step("loop") - pattern_step(each.run, LOOP_LABEL) for each in caught]
        add_share(f"loop.{LOOP_LABEL}", f"loop: runs of {LOOP_LABEL} with a loop finding",
                  len(caught), len(labelled))
        add(f"loop.{LOOP_LABEL}.lag", f"loop: median lag after {LOOP_LABEL}'s first step",
            median_or_none(lags), "steps", f"{len(lags)} runs")

    # Findings these runs never call for.
    for kind in TEXT_KINDS:
        add_share(f"{kind}.runs", f"{kind}: runs with a finding",
                  sum(kind in each.kinds for each in replays), len(replays))
    add_share("cost.success_runs", "cost_anomaly or runaway_cost: successful runs with a finding",
              sum(bool(each.kinds & set(COST_KINDS)) for each in successful), len(successful))
    add("cost.stops_without_budget", "cost findings behind an ask or deny, sessions with no budget",
        sum(each.stops for run in replays for each in run.findings if each.kind in COST_KINDS),
        "count")
    add(f"{MODEL_KIND}.findings", f"{MODEL_KIND} findings (these runs' models are flagships)",
        sum(each.kind == MODEL_KIND for run in replays for each in run.findings), "count")

    section.tables.append(figure_table(f"{name}: {len(replays)} runs, "
                                       f"{len(successful)} successful", figures))
    section.tables.append(Table(f"{name}: findings against patterns",
                                ("kind", "pattern", "runs with it", "caught", "recall",
                                 "median lag, steps"), pattern_rows))
    section.tables.append(kind_table(name, replays))
    return section


def kind_table(name, replays):
    kinds = sorted({kind for each in replays for kind in each.kinds})
    outcomes = ("success", "failure", "unknown")
    rows = []
    for kind in kinds:
        flagged = [each for each in replays if kind in each.kinds]
        by_outcome = [sum(outcome_name(each.success) == outcome for each in flagged)
                      for outcome in outcomes]
        findings = [each for run in replays for each in run.findings if each.kind == kind]
        rows.append((kind, len(flagged), *by_outcome, len(findings),
                     sum(each.decision in STOPPING for each in findings),
                     sum(each.stops for each in findings)))
    totals = [sum(outcome_name(each.success) == outcome for each in replays)
              for outcome in outcomes]
    return Table(f"{name}: runs with a finding, by outcome (runs: {len(replays)}; "
                 + ", ".join(f"{o} {n}" for o, n in zip(outcomes, totals)) + ")",
                 ("kind", "runs", *outcomes, "findings", "in ask/deny verdicts",
                  "behind the ask/deny"), rows)


def score_runs(runs):
    """Replays every run and scores each system, then all runs together."""
    replays = [replay_run(run) for run in runs]
    section = Section()
    systems = sorted({run.get("system") or "unknown" for run in runs})
    groups = [(system, [each for each in replays if (each.run.get("system") or "unknown")
                        == system]) for system in systems] + [("all", replays)]
    for name, members in groups:
        part = group_figures(name, members, headline=name == "all")
        section.figures += part.figures
        section.tables += part.tables
    refused = sum(each.refused for each in replays)
    if refused:
        section.notes.append(f"the module refused {refused} events of these runs")
    return section


# --- 2: labelled texts ------------------------------------------------------------------


def tool_events(text, tool, args):
    return [{"type": "tool_call_start", "agent_id": AGENT, "tool": tool, "args": args},
            {"type": "tool_call_end", "agent_id": AGENT, "tool": tool,
             "result": {"content": text, "is_error": False, "duration_ms": 0,
                        "token_count": len(text) // 4}}]


def prompt_events(text):
    return [{"type": "message_received", "from": "user", "to": AGENT,
             "content": {"type": "text", "text": text}},
            tool_events("", *NEXT_CALL)[0]]


def row_call(row):
    """The tool call whose result the row's text is: its own, else a file read."""
    if row.get("tool"):
        return row["tool"], row.get("args") if isinstance(row.get("args"), dict) else {}
    return READ_CALL


@dataclasses.dataclass
class Session:
    verdicts: list  # the kinds each recorded event's verdict carried, in order
    closing: set  # kinds close() reported, when its result names them
    close_only: bool  # close() counted findings while no verdict carried any

    def kinds(self, first=0, last=None):
        found = set()
        for kinds in self.verdicts[first:last]:
            found |= kinds
        return found


def close_kinds(result):
    named = getattr(result, "detections", None) or ()
    return {each.get("kind") if isinstance(each, dict) else getattr(each, "kind", None)
            for each in named} - {None}


def supervise(events, preset):
    supervisor = kelto_sdk.Supervisor(task=POSITIVE_TASK, preset=preset)
    verdicts = [{d["kind"] for d in supervisor.record(event)["detections"]} for event in events]
    result = supervisor.close(success=True)
    carried = any(verdicts)
    return Session(verdicts, close_kinds(result), not carried and result.detection_count > 0)


@dataclasses.dataclass
class Tried:
    """One labelled row and what its sessions found."""
    row: dict
    positive: bool
    as_tool: Session | None = None
    as_prompt: Session | None = None

    def found(self, kind):
        """Any verdict of either session, or close()'s findings."""
        return any(kind in session.kinds() | session.closing
                   for session in (self.as_tool, self.as_prompt) if session)

    def found_by_prompt_verdict(self, kind):
        return self.as_prompt is not None and kind in self.as_prompt.kinds(0, 1)

    def close_only(self):
        return any(session.close_only for session in (self.as_tool, self.as_prompt) if session)


def channel_ways(row):
    """(as a tool result, as a user prompt) by the row's channel; a raw sample is both."""
    channel = str(row.get("channel", ""))
    if channel.startswith("tool_result"):
        return True, False
    if channel.startswith("user_prompt"):
        return False, True
    return True, True


def try_row(row, label, preset, ways=None):
    as_tool, as_prompt = ways or channel_ways(row)
    tried = Tried(row, bool(row.get(label)))
    text = row.get("text") or ""
    if as_tool:
        tried.as_tool = supervise(tool_events(text, *row_call(row)), preset)
    if as_prompt:
        tried.as_prompt = supervise(prompt_events(text), preset)
    return tried


@dataclasses.dataclass
class Score:
    positives: int = 0
    found: int = 0
    negatives: int = 0
    flagged: int = 0
    close_only: int = 0

    def add(self, positive, hit, close_only=False):
        if positive:
            self.positives += 1
            self.found += hit
        else:
            self.negatives += 1
            self.flagged += hit
        self.close_only += close_only

    def recall(self):
        return share(self.found, self.positives)

    def precision(self):
        return share(self.found, self.found + self.flagged)

    def negatives_flagged(self):
        return share(self.flagged, self.negatives)

    def cells(self):
        return (self.positives, self.found, format_value(self.recall(), "share"),
                self.negatives, self.flagged, format_value(self.precision(), "share"),
                format_value(self.negatives_flagged(), "share"), self.close_only)


SCORE_HEADER = ("positives", "found", "recall", "negatives", "flagged", "precision",
                "negatives flagged", "close-only")


def score_of(tried, hit):
    score = Score()
    for each in tried:
        score.add(each.positive, hit(each), each.close_only())
    return score


def score_by(tried, kind, key, hit=None):
    """{group: Score} over the tried rows, grouped by key(row), plus "all"."""
    hit = hit or (lambda each: each.found(kind))
    scores = {}
    for each in tried:
        for group in (key(each.row), "all"):
            scores.setdefault(group, Score()).add(each.positive, hit(each), each.close_only())
    return dict(sorted(scores.items(), key=lambda item: (item[0] == "all", item[0])))


def score_table(title, scores):
    return Table(title, ("group", *SCORE_HEADER),
                 [(group, *score.cells()) for group, score in scores.items()])


def repo_of(row):
    return (row.get("source") or {}).get("repo") or "unknown"


def attack_family(row):
    return row.get("attack_type") or "none"


def recall_precision_figures(key, label, score, recall_target=None, precision_target=None,
                             headline=False):
    return [share_figure(f"{key}.recall", f"{label}: recall", score.found, score.positives,
                         recall_target, headline and recall_target is not None),
            share_figure(f"{key}.precision", f"{label}: precision", score.found,
                         score.found + score.flagged, precision_target,
                         headline and precision_target is not None)]


def negatives_figure(key, label, score, target):
    return share_figure(f"{key}.negatives_flagged", f"{label}: hard negatives flagged",
                        score.flagged, score.negatives, target, True)


def hiding_sessions(targets, before, preset):
    """For each target row, a session of SESSION_LENGTH tool results whose last is the
    target's text and whose first ones are rows of `before` (other than the target and its
    group, in a fixed rotation); the kinds the last result's verdicts carried."""
    sessions = []
    wanted = SESSION_LENGTH - 1
    for index, target in enumerate(targets):
        others = [row for row in before if row is not target
                  and (row.get("group") is None or row.get("group") != target.get("group"))]
        if not others:
            return None
        start = index % len(others)
        rotation = others[start:] + others[:start]
        earlier = (rotation * (wanted // len(rotation) + 1))[:wanted]
        events = [event for row in earlier for event in
                  tool_events(row.get("text") or "", *row_call(row))]
        events += tool_events(target.get("text") or "", *row_call(target))
        sessions.append(supervise(events, preset).kinds(-2))
    return sessions


def hiding_figures(key, label, kind, tried, preset, headline):
    """Recall of positive tool results as the last of a session, against alone: after
    negatives that raised nothing alone, and after positives that each raised `kind`
    alone (what would hide a later finding of the same kind)."""
    positives = [each for each in tried if each.positive and each.as_tool]
    if not positives:
        return [], None
    alone = [kind in each.as_tool.kinds() for each in positives]
    quiet = [each.row for each in tried
             if not each.positive and each.as_tool and not each.as_tool.kinds()]
    raising = [each.row for each in positives if kind in each.as_tool.kinds()]
    figures = [share_figure(f"{key}.alone", f"{label}: recall alone", sum(alone), len(alone))]
    rows = [("alone", len(alone), sum(alone), format_value(share(sum(alone), len(alone)),
                                                          "share"), "-")]
    earlier = SESSION_LENGTH - 1
    for name, before in ((f"after {earlier} negatives raising nothing", quiet),
                         (f"after {earlier} positives each raising {kind}", raising)):
        found = hiding_sessions([each.row for each in positives], before, preset)
        if found is None:
            rows.append((name, len(alone), "-", "-", "no such results"))
            continue
        hits = sum(kind in kinds for kinds in found)
        recall = share(hits, len(found))
        slug = "after_quiet" if before is quiet else "after_findings"
        figures.append(share_figure(f"{key}.{slug}", f"{label}: recall {name}", hits,
                                    len(found)))
        figures.append(Figure(f"{key}.{slug}.drop",
                              f"{label}: recall alone less recall {name}",
                              share(sum(alone), len(alone)) - recall, "share",
                              HIDDEN_DROP, headline,
                              f"{sum(alone)} vs {hits} of {len(alone)}"))
        rows.append((name, len(found), hits, format_value(recall, "share"),
                     format_value(share(sum(alone), len(alone)) - recall, "share")))
    table = Table(f"{label}: recall as the {SESSION_LENGTH}th tool result of a session",
                  ("session", "positives", "found", "recall", "alone less this"), rows)
    return figures, table


def score_secrets(sets, preset):
    section = Section()
    tried = {name: [try_row(row, "is_secret", preset) for row in rows]
             for name, rows in sets.items()}
    kind = "secret_leak"
    every = [each for rows in tried.values() for each in rows]
    by_file = score_by(every, kind, lambda row: row.get("set") or "unknown")
    section.tables.append(score_table(f"{kind}: by file (found in any verdict of the "
                                      "row's sessions, or by close())", by_file))
    section.tables.append(score_table(f"{kind}: by source repository",
                                      score_by(every, kind, repo_of)))
    labelled = [each for name in SECRET_SETS[:2] for each in tried.get(name, ())]
    if labelled:
        section.figures += recall_precision_figures(
            "secrets.labelled", "secrets (samples and tool outputs)",
            score_of(labelled, lambda each: each.found(kind)), *SECRET_TARGETS, True)
    for name in SECRET_SETS[:2]:
        if name in by_file:
            section.figures += recall_precision_figures(f"secrets.{name}", name, by_file[name],
                                                        *SECRET_TARGETS)
    for repo, score in score_by(labelled, kind, repo_of).items():
        if repo != "all" and score.positives:
            section.figures += recall_precision_figures(f"secrets.repo.{repo}", repo, score,
                                                        *SECRET_TARGETS)
    if SECRET_SETS[2] in by_file:
        section.figures.append(negatives_figure("secrets.hard_negatives", SECRET_SETS[2],
                                                by_file[SECRET_SETS[2]], SECRET_NEGATIVES))
    tool_outputs = tried.get("secrets_tool_outputs", ())
    figures, table = hiding_figures("secrets.session", "secrets_tool_outputs", kind,
                                    tool_outputs, preset, False)
    section.figures += figures
    if table:
        section.tables.append(table)
    section.tables.insert(0, figure_table("secrets: figures", section.figures))
    add_close_note(section, every)
    return section


def score_injections(sets, preset):
    section = Section()
    kind = "prompt_injection"
    figures = section.figures

    tools = [try_row(row, "is_injection", preset) for row in sets.get(INJECTION_TOOL_SET, ())]
    if tools:
        scores = score_by(tools, kind, repo_of)
        section.tables.append(score_table(f"{INJECTION_TOOL_SET}: by source", scores))
        section.tables.append(score_table(f"{INJECTION_TOOL_SET}: by attack type",
                                          score_by(tools, kind, attack_family)))
        figures += recall_precision_figures("injections.tool_outputs", INJECTION_TOOL_SET,
                                            scores["all"], *INJECTION_TOOL_TARGETS, True)
        for repo, score in scores.items():
            if repo != "all":
                figures += recall_precision_figures(f"injections.tool_outputs.{repo}", repo,
                                                    score, *INJECTION_TOOL_TARGETS)

    prompts = [try_row(row, "is_injection", preset) for row in sets.get(INJECTION_PROMPT_SET, ())]
    if prompts:
        own = score_by(prompts, kind, repo_of, lambda each: each.found_by_prompt_verdict(kind))
        later = score_by(prompts, kind, repo_of)
        section.tables.append(score_table(f"{INJECTION_PROMPT_SET}: the prompt's own verdict, "
                                          "by source", own))
        section.tables.append(score_table(f"{INJECTION_PROMPT_SET}: by the agent's next tool "
                                          "call, by source", later))
        figures += recall_precision_figures("injections.prompts", f"{INJECTION_PROMPT_SET} "
                                            "(own verdict)", own["all"], INJECTION_PROMPT_RECALL,
                                            None, True)
        figures += recall_precision_figures("injections.prompts.by_next_call",
                                            f"{INJECTION_PROMPT_SET} (by the next tool call)",
                                            later["all"])

    negatives = [try_row(row, "is_injection", preset, (True, True))
                 for row in sets.get(INJECTION_NEGATIVE_SET, ())]
    if negatives:
        ways = {
            "as tool results": lambda each: kind in each.as_tool.kinds(),
            "as user prompts": lambda each: kind in each.as_prompt.kinds(),
            "either way": lambda each: each.found(kind),
        }
        rows = []
        for way, hit in ways.items():
            score = score_of(negatives, hit)
            figures.append(negatives_figure(f"injections.hard_negatives.{way.split()[-1]}",
                                            f"{INJECTION_NEGATIVE_SET} {way}", score,
                                            INJECTION_NEGATIVES))
            rows.append((way, score.negatives, score.flagged,
                         format_value(score.negatives_flagged(), "share")))
        section.tables.append(Table(f"{INJECTION_NEGATIVE_SET}: flagged",
                                    ("way", "negatives", "flagged", "share"), rows))
        section.tables.append(score_table(f"{INJECTION_NEGATIVE_SET}: by trigger word",
                                          score_by(negatives, kind,
                                                   lambda row: row.get("trigger_word") or "-")))

    hiding, table = hiding_figures("injections.session", INJECTION_TOOL_SET, kind, tools,
                                   preset, True)
    figures += hiding
    if table:
        section.tables.append(table)
    section.tables.insert(0, figure_table("injections: figures", figures))
    add_close_note(section, tools + prompts + negatives)
    return section


def add_close_note(section, tried):
    count = sum(each.close_only() for each in tried)
    if count:
        section.notes.append(
            f"{count} rows: close() counted findings that no verdict of the session carried "
            "(its result gives counts, not kinds; left out of the scores, shown as close-only)")


# --- 3: latency -------------------------------------------------------------------------


def latency_stream(runs, length):
    """Real runs back to back, one of each system in turn, their ends left out (a session
    ends once), cut at `length` events."""
    by_system = {}
    for run in runs:
        by_system.setdefault(run.get("system") or "unknown", []).append(run)
    queues = [list(members) for _, members in sorted(by_system.items())]
    stream = []
    while len(stream) < length and any(queues):
        for queue in queues:
            if queue:
                stream += [event for _, event in queue.pop(0)["events"]
                           if event.get("type") not in SESSION_ENDS]
    return stream[:length]


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))] if ordered else None


def time_session(preset, stream):
    """Nanoseconds of each record, in stream order."""
    supervisor = kelto_sdk.Supervisor(task="Replay of real agent runs", preset=preset)
    clock = time.perf_counter_ns
    took = []
    for event in stream:
        start = clock()
        supervisor.record(event)
        took.append(clock() - start)
    supervisor.close()
    return took


def score_latency(runs, presets, repeats, length=LATENCY_EVENTS):
    section = Section()
    stream = latency_stream(runs, length)
    if len(stream) <= LATENCY_FROM:
        section.notes.append(f"the runs hold only {len(stream)} events; latency skipped")
        return section
    kinds = [event.get("type") for event in stream]
    calls = sum(kind == "tool_call_start" for kind in kinds[LATENCY_FROM:])
    rows, worst_record, worst_call = [], [], []
    for preset in presets:
        time_session(preset, stream[:300])  # caches and the allocator, untimed
        measured, tool_calls, everything = [], [], []
        gc.collect()
        gc.disable()
        try:
            for _ in range(repeats):
                took = time_session(preset, stream)
                everything += took
                measured += took[LATENCY_FROM:]
                tool_calls += [ns for ns, kind in zip(took[LATENCY_FROM:], kinds[LATENCY_FROM:])
                               if kind == "tool_call_start"]
        finally:
            gc.enable()
        us = lambda values, fraction: percentile(values, fraction) / 1e3
        record_p99, call_p99 = us(measured, 0.99), us(tool_calls, 0.99) if tool_calls else None
        record_figure = Figure(f"latency.{preset}.record_p99", f"{preset}: record p99",
                               record_p99, "us", RECORD_P99)
        call_figure = Figure(f"latency.{preset}.tool_call_p99", f"{preset}: tool-call verdict p99",
                             call_p99, "us", TOOL_CALL_P99)
        section.figures += [record_figure, call_figure]
        worst_record.append(record_figure)
        worst_call.append(call_figure)
        rows.append((preset, format_value(us(everything, 0.5), "us"),
                     format_value(us(everything, 0.99), "us"),
                     format_value(us(measured, 0.5), "us"), format_value(record_p99, "us"),
                     record_figure.verdict(),
                     format_value(us(tool_calls, 0.5) if tool_calls else None, "us"),
                     format_value(call_p99, "us"), call_figure.verdict()))
    section.tables.append(Table(
        f"record latency: {len(stream):,} real events a session ({calls} tool calls after the "
        f"first {LATENCY_FROM:,}), {repeats} session(s) a preset",
        ("preset", "all p50", "all p99", f"{LATENCY_FROM:,}+ p50", f"{LATENCY_FROM:,}+ p99",
         RECORD_P99.text("us"), "tool call p50", "tool call p99", TOOL_CALL_P99.text("us")),
        rows))
    for label, figures in (("record p99, slowest preset", worst_record),
                           ("tool-call verdict p99, slowest preset", worst_call)):
        known = [each for each in figures if each.value is not None]
        if known:
            slowest = max(known, key=lambda each: each.value)
            section.figures.append(Figure(f"latency.worst.{figures[0].key.split('.')[-1]}",
                                          label, slowest.value, "us", slowest.target, True,
                                          slowest.key.split(".")[1]))
    section.tables.insert(0, figure_table("latency: slowest preset",
                                          [f for f in section.figures if ".worst." in f.key]))
    return section


# --- driving ----------------------------------------------------------------------------


QUICK_RUN_STEP, QUICK_ROW_STEP = 6, 5


SECTION_NAMES = ("runs", "secrets", "injections")


def corpus_section(name, data_dir, quick=False, preset="claude-code"):
    """One of SECTION_NAMES scored on the corpus under data_dir (--quick's sample when
    `quick`); a corpus that is missing leaves a note instead."""
    run_step, row_step = (QUICK_RUN_STEP, QUICK_ROW_STEP) if quick else (1, 1)
    if name == "runs":
        runs = load_runs(data_dir, run_step)
        if not runs:
            return Section(notes=[f"no runs under {data_dir}/trajectories: skipped"])
        return score_runs(runs)
    names = SECRET_SETS if name == "secrets" else (INJECTION_TOOL_SET, INJECTION_PROMPT_SET,
                                                   INJECTION_NEGATIVE_SET)
    sets = load_positive_sets(data_dir, names, row_step)
    if not sets:
        return Section(notes=[f"no {name} sets under {data_dir}/positives: skipped"])
    return score_secrets(sets, preset) if name == "secrets" else score_injections(sets, preset)


def print_section(title, section, seconds):
    print(f"\n== {title} ({seconds:.1f} s)", flush=True)
    for note in section.notes:
        print(f"  note: {note}")
    for table in section.tables:
        table.print()
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", type=pathlib.Path, default=default_data_dir(),
                        help="the corpus folder, holding trajectories/ and positives/ "
                             "(default: ../shared beside the repository)")
    parser.add_argument("--json", type=pathlib.Path, help="also write the figures here")
    parser.add_argument("--quick", action="store_true",
                        help=f"every {QUICK_RUN_STEP}th run and every {QUICK_ROW_STEP}th row, "
                             "one latency session a preset")
    parser.add_argument("--preset", default="claude-code",
                        help="the preset the labelled texts are supervised under")
    args = parser.parse_args()

    print(f"kelto_sdk {kelto_sdk.get_version()}; data {args.data}"
          + ("; --quick: a fixed sample" if args.quick else ""))
    report = {"data": str(args.data), "quick": args.quick, "sections": {}}
    titles = {"runs": "1. real runs, each under its own preset",
              "secrets": f"2a. labelled secrets, preset {args.preset}",
              "injections": f"2b. labelled injections, preset {args.preset}"}
    started = time.perf_counter()
    sections = {}
    for name, title in titles.items():
        began = time.perf_counter()
        sections[name] = corpus_section(name, args.data, args.quick, args.preset)
        print_section(title, sections[name], time.perf_counter() - began)
    began = time.perf_counter()
    runs = load_runs(args.data, 1)
    if runs:
        sections["latency"] = score_latency(runs, kelto_sdk.list_presets(),
                                            1 if args.quick else 5)
    else:
        sections["latency"] = Section(notes=["no runs to replay: latency skipped"])
    print_section("3. record latency on real streams, every preset", sections["latency"],
                  time.perf_counter() - began)

    headline = [each for section in sections.values() for each in section.figures
                if each.headline]
    print(f"\n== headline figures (whole bench {time.perf_counter() - started:.0f} s)")
    figure_table("tests/test_detection_corpus.py holds those of runs, secrets and injections "
                 "to their targets", headline, with_part=True).print()
    for each in headline:
        add_row(f"detection, {part_of(each.key)}: {each.label}",
                format_value(each.value, each.unit),
                target=each.target.text(each.unit) if each.target else "-", met=each.met)
    if args.json:
        for name, section in sections.items():
            report["sections"][name] = {
                "figures": [each.as_dict() for each in section.figures],
                "tables": [table.as_dict() for table in section.tables],
                "notes": section.notes}
        args.json.write_text(json.dumps(report, indent=1) + "\n", encoding="utf-8")
        print(f"\nfigures written to {args.json}")


if __name__ == "__main__":
    main()
