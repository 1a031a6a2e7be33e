// Live progress of Update and Repair from the shell's install events, and Cancel as a pause. The
// stand-in shell emits the events; timing tests run on a paused fake clock.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { fixture } from "./harness.mjs";

const env = fixture({ before, after });
const ZIP = "http://127.0.0.1:9/client.zip";
const EVENT = "install-progress";
const GB = 1e9;
const MB = 1e6;

function detail(phase, fields = {}) {
  return { phase, bytesDone: 0, bytesTotal: null, entriesDone: 0, entriesTotal: 0, retryIn: 0, reason: "", ...fields };
}

// Opens the page with an update offered and the install held, and presses Update.
async function updating(opts = {}) {
  env.server.setJson({ version: "1.1.0", url: ZIP });
  const l = await env.open({
    replies: { download_and_install: { hold: true }, get_local_version: [{ value: "1.0.0" }, { value: "1.1.0" }] },
    ...opts,
  });
  await l.booted();
  await l.press(opts.start ?? "#action");
  return l;
}

async function within(l, body) {
  try {
    await body(l);
    assert.deepEqual(l.errors, []);
  } finally {
    await l.close();
  }
}

const bar = (l) =>
  l.page.evaluate(() => {
    const p = document.getElementById("progress");
    return {
      shown: p.classList.contains("show"),
      determinate: p.classList.contains("determinate"),
      width: p.firstElementChild.style.width,
      animation: getComputedStyle(p.firstElementChild).animationName,
    };
  });

const cancel = (l) =>
  l.page.evaluate(() => {
    const b = document.getElementById("cancel");
    return { shown: getComputedStyle(b).display !== "none", disabled: b.disabled, text: b.textContent };
  });

// Emits a download report every `step` ms of the fake clock at `rate` bytes a second.
async function download(l, { from, seconds, rate, total, step = 100 }) {
  let done = from;
  for (let t = 0; t < seconds * 1000; t += step) {
    await l.page.clock.runFor(step);
    done += (rate * step) / 1000;
    await l.emit(EVENT, detail("downloading", { bytesDone: done, bytesTotal: total }));
  }
  return done;
}

