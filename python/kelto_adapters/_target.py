"""Where an adapter's events go: a Supervisor in this process, or a live session on a running
Kelto server. Both answer each event with a verdict dict: {"decision", "reason", "context",
"detections", "interventions"}.

Only a tool call's start is judged at once: its verdict decides whether the call runs. Every
other event is held, stamped with the time it happened, and recorded together with the next tool
call's start (whose verdict then also carries their findings), or with the next event once 100
are held or the oldest has waited a second, on `flush()`, and at `close()`; until then it is
answered "allow". So a run crosses into the Supervisor, or to the server, about once a tool
call."""

import collections
import http.client
import json
import sys
import threading
import time
import urllib.parse

ALLOW = {"decision": "allow", "reason": "", "context": "", "detections": [],
         "interventions": []}
STRENGTH = {"allow": 0, "ask": 1, "deny": 2}

HOLD_EVENTS = 100     # held events recorded together at the latest at this many,
HOLD_SECONDS = 1.0    # or once the oldest has waited this long (looked at on each event)
KEEP = 10_000         # events kept while no server answers; past it the oldest are dropped
FIRST_RETRY = 1.0     # seconds before a server that did not answer is tried again,
LAST_RETRY = 30.0     # doubling after each failed try up to this
BATCH_BYTES = 1 << 20  # a post's body at most (the server takes 2 MiB)


def allowed():
    """A verdict of its own that allows: for a held event, or when no server answers."""
    return {"decision": "allow", "reason": "", "context": "", "detections": [],
            "interventions": []}


class Denied(Exception):
    """A tool call Kelto refused; `verdict` is the verdict that refused it."""

    def __init__(self, verdict):
        self.verdict = verdict
        super().__init__(verdict.get("reason") or "denied by Kelto")


def refusal(verdict):
    """What the model reads instead of the result of a call Kelto did not allow."""
    reason = verdict.get("reason") or "no reason given"
    if verdict["decision"] == "ask":
        return f"Kelto holds this tool call for a person's approval: {reason}"
    return f"Kelto refused this tool call: {reason}"


def plain(value):
    """`value` as JSON data for an event, a copy of its own: what JSON cannot hold (models,
    dates) becomes text."""
    kind = type(value)
    if kind is str or kind is int or kind is float or kind is bool or value is None:
        return value
    if kind is dict and all(type(key) is str for key in value):
        return {key: plain(item) for key, item in value.items()}
    if kind is list or kind is tuple:
        return [plain(item) for item in value]
    return json.loads(json.dumps(value, default=str))


def merged(first, later):
    """The verdict on events recorded one after the other, as the server answers a batch: the
    stronger decision with its reason, and the findings, interventions and context of both."""
    if first is None:
        return later
    if later["decision"] == "allow" and not (later["reason"] or later["context"]) and not any(
            value for value in later.values() if isinstance(value, list)):
        return first  # the usual answer: nothing to add
    combined = dict(first)
    stronger = STRENGTH[later["decision"]] - STRENGTH[first["decision"]]
    if stronger > 0 or (stronger == 0 and not first["reason"]):
        combined["decision"], combined["reason"] = later["decision"], later["reason"]
    combined["context"] = "\n".join(text for text in (first["context"], later["context"])
                                    if text)
    for key, value in later.items():
        if isinstance(value, list):
            combined[key] = first.get(key, []) + value
    return combined


def deciding(held, own):
    """The verdict on a tool call recorded after held events: its own decision and reason (a
    finding on an earlier event never refuses this call), with the findings and notes of all."""
    if held is None:
        return own
    combined = merged(held, own)
    combined["decision"], combined["reason"] = own["decision"], own["reason"]
    return combined


_second = (0, "")  # the last whole second stamped, and its text


def _stamped(event):
    """`event` with the UTC time it happened, for an event recorded later than that."""
    global _second
    if "timestamp" in event:
        return event
    now = time.time()
    whole, text = _second
    if int(now) != whole:
        whole = int(now)
        text = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(whole))
        _second = (whole, text)
    return {**event, "timestamp": f"{text}.{int((now - whole) * 1e6):06d}Z"}


