// The package's code on an instance of the WebAssembly build: argument
// checks, conversions between JavaScript values and the module's memory,
// and the map handle's lifetime. Every number comes from the C interface
// unchanged (floats and integers arrive as exact doubles).
//
// This file has no imports: wasm/embed.mjs also inlines it, with its export
// keywords removed, into the page's classic script.

const E_OUT_OF_MEMORY = -7;
const E_NULL_ARGUMENT = -20;
const E_INVALID_ARGUMENT = -21;
const E_UNKNOWN_MODS = -22;
const E_OUT_OF_RANGE = -23;

const OVERRIDE_AR = 1;
const OVERRIDE_OD = 2;
const OVERRIDE_CS = 4;
const OVERRIDE_SINGLETAP = 8;

const COUNT_DERIVED = -1;
const COMBO_FULL = -1;
const MAX_COUNT = 65535;
const MAX_COMBO = 2147483647;
const MAX_TABLE_SIDE = 4096;

// The mods bits, as the C interface and the JSON output's "mods" give them.
export const MODS = Object.freeze({
  NF: 1,
  EZ: 2,
  TD: 4,
  HD: 8,
  HR: 16,
  DT: 64,
  HT: 256,
  NC: 512,
  FL: 1024,
  SO: 4096,
});
const KNOWN_MODS = 0x175f;

// The sizes of the rows that wasm/quorl_js.c writes.
const DIFF_COUNT = 16;
const PERF_COUNT = 12 + DIFF_COUNT;
const INFO_COUNT = 26;

// A failure of the calculator: a map that cannot be read, a game mode or
// score version it does not rate, a map without timing points. `code` is
// the C interface's negative result code.
export class QuorlError extends Error {
  constructor(code, message, details) {
    super(message);
    this.name = "QuorlError";
    this.code = code;
    // Where the parser stopped, as quorl prints after "last parser line: "
    // and "last parser position: " (empty when it is not a parse failure).
    this.lastLine = (details && details.lastLine) || "";
    this.lastPosition = (details && details.lastPosition) || "";
    this.warnings = (details && details.warnings) || "";
  }
}

// An argument the interface refuses: a TypeError or RangeError that carries
// the C interface's code for it, as a QuorlError does.
function argumentError(type, code, message) {
  const e = new type(message);
  e.code = code;
  return e;
}

const utf8 = new TextDecoder("utf-8");
const utf8Encoder = new TextEncoder();

function isInteger(v, low, high) {
  return Number.isInteger(v) && v >= low && v <= high;
}

function checkInteger(name, v, low, high) {
  if (typeof v !== "number") {
    throw argumentError(TypeError, E_INVALID_ARGUMENT, `${name} must be a number, not ${typeof v}`);
  }
  if (!isInteger(v, low, high)) {
    throw argumentError(RangeError, E_INVALID_ARGUMENT, `${name} must be an integer from ${low} to ${high}, not ${v}`);
  }
  return v;
}

function checkFinite(name, v) {
  if (typeof v !== "number") {
    throw argumentError(TypeError, E_INVALID_ARGUMENT, `${name} must be a number, not ${typeof v}`);
  }
  if (!Number.isFinite(v)) throw argumentError(RangeError, E_INVALID_ARGUMENT, `${name} must be finite, not ${v}`);
  return v;
}

function toBytes(data) {
  if (typeof data === "string") return utf8Encoder.encode(data);
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) {
    return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  }
  throw argumentError(TypeError, E_INVALID_ARGUMENT, 
    "a map is given as a Uint8Array, an ArrayBuffer, a typed array or a string");
}

const OPTION_NAMES = new Set([
  "mods", "ar", "od", "cs", "singletapBpm", "passedObjects",
  "acc", "n300", "n100", "n50", "misses", "combo", "scoreVersion",
]);

function checkOptionNames(options, allowed) {
  for (const key of Object.keys(options)) {
    if (!allowed.has(key)) {
      throw argumentError(TypeError, E_INVALID_ARGUMENT, `unknown option "${key}"`);
    }
  }
}

// One instance of the WebAssembly build.
class Quorl {
  #m;
  #scratch; // 64 doubles of results, then the out-pointers of a call
  #mods = new Map();
  #registry;

