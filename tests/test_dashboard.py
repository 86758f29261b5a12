"""The single-page dashboard in a real browser (Debian's Chromium driven by Playwright).

One server process and one browser serve the whole module; every test gets a fresh browser
context. Screenshots of every page land in build/screenshots/ for a look by eye.
"""

import json
import os
import re
import shlex
import uuid
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

import httpx
import pytest

from server_helpers import http_client, start_server

REQUIRED = os.environ.get("KELTO_BROWSER_TESTS") == "1"
CHROMIUM = "/usr/bin/chromium"
CHROMIUM_ARGS = [
    "--headless=new",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
]

try:
    from playwright.sync_api import expect, sync_playwright
except ImportError:
    if REQUIRED:
        raise
    pytest.skip("playwright is not installed (tests/browser-requirements.txt)",
                allow_module_level=True)

if not os.path.exists(CHROMIUM):
    if REQUIRED:
        raise RuntimeError("the browser tests need Debian's chromium at " + CHROMIUM)
    pytest.skip("chromium is not installed", allow_module_level=True)

SCREENSHOTS = Path(__file__).resolve().parents[1] / "build" / "screenshots"
WAIT_MS = 10_000  # how long the browser's auto-waiting may take on a busy machine
expect.set_options(timeout=WAIT_MS)

HOSTILE_TEXTS = [
    '<img src=x onerror="window.__pwned=1">',
    "<script>window.__pwned=1</script>",
]


# ---- fixtures -----------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def dash_server():
    process = start_server()
    yield process
    process.stop()


@pytest.fixture(scope="module")
def api(dash_server):
    with httpx.Client(base_url=dash_server.base_url + "/api/v1", timeout=30.0,
                      trust_env=False) as client:
        yield client


@pytest.fixture(scope="module")
def browser():
    with sync_playwright() as playwright:
        launched = playwright.chromium.launch(executable_path=CHROMIUM, args=CHROMIUM_ARGS)
        yield launched
        launched.close()


class Dashboard:
    """A page of the dashboard in a fresh browser context, recording the browser's complaints."""

    def __init__(self, browser, base_url):
        self.base_url = base_url
        self.context = browser.new_context(viewport={"width": 1400, "height": 900})
        self.page = self.context.new_page()
        self.page.set_default_timeout(WAIT_MS)
        self.errors = []
        self.page.on("console", self._console)
        self.page.on("pageerror", lambda error: self.errors.append("pageerror: " + str(error)))

    def _console(self, message):
        if message.type == "error":
            self.errors.append("console: " + message.text)

    def open(self, hash_part=""):
        self.page.goto(self.base_url + "/" + hash_part)
        expect(self.page.locator("#server-status")).to_have_text("OK")
        return self.page

    @property
    def content(self):
        return self.page.locator("#content")

    def close(self):
        self.context.close()


@pytest.fixture
def dashboard(browser, dash_server):
    """A dashboard page; the test fails if the browser reported an error on it."""
    board = Dashboard(browser, dash_server.base_url)
    yield board
    errors = list(board.errors)
    board.close()
    assert errors == []


@pytest.fixture(scope="module")
def probe(browser, dash_server):
    """One live page, shared by the tests that call the script's parts directly."""
    board = Dashboard(browser, dash_server.base_url)
    page = board.open("#live?id=probe")
    expect(page.locator("#event-stream")).to_contain_text('"subscribed"')
    yield page
    errors = list(board.errors)
    board.close()
    assert errors == []


def screenshot(page, name):
    """Saves the whole page as build/screenshots/<name>.png, for a look by eye."""
    SCREENSHOTS.mkdir(parents=True, exist_ok=True)
    page.screenshot(path=str(SCREENSHOTS / (name + ".png")), full_page=True)


def create_session(api, task="dashboard task", agent_type="solo", preset="solo"):
    answer = api.post("/sessions", json={"task": task, "agent_type": agent_type, "preset": preset})
    assert answer.status_code == 200
    return answer.json()["id"]


def session_row(page, session_id):
    return page.locator("#sessions-body tr", has=page.locator("code", has_text=session_id[:12]))


@pytest.fixture
def live_session(api):
    """Creates live sessions and deletes them after the test, so none is left running."""
    made = []

    def create(task="fed by its agent", source=None):
        body = {"task": task, "preset": "solo", "live": True}
        if source is not None:
            body["source"] = source
        answer = api.post("/sessions", json=body)
        assert answer.status_code == 200 and answer.json()["live"] is True
        made.append(answer.json()["id"])
        return made[-1]

    yield create
    for session_id in made:
        api.delete("/sessions/" + session_id)


def post_events(api, session_id, events):
    answer = api.post("/sessions/{}/events".format(session_id), json=events)
    assert answer.status_code == 200, answer.text
    return answer.json()


def at(second):
    """An event time a given number of seconds into a fixed minute."""
    return "2026-03-04T05:06:{:02d}.000Z".format(second)


THINKING = {"type": "thinking_delta", "agent_id": "agent", "text": "plan the deploy"}
KEY_COMMAND = {"type": "tool_call_start", "agent_id": "agent", "tool": "Bash",
               "args": {"command": "cat <<EOF\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\nEOF"}}
COMPLETED = {"type": "completed", "agent_id": "agent", "summary": "done"}


def usage(input_tokens, output_tokens):
    return {"type": "token_usage", "agent_id": "agent", "input": input_tokens,
            "output": output_tokens, "cache_read": 0, "cache_write": 0, "model": "some-model"}


def titles(locator):
    """The tooltip texts of the chart's marks."""
    return locator.evaluate_all("marks => marks.map(m => m.querySelector('title').textContent)")


# ---- the assets as served ----------------------------------------------------------------------

@pytest.mark.parametrize(
    "path, content_type, file_name",
    [
        ("/", "text/html; charset=utf-8", "index.html"),
        ("/style.css", "text/css; charset=utf-8", "style.css"),
        ("/app.js", "application/javascript; charset=utf-8", "app.js"),
    ],
)
def test_assets_are_served_byte_for_byte(dash_server, protocol, path, content_type, file_name):
    source = Path(__file__).resolve().parents[1] / "packages/kelto-server/assets" / file_name
    with http_client(dash_server.base_url, protocol) as client:
        first, second, head = client.get(path), client.get(path), client.head(path)
    for answer in (first, second):
        assert answer.status_code == 200
        assert answer.headers.get_list("content-type") == [content_type]
        assert answer.content == source.read_bytes()
    assert head.status_code == 200
    assert head.headers.get_list("content-type") == [content_type]
    assert head.content == b""


