// The configurator: the controls, the preview, the figures and the
// downloads, with the meshing in a worker (worker.js). window.dorvik is
// its scripting face (see the README).
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { addOtherKeys, buildControls, order } from './fields.js';
import { makeToml, readPrinted } from './record.js';

const PLA_DENSITY = 1.24; // g/cm^3
const COARSE_CELLS = 40;
const NAME = 'box.toml';
const DEFAULT_TOML = `size = [100, 100, 100]
wall = 3
bottom_top_ratio = 0.5
corner_radius = 2
closing_height = 10
margin = 0.5
lid = true
`;

const $ = (id) => document.getElementById(id);

// ---- the worker -------------------------------------------------------
const worker = new Worker('worker.js');
let nextId = 1;
const waiting = new Map();
let workerThreaded = false;
const workerReady = new Promise((resolve) => waiting.set(0, resolve));
worker.onmessage = (event) => {
  const { id } = event.data;
  workerThreaded = event.data.threaded;
  const resolve = waiting.get(id);
  waiting.delete(id);
  if (resolve) resolve(event.data);
};
function ask(request) {
  const id = nextId++;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    worker.postMessage({ ...request, id });
  });
}
const threads = () => (workerThreaded ? navigator.hardwareConcurrency : 1);

// ---- the scene --------------------------------------------------------
const canvas = $('view');
const renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
renderer.localClippingEnabled = true;
renderer.setPixelRatio(1);
const scene = new THREE.Scene();
scene.background = new THREE.Color(0xf4f4f0);
const camera = new THREE.PerspectiveCamera(35, 1, 1, 5000);
camera.up.set(0, 0, 1);
const orbit = new OrbitControls(camera, canvas);
orbit.addEventListener('change', () => draw());
scene.add(new THREE.HemisphereLight(0xffffff, 0x888877, 1.6));
const sun = new THREE.DirectionalLight(0xffffff, 1.6);
sun.position.set(-1, -2, 3);
scene.add(sun);
const cut = new THREE.Plane(new THREE.Vector3(0, 1, 0), 0);
const parts = {};
for (const [part, color] of [['shell', 0x3d7fc1], ['lid', 0xd9822b]]) {
  const front = new THREE.MeshStandardMaterial({ color, flatShading: true, side: THREE.FrontSide });
  const back = new THREE.MeshBasicMaterial({ color: 0x333333, side: THREE.BackSide });
  const group = new THREE.Group();
  const geometry = new THREE.BufferGeometry();
  group.add(new THREE.Mesh(geometry, front), new THREE.Mesh(geometry, back));
  group.visible = false;
  scene.add(group);
  parts[part] = { group, materials: [front, back], volume: 0 };
}

function resize() {
  const { clientWidth: w, clientHeight: h } = canvas.parentElement;
  renderer.setSize(w, h, false);
  camera.aspect = w / h;
  camera.updateProjectionMatrix();
}

function draw() {
  renderer.render(scene, camera);
}

// Places the parts as the view asks: closed, apart, or as they print.
function arrange() {
  const view = $('layout').value;
  const shell = parts.shell.group;
  const lid = parts.lid.group;
  const clip = $('cut').checked ? [cut] : [];
  for (const p of Object.values(parts)) {
    for (const m of p.materials) m.clippingPlanes = clip;
    // A closed part's inside shows only where it is cut.
    p.group.children[1].visible = clip.length > 0;
  }
  shell.position.set(0, 0, 0);
  lid.position.set(0, 0, 0);
  lid.rotation.set(0, 0, 0);
  const box = (g) => new THREE.Box3().setFromObject(g);
  if (view === 'printed') {
    shell.position.z = -box(shell).min.z;
    if (lid.visible) {
      const b = box(lid);
      lid.position.set(box(shell).max.x - b.min.x + 10, 0, -b.min.z);
    }
  } else if (lid.visible) {
    // The library makes the lid turned over, as it prints: turned back,
    // it closes the shell.
    lid.rotation.x = Math.PI;
    if (view === 'apart') lid.position.z = 0.6 * (box(shell).max.z - box(shell).min.z);
  }
}

let framed = false;
function frame() {
  const b = new THREE.Box3();
  for (const p of Object.values(parts)) if (p.group.visible) b.expandByObject(p.group);
  const c = b.getCenter(new THREE.Vector3());
  const r = b.getSize(new THREE.Vector3()).length();
  orbit.target.copy(c);
  camera.position.set(c.x + 0.9 * r, c.y - 1.6 * r, c.z + 1.0 * r);
  camera.near = r / 100;
  camera.far = r * 20;
  camera.updateProjectionMatrix();
  orbit.update();
}

// ---- the design -------------------------------------------------------
let current = { values: {}, tables: '', toml: '', figures: null };
let shown = { values: {}, tables: '' }; // what the controls show
let last = 0;
let busy = false;
let pending = null;

let setControls = () => {};
function makeControls(keys) {
  addOtherKeys(keys);
  setControls = buildControls($('controls'), (key, raw, phase) => {
    if (raw === undefined) delete shown.values[key];
    else shown.values[key] = raw;
    update(phase, performance.now());
  });
}
$('tables').addEventListener('input', () => {
  shown.tables = $('tables').value;
  clearTimeout($('tables').timer);
  $('tables').timer = setTimeout(() => update('done', performance.now()), 400);
});

function say(error, warnings = []) {
  $('error').textContent = error ?? '';
  $('warnings').replaceChildren(...warnings.map((w) => {
    const li = document.createElement('li');
    li.textContent = w;
    return li;
  }));
}

function showControls() {
  setControls(shown.values);
  $('tables').value = shown.tables;
}

