// The page's structure, texts and look as the browser computes them, and the file's own make-up
// (one self-contained document whose only build placeholders are the three constants).
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { fixture, PAGE_FILE } from "./harness.mjs";

const env = fixture({ before, after });
const cp = (s) => [...s].map((c) => "U+" + c.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")).join(" ");

// The page as it is at load: start-up waits on default_game_dir forever.
async function atLoad(opts, body) {
  env.server.setJson({});
  const l = await env.open({ replies: { default_game_dir: { hold: true } }, ...opts });
  try {
    await body(l);
    assert.deepEqual(l.errors, []);
  } finally {
    await l.close();
  }
}

describe("document", () => {
  test("source: self-contained, three build placeholders, values never parsed as markup", () => {
    const src = fs.readFileSync(PAGE_FILE, "utf8");
    assert.deepEqual([...new Set(src.match(/@[^@\s"]*@/g))].sort(), [
      "@TARNOVEK_COMMUNITY_LINK@",
      "@TARNOVEK_LAUNCHER_VERSION@",
      "@TARNOVEK_SERVER_BASE@",
    ]);
    assert.equal(src.match(/<style[\s>]/g).length, 1);
    assert.equal(src.match(/<script[\s>]/g).length, 1);
    assert.doesNotMatch(src, /\s(src|href)\s*=|@import|<link\b/i);
    assert.deepEqual(src.match(/url\(\s*(?!["']?data:)/g), null);
    assert.doesNotMatch(src, /innerHTML|outerHTML|insertAdjacentHTML|document\.write|\beval\(/);
  });

  test("settings, structure and initial texts", async () => {
    await atLoad({}, async (l) => {
      const seen = await l.page.evaluate(() => {
        const q = (s) => document.querySelector(s);
        const info = (s) => {
          const el = q(s);
          return el && { text: el.textContent.trim(), title: el.title, cls: el.className, tag: el.tagName };
        };
        const sels = [
          "#min", "#close", "#lupd", "#lupd-btn", ".brand h1", ".brand .tag", ".news h2", "#news",
          "#lnk-register", "#lnk-account", "#lnk-discord", "#lnk-website", "#lnk-repair", "#status",
          "#progress", "#action", ".ac-shield", ".ac-box h2", "#ac-status", "#ac-bar", "#ac-btn",
        ];
        return {
          lang: document.documentElement.lang,
          charset: document.characterSet,
          viewport: q('meta[name="viewport"]').content,
          title: document.title,
          info: Object.fromEntries(sels.map((s) => [s, info(s)])),
          order: [...q(".launcher").children].map((e) => e.className),
          overlayOutside: q(".launcher").contains(q("#ac-overlay")),
          overlayParent: q("#ac-overlay").parentElement.tagName,
          linksHaveNoAddress: [...document.querySelectorAll(".links a")].every((a) => !a.hasAttribute("href")),
          progressBar: q("#progress > .bar") !== null,
          acTrack: q(".ac-progress > #ac-bar") !== null,
          actionDisabled: q("#action").disabled,
          shown: ["#lupd", "#progress", "#ac-overlay", "#ac-btn"].map((s) => getComputedStyle(q(s)).display),
          barWidth: q("#ac-bar").getBoundingClientRect().width,
        };
      });
      assert.equal(seen.lang, "en");
      assert.equal(seen.charset, "UTF-8");
      assert.equal(seen.viewport, "width=device-width, initial-scale=1.0");
      assert.equal(seen.title, "TARNOVEK Launcher");
      assert.deepEqual(seen.order, ["skyline", "topbar", "lupd", "brand", "body", "actionbar"]);
      assert.equal(seen.overlayOutside, false);
      assert.equal(seen.overlayParent, "BODY");
      assert.ok(seen.linksHaveNoAddress && seen.progressBar && seen.acTrack);
      assert.equal(seen.actionDisabled, true);
      assert.deepEqual(seen.shown, ["none", "none", "none", "none"]);
      assert.equal(seen.barWidth, 0);

      const expected = {
        "#min": { text: "\u2014", title: "Minimize", cls: "win-btn" },
        "#close": { text: "\u2715", title: "Close", cls: "win-btn close" },
        "#lupd-btn": { text: "\u2B06 Update Launcher" },
        ".brand h1": { text: "TARNOVEK" },
        ".brand .tag": { text: "Tides of Ash", cls: "tag" },
        ".news h2": { text: "Latest News" },
        "#news": { text: "Welcome, adventurer. Click Play to enter the realm." },
        "#lnk-register": { text: "Register" },
        "#lnk-account": { text: "My Account" },
        "#lnk-discord": { text: "Discord" },
        "#lnk-website": { text: "Website" },
        "#lnk-repair": { text: "\u{1F527} Check Files & Repair" },
        "#status": { text: "Starting\u2026", cls: "status-line" },
        "#progress": { cls: "progress" },
        "#action": { text: "\u25B6 Play", cls: "play-btn", tag: "BUTTON" },
        ".ac-shield": { text: "\u{1F6E1}\uFE0F" },
        ".ac-box h2": { text: "TARNOVEK Anti-Cheat" },
        "#ac-status": { text: "Initializing\u2026" },
        "#ac-btn": { text: "\u21BB Retry", cls: "play-btn", tag: "BUTTON" },
      };
      for (const [sel, want] of Object.entries(expected)) {
        const got = seen.info[sel];
        assert.ok(got, `${sel} exists`);
        for (const [k, v] of Object.entries(want)) {
          assert.equal(k === "text" ? cp(got[k]) : got[k], k === "text" ? cp(v) : v, `${sel} ${k}`);
        }
      }
      assert.match(seen.info["#lupd"].text, /^A new launcher version is available\./);
    });
  });

  test("loading fetches nothing but the page and the version document", async () => {
    env.server.setJson({ version: "1.0.0" });
    const l = await env.open({ fresh: true });
    try {
      const urls = [];
      l.page.on("request", (r) => urls.push(r.url()));
      await l.page.reload();
      await l.booted();
      assert.deepEqual(
        urls.map((u) => new URL(u).pathname),
        ["/index.html", "/api/version"],
      );
    } finally {
      await l.close();
    }
  });
});

describe("look", () => {
  test("palette, type, sizes, stacking and drag areas", async () => {
    await atLoad({}, async (l) => {
      const rows = [
        [":root", "--ink", "#e9dcc3"],
        [":root", "--ink-dim", "#b9a888"],
        [":root", "--gold-bright", "#f0d27a"],
        [":root", "--orange", "#e8722a"],
        [":root", "--orange-bright", "#ff8c3f"],
        [":root", "--orange-deep", "#b8531a"],
        [":root", "--border", "rgba(201, 162, 39, .35)"],
        ["#action", "font-family", '"Segoe UI", Tahoma, sans-serif'],
        ["#lnk-repair", "font-family", '"Segoe UI", Tahoma, sans-serif'],
        ["body", "overflow", "hidden"],
        ["body", "user-select", "none"],
        [".topbar", "height", "34px"],
        [".win-btn", "width", "32px"],
        [".win-btn", "height", "32px"],
        [".win-btn", "color", "rgb(185, 168, 136)"],
        [".brand h1", "font-size", "44px"],
        [".brand h1", "font-weight", "800"],
        [".brand .tag", "text-transform", "uppercase"],
        [".brand .tag", "color", "rgb(255, 140, 63)"],
        ["#action", "height", "64px"],
        ["#action", "min-width", "220px"],
        ["#action", "opacity", "0.55"],
        ["#action", "filter", "grayscale(0.4)"],
        ["#action", "cursor", "default"],
        ["#ac-btn", "margin-top", "24px"],
        [".progress .bar", "animation-name", "indet"],
        [".progress .bar", "animation-duration", "1.1s"],
        [".progress .bar", "animation-iteration-count", "infinite"],
        [".progress .bar", "animation-timing-function", "ease-in-out"],
        ["#ac-bar", "transition", "width 0.12s linear"],
        [".skyline", "height", "280px"],
        [".skyline", "opacity", "0.9"],
        [".skyline", "pointer-events", "none"],
        [".skyline", "background-size", "cover"],
        [".skyline", "background-position", "50% 100%"],
        [".skyline", "z-index", "0"],
        [".brand", "z-index", "2"],
        [".body", "z-index", "2"],
        [".actionbar", "z-index", "3"],
        [".topbar", "z-index", "5"],
        [".lupd", "z-index", "6"],
        [".ac-overlay", "z-index", "50"],
        [".ac-overlay", "position", "fixed"],
        [".topbar", "-webkit-app-region", "drag"],
        [".topbar", "--app-region", "drag"],
        ...["#min", "#close", "#lnk-register", "#lnk-repair", "#action", "#ac-btn", "#lupd-btn"].flatMap((s) => [
          [s, "-webkit-app-region", "no-drag"],
          [s, "--app-region", "no-drag"],
        ]),
      ];
      const got = await l.page.evaluate(
        (rs) => rs.map(([s, p]) => getComputedStyle(document.querySelector(s)).getPropertyValue(p).trim()),
        rows,
      );
      rows.forEach(([s, p, v], i) => assert.equal(got[i], v, `${s} ${p}`));

      const bg = await l.page.evaluate(() => getComputedStyle(document.body).backgroundImage);
      assert.equal(
        bg,
        "linear-gradient(rgba(10, 6, 4, 0.55), rgba(6, 4, 3, 0.92)), " +
          "radial-gradient(120% 80% at 50% 0%, rgba(232, 114, 42, 0.25) 0%, rgba(0, 0, 0, 0) 60%), " +
          "linear-gradient(rgb(36, 26, 46) 0%, rgb(58, 38, 48) 38%, rgb(90, 58, 44) 64%, rgb(26, 14, 8) 100%)",
      );
    });
  });

  test("news box: 600 px at 1000 px, 64 % when narrower; nothing scrolls", async () => {
    for (const [width, news] of [[1000, 600], [800, 512]]) {
      await atLoad({ viewport: { width, height: 620 } }, async (l) => {
        const box = await l.page.evaluate(() => {
          document.getElementById("lupd").classList.add("show");
          document.getElementById("progress").classList.add("show");
          const r = (s) => document.querySelector(s).getBoundingClientRect();
          const root = document.scrollingElement;
          return {
            news: r(".news").width,
            bar: r(".actionbar").bottom,
            scrolls: root.scrollHeight > root.clientHeight || root.scrollWidth > root.clientWidth,
          };
        });
        assert.equal(box.news, news);
        assert.equal(box.bar, 620);
        assert.equal(box.scrolls, false);
      });
    }
  });

  test("action button: rises on hover only when enabled", async () => {
    await atLoad({}, async (l) => {
      const look = () =>
        l.page.evaluate(() => {
          const cs = getComputedStyle(document.getElementById("action"));
          return { transform: cs.transform, filter: cs.filter };
        });
      await l.page.hover("#action");
      await new Promise((r) => setTimeout(r, 400));
      assert.deepEqual(await look(), { transform: "none", filter: "grayscale(0.4)" });

      await l.page.evaluate(() => { document.getElementById("action").disabled = false; });
      await l.page.mouse.move(0, 300);
      await l.page.hover("#action");
      await l.until(async () => (await look()).transform === "matrix(1, 0, 0, 1, 0, -2)", "the rise");
      await l.until(async () => (await look()).filter === "brightness(1.08)", "the brightening");
    });
  });

  test("class show and the overlay button's display", async () => {
    await atLoad({}, async (l) => {
      const shown = await l.page.evaluate(() => {
        for (const id of ["progress", "ac-overlay", "lupd"]) document.getElementById(id).classList.add("show");
        document.getElementById("ac-btn").style.display = "inline";
        const d = (id) => getComputedStyle(document.getElementById(id));
        return {
          progress: d("progress").display,
          overlay: [d("ac-overlay").display, d("ac-overlay").alignItems, d("ac-overlay").justifyContent],
          lupd: [d("lupd").display, d("lupd").alignItems, d("lupd").justifyContent],
          btn: document.getElementById("ac-btn").getBoundingClientRect().width > 0,
        };
      });
      assert.deepEqual(shown, {
        progress: "block",
        overlay: ["flex", "center", "center"],
        lupd: ["flex", "center", "center"],
        btn: true,
      });
    });
  });

  test("the overlay covers the window buttons", async () => {
    await atLoad({}, async (l) => {
      const hits = await l.page.evaluate(() => {
        document.getElementById("ac-overlay").classList.add("show");
        const overlay = document.getElementById("ac-overlay");
        return ["min", "close", "lnk-repair", "action"].map((id) => {
          const r = document.getElementById(id).getBoundingClientRect();
          return overlay.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
        });
      });
      assert.deepEqual(hits, [true, true, true, true]);
    });
  });

  // The launcher renders without compositing, where backdrop filters are not drawn: the page
  // blurs itself behind the overlay.
  test("the page behind the overlay is blurred only while the overlay shows", async () => {
    await atLoad({}, async (l) => {
      const filters = await l.page.evaluate(() => {
        const launcher = () => getComputedStyle(document.querySelector(".launcher")).filter;
        const before = launcher();
        showAC(true);
        const shown = launcher();
        showAC(false);
        return [before, shown, launcher()];
      });
      assert.deepEqual(filters, ["none", "blur(6px)", "none"]);
    });
  });

  test("indeterminate bar keyframes and skyline picture", async () => {
    await atLoad({}, async (l) => {
      const seen = await l.page.evaluate(() => {
        const rules = [...document.styleSheets].flatMap((s) => [...s.cssRules]);
        const kf = rules.find((r) => r instanceof CSSKeyframesRule && r.name === "indet");
        const frames = [...kf.cssRules].map((f) => [f.keyText, f.style.marginLeft]);
        const bg = getComputedStyle(document.querySelector(".skyline")).backgroundImage;
        const data = bg.match(/^url\("data:image\/svg\+xml,(.*)"\)$/)[1];
        const svg = new DOMParser().parseFromString(decodeURIComponent(data), "image/svg+xml").documentElement;
        const shapes = [...svg.children].map((e) =>
          e.tagName === "rect"
            ? ["rect", ...["x", "y", "width", "height"].map((a) => Number(e.getAttribute(a)))]
            : ["polygon", e.getAttribute("points")],
        );
        return { frames, viewBox: svg.getAttribute("viewBox"), fill: svg.getAttribute("fill"), shapes };
      });
      assert.deepEqual(seen.frames, [["0%", "-35%"], ["100%", "100%"]]);
      assert.equal(seen.viewBox, "0 0 1000 280");
      assert.equal(seen.fill, "#090604");
      assert.deepEqual(seen.shapes, [
        ["rect", 0, 180, 1000, 100],
        ["rect", 60, 90, 70, 190],
        ["polygon", "52,90 95,48 138,90"],
        ["rect", 430, 40, 140, 240],
        ["polygon", "420,40 500,0 580,40"],
        ["rect", 860, 80, 80, 200],
        ["polygon", "852,80 900,40 948,80"],
      ]);
    });
  });
});
