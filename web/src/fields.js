// The controls: one for every key of the design record as the program's
// parameter file holds it, with its unit and a sensible range. A value is
// the text a parameter file would hold for it, so that a refused one gets
// the program's own message for that file.
import { arrayItems, quote, unquote } from './record.js';

// kind: number (a slider beside the text), triple, count, string, flag,
// tristate (unset, true, false), optional (a number or nothing), list
// (numbers between commas), pair, angle (radians or "Ndeg"),
// unavailable (kept, shown, but what makes it is not built for the page).
export const groups = [
  {
    title: 'Box',
    fields: [
      { key: 'size', kind: 'triple', unit: 'mm', min: 5, max: 400, step: 1, help: 'inner size X, Y, Z' },
      { key: 'wall', kind: 'number', unit: 'mm', min: 0.4, max: 20, step: 0.1, help: 'wall thickness' },
      { key: 'bottom_top_ratio', kind: 'number', unit: '', min: 0, max: 1, step: 0.01, help: "the closing's place: 0 top, 1 bottom" },
      { key: 'corner_radius', kind: 'number', unit: 'mm', min: 0, max: 40, step: 0.5, help: 'rounding of edges and corners' },
      { key: 'taper', kind: 'angle', unit: 'rad or Ndeg', min: 0, max: 20, step: 0.5, help: 'recess taper (the slider sets degrees)' },
      { key: 'closing_height', kind: 'number', unit: 'mm', min: 0, max: 60, step: 0.5, help: 'recess depth' },
      { key: 'margin', kind: 'number', unit: 'mm', min: 0, max: 3, step: 0.05, help: 'recess clearance (clearance, when set, decides it)' },
      { key: 'cells', kind: 'count', unit: 'cells', min: 10, max: 1200, step: 10, help: "the files' cells along the longest side" },
      { key: 'text', kind: 'string', unit: '', help: 'free text kept with the box' },
    ],
  },
  {
    title: 'Kit',
    fields: [
      { key: 'lid', kind: 'flag', help: 'make the lid too' },
      { key: 'hollow', kind: 'tristate', help: 'hollow parts (unset: hollow with a lid)' },
      { key: 'clearance', kind: 'optional', unit: 'mm', min: 0, max: 2, step: 0.05, help: "gap round the lid's plug; sets margin" },
      { key: 'nozzle', kind: 'number', unit: 'mm', min: 0.1, max: 1.2, step: 0.05, help: "the printer's line width" },
      { key: 'snap', kind: 'optional', unit: 'mm', min: 0.05, max: 1.5, step: 0.05, help: "a bead this deep on the lid's lip snaps it shut" },
      { key: 'dividers', kind: 'pair', unit: 'NX, NY', help: 'compartments of equal width' },
      { key: 'divider_x', kind: 'list', unit: 'mm, ...', help: 'or dividers at these x from the inner -x' },
      { key: 'divider_y', kind: 'list', unit: 'mm, ...', help: 'and at these y from the inner -y' },
      { key: 'divider_wall', kind: 'optional', unit: 'mm', min: 0.4, max: 10, step: 0.1, help: "the dividers' thickness (unset: the wall)" },
    ],
  },
  {
    title: 'Labels: not offered here',
    note: 'Labels need FreeType, which is not built for WebAssembly here: a record with a label is refused with the message below. Their keys are kept as loaded.',
    fields: [
      { key: 'label', kind: 'unavailable' },
      { key: 'wall_label', kind: 'unavailable' },
      { key: 'font', kind: 'unavailable' },
      { key: 'label_depth', kind: 'unavailable' },
      { key: 'label_size', kind: 'unavailable' },
      { key: 'label_x', kind: 'unavailable' },
      { key: 'label_y', kind: 'unavailable' },
      { key: 'simplify', kind: 'unavailable', help: 'simplification: meshoptimizer is not built for WebAssembly; the files are not simplified' },
    ],
  },
];

export const order = groups.flatMap((g) => g.fields.map((f) => f.key));

// A control for each key the module names that the groups above do not: its
// value as a parameter file holds it, typed as it is.
export function addOtherKeys(keys) {
  const tables = ['opening', 'post', 'board'];
  const others = keys.filter((k) => !order.includes(k.key) && !k.table && !tables.includes(k.key));
  if (others.length === 0) return;
  groups.push({
    title: 'Other keys',
    note: 'Keys the page has no special control for: their values as a parameter file writes them.',
    fields: others.map((k) => ({ key: k.key, kind: 'raw', help: k.help })),
  });
  order.push(...others.map((k) => k.key));
}

function element(tag, props = {}, children = []) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'text') e.textContent = v;
    else if (k in e) e[k] = v;
    else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
}

