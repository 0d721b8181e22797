// The package's code on an instance of the WebAssembly build: conversions
// between JavaScript values and the C interface's records in the module's
// memory, the codes of the C interface as errors, and the map handle's
// lifetime. The C interface checks every argument; this file only checks
// that a value can be represented in the C type that carries it. Every
// number comes from the C interface unchanged (floats and integers arrive
// as exact doubles).
//
// The records' layouts and the constants come from the module itself
// (createModule.boundary, written by wasm/embed.mjs from wasm/quorl_js.c's
// table): nothing here knows an offset or a code by number.
//
// This file has no imports: wasm/embed.mjs also inlines it, with its export
// keywords removed, into the page's classic script.

// A failure reported by the C interface: a map that cannot be read, a game
// mode or score version it does not rate, a map without timing points, a
// handle already freed. `code` is the C interface's negative result code.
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
    // The failure in plain words ("not an osu! beatmap (no line break in the
    // first 64 KiB)"), beside the code and quorl's own message; the message
    // itself when there is nothing to add.
    this.reason = (details && details.reason) || message;
  }
}

// An argument the C interface refuses, or that no C type can carry: a
// TypeError or RangeError with the C interface's code for it.
function argumentError(type, code, message) {
  const e = new type(message);
  e.code = code;
  return e;
}

const utf8 = new TextDecoder("utf-8");
const utf8Encoder = new TextEncoder();

const given = (v) => v !== undefined && v !== null;

// The conversions to the C types. `code` is the one the C interface gives a
// value it refuses (E_INVALID_ARGUMENT; E_UNKNOWN_MODS for mods).
function toNumber(name, v, code) {
  if (typeof v !== "number") {
    throw argumentError(TypeError, code, `${name} must be a number, not ${typeof v}`);
  }
  return v;
}

function toInteger(name, v, low, high, code) {
  toNumber(name, v, code);
  if (!Number.isInteger(v) || v < low || v > high) {
    throw argumentError(RangeError, code,
      `${name} must be an integer that fits its C type (${low} to ${high}), not ${v}`);
  }
  return v;
}

const INT32_MIN = -0x80000000;
const INT32_MAX = 0x7fffffff;
const UINT32_MAX = 0xffffffff;

// An int32 field of a request.
function toInt32(name, v, code) {
  if (typeof v === "number" && (v | 0) === v) return v;
  return toInteger(name, v, INT32_MIN, INT32_MAX, code);
}

function toBytes(data, code) {
  if (typeof data === "string") return utf8Encoder.encode(data);
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) {
    return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  }
  throw argumentError(TypeError, code,
    "a map is given as a Uint8Array, an ArrayBuffer, a typed array or a string");
}

function checkOptionNames(options, allowed, code) {
  for (const key of Object.keys(options)) {
    if (!allowed.has(key)) throw argumentError(TypeError, code, `unknown option "${key}"`);
  }
}

const SETTINGS_OPTIONS = ["mods", "ar", "od", "cs", "singletapBpm", "passedObjects"];
const PLAY_OPTIONS = new Set([...SETTINGS_OPTIONS,
  "acc", "n300", "n100", "n50", "misses", "combo", "scoreVersion"]);
// The what-if questions read neither the accuracy nor the counts (accuracy)
// or the misses (misses) of the play they are given.
const ACCURACY_FOR_PP_OPTIONS = new Set([...SETTINGS_OPTIONS, "misses", "combo", "scoreVersion"]);
const MISSES_FOR_PP_OPTIONS = new Set([...SETTINGS_OPTIONS,
  "acc", "n300", "n100", "n50", "combo", "scoreVersion"]);
const CURVE_OPTIONS = new Set([...ACCURACY_FOR_PP_OPTIONS, "accFrom", "accTo", "points"]);
const REPLAY_OPTIONS = new Set(["allowUnrated"]);

// The names results had before they took the JSON output's: kept as
// getters, so that old code reads on. New code uses the new names.
const DEPRECATED = {
  Difficulty: { nSingles: "nsingles", nSinglesThreshold: "nsinglesThreshold",
    nObjects: "numObjects", nCircles: "numCircles", nSliders: "numSliders",
    nSpinners: "numSpinners" },
  MapInfo: { nObjects: "numObjects", nCircles: "numCircles", nSliders: "numSliders",
    nSpinners: "numSpinners", nTimingPoints: "numTimingPoints" },
};

