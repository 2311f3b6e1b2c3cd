// The records the tests make files of: parameter files' texts, as the page
// gives them to the module and the program reads them.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

const example = (name) => readFileSync(join(root, 'examples', 'params', name), 'utf8');

export const records = [
  // The worked example: the shell alone.
  { name: 'worked-example.toml', toml: example('worked-example.toml') },
  // A hollow kit: the lid makes the parts hollow.
  {
    name: 'small-kit.toml',
    toml: example('small-box.toml').replace('margin = 0.3', 'clearance = 0.2') + 'lid = true\n',
  },
  // A taper in degrees, and openings through two faces of hollow parts
  // (through solid ones an opening is refused).
  {
    name: 'tapered.toml',
    toml: 'size = [80, 50, 40]\nwall = 2.5\nbottom_top_ratio = 0.3\n' +
      'corner_radius = 4\ntaper = "5deg"\nclosing_height = 6\nmargin = 0.4\n' +
      'lid = true\nhollow = true\n\n' +
      '[[opening]]\nface = "front"\nx = 40\ny = 15\nwidth = 12\nheight = 6\nradius = 1\n\n' +
      '[[opening]]\nface = "left"\nx = 25\ny = 12\ndiameter = 5\n',
  },
];
