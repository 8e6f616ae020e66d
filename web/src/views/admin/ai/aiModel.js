// Shared pieces of the AI screens: the five providers, the checks of model
// codes and keys as the server applies them, and the masked form of a key.

export const PROVIDERS = Object.freeze([
  { id: 'gemini', label: 'Google Gemini' },
  { id: 'openrouter', label: 'OpenRouter' },
  { id: 'openai', label: 'OpenAI' },
  { id: 'deepseek', label: 'DeepSeek' },
  { id: '9router', label: '9router / model lokal' },
]);

export function providerLabel(id) {
  return PROVIDERS.find((p) => p.id === id)?.label || id || '-';
}

const CODE = /^[A-Za-z0-9._~:/@+-]+$/;
const KEY = /^[A-Za-z0-9._~+/=:-]+$/;
// The masked form the server shows for a stored key (eight bullets, maybe the last four characters).
const MASK = '\u2022'.repeat(8);

export function checkModelCode(code) {
  const c = String(code ?? '').trim();
  if (!c) return 'Kode model wajib diisi.';
  if (!CODE.test(c)) return 'Kode model hanya boleh berisi huruf, angka dan tanda . _ ~ - : / @ + (tanpa spasi).';
  return '';
}

export function isMaskedKey(key) {
  return String(key ?? '').startsWith(MASK);
}

/** '' when the key may be saved (empty removes it; the masked form keeps it). */
export function checkKey(key) {
  const k = String(key ?? '').trim();
  if (!k || isMaskedKey(k)) return '';
  if (!KEY.test(k)) return 'API Key hanya boleh berisi huruf, angka dan tanda . _ ~ + / = : - (tanpa spasi).';
  return '';
}

/**
 * The ordered selection: ids of the active models as chosen, each once, in
 * the order given; ids of models that are gone are dropped.
 */
export function orderedSelection(ids, models) {
  const known = new Set(models.map((m) => Number(m.id)));
  const seen = new Set();
  const out = [];
  for (const id of ids || []) {
    const n = Number(id);
    if (!known.has(n) || seen.has(n)) continue;
    seen.add(n);
    out.push(n);
  }
  return out;
}

export function moveItem(list, index, step) {
  const to = index + step;
  if (to < 0 || to >= list.length) return list;
  const copy = [...list];
  [copy[index], copy[to]] = [copy[to], copy[index]];
  return copy;
}
