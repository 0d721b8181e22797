// The page in a real browser: Debian's chromium, headless, driven by
// puppeteer-core (js/'s dev dependency). The page is opened from file://
// and from a local static server; a map is chosen, mods are toggled and an
// accuracy typed, and the shown numbers (their data-value attributes) must
// equal the quorl program's JSON to the bit. Nothing may be fetched from
// anywhere but the page's own folder.
//
// Environment: CHROMIUM (default /usr/bin/chromium), QUORL_BIN (the native
// quorl; else build-test/ or build/), QUORL_WEB_SCREENSHOT (where the
// screenshot goes; default doc/img/web.png).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { spawnSync } from "node:child_process";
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

const require = createRequire(join(root, "js/package.json"));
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
async function openPage(url, allowed, width = 1200) {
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
      { name: "aim", points: strains.aim.timeMs.length },
      { name: "speed", points: strains.speed.timeMs.length },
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

    // An accuracy out of range is said, and the next good one rates again.
    await page.$eval("#acc", (el) => { el.value = ""; });
    await page.type("#acc", "120");
    await page.waitForFunction(() => !document.getElementById("play-error").hidden);
    assert.match(await page.$eval("#play-error", (el) => el.textContent), /acc/);
    await page.$eval("#acc", (el) => { el.value = ""; });
    await page.type("#acc", "98");
    await ratedWith(page, { mods: "HDDT", acc: 98, misses: 1 });

    // A garbage file gives a clear message.
    const garbage = join(scratch, "garbage.osu");
    writeFileSync(garbage, Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]));
    await choose(page, garbage);
    await page.waitForFunction(() => document.getElementById("app").dataset.state === "error");
    const message = await page.$eval("#error", (el) => el.textContent);
    assert.match(message, /^Could not (read|rate) garbage\.osu.*: .+ \(code -\d+\)\./);
    assert.match(message, /no timing points/);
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

test("the page fits a phone-width screen", { skip: missing }, async () => {
  const { page, errors } = await openPage(serverUrl, serverUrl.replace(/index\.html$/, ""), 360);
  await choose(page, demo);
  await ratedWith(page, { mods: "" });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(overflow <= 360, `the page is ${overflow} px wide`);
  assert.deepEqual(errors, []);
  await page.close();
});

test("screenshot for the README", { skip: missing }, async () => {
  const { page } = await openPage(serverUrl, serverUrl.replace(/index\.html$/, ""), 1100);
  await choose(page, demo);
  await ratedWith(page, { mods: "" });
  for (const mod of ["HD", "DT"]) await page.click(`label.mod:has(input[value="${mod}"])`);
  await page.type("#acc", "98");
  await ratedWith(page, { mods: "HDDT", acc: 98 });
  mkdirSync(dirname(screenshot), { recursive: true });
  await page.screenshot({ path: screenshot, fullPage: true });
  await page.close();
});
