// bench/js_oneshot.mjs as a CommonJS script: require instead of import.
// usage: node bench/js_oneshot.cjs [PACKAGE_DIR] [MAP]
const { readFileSync } = require("node:fs");
const { resolve } = require("node:path");

const pkg = resolve(process.argv[2] || resolve(__dirname, "../js"));
const mapPath = process.argv[3] || resolve(__dirname, "../examples/maps/demo.osu");
const { loadQuorl } = require(resolve(pkg, "dist/quorl.cjs"));
loadQuorl().then((q) => {
  const map = q.parse(readFileSync(mapPath));
  console.log(map.performance({ mods: "HDDT", acc: 98 }).pp);
});