# ---- every page --------------------------------------------------------------------------------

# key, card title, text that only the server's answers can put there (None: nothing to load),
# whether a "Loading..." placeholder stays by design (the run page's "Recent" waits for a run).
PAGES = [
    ("run", "Run Agent", None, True),
    ("sessions", "Sessions", "{session}", False),
    ("live", "Live Session", None, False),
    ("audit", "Audit Explorer", None, False),
    ("compliance", "Compliance Reports", "EU AI Act", False),
    ("skills", "Skills", "Obs: security, compliance | Det: secret_leak, prompt_injection", False),
    ("mcp", "MCP Servers", None, False),
    ("export", "Export Targets", "langfuse", False),
    ("marketplace", "Marketplace", None, False),
    ("cloud", "Cloud", "Regions: us-east-1, us-west-2, eu-west-1, ap-southeast-1", False),
    ("analytics", "Analytics", "Completed", False),
    ("meta", "Meta-Harness", "Weaknesses: 0", False),
    ("auth", "Authentication",
     "SSO: No | MFA: No | Providers: okta, azure_ad, google_workspace, custom_oidc", False),
    ("admin", "API Keys", "sessions_per_day", False),
    ("settings", "Settings", "0.2.3", False),
]


@pytest.fixture(scope="module")
def listed_session(api):
    return create_session(api, task="listed on the sessions page")


@pytest.mark.parametrize("key, title, loaded_text, keeps_placeholder", PAGES,
                         ids=[page[0] for page in PAGES])
def test_every_page_renders_its_card_and_its_data(dashboard, listed_session, key, title,
                                                  loaded_text, keeps_placeholder):
    page = dashboard.open("#" + key)
    expect(dashboard.content.get_by_role("heading", name=title, exact=True)).to_be_visible()
    expect(page.locator(".nav-tabs a.active")).to_have_attribute("href", "#" + key)
    if loaded_text is not None:
        expect(dashboard.content).to_contain_text(loaded_text.format(session=listed_session[:12]))
    if not keeps_placeholder:
        expect(dashboard.content).not_to_contain_text("Loading...")
    screenshot(page, key)


def test_page_frame_title_navigation_and_theme(dashboard):
    page = dashboard.open()
    assert page.title() == "Kelto Dashboard"
    assert page.locator("html").get_attribute("lang") == "en"
    links = page.locator(".top-nav .nav-tabs a")
    assert links.evaluate_all("links => links.map(a => a.getAttribute('href'))") == [
        "#" + page_key for page_key, *_ in PAGES]
    expect(page.locator(".top-nav .logo")).to_have_text("Kelto")
    background = page.evaluate("getComputedStyle(document.body).backgroundColor")
    assert background == "rgb(26, 27, 46)"  # --bg-primary


@pytest.mark.parametrize("hash_part", ["", "#", "#nothing-here", "#nothing?id=1", "#Run"])
def test_a_hash_naming_no_page_shows_the_run_page(dashboard, hash_part):
    page = dashboard.open(hash_part)
    expect(dashboard.content.get_by_role("heading", name="Run Agent")).to_be_visible()
    expect(page.locator(".nav-tabs a.active")).to_have_attribute("href", "#run")


def test_navigation_links_switch_pages(dashboard):
    page = dashboard.open("#run")
    page.locator(".nav-tabs a", has_text="Cloud").click()
    expect(dashboard.content.get_by_role("heading", name="Cloud", exact=True)).to_be_visible()
    expect(dashboard.content).to_contain_text("AZURE")
    page.go_back()
    expect(dashboard.content.get_by_role("heading", name="Run Agent")).to_be_visible()


# ---- run and sessions --------------------------------------------------------------------------

def test_running_a_task_creates_a_session_and_lists_it_with_its_counts(dashboard, api):
    page = dashboard.open("#run")
    page.get_by_label("Task").fill("summarise the quarterly report")
    with page.expect_response(lambda r: r.url.endswith("/api/v1/sessions")
                              and r.request.method == "POST") as created:
        page.get_by_role("button", name="Run with Harness").click()
    request_body = json.loads(created.value.request.post_data)
    assert request_body == {"task": "summarise the quarterly report", "agent_type": "solo",
                            "preset": "solo"}
    session_id = created.value.json()["id"]

    result = page.locator("#run-result")
    expect(result).to_contain_text("Session Created")
    expect(result).to_contain_text("ID: " + session_id)
    expect(result.locator(".badge.badge-running")).to_have_text("running")
    expect(result.get_by_role("link", name="View Live")).to_have_attribute(
        "href", "#live?id=" + session_id)

    overview = api.get("/analytics/overview").json()
    stats = page.locator("#quick-stats")
    for label, member in [("Sessions", "total_sessions"), ("Completed", "completed")]:
        card = stats.locator(".stat-card", has_text=label)
        expect(card.locator(".stat-value")).to_have_text(str(overview[member]))
    expect(stats.locator(".stat-card", has_text="Health")).to_contain_text("100%")
    expect(page.locator("#recent-sessions li").first).to_contain_text(session_id[:8])
    screenshot(page, "run-created")

    stored = api.get("/sessions/" + session_id).json()["result"]
    page.locator(".nav-tabs a", has_text="Sessions").click()
    row = session_row(page, session_id)
    expect(row).to_have_count(1)
    expect(row.locator("td")).to_have_text([
        session_id[:12], "summarise the quarterly report", "solo", "completed",
        str(stored["observation_count"]), str(stored["detection_count"]),
        str(stored["intervention_count"]), re.compile(r"^Live\s*Del$")])


def test_dry_run_marks_the_task_and_shows_the_id(dashboard, api):
    page = dashboard.open("#run")
    page.get_by_label("Task").fill("try it")
    page.get_by_role("button", name="Dry Run").click()
    result = page.locator("#run-result")
    expect(result).to_contain_text(re.compile(r"Dry run: [0-9a-f-]{36}"))
    session_id = result.locator("code").inner_text()
    assert api.get("/sessions/" + session_id).json()["task"] == "try it [dry-run]"