describe("download progress", () => {
  test("the bar fills and the line shows sizes, a smoothed speed and the time left", async () => {
    await within(await updating({ clock: true }), async (l) => {
      assert.equal(await l.text("#status"), "Downloading update…");
      assert.deepEqual(await bar(l), { shown: true, determinate: false, width: "", animation: "indet" });
      assert.deepEqual(await cancel(l), { shown: true, disabled: false, text: "Cancel" });

      await l.emit(EVENT, detail("downloading", { bytesTotal: 1.2 * GB }));
      assert.equal(await l.text("#status"), "Downloading 0 B of 1.2 GB");
      assert.deepEqual(await bar(l), { shown: true, determinate: true, width: "0%", animation: "none" });

      // Less than a second seen: no speed yet.
      let done = await download(l, { from: 0, seconds: 0.5, rate: 20 * MB, total: 1.2 * GB });
      assert.equal(await l.text("#status"), "Downloading 10 MB of 1.2 GB");

      done = await download(l, { from: done, seconds: 5.5, rate: 20 * MB, total: 1.2 * GB });
      assert.equal(await l.text("#status"), "Downloading 120 MB of 1.2 GB · 20 MB/s · about 54 s left");
      assert.equal((await bar(l)).width, "10%");

      // The speed triples: one second later the line has moved only a fifth of the way...
      done = await download(l, { from: done, seconds: 1, rate: 60 * MB, total: 1.2 * GB });
      assert.equal(await l.text("#status"), "Downloading 180 MB of 1.2 GB · 28 MB/s · about 37 s left");
      // ...and after the window of five seconds it shows the new speed.
      done = await download(l, { from: done, seconds: 4.5, rate: 60 * MB, total: 1.2 * GB });
      assert.equal(await l.text("#status"), "Downloading 450 MB of 1.2 GB · 60 MB/s · about 13 s left");

      await l.emit(EVENT, detail("downloading", { bytesDone: 1.2 * GB, bytesTotal: 1.2 * GB }));
      assert.match(await l.text("#status"), /^Downloading 1\.2 GB of 1\.2 GB · \d+ MB\/s$/);
      assert.equal((await bar(l)).width, "100%");
    });
  });

  test("sizes and times in the line", async () => {
    await within(await updating(), async (l) => {
      const rows = [
        [999, 1500, "Downloading 999 B of 1.5 KB"],
        [412 * MB, 1.2 * GB, "Downloading 412 MB of 1.2 GB"],
        [999.6 * MB, 12.34 * GB, "Downloading 1.0 GB of 12 GB"],
        [5 * MB, null, "Downloading 5.0 MB"],
        [12 * MB, 38 * MB, "Downloading 12 MB of 38 MB of changed files", true],
        // Large files updated by their changed pieces: the sizes are those pieces'.
        [1.5 * MB, 3 * MB, "Downloading 1.5 MB of 3.0 MB, only the changed parts of files", true, true],
        // Files whose piece tables the server lacks are fetched whole.
        [MB, 9 * MB, "Downloading 1.0 MB of 9.0 MB of changed files · 1 file fetched whole: its piece table is missing on the server", true, false, 1],
        [MB, 9 * MB, "Downloading 1.0 MB of 9.0 MB, only the changed parts of files · 2 files fetched whole: their piece tables are missing on the server", true, true, 2],
      ];
      for (const [done, total, text, changedOnly = false, changedParts = false, tablesMissing = 0] of rows) {
        // A new phase run each time so that no speed is shown.
        await l.emit(EVENT, detail("moving"));
        await l.emit(EVENT, detail("downloading", { bytesDone: done, bytesTotal: total, changedOnly, changedParts, tablesMissing }));
        assert.equal(await l.text("#status"), text);
      }
    });
  });

  // The spinning bar is 35 % wide: sliding from there to the first known value showed "0 B of
  // 381 KB" beside a bar at 28 %.
  test("the bar shows the first known value at once, as the text does", async () => {
    await within(await updating(), async (l) => {
      const filled = () =>
        l.page.evaluate(() => {
          const p = document.getElementById("progress");
          return parseFloat(getComputedStyle(p.firstElementChild).width) / p.clientWidth;
        });
      await l.emit(EVENT, detail("downloading", { bytesDone: 0, bytesTotal: 381e3 }));
      assert.equal(await l.text("#status"), "Downloading 0 B of 381 KB");
      assert.equal(await filled(), 0);
      // The piece tables arrive before the total is known; the first total counts them.
      await l.emit(EVENT, detail("downloading", { bytesDone: 420e3 }));
      assert.deepEqual((await bar(l)).determinate, false);
      await l.emit(EVENT, detail("downloading", { bytesDone: 420e3, bytesTotal: 801e3 }));
      assert.equal(await l.text("#status"), "Downloading 420 KB of 801 KB");
      assert.ok(Math.abs((await filled()) - 420 / 801) < 0.01, String(await filled()));
    });
  });

  test("an unknown total keeps the spinning bar and shows the speed without a time left", async () => {
    await within(await updating({ clock: true }), async (l) => {
      await l.emit(EVENT, detail("downloading", { bytesDone: 0 }));
      await download(l, { from: 0, seconds: 2, rate: 1 * MB, total: null, step: 250 });
      assert.equal(await l.text("#status"), "Downloading 2.0 MB · 1.0 MB/s");
      assert.deepEqual(await bar(l), { shown: true, determinate: false, width: "", animation: "indet" });
    });
  });

  test("a retry wait counts down and the download then goes on", async () => {
    await within(await updating({ clock: true }), async (l) => {
      await l.emit(EVENT, detail("downloading", { bytesDone: 300 * MB, bytesTotal: 1.2 * GB }));
      await l.emit(EVENT, detail("waiting", { bytesDone: 300 * MB, bytesTotal: 1.2 * GB, retryIn: 4, reason: "Connection lost" }));
      assert.equal(await l.text("#status"), "Connection lost, retrying in 4 s");
      assert.equal((await bar(l)).width, "25%");
      await l.page.clock.runFor(1000);
      assert.equal(await l.text("#status"), "Connection lost, retrying in 3 s");
      await l.page.clock.runFor(2500);
      assert.equal(await l.text("#status"), "Connection lost, retrying in 1 s");

      await l.emit(EVENT, detail("downloading", { bytesDone: 301 * MB, bytesTotal: 1.2 * GB }));
      assert.equal(await l.text("#status"), "Downloading 301 MB of 1.2 GB");
      await l.page.clock.runFor(3000);
      assert.equal(await l.text("#status"), "Downloading 301 MB of 1.2 GB");
    });
  });

  // The page used to say "Connection lost" whatever the event's reason was, so a busy server
  // never reached the player.
  test("a retry wait names the reason the install gives, a lost connection when none", async () => {
    await within(await updating({ clock: true }), async (l) => {
      const busy = "Server busy (HTTP 503 Service Unavailable)";
      const rows = [
        [busy, `${busy}, retrying in 4 s`],
        ["Server busy (HTTP 429 Too Many Requests)", "Server busy (HTTP 429 Too Many Requests), retrying in 4 s"],
        ["Connection lost", "Connection lost, retrying in 4 s"],
        ["", "Connection lost, retrying in 4 s"],
        [undefined, "Connection lost, retrying in 4 s"],
        [42, "Connection lost, retrying in 4 s"],
        ["<b>busy</b>", "<b>busy</b>, retrying in 4 s"],
      ];
      for (const [reason, text] of rows) {
        await l.emit(EVENT, detail("downloading", { bytesDone: MB, bytesTotal: GB }));
        await l.emit(EVENT, detail("waiting", { bytesDone: MB, bytesTotal: GB, retryIn: 4, reason }));
        assert.equal(await l.text("#status"), text, String(reason));
      }
      assert.equal(await l.page.evaluate(() => document.querySelector("#status b")), null);
      // The countdown keeps the reason.
      await l.page.clock.runFor(2000);
      assert.equal(await l.text("#status"), "<b>busy</b>, retrying in 2 s");
    });
  });

  test("unpacking counts files, moving says so; both fill the bar", async () => {
    await within(await updating(), async (l) => {
      await l.emit(EVENT, detail("unpacking", { bytesDone: GB, bytesTotal: GB, entriesDone: 1204, entriesTotal: 2994 }));
      assert.equal(await l.text("#status"), "Unpacking 1,204 of 2,994 files");
      assert.ok(Math.abs(parseFloat((await bar(l)).width) - (1204 / 2994) * 100) < 0.01);
      await l.emit(EVENT, detail("moving", { entriesDone: 2994, entriesTotal: 2994 }));
      assert.equal(await l.text("#status"), "Moving files into place");
      assert.deepEqual(await bar(l), { shown: true, determinate: true, width: "100%", animation: "none" });
    });
  });

  test("odd details change nothing and never become markup", async () => {
    await within(await updating(), async (l) => {
      await l.emit(EVENT, detail("downloading", { bytesDone: 2 * MB, bytesTotal: 4 * MB }));
      for (const odd of [null, "text", [], { phase: "<img src=x onerror=alert(1)>" }, { phase: 7 }]) {
        await l.emit(EVENT, odd);
        assert.equal(await l.html("#status"), "Downloading 2.0 MB of 4.0 MB");
      }
      // Numbers that are not numbers count as nothing known.
      await l.emit(EVENT, detail("moving"));
      await l.emit(EVENT, detail("downloading", { bytesDone: "<b>9</b>", bytesTotal: -1 }));
      assert.equal(await l.html("#status"), "Downloading 0 B");
      await l.emit(EVENT, detail("unpacking", { entriesDone: "1", entriesTotal: Number.NaN }));
      assert.equal(await l.html("#status"), "Unpacking 0 of 0 files");
    });
  });
});

