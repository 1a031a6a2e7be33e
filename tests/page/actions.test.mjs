// Update, Repair, the launcher's own update banner, the link row and the window buttons.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { fixture, COMMUNITY_LINK } from "./harness.mjs";

const env = fixture({ before, after });
const GAME_DIR = "/opt/tarnovek/game";
const ZIP = "http://127.0.0.1:9/client.zip";

async function withPage(doc, opts, body) {
  env.server.setJson(doc);
  const l = await env.open(opts);
  try {
    await l.booted();
    await body(l);
    assert.deepEqual(l.errors, []);
  } finally {
    await l.close();
  }
}

const argsOf = async (l, name) => (await l.calls(name)).map((c) => c.args);

describe("update", () => {
  test("downloads, re-reads the installed version and switches to Play", async () => {
    // The published version carries a trailing blank that the backend trims, so the versions
    // still differ afterwards: the page must not compare again.
    const replies = {
      download_and_install: { hold: true },
      get_local_version: [{ value: "1.0.0" }, { value: "1.1.0" }],
    };
    await withPage({ version: "1.1.0 ", url: ZIP }, { replies }, async (l) => {
      await l.press("#action");
      let s = await l.state();
      assert.equal(s.status, "Downloading update…");
      assert.equal(s.progress, true);
      assert.equal(s.actionDisabled, true);
      assert.deepEqual(await argsOf(l, "download_and_install"), [{ url: ZIP, gameDir: GAME_DIR, version: "1.1.0 " }]);

      await l.release("download_and_install", { value: null });
      await l.until(async () => !(await l.state()).progress, "the install to end");
      s = await l.state();
      assert.equal(s.status, "Ready — v1.1.0");
      assert.equal(s.action, "▶ Play");
      assert.equal(s.actionDisabled, false);
      assert.deepEqual(await argsOf(l, "get_local_version"), [{ gameDir: GAME_DIR }, { gameDir: GAME_DIR }]);
      assert.equal(env.server.requests.length, 1);
    });
  });

  const failures = [
    { name: "download fails", replies: { download_and_install: { error: "download error: HTTP status 404 <Not Found>" } } },
    {
      name: "version read fails after install",
      replies: { get_local_version: [{ value: "1.0.0" }, { error: "Access is denied. (os error 5)" }] },
    },
  ];
  for (const row of failures) {
    test(`${row.name}: label, error text, button back in update mode`, async () => {
      await withPage({ version: "2.0.0", url: ZIP }, { replies: row.replies }, async (l) => {
        await l.press("#action");
        await l.until(async () => (await l.text("#status")).startsWith("Update failed:"), "the failure");
        const s = await l.state();
        const error = row.replies.download_and_install?.error ?? "Access is denied. (os error 5)";
        const shown = error.replaceAll("<", "&lt;").replaceAll(">", "&gt;");
        assert.equal(s.status, `<b class="err">Update failed:</b> ${shown}`);
        assert.equal(s.progress, false);
        assert.equal(s.action, "⬇ Update");
        assert.equal(s.actionDisabled, false);
        await l.press("#action");
        await l.until(async () => (await l.calls("download_and_install")).length === 2, "a second try");
      });
    });
  }

  test("a 300-character error is shown whole, selectable, without moving the button", async () => {
    const address = "https://cdn.example/clients/" + "tarnovek-client-2.0.0-".repeat(6) + "full.zip";
    const error = `download error: error sending request for url (${address}): connection reset (os error 104) `;
    const long = (error + "x".repeat(300)).slice(0, 300);
    const replies = { download_and_install: { hold: true } };
    await withPage({ version: "2.0.0", url: ZIP }, { replies }, async (l) => {
      const measure = () =>
        l.page.evaluate(() => {
          const line = document.getElementById("status");
          const b = document.getElementById("action").getBoundingClientRect();
          return {
            text: line.textContent,
            lines: Math.round(line.getBoundingClientRect().height / parseFloat(getComputedStyle(line).lineHeight)),
            clipped: line.scrollHeight > line.clientHeight || line.scrollWidth > line.clientWidth,
            overflow: getComputedStyle(line).textOverflow,
            select: getComputedStyle(line).userSelect,
            button: [b.x, b.y, b.width, b.height],
          };
        });
      const short = await measure();
      assert.equal(short.lines, 1);
      await l.press("#action");
      const installing = await measure();
      assert.deepEqual(installing.button, short.button, "the progress bar does not move the button");
      await l.release("download_and_install", { error: long });
      await l.until(async () => (await l.text("#status")).startsWith("Update failed:"), "the failure");
      const failed = await measure();
      assert.equal(failed.text, "Update failed: " + long);
      assert.ok(failed.lines >= 2 && failed.lines <= 3, `${failed.lines} lines`);
      assert.equal(failed.clipped, false, "the whole text is in view");
      assert.notEqual(failed.overflow, "ellipsis");
      assert.equal(failed.select, "text");
      assert.deepEqual(failed.button, short.button, "the button stays where it was");
    });
  });

  for (const doc of [{ version: "2.0.0" }, { version: "2.0.0", url: "" }]) {
    test(`no download address (${JSON.stringify(doc)})`, async () => {
      await withPage(doc, {}, async (l) => {
        await l.press("#action");
        const s = await l.state();
        assert.equal(s.status, '<b class="err">No download URL set on the server.</b>');
        assert.equal(s.action, "⬇ Update");
        assert.equal(s.actionDisabled, false);
        assert.deepEqual(await l.calls("download_and_install"), []);
      });
    });
  }

  test("an address of blanks is passed on and the backend's error shown", async () => {
    const replies = { download_and_install: { error: "builder error" } };
    await withPage({ version: "2.0.0", url: "   " }, { replies }, async (l) => {
      await l.press("#action");
      await l.until(async () => (await l.text("#status")) === "Update failed: builder error", "the failure");
      assert.equal((await argsOf(l, "download_and_install"))[0].url, "   ");
    });
  });
});

