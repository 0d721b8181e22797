// The package's behaviour as a caller meets it: inputs it takes, the values
// it hands back, the errors it throws and the lifetime of a map.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, mkdtempSync, mkdirSync, symlinkSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { spawnSync } from "node:child_process";
import { gzipSync } from "node:zlib";
import { join } from "node:path";
import { loadQuorl, QuorlError, MODS } from "../src/index.js";
import { root, bits } from "./support.js";

const demo = readFileSync(join(root, "examples/maps/demo.osu"));
const fixture = (name) => readFileSync(join(root, "tests/cli/fixtures", name));
const q = await loadQuorl();

test("a map reads the same from a Uint8Array, an ArrayBuffer, a DataView and a string", () => {
  const forms = [
    demo,
    demo.buffer.slice(demo.byteOffset, demo.byteOffset + demo.byteLength),
    new DataView(demo.buffer, demo.byteOffset, demo.byteLength),
    demo.toString("utf8"),
  ];
  const stars = forms.map((data) => {
    const map = q.parse(data);
    const s = map.difficulty({ mods: "HDDT" }).stars;
    map.free();
    return bits(s);
  });
  assert.equal(new Set(stars).size, 1);
  assert.throws(() => q.parse(42), TypeError);
});

test("the map's facts and texts", () => {
  const map = q.parse(demo);
  assert.equal(map.title, "Quorl Demo");
  assert.equal(map.titleUnicode, "クオール・デモ");
  assert.equal(map.artist, "The Quorl Developers");
  assert.equal(map.creator, "quorl");
  assert.equal(map.version, "Demo");
  assert.deepEqual(
    [map.mode, map.numCircles, map.numSliders, map.numSpinners, map.numObjects, map.maxCombo],
    [0, 30, 6, 1, 37, 49]);
  const dt = map.info({ mods: "DT" });
  assert.equal(dt.rate, 1.5);
  assert.equal(dt.rateLengthMs, dt.lengthMs / 1.5);
  assert.equal(dt.rateBpmMain, dt.bpmMain * 1.5);
  map.free();
  // A text the map lacks is null; bytes that are not UTF-8 are replaced.
  const bare = q.parse("osu file format v14\n[Metadata]\nTitle:only\n[HitObjects]\n");
  assert.deepEqual([bare.title, bare.artist, bare.creator, bare.version], ["only", null, null, null]);
  bare.free();
  const bad = q.parse(fixture("malformed-utf8.osu"));
  assert.match(bad.title + bad.artist + bad.version + bad.creator, /\ufffd/);
  bad.free();
});

test("the results are consistent with each other", () => {
  const map = q.parse(demo);
  const play = { mods: "HDDT", acc: 97, misses: 2 };
  const perf = map.performance(play);
  assert.deepEqual(perf.difficulty, map.difficulty({ mods: "HDDT" }));
  assert.equal(perf.n300 + perf.n100 + perf.n50 + perf.misses, map.numObjects);
  assert.equal(perf.combo, perf.maxCombo - 2);
  // pp if FC: the misses become 300s and the combo is full.
  const fc = map.ppIfFc(play);
  assert.deepEqual([fc.n300, fc.n100, fc.n50, fc.misses, fc.combo],
    [perf.n300 + 2, perf.n100, perf.n50, 0, perf.maxCombo]);
  const counts = map.performance({ mods: "HDDT", n100: fc.n100, n50: fc.n50 });
  assert.equal(bits(fc.pp), bits(counts.pp));
  // Each cell of a pp table is the pp of that play.
  const table = map.ppTable({ mods: ["NM", "HR", 72], acc: [95, 99.5, 100], misses: 1 });
  assert.deepEqual(table.mods, ["NM", "HR", 72]);
  table.mods.forEach((mods, i) => table.acc.forEach((acc, j) => {
    const one = map.performance({ mods, acc, misses: 1 });
    assert.equal(bits(table.pp[i][j]), bits(one.pp), `${mods} ${acc}%`);
  }));
  // Mods are text in any case and order, with or without "+", or bits.
  const hddt = map.difficulty({ mods: "HDDT" }).stars;
  for (const mods of ["+dthd", "DTHD", MODS.HD | MODS.DT]) {
    assert.equal(bits(map.difficulty({ mods }).stars), bits(hddt));
  }
  assert.equal(q.formatMods(q.parseMods("+dtHD")), "HDDT");
  map.free();
});

