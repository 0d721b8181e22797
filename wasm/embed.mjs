// Writes the WebAssembly build, with the package's code (js/src/api.js), in
// the three forms its users load, each one file with the module's bytes
// embedded as base64, so that none fetches anything:
//   - DIST/quorl.mjs, an ES module: the package's entry for import, in Node
//     and in browsers;
//   - DIST/quorl.cjs, the same as a CommonJS module: the entry for require;
//   - a classic script (web/quorl-bundle.js), which sets globalThis.quorl,
//     for the page: Chromium loads no ES module from a file:// address.
// One file per form keeps a one-shot script's start short: each module the
// loader resolves and compiles costs about a millisecond.
// The module runs on wasm/host.js, not on emscripten's glue.
// usage: node embed.mjs MODULE.wasm HOST.js API.js DIST OUT-BUNDLE.js
//
// It also writes, from the table that wasm/quorl_js.c keeps in the module,
// the JavaScript that fills the C interface's request records and reads its
// result records (quorlBoundary): the records' sizes and defaults, each
// field's offset and type, and the constants of quorl_c.h.
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { runInThisContext } from "node:vm";

const [wasmPath, hostPath, apiPath, distPath, bundlePath] =
  process.argv.slice(2);
if (!bundlePath) {
  console.error(
    "usage: node embed.mjs MODULE.wasm HOST.js API.js DIST OUT-BUNDLE.js");
  process.exit(2);
}

const host = readFileSync(hostPath, "utf8");
if (/^\s*(export|import)\b/m.test(host)) {
  throw new Error("embed.mjs: host.js must have no imports or exports");
}
const { quorlStart, quorlImportNames } = runInThisContext(
  `(function () {\n${host}\nreturn { quorlStart, quorlImportNames };\n})()`,
  { filename: hostPath });

const wasmBytes = readFileSync(wasmPath);
const wasmBase64 = wasmBytes.toString("base64");

// -- The boundary, read out of the built module ----------------------------

// snake_case to camelCase, the one rule for every name.
const camel = (name) => name.replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());
const pascal = (name) => camel(name).replace(/^./, (c) => c.toUpperCase());

// The module must ask for nothing that host.js does not give.
const wanted = WebAssembly.Module.imports(new WebAssembly.Module(wasmBytes))
  .map((i) => `${i.module}.${i.name}`);
const missing = wanted.filter((name) => !quorlImportNames().includes(name));
if (missing.length) {
  throw new Error(`embed.mjs: the module imports what host.js lacks: ${missing.join(", ")}`);
}
const module = quorlStart(wasmBytes, true);

// The instance's shape: one object literal with every exported function and
// the memory's views, so that its properties stay fast (see host.js).
const exportNames = WebAssembly.Module.exports(new WebAssembly.Module(wasmBytes))
  .filter((e) => e.kind === "function").map((e) => e.name);
const shape = `
function quorlShape(e) {
  return {
    memory: null, heap: null, HEAP8: null, HEAPU8: null, HEAP32: null, HEAPU32: null,
    HEAPF32: null, HEAPF64: null,
${exportNames.map((n) => `    _${n}: e.${n},`).join("\n")}
  };
}
`;
const heap = () => ({
  u8: module.HEAPU8, i32: module.HEAP32, u32: module.HEAPU32,
  f32: module.HEAPF32, f64: module.HEAPF64,
});
const cString = (ptr) => {
  const u8 = module.HEAPU8;
  return new TextDecoder().decode(u8.subarray(ptr, u8.indexOf(0, ptr)));
};
// js_layout: three (count, pointer) pairs of 32-bit words.
const table = module._quorl_js_layout() >>> 0;
const [nconstants, constantsAt, nrecords, recordsAt, nfields, fieldsAt] =
  Array.from(heap().u32.subarray(table >>> 2, (table >>> 2) + 6));
const TYPES = ["i32", "u32", "f32", "f64", "record", "i32none", "i64", "u64", "chars"];
const WIDTH = { i32: 4, u32: 4, f32: 4, f64: 8, i32none: 4, i64: 8, u64: 8, chars: 1 };

