// The README's JavaScript example runs and prints what the README says.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { pathToFileURL } from "node:url";
import { root } from "./support.js";

test("the README's example prints its shown output", () => {
  const readme = readFileSync(join(root, "README.md"), "utf8");
  const section = readme.slice(readme.indexOf("## From JavaScript"));
  const code = section.match(/```js\n([\s\S]*?)```/)[1];
  const shown = section.match(/prints\n\n```text\n([\s\S]*?)```/)[1];
  const dir = mkdtempSync(join(tmpdir(), "quorl-readme-"));
  try {
    const script = join(dir, "example.mjs");
    const index = pathToFileURL(join(root, "js/src/index.js")).href;
    writeFileSync(script, code.replace('from "quorl"', `from "${index}"`));
    const run = spawnSync(process.execPath, [script], { cwd: root, encoding: "utf8" });
    assert.equal(run.stderr, "");
    assert.equal(run.stdout, shown);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