test("a partial play is the map cut after its first objects", () => {
  const map = q.parse(demo);
  const part = map.performance({ passedObjects: 10 });
  assert.equal(part.difficulty.numObjects, 10);
  const d = part.difficulty;
  assert.equal(d.numCircles + d.numSliders + d.numSpinners, 10);
  assert.ok(part.maxCombo < map.maxCombo);
  assert.ok(part.pp < map.performance().pp);
  assert.throws(() => map.performance({ passedObjects: 38 }), RangeError);
  map.free();
});

test("strain timelines: one point per section, aim only in standard", () => {
  const map = q.parse(demo);
  for (const mods of ["", "DT", "HT"]) {
    const { speed, aim } = map.strains({ mods });
    assert.equal(speed.timeMs.length, speed.strain.length);
    assert.equal(aim.timeMs.length, speed.timeMs.length);
    const rate = map.info({ mods }).rate;
    // Sections are 400 ms of real time, starting at 0.
    assert.equal(speed.timeMs[0], 0);
    for (let i = 1; i < speed.timeMs.length; ++i) {
      assert.ok(speed.timeMs[i] > speed.timeMs[i - 1]);
      assert.equal(speed.timeMs[i] % (400 * rate), 0);
    }
    assert.ok(speed.timeMs.at(-1) <= map.info().lastObjectMs);
  }
  map.free();
  const taiko = q.parse(fixture("taiko.osu"));
  const t = taiko.strains();
  assert.equal(t.aim, null);
  assert.ok(t.speed.strain.some((v) => v > 0));
  taiko.free();
  // Played as taiko, a standard map has one strain too.
  const converted = q.parse(demo, { mode: 1 });
  assert.equal(converted.mode, 1);
  assert.equal(converted.strains().aim, null);
  converted.free();
});

test("a map that cannot be read throws a QuorlError saying where the parser stopped", () => {
  const cases = [
    [fixture("unclosed.osu"), -1, "[Metadata", "Metadata"],
    [new Uint8Array([0x00, 0xff, 0x10, 0x80]), null, null, null],
  ];
  for (const [data, code, lastLine, lastPosition] of cases) {
    try {
      q.parse(data);
      assert.fail("parsed");
    } catch (e) {
      assert.ok(e instanceof QuorlError, String(e));
      assert.ok(e instanceof Error);
      assert.equal(e.name, "QuorlError");
      assert.ok(e.code < 0);
      assert.ok(e.message.length > 0);
      if (code !== null) assert.equal(e.code, code);
      if (lastLine !== null) assert.equal(e.lastLine, lastLine);
      if (lastPosition !== null) assert.equal(e.lastPosition, lastPosition);
      assert.ok(e.reason.length > 0);
    }
  }
});

test("a refused map's reason says in plain words what it is", () => {
  const cases = [
    [new Uint8Array(70000).fill(0x41), -3, /not an osu! beatmap/],
    [fixture("unclosed.osu"), -1, /\]/],
  ];
  for (const [data, code, reason] of cases) {
    assert.throws(() => q.parse(data), (e) => e instanceof QuorlError && e.code === code &&
      reason.test(e.reason) && e.message !== e.reason, String(reason));
  }
});

test("what the calculator refuses is a QuorlError with its code", () => {
  // No bytes open as quorl reads an empty file: a map with nothing to rate.
  const empty = q.parse(new Uint8Array(0));
  assert.throws(() => empty.performance(), (e) => e instanceof QuorlError && e.code === -6);
  empty.free();
  // Without timing points there is no maximum combo, so no pp.
  const map = q.parse("osu file format v14\n[HitObjects]\n100,100,500,1,0\n");
  assert.equal(map.maxCombo, null);
  assert.equal(map.difficulty().maxCombo, null);
  assert.throws(() => map.performance(), (e) => e instanceof QuorlError && e.code === -6);
  assert.match(map.warnings, /no timing points/);
  map.clearWarnings();
  assert.equal(map.warnings, "");
  // Score version 3 does not exist.
  const demoMap = q.parse(demo);
  assert.throws(() => demoMap.performance({ scoreVersion: 3 }),
    (e) => e instanceof QuorlError && e.code === -4);
  demoMap.free();
  map.free();
});

