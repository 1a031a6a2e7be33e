// Shared fixture for the page tests: Debian's Chromium driven by playwright-core, the page served
// from a local HTTP server with its build constants filled in, a scripted version server, and a
// stand-in for the window shell's API object that records every call.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const PAGE_FILE = path.resolve(here, "../../ui/index.html");
export const COMMUNITY_LINK = "https://community.example/invite/tarnovek";
export const LAUNCHER_VERSION = "1.0.0";

const CHROMIUM = process.env.TARNOVEK_CHROMIUM || "/usr/bin/chromium";

// Playwright gives every launch a fresh temporary profile (its own --user-data-dir) and removes it
// on close; it refuses the flag in args.
export function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

// Serves /index.html with the build placeholders replaced; the server base comes from the query so
// each test can point the page at its own version server (or at a closed port).
export async function startPageServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname !== "/index.html") {
      res.writeHead(404).end();
      return;
    }
    const base = url.searchParams.get("base");
    const html = fs
      .readFileSync(PAGE_FILE, "utf8")
      .replaceAll("@TARNOVEK_SERVER_BASE@", base)
      .replaceAll("@TARNOVEK_COMMUNITY_LINK@", COMMUNITY_LINK)
      .replaceAll("@TARNOVEK_LAUNCHER_VERSION@", LAUNCHER_VERSION);
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(html);
  });
  const port = await listen(server);
  return {
    origin: `http://127.0.0.1:${port}`,
    urlFor: (base) => `http://127.0.0.1:${port}/index.html?base=${encodeURIComponent(base)}`,
    close: () => new Promise((r) => server.close(r)),
  };
}

// The game's web server as far as the page sees it: /api/version answers whatever the current test
// set, with CORS unless told otherwise; `hold` keeps the reply back until release() is called.
export async function startVersionServer() {
  const state = { reply: { body: "{}" }, requests: [], held: [] };
  const server = http.createServer((req, res) => {
    state.requests.push({ method: req.method, url: req.url, headers: req.headers });
    const r = state.reply;
    const send = () => {
      const headers = { "Content-Type": r.type ?? "application/json" };
      if (r.cors !== false) headers["Access-Control-Allow-Origin"] = "*";
      if (r.cacheControl) headers["Cache-Control"] = r.cacheControl;
      res.writeHead(r.status ?? 200, headers).end(r.body);
    };
    if (r.hold) state.held.push(send);
    else send();
  });
  const port = await listen(server);
  return {
    base: `http://127.0.0.1:${port}`,
    get requests() {
      return state.requests.filter((q) => q.url === "/api/version");
    },
    set(reply) {
      state.reply = reply;
      state.requests = [];
    },
    setJson(doc, extra = {}) {
      this.set({ body: JSON.stringify(doc), ...extra });
    },
    release() {
      state.held.splice(0).forEach((send) => send());
    },
    close: () =>
      new Promise((r) => {
        server.closeAllConnections();
        server.close(r);
      }),
  };
}

// An address where nothing listens: a port the system just handed out and took back.
export async function closedBase() {
  const server = http.createServer();
  const port = await listen(server);
  await new Promise((r) => server.close(r));
  return `http://127.0.0.1:${port}`;
}

// Runs inside the page before its script, configured by the page address's fragment (which the
// page itself never reads). Replies are scripted per command: {value}, {error} or {hold} (answered
// later from the test); a list is used in order, its last entry repeating.
function installStandIn() {
  let cfg;
  try {
    cfg = JSON.parse(decodeURIComponent(location.hash.slice(1)));
  } catch {
    return;
  }
  if (cfg.api === "none") return;
  const calls = [];
  const held = [];
  const next = (table, name) => {
    const entry = table[name];
    if (!Array.isArray(entry)) return entry ?? { value: null };
    return entry.length > 1 ? entry.shift() : entry[0];
  };
  const answer = (r, name) => {
    if (r.hold) return new Promise((resolve, reject) => held.push({ name, resolve, reject }));
    if ("error" in r) return Promise.reject(new Error(r.error));
    return Promise.resolve(r.value);
  };
  window.__calls = calls;
  window.__release = (name, r) => {
    const i = held.findIndex((h) => h.name === name);
    if (i < 0) return false;
    const [h] = held.splice(i, 1);
    if ("error" in r) h.reject(new Error(r.error));
    else h.resolve(r.value);
    return true;
  };
  const win = {};
  for (const op of ["minimize", "close", "hide", "show", "setFocus", "startDragging"]) {
    win[op] = () => {
      calls.push({ name: `window.${op}`, t: performance.now() });
      return answer(next(cfg.window, op), `window.${op}`);
    };
  }
  const api = { window: win };
  // The shell's event source: the test emits through window.__emit.
  if (cfg.api !== "no-events") {
    const listeners = [];
    api.on = (event, handler) => {
      const entry = { event, handler };
      listeners.push(entry);
      return () => {
        const i = listeners.indexOf(entry);
        if (i >= 0) listeners.splice(i, 1);
      };
    };
    window.__emit = (event, detail) => {
      for (const l of listeners.filter((x) => x.event === event)) l.handler(detail);
      return listeners.length;
    };
    api.pauseInstall = () => {
      calls.push({ name: "pauseInstall", t: performance.now() });
      return answer(next(cfg.replies, "pauseInstall"), "pauseInstall");
    };
  }
  if (cfg.api !== "no-invoke") {
    api.invoke = (name, args) => {
      // Recorded as the shell would send them: JSON drops undefined members.
      calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})), t: performance.now() });
      return answer(next(cfg.replies, name), name);
    };
  }
  window.__TARNOVEK__ = api;
}

