// The what-if questions on the shared table of cases (tests/solver/cases.tsv),
// which every surface runs: each answer is the table's play and pp to the
// bit, it rates to that pp again as a play of counts, and a curve's points
// are the pp table's cells.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { loadQuorl, QuorlError } from "../src/index.js";
import { root, bits, hexDouble } from "./support.js";

const cases = readFileSync(join(root, "tests/solver/cases.tsv"), "utf8").split("\n")
  .filter((line) => line && !line.startsWith("#") && !line.startsWith("map\t"))
  .map((line) => line.split("\t"));

test("the what-if answers equal the shared table's", async () => {
  const q = await loadQuorl();
  assert.ok(cases.length > 0);
  for (const [file, mode, mods, question, given, combo, target, ...answer] of cases) {
    const where = `${file} ${mods} ${question} ${given} ${target}`;
    const map = q.parse(readFileSync(join(root, file)), { mode: Number(mode) });
    const play = { mods, combo: Number(combo) };
    const r = question === "acc"
      ? map.accuracyForPp(Number(target), { ...play, misses: Number(given) })
      : map.missesForPp(Number(target), { ...play, acc: Number(given) });
    if (answer[0] === "unreachable") {
      assert.equal(r.reachable, false, where);
      assert.ok(r.pp < Number(target), where);
    } else {
      assert.equal(r.reachable, true, where);
      assert.deepEqual([r.n300, r.n100, r.n50, r.misses], answer.slice(0, 4).map(Number), where);
      assert.equal(bits(r.pp), bits(hexDouble(answer[4])), where);
      const again = map.performance({ mods, combo: Number(combo), n100: r.n100, n50: r.n50,
        misses: r.misses });
      assert.equal(bits(again.pp), bits(r.pp), `${where}: rated again`);
    }
    map.free();
  }
});

test("a pp curve's points are the pp table's cells; bad questions are refused", async () => {
  const q = await loadQuorl();
  const map = q.parse(readFileSync(join(root, "examples/maps/demo.osu")));
  const curve = map.ppCurve({ accFrom: 90, accTo: 100, points: 5, mods: "HD", misses: 1 });
  assert.deepEqual(curve.acc, [90, 92.5, 95, 97.5, 100]);
  const table = map.ppTable({ mods: ["HD"], acc: curve.acc, misses: 1 });
  assert.deepEqual(curve.pp.map(bits), table.pp[0].map(bits));
  assert.throws(() => map.ppCurve({ accFrom: 90, accTo: 101 }), (e) => e instanceof RangeError && e.code === -21);
  assert.throws(() => map.ppCurve({ points: 4097 }), (e) => e instanceof RangeError && e.code === -21);
  assert.throws(() => map.accuracyForPp(NaN), (e) => e instanceof RangeError && e.code === -21);
  assert.throws(() => map.accuracyForPp(100, { acc: 95 }), TypeError);
  assert.throws(() => map.missesForPp(100, { misses: 2 }), TypeError);
  map.free();
  assert.throws(() => map.accuracyForPp(100), (e) => e instanceof QuorlError && e.code === -20);
});