test("bad arguments are TypeErrors and RangeErrors that name the problem", () => {
  const map = q.parse(demo);
  const cases = [
    [{ mods: "HDXY" }, RangeError, /unknown mod "XY" in "HDXY"/],
    [{ mods: 1 << 20 }, RangeError, /unknown mods bits 0x100000/],
    [{ mods: 0x80000000 }, RangeError, /unknown mods bits 0x80000000/],
    [{ mods: ["HD"] }, TypeError, /mods/],
    [{ acc: NaN }, RangeError, /acc/],
    [{ acc: "98" }, TypeError, /acc/],
    [{ n100: 1.5 }, RangeError, /n100/],
    [{ misses: -1 }, RangeError, /misses/],
    [{ misses: 65536 }, RangeError, /misses/],
    [{ combo: -2 }, RangeError, /combo/],
    [{ acc: 95, n100: 3 }, TypeError, /not both/],
    [{ ar: Infinity }, RangeError, /ar/],
    [{ singletapBpm: 0 }, RangeError, /singletapBpm/],
    [{ passedObjects: -1 }, RangeError, /passedObjects/],
    [{ accuracy: 95 }, TypeError, /unknown option "accuracy"/],
  ];
  for (const [options, type, message] of cases) {
    assert.throws(() => map.performance(options),
      (e) => e instanceof type && message.test(e.message) && e.code <= -21 && e.code >= -23,
      JSON.stringify(options));
  }
  assert.throws(() => map.ppTable({ acc: [95, NaN] }), RangeError);
  assert.throws(() => map.ppTable({ mods: "HD" }), TypeError);
  assert.throws(() => q.parse(demo, { mode: -3 }), RangeError);
  // A failed call leaves the map usable.
  assert.equal(typeof map.performance().pp, "number");
  map.free();
});