async function newTab(browser, viewport) {
  const context = await browser.newContext({ viewport: viewport ?? { width: 1000, height: 620 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  await page.addInitScript(installStandIn);
  return { context, page, errors };
}

let loads = 0;

// Opens the page. Options: base (version server address), replies, window, api ("full" | "none" |
// "no-invoke" | "no-events"), clock (a paused fake clock), viewport, fresh (a context of its own). Starting a
// renderer is the slow part of a test, so plain tests share one tab and only load the page anew;
// a fake clock cannot be taken out again, so those tests get a fresh context.
export async function openPage(browser, pageServer, opts = {}, shared = null) {
  const own = !shared || opts.clock || opts.viewport || opts.fresh;
  const tab = own ? await newTab(browser, opts.viewport) : shared;
  tab.errors.length = 0;
  if (opts.clock) {
    await tab.page.clock.install({ time: 0 });
    await tab.page.clock.pauseAt(1000);
  }
  const cfg = {
    api: opts.api ?? "full",
    replies: {
      default_game_dir: { value: "/opt/tarnovek/game" },
      get_local_version: { value: "1.0.0" },
      ...(opts.replies ?? {}),
    },
    window: opts.window ?? {},
  };
  loads += 1;
  await tab.page.goto(`${pageServer.urlFor(opts.base)}&load=${loads}#${encodeURIComponent(JSON.stringify(cfg))}`);
  return new Launcher(tab, own);
}

export class Launcher {
  constructor(tab, own) {
    this.page = tab.page;
    this.context = tab.context;
    this.errors = tab.errors;
    this.own = own;
  }

  calls(name) {
    return this.page.evaluate(
      (n) => (window.__calls ?? []).filter((c) => n === undefined || c.name === n),
      name,
    );
  }

  now() {
    return this.page.evaluate(() => performance.now());
  }

  text(selector) {
    return this.page.evaluate((s) => document.querySelector(s).textContent, selector);
  }

  html(selector) {
    return this.page.evaluate((s) => document.querySelector(s).innerHTML, selector);
  }

  // Presses a control the way a click would, without the pointer: the fake clock must not need
  // to run for the press to land.
  press(selector) {
    return this.page.evaluate((s) => document.querySelector(s).click(), selector);
  }

  // Sends an event from the stand-in shell; answers how many listeners the page has.
  emit(event, detail) {
    return this.page.evaluate(([e, d]) => window.__emit(e, d), [event, detail]);
  }

  release(name, reply) {
    return this.page.evaluate(([n, r]) => window.__release(n, r), [name, reply]);
  }

  state() {
    return this.page.evaluate(() => ({
      status: document.getElementById("status").innerHTML,
      action: document.getElementById("action").textContent,
      actionDisabled: document.getElementById("action").disabled,
      progress: document.getElementById("progress").classList.contains("show"),
      banner: document.getElementById("lupd").classList.contains("show"),
      news: document.getElementById("news").textContent,
      overlay: document.getElementById("ac-overlay").classList.contains("show"),
      acStatus: document.getElementById("ac-status").innerHTML,
      acBar: document.getElementById("ac-bar").style.width,
      acBtn: document.getElementById("ac-btn").style.display === "inline"
        ? document.getElementById("ac-btn").textContent
        : null,
    }));
  }

  // Polls from outside the page so it works with the page's clock paused.
  async until(check, what, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    let last;
    for (;;) {
      last = await check(this);
      if (last) return last;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}; last state: ${JSON.stringify(await this.state())}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  // Start-up has finished once the status leaves "Starting…" and "Checking for updates…".
  booted() {
    return this.until(async (l) => {
      const s = await l.text("#status");
      return !s.startsWith("Starting") && !s.startsWith("Checking for updates") && s;
    }, "start-up to finish");
  }

  // A shared tab leaves the page so that nothing of this test keeps running into the next.
  close() {
    return this.own ? this.context.close() : this.page.goto("about:blank");
  }
}

// One browser and both servers per test file.
export function fixture(t) {
  const env = {};
  t.before(async () => {
    env.browser = await launchBrowser();
    env.pages = await startPageServer();
    env.server = await startVersionServer();
    env.tab = await newTab(env.browser);
  });
  t.after(async () => {
    await env.browser?.close();
    await env.pages?.close();
    await env.server?.close();
  });
  env.open = (opts = {}) => openPage(env.browser, env.pages, { base: env.server.base, ...opts }, env.tab);
  return env;
}
