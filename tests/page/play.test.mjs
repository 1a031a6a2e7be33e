// Play: the protection overlay's timed run, the launch, and the game monitor, on Playwright's fake
// clock so that 5000 ms runs, the 800 ms hide and the 4000 ms ticks take no real time.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { fixture, closedBase } from "./harness.mjs";

const env = fixture({ before, after });
const GAME_DIR = "/opt/tarnovek/game";
const PID = 4242;
const FRAME = 16; // the fake clock's frame period

const INIT = "Initializing secure environment…";
const MARKS = [
  [1000, "Scanning running processes…"],
  [2750, "Checking for cheat tools…"],
  [4250, "Verifying game integrity…"],
];

// Opens the page on a paused clock and presses Play. Returns the launcher and the time of the
// overlay run's first frame: the first frame after the press.
async function startPlay(replies, opts = {}) {
  env.server.setJson({ version: "1.0.0" });
  const l = await env.open({
    clock: true,
    replies: { anticheat_scan: { value: { ok: true, blocked: [] } }, launch_game: { value: PID }, ...replies },
    ...opts,
  });
  await l.booted();
  await l.press("#action");
  const now = await l.now();
  return { l, first: now + (FRAME - (now % FRAME)) };
}

// Advances the fake clock to an absolute time.
async function runTo(l, t) {
  const now = await l.now();
  if (t > now) await l.page.clock.runFor(t - now);
}

async function launched(replies, opts) {
  const { l, first } = await startPlay(replies, opts);
  await runTo(l, first + 5000 + FRAME);
  const [launch] = await l.calls("launch_game");
  assert.ok(launch, "launch_game was called");
  return { l, first, launchedAt: launch.t };
}

async function closing(l, body) {
  try {
    await body();
    assert.deepEqual(l.errors, []);
  } finally {
    await l.close();
  }
}