class RunResult:
    """What `close()` answers for a session on a server, in the shape of the
    kelto_sdk.HarnessRunResult an in-process Supervisor answers: `agent_id`, `success`,
    `observation_count`, `detection_count`, `intervention_count` and `to_dict()`, taken from
    the server's result for the session; `session` is the session's id there."""

    FIELDS = ("agent_id", "success", "observation_count", "detection_count",
              "intervention_count")

    def __init__(self, agent_id, success, observation_count, detection_count,
                 intervention_count, session=None):
        self.agent_id = agent_id
        self.success = success
        self.observation_count = observation_count
        self.detection_count = detection_count
        self.intervention_count = intervention_count
        self.session = session

    def to_dict(self):
        return {field: getattr(self, field) for field in self.FIELDS}

    def __repr__(self):
        return (f"RunResult(agent_id={self.agent_id!r}, success={str(self.success).lower()}, "
                f"obs={self.observation_count}, det={self.detection_count}, "
                f"int={self.intervention_count})")


class Target:
    """Records events and answers verdicts. Safe from several threads."""

    def record(self, event):
        raise NotImplementedError

    def flush(self):
        """Records the events held so far; the verdict on them, or None when none was given."""
        return None

    def close(self, success=True):
        raise NotImplementedError


def _due(held, since):
    """Whether held events go now, with the event at hand, though none waits for a verdict."""
    return len(held) >= HOLD_EVENTS - 1 or (held and time.monotonic() - since >= HOLD_SECONDS)


class _InProcess(Target):
    def __init__(self, supervisor):
        self.supervisor = supervisor
        self.lock = threading.Lock()
        self.held = []
        self.held_since = 0.0

    def record(self, event):
        with self.lock:
            if event["type"] != "tool_call_start" and not _due(self.held, self.held_since):
                if not self.held:
                    self.held_since = time.monotonic()
                self.held.append(_stamped(event))
                return allowed()
            return deciding(self._record_held(), self.supervisor.record(event))

    def _record_held(self):
        held, self.held = self.held, []
        verdict = None
        for event in held:
            try:
                verdict = merged(verdict, self.supervisor.record(event))
            except ValueError as error:  # recorded later than made: it cannot fail its maker
                print(f"kelto: a held event was refused, dropped: {error}", file=sys.stderr)
        return verdict

    def flush(self):
        with self.lock:
            return self._record_held()

    def close(self, success=True):
        with self.lock:
            self._record_held()
            return self.supervisor.close(success)


class _Refused(Exception):
    """The server answered that the request itself is wrong; `index` is the event at fault in
    a batch, when it says."""

    def __init__(self, error, index=None):
        super().__init__(error)
        self.index = index


class _Unanswered(Exception):
    """No usable answer came: the server is down, silent, or answered something else."""


