// bench/js_oneshot.mjs with a clock read between its steps: prints, on
// stderr, the milliseconds of each step as JSON, the last one being from
// the script's end to Node's "exit" event (Node waits there for V8's
// compiles on other threads). bench/js_phases.py runs it.
// usage: node bench/js_phases.mjs [PACKAGE_DIR] [MAP]
import { readFileSync } from "node:fs";
import { resolve, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const marks = [["start", performance.now()]];
const mark = (name) => marks.push([name, performance.now()]);
process.on("exit", () => {
  mark("exit");
  const steps = {};
  for (let i = 1; i < marks.length; ++i) steps[marks[i][0]] = marks[i][1] - marks[i - 1][1];
  process.stderr.write(JSON.stringify(steps) + "\n");
});
const here = dirname(fileURLToPath(import.meta.url));
const pkg = resolve(process.argv[2] || resolve(here, "../js"));
const mapPath = process.argv[3] || resolve(here, "../examples/maps/demo.osu");
const { loadQuorl } = await import(pathToFileURL(resolve(pkg, "dist/quorl.mjs")).href);
mark("import");
const q = await loadQuorl();
mark("load");
const data = readFileSync(mapPath);
mark("read");
const map = q.parse(data);
mark("parse");
const pp = map.performance({ mods: "HDDT", acc: 98 }).pp;
mark("rate");
console.log(pp);
mark("print");