def test_run_page_selectors_are_filled_from_the_harness(dashboard, api):
    page = dashboard.open("#run")
    harness = api.get("/harness").json()
    expect(page.get_by_label("Agent type").locator("option")).to_have_count(
        len(harness["agent_types"]))
    expect(page.get_by_label("Preset").locator("option")).to_have_text(harness["presets"])


@pytest.mark.parametrize("accept", [True, False], ids=["accepted", "dismissed"])
def test_delete_asks_first(dashboard, api, accept):
    session_id = create_session(api, task="delete me maybe")
    page = dashboard.open("#sessions")
    questions = []

    def answer(dialog):
        questions.append((dialog.type, dialog.message))
        dialog.accept() if accept else dialog.dismiss()

    page.once("dialog", answer)
    row = session_row(page, session_id)
    row.get_by_role("button", name="Del").click()
    if accept:
        expect(row).to_have_count(0)
    else:
        expect(row).to_have_count(1)
    assert questions == [("confirm", "Delete {}?".format(session_id))]
    still_there = "error" not in api.get("/sessions/" + session_id).json()
    assert still_there == (not accept)


@pytest.mark.parametrize("live, status", [(True, "running live API"), (False, "completed")],
                         ids=["live", "simulated"])
def test_sessions_table_marks_live_sessions_and_links_to_their_views(dashboard, api, live_session,
                                                                     live, status):
    session_id = live_session() if live else create_session(api)
    page = dashboard.open("#sessions")
    row = session_row(page, session_id)
    expect(row.locator("td").nth(3)).to_have_text(status)
    expect(row.locator(".badge-live")).to_have_count(1 if live else 0)
    expect(row.get_by_role("link", name="Live", exact=True)).to_have_attribute(
        "href", "#live?id=" + session_id)
    if live:
        screenshot(page, "sessions-live")
    row.locator("td").first.get_by_role("link").click()
    expect(page).to_have_url(re.compile(re.escape("#session?id=" + session_id) + "$"))
    heading = dashboard.content.get_by_role("heading", name="Session: " + session_id[:12])
    expect(heading).to_be_visible()
    expect(page.locator(".nav-tabs a.active")).to_have_attribute("href", "#sessions")


def test_an_empty_session_list_says_so(browser):
    # A server of its own: the shared one always holds sessions.
    own = start_server()
    board = Dashboard(browser, own.base_url)
    try:
        board.open("#sessions")
        expect(board.page.locator("#sessions-body td")).to_have_text("No sessions")
        board.content.get_by_role("link", name="Connect an agent").click()
        expect(board.content.get_by_role("heading", name="Connect an agent")).to_be_visible()
        assert board.errors == []
    finally:
        board.close()
        own.stop()


@pytest.mark.parametrize("source, shown", [("hook", "hook"), ("adapter", "adapter"),
                                           ("otlp", "OTLP"), (None, "API")],
                         ids=["hook", "adapter", "otlp", "api"])
def test_live_sessions_show_where_their_events_come_from(dashboard, live_session, source, shown):
    session_id = live_session(source=source)
    page = dashboard.open("#sessions")
    status = session_row(page, session_id).locator("td").nth(3)
    expect(status.locator(".badge")).to_have_text(["running", "live", shown])
    expect(status.locator(".badge-source")).to_have_text(shown)
    page.goto(dashboard.base_url + "/#session?id=" + session_id)
    expect(page.locator("#session-summary .badge")).to_have_text(["running", "live", shown])


def test_simulated_sessions_show_no_source(dashboard, api):
    session_id = create_session(api)
    page = dashboard.open("#sessions")
    row = session_row(page, session_id)
    expect(row.locator(".badge")).to_have_text(["completed"])
    page.goto(dashboard.base_url + "/#session?id=" + session_id)
    expect(page.locator("#session-summary .badge")).to_have_text(["completed"])


# ---- connect an agent --------------------------------------------------------------------------

def snippet(page, label):
    """The snippet under exactly this label (several labels start alike: "Claude Code: ...")."""
    return page.locator(".snippet", has=page.locator(".snippet-head span").get_by_text(
        label, exact=True))


def snippet_text(page, label):
    return snippet(page, label).locator("pre code").text_content()


def exported(script):
    """The variables a snippet of `export NAME=value` lines sets, read as the shell would."""
    variables = {}
    for line in script.splitlines():
        command, assignment = shlex.split(line)
        assert command == "export"
        name, value = assignment.split("=", 1)
        variables[name] = value
    return variables


PYTHON_SNIPPETS = ["LangChain and LangGraph", "OpenAI Agents SDK", "Pydantic AI",
                   "In Python, in the agent's own process", "Python: the OpenTelemetry SDK",
                   "Pydantic AI, after the Python setup"]