describe("end of an install", () => {
  const ends = [
    { name: "success", reply: { value: null }, status: "Ready — v1.1.0", action: "▶ Play" },
    {
      name: "failure",
      reply: { error: "download error: HTTP status 404 Not Found" },
      status: '<b class="err">Update failed:</b> download error: HTTP status 404 Not Found',
      action: "⬇ Update",
    },
    { name: "pause", reply: { error: "install paused" }, status: "Update paused — press Update to continue", action: "⬇ Update" },
  ];
  for (const row of ends) {
    test(`${row.name}: the final text as before, events after it are ignored`, async () => {
      await within(await updating(), async (l) => {
        await l.emit(EVENT, detail("unpacking", { entriesDone: 1, entriesTotal: 2 }));
        await l.release("download_and_install", row.reply);
        await l.until(async () => !(await l.state()).progress, "the install to end");
        const s = await l.state();
        assert.equal(s.status, row.status);
        assert.equal(s.action, row.action);
        assert.equal(s.actionDisabled, false);
        assert.equal((await cancel(l)).shown, false);
        assert.equal(await l.emit(EVENT, detail("moving")), 0, "the page stopped listening");
        assert.equal((await l.state()).status, row.status);
      });
    });
  }
});

describe("repair: what the check of the installed files found", () => {
  const detailLine = (l) =>
    l.page.evaluate(() => {
      const d = document.getElementById("status-detail");
      const s = document.getElementById("status");
      const look = (e) => getComputedStyle(e);
      return {
        text: d.textContent,
        shown: look(d).display !== "none",
        sameFont: look(d).fontFamily === look(s).fontFamily && look(d).color === look(s).color,
        smaller: parseFloat(look(d).fontSize) < parseFloat(look(s).fontSize),
      };
    });
  const rows = [
    { name: "some damaged", checked: { files: 2994, damaged: 3 }, text: "3 of 2,994 files were damaged and have been replaced" },
    { name: "one damaged", checked: { files: 2994, damaged: 1 }, text: "1 of 2,994 files was damaged and has been replaced" },
    { name: "none damaged", checked: { files: 2994, damaged: 0 }, text: "All 2,994 files are intact" },
    { name: "more damaged than files", checked: { files: 2, damaged: 5 }, text: "" },
    { name: "not numbers", checked: { files: "2994", damaged: null }, text: "" },
    { name: "no event", checked: null, text: "" },
  ];
  for (const row of rows) {
    test(`${row.name}: the status stays the flow's text, the line under it tells`, async () => {
      env.server.setJson({ version: "1.0.0", url: ZIP });
      const l = await env.open({ replies: { download_and_install: { hold: true } } });
      await within(l, async () => {
        await l.booted();
        await l.press("#lnk-repair");
        if (row.checked) assert.ok((await l.emit("install-checked", row.checked)) > 0);
        assert.equal((await detailLine(l)).text, "", "nothing before the end");
        await l.release("download_and_install", { value: null });
        await l.until(async () => !(await l.state()).progress, "the repair to end");
        assert.equal((await l.state()).status, "✓ Files repaired — v1.0.0");
        const d = await detailLine(l);
        assert.equal(d.text, row.text);
        assert.equal(d.shown, row.text !== "");
        if (d.shown) assert.ok(d.sameFont && d.smaller, JSON.stringify(d));
        assert.equal(await l.emit("install-checked", row.checked ?? {}), 0, "the page stopped listening");
      });
    });
  }

  test("a failed repair shows no count, and the next status clears an earlier one", async () => {
    env.server.setJson({ version: "1.0.0", url: ZIP });
    const l = await env.open({ replies: { download_and_install: { hold: true } } });
    await within(l, async () => {
      await l.booted();
      await l.press("#lnk-repair");
      await l.emit("install-checked", { files: 10, damaged: 2 });
      await l.release("download_and_install", { error: "download failed: HTTP 404 Not Found" });
      await l.until(async () => !(await l.state()).progress, "the failure");
      assert.equal((await detailLine(l)).text, "");

      await l.press("#lnk-repair");
      await l.emit("install-checked", { files: 10, damaged: 2 });
      await l.release("download_and_install", { value: null });
      await l.until(async () => (await detailLine(l)).text !== "", "the count");
      await l.press("#lnk-repair");
      assert.equal((await detailLine(l)).text, "", "a new repair starts without the old count");
    });
  });
});