describe("repair", () => {
  test("full reinstall from the start-up document, then Play", async () => {
    const replies = { download_and_install: { hold: true }, get_local_version: [{ value: "1.0.0" }, { value: "2.0.0" }] };
    await withPage({ version: "2.0.0", url: ZIP }, { replies }, async (l) => {
      assert.equal((await l.state()).action, "⬇ Update");
      await l.press("#lnk-repair");
      let s = await l.state();
      assert.equal(s.status, "Verifying files — re-downloading &amp; reinstalling client…");
      assert.equal(s.progress, true);
      assert.equal(s.actionDisabled, true);
      await l.release("download_and_install", { value: null });
      await l.until(async () => !(await l.state()).progress, "the repair to end");
      s = await l.state();
      assert.equal(s.status, "✓ Files repaired — v2.0.0");
      assert.equal(s.action, "▶ Play");
      assert.equal(s.actionDisabled, false);
      assert.deepEqual(await argsOf(l, "download_and_install"), [{ url: ZIP, gameDir: GAME_DIR, version: "2.0.0" }]);
    });
  });

  test("failure keeps the mode; a missing version is simply not sent", async () => {
    const error = "invalid args `version` for command `download_and_install`: command download_and_install missing required key version";
    await withPage({ url: ZIP }, { replies: { download_and_install: { error } } }, async (l) => {
      assert.equal((await l.state()).action, "▶ Play");
      await l.press("#lnk-repair");
      await l.until(async () => !(await l.state()).progress && (await l.calls("download_and_install")).length, "the failure");
      const s = await l.state();
      assert.equal(s.status, `<b class="err">Repair failed:</b> ${error}`);
      assert.equal(s.action, "▶ Play");
      assert.equal(s.actionDisabled, false);
      assert.deepEqual(await argsOf(l, "download_and_install"), [{ url: ZIP, gameDir: GAME_DIR }]);
    });
  });

  // A second install used to start behind the first, whose answer then showed "Ready" with Play
  // enabled while the repair still ran.
  test("while an install runs nothing starts another: Repair by pointer or keys, the dialog's repair", async () => {
    const replies = { download_and_install: { hold: true }, get_local_version: [{ value: "1.0.0" }, { value: "2.0.0" }] };
    await withPage({ version: "2.0.0", url: ZIP }, { replies }, async (l) => {
      const link = () =>
        l.page.evaluate(() => {
          const a = document.getElementById("lnk-repair");
          return { ariaDisabled: a.getAttribute("aria-disabled"), tabIndex: a.tabIndex, opacity: getComputedStyle(a).opacity };
        });
      await l.press("#action");
      await l.until(async () => (await link()).opacity === "0.55", "the repair link to look unavailable");
      assert.deepEqual(await link(), { ariaDisabled: "true", tabIndex: -1, opacity: "0.55" });

      const box = await l.page.locator("#lnk-repair").boundingBox();
      await l.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await l.page.evaluate(() => document.getElementById("lnk-repair").focus());
      await l.page.keyboard.press("Enter");
      await l.page.keyboard.press("Space");
      for (const control of ["#lnk-repair", "#ac-repair", "#action"]) await l.press(control);
      assert.equal((await l.calls("download_and_install")).length, 1);
      assert.equal(await l.text("#status"), "Downloading update…");

      await l.release("download_and_install", { value: null });
      await l.until(async () => !(await l.state()).progress, "the update to end");
      assert.equal(await l.text("#status"), "Ready — v2.0.0");
      await l.until(async () => (await link()).opacity === "1", "the repair link to look available");
      assert.deepEqual(await link(), { ariaDisabled: null, tabIndex: 0, opacity: "1" });
      await l.page.keyboard.press("Enter");
      assert.equal((await l.calls("download_and_install")).length, 2, "the repair works again");
    });
  });

  test("an install that failed or was paused leaves Repair available", async () => {
    const replies = { download_and_install: [{ error: "download failed: HTTP 404 Not Found" }, { hold: true }] };
    await withPage({ version: "2.0.0", url: ZIP }, { replies }, async (l) => {
      await l.press("#lnk-repair");
      await l.until(async () => (await l.text("#status")).startsWith("Repair failed:"), "the failure");
      await l.press("#lnk-repair");
      await l.press("#cancel");
      await l.release("download_and_install", { error: "install paused" });
      await l.until(async () => (await l.text("#status")).startsWith("Repair paused"), "the pause");
      await l.press("#lnk-repair");
      assert.equal((await l.calls("download_and_install")).length, 3);
    });
  });

  test("no download address", async () => {
    await withPage({ version: "2.0.0" }, {}, async (l) => {
      await l.press("#lnk-repair");
      const s = await l.state();
      assert.equal(s.status, '<b class="err">No download URL configured on the server.</b>');
      assert.equal(s.action, "⬇ Update");
      assert.deepEqual(await l.calls("download_and_install"), []);
    });
  });

  // The server was never reached: the text says so rather than blame the server's document.
  test("offline: the repair needs the unreachable server, nothing downloaded", async () => {
    env.server.set({ body: "null" });
    const l = await env.open();
    try {
      await l.booted();
      await l.press("#lnk-repair");
      assert.equal(
        await l.html("#status"),
        '<b class="err">Update server unreachable — the repair needs it to download the game files.</b>',
      );
      assert.deepEqual(await l.calls("download_and_install"), []);
      assert.equal((await l.state()).action, "▶ Play");
    } finally {
      await l.close();
    }
  });
});

