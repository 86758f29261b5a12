"""Where an adapter's events go: a Supervisor in this process, or a live session on a running
Kelto server. Both answer each event with a verdict dict: {"decision", "reason", "context",
"detections", "interventions"}."""

import json
import sys
import threading
import urllib.error
import urllib.request

ALLOW = {"decision": "allow", "reason": "", "context": "", "detections": [],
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
    """`value` as JSON data for an event: what JSON cannot hold (models, dates) becomes text."""
    return json.loads(json.dumps(value, default=str))


class _Refused(Exception):
    """The server answered that the request itself is wrong."""


class Target:
    """Records events and answers verdicts. Safe from several threads."""

    def record(self, event):
        raise NotImplementedError

    def close(self, success=True):
        raise NotImplementedError


class _InProcess(Target):
    def __init__(self, supervisor):
        self.supervisor = supervisor

    def record(self, event):
        return self.supervisor.record(event)

    def close(self, success=True):
        return self.supervisor.close(success)


class _Server(Target):
    """A live session on a Kelto server, made on the first event. A server that does not
    answer allows: a stopped dashboard never stops the agent (a warning says so, once)."""

    def __init__(self, url, settings, timeout):
        self.url = url.rstrip("/")
        self.settings = settings
        self.timeout = timeout
        self.session = None
        self.lock = threading.Lock()
        self.warned = False

    def _post(self, path, body):
        request = urllib.request.Request(
            self.url + path, data=json.dumps(body).encode("utf-8"),
            headers={"Content-Type": "application/json"}, method="POST")
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(request, timeout=self.timeout) as response:
                return json.loads(response.read())
        except urllib.error.HTTPError as refused:
            # A refusal names what is wrong with the request: the caller's fault, not the
            # server's absence.
            with refused:
                try:
                    error = json.loads(refused.read()).get("error")
                except (OSError, ValueError, AttributeError):
                    error = None
            if refused.code == 400 and isinstance(error, str):
                raise _Refused(error) from None
            raise

    def _unanswered(self, error):
        if not self.warned:
            self.warned = True
            print(f"kelto: no Kelto server answered at {self.url} ({error}); allowing",
                  file=sys.stderr)
        return dict(ALLOW)

    def record(self, event):
        try:
            with self.lock:
                if self.session is None:
                    made = self._post("/api/v1/sessions", dict(self.settings, live=True))
                    if "id" not in made:
                        raise ValueError(made.get("error", "the session was not made"))
                    self.session = made["id"]
            verdict = self._post(f"/api/v1/sessions/{self.session}/events", event)
        except _Refused as refused:  # names the event's member at fault
            raise ValueError(str(refused)) from None
        except (OSError, ValueError, urllib.error.URLError) as error:
            return self._unanswered(error)
        if "decision" not in verdict:  # the session is gone: ended or deleted
            return self._unanswered(verdict.get("error", "no verdict"))
        return verdict

    def close(self, success=True):
        if self.session is not None:
            kind = "completed" if success else "failed"
            end = {"type": kind, "agent_id": self.settings.get("agent_id", "agent")}
            end["summary" if success else "error"] = ""
            self.record(end)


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

    def close(self, success=True):
        """Ends the Kelto session."""
        return self.target.close(success)

    def _note(self, verdict):
        with self._noted:
            self.last_verdict = verdict
            self.detections.extend(verdict["detections"])


def connect(target=None, url=None, task="", preset="solo", timeout=10.0, **options):
    """The Target an adapter reports to: `target` itself when given (a Target or a
    kelto_sdk.Supervisor); else a live session on the server at `url`; else a new
    Supervisor. `task`, `preset` and the Supervisor's other options (agent_id, dry_run, cwd,
    decisions, detectors) set up the session."""
    if isinstance(target, Target):
        return target
    if target is not None:
        return _InProcess(target)
    if url is not None:
        settings = {"task": task, "preset": preset, "source": "adapter", **options}
        return _Server(url, settings, timeout)
    import kelto_sdk

    return _InProcess(kelto_sdk.Supervisor(task=task, preset=preset, **options))
