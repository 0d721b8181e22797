// The host side of the WebAssembly module: the few imports the C library
// asks for, and an instance with the views of its memory that api.js reads.
// It stands in for emscripten's generated glue, whose loader (fetching,
// file systems, a run loop) the package never uses: one file less to
// compile at every start.
//
// Like api.js, this file has no imports or exports: wasm/embed.mjs inlines
// it into each form of the package, and runs it to read the boundary's
// table when it writes them. embed.mjs checks that the module imports
// nothing beyond quorlImports.

// The imports; `current()` is the instance they serve. The memory grows as
// malloc asks, as emscripten's own host grows it (20% at a time, in 64 KiB
// pages, up to 2 GiB). The C library's file calls are answered inside the
// module (wasm/quorl_js.c). Each function keeps the arity of its import: a
// wrapper is compiled per signature and arity at instantiation, and equal
// ones are shared.
function quorlImports(current) {
  const memoryMax = 2147483648;
  return {
    env: {
      abort() {
        throw new WebAssembly.RuntimeError("quorl: the WebAssembly module aborted");
      },
      emscripten_memcpy_big(dest, src, num) {
        current().HEAPU8.copyWithin(dest, src, src + num);
      },
      emscripten_resize_heap(requested) {
        requested >>>= 0;
        const instance = current();
        const memory = instance.memory;
        const old = memory.buffer.byteLength;
        if (requested > memoryMax) return 0;
        for (let cut = 1; cut <= 4; cut *= 2) {
          let size = Math.min(old * (1 + 0.2 / cut), requested + 100663296);
          size = Math.min(memoryMax, Math.ceil(Math.max(requested, size) / 65536) * 65536);
          try {
            memory.grow((size - old + 65535) >>> 16);
            quorlViews(instance);
            return 1;
          } catch (e) {
            // a smaller step may still fit
          }
        }
        return 0;
      },
    },
  };
}

// The typed views of the memory, made again whenever it grows. `heap` holds
// them too, in an object of fixed shape that the record readers and
// writers take (the instance itself, with a property per export, is slow
// to look up in).
class QuorlHeap {
  constructor(buffer) {
    this.u8 = new Uint8Array(buffer);
    this.i32 = new Int32Array(buffer);
    this.u32 = new Uint32Array(buffer);
    this.f32 = new Float32Array(buffer);
    this.f64 = new Float64Array(buffer);
  }
}

function quorlViews(instance) {
  const buffer = instance.memory.buffer;
  const heap = new QuorlHeap(buffer);
  instance.heap = heap;
  instance.HEAP8 = new Int8Array(buffer);
  instance.HEAPU8 = heap.u8;
  instance.HEAP32 = heap.i32;
  instance.HEAPU32 = heap.u32;
  instance.HEAPF32 = heap.f32;
  instance.HEAPF64 = heap.f64;
}

// The instance as api.js uses it: each exported function as _name (malloc
// is _malloc), the memory views, the static constructors run. `shape`,
// when given, makes the object of it in one literal (embed.mjs writes one
// from the module's exports), so that its properties stay fast to look up;
// without it they are added one by one.
function quorlStart(bytes, sync, shape) {
  let instance = null;
  const imports = quorlImports(() => instance);
  const ready = (wasm) => {
    const exports = wasm.exports;
    if (shape) {
      instance = shape(exports);
    } else {
      instance = {};
      for (const name of Object.keys(exports)) {
        if (typeof exports[name] === "function") instance[`_${name}`] = exports[name];
      }
    }
    instance.memory = exports.memory;
    quorlViews(instance);
    exports.__wasm_call_ctors();
    return instance;
  };
  if (sync) return ready(new WebAssembly.Instance(new WebAssembly.Module(bytes), imports));
  return WebAssembly.instantiate(bytes, imports).then((r) => ready(r.instance));
}

// The names quorlImports gives, for embed.mjs's check.
function quorlImportNames() {
  const imports = quorlImports(() => null);
  return Object.keys(imports).flatMap((m) => Object.keys(imports[m]).map((n) => `${m}.${n}`));
}
