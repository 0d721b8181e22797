// The JavaScript <-> WebAssembly boundary under random arguments: every
// call either answers or throws a QuorlError, TypeError or RangeError with
// the C interface's code, never a WebAssembly fault, and a map rated before
// the storm rates to the same bits after it (nothing wrote past a block).
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { loadQuorl, QuorlError } from "../src/index.js";
import { root, bits } from "./support.js";

// splitmix32: the same storm on every run.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x9e3779b9) >>> 0;
    let z = s;
    z = Math.imul(z ^ (z >>> 16), 0x85ebca6b) >>> 0;
    z = Math.imul(z ^ (z >>> 13), 0xc2b2ae35) >>> 0;
    return ((z ^ (z >>> 16)) >>> 0) / 2 ** 32;
  };
}

const values = [0, 1, -1, 2, 3, 100, 101, 1.5, -0, NaN, Infinity, -Infinity, 2 ** 31 - 1, 2 ** 31,
  -(2 ** 31), 2 ** 32, 2 ** 32 - 1, 0x80000000, 65535, 65536, 1e300, 5e-324, "98", "HDDT", "+hdxy",
  "", "\u0000HD", null, undefined, true, {}, [], [0], 4097, 37, 38];
const names = ["mods", "ar", "od", "cs", "singletapBpm", "passedObjects", "acc", "n300", "n100",
  "n50", "misses", "combo", "scoreVersion", "accFrom", "accTo", "points", "allowUnrated", "bogus"];

test("random arguments at every call give answers or coded errors, and corrupt nothing", async (t) => {
  const q = await loadQuorl();
  const demo = readFileSync(join(root, "examples/maps/demo.osu"));
  const taiko = readFileSync(join(root, "tests/cli/fixtures/taiko.osu"));
  const sentinel = q.parse(demo);
  const wanted = bits(sentinel.performance({ mods: "HR", acc: 97 }).pp);
  const next = random(20270102);
  const pick = (list) => list[Math.floor(next() * list.length)];
  const options = () => {
    const o = {};
    const n = Math.floor(next() * 4);
    for (let i = 0; i < n; ++i) o[pick(names)] = pick(values);
    return o;
  };
  const list = () => Array.from({ length: next() < 0.05 ? 4097 : Math.floor(next() * 5) }, () => pick(values));
  const maps = [q.parse(demo), q.parse(taiko), q.parse(demo, { mode: 1 })];
  const calls = [
    (m) => m.performance(options()),
    (m) => m.ppIfFc(options()),
    (m) => m.difficulty(options()),
    (m) => m.info(options()),
    (m) => m.strains(options()),
    (m) => m.ppTable(Object.assign(options(), { mods: list(), acc: list() })),
    (m) => m.accuracyForPp(pick(values), options()),
    (m) => m.missesForPp(pick(values), options()),
    (m) => m.ppCurve(options()),
    () => q.parse(pick([demo, taiko, demo.subarray(0, Math.floor(next() * demo.length))]),
      { mode: pick(values) }).free(),
    () => q.readReplay(Uint8Array.from(list(), (v) => Number(v) & 0xff)),
    () => q.formatMods(pick(values)),
    () => q.parseMods(pick(values)),
  ];
  let answered = 0;
  for (let i = 0; i < 4000; ++i) {
    try {
      pick(calls)(pick(maps));
      ++answered;
    } catch (e) {
      const coded = (e instanceof QuorlError || e instanceof TypeError || e instanceof RangeError) &&
        Number.isInteger(e.code) && e.code < 0;
      assert.ok(coded, `call ${i}: ${e && e.stack}`);
    }
  }
  t.diagnostic(`${answered} of 4000 calls answered`);
  assert.ok(answered > 400, `${answered} answered`);
  assert.equal(bits(sentinel.performance({ mods: "HR", acc: 97 }).pp), wanted);
  for (const m of maps) m.free();
  sentinel.free();
  assert.ok(q.memoryBytes < 256 * 1024 * 1024, `${q.memoryBytes} bytes`);
});
