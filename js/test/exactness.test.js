// The package's numbers against the native quorl program's JSON, by their
// bits, over the repository's maps, generated maps and (when present) the
// shared real maps, for a table of plays. Any difference is a defect.
import { test } from "node:test";
import assert from "node:assert/strict";
import { basename } from "node:path";
import { loadQuorl, QuorlError } from "../src/index.js";
import {
  nativeQuorl, nativeJson, nativeRun, fixtureMaps, generatedMaps, sharedMapFiles, readMap, bits,
} from "./support.js";

// A play as quorl's arguments and as the package's options.
const plays = [
  [[], {}],
  [["+HD"], { mods: "HD" }],
  [["+HR"], { mods: "HR" }],
  [["+DT"], { mods: "DT" }],
  [["+HT"], { mods: "HT" }],
  [["+EZ"], { mods: "EZ" }],
  [["+FL"], { mods: "FL" }],
  [["+NC"], { mods: "NC" }],
  [["+HDDT"], { mods: "HDDT" }],
  [["+HDHR"], { mods: "HDHR" }],
  [["+HDHRDTFL"], { mods: "hdhrdtfl" }],
  [["+EZHT"], { mods: "+EZHT" }],
  [["+SONF"], { mods: 4097 }],
  [["+TD"], { mods: "TD" }],
  [["+HDDT", "98%", "1m"], { mods: "HDDT", acc: 98, misses: 1 }],
  [["95%"], { acc: 95 }],
  [["90%", "5m", "300x"], { acc: 90, misses: 5, combo: 300 }],
  [["2x100", "1x50", "1m"], { n100: 2, n50: 1, misses: 1 }],
  [["3x100", "scorev2"], { n100: 3, scoreVersion: 2 }],
  [["99%", "scorev2", "+HDDT"], { acc: 99, scoreVersion: 2, mods: "HDDT" }],
  [["ar8", "od7", "cs5", "+HR"], { ar: 8, od: 7, cs: 5, mods: "HR" }],
  [["ar10.5", "+DT"], { ar: 10.5, mods: "DT" }],
  [["od2.25", "cs6.5", "+EZ"], { od: 2.25, cs: 6.5, mods: "EZ" }],
  [["-st180", "+DT"], { singletapBpm: 180, mods: "DT" }],
  [["-taiko"], {}, 1],
  [["-taiko", "+DT", "95%"], { mods: "DT", acc: 95 }, 1],
  [["-taiko", "2x100", "1m", "+HR"], { n100: 2, misses: 1, mods: "HR" }, 1],
  [["-taiko", "+EZHT", "50x"], { mods: "EZHT", combo: 50 }, 1],
];

// As the JSON output writes them: an infinity as -1, a NaN as 0.
function jsonNumber(x) {
  if (Number.isNaN(x)) return 0;
  if (x === Infinity || x === -Infinity) return -1;
  return x;
}

// A float setting as "%g" prints it.
function g(x) {
  x = jsonNumber(x);
  return Number(x.toPrecision(6));
}

function compare(json, r, map) {
  const d = r.difficulty;
  const wanted = {
    stars: d.stars, speed_stars: d.speedStars, aim_stars: d.aimStars,
    aim_pp: r.aimPp, speed_pp: r.speedPp, acc_pp: r.accPp, pp: r.pp,
  };
  const diffs = [];
  for (const [key, value] of Object.entries(wanted)) {
    if (bits(json[key]) !== bits(jsonNumber(value))) {
      diffs.push(`${key} ${json[key]} != ${value}`);
    }
  }
  const exact = {
    od: g(d.od), ar: g(d.ar), cs: g(d.cs), hp: g(d.hp),
    combo: r.combo, max_combo: r.maxCombo, misses: r.misses,
    score_version: r.scoreVersion, nsingles: d.nsingles & 0xffff,
    nsingles_threshold: d.nsinglesThreshold & 0xffff,
    num_circles: d.numCircles & 0xffff, num_sliders: d.numSliders & 0xffff,
    num_spinners: d.numSpinners & 0xffff,
  };
  for (const [key, value] of Object.entries(exact)) {
    if (json[key] !== value) diffs.push(`${key} ${json[key]} != ${value}`);
  }
  // Texts the map spells in well-formed UTF-8 read the same.
  for (const [key, value] of [["title", map.title], ["artist", map.artist],
    ["creator", map.creator], ["version", map.version]]) {
    const shown = value === null ? "(null)" : value;
    if (!shown.includes("\ufffd") && json[key] !== shown) {
      diffs.push(`${key} ${JSON.stringify(json[key])} != ${JSON.stringify(shown)}`);
    }
  }
  return diffs;
}

