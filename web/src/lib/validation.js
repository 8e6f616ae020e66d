// The server answers a rejected form with one sentence per field, joined by
// ", " (for example "Nama wajib diisi, Email minimal bernilai/berjumlah 3").
// Each sentence names the field by its label; this finds the sentence of each
// field of a form so it can be shown under that field.

export function splitValidationMessage(message, labels) {
  const out = {};
  if (typeof message !== 'string' || !message) return out;
  const sentences = message
    .split(', ')
    .map((s) => s.trim())
    .filter(Boolean);
  // Longer labels first so "Nama Lengkap" is not claimed by "Nama".
  const entries = Object.entries(labels || {}).sort((a, b) => b[1].length - a[1].length);
  for (const sentence of sentences) {
    for (const [field, label] of entries) {
      if (out[field]) continue;
      if (sentence.startsWith(`${label} `) || sentence.includes(` ${label} `) || sentence.endsWith(` ${label}`)) {
        out[field] = sentence;
        break;
      }
    }
  }
  return out;
}