describe("protection overlay", () => {
  test("marks at 1000, 2750 and 4250 ms; launch on the first frame at 5000 ms even with an instant check", async () => {
    const { l, first } = await startPlay({});
    await closing(l, async () => {
      let s = await l.state();
      assert.equal(s.overlay, true);
      assert.equal(s.acStatus, INIT);
      assert.equal(s.acBtn, null);
      assert.equal(s.actionDisabled, true);
      assert.equal((await l.calls("anticheat_scan")).length, 1);

      for (const [at, text] of MARKS) {
        await runTo(l, first + at - 1);
        assert.notEqual((await l.state()).acStatus, text, `before ${at} ms`);
        await runTo(l, first + at + FRAME);
        s = await l.state();
        assert.equal(s.acStatus, text, `after ${at} ms`);
        // The bar follows the elapsed time of the last frame.
        const lastFrame = Math.floor((at + FRAME) / FRAME) * FRAME;
        assert.ok(Math.abs(parseFloat(s.acBar) - lastFrame / 50) < 1e-9, `bar ${s.acBar} at +${lastFrame} ms`);
      }

      await runTo(l, first + 4999);
      assert.deepEqual(await l.calls("launch_game"), []);
      assert.notEqual((await l.state()).acBar, "100%");
      await runTo(l, first + 5000 + FRAME);
      const [launch] = await l.calls("launch_game");
      assert.deepEqual(launch.args, { gameDir: GAME_DIR, exe: "tarnovek_game.exe" });
      assert.ok(launch.t >= first + 5000 && launch.t < first + 5000 + FRAME, `launched at +${launch.t - first} ms`);
      s = await l.state();
      assert.equal(s.acBar, "100%");
      assert.equal(s.acStatus, "Protected — launching…");
    });
  });

  test("a late frame applies every passed mark in order", async () => {
    const { l, first } = await startPlay({});
    await closing(l, async () => {
      await runTo(l, first);
      // Frames stop arriving (a busy page), then one comes late, past two marks at once.
      await l.page.evaluate(() => {
        window.__seen = [];
        new MutationObserver(() => window.__seen.push(document.getElementById("ac-status").textContent)).observe(
          document.getElementById("ac-status"),
          { childList: true, characterData: true, subtree: true },
        );
      });
      await l.page.clock.runFor(3000);
      const seen = await l.page.evaluate(() => window.__seen);
      assert.deepEqual(seen, [MARKS[0][1], MARKS[1][1]]);
    });
  });

  test("a slow check: the launch waits with the bar full", async () => {
    const { l, first } = await startPlay({ anticheat_scan: { hold: true } });
    await closing(l, async () => {
      await runTo(l, first + 9000);
      let s = await l.state();
      assert.equal(s.acBar, "100%");
      assert.equal(s.acStatus, "Verifying game integrity…");
      assert.deepEqual(await l.calls("launch_game"), []);
      await l.release("anticheat_scan", { value: { ok: true, blocked: [] } });
      await l.until(async () => (await l.calls("launch_game")).length === 1, "the launch");
      s = await l.state();
      assert.equal(s.acStatus, "Protected — launching…");
    });
  });

  const blocked = [
    {
      name: "forbidden tools found",
      scan: { value: { ok: false, blocked: ["memhack.exe", "Speed <Gear>"] } },
      text: "⛔ Blocked — close these programs and retry:<br><b>memhack.exe</b><br><b>Speed &lt;Gear&gt;</b>",
    },
    {
      name: "the check call fails",
      scan: { error: "process snapshot failed" },
      text: "⛔ Blocked — close these programs and retry:<br><b>scan error: process snapshot failed</b>",
    },
    {
      name: "launch fails",
      launch: { error: "failed to start game: the signature check failed" },
      text: "<b>Launch failed:</b> failed to start game: the signature check failed",
    },
  ];
  for (const row of blocked) {
    test(`${row.name}: message, Retry, a fresh run from 0 %`, async () => {
      const replies = {};
      if (row.scan) replies.anticheat_scan = [row.scan, { hold: true }];
      if (row.launch) replies.launch_game = row.launch;
      const { l, first } = await startPlay(replies);
      await closing(l, async () => {
        await runTo(l, first + 5000 + FRAME);
        let s = await l.state();
        assert.equal(s.acStatus, row.text);
        assert.equal(s.acBtn, "↻ Retry");
        assert.equal(s.overlay, true);
        assert.equal(s.actionDisabled, false);
        const bold = await l.page.evaluate(() => getComputedStyle(document.querySelector("#ac-status b")).color);
        assert.equal(bold, "rgb(240, 201, 196)");

        await l.page.clock.runFor(200);
        await l.press("#ac-btn");
        s = await l.state();
        assert.equal(s.acBar, "0%");
        assert.equal(s.acStatus, INIT);
        assert.equal(s.acBtn, null);
        assert.equal(s.actionDisabled, true);
        assert.equal((await l.calls("anticheat_scan")).length, 2);
        await l.page.clock.runFor(1100);
        assert.equal((await l.state()).acStatus, MARKS[0][1]);
      });
    });
  }

  // The written flow left the player on the overlay with only Retry, which fails the same way
  // for a missing or damaged game; Back and Escape lead to the main view (Repair, Close, links).
  const backOf = (l) =>
    l.page.evaluate(() => {
      const b = document.getElementById("ac-back");
      return getComputedStyle(b).display === "none" ? null : b.textContent;
    });
  for (const row of [blocked[0], blocked[2]]) {
    test(`${row.name}: Back and Escape return to the main view; Escape does nothing before`, async () => {
      const replies = {};
      if (row.scan) replies.anticheat_scan = row.scan;
      if (row.launch) replies.launch_game = row.launch;
      const { l, first } = await startPlay(replies);
      await closing(l, async () => {
        const ready = (await l.state()).status;
        await l.page.keyboard.press("Escape");
        assert.equal((await l.state()).overlay, true, "the check's run cannot be left");
        assert.equal(await backOf(l), null);

        for (const leave of [() => l.press("#ac-back"), () => l.page.keyboard.press("Escape")]) {
          await runTo(l, (await l.now()) + 5000 + 2 * FRAME);
          assert.equal((await l.state()).acStatus, row.text);
          assert.equal(await backOf(l), "← Back");
          await leave();
          const s = await l.state();
          assert.equal(s.overlay, false);
          assert.equal(s.acBtn, null);
          assert.equal(await backOf(l), null);
          assert.equal(s.actionDisabled, false);
          assert.equal(s.status, ready);
          await l.press("#action");
          assert.equal((await l.state()).overlay, true, "Play runs the check again");
        }
        assert.equal((await l.calls("anticheat_scan")).length, 3);
        assert.ok(first > 0);
      });
    });
  }

  test("offline start: Play works as usual", async () => {
    const { l } = await launched({}, { base: await closedBase() });
    await closing(l, async () => {
      assert.equal((await l.state()).acStatus, "Protected — launching…");
    });
  });
});