def test_connect_page_lists_the_ways_with_this_servers_address(dashboard):
    page = dashboard.open("#connect")
    origin = dashboard.base_url
    expect(dashboard.content.get_by_role("heading", name="Connect an agent")).to_be_visible()
    expect(page.locator(".connect-way h3")).to_have_text(
        ["Coding assistants, through hooks", "Framework adapters", "OpenTelemetry",
         "Your own loop"])
    hook_url = origin + "/api/v1/hooks/claude-code"

    claude = json.loads(snippet_text(page, "Claude Code: .claude/settings.json"))
    assert claude == {"hooks": {"PreToolUse": [{"matcher": "*", "hooks": [
        {"type": "http", "url": hook_url}]}]}}
    expect(snippet(page, "Claude Code: .claude/settings.json")).to_contain_text(
        "Stop, SessionEnd")
    expect(snippet(page, "Claude Code: .claude/settings.json")).to_contain_text("?deny=loop")
    gemini = json.loads(snippet_text(page, "Gemini CLI: settings.json"))
    assert gemini["hooks"]["BeforeTool"][0]["hooks"] == [
        {"type": "command", "command": "kelto hook --agent gemini-cli --url " + hook_url}]
    assert snippet_text(page, "Codex: ~/.codex/config.toml") == (
        '[[hooks.PreToolUse]]\ncommand = "kelto hook --agent codex --url {}"'.format(hook_url))
    assert snippet_text(page, "Assistants that run a command") == "kelto hook --url " + hook_url

    for label in ["LangChain and LangGraph", "OpenAI Agents SDK", "Pydantic AI"]:
        assert 'url="{}"'.format(origin) in snippet_text(page, label)
    curl = snippet_text(page, "Over HTTP")
    assert curl.count("curl -s " + origin + "/api/v1/sessions") == 2
    assert '"live": true' in curl
    assert "kelto_sdk.Supervisor(task=" in snippet_text(page,
                                                        "In Python, in the agent's own process")

    # OpenTelemetry: the exporters' own settings, every address this server's.
    assert exported(snippet_text(page, "Any OpenTelemetry exporter: environment")) == {
        "OTEL_EXPORTER_OTLP_ENDPOINT": origin, "OTEL_EXPORTER_OTLP_PROTOCOL": "http/protobuf"}
    expect(snippet(page, "Any OpenTelemetry exporter: environment")).to_contain_text("http/json")
    assert 'OTLPSpanExporter(endpoint="{}/v1/traces")'.format(origin) in snippet_text(
        page, "Python: the OpenTelemetry SDK")
    assert "Agent.instrument_all()" in snippet_text(page, "Pydantic AI, after the Python setup")
    assert exported(snippet_text(page, "Claude Code: telemetry as log events")) == {
        "CLAUDE_CODE_ENABLE_TELEMETRY": "1", "OTEL_LOGS_EXPORTER": "otlp",
        "OTEL_EXPORTER_OTLP_PROTOCOL": "http/json", "OTEL_EXPORTER_OTLP_ENDPOINT": origin,
        "OTEL_LOG_USER_PROMPTS": "1", "OTEL_LOG_TOOL_DETAILS": "1"}
    query, = exported(snippet_text(page, "A preset and decisions in the address")).items()
    url = urlsplit(query[1])
    assert query[0] == "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT"
    assert (url.scheme + "://" + url.netloc, url.path) == (origin, "/v1/traces")
    assert parse_qs(url.query) == {"preset": ["pydantic-ai"], "deny": ["loop,secret_leak"]}

    for label in PYTHON_SNIPPETS:
        compile(snippet_text(page, label), label, "exec")  # pasted into a file, it parses

    # Quotes, ampersands and angle brackets stay text: a snippet is one code element.
    codes = page.locator("#connect-ways pre")
    assert codes.evaluate_all("pres => pres.map(p => p.children.length)") == [1] * codes.count()
    expect(page.locator(".nav-tabs a.active")).to_have_attribute("href", "#sessions")
    screenshot(page, "connect")


@pytest.mark.parametrize("label", [
    "Claude Code: .claude/settings.json", "Codex: ~/.codex/config.toml",
    "LangChain and LangGraph", "Over HTTP", "Python: the OpenTelemetry SDK",
    "Claude Code: telemetry as log events", "A preset and decisions in the address",
], ids=["claude-code-hooks", "codex", "langchain", "http", "otlp-python", "otlp-claude-code",
        "otlp-query"])
def test_copy_puts_the_snippet_on_the_clipboard(dashboard, label):
    dashboard.context.grant_permissions(["clipboard-read", "clipboard-write"],
                                        origin=dashboard.base_url)
    page = dashboard.open("#connect")
    button = snippet(page, label).locator("button[data-copy]")
    button.click()
    expect(button).to_have_text("Copied")
    assert page.evaluate("navigator.clipboard.readText()") == snippet_text(page, label)
    expect(button).to_have_text("Copy")


@pytest.mark.parametrize("label", ["Pydantic AI", "Any OpenTelemetry exporter: environment"])
def test_copy_without_a_clipboard_selects_the_snippet(dashboard, label):
    page = dashboard.open("#connect")
    page.evaluate("Object.defineProperty(navigator, 'clipboard', {value: undefined})")
    button = snippet(page, label).locator("button[data-copy]")
    button.click()
    expect(button).to_have_text("Selected")
    assert page.evaluate("String(window.getSelection())") == snippet_text(page, label)


@pytest.mark.parametrize("hash_part, holder, name", [
    ("#sessions", ".card-head", "Connect an agent"),
    ("#live", ".card", "connect it"),
], ids=["sessions", "live"])
def test_links_lead_to_the_connect_page(dashboard, hash_part, holder, name):
    page = dashboard.open(hash_part)
    page.locator(holder).get_by_role("link", name=name).click()
    expect(page).to_have_url(re.compile("#connect$"))
    expect(dashboard.content.get_by_role("heading", name="Connect an agent")).to_be_visible()
    links = page.locator(".top-nav .nav-tabs a")
    assert links.evaluate_all("links => links.map(a => a.getAttribute('href'))") == [
        "#" + page_key for page_key, *_ in PAGES]


# ---- live view ---------------------------------------------------------------------------------

def record_frames(page):
    """Every text frame the page sends over any WebSocket, parsed, in order."""
    frames = []
    page.on("websocket", lambda socket: socket.on(
        "framesent", lambda payload: frames.append(json.loads(payload))))
    return frames


def test_live_view_subscribes_and_shows_the_servers_notice(dashboard, api):
    session_id = create_session(api, task="watched live")
    page = dashboard.page
    frames = record_frames(page)
    dashboard.open("#live?id=" + session_id)
    heading = dashboard.content.get_by_role("heading", name="Session: " + session_id[:12])
    expect(heading).to_be_visible()
    expect(dashboard.content).to_contain_text("connected")
    expect(page.locator("#event-stream")).to_contain_text(json.dumps(
        {"event": "subscribed", "session_id": session_id}, separators=(",", ":")))
    assert frames == [{"action": "subscribe", "session_id": session_id}]

    gauges = page.locator(".health-panel .gauge")
    expect(gauges.locator(".gauge-label span:first-child")).to_have_text(
        ["Token", "Latency", "Cost", "Accuracy", "Security", "Reliability", "Context", "Orch",
         "Compliance"])
    expect(gauges.locator(".gauge-value")).to_have_text(["100%"] * 9)
    expect(page.locator("#interventions")).to_have_text("None yet")
    screenshot(page, "live-session")


@pytest.mark.parametrize("action", ["pause", "resume"])
def test_live_buttons_send_their_action(dashboard, api, action):
    session_id = create_session(api, task="steered live")
    page = dashboard.page
    with page.expect_websocket() as opened:
        dashboard.open("#live?id=" + session_id)
    expect(page.locator("#event-stream")).to_contain_text('"subscribed"')
    with opened.value.expect_event("framesent") as sent:
        page.get_by_role("button", name=action.capitalize()).click()
    assert json.loads(sent.value) == {"action": action, "session_id": session_id}


