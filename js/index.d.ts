// Types of the quorl package (src/index.js).

/** Mods as a text ("HDDT", "+hdhr", "NM", "") or a bitmask of MODS bits. */
export type Mods = string | number;

/** The mods bits, as the C interface and quorl's JSON "mods" give them. */
export declare const MODS: Readonly<{
  NF: 1;
  EZ: 2;
  TD: 4;
  HD: 8;
  HR: 16;
  DT: 64;
  HT: 256;
  NC: 512;
  FL: 1024;
  SO: 4096;
}>;

/** What a difficulty depends on. */
export interface SettingsOptions {
  mods?: Mods;
  /** Base approach rate, overall difficulty, circle size replacing the map's. */
  ar?: number | null;
  od?: number | null;
  cs?: number | null;
  /** The highest 1/2 bpm counted as singletappable (240 by default). */
  singletapBpm?: number | null;
  /** Rate only the first N hit objects, as a failed play; 0 or absent: all. */
  passedObjects?: number | null;
}

/** A play: an accuracy or hit counts (not both), misses, combo, score version. */
export interface PlayOptions extends SettingsOptions {
  /** Accuracy in percent, 0 to 100; the hit counts are derived from it. */
  acc?: number | null;
  n300?: number | null;
  n100?: number | null;
  n50?: number | null;
  misses?: number | null;
  /** The highest combo; full combo by default. */
  combo?: number | null;
  /** 1 or 2 in standard (others are refused with code -4); taiko rates any. */
  scoreVersion?: number | null;
}

export interface PpTableOptions extends Omit<PlayOptions, "mods" | "acc" | "n300" | "n100" | "n50"> {
  /** One row per mods set; [no mods] by default. */
  mods?: Mods[];
  /** One column per accuracy in percent; [95, 98, 99, 100] by default. */
  acc?: number[];
}

/** Field names are those of quorl's JSON output (doc/output-fields.md) in camelCase. */
export interface Difficulty {
  stars: number;
  /** Standard only (0 in taiko). */
  aimStars: number;
  /** In taiko equal to stars. */
  speedStars: number;
  nsingles: number;
  nsinglesThreshold: number;
  /** Null when the map has no maximum combo to give (no timing points). */
  maxCombo: number | null;
  /** Objects rated (N for a partial play). */
  numObjects: number;
  /** The settings after mods, as quorl shows them (single precision). */
  ar: number;
  od: number;
  cs: number;
  hp: number;
  speedMultiplier: number;
  hitwindow300Ms: number;
  /** The counters quorl prints, over the objects rated. */
  numCircles: number;
  numSliders: number;
  numSpinners: number;
  /** @deprecated use nsingles */
  readonly nSingles: number;
  /** @deprecated use nsinglesThreshold */
  readonly nSinglesThreshold: number;
  /** @deprecated use numObjects */
  readonly nObjects: number;
  /** @deprecated use numCircles */
  readonly nCircles: number;
  /** @deprecated use numSliders */
  readonly nSliders: number;
  /** @deprecated use numSpinners */
  readonly nSpinners: number;
}

export interface Performance {
  pp: number;
  aimPp: number;
  speedPp: number;
  accPp: number;
  /** Fraction, 0 to 1. */
  accuracy: number;
  n300: number;
  n100: number;
  n50: number;
  misses: number;
  combo: number;
  maxCombo: number;
  scoreVersion: number;
  difficulty: Difficulty;
}

/** A what-if answer: the boundary play, rated. */
export interface Answer extends Performance {
  /** False when even the best play searched falls short (this is then that play). */
  reachable: boolean;
}

export interface CurveOptions extends Omit<PlayOptions, "acc" | "n300" | "n100" | "n50"> {
  /** Percent; 90 and 100 by default. */
  accFrom?: number;
  accTo?: number;
  /** 11 by default, at most 4096. */
  points?: number;
}

export interface PpTable {
  mods: Mods[];
  acc: number[];
  /** pp[i][j]: mods[i] at acc[j]. */
  pp: number[][];
}

export interface Timeline {
  /** Each section's start in map milliseconds; a value holds until the next. */
  timeMs: Float64Array;
  strain: Float64Array;
}

export interface Strains {
  /** Standard's speed strain, or taiko's one strain. */
  speed: Timeline;
  /** Standard only. */
  aim: Timeline | null;
}

export interface MapInfo {
  /** The mode the map is played in (0 standard, 1 taiko). */
  mode: number;
  /** The map's own Mode line. */
  fileMode: number;
  formatVersion: number;
  numObjects: number;
  numCircles: number;
  numSliders: number;
  numSpinners: number;
  maxCombo: number | null;
  numTimingPoints: number;
  ar: number;
  od: number;
  cs: number;
  hp: number;
  sliderMultiplier: number;
  sliderTickRate: number;
  firstObjectMs: number;
  lastObjectMs: number;
  /** At rate 1, in ms. */
  lengthMs: number;
  bpmMin: number;
  bpmMax: number;
  /** The beats per minute that last longest. */
  bpmMain: number;
  /** The clock rate of the mods passed, and the same figures under it. */
  rate: number;
  rateLengthMs: number;
  rateBpmMin: number;
  rateBpmMax: number;
  rateBpmMain: number;
  /** @deprecated use numObjects */
  readonly nObjects: number;
  /** @deprecated use numCircles */
  readonly nCircles: number;
  /** @deprecated use numSliders */
  readonly nSliders: number;
  /** @deprecated use numSpinners */
  readonly nSpinners: number;
  /** @deprecated use numTimingPoints */
  readonly nTimingPoints: number;
}

