// The page for the keyboard and for screen readers: axe-core in each main state, a journey by
// keyboard alone, the dialog's focus, the live status and the progress bar's value; and the
// layout that stays put when the banner or the offline notice shows.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { fixture, closedBase } from "./harness.mjs";

const env = fixture({ before, after });
const AXE = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
const ZIP = "http://127.0.0.1:9/client.zip";
const SCAN_OK = { value: { ok: true, blocked: [] } };
const LAUNCH_ERROR = "Game executable not found: /opt/tarnovek/game/tarnovek_game.exe";

// Every rule axe-core runs by default, any impact.
async function violations(l) {
  await l.page.addScriptTag({ path: AXE });
  return l.page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
}

const focused = (l) => l.page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);

// Presses Tab (or Shift+Tab) until the element with `id` has the focus.
async function tabTo(l, id, back = false) {
  for (let i = 0; i < 20; i += 1) {
    if ((await focused(l)) === id) return;
    await l.page.keyboard.press(back ? "Shift+Tab" : "Tab");
  }
  assert.fail(`Tab never reached #${id}`);
}

// Runs the paused fake clock past the protection check's 5000 ms.
const pastCheck = (l) => l.page.clock.runFor(5200);

describe("axe-core finds nothing", () => {
  const states = [
    { name: "start", opts: { replies: { default_game_dir: { hold: true } } }, noBoot: true },
    { name: "update offered", doc: { version: "1.1.0", url: ZIP } },
    { name: "ready", doc: { version: "1.0.0", url: ZIP } },
    { name: "offline", offline: true },
    { name: "launcher update banner", doc: { version: "1.0.0", launcher: { version: "1.1.0", url: ZIP } } },
    {
      name: "downloading",
      doc: { version: "1.1.0", url: ZIP },
      opts: { replies: { download_and_install: { hold: true } } },
      act: async (l) => {
        await l.press("#action");
        await l.emit("install-progress", { phase: "downloading", bytesDone: 4e6, bytesTotal: 9e6 });
      },
    },
    {
      name: "paused",
      doc: { version: "1.1.0", url: ZIP },
      opts: { replies: { download_and_install: { hold: true } } },
      act: async (l) => {
        await l.press("#action");
        await l.press("#cancel");
        await l.release("download_and_install", { error: "install paused" });
        await l.until(async () => (await l.text("#status")).startsWith("Update paused"), "the pause");
      },
    },
    {
      name: "protection check",
      doc: { version: "1.0.0" },
      opts: { clock: true, replies: { anticheat_scan: SCAN_OK } },
      act: async (l) => {
        await l.press("#action");
        await l.page.clock.runFor(1500);
      },
    },
    {
      name: "launch failed",
      doc: { version: "1.0.0" },
      opts: { clock: true, replies: { anticheat_scan: SCAN_OK, launch_game: { error: LAUNCH_ERROR } } },
      act: async (l) => {
        await l.press("#action");
        await pastCheck(l);
        await l.until(async () => (await l.text("#ac-status")).startsWith("Launch failed"), "the failure");
      },
    },
    {
      name: "detection",
      doc: { version: "1.0.0" },
      opts: {
        clock: true,
        replies: {
          anticheat_scan: [SCAN_OK, { value: { ok: false, blocked: ["memhack.exe"] } }],
          launch_game: { value: 4242 },
          is_running: { value: true },
        },
      },
      act: async (l) => {
        await l.press("#action");
        await pastCheck(l);
        await l.page.clock.runFor(4100);
        await l.until(async () => (await l.state()).acBtn === "Exit", "the detection");
      },
    },
  ];
  for (const row of states) {
    test(row.name, async () => {
      if (row.doc) env.server.setJson(row.doc);
      const l = await env.open({ ...(row.offline ? { base: await closedBase() } : {}), ...(row.opts ?? {}) });
      try {
        if (!row.noBoot) await l.booted();
        if (row.act) await row.act(l);
        // axe waits on timers of its own.
        if (row.opts?.clock) await l.page.clock.resume();
        assert.deepEqual(await violations(l), []);
        assert.deepEqual(l.errors, []);
      } finally {
        await l.close();
      }
    });
  }
});