def test_opening_another_live_session_replaces_the_connection(dashboard, api):
    first_id, second_id = create_session(api, task="first"), create_session(api, task="second")
    page = dashboard.page
    frames = record_frames(page)
    with page.expect_websocket() as first_socket:
        dashboard.open("#live?id=" + first_id)
    expect(page.locator("#event-stream")).to_contain_text(first_id)
    page.evaluate("id => { location.hash = '#live?id=' + id; }", second_id)
    expect(page.locator("#event-stream")).to_contain_text(second_id)
    if not first_socket.value.is_closed():
        first_socket.value.wait_for_event("close")
    assert frames == [{"action": "subscribe", "session_id": first_id},
                      {"action": "subscribe", "session_id": second_id}]


def test_live_view_without_an_id_points_elsewhere(dashboard):
    dashboard.open("#live")
    card = dashboard.content.locator(".card", has_text="Live Session")
    expect(card.get_by_role("link", name="Sessions")).to_have_attribute("href", "#sessions")
    expect(card.get_by_role("link", name="Run")).to_have_attribute("href", "#run")
    expect(card.get_by_role("link", name="connect it")).to_have_attribute("href", "#connect")


def test_live_view_reconnects_when_the_socket_closes(dashboard, api):
    session_id = create_session(api, task="deleted while watched")
    page = dashboard.page
    frames = record_frames(page)
    with page.expect_websocket() as first_socket:
        dashboard.open("#live?id=" + session_id)
    notices = page.locator("#event-stream .event-line", has_text='"subscribed"')
    expect(notices).to_have_count(1)

    # Deleting a session whose run has ended closes its subscribers' sockets; the page then
    # opens a new one to the same session and subscribes again.
    with page.expect_websocket(timeout=15_000):
        assert api.delete("/sessions/" + session_id).json() == {"deleted": session_id}
    expect(notices).to_have_count(2)
    assert first_socket.value.is_closed()
    assert frames == [{"action": "subscribe", "session_id": session_id}] * 2


@pytest.mark.parametrize(
    "message, text, kind",
    [
        ({"type": "thinking_start"}, "D Thinking...", "thinking"),
        ({"type": "tool_call_start", "tool": "grep", "args": {"q": "x"}}, '> grep: {"q":"x"}',
         "tool-call"),
        ({"type": "tool_call_end", "tool": "grep"}, "< grep done", "tool-call"),
        ({"type": "output_delta", "text": "hello <b>"}, "hello <b>", "output"),
        ({"type": "completed", "summary": "all done"}, "OK Completed: all done", "output"),
        ({"type": "failed", "error": "boom"}, "XX Failed: boom", "detection"),
        ({"type": "started", "task": "t1"}, ">> Started: t1", "thinking"),
        ({"event": "lagged", "skipped": 3}, '{"event":"lagged","skipped":3}', ""),
    ],
    ids=["thinking", "tool-start", "tool-end", "output", "completed", "failed", "started",
         "notice"],
)
def test_live_event_lines(probe, message, text, kind):
    page = probe
    page.evaluate("message => KeltoDashboard.showLiveEvent(message)", message)
    line = page.locator("#event-stream .event-line").last
    expect(line).to_have_text(text)
    assert line.get_attribute("class") == ("event-line " + kind).strip()


def test_live_view_follows_a_live_session_and_its_detections(dashboard, api, live_session):
    session_id = live_session()
    page = dashboard.open("#live?id=" + session_id)
    stream = page.locator("#event-stream")
    expect(stream).to_contain_text('"subscribed"')
    expect(page.locator("#live-detections")).to_have_text("None yet")
    expect(page.locator(".live-header").get_by_role("link", name="Timeline")).to_have_attribute(
        "href", "#session?id=" + session_id)

    verdict = post_events(api, session_id, [THINKING, KEY_COMMAND])
    assert verdict["decision"] == "deny"
    finding = next(d for d in verdict["detections"] if d["kind"] == "secret_leak")
    lines = stream.locator(".event-line")
    expect(lines.filter(has_text="D plan the deploy")).to_have_class("event-line thinking")
    # The finding follows the call that raised it, set apart from the events.
    call = lines.filter(has_text="> Bash: ")
    expect(call).to_have_class("event-line tool-call")
    flagged = call.locator("xpath=following-sibling::div[contains(@class, 'finding')]").first
    expect(flagged).to_have_text("!! secret_leak [{severity}]: {message}".format(**finding))
    expect(flagged).to_have_class(re.compile(r"\bseverity-" + finding["severity"].lower() + r"\b"))
    listed = page.locator("#live-detections li").first
    expect(listed).to_contain_text("secret_leak " + finding["severity"])
    expect(listed).to_contain_text(finding["message"])
    screenshot(page, "live-detections")

    post_events(api, session_id, COMPLETED)
    expect(lines.last).to_have_text("OK Completed: done")


def test_live_stream_keeps_the_newest_200_lines(dashboard):
    page = dashboard.open("#live?id=many")
    expect(page.locator("#event-stream")).to_contain_text('"subscribed"')
    page.evaluate("""() => {
        for (let i = 0; i < 250; i++) {
            KeltoDashboard.showLiveEvent({type: "output_delta", text: "line " + i});
        }
    }""")
    lines = page.locator("#event-stream .event-line")
    expect(lines).to_have_count(200)
    expect(lines.first).to_have_text("line 50")
    expect(lines.last).to_have_text("line 249")
    expect(page.locator("#event-stream")).not_to_contain_text("Waiting for events...")


# ---- session view ------------------------------------------------------------------------------

