// The page's colour scale, derived from the school's primary colour.

export const DEFAULT_PRIMARY = '#4338ca';

/** '#abc' or '#aabbcc' (any case, surrounding blanks allowed) → '#aabbcc'; else ''. */
export function normalizeHex(value) {
  if (typeof value !== 'string') return '';
  const v = value.trim().toLowerCase();
  let m = /^#?([0-9a-f]{6})$/.exec(v);
  if (m) return `#${m[1]}`;
  m = /^#?([0-9a-f])([0-9a-f])([0-9a-f])$/.exec(v);
  if (m) return `#${m[1]}${m[1]}${m[2]}${m[2]}${m[3]}${m[3]}`;
  return '';
}

function toRgb(hex) {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function toHex([r, g, b]) {
  return `#${[r, g, b].map((c) => Math.round(c).toString(16).padStart(2, '0')).join('')}`;
}

function mix(a, b, weightOfB) {
  return a.map((c, i) => c + (b[i] - c) * weightOfB);
}

function luminance([r, g, b]) {
  const lin = (c) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

function contrast(a, b) {
  const [l1, l2] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (l1 + 0.05) / (l2 + 0.05);
}

const STEPS = [
  [50, 'white', 0.94],
  [100, 'white', 0.86],
  [200, 'white', 0.72],
  [300, 'white', 0.52],
  [400, 'white', 0.26],
  [500, null, 0],
  [600, 'black', 0.14],
  [700, 'black', 0.3],
  [800, 'black', 0.45],
  [900, 'black', 0.6],
];

/** CSS custom properties for a primary colour; falls back to the default colour. */
export function colorScale(value) {
  const hex = normalizeHex(value) || DEFAULT_PRIMARY;
  const base = toRgb(hex);
  const vars = { '--primary': hex };
  for (const [step, toward, w] of STEPS) {
    const target = toward === 'white' ? [255, 255, 255] : [0, 0, 0];
    vars[`--primary-${step}`] = toward ? toHex(mix(base, target, w)) : hex;
  }
  vars['--primary-rgb'] = base.join(', ');
  // Text on the primary colour: white unless the colour is too light for it.
  vars['--on-primary'] = contrast(base, [255, 255, 255]) >= 3 ? '#ffffff' : '#111827';
  return vars;
}