function addAliases(proto, aliases) {
  for (const [old, name] of Object.entries(aliases)) {
    if (Object.prototype.hasOwnProperty.call(proto, old)) continue;
    Object.defineProperty(proto, old, {
      get() { return this[name]; },
      configurable: true,
      enumerable: false,
    });
  }
}

// One instance of the WebAssembly build.
class Quorl {
  #m;
  #b;
  #mods = new Map();
  #registry;
  #settingsAt;
  #playAt;
  #resultAt;
  #outAt; // the out-parameters of a call, 4-byte words
  #textAt; // 64 bytes for a mods text

  constructor(module, boundary) {
    if (!boundary || !boundary.constants || boundary.constants.SIZEOF_SIZE_T !== 4 ||
        boundary.constants.SIZEOF_POINTER !== 4) {
      throw new Error("quorl: the WebAssembly build does not match this package");
    }
    this.#m = module;
    this.#b = boundary;
    this.C = boundary.constants;
    this.defaults = boundary.defaults;
    const sizes = boundary.sizes;
    const round = (n) => (n + 7) & ~7;
    const result = Math.max(sizes.performance, sizes.mapInfo, sizes.difficulty,
      sizes.replayInfo);
    const scratch = module._malloc(
      round(sizes.settings) + round(sizes.play) + round(result) + 32 + 64) >>> 0;
    if (!scratch) throw new QuorlError(this.C.E_OUT_OF_MEMORY, "out of memory");
    this.#settingsAt = scratch;
    this.#playAt = this.#settingsAt + round(sizes.settings);
    this.#resultAt = this.#playAt + round(sizes.play);
    this.#outAt = this.#resultAt + round(result);
    this.#textAt = this.#outAt + 32;
    this.#registry = typeof FinalizationRegistry === "function"
      ? new FinalizationRegistry((ptr) => module._quorl_map_free(ptr))
      : null;
    addAliases(boundary.Difficulty.prototype, DEPRECATED.Difficulty);
    addAliases(boundary.MapInfo.prototype, DEPRECATED.MapInfo);
    this.version = this.#cString(module._quorl_version());
  }

  // Reads `data` (the bytes of a .osu file, or its text) into a Beatmap.
  // `mode` plays the map in another game mode, as quorl's -m option does
  // (1: taiko); by default the map's own. Throws a QuorlError when the map
  // cannot be read.
  parse(data, options) {
    const C = this.C;
    const o = options || {};
    checkOptionNames(o, PARSE_OPTIONS, C.E_INVALID_ARGUMENT);
    const mode = given(o.mode)
      ? toInteger("mode", o.mode, INT32_MIN, INT32_MAX, C.E_INVALID_ARGUMENT)
      : C.MODE_FROM_MAP;
    const bytes = toBytes(data, C.E_INVALID_ARGUMENT);
    const m = this.#m;
    // The instance's memory ends below 2 GiB: a larger map cannot fit, and
    // its size must not wrap at 32 bits on its way to malloc.
    if (bytes.length >= INT32_MAX) {
      throw new QuorlError(C.E_OUT_OF_MEMORY,
        "out of memory: the map does not fit in the WebAssembly memory");
    }
    // One byte more, so that an empty input still has an address.
    const buffer = m._malloc(bytes.length + 1) >>> 0;
    if (!buffer) throw new QuorlError(C.E_OUT_OF_MEMORY, "out of memory");
    m.HEAPU8.set(bytes, buffer);
    const out = this.#outAt;
    const rc = m._quorl_map_open_buffer(buffer, bytes.length, mode, out, out + 4);
    m._free(buffer);
    const handle = m.HEAPU32[out >>> 2];
    const error = m.HEAPU32[(out + 4) >>> 2];
    if (rc <= C.E_NULL_ARGUMENT && rc >= C.E_OUT_OF_RANGE) this.fail(rc, o);
    if (rc < 0) throw this.#parseError(rc, error);
    return new Beatmap(this, handle);
  }

