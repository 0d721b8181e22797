// quorl for JavaScript: star ratings and performance points of osu! maps,
// computed by the WebAssembly build of quorl's library, with the numbers
// of the quorl program to the last bit.
//
// The package's entries are the single files that wasm/embed.mjs writes
// from api.js and the module: dist/quorl.mjs (import) and dist/quorl.cjs
// (require). This file names the same exports for code inside the
// repository.
export { loadQuorl, QuorlError, MODS } from "../dist/quorl.mjs";