// Asks the worker for the design the controls show, then its meshes at
// `cells`; a newer request replaces one that has not started. Resolves
// with the module's answer to the record.
function update(phase, since, toml) {
  const cells = phase === 'moving' ? COARSE_CELLS : Number($('preview-cells').value);
  const request = { toml: toml ?? makeToml(order, shown.values, shown.tables), cells, since, phase };
  return new Promise((resolve) => {
    if (pending) pending.resolve(null);
    pending = { ...request, resolve };
    pump();
  });
}

async function pump() {
  if (busy || !pending) return;
  busy = true;
  const request = pending;
  pending = null;
  const answer = await ask({ op: 'update', toml: request.toml, name: NAME, cells: request.cells, threads: threads() });
  const { set } = answer;
  if (set.error !== undefined) {
    // The last good preview stays.
    say(set.error, current.figures?.warnings ?? []);
    request.resolve(set);
  } else {
    if (answer.error !== undefined) {
      say(answer.error, set.figures.warnings);
    } else {
      say(undefined, set.figures.warnings);
      show(answer.meshes, request.cells);
      showFigures(set.figures, request.cells);
      if (request.phase !== 'moving') last = performance.now() - request.since;
    }
    // The record shown, and in the address, once its preview is drawn.
    current = { ...readPrinted(set.toml), toml: set.toml, figures: set.figures };
    history.replaceState(null, '', `#${encodeURIComponent(set.toml)}`);
    request.resolve(set);
  }
  busy = false;
  pump();
}

function show(meshes, cells) {
  parts.lid.group.visible = false;
  for (const mesh of meshes) {
    const p = parts[mesh.part];
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(mesh.positions, 3));
    geometry.setIndex(new THREE.BufferAttribute(mesh.indices, 1));
    for (const m of p.group.children) {
      m.geometry.dispose();
      m.geometry = geometry;
    }
    p.group.visible = true;
    p.volume = mesh.volume;
    p.cells = cells;
  }
  arrange();
  if (!framed) {
    frame();
    framed = true;
  }
  draw();
}

function showFigures(f, cells) {
  const mm = (v) => `${Number(v.toFixed(2))} mm`;
  const rows = [
    ['outer size', f.outer.map((v) => Number(v.toFixed(2))).join(' × ') + ' mm'],
    ['printed height, bottom', mm(f.bottomHeight)],
  ];
  if (f.lid) rows.push(['printed height, lid', mm(f.lidHeight)]);
  rows.push(['wall', mm(f.wall)], ['rim', mm(f.rim)]);
  if (f.lid && f.hollow) rows.push(['lip', mm(f.lip)]);
  if (f.lid) rows.push(['clearance', mm(f.clearance)]);
  for (const name of f.lid ? ['shell', 'lid'] : ['shell']) {
    const cm3 = parts[name].volume / 1000;
    rows.push([`${name} volume`, `${cm3.toFixed(1)} cm³`], [`${name} PLA`, `${(cm3 * PLA_DENSITY).toFixed(1)} g`]);
  }
  rows.push(['preview', `${cells} cells`]);
  $('figures').replaceChildren(...rows.flatMap(([k, v]) => {
    const dt = document.createElement('dt');
    dt.textContent = k;
    const dd = document.createElement('dd');
    dd.textContent = v;
    return [dt, dd];
  }));
}

// ---- files ------------------------------------------------------------
async function file(part, format, cells) {
  const n = cells ?? Number(current.values.cells ?? 300);
  const made = await ask({ op: 'file', part, format, cells: n, threads: threads() });
  if (made.error !== undefined) throw new Error(made.error);
  return made.bytes;
}

function save(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

async function download(part, format) {
  $('busy').textContent = `making ${part}.${format}…`;
  try {
    save(await file(part, format), `${part}.${format}`, 'application/octet-stream');
    $('busy').textContent = '';
  } catch (e) {
    $('busy').textContent = e.message;
  }
}

// Sets every control from a parameter file's text, or rejects with the
// program's message, leaving the controls and preview as they were.
async function load(toml) {
  const answer = await update('done', performance.now(), toml);
  if (answer === null) throw new Error('replaced by a newer change');
  if (answer.error !== undefined) throw new Error(answer.error);
  shown = { values: { ...current.values }, tables: current.tables };
  showControls();
  return current.toml;
}

$('shell-stl').onclick = () => download('shell', 'stl');
$('lid-stl').onclick = () => download('lid', 'stl');
$('kit-3mf').onclick = () => download('kit', '3mf');
$('toml').onclick = () => save(current.toml, 'box.toml', 'application/toml');
$('load').onchange = async () => {
  const f = $('load').files[0];
  if (!f) return;
  try {
    await load(await f.text());
  } catch (e) {
    say(e.message, current.figures?.warnings ?? []);
  }
  $('load').value = '';
};
$('layout').onchange = () => { arrange(); draw(); };
$('cut').onchange = () => { arrange(); draw(); };
$('preview-cells').onchange = () => update('done', performance.now(), current.toml);
window.addEventListener('resize', () => { resize(); draw(); });

// ---- start ------------------------------------------------------------
const ready = (async () => {
  resize();
  await workerReady;
  makeControls((await ask({ op: 'keys' })).keys);
  $('threads').textContent = workerThreaded
    ? `${navigator.hardwareConcurrency} threads (cross-origin isolated)`
    : 'one thread (the page is not cross-origin isolated)';
  const fromAddress = location.hash.length > 1 ? decodeURIComponent(location.hash.slice(1)) : null;
  try {
    await load(fromAddress ?? DEFAULT_TOML);
  } catch (e) {
    await load(DEFAULT_TOML);
    say(`the address's record: ${e.message}`);
  }
})();

window.dorvik = {
  ready,
  load,
  params: () => current.toml,
  file: (part, format, cells) => file(part, format, cells),
  lastUpdate: () => last,
};
