// The page in a real browser: Debian's chromium, headless, driven by
// puppeteer-core (js/'s dev dependency). The page is opened from file://
// and from a local static server; a map is chosen, mods are toggled and an
// accuracy typed, and the shown numbers (their data-value attributes) must
// equal the quorl program's JSON to the bit. Nothing may be fetched from
// anywhere but the page's own folder.
//
// Environment: CHROMIUM (default /usr/bin/chromium), QUORL_BIN (the native
// quorl; else build-test/ or build/), QUORL_WEB_SCREENSHOT (where the
// light screenshot goes, default doc/img/web.png; the dark one goes beside
// it, as web-dark.png).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const webDir = join(root, "web");
const demo = join(root, "examples/maps/demo.osu");
const chromium = process.env.CHROMIUM || "/usr/bin/chromium";
const nativeQuorl = [process.env.QUORL_BIN, join(root, "build-test/cli/quorl"),
  join(root, "build/cli/quorl")].find((p) => p && existsSync(p));
const screenshot = process.env.QUORL_WEB_SCREENSHOT || join(root, "doc/img/web.png");
const darkScreenshot = join(dirname(screenshot), "web-dark.png");

const require = createRequire(join(root, "js/package.json"));
const axeSource = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
const { default: puppeteer } = await import(require.resolve("puppeteer-core"));
const { loadQuorl } = await import(pathToFileURL(join(root, "js/src/index.js")).href);

const missing = !existsSync(join(webDir, "quorl-bundle.js"))
  ? "web/quorl-bundle.js is missing: build the wasm preset first"
  : !existsSync(chromium) ? `no chromium at ${chromium}` : false;

const bitsView = new DataView(new ArrayBuffer(8));
function bits(x) {
  bitsView.setFloat64(0, x);
  return bitsView.getBigUint64(0).toString(16).padStart(16, "0");
}

function nativeJson(file, args) {
  const run = spawnSync(nativeQuorl, [file, ...args, "-ojson"], { encoding: "utf8" });
  return JSON.parse(run.stdout);
}

let browser;
let profile;
let server;
let serverUrl;
const scratch = mkdtempSync(join(tmpdir(), "quorl-web-"));

before(async () => {
  if (missing) return;
  profile = mkdtempSync(join(tmpdir(), "quorl-chromium-"));
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    `--user-data-dir=${profile}`,
  ];
  // Chromium's sandbox cannot start as root.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args });
  const types = {
    ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css",
    ".svg": "image/svg+xml",
  };
  // The page's folder, and the package under /js/ for its ES module test.
  server = createServer((req, res) => {
    const url = decodeURIComponent(new URL(req.url, "http://x").pathname);
    const base = url.startsWith("/js/") ? root : webDir;
    const path = join(base, url);
    if (!path.startsWith(base) || !existsSync(path) || path === base) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": types[extname(path)] || "application/octet-stream" });
    res.end(readFileSync(path));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  serverUrl = `http://127.0.0.1:${server.address().port}/index.html`;
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
  rmSync(scratch, { recursive: true, force: true });
});

// A page on `url` whose every request outside `allowed` fails the test.
async function openPage(url, allowed, width = 1200, scheme = null) {
  const page = await browser.newPage();
  await page.setViewport({ width, height: 900 });
  const outside = [];
  const errors = [];
  await page.setRequestInterception(true);
  page.on("request", (r) => {
    if (r.url().startsWith(allowed) || r.url().startsWith("data:")) {
      r.continue();
    } else {
      outside.push(r.url());
      r.abort();
    }
  });
  page.on("pageerror", (e) => errors.push(String(e)));
  // A missing file (a favicon, say) is an error too.
  page.on("response", (r) => {
    if (r.status() >= 400) errors.push(`${r.status()} ${r.url()}`);
  });
  if (scheme) await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById("app").dataset.state !== "loading");
  return { page, outside, errors };
}

async function state(page) {
  return page.$eval("#app", (el) => el.dataset.state);
}

async function values(page) {
  return page.evaluate(() => {
    const v = (id) => document.getElementById(id).dataset.value;
    return {
      stars: v("r-stars"), aim: v("r-aim"), speed: v("r-speed"), pp: v("r-pp"),
      fc: v("r-fc"), aimPp: v("r-aim-pp"), speedPp: v("r-speed-pp"), accPp: v("r-acc-pp"),
      table: Array.from(document.querySelectorAll("#pp-table td"), (td) => td.dataset.value),
      polylines: Array.from(document.querySelectorAll("#graph polyline"), (p) => ({
        name: p.getAttribute("class"),
        mods: p.dataset.mods,
        points: p.getAttribute("points").trim().split(/\s+/).length,
      })),
      mode: document.getElementById("f-mode").textContent,
      title: document.getElementById("f-title").textContent,
    };
  });
}

// Waits until the page shows the rating of `play` (the options in the
// order the page builds them, and the taiko box).
async function ratedWith(page, play) {
  const wanted = JSON.stringify({ scoreVersion: 1, taiko: false, ...play });
  await page.waitForFunction((w) => {
    const app = document.getElementById("app");
    if (app.dataset.state !== "rated" || !app.dataset.rated) return false;
    const r = JSON.parse(app.dataset.rated);
    const sorted = (o) => JSON.stringify(Object.keys(o).sort().map((k) => [k, o[k]]));
    return sorted(r) === sorted(JSON.parse(w));
  }, {}, wanted);
  return values(page);
}