describe("launcher self-update banner", () => {
  const SETUP = "http://127.0.0.1:9/TARNOVEK-Launcher-Setup.exe";

  test("failure: Open download, disabled, address opened once", async () => {
    const replies = { self_update: { error: "signature check failed" } };
    await withPage({ launcher: { version: "1.1.0", url: SETUP } }, { replies }, async (l) => {
      assert.equal(await l.text("#lupd-btn"), "⬆ Update Launcher");
      await l.press("#lupd-btn");
      await l.until(async () => (await l.text("#lupd-btn")) === "Open download", "the fallback label");
      assert.equal(await l.page.evaluate(() => document.getElementById("lupd-btn").disabled), true);
      assert.deepEqual(await argsOf(l, "self_update"), [{ url: SETUP }]);
      assert.deepEqual(await argsOf(l, "open_url"), [{ url: SETUP }]);
      await l.press("#lupd-btn");
      await new Promise((r) => setTimeout(r, 100));
      assert.equal((await l.calls("open_url")).length, 1);
      assert.equal((await l.state()).banner, true);
    });
  });

  test("while the command runs the button reads Updating…", async () => {
    await withPage({ launcher: { version: "2.0.0", url: SETUP } }, { replies: { self_update: { hold: true } } }, async (l) => {
      await l.press("#lupd-btn");
      assert.equal(await l.text("#lupd-btn"), "Updating…");
      assert.equal(await l.page.evaluate(() => document.getElementById("lupd-btn").disabled), true);
    });
  });

  test("no installer address: the press fails and nothing opens", async () => {
    const replies = { self_update: { error: "invalid args `url` for command `self_update`: missing" } };
    await withPage({ launcher: { version: "2.0.0" } }, { replies }, async (l) => {
      await l.press("#lupd-btn");
      await l.until(async () => (await l.text("#lupd-btn")) === "Open download", "the fallback label");
      assert.deepEqual(await argsOf(l, "self_update"), [{}]);
      assert.deepEqual(await l.calls("open_url"), []);
    });
  });
});

describe("links and window buttons", () => {
  test("each link opens its address; failures stay silent", async () => {
    const base = env.server.base;
    await withPage({ version: "1.0.0" }, { replies: { open_url: { error: "no browser" } } }, async (l) => {
      const status = await l.html("#status");
      for (const id of ["#lnk-register", "#lnk-account", "#lnk-discord", "#lnk-website"]) await l.press(id);
      await l.until(async () => (await l.calls("open_url")).length === 4, "four open_url calls");
      assert.deepEqual(await argsOf(l, "open_url"), [
        { url: `${base}/register` },
        { url: `${base}/login` },
        { url: COMMUNITY_LINK },
        { url: base },
      ]);
      assert.equal(await l.html("#status"), status);
    });
  });

  test("minimise and close reach the window; a refusal changes nothing", async () => {
    const window = { minimize: { error: "Command minimize not allowed by ACL" } };
    await withPage({}, { window }, async (l) => {
      await l.page.click("#min");
      await l.page.click("#close");
      const ops = (await l.calls()).filter((c) => c.name.startsWith("window.")).map((c) => c.name);
      assert.deepEqual(ops, ["window.minimize", "window.close"]);
      assert.equal(await l.html("#status"), "Ready — <b>v1.0.0</b>");
    });
  });
});
