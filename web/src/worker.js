// The meshing worker: the library's WebAssembly module, off the page's
// thread. The threaded module where the page is cross-origin isolated
// (SharedArrayBuffer), else the single-threaded one. Each request is
// answered in order with {id, ...}; meshes and files are handed back in
// buffers of their own, transferred rather than copied.
/* global importScripts, DorvikModule */
const threaded = self.crossOriginIsolated === true;
const folder = new URL(threaded ? 'wasm/threads/' : 'wasm/single/', self.location.href).href;
importScripts(`${folder}dorvik_web.js`);

// The module's threads load its script from its own folder.
const ready = DorvikModule({
  locateFile: (path) => folder + path,
  mainScriptUrlOrBlob: `${folder}dorvik_web.js`,
});

function handle(dorvik, request) {
  switch (request.op) {
    case 'keys':
      return { result: { keys: dorvik.keys() } };
    case 'set':
      return { result: dorvik.set(request.toml, request.name) };
    case 'update': {
      // The record, and if it is taken, its parts' meshes: one message.
      const set = dorvik.set(request.toml, request.name);
      if (set.error !== undefined) return { result: { set } };
      const names = set.figures.lid ? ['shell', 'lid'] : ['shell'];
      const meshed = handle(dorvik, { op: 'mesh', parts: names, cells: request.cells, threads: request.threads });
      return { result: { set, ...meshed.result }, transfer: meshed.transfer };
    }
    case 'mesh': {
      const meshes = [];
      const transfer = [];
      for (const part of request.parts) {
        const start = performance.now();
        const made = dorvik.mesh(part, request.cells, request.threads);
        if (made.error !== undefined) return { result: { error: made.error } };
        // The views are of the module's memory: one copy each into a
        // buffer that is then moved to the page.
        const positions = made.positions.slice();
        const indices = made.indices.slice();
        transfer.push(positions.buffer, indices.buffer);
        meshes.push({ part, positions, indices, volume: made.volume, ms: performance.now() - start });
      }
      return { result: { meshes }, transfer };
    }
    case 'file': {
      const made = dorvik.file(request.part, request.format, request.cells, request.threads);
      if (made.error !== undefined) return { result: { error: made.error } };
      const bytes = made.bytes.slice();
      return { result: { bytes }, transfer: [bytes.buffer] };
    }
    default:
      return { result: { error: `no operation '${request.op}'` } };
  }
}

self.onmessage = async (event) => {
  const dorvik = await ready;
  const { result, transfer } = handle(dorvik, event.data);
  self.postMessage({ id: event.data.id, threaded, ...result }, transfer ?? []);
};
ready.then(() => self.postMessage({ id: 0, threaded, ready: true }));