def test_session_view_draws_the_timeline_of_an_ended_session(dashboard, api, live_session):
    session_id = live_session(task="deploy the service")
    events = [THINKING, usage(1500, 600), KEY_COMMAND, usage(500, 400), COMPLETED]
    post_events(api, session_id, [dict(event, timestamp=at(second))
                                  for second, event in enumerate(events)])
    stored = api.get("/sessions/" + session_id).json()
    page = dashboard.open("#session?id=" + session_id)

    view = page.locator("#session-view")
    expect(view.locator(".session-task")).to_have_text("deploy the service")
    expect(view.locator(".badge")).to_have_text(["completed", "live", "API"])
    stats = page.locator("#session-stats .stat-card")
    expect(stats.locator(".stat-label")).to_have_text(["Events", "Tokens", "Est. cost",
                                                       "Detections"])
    # 2,000 input tokens at $3 and 1,000 output tokens at $15 a million.
    expect(stats.locator(".stat-value")).to_have_text(
        ["5", "3,000", "$0.0210", str(stored["result"]["detection_count"])])

    chart = page.locator("#session-timeline svg.timeline-chart")
    expect(chart).to_be_visible()
    expect(chart.locator(".tl-time-tick")).to_have_text(["0.0 s", "1.0 s", "2.0 s", "3.0 s",
                                                         "4.0 s"])
    expect(chart.locator(".tl-tokens-tick")).to_have_text(["0", "1,500", "3,000"])
    expect(chart.locator(".tl-cost-tick")).to_have_text(["$0.0000", "$0.0105", "$0.0210"])
    expect(chart.locator("text.tl-axis-title")).to_have_text(
        ["Time since the first event", "Tokens", "Est. cost (USD)"])
    assert titles(chart.locator("rect.tl-event")) == [
        "0.0 s thinking_delta: D plan the deploy",
        "1.0 s token_usage: $ tokens in 1500, out 600 (some-model)",
        '2.0 s tool_call_start: > Bash: {"command":"cat <<EOF\\n-----BEGIN RSA PRIVATE KEY-----'
        '\\nMIIE\\nEOF"}',
        "3.0 s token_usage: $ tokens in 500, out 400 (some-model)",
        "4.0 s completed: OK Completed: done"]
    # The step lines climb at the usage reports: 2,100 tokens after the first, 3,000 after both.
    steps = chart.locator("path.tl-tokens").get_attribute("d")
    heights = [float(v) for v in re.findall(r"V([\d.]+)", steps)]
    assert len(heights) == 2 and heights[0] > heights[1]
    expect(page.locator("#session-events tr td:nth-child(2)")).to_have_text(
        ["thinking_delta", "token_usage", "tool_call_start", "token_usage", "completed"])
    screenshot(page, "session-timeline")


def test_session_view_follows_a_running_session(dashboard, api, live_session):
    session_id = live_session()
    page = dashboard.open("#session?id=" + session_id)
    expect(page.locator("#session-following")).to_have_text("following live")
    expect(page.locator("#session-timeline")).to_have_text("No events recorded yet.")

    verdict = post_events(api, session_id, [THINKING, usage(100, 50), KEY_COMMAND])
    finding = next(d for d in verdict["detections"] if d["kind"] == "secret_leak")
    chart = page.locator("#session-timeline svg.timeline-chart")
    marks = chart.locator("circle.tl-finding")
    expect(marks.first).to_be_attached()
    assert any(title.endswith("secret_leak [{severity}]: {message}".format(**finding))
               for title in titles(marks))
    expect(page.locator("#session-stats .stat-card", has_text="Tokens").locator(".stat-value")
           ).to_have_text("150")
    expect(page.locator("#session-events tr td:nth-child(2)")).to_have_text(
        ["thinking_delta", "token_usage", "tool_call_start"])
    screenshot(page, "session-following")

    post_events(api, session_id, COMPLETED)
    expect(page.locator("#session-view .badge").first).to_have_text("completed")
    expect(page.locator("#session-following")).to_be_empty()


@pytest.mark.parametrize("live", [True, False], ids=["live", "simulated"])
def test_session_view_of_a_session_without_events(dashboard, api, live_session, live):
    session_id = live_session() if live else create_session(api)
    page = dashboard.open("#session?id=" + session_id)
    expect(page.locator("#session-timeline")).to_have_text("No events recorded yet.")
    expect(page.locator("#session-timeline svg")).to_have_count(0)
    expect(page.locator("#session-events td")).to_have_text("No events")
    expect(page.locator("#session-stats .stat-card", has_text="Tokens").locator(".stat-value")
           ).to_have_text("0")


@pytest.mark.parametrize("hash_part, shown", [
    ("#session", "Pick a session on the Sessions page to see its timeline."),
    ("#session?id=no-such-session", "session not found"),
], ids=["no id", "unknown id"])
def test_session_view_without_a_session(dashboard, hash_part, shown):
    dashboard.open(hash_part)
    expect(dashboard.content).to_contain_text(shown)
    expect(dashboard.content).not_to_contain_text("Loading...")


@pytest.mark.parametrize(
    "times, ticks",
    [(["05:06:07.000"], ["0.00 s", "0.25 s", "0.50 s", "0.75 s", "1.00 s"]),
     (["05:06:07.000", "05:06:07.001"], ["0.00 ms", "0.25 ms", "0.50 ms", "0.75 ms", "1.00 ms"]),
     (["05:06:07.000", "05:06:07.500"], ["0 ms", "125 ms", "250 ms", "375 ms", "500 ms"]),
     (["05:06:07.000", "05:06:47.000"], ["0 s", "10 s", "20 s", "30 s", "40 s"])],
    ids=["one event", "a millisecond", "half a second", "forty seconds"],
)
def test_timeline_time_axis_fits_the_span(probe, times, ticks):
    shown = probe.evaluate("""times => {
        const holder = document.createElement("div");
        holder.innerHTML = KeltoDashboard.timelineSvg(
            times.map(time => ({type: "thinking_start", agent_id: "a",
                                timestamp: "2026-03-04T" + time + "Z"})), []);
        return [...holder.querySelectorAll(".tl-time-tick")].map(tick => tick.textContent);
    }""", times)
    assert shown == ticks


@pytest.mark.parametrize(
    "text, milliseconds",
    [("2026-03-04T05:06:07.123Z", 1772600767123.0),
     ("2026-03-04T05:06:07.123456789Z", 1772600767123.456789),
     ("2026-03-04T05:06:07+00:00", 1772600767000.0),
     ("2026-03-04T07:36:07.5+02:30", 1772600767500.0),
     ("2026-03-04 05:06:07Z", None),
     ("", None)],
)
def test_event_times_are_read_to_the_fraction(probe, text, milliseconds):
    read = probe.evaluate("text => { const ms = KeltoDashboard.parseTime(text);"
                          " return Number.isNaN(ms) ? null : ms; }", text)
    assert read == pytest.approx(milliseconds, abs=1e-3) if milliseconds else read is None