/** A replay's header (.osr), as read by Quorl.readReplay. */
export declare class Replay {
  private constructor();
  /** 0 standard, 1 taiko, 2 catch, 3 mania: open the map in this mode. */
  readonly mode: number;
  readonly gameVersion: number;
  /** 32 lower-case hexadecimal digits. */
  readonly beatmapMd5: string;
  /** Null when the file marks it absent. */
  readonly player: string | null;
  readonly playerBytes: Uint8Array | null;
  readonly replayMd5: string | null;
  readonly n300: number;
  readonly n100: number;
  readonly n50: number;
  readonly ngeki: number;
  readonly nkatu: number;
  readonly misses: number;
  readonly score: number;
  /** The play's highest combo. */
  readonly combo: number;
  readonly perfect: boolean;
  /** The game's whole mods bitmask, and every bit's acronym. */
  readonly mods: number;
  readonly modsStr: string;
  /** The bits quorl cannot rate (Relax, Autopilot, mania keys...). */
  readonly unratedMods: number;
  readonly timestamp: Date;
  /** 100 ns ticks since 0001-01-01 UTC, as the file holds them. */
  readonly timestampTicks: bigint;
  /** The play the rating takes, for Beatmap.performance. */
  readonly play: PlayOptions;
  /** 0, or why the replay is not rated: -4 catch or mania, -22 unrated mods. */
  readonly playCode: number;
  readonly playMessage: string;
}

/** One parsed map. Call free() when done. */
export declare class Beatmap {
  private constructor();
  /** Null when the map has no such line. */
  readonly title: string | null;
  readonly titleUnicode: string | null;
  readonly artist: string | null;
  readonly artistUnicode: string | null;
  readonly creator: string | null;
  readonly version: string | null;
  readonly mode: number;
  readonly fileMode: number;
  readonly formatVersion: number;
  readonly numObjects: number;
  readonly numCircles: number;
  readonly numSliders: number;
  readonly numSpinners: number;
  /** @deprecated use numObjects */
  readonly nObjects: number;
  /** @deprecated use numCircles */
  readonly nCircles: number;
  /** @deprecated use numSliders */
  readonly nSliders: number;
  /** @deprecated use numSpinners */
  readonly nSpinners: number;
  readonly maxCombo: number | null;
  readonly ar: number;
  readonly od: number;
  readonly cs: number;
  readonly hp: number;
  readonly lengthMs: number;
  readonly bpmMin: number;
  readonly bpmMax: number;
  readonly bpmMain: number;
  /** The parser's and the calculation's warnings, one per line; each distinct message once. */
  readonly warnings: string;
  /** The distinct messages in the order they first came, with how often each came. */
  readonly messages: { text: string; repeats: number }[];
  readonly freed: boolean;
  info(options?: { mods?: Mods }): MapInfo;
  difficulty(options?: SettingsOptions): Difficulty;
  performance(options?: PlayOptions): Performance;
  /** The same play with its misses turned into 300s and a full combo. */
  ppIfFc(options?: PlayOptions): Performance;
  ppTable(options?: PpTableOptions): PpTable;
  /** The lowest-accuracy play that still reaches `pp`, with the misses and combo given. */
  accuracyForPp(pp: number, options?: Omit<PlayOptions, "acc" | "n300" | "n100" | "n50">): Answer;
  /** The most misses that still reach `pp` at the accuracy (or counts) given. */
  missesForPp(pp: number, options?: Omit<PlayOptions, "misses">): Answer;
  /** pp at `points` accuracies evenly from accFrom to accTo: acc[i] gives pp[i]. */
  ppCurve(options?: CurveOptions): { acc: number[]; pp: number[] };
  strains(options?: SettingsOptions): Strains;
  /** The replay's play on this map; throws the QuorlError of a replay quorl does not rate. */
  replayPerformance(replay: Replay, options?: { allowUnrated?: boolean }): Performance;
  clearWarnings(): void;
  free(): void;
}

export interface Quorl {
  /** The library's version, as `quorl -v` prints it. */
  readonly version: string;
  /** The size of the instance's memory in bytes. */
  readonly memoryBytes: number;
  /**
   * Reads a .osu file's bytes (or its text). `mode` plays the map in
   * another game mode (1: taiko). Throws a QuorlError when it cannot be read.
   */
  parse(data: Uint8Array | ArrayBuffer | ArrayBufferView | string, options?: { mode?: number | null }): Beatmap;
  /** Reads a replay's header; a broken one throws a QuorlError with `offset`. */
  readReplay(data: Uint8Array | ArrayBuffer | ArrayBufferView): Replay;
  parseMods(mods: Mods): number;
  formatMods(bits: number): string;
}

/**
 * A failure of the calculator (or a freed map, code -20), with the C
 * interface's negative code. A refused argument is a TypeError or RangeError
 * that carries the C interface's code too (-21 to -23).
 */
export declare class QuorlError extends Error {
  readonly name: "QuorlError";
  readonly code: number;
  /** Where the parser stopped (empty when it is not a parse failure). */
  readonly lastLine: string;
  readonly lastPosition: string;
  /** The warnings the parser gave before it failed. */
  readonly warnings: string;
  /** The failure in plain words ("osu!mania maps are not supported"); the message when there is nothing to add. */
  readonly reason: string;
  /** For a replay that cannot be read: the byte where the failing field starts. */
  readonly offset?: number;
}

/**
 * Instantiates the WebAssembly module (embedded; nothing is fetched). Node
 * compiles it at once, browsers asynchronously. `options` are not read
 * (they were emscripten's module settings, which the package no longer uses).
 */
export declare function loadQuorl(options?: object): Promise<Quorl>;