async function choose(page, file) {
  const input = await page.$("#file");
  await input.uploadFile(file);
}

function assertSameBits(shown, json, label) {
  assert.ok(shown !== undefined, `${label}: nothing shown`);
  assert.equal(bits(Number(shown)), bits(json), `${label}: shown ${shown}, quorl ${json}`);
}

for (const [origin, url, allowed] of [
  ["file://", () => pathToFileURL(join(webDir, "index.html")).href, () => pathToFileURL(webDir).href],
  ["a static server", () => serverUrl, () => serverUrl.replace(/index\.html$/, "")],
]) {
  test(`the page from ${origin} rates a map as quorl does`, { skip: missing }, async (t) => {
    const { page, outside, errors } = await openPage(url(), allowed());
    assert.equal(await state(page), "ready");
    // Every control has a label.
    const unlabelled = await page.$$eval("input, select", (els) =>
      els.filter((el) => !el.labels || el.labels.length === 0).map((el) => el.outerHTML));
    assert.deepEqual(unlabelled, []);

    await choose(page, demo);
    let shown = await ratedWith(page, { mods: "" });
    assert.match(shown.title, /Quorl Demo/);

    // Mods by click and by keyboard, then an accuracy and misses typed in.
    await page.click('label.mod:has(input[value="HD"])');
    shown = await ratedWith(page, { mods: "HD" });
    await page.focus('input[name="mod"][value="DT"]');
    await page.keyboard.press("Space");
    shown = await ratedWith(page, { mods: "HDDT" });
    await page.type("#acc", "97.5");
    await page.type("#misses", "1");
    shown = await ratedWith(page, { mods: "HDDT", acc: 97.5, misses: 1 });

    const q = await loadQuorl();
    const map = q.parse(readFileSync(demo));
    const strains = map.strains({ mods: "HDDT" });
    const fc = map.ppIfFc({ mods: "HDDT", acc: 97.5, misses: 1 });
    map.free();
    if (nativeQuorl) {
      const json = nativeJson(demo, ["+HDDT", "97.5%", "1m"]);
      assertSameBits(shown.stars, json.stars, "stars");
      assertSameBits(shown.aim, json.aim_stars, "aim stars");
      assertSameBits(shown.speed, json.speed_stars, "speed stars");
      assertSameBits(shown.pp, json.pp, "pp");
      assertSameBits(shown.aimPp, json.aim_pp, "aim pp");
      assertSameBits(shown.speedPp, json.speed_pp, "speed pp");
      assertSameBits(shown.accPp, json.acc_pp, "acc pp");
      [95, 98, 99, 100].forEach((acc, j) => {
        assertSameBits(shown.table[j], nativeJson(demo, ["+HDDT", `${acc}%`, "1m"]).pp, `pp at ${acc}%`);
      });
      const fcJson = nativeJson(demo, ["+HDDT", `${fc.n100}x100`, `${fc.n50}x50`]);
      assertSameBits(shown.fc, fcJson.pp, "pp if FC");
    } else {
      t.diagnostic("no native quorl: the shown numbers are compared with the package's");
      assertSameBits(shown.fc, fc.pp, "pp if FC");
    }
    // One graph point per section of the timeline.
    assert.deepEqual(shown.polylines, [
      { name: "line aim", mods: "HDDT", points: strains.aim.timeMs.length },
      { name: "line speed", mods: "HDDT", points: strains.speed.timeMs.length },
    ]);

    // Played as taiko: one strain line, and taiko's numbers.
    await page.click("#taiko");
    shown = await ratedWith(page, { mods: "HDDT", acc: 97.5, misses: 1, taiko: true });
    assert.equal(shown.mode, "osu!taiko (converted)");
    assert.equal(shown.polylines.length, 1);
    if (nativeQuorl) {
      const json = nativeJson(demo, ["-taiko", "+HDDT", "97.5%", "1m"]);
      assertSameBits(shown.stars, json.stars, "taiko stars");
      assertSameBits(shown.pp, json.pp, "taiko pp");
    }
    await page.click("#taiko");
    shown = await ratedWith(page, { mods: "HDDT", acc: 97.5, misses: 1 });

    // An accuracy out of range is rated as quorl rates it, with the
    // calculator's warning; a comparison it cannot read is said, and the
    // next good one rates again.
    await page.$eval("#acc", (el) => { el.value = ""; });
    await page.type("#acc", "120");
    await ratedWith(page, { mods: "HDDT", acc: 120, misses: 1 });
    assert.match(await page.$eval("#play-warning", (el) => el.textContent), /^Warning: accuracy 120% is above 100%/);
    if (nativeQuorl) assertSameBits(await page.$eval("#r-pp", (el) => el.dataset.value), nativeJson(demo, ["+HDDT", "120%", "1m"]).pp, "pp at 120%");
    await page.type("#compare", "XY");
    await page.waitForFunction(() => !document.getElementById("play-error").hidden);
    assert.match(await page.$eval("#play-error", (el) => el.textContent), /^Compare with mods: unknown mod/);
    await page.$eval("#compare", (el) => { el.value = ""; });
    await page.$eval("#acc", (el) => { el.value = ""; });
    await page.type("#acc", "98");
    await ratedWith(page, { mods: "HDDT", acc: 98, misses: 1 });
    assert.equal(await page.$eval("#play-warning", (el) => el.hidden), true);

    // A garbage file gives a clear message.
    const garbage = join(scratch, "garbage.osu");
    writeFileSync(garbage, Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]));
    await choose(page, garbage);
    await page.waitForFunction(() => document.getElementById("app").dataset.state === "error");
    const message = await page.$eval("#error", (el) => el.textContent);
    assert.match(message, /^Could not rate garbage\.osu: beatmap has no timing points \(.+, code -\d+\)\./);
    assert.equal(await page.$eval("#r-pp", (el) => el.textContent), "–");

    assert.deepEqual(outside, [], "requests left the page's folder");
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test("the package loads as an ES module in the browser and rates as in Node", { skip: missing }, async () => {
  const origin = serverUrl.replace(/index\.html$/, "");
  const { page, outside, errors } = await openPage(serverUrl, origin);
  const map = readFileSync(demo, "utf8");
  const inBrowser = await page.evaluate(async (text) => {
    const { loadQuorl } = await import("/js/src/index.js");
    const q = await loadQuorl();
    const m = q.parse(text);
    const r = m.performance({ mods: "HDHR", acc: 96.5, misses: 2 });
    m.free();
    return [r.pp, r.difficulty.stars];
  }, map);
  const q = await loadQuorl();
  const m = q.parse(map);
  const r = m.performance({ mods: "HDHR", acc: 96.5, misses: 2 });
  m.free();
  assert.deepEqual(inBrowser.map(bits), [r.pp, r.difficulty.stars].map(bits));
  assert.deepEqual(outside, []);
  assert.deepEqual(errors, []);
  await page.close();
});

// axe-core's checks (WCAG 2.1 A and AA, and its best practices) on the
// page as it stands.
async function axe(page, label) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
  const result = await page.evaluate(() => window.axe.run(document, {
    runOnly: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"],
  }).then((r) => r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)));
  assert.deepEqual(result, [], `axe-core in ${label}`);
}