const constants = {};
for (let i = 0; i < nconstants; ++i) {
  const at = constantsAt + 16 * i; // name pointer, padding, double
  constants[cString(heap().u32[at >>> 2])] = heap().f64[(at + 8) >>> 3];
}
const records = new Map();
for (let i = 0; i < nrecords; ++i) {
  const at = (recordsAt + 12 * i) >>> 2;
  const [name, size, defaults] = Array.from(heap().u32.subarray(at, at + 3));
  records.set(cString(name), { size, defaults, fields: [] });
}
for (let i = 0; i < nfields; ++i) {
  const at = (fieldsAt + 20 * i) >>> 2;
  const [record, name, type, offset, nested] = Array.from(heap().u32.subarray(at, at + 5));
  const field = {
    name: cString(name), type: TYPES[type], offset,
    nested: nested ? cString(nested) : null,
  };
  const r = records.get(cString(record));
  if (!r || !field.type) throw new Error(`embed.mjs: a field of no record or type: ${field.name}`);
  if (field.type !== "record" && offset % WIDTH[field.type] !== 0) {
    throw new Error(`embed.mjs: ${field.name} is not aligned`);
  }
  r.fields.push(field);
}
for (const [name, r] of records) {
  const names = new Set(r.fields.map((f) => camel(f.name)));
  if (names.size !== r.fields.length) throw new Error(`embed.mjs: ${name} repeats a name`);
}

// A record's fields as JavaScript expressions: the view and its index from
// a base address `at` (8-aligned, as malloc gives).
const view = { i32: "i32", i32none: "i32", u32: "u32", f32: "f32", f64: "f64" };
const word = (base, f, k) => `u32[((${base} + ${f.offset}) >>> 2) + ${k}]`;
const index = (f, base) => {
  if (f.type === "i64" || f.type === "u64") {
    const value = `(BigInt(${word(base, f, 1)}) << 32n | BigInt(${word(base, f, 0)}))`;
    return f.type === "i64" ? `BigInt.asIntN(64, ${value})` : value;
  }
  if (f.type === "chars") return `quorlCString(h.u8, ${base} + ${f.offset})`;
  return `${view[f.type]}[(${base} + ${f.offset}) >>> ${f.type === "f64" ? 3 : 2}]`;
};
// `h` is the instance's heap (wasm/host.js): its views, of fixed shape.
const views = "const i32 = h.i32, u32 = h.u32, f32 = h.f32, f64 = h.f64;";

// A result record's reader: a class whose constructor assigns every field
// (as fast as an object literal, and its prototype can carry getters).
function reader(name, r) {
  const cls = `Quorl${pascal(name)}`;
  const lines = [];
  for (const f of r.fields) {
    const key = camel(f.name);
    if (f.type === "record") {
      lines.push(`    this.${key} = new Quorl${pascal(f.nested)}(h, at + ${f.offset});`);
    } else if (f.type === "i32none") {
      lines.push(`    v = ${index(f, "at")}; this.${key} = v < 0 ? null : v;`);
    } else {
      lines.push(`    this.${key} = ${index(f, "at")};`);
    }
  }
  return `class ${cls} {
  constructor(h, at) {
    ${views}
    let v;
${lines.join("\n")}
  }
}
function read${pascal(name)}(h, at) {
  return new ${cls}(h, at);
}`;
}

function writer(name, r) {
  const lines = r.fields.map((f) => `  ${index(f, "at")} = v.${camel(f.name)};`);
  return `function write${pascal(name)}(h, at, v) {
  ${views}
${lines.join("\n")}
}`;
}

function defaultsOf(r) {
  const h = heap();
  const out = {};
  for (const f of r.fields) {
    const k = (r.defaults + f.offset) >>> (f.type === "f64" ? 3 : 2);
    out[camel(f.name)] = h[view[f.type]][k];
  }
  return out;
}

const requests = ["settings", "play"];
// The requests are read back too: quorl_replay_play fills them.
const results = ["difficulty", "performance", "map_info", "replay_info", "replay_error",
  ...requests];