describe("keyboard", () => {
  test("Update, Cancel, Update, Repair, Play and leaving a failed launch with keys alone", async () => {
    env.server.setJson({ version: "1.1.0", url: ZIP });
    const l = await env.open({
      clock: true,
      replies: {
        download_and_install: [{ hold: true }],
        get_local_version: [{ value: "1.0.0" }, { value: "1.1.0" }],
        anticheat_scan: SCAN_OK,
        launch_game: { error: LAUNCH_ERROR },
      },
    });
    try {
      await l.booted();
      const keys = l.page.keyboard;
      const finish = async (reply, what) => {
        await l.release("download_and_install", reply);
        await l.until(async () => !(await l.state()).progress, what);
      };

      await tabTo(l, "action");
      await keys.press("Enter");
      assert.equal((await l.calls("download_and_install")).length, 1);
      assert.equal(await focused(l), "cancel", "the keyboard goes on to Cancel");
      await keys.press("Space");
      assert.equal((await l.calls("pauseInstall")).length, 1);
      await finish({ error: "install paused" }, "the pause");
      assert.equal(await l.text("#status"), "Update paused — press Update to continue");
      assert.equal(await focused(l), "action", "back on the action button");

      await keys.press("Enter");
      assert.equal((await l.calls("download_and_install")).length, 2);
      await finish({ value: null }, "the update");
      assert.equal(await l.text("#status"), "Ready — v1.1.0");
      assert.equal(await focused(l), "action");

      await tabTo(l, "lnk-repair", true);
      await keys.press("Enter");
      assert.equal((await l.calls("download_and_install")).length, 3);
      await finish({ value: null }, "the repair");
      assert.equal(await l.text("#status"), "✓ Files repaired — v1.1.0");

      await tabTo(l, "action");
      await keys.press("Space");
      assert.equal((await l.state()).overlay, true);
      assert.equal(await focused(l), "ac-overlay", "the dialog takes the focus");
      await keys.press("Tab");
      assert.equal(await focused(l), "ac-overlay", "nothing else to reach while the check runs");
      await pastCheck(l);
      await l.until(async () => (await l.text("#ac-status")).startsWith("Launch failed"), "the failure");
      assert.equal(await focused(l), "ac-btn");
      const round = [];
      for (let i = 0; i < 4; i += 1) {
        await keys.press("Tab");
        round.push(await focused(l));
      }
      assert.deepEqual(round, ["ac-back", "ac-repair", "ac-btn", "ac-back"], "Tab stays in the dialog");
      await keys.press("Shift+Tab");
      assert.equal(await focused(l), "ac-btn");

      await keys.press("Escape");
      const s = await l.state();
      assert.equal(s.overlay, false);
      assert.equal(await focused(l), "action", "the focus returns to the action button");
      assert.equal(s.status, "Ready — <b>v1.1.0</b>", "the current state, not the repair's old success");
      assert.equal((await l.calls("launch_game")).length, 1);
      assert.deepEqual(l.errors, []);
    } finally {
      await l.close();
    }
  });

  test("every link is a button to the keyboard: Enter and Space press it, a repeat does not", async () => {
    env.server.setJson({ version: "1.0.0" });
    const l = await env.open();
    try {
      await l.booted();
      const seen = await l.page.evaluate(() =>
        [...document.querySelectorAll(".links a")].map((a) => [a.getAttribute("role"), a.tabIndex, a.hasAttribute("href")]),
      );
      assert.deepEqual(seen, Array(5).fill(["button", 0, false]));
      await tabTo(l, "lnk-register");
      await l.page.keyboard.press("Enter");
      await tabTo(l, "lnk-discord");
      await l.page.keyboard.press("Space");
      await l.page.keyboard.down("Enter");
      await l.page.keyboard.down("Enter"); // held down: a repeat
      await l.page.keyboard.up("Enter");
      const urls = (await l.calls("open_url")).map((c) => c.args.url);
      assert.deepEqual(urls, [`${env.server.base}/register`, "https://community.example/invite/tarnovek", "https://community.example/invite/tarnovek"]);
    } finally {
      await l.close();
    }
  });

  describe("the main action has the focus at start: Enter presses it", () => {
    const rows = [
      { name: "update offered", doc: { version: "1.1.0", url: ZIP }, action: "⬇ Update", pressed: "download_and_install" },
      { name: "ready", doc: { version: "1.0.0", url: ZIP }, action: "▶ Play", pressed: "anticheat_scan" },
      { name: "offline", offline: true, action: "▶ Play", pressed: "anticheat_scan" },
    ];
    for (const row of rows) {
      test(row.name, async () => {
        if (row.doc) env.server.setJson(row.doc);
        const l = await env.open({
          ...(row.offline ? { base: await closedBase() } : {}),
          replies: { download_and_install: { hold: true }, anticheat_scan: { hold: true } },
        });
        try {
          await l.booted();
          assert.equal((await l.state()).action, row.action);
          assert.equal(await focused(l), "action");
          const ring = await l.page.evaluate(() => getComputedStyle(document.getElementById("action")).outlineStyle);
          assert.equal(ring, "solid");
          await l.page.keyboard.press("Enter");
          assert.equal((await l.calls(row.pressed)).length, 1);
        } finally {
          await l.close();
        }
      });
    }

    // Start-up waits for the version document; meanwhile the engine or the player may move the
    // focus. Only the player's own move is kept.
    const moves = [
      { name: "the engine put it on the first control", move: (l) => l.page.evaluate(() => document.getElementById("min").focus()), then: "action" },
      { name: "the player tabbed to a control", move: (l) => l.page.keyboard.press("Tab"), then: "min" },
      { name: "the player clicked a control", move: (l) => l.page.click("#lnk-website"), then: "lnk-website" },
    ];
    for (const row of moves) {
      test(`during start-up ${row.name}`, async () => {
        env.server.set({ body: JSON.stringify({ version: "1.0.0" }), hold: true });
        const l = await env.open();
        try {
          await l.until(async () => env.server.requests.length === 1, "the document read");
          await row.move(l);
          await env.server.release();
          await l.booted();
          assert.equal(await focused(l), row.then);
        } finally {
          await l.close();
        }
      });
    }

    test("a control the player moved to during an install keeps the focus at its end", async () => {
      env.server.setJson({ version: "1.1.0", url: ZIP });
      const l = await env.open({ replies: { download_and_install: { hold: true } } });
      try {
        await l.booted();
        await l.page.keyboard.press("Enter");
        await tabTo(l, "lnk-discord");
        await l.release("download_and_install", { value: null });
        await l.until(async () => !(await l.state()).progress, "the update to end");
        assert.equal(await focused(l), "lnk-discord");
      } finally {
        await l.close();
      }
    });
  });

  // Walks the Tab order (or Shift+Tab's) once round from the focused control; every stop must be
  // a control of the page that looks different while it has the focus.
  async function tabRound(l, key) {
    const look = () =>
      l.page.evaluate(() => {
        const el = document.activeElement;
        const style = getComputedStyle(el);
        return { id: el.id || el.tagName, inPage: document.hasFocus() && el !== document.body, look: [style.outlineStyle, style.boxShadow] };
      });
    const start = await focused(l);
    const stops = [];
    for (let i = 0; i < 25 && stops.at(-1)?.id !== start; i += 1) {
      await l.page.keyboard.press(key);
      stops.push(await look());
    }
    const unfocused = await l.page.evaluate((ids) => {
      document.activeElement.blur();
      return ids.map((id) => {
        const el = document.getElementById(id);
        const style = el && getComputedStyle(el);
        return style ? [style.outlineStyle, style.boxShadow] : null;
      });
    }, stops.map((s) => s.id));
    for (const [i, stop] of stops.entries()) {
      assert.ok(stop.inPage, `stop ${i + 1} (${stop.id}) is outside the page: ${JSON.stringify(stops.map((s) => s.id))}`);
      assert.notDeepEqual(stop.look, unfocused[i], `#${stop.id} shows no focus`);
    }
    return stops.map((s) => s.id);
  }

  const roundRows = [
    {
      name: "update offered, with the banner and a news text that scrolls",
      doc: { version: "1.1.0", url: ZIP, launcher: { version: "2.0.0" }, notes: "A longer text of news. ".repeat(40) },
      order: ["min", "close", "lupd-btn", "news", "lnk-register", "lnk-account", "lnk-discord", "lnk-website", "lnk-repair", "action"],
    },
    {
      name: "an install running",
      doc: { version: "1.1.0", url: ZIP },
      start: (l) => l.page.keyboard.press("Enter"),
      order: ["min", "close", "lnk-register", "lnk-account", "lnk-discord", "lnk-website", "cancel"],
    },
  ];
  for (const row of roundRows) {
    test(`every Tab stop shows the focus and Tab goes round the page: ${row.name}`, async () => {
      env.server.setJson(row.doc);
      const l = await env.open({ replies: { download_and_install: { hold: true } } });
      try {
        await l.booted();
        if (row.start) await row.start(l);
        const last = row.order.at(-1);
        assert.equal(await focused(l), last);
        assert.deepEqual(await tabRound(l, "Tab"), row.order);
        await l.page.evaluate((id) => document.getElementById(id).focus(), last);
        const back = [...row.order.slice(0, -1)].reverse().concat(last);
        assert.deepEqual(await tabRound(l, "Shift+Tab"), back);
      } finally {
        await l.close();
      }
    });
  }

  test("the focus ring shows for the keyboard only", async () => {
    env.server.setJson({ version: "1.0.0" });
    const l = await env.open();
    try {
      await l.booted();
      const ring = (id) => l.page.evaluate((i) => getComputedStyle(document.getElementById(i)).outlineStyle, id);
      await l.page.click("#lnk-website");
      assert.equal(await ring("lnk-website"), "none");
      await tabTo(l, "lnk-repair");
      assert.equal(await ring("lnk-repair"), "solid");
      // The links ease every change, the ring's colour too.
      const gold = () => l.page.evaluate(() => getComputedStyle(document.getElementById("lnk-repair")).outlineColor);
      await l.until(async () => (await gold()) === "rgb(240, 210, 122)", "the gold ring");
    } finally {
      await l.close();
    }
  });
});