// The shown number's exact value, and the number the package gives.
async function dataValues(page, selector) {
  return page.$$eval(selector, (els) => els.map((el) => el.dataset.value));
}

const origin = () => serverUrl.replace(/index\.html$/, "");

test("the strain graph: axis, readout, overlay, hardest sections, export and the address", { skip: missing }, async () => {
  const { page, outside, errors } = await openPage(`${serverUrl}#mods=HDDT&acc=98&vs=NM`, origin());
  // The fragment sets the controls before any map is there.
  assert.deepEqual(await page.$$eval('input[name="mod"]:checked', (els) => els.map((el) => el.value)), ["HD", "DT"]);
  assert.equal(await page.$eval("#acc", (el) => el.value), "98");
  assert.equal(await page.$eval("#compare", (el) => el.value), "NM");
  await axe(page, "the empty page");
  await choose(page, demo);
  const shown = await ratedWith(page, { mods: "HDDT", acc: 98 });

  const q = await loadQuorl();
  const map = q.parse(readFileSync(demo));
  const main = map.strains({ mods: "HDDT" });
  const nm = map.strains({ mods: "" });
  const nmPerf = map.performance({ mods: "", acc: 98, scoreVersion: 1 });
  map.free();

  // Both settings drawn, one line per skill each, and the second's numbers.
  assert.deepEqual(shown.polylines.map((p) => [p.name, p.mods, p.points]), [
    ["line aim second", "NM", nm.aim.timeMs.length],
    ["line speed second", "NM", nm.speed.timeMs.length],
    ["line aim", "HDDT", main.aim.timeMs.length],
    ["line speed", "HDDT", main.speed.timeMs.length],
  ]);
  assert.deepEqual(await dataValues(page, "#r-compare span"), [String(nmPerf.difficulty.stars), String(nmPerf.pp)]);
  const legend = await page.$$eval("#graph .legend-text", (els) => els.map((el) => el.textContent));
  assert.deepEqual(legend, ["aim (HDDT)", "speed (HDDT)", "aim (NM)", "speed (NM)"]);
  // Speed differs from aim by its dashes, not by colour alone.
  const dashes = await page.$$eval("#graph polyline", (els) => els.map((el) => getComputedStyle(el).strokeDasharray));
  assert.equal(new Set(dashes).size, 4, `dash patterns ${dashes}`);

  // The strain axis has values, and every line is on its scale: a point's
  // height read off the axis is its strain.
  async function scales() {
    return page.evaluate(() => {
      const ticks = (side) => Array.from(document.querySelectorAll("#graph text.tick"))
        .filter((t) => t.getAttribute("text-anchor") === (side === "left" ? "end" : "start") && /^[\d.]+$/.test(t.textContent))
        .map((t) => [Number(t.textContent), Number(t.getAttribute("y")) - 4]);
      const lines = Array.from(document.querySelectorAll("#graph polyline"), (p) => ({
        name: p.getAttribute("class"),
        ys: p.getAttribute("points").trim().split(/\s+/).map((xy) => Number(xy.split(",")[1])),
      }));
      return { left: ticks("left"), right: ticks("right"), lines };
    });
  }
  const readOff = (ticks, py) => {
    const [v0, y0] = ticks[0];
    const [v1, y1] = ticks[ticks.length - 1];
    return v0 + (v1 - v0) * (py - y0) / (y1 - y0);
  };
  const strainsOf = { "line aim": main.aim, "line speed": main.speed, "line aim second": nm.aim, "line speed second": nm.speed };
  const checkScale = (axisOf, lines) => {
    for (const line of lines) {
      const ticks = axisOf(line.name);
      const want = strainsOf[line.name].strain;
      const top = ticks[ticks.length - 1][0];
      line.ys.forEach((py, i) => {
        // Points are drawn to a tenth of a pixel; the axis spans ~200 px.
        assert.ok(Math.abs(readOff(ticks, py) - want[i]) <= top / 200 * 0.06 + 1e-9,
          `${line.name} point ${i}: ${readOff(ticks, py)} against ${want[i]}`);
      });
      assert.ok(top >= Math.max(...want), `${line.name} above the axis`);
    }
  };
  let axes = await scales();
  assert.ok(axes.left.length >= 3, "the strain axis has values");
  assert.deepEqual(axes.right, []);
  checkScale(() => axes.left, axes.lines);

  // Each skill on its own scale: speed gets the right axis.
  await page.click("#own-scale");
  await page.waitForFunction(() => location.hash.includes("scale=own"));
  axes = await scales();
  assert.ok(axes.right.length >= 3, "a second axis for speed");
  checkScale((name) => (name.includes("speed") ? axes.right : axes.left), axes.lines);
  await page.click("#own-scale");

  // Pointing at the graph reads a section; the keys walk through them.
  const box = await page.$("#graph");
  await box.hover();
  await page.waitForFunction(() => document.getElementById("readout").dataset.section !== undefined);
  await page.focus("#graph-box");
  await page.keyboard.press("Home");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  const readout = await page.evaluate(() => ({
    text: document.getElementById("readout").textContent,
    values: Array.from(document.querySelectorAll("#readout span"), (el) => el.dataset.value),
    now: document.getElementById("graph-box").getAttribute("aria-valuenow"),
    valuetext: document.getElementById("graph-box").getAttribute("aria-valuetext"),
  }));
  const at = main.speed.timeMs[2];
  const nmAt = nm.speed.timeMs.findLastIndex((t) => t <= at);
  assert.equal(readout.now, "3");
  assert.equal(readout.valuetext, readout.text);
  assert.match(readout.text, new RegExp(`^0:00\\.8–0:01\\.2, section 3 of ${main.speed.timeMs.length}: aim \\S+, speed \\S+; with NM, aim \\S+, speed \\S+$`));
  assert.deepEqual(readout.values, [main.aim.strain[2], main.speed.strain[2], nm.aim.strain[nmAt], nm.speed.strain[nmAt]].map(String));
  await page.keyboard.press("End");
  assert.equal(await page.$eval("#graph-box", (el) => el.getAttribute("aria-valuenow")), String(main.speed.timeMs.length));

  // The hardest sections: marked bands, listed with their strains, the
  // hardest first.
  const bands = await page.$$eval("#graph rect.hard", (els) => els.map((el) => Number(el.dataset.section)));
  const listed = await page.$$eval("#hardest button", (els) => els.map((el) => Number(el.dataset.section)));
  assert.equal(bands.length, 3);
  assert.deepEqual(listed, bands);
  const peakOf = (i) => Math.max(main.aim.strain[i], main.speed.strain[i]);
  const overall = main.speed.strain.reduce((best, _, i) => Math.max(best, peakOf(i)), 0);
  assert.equal(peakOf(bands[0]), overall);
  assert.ok(peakOf(bands[1]) >= peakOf(bands[2]));

  // Export: a standalone SVG with the lines and the colours written in,
  // and a PNG at twice the size.
  await page.evaluate(() => {
    window.saved = [];
    const make = URL.createObjectURL;
    URL.createObjectURL = (blob) => {
      window.saved.push(blob);
      return make(blob);
    };
    HTMLAnchorElement.prototype.click = function () {
      window.saved[window.saved.length - 1].fileName = this.download;
    };
  });
  await page.click("#save-svg");
  await page.click("#save-png");
  await page.waitForFunction(() => window.saved.length === 2 && window.saved[1].fileName);
  const files = await page.evaluate(async () => Promise.all(window.saved.map(async (blob) => ({
    name: blob.fileName, type: blob.type, bytes: Array.from(new Uint8Array(await blob.arrayBuffer())),
  }))));
  assert.equal(files[0].name, "Quorl Demo [Demo] HDDT strain.svg");
  assert.equal(files[1].name, "Quorl Demo [Demo] HDDT strain.png");
  const svgText = Buffer.from(files[0].bytes).toString("utf8");
  const svgCheck = await page.evaluate((text) => {
    const doc = new DOMParser().parseFromString(text, "image/svg+xml");
    return {
      error: doc.querySelector("parsererror") !== null,
      lines: doc.querySelectorAll("polyline").length,
      style: doc.querySelector("style")?.textContent.includes("stroke-dasharray"),
      cursor: doc.querySelector(".cursor") !== null,
      width: doc.documentElement.getAttribute("width"),
    };
  }, svgText);
  assert.deepEqual(svgCheck, { error: false, lines: 4, style: true, cursor: false, width: svgCheck.width });
  assert.ok(!/var\(--/.test(svgText), "the SVG names no page variables");
  const png = Buffer.from(files[1].bytes);
  assert.equal(files[1].type, "image/png");
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(png.readUInt32BE(16), 2 * Number(svgCheck.width));
  assert.equal(png.readUInt32BE(20), 2 * (280 + 22));
  assert.match(svgText, /Quorl Demo \[Demo\], HDDT against NM: the highest strain of each 400 ms section/);

  // The address follows the play; opened again, with the map dropped
  // again, it shows the same numbers.
  await page.type("#misses", "1");
  await ratedWith(page, { mods: "HDDT", acc: 98, misses: 1 });
  const link = await page.evaluate(() => location.href);
  assert.match(link, /#mods=HDDT&acc=98&misses=1&vs=NM$/);
  assert.ok(!/demo|osu/i.test(new URL(link).hash), "nothing of the map in the address");
  const before = await values(page);
  await axe(page, "the rated page with a comparison");
  await page.close();

  const again = await openPage(link, origin());
  await choose(again.page, demo);
  const after = await ratedWith(again.page, { mods: "HDDT", acc: 98, misses: 1 });
  assert.deepEqual(after, before);
  // A changed fragment (a link followed on the page) changes the view.
  await again.page.evaluate(() => { location.hash = "mods=HR&taiko=1"; });
  const taiko = await ratedWith(again.page, { mods: "HR", taiko: true });
  assert.equal(taiko.mode, "osu!taiko (converted)");
  // Taiko's one skill is called the same everywhere.
  const names = await again.page.evaluate(() => ({
    stars: document.getElementById("l-speed").textContent,
    pp: document.getElementById("l-speed-pp").textContent,
    legend: Array.from(document.querySelectorAll("#graph .legend-text"), (el) => el.textContent),
    aimShown: !document.getElementById("row-aim").hidden,
  }));
  assert.deepEqual(names, { stars: "Strain stars", pp: "Strain pp", legend: ["strain"], aimShown: false });
  await again.page.focus("#graph-box");
  await again.page.keyboard.press("Home");
  assert.match(await again.page.$eval("#readout", (el) => el.textContent), /: strain [\d.]+$/);
  await axe(again.page, "taiko");
  assert.deepEqual([...outside, ...again.outside], []);
  assert.deepEqual([...errors, ...again.errors], []);
  await again.page.close();
});

test("a slow read of an earlier choice does not replace a later one", { skip: missing }, async () => {
  const { page, errors } = await openPage(serverUrl, origin());
  // The first file's bytes are held back until the test lets them go.
  await page.evaluate(() => {
    const read = File.prototype.arrayBuffer;
    window.held = [];
    File.prototype.arrayBuffer = function () {
      if (this.name !== "slow.osu") return read.call(this);
      return new Promise((resolve) => window.held.push(() => read.call(this).then(resolve)));
    };
  });
  const slow = join(scratch, "slow.osu");
  writeFileSync(slow, readFileSync(demo, "utf8").replace("Title:Quorl Demo", "Title:The Slow One"));
  await choose(page, slow);
  await page.waitForFunction(() => window.held.length === 1);
  await choose(page, demo);
  const shown = await ratedWith(page, { mods: "" });
  assert.match(shown.title, /Quorl Demo/);
  // The held read finishes now, after the demo's; its handlers have run
  // once a task queued behind them runs.
  await page.evaluate(async () => {
    await window.held[0]();
    await new Promise((ok) => setTimeout(ok, 0));
  });
  assert.match(await page.$eval("#f-title", (el) => el.textContent), /Quorl Demo/);
  assert.equal(await page.$eval("#status", (el) => el.textContent), "demo.osu read.");
  assert.deepEqual(errors, []);
  await page.close();
});

test("errors leave nothing stale, echo the file's text safely, and the page's fixes hold", { skip: missing }, async () => {
  const { page, errors } = await openPage(serverUrl, origin());
  // The empty page shows no labels without values.
  const visible = (selector) => page.$$eval(selector, (els) => els.filter((el) => el.getClientRects().length > 0).length);
  assert.equal(await visible("dt, #pp-table, #graph"), 0);
  await choose(page, demo);
  await ratedWith(page, { mods: "" });
  assert.ok(await visible("#facts dt") > 0);

  // A map's bytes with escapes and a long line: the error shows them
  // escaped and cut, and nothing of the map before it stays on screen.
  const nasty = join(scratch, "nasty.osu");
  writeFileSync(nasty, Buffer.concat([Buffer.from("\x1b[31mred\x07\x7f\xc2\x9b"), Buffer.alloc(3000, "A")]));
  await choose(page, nasty);
  await page.waitForFunction(() => document.getElementById("app").dataset.state === "error");
  const message = await page.$eval("#error", (el) => el.textContent);
  // The plain words first, the fixed text and the code beside them.
  assert.match(message, /^Could not read nasty\.osu as an osu! map: not an osu! beatmap.*\(.+, code -\d+\)\.\n/);
  assert.doesNotMatch(message, /[\x00-\x08\x0b-\x1f\x7f-\x9f]/);
  const stopped = message.split("\n").find((l) => l.startsWith("Stopped at: "));
  assert.ok(stopped, message);
  // (The C1 byte may come with the lead byte as a character of its own.)
  const cut = stopped.match(/^Stopped at: \^\[\[31mred\^G\^\?(Â?)M-\^\[(A+)… \(\d+ more characters\)$/);
  assert.ok(cut, stopped);
  // 80 characters of the file: the 11 or 12 before the run of As, then As.
  assert.equal(cut[2].length, 80 - 11 - cut[1].length);
  assert.equal(await visible("#facts, #results-body, #graph-body, #summary"), 0);
  assert.deepEqual(await dataValues(page, "[data-value]"), []);
  await axe(page, "an error");

  // A map without metadata goes by its file's name.
  const bare = join(scratch, "no-metadata.osu");
  writeFileSync(bare, readFileSync(demo, "utf8").replace(/\[Metadata\][^[]*/, ""));
  await choose(page, bare);
  await ratedWith(page, { mods: "" });
  const text = await page.evaluate(() => document.body.innerText);
  assert.doesNotMatch(text, /\(none\)/);
  assert.match(await page.$eval("#f-title", (el) => el.textContent), /^no-metadata\.osu/);
  assert.match(await page.$eval("#graph-title", (el) => el.textContent), /no-metadata\.osu/);
  assert.equal(await visible("#row-artist, #row-creator, #row-version"), 0);

  // Control characters in the map's own texts are escaped as well.
  const titled = join(scratch, "escapes.osu");
  writeFileSync(titled, readFileSync(demo, "utf8").replace("Title:Quorl Demo", "Title:\x1b]0;owned\x07Demo"));
  await choose(page, titled);
  await ratedWith(page, { mods: "" });
  assert.equal(await page.$eval("#f-title", (el) => el.textContent), "^[]0;owned^GDemo (クオール・デモ)");
  await choose(page, bare);
  await ratedWith(page, { mods: "" });

  // A map whose strain timeline would not fit is rated; only the graph is
  // left out, and said.
  await choose(page, join(root, "tests/robust/fixtures/taiko-amplify.osu"));
  await page.click("#taiko");
  await ratedWith(page, { mods: "", taiko: true });
  assert.match(await page.$eval("#graph-empty", (el) => el.textContent),
    /^The strain graph cannot be drawn for this map: out of memory.* \(code -7\)\.$/);
  assert.equal(await visible("#graph-body"), 0);
  await page.click("#taiko");
  await choose(page, bare);
  await ratedWith(page, { mods: "" });
  assert.equal(await visible("#graph-body"), 1);

  // The mods read with their names; one that clears another says so.
  const modNames = await page.$$eval('input[name="mod"]', (els) => els.map((el) => el.getAttribute("aria-label")));
  assert.ok(modNames.includes("EZ: Easy") && modNames.includes("HT: Half Time"), modNames.join(", "));
  await page.click('label.mod:has(input[value="EZ"])');
  await ratedWith(page, { mods: "EZ" });
  await page.click('label.mod:has(input[value="HR"])');
  await ratedWith(page, { mods: "HR" });
  assert.equal(await page.$eval("#mod-note", (el) => el.textContent), "EZ (Easy) turned off: it does not go with HR.");
  await page.waitForFunction(() => document.getElementById("summary").textContent.startsWith("EZ (Easy) turned off"));
  for (const mod of ["DT", "NC", "HT"]) await page.click(`label.mod:has(input[value="${mod}"])`);
  await ratedWith(page, { mods: "HRHT" });
  assert.equal(await page.$eval("#mod-note", (el) => el.textContent),
    "DT (Double Time) and NC (Nightcore) turned off: they do not go with HT.");
  await page.click('label.mod:has(input[value="HT"])');
  await ratedWith(page, { mods: "HR" });
  assert.equal(await page.$eval("#mod-note", (el) => el.hidden), true);

  // A play that cannot happen is rated as given, with a word about it.
  await page.type("#combo", "500");
  await ratedWith(page, { mods: "HR", combo: 500 });
  assert.equal(await page.$eval("#play-warning", (el) => el.textContent),
    "Warning: combo 500 is above the map's maximum combo of 49");
  const q = await loadQuorl();
  const m = q.parse(readFileSync(bare));
  assert.equal(await page.$eval("#r-pp", (el) => el.dataset.value), String(m.performance({ mods: "HR", combo: 500 }).pp));
  m.free();
  await page.$eval("#combo", (el) => { el.value = ""; });
  await page.type("#misses", "0");
  await ratedWith(page, { mods: "HR", misses: 0 });
  assert.equal(await page.$eval("#play-warning", (el) => el.hidden), true);

  // One live region for the results, named; the rest are alerts.
  const live = await page.$$eval("[aria-live], [role=status], [role=log], [role=alert], output", (els) =>
    els.map((el) => `${el.id}:${el.getAttribute("role")}:${el.getAttribute("aria-label") || ""}`));
  assert.deepEqual(live.sort(), ["error:alert:", "play-error:alert:", "summary:status:Rating summary"]);

  // The focus ring has at least 3:1 against the panel and the drop zone,
  // light and dark.
  for (const scheme of ["light", "dark"]) {
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
    const ratios = await page.evaluate(() => {
      const rgb = (c) => c.match(/[\d.]+/g).slice(0, 3).map(Number);
      const lum = (c) => {
        const [r, g, b] = rgb(c).map((v) => {
          v /= 255;
          return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const ratio = (a, b) => {
        const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
        return (hi + 0.05) / (lo + 0.05);
      };
      document.getElementById("file").focus();
      const ring = getComputedStyle(document.getElementById("file")).outlineColor;
      const panel = getComputedStyle(document.querySelector(".panel")).backgroundColor;
      const zone = getComputedStyle(document.getElementById("drop")).backgroundColor;
      return { scheme: matchMedia("(prefers-color-scheme: dark)").matches, panel: ratio(ring, panel), zone: ratio(ring, zone), background: panel };
    });
    assert.equal(ratios.scheme, scheme === "dark");
    assert.ok(ratios.panel >= 3 && ratios.zone >= 3, JSON.stringify(ratios));
    if (scheme === "dark") {
      assert.equal(ratios.background, "rgb(29, 29, 35)");
      await axe(page, "the dark theme");
    }
  }
  // A favicon, found.
  assert.equal(await page.$eval('link[rel="icon"]', (el) => el.getAttribute("href")), "favicon.svg");
  assert.deepEqual(errors, []);
  await page.close();
});

test("the pp target box gives the package's answer", { skip: missing }, async (t) => {
  const q = await loadQuorl();
  const map = q.parse(readFileSync(demo));
  if (typeof map.accuracyForPp !== "function") {
    map.free();
    t.skip("the package has no accuracyForPp yet");
    return;
  }
  const { page, errors } = await openPage(`${serverUrl}#mods=HDDT&misses=1&target=60`, origin());
  await choose(page, demo);
  await ratedWith(page, { mods: "HDDT", misses: 1 });
  const answer = map.accuracyForPp(60, { mods: "HDDT", misses: 1, scoreVersion: 1 });
  assert.equal(answer.reachable, true);
  const shown = () => page.evaluate(() => ({
    text: document.getElementById("target-answer").textContent,
    values: Array.from(document.querySelectorAll("#target-answer span"), (el) => el.dataset.value),
  }));
  let got = await shown();
  const counts = [answer.n100 && `${answer.n100} × 100`, answer.n50 && `${answer.n50} × 50`].filter(Boolean);
  assert.equal(got.text, `For 60 pp with HDDT and 1 miss you need ${(answer.accuracy * 100).toFixed(2)}% ` +
    `(${counts.join(", ") || "no 100s or 50s"}), which gives ${answer.pp.toFixed(2)} pp.`);
  assert.deepEqual(got.values, [String(answer.accuracy * 100), String(answer.pp)]);
  assert.ok(answer.pp >= 60);

  // Out of reach: the best play's pp.
  await page.$eval("#target", (el) => { el.value = ""; });
  await page.type("#target", "100000");
  await page.waitForFunction(() => document.getElementById("target-answer").textContent.startsWith("100000 pp"));
  const best = map.accuracyForPp(100000, { mods: "HDDT", misses: 1, scoreVersion: 1 });
  assert.equal(best.reachable, false);
  got = await shown();
  assert.equal(got.text, `100000 pp with HDDT and 1 miss is out of reach: the best play, with no 100s or 50s, gives ${best.pp.toFixed(2)} pp.`);
  assert.deepEqual(got.values, [String(best.pp)]);
  assert.match(await page.evaluate(() => location.hash), /target=100000/);
  await axe(page, "the pp target box");
  map.free();
  assert.deepEqual(errors, []);
  await page.close();
});

// A replay's header as the format's public description has it; the
// frames are left empty.
function osr({ mode = 0, md5 = "0".repeat(32), player = "tester", counts = [0, 0, 0, 0], combo = 0, mods = 0 }) {
  const parts = [];
  const int = (bytes, v) => {
    const b = Buffer.alloc(bytes);
    if (bytes === 8) b.writeBigInt64LE(BigInt(v));
    else b.writeIntLE(v, 0, bytes);
    parts.push(b);
  };
  const text = (t) => {
    const bytes = Buffer.from(t, "utf8");
    const uleb = [];
    let n = bytes.length;
    do {
      uleb.push((n & 0x7f) | (n >= 0x80 ? 0x80 : 0));
      n >>= 7;
    } while (n);
    parts.push(Buffer.from([0x0b, ...uleb]), bytes);
  };
  int(1, mode);
  int(4, 20210520);
  text(md5);
  text(player);
  text("0".repeat(32));
  const [n300, n100, n50, misses] = counts;
  for (const v of [n300, n100, n50, 0, 0, misses]) int(2, v);
  int(4, 1000000);
  int(2, combo);
  int(1, 0);
  int(4, mods);
  text("");
  int(8, 638000000000000000n);
  int(4, 3);
  parts.push(Buffer.from([0x5d, 0, 0]));
  int(8, 7);
  return Buffer.concat(parts);
}

test("a replay dropped with its map is rated as the package rates it", { skip: missing }, async () => {
  const md5 = createHash("md5").update(readFileSync(demo)).digest("hex");
  const play = join(scratch, "play.osr");
  writeFileSync(play, osr({ md5, player: "tester", counts: [33, 3, 0, 1], combo: 30, mods: 72 }));
  const relax = join(scratch, "relax.osr");
  writeFileSync(relax, osr({ md5, counts: [36, 1, 0, 0], combo: 49, mods: 72 | 128 }));
  const taiko = join(scratch, "taiko.osr");
  writeFileSync(taiko, osr({ mode: 1, md5, counts: [30, 5, 0, 2], combo: 20, mods: 16 }));
  const mania = join(scratch, "mania.osr");
  writeFileSync(mania, osr({ mode: 3, md5 }));
  const broken = join(scratch, "broken.osr");
  writeFileSync(broken, osr({ md5 }).subarray(0, 40));

  const q = await loadQuorl();
  const rated = (file, mode) => {
    const r = q.readReplay(readFileSync(file));
    const m = q.parse(readFileSync(demo), { mode });
    const perf = m.replayPerformance(r, { allowUnrated: true });
    m.free();
    return [String(perf.pp), String(perf.difficulty.stars)];
  };
  const replayShown = (page) => page.evaluate(() => ({
    text: document.getElementById("replay-text").textContent,
    note: document.getElementById("replay-note").textContent,
    values: Array.from(document.querySelectorAll("#replay-text span"), (el) => el.dataset.value),
  }));
  const { page, errors } = await openPage(serverUrl, origin());

  // The map and its replay in one choice.
  await (await page.$("#file")).uploadFile(demo, play);
  await ratedWith(page, { mods: "" });
  let shown = await replayShown(page);
  assert.match(shown.text, /^tester played HDDT, 33 \/ 3 \/ 0 \/ 1 \(300\/100\/50\/miss\), 30x: [\d.]+ pp, [\d.]+ stars\.$/);
  assert.match(shown.note, /^From play\.osr, played on 2022-09-28\./);
  assert.deepEqual(shown.values, rated(play, null));
  assert.match(shown.note, new RegExp(`MD5 ${md5}`));
  if (nativeQuorl) {
    assertSameBits(shown.values[0], nativeJson(demo, ["+HDDT", "3x100", "0x50", "1m", "30x"]).pp, "replay pp");
  }
  await axe(page, "a rated replay");

  // A replay alone is rated on the open map; unrated mods are left out,
  // and said.
  await choose(page, relax);
  await page.waitForFunction(() => document.getElementById("replay-note").textContent.startsWith("From relax.osr"));
  shown = await replayShown(page);
  assert.match(shown.text, /played HDDTRX,/);
  assert.deepEqual(shown.values, rated(relax, null));
  assert.match(shown.note, /Rated as HDDT: quorl cannot rate the others\.$/);

  // Counts that do not fit the map hint at a replay of another one.
  const other = join(scratch, "other.osr");
  writeFileSync(other, osr({ md5: "f".repeat(32), counts: [10, 0, 0, 0], combo: 10 }));
  await choose(page, other);
  await page.waitForFunction(() => document.getElementById("replay-note").textContent.startsWith("From other.osr"));
  assert.match((await replayShown(page)).note, /Its 10 judgements do not match the map's 37 objects: it may be a replay of another map\.$/);

  // A taiko replay plays the map as taiko.
  await choose(page, taiko);
  await ratedWith(page, { mods: "", taiko: true });
  assert.equal(await page.$eval("#f-mode", (el) => el.textContent), "osu!taiko (converted)");
  assert.deepEqual((await replayShown(page)).values, rated(taiko, 1));

  // Modes quorl does not rate, and a broken file, are said plainly.
  await choose(page, mania);
  await page.waitForFunction(() => document.getElementById("replay-note").textContent.startsWith("From mania.osr"));
  assert.match((await replayShown(page)).text, /quorl does not rate osu!mania replays\.$/);
  await choose(page, broken);
  await page.waitForFunction(() => document.getElementById("replay-text").textContent.startsWith("Could not read broken.osr"));
  assert.match((await replayShown(page)).text, /^Could not read broken\.osr as a replay: .+ \(code -\d+, at byte \d+\)\.$/);
  // A new map alone drops the replay.
  await choose(page, demo);
  await ratedWith(page, { mods: "", taiko: true });
  assert.equal(await page.$eval("#replay-box", (el) => el.hidden), true);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the page fits a phone-width screen", { skip: missing }, async () => {
  const { page, errors } = await openPage(`${serverUrl}#mods=HDDT&vs=HDHR`, origin(), 360);
  await choose(page, demo);
  await ratedWith(page, { mods: "HDDT" });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(overflow <= 360, `the page is ${overflow} px wide`);
  // The graph's legend wraps rather than run off its edge.
  const outside = await page.evaluate(() => {
    const width = document.getElementById("graph").viewBox.baseVal.width;
    return Array.from(document.querySelectorAll("#graph text"), (t) => t.getBBox())
      .filter((b) => b.x < 0 || b.x + b.width > width).length;
  });
  assert.equal(outside, 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test("screenshots for the README, light and dark", { skip: missing }, async () => {
  for (const [scheme, path] of [["light", screenshot], ["dark", darkScreenshot]]) {
    const { page } = await openPage(`${serverUrl}#mods=HDDT&acc=98&vs=NM`, origin(), 1100, scheme);
    await choose(page, demo);
    await ratedWith(page, { mods: "HDDT", acc: 98 });
    // The readout on the hardest section.
    await page.click("#hardest button");
    await page.waitForFunction(() => document.getElementById("summary").textContent !== "");
    await page.evaluate(() => document.activeElement.blur());
    mkdirSync(dirname(path), { recursive: true });
    await page.screenshot({ path, fullPage: true });
    await page.close();
  }
});
