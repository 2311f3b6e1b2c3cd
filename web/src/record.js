// The record as the page holds it: each key's value as the text a parameter
// file gives it, and the tables (openings, posts, the board) as their TOML
// text. The module reads the file these make, as the program reads one, and
// prints it back (--print-params); the page reads that print, whose form is
// the program's own, back into the controls. Nothing here is ever markup.

// The parameter file the controls make: `key = value` for every key with a
// value, in the order given, then any key the page has no control for (one
// the program learned after the page), as it was read, and the tables.
export function makeToml(order, values, tables) {
  let text = '';
  const keys = [...order, ...Object.keys(values).filter((k) => !order.includes(k))];
  for (const key of keys) {
    if (values[key] !== undefined) text += `${key} = ${values[key]}\n`;
  }
  if (tables.trim() !== '') text += `\n${tables.trim()}\n`;
  return text;
}

// The keys and tables of a file as the program prints it.
export function readPrinted(text) {
  const values = {};
  const lines = text.split('\n');
  let i = 0;
  for (; i < lines.length && !lines[i].startsWith('['); ++i) {
    const match = /^([a-z_]+) = (.*)$/.exec(lines[i]);
    if (match) values[match[1]] = match[2];
  }
  return { values, tables: lines.slice(i).join('\n').trim() };
}

// A string as a TOML basic string: JSON's escapes are TOML's, but for DEL.
export function quote(text) {
  return JSON.stringify(text).replace(/\u007f/g, '\\u007f');
}

// A printed TOML string's text.
export function unquote(raw) {
  try {
    return JSON.parse(raw);
  } catch {
    return raw;
  }
}

// The numbers of a printed array, "[1, 2, 3]", as their texts.
export function arrayItems(raw) {
  const inner = raw.trim().replace(/^\[/, '').replace(/\]$/, '');
  return inner.trim() === '' ? [] : inner.split(',').map((s) => s.trim());
}