describe("names and announcements", () => {
  test("one main landmark, named window buttons, hidden decorative glyphs, a dialog", async () => {
    env.server.setJson({ version: "1.1.0", url: ZIP, launcher: { version: "2.0.0" } });
    const l = await env.open();
    try {
      await l.booted();
      const seen = await l.page.evaluate(() => {
        const hidden = (s) => document.querySelector(s).getAttribute("aria-hidden");
        const o = document.getElementById("ac-overlay");
        return {
          lang: document.documentElement.lang,
          mains: document.querySelectorAll("main, [role=main]").length,
          names: ["min", "close"].map((id) => document.getElementById(id).getAttribute("aria-label")),
          glyphs: [
            "#lnk-repair > span", "#action > span", "#lupd-btn > span", ".ac-shield", "#ac-btn > span",
          ].map((s) => [document.querySelector(s).textContent, hidden(s)]),
          dialog: [o.getAttribute("role"), o.getAttribute("aria-modal"), document.getElementById(o.getAttribute("aria-labelledby")).textContent],
        };
      });
      assert.equal(seen.lang, "en");
      assert.equal(seen.mains, 1);
      assert.deepEqual(seen.names, ["Minimise", "Close"]);
      assert.deepEqual(seen.glyphs, [["🔧", "true"], ["⬇", "true"], ["⬆", "true"], ["🛡️", "true"], ["↻", "true"]]);
      assert.deepEqual(seen.dialog, ["dialog", "true", "TARNOVEK Anti-Cheat"]);
    } finally {
      await l.close();
    }
  });

  test("the progress bar has its value while known and none while it spins", async () => {
    env.server.setJson({ version: "1.1.0", url: ZIP });
    const l = await env.open({ replies: { download_and_install: { hold: true } } });
    try {
      await l.booted();
      const bar = () =>
        l.page.evaluate(() => {
          const p = document.getElementById("progress");
          return [p.getAttribute("role"), p.getAttribute("aria-valuenow")];
        });
      await l.press("#action");
      assert.deepEqual(await bar(), ["progressbar", null]);
      await l.emit("install-progress", { phase: "downloading", bytesDone: 3e6, bytesTotal: 8e6 });
      assert.deepEqual(await bar(), ["progressbar", "38"]);
      await l.emit("install-progress", { phase: "downloading", bytesDone: 3e6, bytesTotal: null });
      assert.deepEqual(await bar(), ["progressbar", null]);
    } finally {
      await l.close();
    }
  });

  // The status and its detail are one polite live region; a text is heard when the region is
  // live as it changes.
  test("final texts are heard once, the running progress at most every five seconds", async () => {
    env.server.setJson({ version: "1.0.0", url: ZIP });
    const l = await env.open({ clock: true, replies: { download_and_install: { hold: true } } });
    try {
      await l.booted();
      await l.page.evaluate(() => {
        window.__heard = [];
        const region = document.getElementById("status-live");
        new MutationObserver((records) => {
          if (records.some((r) => r.type !== "attributes") && region.getAttribute("aria-live") === "polite") {
            const text = region.textContent.replace(/\s+/g, " ").trim();
            if (window.__heard.at(-1) !== text) window.__heard.push(text);
          }
        }).observe(region, { childList: true, characterData: true, subtree: true });
      });
      const region = await l.page.evaluate(() => {
        const r = document.getElementById("status-live");
        return [r.getAttribute("role"), r.getAttribute("aria-atomic"), r.contains(document.getElementById("status-detail"))];
      });
      assert.deepEqual(region, ["status", "true", true]);

      await l.press("#lnk-repair");
      // Twelve seconds of reports, ten a second.
      for (let i = 1; i <= 120; i += 1) {
        await l.page.clock.runFor(100);
        await l.emit("install-progress", { phase: "downloading", bytesDone: i * 1e6, bytesTotal: 200e6 });
      }
      await l.emit("install-progress", { phase: "unpacking", entriesDone: 1, entriesTotal: 3 });
      await l.emit("install-checked", { files: 3, damaged: 1 });
      await l.release("download_and_install", { value: null });
      await l.until(async () => !(await l.state()).progress, "the end");
      const heard = await l.page.evaluate(() => window.__heard);
      const downloads = heard.filter((t) => t.startsWith("Downloading"));
      assert.ok(downloads.length >= 2 && downloads.length <= 3, JSON.stringify(heard));
      assert.equal(heard[0], "Verifying files — re-downloading & reinstalling client…");
      assert.ok(heard.includes("Unpacking 1 of 3 files"), "a new phase is heard at once");
      assert.equal(heard.at(-1), "✓ Files repaired — v1.0.0 1 of 3 files was damaged and has been replaced");
    } finally {
      await l.close();
    }
  });
});