describe("cancel", () => {
  test("Update: Cancel asks the shell to pause once; the calm status; Update continues", async () => {
    await within(await updating(), async (l) => {
      await l.emit(EVENT, detail("downloading", { bytesDone: 40 * MB, bytesTotal: 100 * MB }));
      await l.press("#cancel");
      await l.press("#cancel");
      assert.equal((await l.calls("pauseInstall")).length, 1);
      assert.deepEqual(await cancel(l), { shown: true, disabled: true, text: "Cancel" });

      await l.release("download_and_install", { error: "install paused" });
      await l.until(async () => !(await l.state()).progress, "the pause");
      const s = await l.state();
      assert.equal(s.status, "Update paused — press Update to continue");
      assert.equal(s.action, "⬇ Update");
      assert.equal(s.actionDisabled, false);

      await l.press("#action");
      assert.equal((await l.calls("download_and_install")).length, 2);
      assert.equal(await l.text("#status"), "Downloading update…");
      assert.deepEqual(await cancel(l), { shown: true, disabled: false, text: "Cancel" });
      assert.deepEqual(await bar(l), { shown: true, determinate: false, width: "", animation: "indet" });
    });
  });

  test("Repair: its own paused text, Play stays ready", async () => {
    env.server.setJson({ version: "1.0.0", url: ZIP });
    const l = await env.open({ replies: { download_and_install: { hold: true } } });
    await within(l, async () => {
      await l.booted();
      await l.press("#lnk-repair");
      assert.equal((await cancel(l)).shown, true);
      await l.press("#cancel");
      await l.release("download_and_install", { error: "install paused" });
      await l.until(async () => !(await l.state()).progress, "the pause");
      const s = await l.state();
      assert.equal(s.status, "Repair paused — press Check Files &amp; Repair to continue");
      assert.equal(s.action, "▶ Play");
      assert.equal(s.actionDisabled, false);
    });
  });

  test("a shell without events: no Cancel, the start text stays until the end", async () => {
    await within(await updating({ api: "no-events" }), async (l) => {
      assert.equal((await cancel(l)).shown, false);
      assert.equal(await l.text("#status"), "Downloading update…");
      await l.release("download_and_install", { value: null });
      await l.until(async () => (await l.text("#status")) === "Ready — v1.1.0", "the end");
    });
  });
});
