// The golden values (tests/golden/cases.tsv, shared by every surface): each
// play through map.performance gives the table's numbers, by bits. Rows
// with star overrides are left out: the C interface has no such setting.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { loadQuorl } from "../src/index.js";
import { root, bits, hexDouble } from "./support.js";

const [header, ...rows] = readFileSync(join(root, "tests/golden/cases.tsv"), "utf8")
  .split("\n").filter((line) => line && !line.startsWith("#")).map((line) => line.split("\t"));

test("the golden table's plays give its values to the bit", async () => {
  const q = await loadQuorl();
  let rated = 0;
  for (const row of rows) {
    const c = Object.fromEntries(header.map((name, i) => [name, row[i] ?? ""]));
    if (c.aim_stars !== "" || c.speed_stars !== "") continue;
    const num = (name) => (c[name] === "" ? undefined : Number(c[name]));
    const options = {
      mods: num("mods"), acc: num("accuracy_percent"), n100: num("n100"), n50: num("n50"),
      misses: num("misses"), combo: num("combo"), scoreVersion: num("score_version"),
      ar: num("ar"), od: num("od"), cs: num("cs"), singletapBpm: num("singletap_bpm"),
      passedObjects: num("passed_objects") || undefined,
    };
    const map = q.parse(readFileSync(join(root, c.map)), { mode: Number(c.mode) });
    const r = map.performance(options);
    const d = r.difficulty;
    const got = {
      stars: d.stars, aim_stars: d.aimStars, speed_stars: d.speedStars, aim_pp: r.aimPp,
      speed_pp: r.speedPp, acc_pp: r.accPp, pp: r.pp, max_combo: r.maxCombo, combo: r.combo,
      misses: r.misses, score_version: r.scoreVersion, num_circles: d.numCircles,
      num_sliders: d.numSliders, num_spinners: d.numSpinners, nsingles: d.nsingles,
      nsingles_threshold: d.nsinglesThreshold,
    };
    for (const name of header.filter((h) => h.startsWith("="))) {
      const key = name.slice(1);
      const wanted = c[name];
      if (/^-?0x/i.test(wanted)) {
        assert.equal(bits(got[key]), bits(hexDouble(wanted)), `${c.name}: ${key}`);
      } else {
        assert.equal(got[key], Number(wanted), `${c.name}: ${key}`);
      }
    }
    map.free();
    ++rated;
  }
  assert.ok(rated >= 30, `${rated} rows rated`);
});
