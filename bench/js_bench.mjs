// Per-call cost of two builds of the JavaScript package, side by side in one
// Node process: rounds alternate between them, so that the drift of a shared
// machine falls on both alike. Prints each figure's median over the rounds
// and the ratio current / reference.
// usage: node bench/js_bench.mjs REFERENCE_PACKAGE_DIR [CURRENT_PACKAGE_DIR]
//   A package folder holds src/index.js and dist/quorl_wasm.mjs (js/ after
//   the wasm build). Real maps come from $QUORL_SHARED_MAPS, by default
//   ../shared/maps beside the checkout; without them the demo map is used.
import { readFileSync, existsSync } from "node:fs";
import { resolve, dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const [refDir, curDir = resolve(here, "../js")] = process.argv.slice(2);
if (!refDir) {
  console.error("usage: node bench/js_bench.mjs REFERENCE_PACKAGE_DIR [CURRENT_PACKAGE_DIR]");
  process.exit(2);
}
const shared = process.env.QUORL_SHARED_MAPS || resolve(here, "../../shared/maps");
const demo = readFileSync(resolve(here, "../examples/maps/demo.osu"));
const real = ["osu-1124896.osu", "osu-2593923.osu", "taiko-diffcalc-test.osu"]
  .map((f) => join(shared, f)).filter(existsSync).map((f) => readFileSync(f));
if (real.length === 0) real.push(demo);

async function load(dir) {
  const { loadQuorl } = await import(pathToFileURL(resolve(dir, "src/index.js")).href);
  return loadQuorl();
}
const builds = [["reference", await load(refDir)], ["current", await load(curDir)]];

// Each case runs `n` operations and returns a value that depends on them.
const cases = {
  "performance() on a rated setting": (q, n) => {
    const map = q.parse(demo);
    map.performance({ mods: "HDDT" });
    let sum = 0;
    for (let i = 0; i < n; ++i) sum += map.performance({ mods: "HDDT", acc: 90 + (i % 10), misses: i % 3 }).pp;
    map.free();
    return sum;
  },
  "difficulty() on a rated setting": (q, n) => {
    const map = q.parse(demo);
    let sum = 0;
    for (let i = 0; i < n; ++i) sum += map.difficulty({ mods: i % 2 ? "HR" : "DT" }).stars;
    map.free();
    return sum;
  },
  "parse + performance, real maps": (q, n) => {
    let sum = 0;
    for (let i = 0; i < n; ++i) {
      const map = q.parse(real[i % real.length]);
      sum += map.performance({ mods: "HD", acc: 98 }).pp;
      map.free();
    }
    return sum;
  },
  "4 x 4 pp table": (q, n) => {
    const map = q.parse(demo);
    let sum = 0;
    for (let i = 0; i < n; ++i) {
      sum += map.ppTable({ mods: ["NM", "HD", "HR", "DT"], acc: [95, 98, 99, 100] }).pp[3][3];
    }
    map.free();
    return sum;
  },
};
const counts = { "performance() on a rated setting": 20000, "difficulty() on a rated setting": 200000,
  "parse + performance, real maps": 30, "4 x 4 pp table": 300 };

const rounds = Number(process.env.ROUNDS || 15);
const times = {};
for (let r = 0; r < rounds + 2; ++r) {
  for (const [name, run] of Object.entries(cases)) {
    const order = r % 2 ? builds.slice().reverse() : builds;
    for (const [build, q] of order) {
      const t0 = process.hrtime.bigint();
      run(q, counts[name]);
      const ns = Number(process.hrtime.bigint() - t0) / counts[name];
      if (r >= 2) ((times[name] ??= {})[build] ??= []).push(ns); // 2 warm-up rounds
    }
  }
}
const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
for (const [name, t] of Object.entries(times)) {
  const ref = median(t.reference);
  const cur = median(t.current);
  console.log(`${name.padEnd(36)} reference ${(ref / 1000).toFixed(2).padStart(9)} us  ` +
    `current ${(cur / 1000).toFixed(2).padStart(9)} us  current/reference ${(cur / ref).toFixed(3)}`);
}