  // Reads the header of a replay (.osr bytes) into a Replay. Throws a
  // QuorlError with the byte `offset` where the failing field starts.
  readReplay(data) {
    const C = this.C;
    const B = this.#b;
    const bytes = toBytes(data, C.E_INVALID_ARGUMENT);
    const m = this.#m;
    if (bytes.length >= INT32_MAX) {
      throw new QuorlError(C.E_OUT_OF_MEMORY,
        "out of memory: the replay does not fit in the WebAssembly memory");
    }
    const block = m._malloc(bytes.length + 1 + B.sizes.replayError + 128) >>> 0;
    if (!block) throw new QuorlError(C.E_OUT_OF_MEMORY, "out of memory");
    try {
      const errorAt = block;
      const textAt = errorAt + ((B.sizes.replayError + 7) & ~7);
      const dataAt = textAt + 128;
      m.HEAPU8.set(bytes, dataAt);
      const out = this.#outAt;
      const rc = m._quorl_replay_read_buffer(dataAt, bytes.length, out, errorAt);
      if (rc < 0) {
        const e = B.readReplayError(m.heap, errorAt);
        const error = new QuorlError(rc,
          e.message || this.#cString(m._quorl_result_message(rc)));
        error.offset = Number(e.offset);
        throw error;
      }
      const handle = m.HEAPU32[out >>> 2];
      try {
        return this.#replay(handle, textAt);
      } finally {
        m._quorl_replay_free(handle);
      }
    } finally {
      m._free(block);
    }
  }

  #replay(handle, textAt) {
    const C = this.C;
    const B = this.#b;
    const m = this.#m;
    let rc = m._quorl_replay_get_info(handle, this.#resultAt);
    if (rc < 0) this.fail(rc);
    const info = B.readReplayInfo(m.heap, this.#resultAt);
    const text = (which, decode) => {
      const ptr = m._quorl_replay_get_text(handle, which, this.#outAt) >>> 0;
      if (!ptr) return null;
      const length = m.HEAPU32[this.#outAt >>> 2];
      return decode ? utf8.decode(m.HEAPU8.subarray(ptr, ptr + length)) : m.HEAPU8.slice(ptr, ptr + length);
    };
    rc = m._quorl_replay_mods_names(info.mods, textAt, 128);
    if (rc < 0) this.fail(rc);
    const modsStr = this.#cString(textAt);
    // The play the rating takes; filled also when it is refused (catch,
    // mania, unrated mods), with the refusal's code kept.
    const playCode = m._quorl_replay_play(handle, this.#settingsAt, this.#playAt);
    const s = B.readSettings(m.heap, this.#settingsAt);
    const p = B.readPlay(m.heap, this.#playAt);
    return new Replay({
      mode: info.mode,
      gameVersion: info.gameVersion,
      beatmapMd5: text(C.REPLAY_TEXT_BEATMAP_MD5, true),
      player: text(C.REPLAY_TEXT_PLAYER, true),
      playerBytes: text(C.REPLAY_TEXT_PLAYER, false),
      replayMd5: text(C.REPLAY_TEXT_REPLAY_MD5, true),
      n300: info.n300,
      n100: info.n100,
      n50: info.n50,
      ngeki: info.ngeki,
      nkatu: info.nkatu,
      misses: info.misses,
      score: info.score,
      combo: info.combo,
      perfect: info.perfect !== 0,
      mods: info.mods,
      modsStr,
      unratedMods: info.unratedMods,
      timestamp: new Date(Number(info.timestampUnixMs)),
      timestampTicks: info.timestampTicks,
      play: {
        mods: s.mods,
        n300: p.n300,
        n100: p.n100,
        n50: p.n50,
        misses: p.misses,
        combo: p.combo,
        scoreVersion: p.scoreVersion,
      },
      playCode: playCode < 0 ? playCode : 0,
      playMessage: playCode < 0 ? this.#cString(m._quorl_result_message(playCode)) : "",
    });
  }

  // The bits of a mods text ("HDDT", "+hdhr", "NM", "").
  parseMods(mods) {
    return this.modsBits(mods);
  }

  // The acronyms of a bitmask, in quorl's order ("HDDT").
  formatMods(bits) {
    const C = this.C;
    toInteger("mods", bits, 0, UINT32_MAX, C.E_UNKNOWN_MODS);
    const rc = this.#m._quorl_mods_format(bits, this.#textAt, 64);
    if (rc < 0) this.fail(rc, { mods: bits });
    return this.#cString(this.#textAt);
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

  get boundary() {
    return this.#b;
  }

  get settingsAt() {
    return this.#settingsAt;
  }

  get playAt() {
    return this.#playAt;
  }

  get resultAt() {
    return this.#resultAt;
  }

  get outAt() {
    return this.#outAt;
  }

  track(map, handle) {
    if (this.#registry) this.#registry.register(map, handle, map);
  }

  untrack(map) {
    if (this.#registry) this.#registry.unregister(map);
  }

  // Mods as the C interface's bits: a number is passed as it is (the C
  // interface judges its bits), a text is read by quorl_mods_parse.
  modsBits(mods) {
    const C = this.C;
    if (!given(mods)) return 0;
    if (typeof mods === "number") {
      return toInteger("mods", mods, 0, UINT32_MAX, C.E_UNKNOWN_MODS);
    }
    if (typeof mods !== "string") {
      throw argumentError(TypeError, C.E_UNKNOWN_MODS,
        `mods are a text such as "HDDT" or a bitmask, not ${typeof mods}`);
    }
    const known = this.#mods.get(mods);
    if (known !== undefined) return known;
    const m = this.#m;
    const text = utf8Encoder.encode(mods);
    // A zero byte would end the C text early: what follows it is unknown.
    const zero = text.indexOf(0);
    if (zero >= 0) {
      throw argumentError(RangeError, C.E_UNKNOWN_MODS, `unknown mods "${mods}"`);
    }
    const buffer = m._malloc(text.length + 1) >>> 0;
    if (!buffer) throw new QuorlError(C.E_OUT_OF_MEMORY, "out of memory");
    m.HEAPU8.set(text, buffer);
    m.HEAPU8[buffer + text.length] = 0;
    const out = this.#outAt;
    const rc = m._quorl_mods_parse(buffer, out, out + 4);
    m._free(buffer);
    if (rc === C.E_UNKNOWN_MODS) {
      const at = m.HEAPU32[(out + 4) >>> 2];
      const acronym = utf8.decode(text.subarray(at, at + 2));
      throw argumentError(RangeError, rc, `unknown mod "${acronym}" in "${mods}"`);
    }
    if (rc < 0) this.fail(rc, { mods });
    const bits = m.HEAPU32[out >>> 2];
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

  // A failed call's code as the error a caller can act on: the C
  // interface's argument checks are RangeErrors, the calculation's (and a
  // freed handle) QuorlErrors; both carry the code. `options` are the
  // caller's, named in the message, since the code does not say which one
  // was refused.
  fail(rc, options) {
    const C = this.C;
    let message = this.#cString(this.#m._quorl_result_message(rc));
    if (rc === C.E_UNKNOWN_MODS && options) {
      const list = Array.isArray(options.mods) ? options.mods : [options.mods];
      const unknown = list.find((v) => typeof v === "number" && (v & ~C.MOD_KNOWN) !== 0);
      if (unknown !== undefined) {
        message = `unknown mods bits 0x${((unknown & ~C.MOD_KNOWN) >>> 0).toString(16)}`;
      }
    } else if (options) {
      const shown = Object.entries(options).filter(([, v]) => given(v))
        .map(([k, v]) => `${k} ${Array.isArray(v) ? `[${v.length}]` : String(v)}`);
      if (shown.length) message += ` (${shown.join(", ")})`;
    }
    if (rc <= C.E_NULL_ARGUMENT && rc >= C.E_OUT_OF_RANGE) {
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
    const length = this.#outAt + 8;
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
        reason: this.#cString(m._quorl_parse_error_reason(error)),
      });
    m._quorl_parse_error_free(error);
    return e;
  }
}

const PARSE_OPTIONS = new Set(["mode"]);

// One parsed map, rated for any number of plays. Its memory lives in the
// WebAssembly instance: call free() when done. A FinalizationRegistry frees
// a map that was dropped without free(), but only when the garbage
// collector gets to it, which may be never in a short program.
class Beatmap {
  #q;
  #handle;

  constructor(q, handle) {
    this.#q = q;
    this.#handle = handle;
    q.track(this, handle);
    const m = q.module;
    const C = q.C;
    const text = (which) => q.cString(m._quorl_map_text(handle, which));
    this.title = text(C.TEXT_TITLE);
    this.titleUnicode = text(C.TEXT_TITLE_UNICODE);
    this.artist = text(C.TEXT_ARTIST);
    this.artistUnicode = text(C.TEXT_ARTIST_UNICODE);
    this.creator = text(C.TEXT_CREATOR);
    this.version = text(C.TEXT_VERSION);
    const info = this.info();
    this.mode = info.mode;
    this.fileMode = info.fileMode;
    this.formatVersion = info.formatVersion;
    this.numObjects = info.numObjects;
    this.numCircles = info.numCircles;
    this.numSliders = info.numSliders;
    this.numSpinners = info.numSpinners;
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
    const o = options || {};
    const q = this.#q;
    const m = q.module;
    checkOptionNames(o, INFO_OPTIONS, q.C.E_INVALID_ARGUMENT);
    const rc = m._quorl_map_get_info(this.#live(), q.modsBits(o.mods), q.resultAt);
    if (rc < 0) q.fail(rc, o);
    return q.boundary.readMapInfo(m.heap, q.resultAt);
  }

  // Star ratings and the settings after mods. Options: mods ("HDDT" or a
  // bitmask), ar, od, cs (base settings replacing the map's), singletapBpm,
  // passedObjects (rate only the first N objects, as a failed play).
  difficulty(options) {
    const o = options || {};
    const q = this.#q;
    const m = q.module;
    checkOptionNames(o, PLAY_OPTIONS, q.C.E_INVALID_ARGUMENT);
    const handle = this.#live();
    this.#settings(o);
    const rc = m._quorl_map_difficulty(handle, q.settingsAt, q.resultAt);
    if (rc < 0) q.fail(rc, o);
    return q.boundary.readDifficulty(m.heap, q.resultAt);
  }

  // The pp of a play. Besides the difficulty's options: acc (percent, the
  // counts are derived from it) or n300/n100/n50, misses, combo (full by
  // default) and scoreVersion.
  performance(options) {
    return this.#performance(options, false);
  }

  // "pp if FC": the same play with its misses turned into 300s and a full
  // combo.
  ppIfFc(options) {
    return this.#performance(options, true);
  }

  // pp for each mods set (rows) and each accuracy (columns), in one call:
  // { mods, acc, pp: [[...], ...] }. The play's misses, combo and score
  // version apply to every cell.
  ppTable(options) {
    const q = this.#q;
    const C = q.C;
    const o = Object.assign({}, options);
    const modsList = o.mods === undefined ? [0] : o.mods;
    const accList = o.acc === undefined ? [95, 98, 99, 100] : o.acc;
    delete o.mods;
    delete o.acc;
    checkOptionNames(o, PLAY_OPTIONS, C.E_INVALID_ARGUMENT);
    if (!Array.isArray(modsList) || !Array.isArray(accList)) {
      throw argumentError(TypeError, C.E_INVALID_ARGUMENT, "ppTable takes mods and acc as arrays");
    }
    if (given(o.n300) || given(o.n100) || given(o.n50)) {
      throw argumentError(TypeError, C.E_INVALID_ARGUMENT, "ppTable derives the hit counts from acc");
    }
    // The C interface's limit, checked before anything is allocated: the
    // sizes below then stay far from 32 bits.
    if (modsList.length > C.PP_TABLE_MAX || accList.length > C.PP_TABLE_MAX) {
      throw argumentError(RangeError, C.E_INVALID_ARGUMENT,
        `ppTable takes at most ${C.PP_TABLE_MAX} mods sets and ${C.PP_TABLE_MAX} accuracies, ` +
        `not ${modsList.length} and ${accList.length}`);
    }
    const bits = modsList.map((mods) => q.modsBits(mods));
    accList.forEach((a, j) => toNumber(`acc[${j}]`, a, C.E_INVALID_ARGUMENT));
    const handle = this.#live();
    this.#settings(o);
    this.#play(o);
    const m = q.module;
    const nmods = bits.length;
    const nacc = accList.length;
    const cells = nmods * nacc;
    const block = m._malloc(8 * cells + 8 * nacc + 4 * nmods + 8) >>> 0;
    if (!block) throw new QuorlError(C.E_OUT_OF_MEMORY, "out of memory");
    try {
      const ppAt = block;
      const accAt = block + 8 * cells;
      const modsAt = accAt + 8 * nacc;
      m.HEAPF64.set(accList, accAt >>> 3);
      m.HEAPU32.set(bits, modsAt >>> 2);
      const rc = m._quorl_map_pp_table(handle, q.settingsAt, q.playAt,
        modsAt, nmods, accAt, nacc, ppAt);
      if (rc < 0) q.fail(rc, Object.assign({ mods: modsList, acc: accList }, o));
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

  // The lowest-accuracy play that still reaches `pp`, with the misses,
  // combo and score version given: a Performance with `reachable` true. When
  // even all 300s fall short, the Performance of that best play with
  // `reachable` false.
  accuracyForPp(pp, options) {
    return this.#solve(pp, options, ACCURACY_FOR_PP_OPTIONS, "_quorl_map_accuracy_for_pp");
  }

  // The most misses that still reach `pp` at the accuracy (or counts)
  // given, as accuracyForPp answers.
  missesForPp(pp, options) {
    return this.#solve(pp, options, MISSES_FOR_PP_OPTIONS, "_quorl_map_misses_for_pp");
  }

  // pp by accuracy: `points` accuracies evenly from accFrom to accTo
  // percent, each rated as a pp table's cell with the play's misses, combo
  // and score version: { acc: [...], pp: [...] }.
  ppCurve(options) {
    const q = this.#q;
    const C = q.C;
    const o = Object.assign({}, options);
    checkOptionNames(o, CURVE_OPTIONS, C.E_INVALID_ARGUMENT);
    const from = toNumber("accFrom", given(o.accFrom) ? o.accFrom : 90, C.E_INVALID_ARGUMENT);
    const to = toNumber("accTo", given(o.accTo) ? o.accTo : 100, C.E_INVALID_ARGUMENT);
    const points = toInteger("points", given(o.points) ? o.points : 11, 0, UINT32_MAX,
      C.E_INVALID_ARGUMENT);
    // The C interface's limit, before the points are allocated.
    if (points > C.PP_TABLE_MAX) {
      throw argumentError(RangeError, C.E_INVALID_ARGUMENT,
        `ppCurve takes at most ${C.PP_TABLE_MAX} points, not ${points}`);
    }
    delete o.accFrom;
    delete o.accTo;
    delete o.points;
    const handle = this.#live();
    this.#settings(o);
    this.#play(o);
    const m = q.module;
    const block = m._malloc(16 * points + 8) >>> 0;
    if (!block) throw new QuorlError(C.E_OUT_OF_MEMORY, "out of memory");
    try {
      const accAt = block;
      const ppAt = block + 8 * points;
      const rc = m._quorl_map_pp_curve(handle, q.settingsAt, q.playAt, from, to, points,
        accAt, ppAt);
      if (rc < 0) q.fail(rc, Object.assign({ accFrom: from, accTo: to, points }, o));
      return {
        acc: Array.from(m.HEAPF64.subarray(accAt >>> 3, (accAt >>> 3) + points)),
        pp: Array.from(m.HEAPF64.subarray(ppAt >>> 3, (ppAt >>> 3) + points)),
      };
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
    const q = this.#q;
    const C = q.C;
    checkOptionNames(o, PLAY_OPTIONS, C.E_INVALID_ARGUMENT);
    const speed = this.#timeline(o, C.STRAIN_SPEED);
    const aim = this.mode === C.MODE_TAIKO ? null : this.#timeline(o, C.STRAIN_AIM);
    return { speed, aim };
  }

  // The performance of a replay's play on this map (open the map in the
  // replay's mode). A replay the C interface does not rate throws its
  // QuorlError; with `allowUnrated`, a play with unrated mods (Relax,
  // Autopilot...) is rated without them.
  replayPerformance(replay, options) {
    const q = this.#q;
    const C = q.C;
    const o = options || {};
    checkOptionNames(o, REPLAY_OPTIONS, C.E_INVALID_ARGUMENT);
    if (!(replay instanceof Replay)) {
      throw argumentError(TypeError, C.E_INVALID_ARGUMENT, "replayPerformance takes a Replay from readReplay");
    }
    if (replay.playCode < 0 && !(o.allowUnrated && replay.playCode === C.E_UNKNOWN_MODS)) {
      throw new QuorlError(replay.playCode, replay.playMessage);
    }
    return this.performance(replay.play);
  }

  // The parser's and the calculation's warnings, one per line, as quorl
  // prints them on stderr.
  get warnings() {
    const q = this.#q;
    const m = q.module;
    const length = q.outAt;
    const ptr = m._quorl_map_warnings(this.#live(), length);
    return q.bytesText(ptr, m.HEAPU32[length >>> 2]);
  }

  // The distinct messages of `warnings`, in the order they first came, each
  // with how often it came: [{ text, repeats }].
  get messages() {
    const q = this.#q;
    const m = q.module;
    const handle = this.#live();
    const out = q.outAt;
    const count = m._quorl_map_message_count(handle) >>> 0;
    const list = [];
    for (let i = 0; i < count; ++i) {
      const ptr = m._quorl_map_message(handle, i, out, out + 8) >>> 0;
      const repeats = m.HEAPU32[(out + 8) >>> 2] + 2 ** 32 * m.HEAPU32[(out + 12) >>> 2];
      list.push({ text: q.bytesText(ptr, m.HEAPU32[out >>> 2]), repeats });
    }
    return list;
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
      throw new QuorlError(this.#q.C.E_NULL_ARGUMENT, "quorl: this map was freed");
    }
    return this.#handle;
  }

  // Writes the settings record of `o` into the instance's request memory.
  #settings(o) {
    const q = this.#q;
    const C = q.C;
    const D = q.defaults.settings;
    const bad = C.E_INVALID_ARGUMENT;
    const s = {
      mods: q.modsBits(o.mods),
      overrides: 0,
      ar: D.ar,
      od: D.od,
      cs: D.cs,
      singletapBpm: D.singletapBpm,
      passedObjects: D.passedObjects,
    };
    if (given(o.ar)) {
      s.ar = toNumber("ar", o.ar, bad);
      s.overrides |= C.OVERRIDE_AR;
    }
    if (given(o.od)) {
      s.od = toNumber("od", o.od, bad);
      s.overrides |= C.OVERRIDE_OD;
    }
    if (given(o.cs)) {
      s.cs = toNumber("cs", o.cs, bad);
      s.overrides |= C.OVERRIDE_CS;
    }
    if (given(o.singletapBpm)) {
      s.singletapBpm = toNumber("singletapBpm", o.singletapBpm, bad);
      s.overrides |= C.OVERRIDE_SINGLETAP;
    }
    if (given(o.passedObjects)) {
      s.passedObjects = toInt32("passedObjects", o.passedObjects, bad);
    }
    q.boundary.writeSettings(q.module.heap, q.settingsAt, s);
  }

  // Writes the play record of `o`.
  #play(o) {
    const q = this.#q;
    const C = q.C;
    const D = q.defaults.play;
    const bad = C.E_INVALID_ARGUMENT;
    const counts = given(o.n300) || given(o.n100) || given(o.n50);
    if (given(o.acc) && counts) {
      throw argumentError(TypeError, bad, "give acc or the hit counts n300/n100/n50, not both");
    }
    const p = {
      useAccuracy: given(o.acc) ? 1 : 0,
      accuracyPercent: given(o.acc) ? toNumber("acc", o.acc, bad) : D.accuracyPercent,
      n300: given(o.n300) ? toInt32("n300", o.n300, bad) : D.n300,
      n100: given(o.n100) ? toInt32("n100", o.n100, bad) : D.n100,
      n50: given(o.n50) ? toInt32("n50", o.n50, bad) : D.n50,
      misses: given(o.misses) ? toInt32("misses", o.misses, bad) : D.misses,
      combo: given(o.combo) ? toInt32("combo", o.combo, bad) : D.combo,
      scoreVersion: given(o.scoreVersion) ? toInt32("scoreVersion", o.scoreVersion, bad) : D.scoreVersion,
    };
    q.boundary.writePlay(q.module.heap, q.playAt, p);
  }

  #performance(options, ifFc) {
    const o = options || {};
    const q = this.#q;
    const m = q.module;
    checkOptionNames(o, PLAY_OPTIONS, q.C.E_INVALID_ARGUMENT);
    const handle = this.#live();
    this.#settings(o);
    this.#play(o);
    const rc = ifFc
      ? m._quorl_map_performance_if_fc(handle, q.settingsAt, q.playAt, q.resultAt)
      : m._quorl_map_performance(handle, q.settingsAt, q.playAt, q.resultAt);
    if (rc < 0) q.fail(rc, o);
    return q.boundary.readPerformance(m.heap, q.resultAt);
  }

  #solve(target, options, allowed, call) {
    const o = options || {};
    const q = this.#q;
    const C = q.C;
    const m = q.module;
    checkOptionNames(o, allowed, C.E_INVALID_ARGUMENT);
    toNumber("pp", target, C.E_INVALID_ARGUMENT);
    const handle = this.#live();
    this.#settings(o);
    this.#play(o);
    const rc = m[call](handle, q.settingsAt, q.playAt, target, q.resultAt);
    if (rc < 0 && rc !== C.E_UNREACHABLE) q.fail(rc, Object.assign({ pp: target }, o));
    const r = q.boundary.readPerformance(m.heap, q.resultAt);
    r.reachable = rc !== C.E_UNREACHABLE;
    return r;
  }

  #timeline(o, kind) {
    const q = this.#q;
    const m = q.module;
    const handle = this.#live();
    this.#settings(o);
    const out = q.outAt;
    const rc = m._quorl_map_strains(handle, q.settingsAt, kind, out, out + 4);
    if (rc < 0) q.fail(rc, o);
    const points = m.HEAPU32[out >>> 2];
    const count = m.HEAPU32[(out + 4) >>> 2];
    const size = q.boundary.sizes.strainPoint;
    const at = q.boundary.offsets.strainPoint;
    const timeMs = new Float64Array(count);
    const strain = new Float64Array(count);
    const f64 = m.HEAPF64;
    for (let i = 0, p = points; i < count; ++i, p += size) {
      timeMs[i] = f64[(p + at.timeMs) >>> 3];
      strain[i] = f64[(p + at.strain) >>> 3];
    }
    return { timeMs, strain };
  }
}

const INFO_OPTIONS = new Set(["mods"]);

// A replay's header, as the C interface reads it: who played which map
// (beatmapMd5), how (the counts, combo, mods) and when. `play` is the play
// the rating takes (map.performance(replay.play), or
// map.replayPerformance(replay)); `playCode` is 0, or the C interface's
// code when it does not rate the replay (-4 catch or mania, -22 mods such
// as Relax that quorl cannot rate).
class Replay {
  constructor(fields) {
    Object.assign(this, fields);
  }
}

// The map's facts under their names before the JSON output's, as getters.
for (const [old, name] of Object.entries(DEPRECATED.MapInfo)) {
  if (old === "nTimingPoints") continue;
  Object.defineProperty(Beatmap.prototype, old, {
    get() { return this[name]; },
    configurable: true,
  });
}

if (typeof Symbol === "function" && typeof Symbol.dispose === "symbol") {
  Beatmap.prototype[Symbol.dispose] = Beatmap.prototype.free;
}

// The mods bits, as the C interface and the JSON output's "mods" give them:
// { NF: 1, EZ: 2, ... }, from the module's constants.
export function modsOf(createModule) {
  const C = createModule.boundary.constants;
  return Object.freeze(Object.fromEntries(Object.entries(C)
    .filter(([name]) => name.startsWith("MOD_") && name !== "MOD_KNOWN")
    .map(([name, bits]) => [name.slice(4), bits])));
}

// Instantiates the WebAssembly build through `createModule` (the default
// export of dist/quorl_wasm.mjs, which carries the boundary's records and
// constants) and gives the object that parses maps.
export async function loadQuorlWith(createModule, options) {
  const module = await createModule(Object.assign({}, options));
  return new Quorl(module, createModule.boundary);
}
