// A one-shot use of the JavaScript package, as a script that rates one map
// and exits: import, instantiate, parse, rate, print. bench/js_cold.py
// times it against `node -e 0`.
// usage: node bench/js_oneshot.mjs [PACKAGE_DIR] [MAP]
import { readFileSync, existsSync } from "node:fs";
import { resolve, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const pkg = resolve(process.argv[2] || resolve(here, "../js"));
const mapPath = process.argv[3] || resolve(here, "../examples/maps/demo.osu");
// The package's entry, or for a build from before it, src/index.js.
const entry = existsSync(resolve(pkg, "dist/quorl.mjs")) ? "dist/quorl.mjs" : "src/index.js";
const { loadQuorl } = await import(pathToFileURL(resolve(pkg, entry)).href);
const q = await loadQuorl();
const map = q.parse(readFileSync(mapPath));
console.log(map.performance({ mods: "HDDT", acc: 98 }).pp);
