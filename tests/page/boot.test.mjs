// Start-up: the installed version, the version document in its many shapes, and what the page
// shows for each.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { fixture, closedBase } from "./harness.mjs";

const env = fixture({ before, after });
const WELCOME = "Welcome, adventurer. Click Play to enter the realm.";
const OFFLINE = '<b class="warn">Update server unreachable — playing offline.</b> (v1.0.0)';
const READY = "Ready — <b>v1.0.0</b>";
const offerOf = (remote) => `Update available: v1.0.0 → <b>v${remote}</b>`;

describe("version document", () => {
  // reply: what the server sends; local: the installed version; expected screen after start-up.
  const rows = [
    { name: "equal versions", reply: { json: { version: "1.0.0" } }, status: READY, mode: "play" },
    { name: "trailing space differs", reply: { json: { version: "1.0.0 " } }, status: offerOf("1.0.0 "), mode: "update" },
    { name: "1.0 against 1.0.0", reply: { json: { version: "1.0" } }, status: offerOf("1.0"), mode: "update" },
    { name: "lower version still offered", reply: { json: { version: "0.9.0" } }, status: offerOf("0.9.0"), mode: "update" },
    {
      name: "nothing installed",
      local: "0.0.0",
      reply: { json: { version: "1.0.0" } },
      status: "Update available: v0.0.0 → <b>v1.0.0</b>",
      mode: "update",
    },
    { name: "number version never equal", reply: { json: { version: 1 } }, status: offerOf("1"), mode: "update" },
    { name: "empty version", reply: { json: { version: "", url: "http://x/c.zip" } }, status: READY, mode: "play" },
    { name: "neither version nor url", reply: { json: { other: 1 } }, status: READY, mode: "play" },
    {
      name: "only notes",
      reply: { json: { notes: "Server maintenance tonight." } },
      status: READY,
      mode: "play",
      news: "Server maintenance tonight.",
    },
    {
      name: "banner and update together",
      reply: { json: { version: "1.2.0", launcher: { version: "1.1.0", url: "http://x/s.exe" } } },
      status: offerOf("1.2.0"),
      mode: "update",
      banner: true,
    },
    {
      name: "banner with equal client version",
      reply: { json: { version: "1.0.0", launcher: { version: "0.9.0" } } },
      status: READY,
      mode: "play",
      banner: true,
    },
    { name: "same launcher version", reply: { json: { launcher: { version: "1.0.0" } } }, status: READY, mode: "play" },
    { name: "launcher not an object", reply: { json: { launcher: "2.0.0" } }, status: READY, mode: "play" },
    { name: "launcher version empty", reply: { json: { launcher: { version: "", url: "u" } } }, status: READY, mode: "play" },
    {
      name: "error status with a JSON body",
      reply: { json: { version: "2.0.0", notes: "from a 503" }, status: 503 },
      status: offerOf("2.0.0"),
      mode: "update",
      news: "from a 503",
    },
    { name: "404 with equal version", reply: { json: { version: "1.0.0" }, status: 404 }, status: READY, mode: "play" },
    { name: "number body", reply: { body: "42" }, status: READY, mode: "play" },
    { name: "text body", reply: { body: '"1.2.0"' }, status: READY, mode: "play" },
    { name: "list body", reply: { body: '[{"version":"9"}]' }, status: READY, mode: "play" },
    { name: "true body", reply: { body: "true" }, status: READY, mode: "play" },
    { name: "null body", reply: { body: "null" }, status: OFFLINE, mode: "play" },
    { name: "invalid JSON", reply: { body: "<html>bad gateway</html>", status: 502 }, status: OFFLINE, mode: "play" },
    { name: "no CORS permission", reply: { json: { version: "2.0.0" }, cors: false }, status: OFFLINE, mode: "play" },
    { name: "server unreachable", unreachable: true, status: OFFLINE, mode: "play" },
    // Past the 1 MiB a version document may have: not read on, as if unreadable.
    {
      name: "document larger than 1 MiB",
      reply: { json: { version: "2.0.0", notes: "n".repeat(1024 * 1024) } },
      status: OFFLINE,
      mode: "play",
    },
    {
      name: "document just under 1 MiB",
      reply: { json: { version: "2.0.0", notes: "n".repeat(1024 * 1024 - 100) } },
      status: offerOf("2.0.0"),
      mode: "update",
      news: "n".repeat(1024 * 1024 - 100),
    },
  ];

  for (const row of rows) {
    test(row.name, async () => {
      const { json, ...reply } = row.reply ?? {};
      env.server.set(json !== undefined ? { body: JSON.stringify(json), ...reply } : reply);
      const l = await env.open({
        base: row.unreachable ? await closedBase() : env.server.base,
        replies: { get_local_version: { value: row.local ?? "1.0.0" } },
      });
      try {
        await l.booted();
        const s = await l.state();
        assert.equal(s.status, row.status);
        assert.equal(s.action, row.mode === "update" ? "⬇ Update" : "▶ Play");
        assert.equal(s.actionDisabled, false);
        assert.equal(s.banner, !!row.banner);
        assert.equal(s.news, row.news ?? WELCOME);
        assert.equal(s.progress, false);
        if (!row.unreachable) assert.equal(env.server.requests.length, 1);
        assert.deepEqual(l.errors, []);
      } finally {
        await l.close();
      }
    });
  }

  test("a document that is not an object gives Update and Repair no address", async () => {
    env.server.set({ body: "[1,2]" });
    const l = await env.open();
    try {
      await l.booted();
      await l.press("#lnk-repair");
      assert.equal(await l.html("#status"), '<b class="err">No download URL configured on the server.</b>');
      assert.deepEqual(await l.calls("download_and_install"), []);
    } finally {
      await l.close();
    }
  });

  test("offline status colours its notice amber", async () => {
    const l = await env.open({ base: await closedBase() });
    try {
      await l.booted();
      const color = await l.page.evaluate(() => getComputedStyle(document.querySelector("#status b")).color);
      assert.equal(color, "rgb(232, 162, 61)");
    } finally {
      await l.close();
    }
  });

  test("request: GET of /api/version, never served from cache", async () => {
    // The reply invites caching for ten minutes; a second start must still ask the server.
    env.server.setJson({ version: "1.0.0" }, { cacheControl: "public, max-age=600" });
    const l = await env.open();
    try {
      await l.booted();
      await l.page.reload();
      await l.booted();
      const reqs = env.server.requests;
      assert.equal(reqs.length, 2);
      assert.ok(reqs.every((r) => r.method === "GET"));
    } finally {
      await l.close();
    }
  });

  test("status while the document is on its way", async () => {
    env.server.setJson({ version: "1.0.0" }, { hold: true });
    const l = await env.open({ replies: { get_local_version: { value: "0.0.0" } } });
    try {
      await l.until(async () => env.server.requests.length === 1, "the version request");
      const s = await l.state();
      assert.equal(s.status, "Checking for updates… <b>(installed v0.0.0)</b>");
      assert.equal(s.actionDisabled, true);
      assert.deepEqual(await l.calls("get_local_version"), [
        { name: "get_local_version", args: { gameDir: "/opt/tarnovek/game" }, t: (await l.calls("get_local_version"))[0].t },
      ]);
      env.server.release();
      assert.equal(await l.booted(), "Update available: v0.0.0 → v1.0.0");
    } finally {
      await l.close();
    }
  });

  test("values from the server show as typed", async () => {
    const notes = '<img src=x onerror="window.__injected=1">Patch <b>2</b>\nis live.\r\nHave fun';
    env.server.setJson({ version: "<i>2</i>", notes });
    const l = await env.open();
    try {
      await l.booted();
      const seen = await l.page.evaluate(() => ({
        news: document.getElementById("news").textContent,
        shown: document.getElementById("news").innerText,
        elements: document.querySelectorAll("#news *, #status i").length,
        bold: document.querySelector("#status b").textContent,
        injected: window.__injected,
      }));
      assert.equal(seen.news, notes);
      assert.equal(seen.shown, '<img src=x onerror="window.__injected=1">Patch <b>2</b> is live. Have fun');
      assert.equal(seen.elements, 0);
      assert.equal(seen.bold, "v<i>2</i>");
      assert.equal(seen.injected, undefined);
    } finally {
      await l.close();
    }
  });
});