  constructor(module) {
    this.#m = module;
    if (module._quorl_js_row_sizes() !== DIFF_COUNT * 256 + PERF_COUNT) {
      throw new Error("quorl: the WebAssembly build does not match this package");
    }
    this.#scratch = module._malloc(64 * 8 + 64);
    if (!this.#scratch) throw new QuorlError(E_OUT_OF_MEMORY, "out of memory");
    this.#registry = typeof FinalizationRegistry === "function"
      ? new FinalizationRegistry((ptr) => module._quorl_map_free(ptr))
      : null;
    this.version = this.#cString(module._quorl_version());
  }

  // Reads `data` (the bytes of a .osu file, or its text) into a Beatmap.
  // `mode` plays the map in another game mode, as quorl's -m option does
  // (1: taiko); by default the map's own. Throws a QuorlError when the map
  // cannot be read.
  parse(data, options) {
    const { mode = null } = options || {};
    checkOptionNames(options || {}, new Set(["mode"]));
    const modeValue = mode === null || mode === undefined
      ? -1 : checkInteger("mode", mode, 0, MAX_COMBO);
    const bytes = toBytes(data);
    const m = this.#m;
    // The instance's memory ends below 2 GiB: a larger map cannot fit, and
    // its size must not wrap at 32 bits on its way to malloc.
    if (bytes.length >= 0x7fffffff) {
      throw new QuorlError(E_OUT_OF_MEMORY, "out of memory: the map does not fit in the WebAssembly memory");
    }
    // One byte more, so that an empty input still has an address.
    const buffer = m._malloc(bytes.length + 1);
    if (!buffer) throw new QuorlError(E_OUT_OF_MEMORY, "out of memory");
    m.HEAPU8.set(bytes, buffer);
    const out = this.#scratch + 64 * 8;
    const rc = m._quorl_map_open_buffer(buffer, bytes.length, modeValue, out, out + 4);
    m._free(buffer);
    const handle = m.HEAPU32[out >>> 2];
    const error = m.HEAPU32[(out + 4) >>> 2];
    if (rc < 0) throw this.#parseError(rc, error);
    return new Beatmap(this, handle);
  }

  // The bits of a mods text ("HDDT", "+hdhr", "NM", "").
  parseMods(mods) {
    return this.modsBits(mods);
  }

  // The acronyms of a bitmask, in quorl's order ("HDDT").
  formatMods(bits) {
    checkInteger("mods", bits, 0, 0xffffffff);
    if ((bits & ~KNOWN_MODS) !== 0) {
      throw argumentError(RangeError, E_UNKNOWN_MODS, `unknown mods bits 0x${((bits & ~KNOWN_MODS) >>> 0).toString(16)}`);
    }
    const at = this.#scratch + 64 * 8;
    this.#m._quorl_mods_format(bits, at, 32);
    return this.#cString(at);
  }

  // The size of the instance's memory, which grows as needed and never
  // shrinks.
  get memoryBytes() {
    return this.#m.HEAPU8.length;
  }

  // -- for Beatmap ---------------------------------------------------------

  get module() {
    return this.#m;
  }

  get results() {
    return this.#scratch;
  }

  track(map, handle) {
    if (this.#registry) this.#registry.register(map, handle, map);
  }

  untrack(map) {
    if (this.#registry) this.#registry.unregister(map);
  }

  modsBits(mods) {
    if (mods === undefined || mods === null) return 0;
    if (typeof mods === "number") {
      checkInteger("mods", mods, 0, 0xffffffff);
      if ((mods & ~KNOWN_MODS) !== 0) {
        throw argumentError(RangeError, E_UNKNOWN_MODS, `unknown mods bits 0x${((mods & ~KNOWN_MODS) >>> 0).toString(16)}`);
      }
      return mods;
    }
    if (typeof mods !== "string") {
      throw argumentError(TypeError, E_INVALID_ARGUMENT, `mods are a text such as "HDDT" or a bitmask, not ${typeof mods}`);
    }
    const known = this.#mods.get(mods);
    if (known !== undefined) return known;
    if (!/^[\x20-\x7e]*$/.test(mods) || mods.length > 200) {
      throw argumentError(RangeError, E_UNKNOWN_MODS, `unknown mods "${mods}"`);
    }
    const m = this.#m;
    const text = this.#scratch + 64 * 8;
    const buffer = m._malloc(mods.length + 1);
    if (!buffer) throw new QuorlError(E_OUT_OF_MEMORY, "out of memory");
    m.HEAPU8.set(utf8Encoder.encode(mods), buffer);
    m.HEAPU8[buffer + mods.length] = 0;
    const rc = m._quorl_mods_parse(buffer, text, text + 4);
    m._free(buffer);
    if (rc === E_UNKNOWN_MODS) {
      const at = m.HEAPU32[(text + 4) >>> 2];
      throw argumentError(RangeError, E_UNKNOWN_MODS, `unknown mod "${mods.slice(at, at + 2)}" in "${mods}"`);
    }
    if (rc < 0) throw argumentError(RangeError, E_UNKNOWN_MODS, `unknown mods "${mods}"`);
    const bits = m.HEAPU32[text >>> 2];
    if (this.#mods.size > 1000) this.#mods.clear();
    this.#mods.set(mods, bits);
    return bits;
  }

  cString(ptr) {
    return this.#cString(ptr);
  }

  bytesText(ptr, length) {
    return length ? utf8.decode(this.#m.HEAPU8.subarray(ptr, ptr + length)) : "";
  }

  // A failed call's code as the error a caller can act on: the interface's
  // own argument checks are RangeErrors, the calculation's are QuorlErrors.
  fail(rc) {
    const message = this.#cString(this.#m._quorl_result_message(rc));
    if (rc <= E_INVALID_ARGUMENT && rc >= E_OUT_OF_RANGE) {
      throw argumentError(RangeError, rc, message);
    }
    throw new QuorlError(rc, message);
  }

  #cString(ptr) {
    if (!ptr) return null;
    const heap = this.#m.HEAPU8;
    const end = heap.indexOf(0, ptr);
    return utf8.decode(heap.subarray(ptr, end));
  }

  #parseError(rc, error) {
    const m = this.#m;
    if (!error) {
      return new QuorlError(rc, this.#cString(m._quorl_result_message(rc)));
    }
    const length = this.#scratch + 64 * 8 + 8;
    const field = (read) => {
      const ptr = read(error, length);
      return this.bytesText(ptr, m.HEAPU32[length >>> 2]);
    };
    const e = new QuorlError(
      m._quorl_parse_error_code(error),
      this.#cString(m._quorl_parse_error_message(error)),
      {
        lastLine: field(m._quorl_parse_error_last_line),
        lastPosition: field(m._quorl_parse_error_last_position),
        warnings: field(m._quorl_parse_error_warnings),
      });
    m._quorl_parse_error_free(error);
    return e;
  }
}

function difficultyRow(row, at) {
  return {
    stars: row[at],
    aimStars: row[at + 1],
    speedStars: row[at + 2],
    nSingles: row[at + 3],
    nSinglesThreshold: row[at + 4],
    // Null when the map has none to give (no timing points).
    maxCombo: row[at + 5] < 0 ? null : row[at + 5],
    nObjects: row[at + 6],
    ar: row[at + 7],
    od: row[at + 8],
    cs: row[at + 9],
    hp: row[at + 10],
    speedMultiplier: row[at + 11],
    hitwindow300Ms: row[at + 12],
    // The counters quorl prints, over the objects rated.
    nCircles: row[at + 13],
    nSliders: row[at + 14],
    nSpinners: row[at + 15],
  };
}

// One parsed map, rated for any number of plays. Its memory lives in the
// WebAssembly instance: call free() when done (a finalizer frees a
// forgotten one eventually, but only when the garbage collector runs).
class Beatmap {
  #q;
  #handle;

  constructor(q, handle) {
    this.#q = q;
    this.#handle = handle;
    q.track(this, handle);
    const m = q.module;
    const text = (which) => q.cString(m._quorl_map_text(handle, which));
    this.title = text(0);
    this.titleUnicode = text(1);
    this.artist = text(2);
    this.artistUnicode = text(3);
    this.creator = text(4);
    this.version = text(5);
    const info = this.info();
    this.mode = info.mode;
    this.fileMode = info.fileMode;
    this.formatVersion = info.formatVersion;
    this.nObjects = info.nObjects;
    this.nCircles = info.nCircles;
    this.nSliders = info.nSliders;
    this.nSpinners = info.nSpinners;
    this.maxCombo = info.maxCombo;
    this.ar = info.ar;
    this.od = info.od;
    this.cs = info.cs;
    this.hp = info.hp;
    this.lengthMs = info.lengthMs;
    this.bpmMin = info.bpmMin;
    this.bpmMax = info.bpmMax;
    this.bpmMain = info.bpmMain;
  }

  // The map's facts, with the length and beats per minute also under the
  // clock rate of `mods` (rateLengthMs, rateBpm*).
  info(options) {
    const { mods } = options || {};
    const q = this.#q;
    const m = q.module;
    const out = q.results;
    const rc = m._quorl_js_info(this.#live(), q.modsBits(mods), out);
    if (rc < 0) q.fail(rc);
    const r = m.HEAPF64.subarray(out >>> 3, (out >>> 3) + INFO_COUNT);
    return {
      mode: r[0],
      fileMode: r[1],
      formatVersion: r[2],
      nObjects: r[3],
      nCircles: r[4],
      nSliders: r[5],
      nSpinners: r[6],
      // Null when the map has none to give (no timing points).
      maxCombo: r[7] < 0 ? null : r[7],
      nTimingPoints: r[8],
      ar: r[9],
      od: r[10],
      cs: r[11],
      hp: r[12],
      sliderMultiplier: r[13],
      sliderTickRate: r[14],
      firstObjectMs: r[15],
      lastObjectMs: r[16],
      lengthMs: r[17],
      bpmMin: r[18],
      bpmMax: r[19],
      bpmMain: r[20],
      rate: r[21],
      rateLengthMs: r[22],
      rateBpmMin: r[23],
      rateBpmMax: r[24],
      rateBpmMain: r[25],
    };
  }

  // Star ratings and the settings after mods. Options: mods ("HDDT" or a
  // bitmask), ar, od, cs (base settings replacing the map's), singletapBpm,
  // passedObjects (rate only the first N objects, as a failed play).
  difficulty(options) {
    const o = options || {};
    checkOptionNames(o, OPTION_NAMES);
    const s = this.#settings(o);
    const q = this.#q;
    const m = q.module;
    const out = q.results;
    const rc = m._quorl_js_difficulty(
      this.#live(), s.mods, s.overrides, s.ar, s.od, s.cs, s.singletap, s.passed, out);
    if (rc < 0) q.fail(rc);
    return difficultyRow(m.HEAPF64, out >>> 3);
  }

  // The pp of a play. Besides the difficulty's options: acc (percent, the
  // counts are derived from it) or n300/n100/n50, misses, combo (full by
  // default) and scoreVersion (1 or 2).
  performance(options) {
    return this.#performance(options, 0);
  }

  // "pp if FC": the same play with its misses turned into 300s and a full
  // combo.
  ppIfFc(options) {
    return this.#performance(options, 1);
  }

  // pp for each mods set (rows) and each accuracy (columns), in one call:
  // { mods, acc, pp: [[...], ...] }. The play's misses, combo and score
  // version apply to every cell.
  ppTable(options) {
    const o = Object.assign({}, options);
    const modsList = o.mods === undefined ? [0] : o.mods;
    const accList = o.acc === undefined ? [95, 98, 99, 100] : o.acc;
    delete o.mods;
    delete o.acc;
    checkOptionNames(o, OPTION_NAMES);
    if (!Array.isArray(modsList) || !Array.isArray(accList)) {
      throw argumentError(TypeError, E_INVALID_ARGUMENT, "ppTable takes mods and acc as arrays");
    }
    if (o.n300 !== undefined || o.n100 !== undefined || o.n50 !== undefined) {
      throw argumentError(TypeError, E_INVALID_ARGUMENT, "ppTable derives the hit counts from acc");
    }
    // The C interface's limit, checked before the cells are allocated:
    // nothing above it may reach the size computations below.
    if (modsList.length > MAX_TABLE_SIDE || accList.length > MAX_TABLE_SIDE) {
      throw argumentError(RangeError, E_INVALID_ARGUMENT,
        `ppTable takes at most ${MAX_TABLE_SIDE} mods sets and ${MAX_TABLE_SIDE} accuracies, ` +
        `not ${modsList.length} and ${accList.length}`);
    }
    const bits = modsList.map((mods) => this.#q.modsBits(mods));
    accList.forEach((a, j) => {
      checkFinite(`acc[${j}]`, a);
      if (a < 0 || a > 100) throw argumentError(RangeError, E_INVALID_ARGUMENT, `acc[${j}] must be 0 to 100, not ${a}`);
    });
    const s = this.#settings(o);
    const p = this.#play(o);
    const q = this.#q;
    const m = q.module;
    const nmods = bits.length;
    const nacc = accList.length;
    const cells = nmods * nacc;
    const block = m._malloc(8 * cells + 8 * nacc + 4 * nmods + 8);
    if (!block) throw new QuorlError(E_OUT_OF_MEMORY, "out of memory");
    try {
      const ppAt = block;
      const accAt = block + 8 * cells;
      const modsAt = accAt + 8 * nacc;
      m.HEAPF64.set(accList, accAt >>> 3);
      m.HEAPU32.set(bits, modsAt >>> 2);
      const rc = m._quorl_js_pp_table(
        this.#live(), s.mods, s.overrides, s.ar, s.od, s.cs, s.singletap, s.passed,
        p.nmiss, p.combo, p.scoreVersion, modsAt, nmods, accAt, nacc, ppAt);
      if (rc < 0) q.fail(rc);
      const flat = m.HEAPF64.subarray(ppAt >>> 3, (ppAt >>> 3) + cells);
      const pp = [];
      for (let i = 0; i < nmods; ++i) {
        pp.push(Array.from(flat.subarray(i * nacc, (i + 1) * nacc)));
      }
      return { mods: modsList.slice(), acc: accList.slice(), pp };
    } finally {
      m._free(block);
    }
  }

  // The strain timelines, one point per 400 ms section of real time:
  // { speed: {timeMs, strain}, aim: {timeMs, strain} or null in taiko },
  // as Float64Arrays (taiko's one strain is `speed`). A point's value holds
  // until the next point's time.
  strains(options) {
    const o = options || {};
    checkOptionNames(o, OPTION_NAMES);
    const s = this.#settings(o);
    const speed = this.#timeline(s, 0);
    const aim = this.mode === 1 ? null : this.#timeline(s, 1);
    return { speed, aim };
  }

  // The parser's and the calculation's warnings, one per line, as quorl
  // prints them on stderr.
  get warnings() {
    const q = this.#q;
    const m = q.module;
    const length = q.results;
    const ptr = m._quorl_map_warnings(this.#live(), length);
    return q.bytesText(ptr, m.HEAPU32[length >>> 2]);
  }

  clearWarnings() {
    this.#q.module._quorl_map_clear_warnings(this.#live());
  }

  // Releases the map's memory; the object is unusable afterwards. Calling
  // it twice is harmless.
  free() {
    if (!this.#handle) return;
    this.#q.untrack(this);
    this.#q.module._quorl_map_free(this.#handle);
    this.#handle = 0;
  }

  get freed() {
    return this.#handle === 0;
  }

  #live() {
    if (!this.#handle) {
      throw new QuorlError(E_NULL_ARGUMENT, "quorl: this map was freed");
    }
    return this.#handle;
  }

  #settings(o) {
    const s = { mods: this.#q.modsBits(o.mods), overrides: 0, ar: 0, od: 0, cs: 0,
      singletap: 240, passed: 0 };
    if (o.ar !== undefined && o.ar !== null) {
      s.ar = checkFinite("ar", o.ar);
      s.overrides |= OVERRIDE_AR;
    }
    if (o.od !== undefined && o.od !== null) {
      s.od = checkFinite("od", o.od);
      s.overrides |= OVERRIDE_OD;
    }
    if (o.cs !== undefined && o.cs !== null) {
      s.cs = checkFinite("cs", o.cs);
      s.overrides |= OVERRIDE_CS;
    }
    if (o.singletapBpm !== undefined && o.singletapBpm !== null) {
      s.singletap = checkFinite("singletapBpm", o.singletapBpm);
      if (!(s.singletap > 0)) {
        throw argumentError(RangeError, E_INVALID_ARGUMENT, `singletapBpm must be positive, not ${s.singletap}`);
      }
      s.overrides |= OVERRIDE_SINGLETAP;
    }
    if (o.passedObjects !== undefined && o.passedObjects !== null) {
      s.passed = checkInteger("passedObjects", o.passedObjects, 0, this.nObjects);
    }
    return s;
  }

  #play(o) {
    const given = (v) => v !== undefined && v !== null;
    const counts = given(o.n300) || given(o.n100) || given(o.n50);
    if (given(o.acc) && counts) {
      throw argumentError(TypeError, E_INVALID_ARGUMENT, "give acc or the hit counts n300/n100/n50, not both");
    }
    const p = {
      useAccuracy: given(o.acc) ? 1 : 0,
      accuracy: 100,
      n300: COUNT_DERIVED,
      n100: 0,
      n50: 0,
      nmiss: 0,
      combo: COMBO_FULL,
      scoreVersion: 1,
    };
    if (given(o.acc)) {
      p.accuracy = checkFinite("acc", o.acc);
      if (p.accuracy < 0 || p.accuracy > 100) {
        throw argumentError(RangeError, E_INVALID_ARGUMENT, `acc must be 0 to 100 (percent), not ${p.accuracy}`);
      }
    }
    if (given(o.n300)) p.n300 = checkInteger("n300", o.n300, 0, MAX_COUNT);
    if (given(o.n100)) p.n100 = checkInteger("n100", o.n100, 0, MAX_COUNT);
    if (given(o.n50)) p.n50 = checkInteger("n50", o.n50, 0, MAX_COUNT);
    if (given(o.misses)) p.nmiss = checkInteger("misses", o.misses, 0, MAX_COUNT);
    if (given(o.combo)) p.combo = checkInteger("combo", o.combo, 0, MAX_COMBO);
    if (given(o.scoreVersion)) {
      p.scoreVersion = checkInteger("scoreVersion", o.scoreVersion, 0, MAX_COMBO);
    }
    return p;
  }

  #performance(options, ifFc) {
    const o = options || {};
    checkOptionNames(o, OPTION_NAMES);
    const s = this.#settings(o);
    const p = this.#play(o);
    const q = this.#q;
    const m = q.module;
    const out = q.results;
    const rc = m._quorl_js_performance(
      this.#live(), s.mods, s.overrides, s.ar, s.od, s.cs, s.singletap, s.passed,
      p.useAccuracy, p.accuracy, p.n300, p.n100, p.n50, p.nmiss, p.combo,
      p.scoreVersion, ifFc, out);
    if (rc < 0) q.fail(rc);
    const r = m.HEAPF64;
    const at = out >>> 3;
    return {
      pp: r[at],
      aimPp: r[at + 1],
      speedPp: r[at + 2],
      accPp: r[at + 3],
      accuracy: r[at + 4],
      n300: r[at + 5],
      n100: r[at + 6],
      n50: r[at + 7],
      misses: r[at + 8],
      combo: r[at + 9],
      maxCombo: r[at + 10],
      scoreVersion: r[at + 11],
      difficulty: difficultyRow(r, at + 12),
    };
  }

  #timeline(s, kind) {
    const q = this.#q;
    const m = q.module;
    const out = q.results;
    const rc = m._quorl_js_strains(
      this.#live(), s.mods, s.overrides, s.ar, s.od, s.cs, s.singletap, s.passed,
      kind, out);
    if (rc < 0) q.fail(rc);
    const points = m.HEAPF64[out >>> 3];
    const count = m.HEAPF64[(out >>> 3) + 1];
    const timeMs = new Float64Array(count);
    const strain = new Float64Array(count);
    const all = m.HEAPF64.subarray(points >>> 3, (points >>> 3) + 2 * count);
    for (let i = 0; i < count; ++i) {
      timeMs[i] = all[2 * i];
      strain[i] = all[2 * i + 1];
    }
    return { timeMs, strain };
  }
}

if (typeof Symbol === "function" && typeof Symbol.dispose === "symbol") {
  Beatmap.prototype[Symbol.dispose] = Beatmap.prototype.free;
}

// Instantiates the WebAssembly build through `createModule` (the default
// export of dist/quorl_wasm.mjs) and gives the object that parses maps.
export async function loadQuorlWith(createModule, options) {
  const module = await createModule(Object.assign({}, options));
  return new Quorl(module);
}
