// Replays (.osr headers) written here from the format's description: every
// field reads back, a broken one says where, and a replay's play rates as
// quorl rates the same counts and mods.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { loadQuorl, QuorlError } from "../src/index.js";
import { root, bits, nativeQuorl, nativeJson } from "./support.js";

const q = await loadQuorl();
const demoPath = join(root, "examples/maps/demo.osu");
const demo = readFileSync(demoPath);

function uleb(n) {
  const out = [];
  do {
    let b = n & 0x7f;
    n >>>= 7;
    if (n) b |= 0x80;
    out.push(b);
  } while (n);
  return out;
}

function text(t) {
  if (t === null) return [0];
  const b = typeof t === "string" ? [...new TextEncoder().encode(t)] : [...t];
  return [0x0b, ...uleb(b.length), ...b];
}

function replayBytes(f) {
  const v = Object.assign({
    mode: 0, gameVersion: 20210520, beatmapMd5: "0123456789abcdef0123456789ABCDEF",
    player: "peppy", replayMd5: "fedcba9876543210fedcba9876543210",
    counts: [30, 4, 1, 0, 0, 2], score: 1234567, combo: 20, perfect: 0, mods: 0,
    ticks: 638000000000000000n,
  }, f);
  const out = [];
  const int = (n, size) => {
    const b = new DataView(new ArrayBuffer(8));
    b.setBigInt64(0, BigInt(n), true);
    for (let i = 0; i < size; ++i) out.push(b.getUint8(i));
  };
  int(v.mode, 1);
  int(v.gameVersion, 4);
  out.push(...text(v.beatmapMd5), ...text(v.player), ...text(v.replayMd5));
  for (const n of v.counts) int(n, 2);
  int(v.score, 4);
  int(v.combo, 2);
  int(v.perfect, 1);
  int(v.mods >>> 0, 4);
  out.push(...text("0,1|1000,0.9|"));
  int(v.ticks, 8);
  int(5, 4);
  out.push(0x5d, 0, 0, 0x20, 0);
  int(4321, 8);
  return new Uint8Array(out);
}

test("every field of a replay's header reads back", () => {
  const r = q.readReplay(replayBytes({
    mode: 1, gameVersion: -7, player: new Uint8Array([0x61, 0x00, 0x62]),
    counts: [65535, 1, 2, 3, 4, 5], score: -2, combo: 65535, perfect: 1,
    mods: 0x80000000 | 64 | 128, ticks: 621355968000000000n + 15000n,
  }));
  assert.deepEqual(
    [r.mode, r.gameVersion, r.n300, r.n100, r.n50, r.ngeki, r.nkatu, r.misses, r.score, r.combo, r.perfect],
    [1, -7, 65535, 1, 2, 3, 4, 5, -2, 65535, true]);
  assert.equal(r.mods, 0x800000c0);
  assert.equal(r.unratedMods, 0x80000080);
  assert.equal(r.modsStr, "DTRXB31");
  assert.equal(r.timestampTicks, 621355968000015000n);
  assert.equal(r.timestamp.getTime(), 1);
  assert.equal(r.beatmapMd5, "0123456789abcdef0123456789abcdef");
  assert.equal(r.player, "a\0b");
  assert.deepEqual([...r.playerBytes], [0x61, 0x00, 0x62]);
  assert.equal(r.replayMd5, "fedcba9876543210fedcba9876543210");
  // Relax cannot be rated: the play is there, without it, and the code says why.
  assert.equal(r.playCode, -22);
  assert.equal(r.play.mods, 64);
  assert.equal(q.readReplay(replayBytes({ player: null })).player, null);
});

test("a broken replay is a QuorlError naming the field and its byte", () => {
  const good = replayBytes({});
  const cases = [
    [good.subarray(0, 30), -3, 5],
    [Uint8Array.of(4, ...good.subarray(1)), -6, 0],
    [new Uint8Array(0), -3, 0],
  ];
  for (const [bytes, code, offset] of cases) {
    assert.throws(() => q.readReplay(bytes), (e) => e instanceof QuorlError && e.code === code &&
      e.offset === offset && / at byte \d+$/.test(e.message), `${code} ${offset}`);
  }
  assert.throws(() => q.readReplay(42), TypeError);
});

test("a replay's play rates as quorl rates its counts and mods", { skip: nativeQuorl ? false : "no native quorl" }, () => {
  const map = q.parse(demo);
  // NC adds DT; the score version mod makes score version 2.
  const r = q.readReplay(replayBytes({ mods: 8 | 512 | (1 << 29) }));
  assert.equal(r.playCode, 0);
  const perf = map.replayPerformance(r);
  assert.deepEqual([perf.n300, perf.n100, perf.n50, perf.misses, perf.combo, perf.scoreVersion],
    [30, 4, 1, 2, 20, 2]);
  const json = nativeJson(demoPath, ["+HDNCDT", "4x100", "1x50", "2m", "20x", "scorev2"]);
  assert.equal(bits(perf.pp), bits(json.pp));
  // Catch and mania are not rated; unrated mods only when asked.
  assert.throws(() => map.replayPerformance(q.readReplay(replayBytes({ mode: 2 }))),
    (e) => e instanceof QuorlError && e.code === -4);
  const relax = q.readReplay(replayBytes({ mods: 128 | 8 }));
  assert.throws(() => map.replayPerformance(relax), (e) => e instanceof QuorlError && e.code === -22);
  assert.equal(bits(map.replayPerformance(relax, { allowUnrated: true }).pp),
    bits(map.performance({ mods: "HD", n100: 4, n50: 1, misses: 2, combo: 20 }).pp));
  map.free();
});

test("the shared replays read", { skip: existsSync(join(root, "../shared/replays")) ? false : "no ../shared/replays" }, () => {
  const dir = join(root, "../shared/replays");
  for (const [name, mode, playCode] of [["taiko-replay.osr", 1, -22],
    ["taiko-replay-with-new-online-id.osr", 1, 0], ["mania-replay.osr", 3, -4]]) {
    const r = q.readReplay(readFileSync(join(dir, name)));
    assert.equal(r.mode, mode, name);
    assert.equal(r.playCode, playCode, name);
    assert.match(r.beatmapMd5, /^[0-9a-f]{32}$/, name);
  }
});