// Builds the controls into `form`. `onEdit(key, raw, phase)` is called as
// a value changes: phase 'moving' while a slider moves or text is typed,
// 'done' once it rests. Returns set(values), which shows a record's values.
export function buildControls(form, onEdit) {
  const setters = {};
  for (const group of groups) {
    const box = element('fieldset', {}, [element('legend', { text: group.title })]);
    if (group.note) box.append(element('p', { className: 'note', text: group.note }));
    for (const field of group.fields) {
      const row = element('div', { className: 'field' });
      const id = `field-${field.key}`;
      row.append(element('label', { htmlFor: id, text: field.key }));
      const emit = (raw, phase) => onEdit(field.key, raw, phase);
      let set;
      const text = (props = {}) => element('input', { type: 'text', id, spellcheck: false, ...props });
      // A text whose typing is 'moving' and which rests after a pause.
      const typed = (input, toRaw) => {
        let timer;
        input.addEventListener('input', () => {
          emit(toRaw(), 'moving');
          clearTimeout(timer);
          timer = setTimeout(() => emit(toRaw(), 'done'), 300);
        });
        input.addEventListener('change', () => {
          clearTimeout(timer);
          emit(toRaw(), 'done');
        });
      };
      switch (field.kind) {
        case 'number':
        case 'count':
        case 'optional':
        case 'angle': {
          const input = text({ inputMode: 'decimal' });
          const slider = element('input', { type: 'range', min: field.min, max: field.max, step: field.step, tabIndex: -1 });
          const toRaw = () => {
            const t = input.value.trim();
            if (t === '' && field.kind === 'optional') return undefined;
            if (field.kind === 'angle' && /deg$/.test(t)) return quote(t);
            return t;
          };
          typed(input, toRaw);
          const fromSlider = (phase) => {
            input.value = field.kind === 'angle' ? `${slider.value}deg` : slider.value;
            emit(toRaw(), phase);
          };
          slider.addEventListener('input', () => fromSlider('moving'));
          slider.addEventListener('change', () => fromSlider('done'));
          row.append(input, slider);
          set = (raw) => {
            const value = raw === undefined ? '' : unquote(raw);
            input.value = value;
            const n = field.kind === 'angle' && /deg$/.test(value) ? parseFloat(value)
              : field.kind === 'angle' ? (parseFloat(value) * 180) / Math.PI : parseFloat(value);
            if (Number.isFinite(n)) slider.value = String(n);
          };
          break;
        }
        case 'triple': {
          const inputs = [0, 1, 2].map((i) => text({ id: i === 0 ? id : `${id}-${i}`, inputMode: 'decimal' }));
          const toRaw = () => `[${inputs.map((x) => x.value.trim()).join(', ')}]`;
          for (const input of inputs) typed(input, toRaw);
          row.append(element('span', { className: 'triple' }, inputs));
          set = (raw) => {
            const items = arrayItems(raw ?? '[]');
            inputs.forEach((input, i) => { input.value = items[i] ?? ''; });
          };
          break;
        }
        case 'pair':
        case 'list': {
          const input = text();
          const toRaw = () => (input.value.trim() === '' ? undefined : `[${input.value.trim()}]`);
          typed(input, toRaw);
          row.append(input);
          set = (raw) => { input.value = raw === undefined ? '' : arrayItems(raw).join(', '); };
          break;
        }
        case 'string': {
          const input = text();
          typed(input, () => quote(input.value));
          row.append(input);
          set = (raw) => { input.value = raw === undefined ? '' : unquote(raw); };
          break;
        }
        case 'flag': {
          const input = element('input', { type: 'checkbox', id });
          input.addEventListener('change', () => emit(input.checked ? 'true' : 'false', 'done'));
          row.append(input);
          set = (raw) => { input.checked = raw === 'true'; };
          break;
        }
        case 'tristate': {
          const input = element('select', { id }, [
            element('option', { value: '', text: 'unset' }),
            element('option', { value: 'true', text: 'true' }),
            element('option', { value: 'false', text: 'false' }),
          ]);
          input.addEventListener('change', () => emit(input.value === '' ? undefined : input.value, 'done'));
          row.append(input);
          set = (raw) => { input.value = raw ?? ''; };
          break;
        }
        case 'raw': {
          const input = text();
          typed(input, () => (input.value.trim() === '' ? undefined : input.value.trim()));
          row.append(input);
          set = (raw) => { input.value = raw ?? ''; };
          break;
        }
        default: {
          const input = text({ disabled: true, placeholder: 'not offered' });
          row.append(input);
          set = (raw) => { input.value = raw ?? ''; };
        }
      }
      if (field.unit) row.append(element('span', { className: 'unit', text: field.unit }));
      if (field.help) row.title = field.help;
      setters[field.key] = set;
      box.append(row);
    }
    form.append(box);
  }
  return (values) => {
    for (const [key, set] of Object.entries(setters)) set(values[key]);
  };
}
