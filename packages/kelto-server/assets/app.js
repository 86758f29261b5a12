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
    document.querySelectorAll(".nav-tabs a").forEach((link) => {
      link.classList.toggle("active", link.dataset.page === key);
    });
    const page = pages[key];
    const content = byId("content");
    content.innerHTML = page.render(parsed.params);
    if (page.mount) page.mount(parsed.params);
    if (key === "live" && parsed.params.get("id")) {
      live.connect(parsed.params.get("id"), showLiveEvent);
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

  function card(title, body, extraClass) {
    return (
      '<section class="card' +
      (extraClass ? " " + extraClass : "") +
      '"><h2>' +
      escapeHtml(title) +
      "</h2>" +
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
      return card("Sessions", table(SESSION_COLUMNS, "sessions-body", LOADING));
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
      '<td><code title="' +
      escapeHtml(id) +
      '">' +
      escapeHtml(id.slice(0, 12)) +
      "</code></td>" +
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
            '<a href="#run">Run</a> page, to follow its events here.</p>'
        );
      }
      return (
        '<section class="card live-header">' +
        "<h2>Session: <code>" +
        escapeHtml(id.slice(0, 12)) +
        "</code></h2>" +
        '<span class="live-state">connected</span>' +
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

  // The line an incoming live message becomes: its text and its kind (the
  // class that colours it).
  function liveEventLine(message) {
    switch (message && message.type) {
      case "thinking_start":
        return { text: "D Thinking...", kind: "thinking" };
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
    element.textContent = line.text;
    stream.appendChild(element);
    while (stream.children.length > MAX_STREAM_LINES) stream.firstElementChild.remove();
    stream.scrollTop = stream.scrollHeight;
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
  });

  start();
})();