test("a play the map cannot give is rated as quorl rates it, with a warning", () => {
  const map = q.parse(demo);
  assert.equal(map.performance({ acc: 101 }).pp, map.performance({ acc: 100 }).pp);
  assert.deepEqual(map.ppTable({ acc: [120] }).pp, map.ppTable({ acc: [100] }).pp);
  map.performance({ combo: 500 });
  assert.match(map.warnings, /W: accuracy 101% is above 100%; rated as the highest the misses allow\n/);
  assert.match(map.warnings, /W: combo 500 is above the map's maximum combo of 49\n/);
  map.free();
});

test("a pp table above the C interface's limit is refused before anything is allocated", () => {
  // 23170 x 23170 cells of 8 bytes wrap at 32 bits: the table must be
  // refused, and the other maps in the instance must stay intact.
  const maps = Array.from({ length: 20 }, () => q.parse(demo));
  const wanted = bits(maps[0].performance({ mods: "HR" }).pp);
  for (const side of [23170, 40000]) {
    assert.throws(
      () => maps[19].ppTable({ mods: Array(side).fill(0), acc: Array(side).fill(98) }),
      (e) => e instanceof RangeError && e.code === -21 && /at most 4096/.test(e.message));
  }
  assert.throws(() => maps[0].ppTable({ mods: [0], acc: Array(4097).fill(98) }),
    (e) => e instanceof RangeError && e.code === -21);
  assert.throws(() => maps[0].ppTable({ mods: Array(4097).fill(0), acc: [98] }),
    (e) => e instanceof RangeError && e.code === -21);
  for (const map of maps) assert.equal(bits(map.performance({ mods: "HR" }).pp), wanted);
  // The limit itself is taken.
  assert.equal(maps[0].ppTable({ mods: [0], acc: Array(4096).fill(98) }).pp[0].length, 4096);
  for (const map of maps) map.free();
});

test("a freed map says so; freeing twice is harmless", () => {
  const map = q.parse(demo);
  map.free();
  map.free();
  assert.equal(map.freed, true);
  for (const call of [() => map.difficulty(), () => map.warnings, () => map.performance()]) {
    assert.throws(call, (e) => e instanceof QuorlError && e.code === -20 && /freed/.test(e.message));
  }
});

test("maps opened and freed give their memory back", () => {
  const round = () => {
    for (let i = 0; i < 500; ++i) {
      const m = q.parse(demo);
      m.ppTable({ mods: ["NM", "HD"], acc: [95, 100] });
      m.strains({ mods: "DT" });
      m.free();
    }
  };
  round();
  const before = q.memoryBytes;
  round();
  round();
  assert.equal(q.memoryBytes, before);
});

test("instances are independent", async () => {
  const other = await loadQuorl();
  const a = q.parse(demo);
  const b = other.parse(demo);
  assert.equal(bits(a.performance({ mods: "HR" }).pp), bits(b.performance({ mods: "HR" }).pp));
  a.free();
  assert.equal(typeof b.difficulty().stars, "number");
  b.free();
});

test("a map that is never freed is freed once garbage collected", () => {
  // In a child with gc() exposed: maps dropped without free() must give
  // their memory back, where maps still referenced keep theirs.
  const script = `
    import { readFileSync, mkdtempSync, mkdirSync, symlinkSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
    import { loadQuorl } from ${JSON.stringify(new URL("../src/index.js", import.meta.url).href)};
    const q = await loadQuorl();
    const bytes = readFileSync(${JSON.stringify(join(root, "examples/maps/demo.osu"))});
    const kept = [];
    for (let i = 0; i < 6000; ++i) {
      const map = q.parse(bytes);
      if (process.argv[1] === "keep") kept.push(map);
      if (i % 500 === 0) {
        globalThis.gc();
        await new Promise((done) => setTimeout(done, 0));
      }
    }
    console.log(q.memoryBytes);
  `;
  const memory = (mode) => {
    const run = spawnSync(process.execPath,
      ["--expose-gc", "--input-type=module", "-e", script, mode], { encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    return Number(run.stdout);
  };
  const dropped = memory("drop");
  const kept = memory("keep");
  assert.ok(dropped * 4 < kept, `dropped maps: ${dropped} bytes, kept maps: ${kept} bytes`);
});

test("each single-file entry stays within its size budget: 300 KB, 120 KB gzipped", () => {
  for (const name of ["quorl.mjs", "quorl.cjs"]) {
    const module = readFileSync(join(root, "js/dist", name));
    assert.ok(module.length <= 300 * 1024, `${name}: ${module.length} bytes`);
    const packed = gzipSync(module, { level: 9 }).length;
    assert.ok(packed <= 120 * 1024, `${name}: ${packed} bytes gzipped`);
  }
});

test("the package loads under require and under import, by its name", () => {
  // As an installed package: node_modules/quorl is this folder.
  const dir = mkdtempSync(join(tmpdir(), "quorl-entry-"));
  try {
    mkdirSync(join(dir, "node_modules"));
    symlinkSync(join(root, "js"), join(dir, "node_modules/quorl"), "dir");
    const demoPath = JSON.stringify(join(root, "examples/maps/demo.osu"));
    const cjs = `const { loadQuorl, MODS } = require("quorl");
      loadQuorl().then((q) => {
        const map = q.parse(require("node:fs").readFileSync(${demoPath}));
        console.log(map.performance({ mods: MODS.HD | MODS.DT }).pp);
      });`;
    const esm = `import { loadQuorl, MODS } from "quorl";
      import { readFileSync, mkdtempSync, mkdirSync, symlinkSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
      const map = (await loadQuorl()).parse(readFileSync(${demoPath}));
      console.log(map.performance({ mods: MODS.HD | MODS.DT }).pp);`;
    writeFileSync(join(dir, "rate.cjs"), cjs);
    writeFileSync(join(dir, "rate.mjs"), esm);
    const wanted = String(q.parse(demo).performance({ mods: "HDDT" }).pp) + "\n";
    for (const script of ["rate.cjs", "rate.mjs"]) {
      const run = spawnSync(process.execPath, [script], { cwd: dir, encoding: "utf8" });
      assert.equal(run.stderr, "", script);
      assert.equal(run.stdout, wanted, script);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("result fields are the JSON output's names in camelCase; the old names read on", () => {
  const doc = readFileSync(join(root, "doc/output-fields.md"), "utf8");
  const jsonNames = new Set([...doc.matchAll(/^\| `([a-z0-9_]+)` \|/gm)].map((m) => m[1]));
  // Fields the command's output has no column for; their names follow the
  // C interface's record.
  const beyondJson = new Set(["accuracy", "n300", "n100", "n50", "num_objects", "speed_multiplier",
    "hitwindow_300_ms", "mode", "file_mode", "format_version", "num_timing_points",
    "slider_multiplier", "slider_tick_rate", "first_object_ms", "last_object_ms", "length_ms",
    "bpm_min", "bpm_max", "bpm_main", "rate", "rate_length_ms", "rate_bpm_min", "rate_bpm_max",
    "rate_bpm_main", "difficulty"]);
  const snake = (name) => name.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`).replace(/(\D)(\d)/g, "$1_$2");
  const map = q.parse(demo);
  const perf = map.performance({ mods: "HD", acc: 97 });
  for (const record of [perf, perf.difficulty, map.info()]) {
    for (const key of Object.keys(record)) {
      const name = snake(key).replace(/^n_(\d)/, "n$1");
      assert.ok(jsonNames.has(name) || beyondJson.has(name), `${key} (${name})`);
    }
  }
  assert.ok(["numCircles", "nsingles", "nsinglesThreshold", "aimStars", "accPp", "scoreVersion"]
    .every((key) => key in perf || key in perf.difficulty));
  // The names of before, as getters that JSON and Object.keys do not show.
  const d = perf.difficulty;
  assert.deepEqual([d.nCircles, d.nSliders, d.nSpinners, d.nObjects, d.nSingles, d.nSinglesThreshold],
    [d.numCircles, d.numSliders, d.numSpinners, d.numObjects, d.nsingles, d.nsinglesThreshold]);
  assert.equal(map.info().nTimingPoints, map.info().numTimingPoints);
  assert.deepEqual([map.nObjects, map.nCircles], [map.numObjects, map.numCircles]);
  assert.ok(!JSON.stringify(perf).includes("nCircles"));
  assert.deepEqual(MODS, { NF: 1, EZ: 2, TD: 4, HD: 8, HR: 16, DT: 64, HT: 256, NC: 512, FL: 1024, SO: 4096 });
  map.free();
});

test("the C interface judges the values: score version 3 rates in taiko and is refused in standard", () => {
  const std = q.parse(demo);
  const taiko = q.parse(fixture("taiko.osu"));
  assert.equal(bits(taiko.performance({ scoreVersion: 3 }).pp), bits(taiko.performance().pp));
  assert.throws(() => std.performance({ scoreVersion: 3 }), (e) => e instanceof QuorlError && e.code === -4);
  // The C interface's verdicts reach the caller with their codes; only what
  // no C type can carry is refused here, with the code the C interface
  // gives a bad value.
  const cases = [
    [{ passedObjects: 38 }, RangeError, -23],
    [{ passedObjects: -1 }, RangeError, -21],
    [{ combo: -2 }, RangeError, -21],
    [{ misses: 2 ** 31 }, RangeError, -21],
    [{ mods: -1 }, RangeError, -22],
    [{ mods: 2 ** 32 }, RangeError, -22],
    [{ mods: 1 << 13 }, RangeError, -22],
  ];
  for (const [options, type, code] of cases) {
    assert.throws(() => std.performance(options), (e) => e instanceof type && e.code === code,
      JSON.stringify(options));
  }
  // A full combo spelled as the C interface's own -1.
  assert.equal(bits(std.performance({ combo: -1 }).pp), bits(std.performance().pp));
  assert.throws(() => q.parse(demo, { mode: -3 }), (e) => e instanceof RangeError && e.code === -21);
  assert.throws(() => q.formatMods(0x80000000), (e) => e.code === -22 && /0x80000000/.test(e.message));
  std.free();
  taiko.free();
});

test("a tiny map whose numbers ask for huge work leaves the memory small", () => {
  // 584 bytes whose taiko conversion once kept 630 MB of wasm memory for
  // good: the timeline is refused (-7) and the rating stays in a few MB.
  const other = spawnSync(process.execPath, ["--input-type=module", "-e", `
    import { readFileSync } from "node:fs";
    import { loadQuorl } from ${JSON.stringify(new URL("../src/index.js", import.meta.url).href)};
    const q = await loadQuorl();
    const map = q.parse(readFileSync(${JSON.stringify(join(root, "tests/robust/fixtures/taiko-amplify.osu"))}), { mode: 1 });
    map.performance();
    let code = 0;
    try { map.strains(); } catch (e) { code = e.code; }
    console.log(JSON.stringify({ code, memory: q.memoryBytes }));
  `], { encoding: "utf8" });
  assert.equal(other.status, 0, other.stderr);
  const { code, memory } = JSON.parse(other.stdout);
  assert.equal(code, -7);
  assert.ok(memory < 64 * 1024 * 1024, `${memory} bytes`);
});
