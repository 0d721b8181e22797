// index.d.ts describes the package as a TypeScript caller uses it: a use of
// every entry point compiles in strict mode, and a wrong option does not.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { root } from "./support.js";

const tsc = spawnSync("tsc", ["--version"]).status === 0 ? "tsc" : null;

const use = `
import { loadQuorl, QuorlError, MODS, Beatmap, Performance } from ${JSON.stringify(join(root, "js/index"))};
async function main(): Promise<void> {
  const q = await loadQuorl();
  const map: Beatmap = q.parse(new Uint8Array(0), { mode: 1 });
  const p: Performance = map.performance({ mods: "HDDT", acc: 98, misses: 1, passedObjects: 10 });
  const stars: number = p.difficulty.stars + MODS.HD + map.difficulty({ mods: MODS.DT }).aimStars;
  const table = map.ppTable({ mods: ["NM", MODS.DT], acc: [95], misses: 1 });
  const { speed, aim } = map.strains({ mods: "DT" });
  const times: Float64Array = speed.timeMs;
  if (aim) console.log(aim.strain[0]);
  try { q.parse("x"); } catch (e) { if (e instanceof QuorlError) console.log(e.code, e.lastLine, e.lastPosition); }
  console.log(stars, table.pp[0][0], times.length, map.maxCombo ?? 0, map.info({ mods: "DT" }).rateBpmMain, q.version);
  const replay = q.readReplay(new Uint8Array(0));
  const played: Performance = map.replayPerformance(replay, { allowUnrated: true });
  console.log(replay.beatmapMd5, replay.timestamp.getTime(), replay.timestampTicks + 1n, played.pp);
  const answer = map.accuracyForPp(300, { mods: "HDDT", misses: 1 });
  const curve = map.ppCurve({ accFrom: 95, points: 6 });
  console.log(answer.reachable, answer.n100, curve.pp[0], map.numCircles, p.difficulty.numObjects);
  map.free();
}
main();
`;

function compile(source) {
  const dir = mkdtempSync(join(tmpdir(), "quorl-types-"));
  try {
    writeFileSync(join(dir, "use.ts"), source);
    // No ambient @types (the dev dependencies bring some for a newer tsc).
    writeFileSync(join(dir, "tsconfig.json"), JSON.stringify({
      compilerOptions: {
        noEmit: true, strict: true, target: "es2022", module: "es2022",
        moduleResolution: "node", types: [], lib: ["es2022", "dom"],
      },
      files: ["use.ts"],
    }));
    return spawnSync(tsc, ["-p", dir], { encoding: "utf8" });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test("the declarations type a caller's code", { skip: tsc ? false : "no tsc (Debian: node-typescript)" }, () => {
  const good = compile(use);
  assert.equal(good.status, 0, good.stdout);
  const bad = compile(use.replace("acc: 98,", 'accuracy: "98",'));
  assert.notEqual(bad.status, 0);
  assert.match(bad.stdout, /accuracy/);
});