# ---- components --------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "value, level, percent",
    [(1.0, "green", "100%"), (0.81, "green", "81%"), (0.8, "yellow", "80%"),
     (0.51, "yellow", "51%"), (0.5, "orange", "50%"), (0.31, "orange", "31%"),
     (0.3, "red", "30%"), (0.0, "red", "0%")],
)
def test_gauge_colour_thresholds(probe, value, level, percent):
    page = probe
    rendered = page.evaluate(
        """value => {
            const holder = document.createElement("div");
            holder.innerHTML = KeltoDashboard.components.gauge("Probe", value);
            return {
                fill: holder.querySelector(".gauge-fill").className,
                shown: holder.querySelector(".gauge-value").textContent,
            };
        }""",
        value,
    )
    assert rendered == {"fill": "gauge-fill gauge-" + level, "shown": percent}


@pytest.mark.parametrize(
    "status, css_class, shown",
    [("completed", "badge-completed", "completed"), ("failed", "badge-failed", "failed"),
     ("paused", "badge-paused", "paused"), (None, "badge-running", "unknown")],
)
def test_status_badge(probe, status, css_class, shown):
    page = probe
    rendered = page.evaluate(
        """status => {
            const holder = document.createElement("div");
            holder.innerHTML = KeltoDashboard.components.badge(status);
            const badge = holder.firstElementChild;
            return [badge.className, badge.textContent];
        }""",
        status,
    )
    assert rendered == ["badge " + css_class, shown]


# ---- feature pages -----------------------------------------------------------------------------

@pytest.mark.parametrize(
    "framework, compliant, check_ids",
    [
        ("EuAiAct", "NO", ["A14.1", "A14.2", "A14.3", "A14.4", "A15.1", "A15.2", "A15.3", "A15.4"]),
        ("Soc2Type2", "YES", ["SOC2.Security.1", "SOC2.Security.2", "SOC2.Availability.1",
                              "SOC2.Confidentiality.1"]),
    ],
)
def test_compliance_report(dashboard, api, framework, compliant, check_ids):
    session_id = create_session(api, task="audited for compliance")
    page = dashboard.open("#compliance")
    page.get_by_label("Framework").select_option(framework)
    page.get_by_label("Session").select_option(session_id)
    with page.expect_request(lambda r: "/api/v1/compliance/report?" in r.url) as asked:
        page.get_by_role("button", name="Generate").click()
    assert asked.value.url.endswith(
        "/api/v1/compliance/report?framework={}&session_id={}".format(framework, session_id))
    report = page.locator("#compliance-report")
    expect(report).to_contain_text("Report: " + framework)
    expect(report.locator("p strong")).to_have_text(compliant)
    expect(report.locator("tbody tr td:first-child")).to_have_text(check_ids)
    passed = report.locator("tbody tr td:last-child")
    expect(passed).to_have_text(["FAIL" if check == "A14.4" else "PASS" for check in check_ids])
    screenshot(page, "compliance-" + framework)


def test_compliance_session_choices_and_default(dashboard, api):
    session_id = create_session(api, task="x" * 50)
    page = dashboard.open("#compliance")
    sessions = page.get_by_label("Session")
    expect(sessions.locator("option").first).to_have_text("Select...")
    expect(sessions.locator("option[value='{}']".format(session_id))).to_have_text(
        session_id[:8] + " - " + "x" * 30)
    frameworks = page.get_by_label("Framework").locator("option")
    expect(frameworks).to_have_text(["EU AI Act", "SOC 2 Type II", "ISO 27001", "GDPR", "HIPAA",
                                     "PCI DSS"])
    with page.expect_request(lambda r: "/api/v1/compliance/report?" in r.url) as asked:
        page.get_by_role("button", name="Generate").click()
    assert asked.value.url.endswith("session_id=unknown")


def test_mcp_add_form_adds_a_row(dashboard, api):
    name = "mcp-" + uuid.uuid4().hex[:8]
    page = dashboard.open("#mcp")
    page.get_by_label("Name").fill(name)
    page.get_by_label("Transport").select_option("sse")
    page.get_by_label("Endpoint").fill("http://localhost:9/sse")
    page.get_by_role("button", name="Add").click()
    row = page.locator("#mcp-body tr", has_text=name)
    expect(row.locator("td")).to_have_text([name, "sse", "http://localhost:9/sse"])
    assert {"name": name, "transport": "sse", "endpoint": "http://localhost:9/sse"} in \
        api.get("/mcp/servers").json()["servers"]


def test_mcp_add_needs_a_name(dashboard, api):
    before = api.get("/mcp/servers").json()["count"]
    page = dashboard.open("#mcp")
    expect(page.locator("#mcp-body")).not_to_contain_text("Loading...")
    page.get_by_role("button", name="Add").click()
    expect(page.get_by_label("Name")).to_be_focused()
    assert api.get("/mcp/servers").json()["count"] == before


def test_admin_create_shows_the_key_masked_in_the_table(dashboard, api):
    name = "key-" + uuid.uuid4().hex[:8]
    page = dashboard.open("#admin")
    page.get_by_label("Name").fill(name)
    page.get_by_label("Scopes").fill("read, write")
    with page.expect_response(lambda r: r.url.endswith("/api/v1/admin/keys")
                              and r.request.method == "POST") as created:
        page.get_by_role("button", name="Create").click()
    assert json.loads(created.value.request.post_data) == {"name": name,
                                                           "scopes": ["read", "write"]}
    full_key = created.value.json()["key"]["key"]
    listed = [k for k in api.get("/admin/keys").json()["keys"] if k["name"] == name]
    assert len(listed) == 1
    row = page.locator("#keys-body tr", has_text=name)
    expect(row.locator("td")).to_have_text([name, listed[0]["key"][:16] + "...", "read,write"])
    expect(page.locator("#keys-body")).not_to_contain_text(full_key)
    expect(page.locator("#quotas-body tr")).to_have_count(3)


def test_marketplace_search_shows_the_total(dashboard):
    page = dashboard.open("#marketplace")
    expect(page.locator("#market-result")).to_have_text("Registry connection needed")
    with page.expect_request(lambda r: "/api/v1/marketplace/search" in r.url) as asked:
        page.get_by_label("Search plug-ins").fill("cost & more")
        page.get_by_role("button", name="Search").click()
    assert asked.value.url.endswith("/api/v1/marketplace/search?q=cost%20%26%20more")
    expect(page.locator("#market-result")).to_have_text("Results: 0")


