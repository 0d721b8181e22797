// What the tests share: where the repository, the native quorl program and
// the map generator are, and the maps to compare on.
import { existsSync, readdirSync, mkdtempSync, readFileSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { join, resolve, dirname } from "node:path";
import { tmpdir } from "node:os";
import { fileURLToPath } from "node:url";

export const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

function firstExisting(candidates) {
  return candidates.find((p) => p && existsSync(p)) || null;
}

// The native program whose JSON the package must reproduce: QUORL_BIN, or
// the build folders the README and CI use.
export const nativeQuorl = firstExisting([
  process.env.QUORL_BIN,
  join(root, "build-test/cli/quorl"),
  join(root, "build/cli/quorl"),
]);

// bench's deterministic map generator.
export const mapGenerator = firstExisting([
  process.env.QUORL_MAPGEN,
  join(root, "build-bench/bench/quorl_mapgen"),
  join(root, "build/bench/quorl_mapgen"),
]);

export const sharedMaps = firstExisting([
  process.env.QUORL_SHARED_MAPS,
  join(root, "../shared/maps"),
]);

// The repository's own maps.
export function fixtureMaps() {
  const dir = join(root, "tests/cli/fixtures");
  return readdirSync(dir).filter((f) => f.endsWith(".osu")).sort()
    .map((f) => join(dir, f))
    .concat([join(root, "examples/maps/demo.osu")]);
}

export function sharedMapFiles() {
  if (!sharedMaps) return [];
  return readdirSync(sharedMaps).filter((f) => f.endsWith(".osu")).sort()
    .map((f) => join(sharedMaps, f));
}

// Generated maps written to a temporary folder: plain ones of a few sizes,
// or (odd) ones whose numbers are spelled in odd ways.
export function generatedMaps(odd = false) {
  if (!mapGenerator) return [];
  const dir = mkdtempSync(join(tmpdir(), "quorl-js-maps-"));
  const specs = odd
    ? [[["--odd"], 300], [["--odd"], 1200, 11], [["--odd"], 2000, 5], [["--odd"], 700, 99]]
    : [[[], 1], [[], 40], [[], 600], [[], 2500], [[], 800, 7]];
  return specs.map(([flags, n, seed]) => {
    const file = join(dir, `gen${flags.join("")}-${n}-${seed ?? 0}.osu`);
    const args = [...flags, String(n), file];
    if (seed !== undefined) args.push(String(seed));
    const run = spawnSync(mapGenerator, args);
    if (run.status !== 0) throw new Error(`quorl_mapgen ${args.join(" ")} failed`);
    return file;
  });
}

// The native program's JSON for `args` (as given on its command line).
export function nativeJson(file, args) {
  return nativeRun(file, args).json;
}

// The same with the warnings it printed on stderr.
export function nativeRun(file, args) {
  const run = spawnSync(nativeQuorl, [file, ...args, "-ojson"], { encoding: "utf8" });
  return { json: JSON.parse(run.stdout), stderr: run.stderr };
}

export function readMap(file) {
  return readFileSync(file);
}

const bitsView = new DataView(new ArrayBuffer(8));

// The bits of a double, as a hexadecimal text, for exact comparisons with
// a readable failure.
export function bits(x) {
  bitsView.setFloat64(0, x);
  return bitsView.getBigUint64(0).toString(16).padStart(16, "0");
}

// A hexadecimal double as the tables write it ("0x1.47f0c5a9f396cp+5",
// "0x0.0p+0"), exactly: 53 bits fit a double.
export function hexDouble(text) {
  const m = /^(-?)0x([0-9a-f]+)(?:\.([0-9a-f]*))?p([+-]?\d+)$/i.exec(text);
  if (!m) throw new Error(`not a hexadecimal double: ${text}`);
  const frac = m[3] || "";
  const value = Number(BigInt(`0x${m[2]}${frac}`)) * 2 ** (Number(m[4]) - 4 * frac.length);
  return m[1] ? -value : value;
}
