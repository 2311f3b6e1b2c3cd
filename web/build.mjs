// Builds the page into dist/: the bundle of src/main.js with three.js, the
// worker, the static files, and the two WebAssembly modules the wasm
// presets build (build/wasm: threads; build/wasm-single: one thread).
//   DORVIK_WASM_THREADS, DORVIK_WASM_SINGLE   their folders, if elsewhere
import { build } from 'esbuild';
import { cpSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..');
const dist = join(here, 'dist');
const modules = {
  threads: process.env.DORVIK_WASM_THREADS ?? join(root, 'build/wasm/bin'),
  single: process.env.DORVIK_WASM_SINGLE ?? join(root, 'build/wasm-single/bin'),
};

rmSync(dist, { recursive: true, force: true });
mkdirSync(dist);
await build({
  entryPoints: [join(here, 'src/main.js')],
  bundle: true,
  format: 'iife',
  minify: true,
  target: 'es2020',
  outfile: join(dist, 'main.js'),
  logLevel: 'warning',
});
for (const name of ['index.html', 'style.css', 'worker.js']) {
  cpSync(join(here, 'src', name), join(dist, name));
}
for (const [name, folder] of Object.entries(modules)) {
  if (!existsSync(join(folder, 'dorvik_web.wasm'))) {
    console.error(`no WebAssembly module in ${folder}: build it with cmake --preset ${name === 'threads' ? 'wasm' : 'wasm-single'} first`);
    process.exit(1);
  }
  cpSync(folder, join(dist, 'wasm', name), { recursive: true });
}
console.log(`built ${dist}`);