const parts = [];
for (const name of requests) parts.push(writer(name, records.get(name)));
for (const name of results) parts.push(reader(name, records.get(name)));
const sizes = Object.fromEntries([...records].map(([n, r]) => [camel(n), r.size]));
const offsets = Object.fromEntries([...records].map(([n, r]) =>
  [camel(n), Object.fromEntries(r.fields.map((f) => [camel(f.name), f.offset]))]));
const defaults = Object.fromEntries(requests.map((n) => [camel(n), defaultsOf(records.get(n))]));
const api = [...requests.map((n) => `write${pascal(n)}`),
  ...results.map((n) => `read${pascal(n)}`),
  ...results.map((n) => `${pascal(n)}: Quorl${pascal(n)}`)];

const boundary = `
// The C interface's records and constants, from wasm/quorl_js.c's table.
const quorlBoundary = (function () {
const quorlText = new TextDecoder("utf-8");
function quorlCString(u8, at) {
  return quorlText.decode(u8.subarray(at, u8.indexOf(0, at)));
}
${parts.join("\n")}
return {
  constants: Object.freeze(${JSON.stringify(constants)}),
  sizes: ${JSON.stringify(sizes)},
  offsets: ${JSON.stringify(offsets)},
  defaults: ${JSON.stringify(defaults)},
  ${api.join(",\n  ")},
};
})();
`;

const loader = `
const quorlWasmBase64 = "${wasmBase64}";

// The module's bytes, decoded once per instance. Node's Buffer decodes in
// native code, which saves a one-shot script some milliseconds over the
// loop; atob is in every browser (and in Node >= 16).
function quorlWasmBytes() {
  if (typeof Buffer === "function" && typeof Buffer.from === "function") {
    const b = Buffer.from(quorlWasmBase64, "base64");
    return new Uint8Array(b.buffer, b.byteOffset, b.byteLength);
  }
  const text = atob(quorlWasmBase64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// Node compiles the module on the calling thread, at once: a one-shot
// script then waits on no task of another thread. Browsers compile it
// asynchronously: they refuse to compile a module this large synchronously
// on the main thread.
const quorlInNode = typeof process === "object" && process !== null &&
  typeof process.versions === "object" && process.versions !== null &&
  typeof process.versions.node === "string";

function createQuorlWasm() {
  try {
    return Promise.resolve(quorlStart(quorlWasmBytes(), quorlInNode, quorlShape));
  } catch (e) {
    return Promise.reject(e);
  }
}
createQuorlWasm.boundary = quorlBoundary;
`;

const header = "// Generated by wasm/embed.mjs from the WebAssembly build; do not edit.\n";

// The package's code without its export keywords: each form names what it
// exports itself.
// Its whole-line comments go: they are for its readers, and each byte is
// compiled at every start.
const apiCode = readFileSync(apiPath, "utf8")
  .replace(/^export (?=(async )?function |class |const )/gm, "")
  .replace(/^[ \t]*\/\/.*\n/gm, "");
if (/^\s*(export|import)\b/m.test(apiCode)) {
  throw new Error("embed.mjs: api.js has an import or export form it cannot strip");
}
const body = host + shape + boundary + loader + apiCode + `
// Instantiates the module (the module is embedded, so nothing is fetched)
// and returns the object that parses maps. Instances are independent; one
// is enough for a program.
function loadQuorl(options) {
  return loadQuorlWith(createQuorlWasm, options);
}

// The mods bits, as the C interface and the JSON output's "mods" give them.
const MODS = modsOf(createQuorlWasm);
`;

mkdirSync(distPath, { recursive: true });
writeFileSync(join(distPath, "quorl.mjs"),
  header + body + "\nexport { loadQuorl, QuorlError, MODS };\n");
writeFileSync(join(distPath, "quorl.cjs"),
  header + '"use strict";\n' + body + "\nmodule.exports = { loadQuorl, QuorlError, MODS };\n");
// Inside one function scope, so that the page sees only globalThis.quorl.
mkdirSync(dirname(bundlePath), { recursive: true });
writeFileSync(bundlePath, header + "(function () {\n" + body + `
globalThis.quorl = { loadQuorl, QuorlError, MODS };
})();
`);