describe("a failed launch", () => {
  async function failedLaunch(error, replies = {}) {
    env.server.setJson({ version: "1.0.0", url: ZIP });
    const l = await env.open({
      clock: true,
      replies: { anticheat_scan: SCAN_OK, launch_game: { error }, ...replies },
    });
    await l.booted();
    await l.press("#action");
    await pastCheck(l);
    await l.until(async () => (await l.text("#ac-status")).startsWith("Launch failed"), "the failure");
    return l;
  }
  const shown = (l, id) => l.page.evaluate((i) => getComputedStyle(document.getElementById(i)).display !== "none", id);
  const barLook = (l) => l.page.evaluate(() => getComputedStyle(document.getElementById("ac-bar")).backgroundImage);

  test("the failure look; Check Files & Repair beside Retry and Back runs the repair", async () => {
    const l = await failedLaunch(LAUNCH_ERROR, { download_and_install: { hold: true } });
    try {
      assert.match(await barLook(l), /rgb\(224, 67, 58\)/, "a red bar");
      assert.deepEqual(
        await Promise.all(["ac-btn", "ac-back", "ac-repair"].map((id) => shown(l, id))),
        [true, true, true],
      );
      assert.equal(await l.text("#ac-repair"), "🔧 Check Files & Repair");
      await l.press("#ac-repair");
      const s = await l.state();
      assert.equal(s.overlay, false);
      assert.equal(s.status, "Verifying files — re-downloading &amp; reinstalling client…");
      assert.equal((await l.calls("download_and_install")).length, 1);

      // Retry after the repair: a fresh run in the usual look.
      await l.release("download_and_install", { value: null });
      await l.until(async () => !(await l.state()).actionDisabled, "the repair to end");
      await l.press("#action");
      assert.match(await barLook(l), /rgb\(232, 114, 42\)/, "orange again");
      assert.equal(await shown(l, "ac-repair"), false);
    } finally {
      await l.close();
    }
  });

  test("forbidden tools found: Retry and Back only, in the failure look", async () => {
    env.server.setJson({ version: "1.0.0" });
    const l = await env.open({ clock: true, replies: { anticheat_scan: { value: { ok: false, blocked: ["memhack.exe"] } } } });
    try {
      await l.booted();
      await l.press("#action");
      await pastCheck(l);
      await l.until(async () => (await l.state()).acBtn === "↻ Retry", "the block");
      assert.equal(await shown(l, "ac-back"), true);
      assert.equal(await shown(l, "ac-repair"), false);
      assert.match(await barLook(l), /rgb\(224, 67, 58\)/);
    } finally {
      await l.close();
    }
  });

  test("a long error (a deep game path) stays inside its box", async () => {
    const deep = "/home/player/" + "very-long-folder-name/".repeat(40) + "tarnovek_game.exe";
    const l = await failedLaunch(`Game executable not found: ${deep}`);
    try {
      const fit = await l.page.evaluate(() => {
        const box = document.querySelector(".ac-box").getBoundingClientRect();
        const text = document.getElementById("ac-status");
        const r = text.getBoundingClientRect();
        const buttons = ["ac-btn", "ac-back", "ac-repair"].map((id) => document.getElementById(id).getBoundingClientRect());
        return {
          inside: r.left >= box.left && r.right <= box.right && r.bottom <= box.bottom,
          wide: text.scrollWidth <= text.clientWidth,
          buttonsInWindow: buttons.every((b) => b.bottom <= innerHeight && b.top >= 0),
          reachable: text.tabIndex === 0,
        };
      });
      assert.deepEqual(fit, { inside: true, wide: true, buttonsInWindow: true, reachable: true });
    } finally {
      await l.close();
    }
  });
});

