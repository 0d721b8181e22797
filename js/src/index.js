// quorl for JavaScript: star ratings and performance points of osu! maps,
// computed by the WebAssembly build of quorl's library, with the numbers
// of the quorl program to the last bit.
import createQuorlWasm from "../dist/quorl_wasm.mjs";
import { loadQuorlWith, modsOf, QuorlError } from "./api.js";

export { QuorlError };

// The mods bits, as the C interface and the JSON output's "mods" give them.
export const MODS = modsOf(createQuorlWasm);

// Instantiates the module (about a millisecond; the module is embedded, so
// nothing is fetched) and returns the object that parses maps. Instances
// are independent; one is enough for a program.
export function loadQuorl(options) {
  return loadQuorlWith(createQuorlWasm, options);
}
