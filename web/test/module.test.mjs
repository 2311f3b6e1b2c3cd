// The WebAssembly module against the native program built in the same
// tree: the same files, byte for byte, and the same refusals.
//   DORVIK_PROGRAM  the native program (default build/release/bin/dorvik)
//   DORVIK_WASM     the folders of the modules to test, ':' between them
//                   (default build/wasm-single/bin:build/wasm/bin)
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { records, root } from './records.mjs';

const require = createRequire(import.meta.url);
const program = process.env.DORVIK_PROGRAM ?? join(root, 'build/release/bin/dorvik');
const builds = (process.env.DORVIK_WASM ??
  `${join(root, 'build/wasm-single/bin')}:${join(root, 'build/wasm/bin')}`).split(':');

const loaded = [];
async function loadModule(folder) {
  const factory = require(join(folder, 'dorvik_web.js'));
  // Under node the glue is given the module's bytes rather than a URL.
  const module = await factory({ wasmBinary: readFileSync(join(folder, 'dorvik_web.wasm')) });
  loaded.push(module);
  return module;
}
// A threaded module's workers would keep node running.
after(() => {
  for (const module of loaded) module.PThread?.terminateAllThreads();
});

// The program's files for a record at `cells`: its parts as STL files and
// as one 3MF package, and each part as a package of its own.
function nativeFiles(record, cells, dir) {
  const params = join(dir, record.name);
  writeFileSync(params, record.toml);
  const run = (...args) => execFileSync(program, ['--params', params,
    '--cells', String(cells), '--quiet', '--threads', '2', ...args]);
  const lid = record.toml.includes('lid = true');
  const out = (name) => join(dir, name);
  run('-o', out('shell.stl'), ...(lid ? ['--lid', out('lid.stl')] : []));
  run('-o', out('kit.3mf'), ...(lid ? ['--lid', out('kit.3mf')] : []));
  run('-o', out('shell.3mf'), ...(lid ? ['--lid', out('lid.3mf')] : []));
  const files = { 'shell.stl': readFileSync(out('shell.stl')), 'kit.3mf': readFileSync(out('kit.3mf')),
    'shell.3mf': readFileSync(out('shell.3mf')) };
  if (lid) {
    files['lid.stl'] = readFileSync(out('lid.stl'));
    files['lid.3mf'] = readFileSync(out('lid.3mf'));
  }
  return files;
}

// What the program says of a parameter file it refuses.
function nativeRefusal(name, toml, dir) {
  writeFileSync(join(dir, name), toml);
  const run = spawnSync(program, ['--params', name, '--quiet', '-o', 'shell.stl'],
    { cwd: dir, encoding: 'utf8' });
  assert.notEqual(run.status, 0, `the program takes ${toml}`);
  return run.stderr.trimEnd();
}

const bytesOf = (made) => {
  assert.equal(made.error, undefined, made.error);
  return Buffer.from(made.bytes);
};

for (const folder of builds) {
  test(`${folder}: the files are the program's`, async () => {
    assert.ok(existsSync(join(folder, 'dorvik_web.wasm')), `no module in ${folder}`);
    const dorvik = await loadModule(folder);
    const dir = mkdtempSync(join(tmpdir(), 'dorvik-web-'));
    try {
      for (const record of records) {
        const set = dorvik.set(record.toml, record.name);
        assert.equal(set.error, undefined, set.error);
        for (const cells of [23, 120, 300]) {
          const expected = nativeFiles(record, cells, dir);
          for (const [file, bytes] of Object.entries(expected)) {
            const [part, format] = file.split('.');
            const made = bytesOf(dorvik.file(part === 'kit' ? 'kit' : part, format, cells, 0));
            assert.ok(made.equals(bytes), `${record.name} at ${cells} cells: ${file}`);
          }
        }
        if (!record.toml.includes('lid = true')) {
          assert.match(dorvik.file('lid', 'stl', 40, 1).error, /no STL file of 'lid'/);
        }
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test(`${folder}: a refused record says what the program says, and changes nothing`, async () => {
    const dorvik = await loadModule(folder);
    const dir = mkdtempSync(join(tmpdir(), 'dorvik-web-'));
    try {
      const good = records[1];
      assert.equal(dorvik.set(good.toml, good.name).error, undefined);
      const before = bytesOf(dorvik.file('kit', '3mf', 40, 1));
      for (const toml of [
        'wall = "x"\n',
        'wall = -1\nclosing_height = 10\n',
        'size = [100, 100]\n',
        'colour = "red"\n',
        'closing_height = 10\nbottom_top_ratio = 0.5\nwall = 2\nmargin = 3\nlid = true\n',
        'closing_height = 150\nbottom_top_ratio = 0.5\nlid = true\n',
        'closing_height = 10\nbottom_top_ratio = 0.5\ncells = 0\n',
        'wall = \n',
        good.toml + 'taper = "5 degrees"\n',
        good.toml + 'nozzle = 0\n',
        good.toml + '[[opening]]\nface = "floor"\nx = 300\ny = 10\ndiameter = 5\n',
      ]) {
        // Refused as it is read, or else as its shell is written.
        let refused = dorvik.set(toml, 'box.toml');
        if (refused.error === undefined) refused = dorvik.file('shell', 'stl', 300, 0);
        assert.equal(refused.error, nativeRefusal('box.toml', toml, dir), toml);
      }
      assert.equal(dorvik.set(good.toml, good.name).error, undefined);
      assert.ok(bytesOf(dorvik.file('kit', '3mf', 40, 1)).equals(before));
      // The record as the program prints it.
      writeFileSync(join(dir, good.name), good.toml);
      const printed = execFileSync(program, ['--params', join(dir, good.name), '--print-params'],
        { encoding: 'utf8' });
      assert.equal(dorvik.set(good.toml, good.name).toml, printed);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