describe("start-up failures", () => {
  for (const failing of ["default_game_dir", "get_local_version"]) {
    test(`${failing} fails`, async () => {
      env.server.setJson({ version: "9.9.9" });
      const l = await env.open({ replies: { [failing]: { error: "cannot read <version.txt>" } } });
      try {
        await l.booted();
        const s = await l.state();
        assert.equal(s.status, '<b class="err">Error:</b> cannot read &lt;version.txt&gt;');
        const color = await l.page.evaluate(() => getComputedStyle(document.querySelector("#status b")).color);
        assert.equal(color, "rgb(224, 67, 58)");
        assert.equal(s.action, "▶ Play");
        assert.equal(s.actionDisabled, true);
        assert.equal(env.server.requests.length, 0);
      } finally {
        await l.close();
      }
    });
  }
});

describe("outside the launcher", () => {
  for (const api of ["none", "no-invoke"]) {
    test(`API object ${api === "none" ? "missing" : "without invoke"}`, async () => {
      env.server.setJson({ version: "9.9.9" });
      const l = await env.open({ api });
      try {
        await l.until(async () => (await l.text("#status")) !== "Starting…", "the notice");
        for (const id of ["#lnk-repair", "#lnk-register", "#action", "#min", "#close"]) await l.press(id);
        const s = await l.state();
        assert.match(s.status, /^[^<\n]*inside the TARNOVEK Launcher[^<\n]*$/);
        assert.equal(s.actionDisabled, true);
        assert.equal(s.overlay, false);
        assert.deepEqual(await l.calls(), []);
        assert.equal(env.server.requests.length, 0);
        assert.deepEqual(l.errors, []);
      } finally {
        await l.close();
      }
    });
  }
});