// The handle keeps each distinct message once, where it first came, with
// how often it came: quorl's stderr must be those messages, each as often
// as counted, and the first of each in the handle's order.
function sameMessages(map, stderr) {
  const messages = map.messages;
  if (messages.map((m) => m.text).join("") !== map.warnings) return false;
  const seen = messages.map(() => 0);
  const firsts = [];
  for (let at = 0; at < stderr.length;) {
    let best = -1;
    messages.forEach((m, k) => {
      if (stderr.startsWith(m.text, at) && (best < 0 || m.text.length > messages[best].text.length)) {
        best = k;
      }
    });
    if (best < 0) return false;
    if (seen[best]++ === 0) firsts.push(best);
    at += messages[best].text.length;
  }
  return firsts.every((k, i) => k === i) && firsts.length === messages.length &&
    messages.every((m, k) => m.repeats === seen[k]);
}

function rateAll(q, files) {
  const diffs = [];
  let runs = 0;
  for (const file of files) {
    const bytes = readMap(file);
    const maps = new Map();
    const open = (mode) => {
      if (!maps.has(mode)) {
        try {
          maps.set(mode, q.parse(bytes, { mode }));
        } catch (e) {
          maps.set(mode, e);
        }
      }
      return maps.get(mode);
    };
    for (const [args, options, mode] of plays) {
      const json = nativeJson(file, args);
      const where = `${basename(file)} ${args.join(" ")}`;
      ++runs;
      let result;
      const map = open(mode ?? null);
      try {
        if (map instanceof Error) throw map;
        result = map.performance(options);
      } catch (e) {
        if (!(e instanceof QuorlError)) throw e;
        if (json.code !== e.code) diffs.push(`${where}: threw ${e.code}, quorl gave ${json.code}`);
        continue;
      }
      if (json.code !== 200) {
        diffs.push(`${where}: quorl gave ${json.code}, the package rated it`);
        continue;
      }
      const found = compare(json, result, map);
      if (found.length) diffs.push(`${where}: ${found.join(", ")}`);
    }
    for (const map of maps.values()) if (!(map instanceof Error)) map.free();
    // The warnings of a first rating are the ones quorl prints, line for
    // line: a line read otherwise shows here even when no number moves.
    let map;
    try {
      map = q.parse(bytes);
    } catch (e) {
      continue;
    }
    try {
      map.performance();
    } catch (e) {
      if (!(e instanceof QuorlError)) throw e;
    }
    const { stderr } = nativeRun(file, []);
    if (!map.warnings.includes("\ufffd") && !sameMessages(map, stderr)) {
      diffs.push(`${basename(file)}: warnings differ from quorl's stderr`);
    }
    map.free();
  }
  return { diffs, runs };
}

const skip = nativeQuorl ? false : "no native quorl (build build-test/, or set QUORL_BIN)";

// The odd spellings ("1e", "0x1p", "nan(", "∞", 20-digit integers) reach
// the reader's slow path through the C library, whose reading differs
// between glibc and the WebAssembly build's musl.
for (const [name, files] of [
  ["the repository's maps", () => fixtureMaps()],
  ["generated maps", () => generatedMaps()],
  ["generated maps with odd number spellings", () => generatedMaps(true)],
  ["the shared maps", () => sharedMapFiles()],
]) {
  test(`equals quorl's JSON to the bit on ${name}`, { skip }, async (t) => {
    const list = files();
    if (list.length === 0) {
      t.skip("none here");
      return;
    }
    const q = await loadQuorl();
    const { diffs, runs } = rateAll(q, list);
    t.diagnostic(`${runs} runs on ${list.length} maps, ${diffs.length} differ`);
    assert.deepEqual(diffs, [], `${diffs.length} of ${runs} runs differ`);
  });
}

test("pp tables and pp if FC equal quorl's runs of the same plays", { skip }, async () => {
  const q = await loadQuorl();
  const files = fixtureMaps().concat(sharedMapFiles().slice(0, 6));
  for (const file of files) {
    let map;
    try {
      map = q.parse(readMap(file));
      map.performance();
    } catch (e) {
      if (e instanceof QuorlError) continue;
      throw e;
    }
    const table = map.ppTable({ mods: ["NM", "HDDT", "EZ"], acc: [95, 98.5, 100], misses: 1 });
    table.mods.forEach((mods, i) => {
      table.acc.forEach((acc, j) => {
        const json = nativeJson(file, [`+${mods === "NM" ? "" : mods}`, `${acc}%`, "1m"]);
        assert.equal(bits(jsonNumber(table.pp[i][j])), bits(json.pp), `${basename(file)} ${mods} ${acc}%`);
      });
    });
    const play = map.performance({ acc: 97, misses: 2, mods: "HR" });
    const fc = map.ppIfFc({ acc: 97, misses: 2, mods: "HR" });
    const args = ["+HR", `${play.n100}x100`, "0m"];
    if (map.mode === 0) args.push(`${play.n50}x50`);
    const json = nativeJson(file, args);
    assert.equal(bits(jsonNumber(fc.pp)), bits(json.pp), `${basename(file)} pp if FC`);
    assert.equal(fc.misses, 0);
    assert.equal(fc.combo, fc.maxCombo);
    map.free();
  }
});