def test_feature_cards(dashboard):
    page = dashboard.open("#cloud")
    expect(page.locator("#cloud-list .card h3")).to_have_text(["AWS", "AZURE", "GCP"])
    expect(page.locator("#cloud-list .card").first).to_contain_text("Status: not_configured")
    page.locator(".nav-tabs a", has_text="Export").click()
    expect(page.locator("#export-list .card")).to_have_count(10)
    expect(page.locator("#export-list .card").first).to_contain_text("Enabled: false")
    page.locator(".nav-tabs a", has_text="Skills").click()
    expect(page.locator("#skills-list .card")).to_have_count(3)
    expect(page.locator("#skills-list .card", has_text="cost-optimizer")).to_contain_text(
        "cost-optimizer v1.0.0")


# ---- hostile texts -----------------------------------------------------------------------------

@pytest.fixture
def hostile_sessions(api):
    return [create_session(api, task=text, agent_type=text) for text in HOSTILE_TEXTS]


def assert_not_run(page):
    assert page.evaluate("window.__pwned") is None
    assert page.locator("#content img").count() == 0
    assert page.locator("#content script").count() == 0


@pytest.mark.parametrize("hostile", HOSTILE_TEXTS, ids=["img", "script"])
def test_hostile_texts_stay_text_on_the_sessions_page(dashboard, hostile_sessions, hostile):
    page = dashboard.open("#sessions")
    row = session_row(page, hostile_sessions[HOSTILE_TEXTS.index(hostile)])
    expect(row.locator("td").nth(1)).to_have_text(hostile)
    expect(row.locator("td").nth(2)).to_have_text(hostile)
    assert_not_run(page)


def test_hostile_texts_stay_text_on_the_run_page(dashboard, hostile_sessions):
    page = dashboard.open("#run")
    page.get_by_role("button", name="Run with Harness").click()
    recent = page.locator("#recent-sessions li")
    for session_id, hostile in zip(hostile_sessions, HOSTILE_TEXTS):
        expect(recent.filter(has_text=session_id[:8])).to_contain_text(hostile)
    assert_not_run(page)


@pytest.mark.parametrize("hostile", HOSTILE_TEXTS, ids=["img", "script"])
def test_hostile_texts_stay_text_on_the_compliance_page(dashboard, hostile_sessions, hostile):
    session_id = hostile_sessions[HOSTILE_TEXTS.index(hostile)]
    page = dashboard.open("#compliance")
    option = page.get_by_label("Session").locator("option[value='{}']".format(session_id))
    expect(option).to_have_text(session_id[:8] + " - " + hostile[:30])
    page.get_by_label("Session").select_option(session_id)
    page.get_by_role("button", name="Generate").click()
    expect(page.locator("#compliance-report")).to_contain_text("Compliant:")
    assert_not_run(page)


@pytest.mark.parametrize("hostile", HOSTILE_TEXTS, ids=["img", "script"])
def test_hostile_texts_stay_text_in_the_session_view(dashboard, api, live_session, hostile):
    session_id = live_session(task=hostile)
    call = {"type": "tool_call_start", "agent_id": hostile, "tool": hostile,
            "args": {"command": hostile}}
    post_events(api, session_id, [call, usage(10, 5)])
    page = dashboard.open("#session?id=" + session_id)
    expect(page.locator(".session-task")).to_have_text(hostile)
    first = page.locator("#session-events tr").first.locator("td")
    expect(first.nth(2)).to_have_text(hostile)
    expect(first.nth(3)).to_contain_text("> " + hostile + ": ")
    assert " tool_call_start: > " + hostile + ": " in titles(page.locator("rect.tl-event"))[0]
    assert_not_run(page)


@pytest.mark.parametrize("hostile", HOSTILE_TEXTS, ids=["img", "script"])
def test_hostile_texts_stay_text_in_the_live_view(dashboard, api, live_session, hostile):
    session_id = live_session(task=hostile)
    page = dashboard.open("#live?id=" + session_id)
    expect(page.locator("#event-stream")).to_contain_text('"subscribed"')
    post_events(api, session_id, {"type": "tool_call_start", "agent_id": "a", "tool": hostile,
                                  "args": {}})
    expect(page.locator("#event-stream .event-line").last).to_have_text("> " + hostile + ": {}")
    page.evaluate("message => KeltoDashboard.showLiveEvent(message)",
                  {"event": "detection", "kind": hostile, "severity": hostile, "message": hostile})
    expect(page.locator("#live-detections li").first).to_have_text(
        hostile + " " + hostile + hostile)
    assert_not_run(page)


def test_hostile_texts_stay_text_in_the_timeline_marks(probe):
    hostile = HOSTILE_TEXTS[0]
    marks = probe.evaluate("""hostile => {
        const holder = document.createElement("div");
        holder.innerHTML = KeltoDashboard.timelineSvg(
            [{type: hostile, agent_id: hostile, timestamp: "2026-03-04T05:06:07Z"}],
            [{finding: {kind: hostile, severity: hostile, message: hostile},
              at: "2026-03-04T05:06:07Z"}]);
        return {
            titles: [...holder.querySelectorAll("title")].map(t => t.textContent),
            classes: [...holder.querySelectorAll("circle")].map(c => c.getAttribute("class")),
            elements: holder.querySelectorAll("img, script").length,
        };
    }""", hostile)
    assert marks["titles"][-2:] == ["0.00 s " + hostile + ": " + json.dumps(
        {"type": hostile, "agent_id": hostile, "timestamp": "2026-03-04T05:06:07Z"},
        separators=(",", ":")), "0.00 s {0} [{0}]: {0}".format(hostile)]
    assert marks["classes"] == ["tl-finding severity-info"]
    assert marks["elements"] == 0
    assert probe.evaluate("window.__pwned") is None


def test_hostile_session_id_in_the_live_hash_stays_text(dashboard):
    hostile = '"><img src=x onerror="window.__pwned=1">'
    page = dashboard.open("#live?id=" + hostile)
    expect(page.locator(".live-header h2")).to_have_text("Session: " + hostile[:12])
    assert_not_run(page)