describe("game monitor", () => {
  test("hides the window 800 ms after the launch and ends the launcher when the game ends", async () => {
    const { l, launchedAt } = await launched({ is_running: [{ value: true }, { value: false }] });
    await closing(l, async () => {
      await runTo(l, launchedAt + 799);
      assert.deepEqual(await l.calls("window.hide"), []);
      await runTo(l, launchedAt + 800);
      assert.equal((await l.calls("window.hide")).length, 1);

      await runTo(l, launchedAt + 3999);
      assert.deepEqual(await l.calls("is_running"), []);
      await runTo(l, launchedAt + 4000);
      assert.deepEqual((await l.calls("is_running")).map((c) => c.args), [{ pid: PID }]);
      assert.equal((await l.calls("anticheat_scan")).length, 2);
      assert.deepEqual(await l.calls("exit_app"), []);

      await runTo(l, launchedAt + 8000);
      assert.deepEqual((await l.calls("exit_app")).map((c) => c.args), [{}]);
      assert.equal((await l.calls("anticheat_scan")).length, 2, "no check once the game has ended");
      await runTo(l, launchedAt + 20000);
      assert.equal((await l.calls("is_running")).length, 2, "the timer has stopped");
      assert.equal((await l.calls("exit_app")).length, 1);
    });
  });

  test("failed is_running and failed checks never end the watch", async () => {
    const replies = {
      is_running: { error: "access denied" },
      anticheat_scan: [{ value: { ok: true, blocked: [] } }, { error: "snapshot failed" }],
    };
    const { l, launchedAt } = await launched(replies);
    await closing(l, async () => {
      await runTo(l, launchedAt + 3 * 4000);
      assert.equal((await l.calls("is_running")).length, 3);
      assert.equal((await l.calls("anticheat_scan")).length, 1 + 3);
      assert.deepEqual(await l.calls("exit_app"), []);
      assert.deepEqual(await l.calls("kill_pid"), []);
      assert.deepEqual(await l.calls("window.show"), []);
      assert.equal((await l.state()).acStatus, "Protected — launching…");
    });
  });

  const detections = [
    { name: "detection", window: {}, ops: ["window.hide", "window.show", "window.setFocus"] },
    { name: "detection with a refused show", window: { show: { error: "refused" } }, ops: ["window.hide", "window.show"] },
  ];
  for (const row of detections) {
    test(`${row.name}: kill, show, focus, message, Exit`, async () => {
      const replies = {
        is_running: { value: true },
        kill_pid: { error: "no such process" },
        anticheat_scan: [{ value: { ok: true, blocked: [] } }, { value: { ok: false, blocked: ["memhack.exe"] } }],
      };
      const { l, launchedAt } = await launched(replies, { window: row.window });
      await closing(l, async () => {
        await runTo(l, launchedAt + 4000);
        await l.until(async () => (await l.state()).acBtn === "Exit", "the Exit button");
        assert.deepEqual((await l.calls("kill_pid")).map((c) => c.args), [{ pid: PID }]);
        const ops = (await l.calls()).filter((c) => c.name.startsWith("window.")).map((c) => c.name);
        assert.deepEqual(ops, row.ops);
        const s = await l.state();
        assert.equal(s.acStatus, "⛔ Cheat tool detected — game closed:<br><b>memhack.exe</b>");
        assert.equal(s.overlay, true);
        assert.deepEqual(await l.calls("exit_app"), []);
        await l.page.keyboard.press("Escape");
        assert.equal((await l.state()).overlay, true, "a detection is left only by Exit");

        await runTo(l, launchedAt + 16000);
        assert.equal((await l.calls("is_running")).length, 1, "the watch has stopped");
        await l.press("#ac-btn");
        await l.until(async () => (await l.calls("exit_app")).length === 1, "exit_app");
      });
    });
  }

  test("a tick still waiting when a detection ends the watch does not end the launcher", async () => {
    // Tick 1's is_running hangs; tick 2 detects and kills the game; tick 1 then hears "not running".
    const replies = {
      is_running: [{ hold: true }, { value: true }],
      anticheat_scan: [{ value: { ok: true, blocked: [] } }, { value: { ok: false, blocked: ["x"] } }],
    };
    const { l, launchedAt } = await launched(replies);
    await closing(l, async () => {
      await runTo(l, launchedAt + 8000);
      await l.until(async () => (await l.state()).acBtn === "Exit", "the detection");
      await l.release("is_running", { value: false });
      await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(await l.calls("exit_app"), []);
    });
  });
});
