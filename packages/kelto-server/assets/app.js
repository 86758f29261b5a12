// Kelto dashboard: a single page that talks to this server's JSON API and its
// WebSocket, with no dependencies and no build step.
//
// Sections: helpers, API client, live connection, hash router, components,
// pages, start-up. Every text that comes from the server goes through
// escapeHtml (or encodeURIComponent and then escapeHtml inside attributes)
// before it becomes markup.
(function () {
  "use strict";

  // ======================================================================
  // Helpers
  // ======================================================================

  const PAGE_LOAD_DELAY_MS = 100;
  const SELECTOR_FILL_DELAY_MS = 500;
  const RECONNECT_DELAY_MS = 3000;
  const MAX_STREAM_LINES = 200;
  const LOADING = "Loading...";

  const HTML_ESCAPES = {
    "&": "&amp;",
    "<": "&lt;",
    ">": "&gt;",
    '"': "&quot;",
    "'": "&#39;",
  };

  // Text of any kind (null and undefined become empty) made safe for element
  // content and quoted attribute values alike.
  function escapeHtml(value) {
    const text = value === null || value === undefined ? "" : String(value);
    return text.replace(/[&<>"']/g, (ch) => HTML_ESCAPES[ch]);
  }

  // The hash link to a session's live view.
  function liveHref(id) {
    return escapeHtml("#live?id=" + encodeURIComponent(id));
  }

  // The hash link to a session's own view, with its timeline.
  function sessionHref(id) {
    return escapeHtml("#session?id=" + encodeURIComponent(id));
  }

  function text(value) {
    return value === null || value === undefined ? "" : String(value);
  }

  function byId(id) {
    return document.getElementById(id);
  }

  // Fills the element with the given id, if the page that owns it is still
  // shown.
  function fill(id, html) {
    const element = byId(id);
    if (element) element.innerHTML = html;
    return element;
  }

  function list(value) {
    return Array.isArray(value) ? value : [];
  }

  function joined(value, separator) {
    return list(value).map(text).join(separator);
  }

  function errorText(error) {
    return error && error.message ? error.message : String(error);
  }

  // ======================================================================
  // API client
  // ======================================================================

  const API_BASE = "/api";

  async function request(method, path, body) {
    const options = { method: method, headers: {} };
    if (body !== undefined) {
      options.headers["Content-Type"] = "application/json";
      options.body = JSON.stringify(body);
    }
    const response = await fetch(API_BASE + path, options);
    if (!response.ok) {
      throw new Error("HTTP " + response.status + " from " + method + " " + API_BASE + path);
    }
    return response.json();
  }

  function segment(value) {
    return encodeURIComponent(text(value));
  }

  const api = {
    get: (path) => request("GET", path),
    post: (path, body) => request("POST", path, body),
    put: (path, body) => request("PUT", path, body),
    del: (path) => request("DELETE", path),

    createSession: (task, agentType, preset) =>
      api.post("/v1/sessions", { task: task, agent_type: agentType, preset: preset }),
    listSessions: () => api.get("/v1/sessions"),
    getSession: (id) => api.get("/v1/sessions/" + segment(id)),
    deleteSession: (id) => api.del("/v1/sessions/" + segment(id)),
    sessionAudit: (id) => api.get("/v1/sessions/" + segment(id) + "/audit"),
    pauseSession: (id) => api.post("/v1/sessions/" + segment(id) + "/pause"),
    resumeSession: (id) => api.post("/v1/sessions/" + segment(id) + "/resume"),
    harness: () => api.get("/v1/harness"),
    complianceFrameworks: () => api.get("/v1/compliance/frameworks"),
    complianceReport: (framework, sessionId) =>
      api.get(
        "/v1/compliance/report?framework=" + segment(framework) + "&session_id=" + segment(sessionId)
      ),
    skills: () => api.get("/v1/skills"),
    composeSkills: (skills) => api.post("/v1/skills/compose", { skills: skills }),
    mcpServers: () => api.get("/v1/mcp/servers"),
    addMcpServer: (name, transport, endpoint) =>
      api.post("/v1/mcp/servers", { name: name, transport: transport, endpoint: endpoint }),
    mcpDiscover: () => api.get("/v1/mcp/discover"),
    authConfig: () => api.get("/v1/auth/config"),
    exportConfigs: () => api.get("/v1/export/configs"),
    marketplaceSearch: (query) => api.get("/v1/marketplace/search?q=" + segment(query)),
    cloudProviders: () => api.get("/v1/cloud/providers"),
    analyticsOverview: () => api.get("/v1/analytics/overview"),
    metaWeaknesses: () => api.get("/v1/meta/weaknesses"),
    apiKeys: () => api.get("/v1/admin/keys"),
    createApiKey: (name, scopes) => api.post("/v1/admin/keys", { name: name, scopes: scopes }),
    quotas: () => api.get("/v1/admin/quotas"),
    health: () => api.get("/v1/health"),
    status: () => api.get("/v1/status"),
  };

  // ======================================================================
  // Live connection
  // ======================================================================

  // One WebSocket following one session. It outlives the live page (leaving
  // the page keeps it); opening another session's live page replaces it.
  const live = {
    socket: null,
    sessionId: null,
    handler: null,
    reconnectTimer: null,

    connect(sessionId, handler) {
      this.disconnect();
      this.sessionId = sessionId;
      this.handler = handler;
      this.open();
    },

    open() {
      const scheme = window.location.protocol === "https:" ? "wss:" : "ws:";
      const socket = new WebSocket(scheme + "//" + window.location.host + "/ws");
      this.socket = socket;
      socket.onopen = () => {
        socket.send(JSON.stringify({ action: "subscribe", session_id: this.sessionId }));
      };
      socket.onmessage = (event) => {
        let message;
        try {
          message = JSON.parse(event.data);
        } catch (ignored) {
          return; // the server's answers are JSON; anything else is noise
        }
        if (this.handler) this.handler(message);
      };
      socket.onclose = () => {
        if (this.socket !== socket) return; // replaced or disconnected meanwhile
        this.socket = null;
        this.reconnectTimer = window.setTimeout(() => {
          this.reconnectTimer = null;
          this.open();
        }, RECONNECT_DELAY_MS);
      };
    },

    disconnect() {
      if (this.reconnectTimer !== null) {
        window.clearTimeout(this.reconnectTimer);
        this.reconnectTimer = null;
      }
      const socket = this.socket;
      this.socket = null;
      if (socket) {
        socket.onclose = null;
        socket.close();
      }
    },

    send(action) {
      if (this.socket && this.socket.readyState === WebSocket.OPEN) {
        this.socket.send(JSON.stringify({ action: action, session_id: this.sessionId }));
      }
    },
  };

  // ======================================================================
  // Hash router
  // ======================================================================

  // "#live?id=abc" → { key: "live", params: id=abc }; an empty key is "run".
  function parseHash(hash) {
    const body = hash.charAt(0) === "#" ? hash.slice(1) : hash;
    const mark = body.indexOf("?");
    const key = mark < 0 ? body : body.slice(0, mark);
    const query = mark < 0 ? "" : body.slice(mark + 1);
    return { key: key || "run", params: new URLSearchParams(query) };
  }

  function pageFor(key) {
    return Object.prototype.hasOwnProperty.call(pages, key) ? key : "run";
  }

  function route() {
    const parsed = parseHash(window.location.hash);
    const key = pageFor(parsed.key);
    const page = pages[key];
    const tab = page.tab || key; // a page without a tab of its own lights its parent's
    document.querySelectorAll(".nav-tabs a").forEach((link) => {
      link.classList.toggle("active", link.dataset.page === tab);
    });
    const content = byId("content");
    content.innerHTML = page.render(parsed.params);
    if (page.mount) page.mount(parsed.params);
    if (key === "live" && parsed.params.get("id")) {
      live.connect(parsed.params.get("id"), onLiveMessage);
    }
  }

  function startRouter() {
    window.addEventListener("hashchange", route);
    route();
  }

  // Runs a page's data load a moment after its markup is in place.
  function loadLater(load) {
    window.setTimeout(() => {
      load().catch(() => {
        // A missing or failing endpoint leaves the page's placeholder as it is.
      });
    }, PAGE_LOAD_DELAY_MS);
  }

  // ======================================================================
  // Components
  // ======================================================================

  function gaugeLevel(value) {
    if (value > 0.8) return "green";
    if (value > 0.5) return "yellow";
    if (value > 0.3) return "orange";
    return "red";
  }

  // A labelled bar for a value from 0 to 1.
  function gauge(label, value) {
    const percent = Math.round(Number(value) * 100);
    const width = Math.max(0, Math.min(100, percent));
    return (
      '<div class="gauge">' +
      '<div class="gauge-label"><span>' +
      escapeHtml(label) +
      '</span><span class="gauge-value">' +
      percent +
      "%</span></div>" +
      '<div class="gauge-bar"><div class="gauge-fill gauge-' +
      gaugeLevel(Number(value)) +
      '" style="width: ' +
      width +
      '%"></div></div></div>'
    );
  }

  function badge(status) {
    const known = status !== null && status !== undefined && status !== "";
    return (
      '<span class="badge badge-' +
      escapeHtml(known ? status : "running") +
      '">' +
      escapeHtml(known ? status : "unknown") +
      "</span>"
    );
  }

  // Marks a session fed by an agent that runs elsewhere.
  function liveBadge() {
    return '<span class="badge badge-live" title="Fed by its agent as it runs">live</span>';
  }

  // How each known source of a live session's events is named.
  const SOURCE_NAMES = {
    api: "API",
    hook: "hook",
    adapter: "adapter",
    otlp: "OTLP",
  };

  // Where a live session's events come from; an unknown source shows as sent.
  function sourceBadge(source) {
    const name = Object.prototype.hasOwnProperty.call(SOURCE_NAMES, source)
      ? SOURCE_NAMES[source]
      : text(source);
    return (
      '<span class="badge badge-source" title="Where its events come from">' +
      escapeHtml(name) +
      "</span>"
    );
  }

  // The badges after a session's status: "live" and its source, for a live
  // session; nothing for a simulated one.
  function liveMarks(session) {
    if (!session.live) return "";
    return " " + liveBadge() + (session.source ? " " + sourceBadge(session.source) : "");
  }

  const STAT_COLOURS = ["blue", "green", "yellow", "orange", "red", "purple"];

  function statCard(value, label, colour) {
    const accent = STAT_COLOURS.indexOf(colour) >= 0 ? colour : "blue";
    return (
      '<div class="stat-card"><div class="stat-value" style="color: var(--accent-' +
      accent +
      ')">' +
      escapeHtml(value) +
      '</div><div class="stat-label">' +
      escapeHtml(label) +
      "</div></div>"
    );
  }

  // A card with its title; `aside` (markup) goes beside the title.
  function card(title, body, extraClass, aside) {
    const heading = "<h2>" + escapeHtml(title) + "</h2>";
    return (
      '<section class="card' +
      (extraClass ? " " + extraClass : "") +
      '">' +
      (aside ? '<div class="card-head">' + heading + aside + "</div>" : heading) +
      body +
      "</section>"
    );
  }

  function table(headings, bodyId, placeholder) {
    return (
      '<div class="table-wrap"><table><thead><tr>' +
      headings.map((heading) => "<th>" + escapeHtml(heading) + "</th>").join("") +
      '</tr></thead><tbody id="' +
      bodyId +
      '">' +
      singleRow(headings.length, placeholder) +
      "</tbody></table></div>"
    );
  }

  function singleRow(columns, content) {
    return '<tr><td colspan="' + columns + '" class="muted">' + escapeHtml(content) + "</td></tr>";
  }

  function options(entries) {
    return entries
      .map(
        (entry) =>
          '<option value="' + escapeHtml(entry.value) + '">' + escapeHtml(entry.label) + "</option>"
      )
      .join("");
  }

  function yesNo(value) {
    return value ? "Yes" : "No";
  }

  // ======================================================================
  // Pages
  // ======================================================================

  // ---- run ---------------------------------------------------------------

  const runPage = {
    render() {
      return (
        '<div class="grid grid-2">' +
        card(
          "Run Agent",
          '<label for="run-task">Task</label>' +
            '<textarea id="run-task" rows="5" placeholder="Describe the task for the agent"></textarea>' +
            '<div class="form-row">' +
            '<div><label for="run-agent-type">Agent type</label>' +
            '<select id="run-agent-type"><option value="solo">solo</option></select></div>' +
            '<div><label for="run-preset">Preset</label>' +
            '<select id="run-preset"><option value="solo">solo</option></select></div>' +
            "</div>" +
            '<div class="actions">' +
            '<button type="button" id="run-start" class="success">Run with Harness</button>' +
            '<button type="button" id="run-dry">Dry Run</button>' +
            "</div>" +
            '<div id="run-result"></div>'
        ) +
        card(
          "Quick Stats",
          '<div id="quick-stats" class="stats-grid">' +
            statCard("...", "Sessions") +
            statCard(0, "Tokens") +
            statCard("$0.00", "Cost") +
            statCard("100%", "Health") +
            "</div>" +
            "<h3>Recent</h3>" +
            '<div id="recent-sessions"><span class="muted">' +
            LOADING +
            "</span></div>"
        ) +
        "</div>"
      );
    },

    mount() {
      byId("run-start").addEventListener("click", () => startRun(false));
      byId("run-dry").addEventListener("click", () => startRun(true));
    },
  };

  function runSelection() {
    return {
      task: byId("run-task").value || "Default task",
      agentType: byId("run-agent-type").value,
      preset: byId("run-preset").value,
    };
  }

  async function startRun(dry) {
    const chosen = runSelection();
    fill("run-result", '<div class="notice muted">Starting...</div>');
    try {
      if (dry) {
        const answer = await api.createSession(chosen.task + " [dry-run]", chosen.agentType, chosen.preset);
        fill("run-result", '<div class="notice">Dry run: <code>' + escapeHtml(answer.id) + "</code></div>");
        return;
      }
      const answer = await api.createSession(chosen.task, chosen.agentType, chosen.preset);
      fill(
        "run-result",
        '<div class="notice success"><div><strong>Session Created</strong></div>' +
          "<div>ID: <code>" +
          escapeHtml(answer.id) +
          "</code> " +
          badge(answer.status) +
          "</div>" +
          '<div><a href="' +
          liveHref(answer.id) +
          '">View Live</a></div></div>'
      );
      await refreshQuickStats();
    } catch (error) {
      fill("run-result", '<div class="notice error">Error: ' + escapeHtml(errorText(error)) + "</div>");
    }
  }

  async function refreshQuickStats() {
    try {
      const overview = await api.analyticsOverview();
      const health = overview.avg_health ? Math.round(overview.avg_health * 100) : 100;
      fill(
        "quick-stats",
        statCard(text(overview.total_sessions), "Sessions") +
          statCard(text(overview.completed), "Completed", "green") +
          statCard(text(overview.running), "Running", "yellow") +
          statCard(health + "%", "Health")
      );
    } catch (ignored) {
      // Keep the figures shown so far.
    }
    try {
      const answer = await api.listSessions();
      const recent = list(answer.sessions).slice(0, 5);
      fill(
        "recent-sessions",
        recent.length === 0
          ? "No sessions yet"
          : '<ul class="recent-list">' +
              recent
                .map(
                  (session) =>
                    "<li><strong>" +
                    escapeHtml(text(session.id).slice(0, 8)) +
                    "</strong> " +
                    badge(session.status) +
                    liveMarks(session) +
                    ' <span class="muted">' +
                    escapeHtml(session.agent_type) +
                    '</span> <a href="' +
                    liveHref(session.id) +
                    '">View</a></li>'
                )
                .join("") +
              "</ul>"
      );
    } catch (ignored) {
      // Keep the list shown so far.
    }
  }

  // Called once at start-up with the harness description.
  function fillRunSelectors(harness) {
    const agentTypes = list(harness.agent_types).length ? harness.agent_types : ["solo"];
    const presets = list(harness.presets).length ? harness.presets : ["solo"];
    const asOptions = (names) => options(names.map((name) => ({ value: name, label: name })));
    fill("run-agent-type", asOptions(agentTypes));
    fill("run-preset", asOptions(presets));
  }

  // ---- sessions ----------------------------------------------------------

  const SESSION_COLUMNS = ["ID", "Task", "Agent", "Status", "Obs", "Det", "Int", "Actions"];

  const sessionsPage = {
    render() {
      return card(
        "Sessions",
        table(SESSION_COLUMNS, "sessions-body", LOADING),
        "",
        '<a href="#connect">Connect an agent</a>'
      );
    },

    mount() {
      byId("sessions-body").addEventListener("click", (event) => {
        const button = event.target.closest("button[data-delete]");
        if (button) deleteSession(button.dataset.delete);
      });
      loadLater(loadSessions);
    },
  };

  function count(result, member) {
    return result && result[member] !== undefined && result[member] !== null ? result[member] : "-";
  }

  function sessionRow(session) {
    const id = text(session.id);
    const task = text(session.task);
    const result = session.result;
    return (
      "<tr>" +
      '<td><a href="' +
      sessionHref(id) +
      '" title="Timeline"><code title="' +
      escapeHtml(id) +
      '">' +
      escapeHtml(id.slice(0, 12)) +
      "</code></a></td>" +
      '<td title="' +
      escapeHtml(task) +
      '">' +
      escapeHtml(task.slice(0, 40)) +
      "</td>" +
      "<td>" +
      escapeHtml(session.agent_type) +
      "</td>" +
      "<td>" +
      badge(session.status) +
      liveMarks(session) +
      "</td>" +
      '<td class="num">' +
      escapeHtml(count(result, "observation_count")) +
      "</td>" +
      '<td class="num">' +
      escapeHtml(count(result, "detection_count")) +
      "</td>" +
      '<td class="num">' +
      escapeHtml(count(result, "intervention_count")) +
      "</td>" +
      '<td class="actions-cell"><a href="' +
      liveHref(id) +
      '">Live</a><button type="button" class="danger small" data-delete="' +
      escapeHtml(id) +
      '">Del</button></td>' +
      "</tr>"
    );
  }

  async function loadSessions() {
    const answer = await api.listSessions();
    const sessions = list(answer.sessions);
    fill(
      "sessions-body",
      sessions.length === 0
        ? singleRow(SESSION_COLUMNS.length, "No sessions")
        : sessions.map(sessionRow).join("")
    );
  }

  async function deleteSession(id) {
    if (!window.confirm("Delete " + id + "?")) return;
    try {
      await api.deleteSession(id);
      await loadSessions();
    } catch (ignored) {
      // The table stays as it was; the next visit shows the server's view.
    }
  }

  // ---- connect -----------------------------------------------------------

  // How long a copy button says "Copied" before it reads "Copy" again.
  const COPIED_MS = 1500;

  // The events a coding assistant's hook is worth calling on, besides
  // PreToolUse.
  const HOOK_EVENTS = [
    "PostToolUse",
    "PostToolUseFailure",
    "UserPromptSubmit",
    "SubagentStart",
    "PreCompact",
    "Notification",
    "Stop",
    "SessionEnd",
  ];

  // The ways to put an agent that runs elsewhere under this server, each with
  // its settings as text; every address is this server's own.
  function connectWays(origin) {
    const hookUrl = origin + "/api/v1/hooks/claude-code";
    const command = (agent) => "kelto hook --agent " + agent + " --url " + hookUrl;
    return [
      {
        title: "Coding assistants, through hooks",
        blurb:
          "The assistant calls Kelto before and after each tool call; each of its sessions " +
          "becomes a live session here, and a denied call never runs.",
        snippets: [
          {
            label: "Claude Code: .claude/settings.json",
            note:
              "Repeat the entry for " +
              HOOK_EVENTS.join(", ") +
              ". Adding ?deny=loop to the URL turns a loop's nudge into a hard stop.",
            code:
              '{"hooks": {"PreToolUse": [{"matcher": "*", "hooks": [\n' +
              '  {"type": "http", "url": "' +
              hookUrl +
              '"}]}]}}',
          },
          {
            label: "Assistants that run a command",
            note:
              "kelto hook reads the hook's input and answers for the assistant; if no " +
              "server answers, it allows.",
            code: "kelto hook --url " + hookUrl,
          },
          {
            label: "Codex: ~/.codex/config.toml",
            code: "[[hooks.PreToolUse]]\n" + 'command = "' + command("codex") + '"',
          },
          {
            label: "Gemini CLI: settings.json",
            code:
              '{"hooks": {"BeforeTool": [{"matcher": "*", "hooks": [\n' +
              '  {"type": "command", "command": "' +
              command("gemini-cli") +
              '"}]}]}}',
          },
        ],
      },
      {
        title: "Framework adapters",
        blurb:
          "A Python agent built on a framework reports through its adapter: " +
          "pip install kelto-sdk[langchain] (or [openai-agents], [pydantic-ai]).",
        snippets: [
          {
            label: "LangChain and LangGraph",
            code:
              "from kelto_adapters.langchain import KeltoCallbackHandler\n\n" +
              'handler = KeltoCallbackHandler(url="' +
              origin +
              '", task="...")\n' +
              "tools = [handler.guard(t) for t in tools]\n" +
              'graph.invoke(inputs, config={"callbacks": [handler]})\n' +
              "handler.close()",
          },
          {
            label: "OpenAI Agents SDK",
            code:
              "from agents import set_trace_processors\n" +
              "from kelto_adapters.openai_agents import KeltoTracingProcessor, kelto_tool_guardrail\n\n" +
              'processor = KeltoTracingProcessor(url="' +
              origin +
              '", task="...")\n' +
              "set_trace_processors([processor])\n\n" +
              "@function_tool(tool_input_guardrails=[kelto_tool_guardrail(processor)])\n" +
              "def shell(command: str) -> str: ...\n\n" +
              "processor.close()",
          },
          {
            label: "Pydantic AI",
            code:
              "from kelto_adapters.pydantic_ai import KeltoCapability\n\n" +
              'kelto = KeltoCapability(url="' +
              origin +
              '", task="...")\n' +
              "agent = Agent(model, capabilities=[kelto])\n" +
              "kelto.close()",
          },
        ],
      },
      {
        title: "OpenTelemetry",
        blurb:
          "An agent that exports OpenTelemetry GenAI spans or log events sends them here over " +
          "OTLP/HTTP; each conversation becomes a live session. Spans arrive once they have " +
          "ended, so this way watches and reports but cannot stop a tool call: use a hook or " +
          "an adapter for that.",
        snippets: [
          {
            label: "Any OpenTelemetry exporter: environment",
            note:
              "The exporter adds /v1/traces or /v1/logs itself. http/json works too, and so " +
              "does OTEL_EXPORTER_OTLP_COMPRESSION=gzip.",
            code:
              "export OTEL_EXPORTER_OTLP_ENDPOINT=" +
              origin +
              "\n" +
              "export OTEL_EXPORTER_OTLP_PROTOCOL=http/protobuf",
          },
          {
            label: "Python: the OpenTelemetry SDK",
            note: "pip install opentelemetry-sdk opentelemetry-exporter-otlp-proto-http",
            code:
              "from opentelemetry import trace\n" +
              "from opentelemetry.sdk.trace import TracerProvider\n" +
              "from opentelemetry.sdk.trace.export import BatchSpanProcessor\n" +
              "from opentelemetry.exporter.otlp.proto.http.trace_exporter import OTLPSpanExporter\n\n" +
              "provider = TracerProvider()\n" +
              "provider.add_span_processor(BatchSpanProcessor(\n" +
              '    OTLPSpanExporter(endpoint="' +
              origin +
              '/v1/traces")))\n' +
              "trace.set_tracer_provider(provider)",
          },
          {
            label: "Pydantic AI, after the Python setup",
            note: "Its spans carry the messages, tool arguments and results by default.",
            code: "from pydantic_ai import Agent\n\nAgent.instrument_all()",
          },
          {
            label: "Claude Code: telemetry as log events",
            note:
              "Claude Code reports prompts, tool results and API requests to /v1/logs. " +
              "OTEL_LOG_USER_PROMPTS and OTEL_LOG_TOOL_DETAILS add their texts, which the " +
              "detectors read.",
            code:
              "export CLAUDE_CODE_ENABLE_TELEMETRY=1\n" +
              "export OTEL_LOGS_EXPORTER=otlp\n" +
              "export OTEL_EXPORTER_OTLP_PROTOCOL=http/json\n" +
              "export OTEL_EXPORTER_OTLP_ENDPOINT=" +
              origin +
              "\n" +
              "export OTEL_LOG_USER_PROMPTS=1\n" +
              "export OTEL_LOG_TOOL_DETAILS=1",
          },
          {
            label: "A preset and decisions in the address",
            note:
              "An exporter takes a signal's own endpoint as given, query included " +
              "(OTEL_EXPORTER_OTLP_LOGS_ENDPOINT for /v1/logs). Without ?preset= the " +
              "instrumentation's name chooses it when it names a preset, else solo; ?deny=, " +
              "?ask= and ?allow= set what a detector's finding decides, as the audit trail " +
              "records it.",
            code:
              "export OTEL_EXPORTER_OTLP_TRACES_ENDPOINT='" +
              origin +
              "/v1/traces?preset=pydantic-ai&deny=loop,secret_leak'",
          },
        ],
      },
      {
        title: "Your own loop",
        blurb:
          "Any agent can report its events itself: make a live session, then post each " +
          "event before acting on it; the answer is Kelto's verdict.",
        snippets: [
          {
            label: "Over HTTP",
            code:
              "curl -s " +
              origin +
              "/api/v1/sessions -H 'content-type: application/json' \\\n" +
              "  -d '{\"task\": \"...\", \"live\": true}'\n" +
              "curl -s " +
              origin +
              "/api/v1/sessions/$id/events -H 'content-type: application/json' \\\n" +
              "  -d '{\"type\": \"tool_call_start\", \"agent_id\": \"agent\", \"tool\": \"Bash\", " +
              '"args": {"command": "ls"}}\'',
          },
          {
            label: "In Python, in the agent's own process",
            note: "The session lives in the agent's process, not on this server.",
            code:
              "import kelto_sdk\n\n" +
              'with kelto_sdk.Supervisor(task="...") as supervisor:\n' +
              "    verdict = supervisor.record(event)\n" +
              '    if verdict["decision"] == "deny": ...',
          },
        ],
      },
    ];
  }

  function snippetBlock(snippet) {
    return (
      '<div class="snippet">' +
      '<div class="snippet-head"><span>' +
      escapeHtml(snippet.label) +
      '</span><button type="button" class="small" data-copy>Copy</button></div>' +
      (snippet.note ? '<p class="muted">' + escapeHtml(snippet.note) + "</p>" : "") +
      "<pre><code>" +
      escapeHtml(snippet.code) +
      "</code></pre></div>"
    );
  }

  function wayCard(way) {
    return (
      '<section class="card connect-way"><h3>' +
      escapeHtml(way.title) +
      "</h3><p>" +
      escapeHtml(way.blurb) +
      "</p>" +
      way.snippets.map(snippetBlock).join("") +
      "</section>"
    );
  }

  const connectPage = {
    tab: "sessions",

    render() {
      const origin = window.location.origin;
      return card(
        "Connect an agent",
        "<p>Put an agent that runs elsewhere under this server, at <code>" +
          escapeHtml(origin) +
          "</code>: it reports its events as they happen, and its session shows on the " +
          '<a href="#sessions">Sessions</a> page marked live, with where it came from.</p>' +
          '<div id="connect-ways" class="connect-ways">' +
          connectWays(origin).map(wayCard).join("") +
          "</div>"
      );
    },

    mount() {
      byId("connect-ways").addEventListener("click", (event) => {
        const button = event.target.closest("button[data-copy]");
        if (button) copySnippet(button);
      });
    },
  };

  // Copies the snippet beside the button; without a clipboard to write to,
  // selects its text for the keyboard to copy.
  function copySnippet(button) {
    const code = button.closest(".snippet").querySelector("code");
    const done = () => flash(button, "Copied");
    const select = () => {
      selectText(code);
      flash(button, "Selected");
    };
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(code.textContent).then(done, select);
    } else {
      select();
    }
  }

  function selectText(element) {
    const range = document.createRange();
    range.selectNodeContents(element);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }

  // Shows what the button did for a moment.
  function flash(button, label) {
    button.textContent = label;
    window.setTimeout(() => {
      button.textContent = "Copy";
    }, COPIED_MS);
  }

  // ---- live --------------------------------------------------------------

  const HEALTH_GAUGES = [
    "Token",
    "Latency",
    "Cost",
    "Accuracy",
    "Security",
    "Reliability",
    "Context",
    "Orch",
    "Compliance",
  ];

  const livePage = {
    render(params) {
      const id = params.get("id");
      if (!id) {
        return card(
          "Live Session",
          "<p>Pick a session on the <a href=\"#sessions\">Sessions</a> page, or start one on the " +
            '<a href="#run">Run</a> page, to follow its events here.</p>' +
            '<p>To follow an agent that runs elsewhere, <a href="#connect">connect it</a> to ' +
            "this server first.</p>"
        );
      }
      return (
        '<section class="card live-header">' +
        "<h2>Session: <code>" +
        escapeHtml(id.slice(0, 12)) +
        "</code></h2>" +
        '<span class="live-state">connected</span>' +
        '<a href="' +
        sessionHref(id) +
        '">Timeline</a>' +
        '<div class="actions">' +
        '<button type="button" id="live-pause" class="warn">Pause</button>' +
        '<button type="button" id="live-resume" class="success">Resume</button>' +
        "</div></section>" +
        '<div class="live-layout">' +
        card(
          "Event Stream",
          '<div id="event-stream" class="event-stream" aria-live="polite">' +
            '<div class="event-line muted" data-placeholder="true">Waiting for events...</div>' +
            "</div>"
        ) +
        card(
          "Health",
          HEALTH_GAUGES.map((label) => gauge(label, 1)).join("") +
            "<h3>Detections</h3>" +
            '<ul id="live-detections" class="findings"><li class="muted">None yet</li></ul>' +
            "<h3>Interventions</h3>" +
            '<ul id="interventions" class="interventions"><li>None yet</li></ul>',
          "health-panel"
        ) +
        "</div>"
      );
    },

    mount(params) {
      if (!params.get("id")) return;
      byId("live-pause").addEventListener("click", () => live.send("pause"));
      byId("live-resume").addEventListener("click", () => live.send("resume"));
    },
  };

  // Severities as the server names them, and the class each is shown with.
  const SEVERITY_CLASSES = {
    info: "severity-info",
    warning: "severity-warning",
    error: "severity-error",
    critical: "severity-critical",
  };

  function severityClass(severity) {
    const known = SEVERITY_CLASSES[text(severity).toLowerCase()];
    return known || "severity-info";
  }

  function isFinding(message) {
    return Boolean(message) && message.event === "detection";
  }

  // "secret_leak [Critical]: ..." for a finding the harness reported.
  function findingText(finding) {
    return text(finding.kind) + " [" + text(finding.severity) + "]: " + text(finding.message);
  }

  function usageText(message) {
    return (
      "$ tokens in " +
      text(message.input) +
      ", out " +
      text(message.output) +
      (message.model ? " (" + text(message.model) + ")" : "")
    );
  }

  // The line an incoming live message becomes: its text and its kind (the
  // class that colours it).
  function liveEventLine(message) {
    if (isFinding(message)) return { text: "!! " + findingText(message), kind: "finding" };
    switch (message && message.type) {
      case "thinking_start":
        return { text: "D Thinking...", kind: "thinking" };
      case "thinking_delta":
        return { text: "D " + text(message.text), kind: "thinking" };
      case "token_usage":
        return { text: usageText(message), kind: "usage" };
      case "output_complete":
        return { text: text(message.content), kind: "output" };
      case "tool_call_start":
        return {
          text: "> " + text(message.tool) + ": " + JSON.stringify(message.args),
          kind: "tool-call",
        };
      case "tool_call_end":
        return { text: "< " + text(message.tool) + " done", kind: "tool-call" };
      case "output_delta":
        return { text: text(message.text), kind: "output" };
      case "completed":
        return { text: "OK Completed: " + text(message.summary), kind: "output" };
      case "failed":
        return { text: "XX Failed: " + text(message.error), kind: "detection" };
      case "started":
        return { text: ">> Started: " + text(message.task), kind: "thinking" };
      default:
        return { text: JSON.stringify(message), kind: "" };
    }
  }

  // The live connection's handler: appends the message's line to the stream
  // of the live page, if that page is shown.
  function showLiveEvent(message) {
    const stream = byId("event-stream");
    if (!stream) return;
    const placeholder = stream.querySelector("[data-placeholder]");
    if (placeholder) placeholder.remove();
    const line = liveEventLine(message);
    const element = document.createElement("div");
    element.className = line.kind ? "event-line " + line.kind : "event-line";
    if (isFinding(message)) element.classList.add(severityClass(message.severity));
    element.textContent = line.text;
    stream.appendChild(element);
    while (stream.children.length > MAX_STREAM_LINES) stream.firstElementChild.remove();
    stream.scrollTop = stream.scrollHeight;
    if (isFinding(message)) listFinding(byId("live-detections"), message);
  }

  // Adds a finding to a list of them, newest first, at most MAX_STREAM_LINES.
  function listFinding(holder, finding) {
    if (!holder) return;
    const placeholder = holder.querySelector(".muted");
    if (placeholder) placeholder.remove();
    const item = document.createElement("li");
    item.className = severityClass(finding.severity);
    const kind = document.createElement("strong");
    kind.textContent = text(finding.kind);
    const severity = document.createElement("span");
    severity.className = "severity";
    severity.textContent = text(finding.severity);
    const said = document.createElement("div");
    said.textContent = text(finding.message);
    item.append(kind, " ", severity, said);
    holder.prepend(item);
    while (holder.children.length > MAX_STREAM_LINES) holder.lastElementChild.remove();
  }

  // ---- session -----------------------------------------------------------

  // The cost estimate's prices in US dollars per million tokens: the cost
  // observer's rates, one for every model; cache reads and writes unpriced.
  const INPUT_PRICE = 3.0;
  const OUTPUT_PRICE = 15.0;
  const TOKENS_PER_PRICE = 1000000;
  // The session view redraws at most this often while events arrive, and
  // once more when they have stopped for a while (a batch's events reach the
  // listeners just before the session's record holds them).
  const TIMELINE_REFRESH_MS = 250;
  const TIMELINE_SETTLE_MS = 1000;
  const MAX_EVENT_ROWS = 200;
  const MAX_TITLE_TEXT = 300;
  const FINISHED = ["completed", "failed", "cancelled"];

  // The findings of the session the live connection follows, each with the
  // time of the event it came right after. The server sends them only as they
  // happen and keeps their count alone, so they are gathered here, whichever
  // page is shown, for the session view's timeline.
  const followed = {
    id: null,
    findings: [],
    lastEventAt: null,
    refreshTimer: null,
    settleTimer: null,
  };

  function remember(message) {
    if (followed.id !== live.sessionId) {
      followed.id = live.sessionId;
      followed.findings = [];
      followed.lastEventAt = null;
    }
    if (isFinding(message)) {
      followed.findings.push({ finding: message, at: followed.lastEventAt });
      if (followed.findings.length > MAX_STREAM_LINES * 5) followed.findings.shift();
    } else if (message && message.type && message.timestamp) {
      followed.lastEventAt = message.timestamp;
    }
  }

  function findingsOf(id) {
    return followed.id === id ? followed.findings : [];
  }

  // The live connection's handler on every page.
  function onLiveMessage(message) {
    remember(message);
    showLiveEvent(message);
    const id = live.sessionId;
    if (!sessionViewShown(id)) return;
    if (message && message.event === "subscribed") {
      fill("session-following", "following live");
    } else if (isFinding(message) || (message && message.type)) {
      refreshSessionViewSoon(id);
    }
  }

  function sessionViewShown(id) {
    const view = byId("session-view");
    return Boolean(view) && view.dataset.session === id;
  }

  function refreshSessionViewSoon(id) {
    const refresh = () =>
      loadSessionView(id).catch(() => {
        // The next event tries again.
      });
    if (followed.settleTimer !== null) window.clearTimeout(followed.settleTimer);
    followed.settleTimer = window.setTimeout(() => {
      followed.settleTimer = null;
      refresh();
    }, TIMELINE_SETTLE_MS);
    if (followed.refreshTimer !== null) return;
    followed.refreshTimer = window.setTimeout(() => {
      followed.refreshTimer = null;
      refresh();
    }, TIMELINE_REFRESH_MS);
  }

  const sessionPage = {
    tab: "sessions",

    render(params) {
      const id = params.get("id");
      if (!id) {
        return card(
          "Session",
          '<p>Pick a session on the <a href="#sessions">Sessions</a> page to see its timeline.</p>'
        );
      }
      return (
        '<section class="card session-header" id="session-view" data-session="' +
        escapeHtml(id) +
        '">' +
        "<h2>Session: <code>" +
        escapeHtml(id.slice(0, 12)) +
        "</code></h2>" +
        '<span id="session-following" class="live-state"></span>' +
        '<a href="' +
        liveHref(id) +
        '">Live</a>' +
        '<div id="session-summary" class="session-summary muted">' +
        LOADING +
        "</div></section>" +
        card(
          "Timeline",
          '<div id="session-timeline" class="timeline">' +
            LOADING +
            "</div>" +
            '<p class="muted small-print">Tokens are the input and output tokens of the ' +
            "agent's usage reports; the cost is estimated from them at $" +
            INPUT_PRICE +
            " per million input and $" +
            OUTPUT_PRICE +
            " per million output tokens. Detections are drawn as they arrive while the " +
            "dashboard follows the session; the server keeps only their count.</p>"
        ) +
        card("Events", table(["Time", "Type", "Agent", "Detail"], "session-events", LOADING))
      );
    },

    mount(params) {
      const id = params.get("id");
      if (!id) return;
      loadLater(async () => {
        const session = await loadSessionView(id);
        const running = session && session.live && FINISHED.indexOf(session.status) < 0;
        if (!running || !sessionViewShown(id)) return;
        if (live.sessionId === id) fill("session-following", "following live");
        else live.connect(id, onLiveMessage);
      });
    },
  };

  // Milliseconds since the epoch of an RFC 3339 UTC time as the server writes
  // it (any fraction of a second, then Z or an offset); NaN for anything else.
  function parseTime(value) {
    const match = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d+))?(Z|[+-]\d\d:\d\d)$/.exec(
      text(value)
    );
    if (!match) return NaN;
    const whole = Date.UTC(+match[1], +match[2] - 1, +match[3], +match[4], +match[5], +match[6]);
    const fraction = match[7] ? Number("0." + match[7]) * 1000 : 0;
    let offset = 0;
    if (match[8] !== "Z") {
      const sign = match[8].charAt(0) === "-" ? -1 : 1;
      offset = sign * (Number(match[8].slice(1, 3)) * 60 + Number(match[8].slice(4, 6))) * 60000;
    }
    return whole + fraction - offset;
  }

  function countOf(value) {
    const number = Number(value);
    return Number.isFinite(number) && number > 0 ? number : 0;
  }

  function formatCount(value) {
    return Math.round(value).toLocaleString("en-US");
  }

  function formatCost(value) {
    return "$" + value.toFixed(4);
  }

  // A time on a line `span` seconds long, precise enough to tell its ticks
  // apart: milliseconds below a second.
  function formatSeconds(value, span) {
    const [amount, whole, unit] =
      span < 1 ? [value * 1000, span * 1000, " ms"] : [value, span, " s"];
    return amount.toFixed(whole < 2 ? 2 : whole < 20 ? 1 : 0) + unit;
  }

  // The session's events on one time line, in time order (an agent may
  // report them out of order): each event's offset from the first (seconds)
  // and the running totals of tokens and estimated cost.
  function timelineOf(events) {
    const points = [];
    list(events).forEach((event) => {
      const at = parseTime(event && event.timestamp);
      if (Number.isFinite(at)) points.push({ at: at, event: event });
    });
    points.sort((a, b) => a.at - b.at);
    const start = points.reduce((least, point) => Math.min(least, point.at), Infinity);
    const end = points.reduce((most, point) => Math.max(most, point.at), -Infinity);
    const totals = { input: 0, output: 0, cost: 0 };
    const usage = [];
    points.forEach((point) => {
      point.offset = (point.at - start) / 1000;
      if (point.event.type !== "token_usage") return;
      const input = countOf(point.event.input);
      const output = countOf(point.event.output);
      totals.input += input;
      totals.output += output;
      totals.cost += (input * INPUT_PRICE + output * OUTPUT_PRICE) / TOKENS_PER_PRICE;
      usage.push({ offset: point.offset, tokens: totals.input + totals.output, cost: totals.cost });
    });
    return {
      points: points,
      start: start,
      span: points.length && end > start ? (end - start) / 1000 : 1,
      usage: usage,
      totals: totals,
    };
  }

  // The kind of mark an event gets, by its type.
  function eventCategory(type) {
    const name = text(type);
    if (name.indexOf("thinking") === 0) return "thinking";
    if (name.indexOf("tool_call") === 0) return "tool";
    if (name.indexOf("output") === 0) return "output";
    if (name.indexOf("message") === 0) return "message";
    if (name === "token_usage") return "usage";
    if (name === "completed" || name === "started") return "end";
    if (name === "failed") return "failed";
    return "other";
  }

  function clipped(value) {
    const whole = text(value);
    return whole.length > MAX_TITLE_TEXT ? whole.slice(0, MAX_TITLE_TEXT) + "..." : whole;
  }

  // The chart's frame, in SVG user units.
  const CHART = {
    width: 760,
    left: 78,
    right: 86,
    top: 16,
    plotBottom: 166,
    eventsLane: 180,
    findingsLane: 204,
    axis: 222,
  };

  // The timeline as an inline SVG chart: the running totals of tokens (left
  // axis) and estimated cost (right axis) over the seconds since the first
  // event, a lane with a mark per event and one with a mark per detection.
  // Every text is escaped; each mark's <title> is its tooltip.
  function timelineSvg(events, findings) {
    const line = timelineOf(events);
    if (line.points.length === 0) {
      return '<p class="timeline-empty muted">No events recorded yet.</p>';
    }
    const plotRight = CHART.width - CHART.right;
    const span = line.span;
    const x = (offset) =>
      CHART.left + (Math.max(0, Math.min(span, offset)) / span) * (plotRight - CHART.left);
    const maxTokens = line.usage.length ? line.usage[line.usage.length - 1].tokens : 0;
    const maxCost = line.totals.cost;
    const y = (value, max) =>
      CHART.plotBottom - (max > 0 ? value / max : 0) * (CHART.plotBottom - CHART.top);
    const parts = [];
    const label = (px, py, anchor, className, content) =>
      '<text x="' +
      px.toFixed(1) +
      '" y="' +
      py.toFixed(1) +
      '" text-anchor="' +
      anchor +
      '" class="' +
      className +
      '">' +
      escapeHtml(content) +
      "</text>";

    // Axes, grid and their labels.
    parts.push(
      '<line class="tl-axis" x1="' + CHART.left + '" y1="' + CHART.top + '" x2="' + CHART.left +
        '" y2="' + CHART.axis + '"/>',
      '<line class="tl-axis" x1="' + plotRight + '" y1="' + CHART.top + '" x2="' + plotRight +
        '" y2="' + CHART.plotBottom + '"/>',
      '<line class="tl-axis" x1="' + CHART.left + '" y1="' + CHART.axis + '" x2="' + plotRight +
        '" y2="' + CHART.axis + '"/>'
    );
    [0, 0.5, 1].forEach((share) => {
      const py = y(share, 1);
      parts.push(
        '<line class="tl-grid" x1="' + CHART.left + '" y1="' + py.toFixed(1) + '" x2="' +
          plotRight + '" y2="' + py.toFixed(1) + '"/>'
      );
      if (maxTokens > 0 || share === 0) {
        parts.push(label(CHART.left - 6, py + 4, "end", "tl-tick tl-tokens-tick",
                         formatCount(share * maxTokens)));
        parts.push(label(plotRight + 6, py + 4, "start", "tl-tick tl-cost-tick",
                         formatCost(share * maxCost)));
      }
    });
    [0, 0.25, 0.5, 0.75, 1].forEach((share) => {
      const px = x(share * span);
      parts.push(
        '<line class="tl-axis" x1="' + px.toFixed(1) + '" y1="' + CHART.axis + '" x2="' +
          px.toFixed(1) + '" y2="' + (CHART.axis + 4) + '"/>',
        label(px, CHART.axis + 16, "middle", "tl-tick tl-time-tick",
              formatSeconds(share * span, span))
      );
    });
    const middle = (CHART.top + CHART.plotBottom) / 2;
    parts.push(
      label(CHART.left + (plotRight - CHART.left) / 2, CHART.axis + 34, "middle", "tl-axis-title",
            "Time since the first event"),
      '<text class="tl-axis-title" text-anchor="middle" transform="translate(16 ' + middle +
        ') rotate(-90)">Tokens</text>',
      '<text class="tl-axis-title" text-anchor="middle" transform="translate(' +
        (CHART.width - 12) + " " + middle + ') rotate(90)">Est. cost (USD)</text>',
      label(CHART.left - 6, CHART.eventsLane + 11, "end", "tl-lane", "Events"),
      label(CHART.left - 6, CHART.findingsLane + 4, "end", "tl-lane", "Detections")
    );

    // The running totals as steps: flat until the next usage report.
    if (line.usage.length === 0) {
      parts.push(label(CHART.left + (plotRight - CHART.left) / 2, middle, "middle",
                       "tl-note", "No token usage reported"));
    } else {
      const steps = (member, max) => {
        let path = "M" + CHART.left + " " + y(0, max).toFixed(1);
        line.usage.forEach((report) => {
          path += " H" + x(report.offset).toFixed(1) + " V" + y(report[member], max).toFixed(1);
        });
        return path + " H" + plotRight;
      };
      parts.push(
        '<path class="tl-tokens" d="' + steps("tokens", maxTokens) + '"><title>' +
          escapeHtml(formatCount(maxTokens) + " tokens in all") + "</title></path>",
        '<path class="tl-cost" d="' + steps("cost", maxCost) + '"><title>' +
          escapeHtml(formatCost(maxCost) + " estimated in all") + "</title></path>"
      );
    }

    // A mark per event, coloured by its kind.
    line.points.forEach((point) => {
      const event = point.event;
      parts.push(
        '<rect class="tl-event tl-' + eventCategory(event.type) + '" x="' +
          (x(point.offset) - 1.5).toFixed(1) + '" y="' + CHART.eventsLane +
          '" width="3" height="14"><title>' +
          escapeHtml(formatSeconds(point.offset, span) + " " + text(event.type) + ": " +
                     clipped(liveEventLine(event).text)) +
          "</title></rect>"
      );
    });

    // A mark per detection, at the time of the event it followed.
    if (list(findings).length === 0) {
      parts.push(label(CHART.left + 8, CHART.findingsLane + 4, "start", "tl-note",
                       "none seen while following"));
    }
    list(findings).forEach((entry) => {
      const at = parseTime(entry.at);
      const offset = Number.isFinite(at) ? (at - line.start) / 1000 : span;
      parts.push(
        '<circle class="tl-finding ' + severityClass(entry.finding.severity) + '" cx="' +
          x(offset).toFixed(1) + '" cy="' + CHART.findingsLane + '" r="5"><title>' +
          escapeHtml(formatSeconds(Math.max(0, offset), span) + " " +
                     clipped(findingText(entry.finding))) +
          "</title></circle>"
      );
    });

    return (
      '<svg class="timeline-chart" viewBox="0 0 ' + CHART.width + " " + (CHART.axis + 44) +
        '" role="img" aria-label="Timeline of the session: tokens, estimated cost, events and ' +
        'detections over time">' +
        parts.join("") +
        "</svg>" +
        '<div class="timeline-legend">' +
        '<span class="key key-tokens">Tokens</span>' +
        '<span class="key key-cost">Est. cost</span>' +
        '<span class="key key-event">Event</span>' +
        '<span class="key key-finding">Detection</span>' +
        "</div>"
    );
  }

  function eventRows(events, span, start) {
    const shown = list(events).slice(-MAX_EVENT_ROWS);
    if (shown.length === 0) return singleRow(4, "No events");
    return shown
      .map((event) => {
        const at = parseTime(event && event.timestamp);
        const known = Number.isFinite(at) && Number.isFinite(start);
        const when = known ? formatSeconds((at - start) / 1000, span) : "";
        const line = liveEventLine(event);
        return (
          '<tr><td class="num">' +
          escapeHtml(when) +
          "</td><td><code>" +
          escapeHtml(event && event.type) +
          "</code></td><td>" +
          escapeHtml(event && (event.agent_id || event.from)) +
          '</td><td class="event-detail ' +
          escapeHtml(line.kind) +
          '">' +
          escapeHtml(clipped(line.text)) +
          "</td></tr>"
        );
      })
      .join("");
  }

  function sessionSummary(session, line, findings) {
    const result = session.result;
    const detections = result ? count(result, "detection_count") : findings.length;
    const tokens = line.totals.input + line.totals.output;
    return (
      '<p class="session-task" title="Task">' +
      escapeHtml(session.task) +
      "</p>" +
      "<p>" +
      badge(session.status) +
      liveMarks(session) +
      ' <span class="muted">' +
      escapeHtml("agent " + text(session.agent_type) + ", preset " + text(session.preset)) +
      "</span></p>" +
      '<div class="stats-grid" id="session-stats">' +
      statCard(text(session.event_count === undefined ? "-" : session.event_count), "Events") +
      statCard(formatCount(tokens), "Tokens", "blue") +
      statCard(formatCost(line.totals.cost), "Est. cost", "green") +
      statCard(text(detections), "Detections", "red") +
      "</div>" +
      '<p class="muted">' +
      escapeHtml(
        "Tokens in " + formatCount(line.totals.input) + ", out " + formatCount(line.totals.output)
      ) +
      "</p>"
    );
  }

  // Loads the session and its recorded events and draws them, if its view is
  // still shown; answers the session.
  async function loadSessionView(id) {
    const [session, audit] = await Promise.all([api.getSession(id), api.sessionAudit(id)]);
    if (!sessionViewShown(id)) return null;
    if (session.error) {
      fill("session-summary", '<div class="notice error">' + escapeHtml(session.error) + "</div>");
      fill("session-timeline", '<p class="timeline-empty muted">No events recorded.</p>');
      fill("session-events", singleRow(4, "No events"));
      return null;
    }
    const events = list(audit.events);
    const findings = findingsOf(id);
    const line = timelineOf(events);
    const summary = fill("session-summary", sessionSummary(session, line, findings));
    if (summary) summary.classList.remove("muted");
    if (FINISHED.indexOf(session.status) >= 0) fill("session-following", "");
    fill("session-timeline", timelineSvg(events, findings));
    fill("session-events", eventRows(events, line.span, line.start));
    return session;
  }

  // ---- audit -------------------------------------------------------------

  const auditPage = {
    render() {
      return card(
        "Audit Explorer",
        "<p>Every session keeps an audit trail of what its harness saw and did. Choose a session " +
          'on the <a href="#sessions">Sessions</a> page to explore it.</p>'
      );
    },
  };

  // ---- compliance --------------------------------------------------------

  const compliancePage = {
    render() {
      return card(
        "Compliance Reports",
        '<div class="form-row">' +
          '<div><label for="compliance-framework">Framework</label>' +
          '<select id="compliance-framework"><option value="">' +
          LOADING +
          "</option></select></div>" +
          '<div><label for="compliance-session">Session</label>' +
          '<select id="compliance-session"><option value="">Select...</option></select></div>' +
          '<div><button type="button" id="compliance-generate">Generate</button></div>' +
          "</div>" +
          '<div id="compliance-report"></div>'
      );
    },

    mount() {
      byId("compliance-generate").addEventListener("click", generateReport);
      loadLater(async () => {
        const frameworks = await api.complianceFrameworks();
        fill(
          "compliance-framework",
          options(list(frameworks.frameworks).map((entry) => ({ value: entry.id, label: entry.name })))
        );
        const answer = await api.listSessions();
        fill(
          "compliance-session",
          options(
            [{ value: "", label: "Select..." }].concat(
              list(answer.sessions).map((session) => ({
                value: session.id,
                label: text(session.id).slice(0, 8) + " - " + text(session.task).slice(0, 30),
              }))
            )
          )
        );
      });
    },
  };

  function checkRow(result) {
    const check = (result && result.check) || {};
    return (
      "<tr><td><code>" +
      escapeHtml(check.id) +
      "</code></td><td>" +
      escapeHtml(check.requirement) +
      "</td><td>" +
      (result && result.passed
        ? '<span class="badge badge-completed">PASS</span>'
        : '<span class="badge badge-failed">FAIL</span>') +
      "</td></tr>"
    );
  }

  async function generateReport() {
    const framework = byId("compliance-framework").value;
    const sessionId = byId("compliance-session").value || "unknown";
    try {
      const report = await api.complianceReport(framework, sessionId);
      fill(
        "compliance-report",
        '<div class="notice">' +
          "<h3>Report: " +
          escapeHtml(report.framework || framework) +
          "</h3>" +
          "<p>Compliant: " +
          (report.overall_compliant ? '<strong class="yes">YES</strong>' : '<strong class="no">NO</strong>') +
          "</p>" +
          '<div class="table-wrap"><table><thead><tr><th>ID</th><th>Requirement</th><th>Passed</th></tr></thead><tbody>' +
          list(report.checks).map(checkRow).join("") +
          "</tbody></table></div></div>"
      );
    } catch (error) {
      fill("compliance-report", '<div class="notice error">Error: ' + escapeHtml(errorText(error)) + "</div>");
    }
  }

  // ---- skills ------------------------------------------------------------

  const skillsPage = {
    render() {
      return card("Skills", '<div id="skills-list" class="grid grid-2">' + LOADING + "</div>");
    },

    mount() {
      loadLater(async () => {
        const answer = await api.skills();
        fill(
          "skills-list",
          list(answer.skills)
            .map(
              (skill) =>
                '<div class="card"><h3>' +
                escapeHtml(skill.name) +
                ' <span class="muted">v' +
                escapeHtml(skill.version) +
                "</span></h3><p>" +
                escapeHtml(skill.description) +
                '</p><small class="muted">' +
                escapeHtml("Obs: " + joined(skill.observers, ", ") + " | Det: " + joined(skill.detectors, ", ")) +
                "</small></div>"
            )
            .join("")
        );
      });
    },
  };

  // ---- mcp ---------------------------------------------------------------

  const mcpPage = {
    render() {
      return card(
        "MCP Servers",
        table(["Name", "Transport", "Endpoint"], "mcp-body", LOADING) +
          '<form id="mcp-form" class="form-row">' +
          '<div><label for="mcp-name">Name</label><input id="mcp-name" required></div>' +
          '<div><label for="mcp-transport">Transport</label><select id="mcp-transport">' +
          options(["stdio", "sse", "http"].map((name) => ({ value: name, label: name }))) +
          "</select></div>" +
          '<div><label for="mcp-endpoint">Endpoint</label>' +
          '<input id="mcp-endpoint" placeholder="command or URL"></div>' +
          '<div><button type="submit">Add</button></div>' +
          "</form>"
      );
    },

    mount() {
      byId("mcp-form").addEventListener("submit", async (event) => {
        event.preventDefault();
        const name = byId("mcp-name").value;
        if (!name) return;
        try {
          await api.addMcpServer(name, byId("mcp-transport").value, byId("mcp-endpoint").value);
        } catch (ignored) {
          // Re-rendering shows the registry as the server has it.
        }
        route();
      });
      loadLater(async () => {
        const answer = await api.mcpServers();
        const servers = list(answer.servers);
        fill(
          "mcp-body",
          servers.length === 0
            ? singleRow(3, "No servers")
            : servers
                .map(
                  (server) =>
                    "<tr><td>" +
                    escapeHtml(server.name) +
                    "</td><td>" +
                    escapeHtml(server.transport) +
                    "</td><td><code>" +
                    escapeHtml(server.endpoint) +
                    "</code></td></tr>"
                )
                .join("")
        );
      });
    },
  };

  // ---- export ------------------------------------------------------------

  const exportPage = {
    render() {
      return card("Export Targets", '<div id="export-list" class="grid grid-3">' + LOADING + "</div>");
    },

    mount() {
      loadLater(async () => {
        const answer = await api.exportConfigs();
        fill(
          "export-list",
          list(answer.configs)
            .map(
              (config) =>
                '<div class="card"><h3>' +
                escapeHtml(config.target) +
                '</h3><p class="' +
                (config.enabled ? "yes" : "muted") +
                '">Enabled: ' +
                escapeHtml(config.enabled) +
                "</p></div>"
            )
            .join("")
        );
      });
    },
  };

  // ---- marketplace -------------------------------------------------------

  const marketplacePage = {
    render() {
      return card(
        "Marketplace",
        '<form id="market-form" class="form-row">' +
          '<div><label for="market-query">Search plug-ins</label>' +
          '<input id="market-query" type="search" placeholder="name or keyword"></div>' +
          '<div><button type="submit">Search</button></div>' +
          "</form>" +
          '<p id="market-result" class="muted">Registry connection needed</p>'
      );
    },

    mount() {
      byId("market-form").addEventListener("submit", async (event) => {
        event.preventDefault();
        try {
          const answer = await api.marketplaceSearch(byId("market-query").value);
          fill("market-result", "Results: " + escapeHtml(answer.total === undefined ? 0 : answer.total));
        } catch (error) {
          fill("market-result", "Error: " + escapeHtml(errorText(error)));
        }
      });
    },
  };

  // ---- cloud -------------------------------------------------------------

  const cloudPage = {
    render() {
      return card("Cloud", '<div id="cloud-list" class="grid grid-3">' + LOADING + "</div>");
    },

    mount() {
      loadLater(async () => {
        const answer = await api.cloudProviders();
        fill(
          "cloud-list",
          list(answer.providers)
            .map(
              (provider) =>
                '<div class="card"><h3>' +
                escapeHtml(text(provider.name).toUpperCase()) +
                "</h3><p>Status: " +
                escapeHtml(provider.status) +
                '</p><p class="muted">Regions: ' +
                escapeHtml(joined(provider.regions, ", ")) +
                "</p></div>"
            )
            .join("")
        );
      });
    },
  };

  // ---- analytics ---------------------------------------------------------

  const analyticsPage = {
    render() {
      return card("Analytics", '<div id="analytics-stats" class="stats-grid">' + LOADING + "</div>");
    },

    mount() {
      loadLater(async () => {
        const overview = await api.analyticsOverview();
        const figure = (member) => (overview[member] === undefined ? 0 : overview[member]);
        fill(
          "analytics-stats",
          statCard(figure("total_sessions"), "Sessions") +
            statCard(figure("completed"), "Completed", "green") +
            statCard(figure("running"), "Running", "yellow") +
            statCard(figure("failed"), "Failed", "red")
        );
      });
    },
  };

  // ---- meta --------------------------------------------------------------

  const metaPage = {
    render() {
      return card(
        "Meta-Harness",
        '<p id="meta-weaknesses">' + LOADING + '</p><p class="muted">Needs 20+ completed sessions.</p>'
      );
    },

    mount() {
      loadLater(async () => {
        const answer = await api.metaWeaknesses();
        fill("meta-weaknesses", "Weaknesses: " + escapeHtml(answer.total));
      });
    },
  };

  // ---- auth --------------------------------------------------------------

  const authPage = {
    render() {
      return card("Authentication", '<p id="auth-summary">' + LOADING + "</p>");
    },

    mount() {
      loadLater(async () => {
        const config = await api.authConfig();
        fill(
          "auth-summary",
          escapeHtml(
            "SSO: " +
              yesNo(config.sso) +
              " | MFA: " +
              yesNo(config.mfa_required) +
              " | Providers: " +
              joined(config.providers, ", ")
          )
        );
      });
    },
  };

  // ---- admin -------------------------------------------------------------

  const adminPage = {
    render() {
      return (
        '<div class="grid grid-2">' +
        card(
          "API Keys",
          '<form id="key-form" class="form-row">' +
            '<div><label for="key-name">Name</label><input id="key-name" required></div>' +
            '<div><label for="key-scopes">Scopes</label>' +
            '<input id="key-scopes" placeholder="read,write"></div>' +
            '<div><button type="submit">Create</button></div>' +
            "</form>" +
            '<div id="key-created"></div>' +
            table(["Name", "Key", "Scopes"], "keys-body", LOADING)
        ) +
        card("Quotas", table(["Type", "Limit", "Current", "Hard limit"], "quotas-body", LOADING)) +
        "</div>"
      );
    },

    mount() {
      byId("key-form").addEventListener("submit", (event) => {
        event.preventDefault();
        createKey();
      });
      loadLater(loadKeys);
      loadLater(async () => {
        const answer = await api.quotas();
        fill(
          "quotas-body",
          list(answer.quotas)
            .map(
              (quota) =>
                "<tr><td>" +
                escapeHtml(quota.type) +
                '</td><td class="num">' +
                escapeHtml(quota.limit) +
                '</td><td class="num">' +
                escapeHtml(quota.current) +
                "</td><td>" +
                yesNo(quota.is_hard_limit) +
                "</td></tr>"
            )
            .join("")
        );
      });
    },
  };

  async function loadKeys() {
    const answer = await api.apiKeys();
    const keys = list(answer.keys);
    fill(
      "keys-body",
      keys.length === 0
        ? singleRow(3, "No keys")
        : keys
            .map(
              (key) =>
                "<tr><td>" +
                escapeHtml(key.name) +
                "</td><td><code>" +
                escapeHtml(text(key.key).slice(0, 16) + "...") +
                "</code></td><td>" +
                escapeHtml(joined(key.scopes, ",")) +
                "</td></tr>"
            )
            .join("")
    );
  }

  async function createKey() {
    const name = byId("key-name").value;
    const scopes = byId("key-scopes")
      .value.split(",")
      .map((scope) => scope.trim())
      .filter((scope) => scope !== "");
    try {
      const answer = await api.createApiKey(name, scopes);
      const created = answer.key || {};
      // The list shows only the start of each key: this is the one moment the
      // whole key can be copied.
      fill(
        "key-created",
        '<div class="notice success"><div>Created key <strong>' +
          escapeHtml(created.name) +
          "</strong>: <code>" +
          escapeHtml(created.key) +
          '</code></div><div class="muted">Copy it now; the list shows only its beginning.</div></div>'
      );
      await loadKeys();
    } catch (error) {
      fill("key-created", '<div class="notice error">Error: ' + escapeHtml(errorText(error)) + "</div>");
    }
  }

  // ---- settings ----------------------------------------------------------

  const settingsPage = {
    render() {
      return card(
        "Settings",
        '<div id="settings-server">' +
          LOADING +
          "</div>" +
          '<p class="muted">The dashboard talks to the server it was loaded from, at <code>' +
          escapeHtml(window.location.host) +
          "</code>. Sessions and settings live in the server's memory until it stops.</p>"
      );
    },

    mount() {
      loadLater(async () => {
        const status = await api.status();
        fill(
          "settings-server",
          '<div class="stats-grid">' +
            statCard(text(status.version), "Version") +
            statCard(text(status.uptime_secs) + " s", "Uptime") +
            statCard(text(status.requests), "Health checks", "green") +
            "</div>"
        );
      });
    },
  };

  const pages = {
    run: runPage,
    sessions: sessionsPage,
    live: livePage,
    session: sessionPage,
    connect: connectPage,
    audit: auditPage,
    compliance: compliancePage,
    skills: skillsPage,
    mcp: mcpPage,
    export: exportPage,
    marketplace: marketplacePage,
    cloud: cloudPage,
    analytics: analyticsPage,
    meta: metaPage,
    auth: authPage,
    admin: adminPage,
    settings: settingsPage,
  };

  // ======================================================================
  // Start-up
  // ======================================================================

  function start() {
    const indicator = byId("server-status");
    api.health().then(
      () => {
        indicator.textContent = "OK";
        indicator.className = "server-status ok";
      },
      () => {
        indicator.textContent = "ERR";
        indicator.className = "server-status err";
      }
    );
    startRouter();
    api.harness().then(
      (harness) => window.setTimeout(() => fillRunSelectors(harness), SELECTOR_FILL_DELAY_MS),
      () => {
        // Without the harness description the selectors keep their "solo".
      }
    );
  }

  // A small window into the page's parts, for the browser console and tests.
  window.KeltoDashboard = Object.freeze({
    api: api,
    live: live,
    parseHash: parseHash,
    escapeHtml: escapeHtml,
    components: Object.freeze({
      gauge: gauge,
      gaugeLevel: gaugeLevel,
      badge: badge,
      statCard: statCard,
    }),
    liveEventLine: liveEventLine,
    showLiveEvent: showLiveEvent,
    parseTime: parseTime,
    timelineSvg: timelineSvg,
  });

  start();
})();