describe("layout", () => {
  const places = (l) =>
    l.page.evaluate(() => {
      const r = (s) => {
        const b = document.querySelector(s).getBoundingClientRect();
        return [b.x, b.y, b.width, b.height];
      };
      return { links: r(".links"), actionbar: r(".actionbar"), action: r("#action"), brand: r(".brand") };
    });

  test("the banner, the offline notice and a longer news text move nothing", async () => {
    const seen = {};
    const rows = [
      ["plain", { version: "1.0.0", notes: "One line of news." }],
      ["banner", { version: "1.0.0", notes: "One line of news.", launcher: { version: "1.1.0" } }],
      ["offline", null],
      ["three lines of news", { version: "1.0.0", notes: "A longer text of news. ".repeat(9) }],
    ];
    for (const [name, doc] of rows) {
      if (doc) env.server.setJson(doc);
      const l = await env.open(doc ? {} : { base: await closedBase() });
      try {
        await l.booted();
        seen[name] = await places(l);
      } finally {
        await l.close();
      }
    }
    for (const name of ["banner", "offline", "three lines of news"]) assert.deepEqual(seen[name], seen.plain, name);
  });

  test("the window buttons are 32 × 32 and the banner leaves the brand free", async () => {
    env.server.setJson({ launcher: { version: "1.1.0" } });
    const l = await env.open();
    try {
      await l.booted();
      const seen = await l.page.evaluate(() => {
        const r = (s) => document.querySelector(s).getBoundingClientRect();
        return {
          buttons: ["#min", "#close"].map((s) => [r(s).width, r(s).height]),
          overlap: r("#min").right > r("#close").left,
          bannerAboveBrand: r(".lupd").bottom <= r(".brand").top,
          bannerClearOfButtons: r(".lupd").right < r("#min").left,
        };
      });
      assert.deepEqual(seen, { buttons: [[32, 32], [32, 32]], overlap: false, bannerAboveBrand: true, bannerClearOfButtons: true });
    } finally {
      await l.close();
    }
  });
});