class _Server(Target):
    """A live session on a Kelto server, made on the first event, spoken to on one kept-alive
    connection. A server that does not answer allows: a stopped dashboard never stops the agent.

    After a failure to reach the server, events are allowed at once and held (up to KEEP;
    past it the oldest are dropped and counted in `dropped`). A thread of its own asks the
    server's health again after FIRST_RETRY seconds, doubling up to LAST_RETRY, so the agent
    never waits on it; once the server answers, the held events go with the next event, in
    order. One warning says when the server stops answering, one line when it answers again."""

    def __init__(self, url, settings, timeout):
        parts = urllib.parse.urlsplit(url)
        self.url = url.rstrip("/")
        self.root = parts.path.rstrip("/")
        self.address = (parts.hostname, parts.port)
        self.connection_type = (http.client.HTTPSConnection if parts.scheme == "https"
                                else http.client.HTTPConnection)
        self.settings = settings
        self.timeout = timeout
        self.session = None
        self.lock = threading.Lock()
        self.connection = None
        self.held = collections.deque()  # the JSON texts of events not yet sent, oldest first
        self.held_since = 0.0            # when the oldest of them was held
        self.away = False                # the server did not answer, and has not since
        self.retry_at = 0.0
        self.delay = 0.0
        self.probing = False
        self.dropped = 0                 # held events dropped while no server answered
        self.dropped_before = 0          # of them, those dropped before the latest outage
        self.closing = False
        self.gone = False                # the session ended or was deleted on the server
        self.result = None

    # ---- the events --------------------------------------------------------------------------

    def record(self, event):
        text = json.dumps(_stamped(event), separators=(",", ":"))
        with self.lock:
            self._hold(text)
            if self.gone:
                self.held.clear()
                return allowed()
            if self.away:
                self._probe_when_due()
                return allowed()
            if self.session is None and not self._make_session():
                return allowed()
            if event["type"] != "tool_call_start" and not _due(self.held, self.held_since):
                return allowed()
            return self._send(waiting=text) or allowed()

    def flush(self):
        with self.lock:
            if self.away or self.gone or self.session is None or not self.held:
                return None
            return self._send()

    def close(self, success=True):
        """Ends the session: its result (a RunResult), or None when no event was recorded, no
        server answered (after one last try, waiting at most `timeout`), or the session was
        gone. Never raises."""
        with self.lock:
            if self.result is not None or self.gone or (self.session is None and
                                                        not self.held):
                return self.result
            kind = "completed" if success else "failed"
            end = {"type": kind, "agent_id": self.settings.get("agent_id", "agent"),
                   "summary" if success else "error": ""}
            self._hold(json.dumps(_stamped(end), separators=(",", ":")))
            self.away, self.closing = False, True  # one last try, whatever the back-off says
            try:
                if self.session is None and not self._make_session():
                    return self._unsent()
                if self._send() is None:
                    return None if self.gone else self._unsent()
                self.result = self._run_result()
            except (ValueError, _Unanswered) as error:
                print(f"kelto: the Kelto session at {self.url} could not be ended ({error})",
                      file=sys.stderr)
            finally:
                self._disconnect()
            return self.result

    def _hold(self, text):
        if not self.held:
            self.held_since = time.monotonic()
        elif len(self.held) >= KEEP:
            self.held.popleft()
            self.dropped += 1
        self.held.append(text)

    def _send(self, waiting=None):
        """Posts the held events, oldest first, in batches of at most BATCH_BYTES; the verdict
        on them all, or None when the server did not answer or the session is gone. An event
        the server refuses is dropped with a warning, unless it is `waiting` (the caller's):
        that one raises ValueError, and the others stay held."""
        verdict = None
        last = None
        while self.held:
            batch = self._next_batch()
            try:
                answer = self._request("POST", f"/api/v1/sessions/{self.session}/events",
                                       "[" + ",".join(batch) + "]")
            except _Refused as refused:
                self._drop_refused(batch, refused, waiting)
                continue
            except _Unanswered as error:
                self.held.extendleft(reversed(batch))
                self._lost(error)
                return None
            if "decision" not in answer:  # the session is gone: ended or deleted
                self._lose_session(answer.get("error", "no verdict"))
                return None
            verdict = merged(verdict, answer)
            last = answer.get("last")
        self._answered()
        if waiting is not None and isinstance(last, dict):
            # The call waiting is the last event posted: its own decision stands.
            verdict = dict(verdict, decision=last["decision"], reason=last["reason"])
        return verdict

    def _next_batch(self):
        batch, size = [], 0
        while self.held and (not batch or size + len(self.held[0]) < BATCH_BYTES):
            size += len(self.held[0]) + 1
            batch.append(self.held.popleft())
        return batch

    def _drop_refused(self, batch, refused, waiting):
        index = refused.index if refused.index is not None else len(batch) - 1
        bad = batch.pop(min(index, len(batch) - 1))
        self.held.extendleft(reversed(batch))
        message = str(refused).split(": ", 1)[-1] if refused.index is not None else str(refused)
        if bad is waiting:
            raise ValueError(message) from None
        print(f"kelto: the Kelto server refused a held event, dropped: {message}",
              file=sys.stderr)

    def _make_session(self):
        """Makes the session; False when the server did not answer (the events stay held)."""
        try:
            made = self._request("POST", "/api/v1/sessions",
                                 json.dumps(dict(self.settings, live=True)))
        except _Refused as refused:  # the settings are wrong
            self.held.clear()
            raise ValueError(str(refused)) from None
        except _Unanswered as error:
            self._lost(error)
            return False
        if "id" not in made:
            self._lost(made.get("error", "the session was not made"))
            return False
        self.session = made["id"]
        return True

    def _run_result(self):
        view = self._request("GET", f"/api/v1/sessions/{self.session}")
        result = view.get("result")
        if not isinstance(result, dict):
            raise _Unanswered("the session shows no result")
        return RunResult(self.settings.get("agent_id", "agent"), result["success"],
                         result["observation_count"], result["detection_count"],
                         result["intervention_count"], session=self.session)

    def _unsent(self):
        print(f"kelto: no Kelto server answered at {self.url} at the end of the run; "
              f"{len(self.held):,} events were not sent", file=sys.stderr)
        return None

    # ---- the server going and coming back ----------------------------------------------------

    def _lost(self, error):
        self._disconnect()
        self.away = True
        if self.delay:  # the same outage: the server answered its health, then not again
            self.delay = min(2 * self.delay, LAST_RETRY)
        else:
            self.delay = FIRST_RETRY
            self.dropped_before = self.dropped
            if not self.closing:
                print(f"kelto: no Kelto server answered at {self.url} ({error}); allowing, "
                      f"and holding up to {KEEP:,} events to send once it answers",
                      file=sys.stderr)
        self.retry_at = time.monotonic() + self.delay

    def _probe_when_due(self):
        if not self.probing and time.monotonic() >= self.retry_at:
            self.probing = True
            threading.Thread(target=self._probe, name="kelto-retry", daemon=True).start()

    def _probe(self):
        """Asks the server's health on a connection of its own, off the agent's thread."""
        connection = self.connection_type(*self.address, timeout=self.timeout)
        try:
            connection.request("GET", self.root + "/api/v1/health")
            answered = connection.getresponse().status == 200
        except (OSError, http.client.HTTPException):
            answered = False
        finally:
            connection.close()
        with self.lock:
            self.probing = False
            if not self.away:
                return
            if answered:
                self.away = False  # the next event sends what is held
            else:
                self.delay = min(2 * self.delay, LAST_RETRY)
                self.retry_at = time.monotonic() + self.delay

    def _answered(self):
        if self.delay:
            dropped = self.dropped - self.dropped_before
            lost = f"; {dropped:,} older events held were dropped" if dropped else ""
            print(f"kelto: the Kelto server at {self.url} answers again{lost}", file=sys.stderr)
            self.delay = 0.0

    def _lose_session(self, error):
        self.gone = True
        self.held.clear()
        print(f"kelto: the Kelto session {self.session} at {self.url} is gone ({error}); "
              "allowing", file=sys.stderr)

    # ---- HTTP --------------------------------------------------------------------------------

    def _request(self, method, path, body=None):
        """The JSON answer to one request on the kept-alive connection, which is made again
        once when the server closed it while idle."""
        for attempt in range(2):
            reused = self.connection is not None
            if not reused:
                self.connection = self.connection_type(*self.address, timeout=self.timeout)
            try:
                self.connection.request(method, self.root + path, body,
                                        {"Content-Type": "application/json"} if body else {})
                response = self.connection.getresponse()
                data = response.read()
            except (OSError, http.client.HTTPException) as error:
                self._disconnect()
                if reused and attempt == 0 and isinstance(error, ConnectionError):
                    continue
                raise _Unanswered(error) from None
            if response.will_close:
                self._disconnect()
            return self._answer(response.status, data)

    @staticmethod
    def _answer(status, data):
        try:
            answer = json.loads(data)
        except ValueError:
            answer = None
        if status == 200 and isinstance(answer, dict):
            return answer
        if status in (400, 413):  # what is wrong with the request: its sender's fault
            if isinstance(answer, dict) and isinstance(answer.get("error"), str):
                raise _Refused(answer["error"], answer.get("index"))
            raise _Refused(data.decode("utf-8", "replace").strip() or f"HTTP {status}")
        raise _Unanswered(f"HTTP {status}")

    def _disconnect(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None


class Reporter:
    """What every adapter keeps: where it reports, the agent it speaks for, the latest verdict
    (`last_verdict`) and every finding so far (`detections`). An adapter calls `_connect` from
    its constructor."""

    def _connect(self, target, url, options):
        self.target = connect(target, url, **options)
        self.agent_id = options.get("agent_id", "agent")
        self.last_verdict = None
        self.detections = []
        self._noted = threading.Lock()

    def record(self, event):
        """Records `event` and answers its verdict."""
        verdict = self.target.record(event)
        self._note(verdict)
        return verdict

    def flush(self):
        """Records the events held so far, noting their findings."""
        verdict = self.target.flush()
        if verdict is not None:
            self._note(verdict)

    def close(self, success=True):
        """Ends the Kelto session: the run's result (None when a server did not answer)."""
        self.flush()
        return self.target.close(success)

    def _note(self, verdict):
        with self._noted:
            self.last_verdict = verdict
            self.detections.extend(verdict["detections"])


def connect(target=None, url=None, task="", preset="solo", timeout=10.0, **options):
    """The Target an adapter reports to: `target` itself when given (a Target or a
    kelto_sdk.Supervisor); else a live session on the server at `url`; else a new
    Supervisor. `task`, `preset` and the Supervisor's other options (agent_id, dry_run, cwd,
    decisions, detectors) set up the session. `timeout` is how long a request to the server
    may take before the server counts as away."""
    if isinstance(target, Target):
        return target
    if target is not None:
        return _InProcess(target)
    if url is not None:
        settings = {"task": task, "preset": preset, "source": "adapter", **options}
        return _Server(url, settings, timeout)
    import kelto_sdk

    return _InProcess(kelto_sdk.Supervisor(task=task, preset=preset, **options))
