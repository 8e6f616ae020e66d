// The answer of the Word import as the bank page shows it: the server keeps
// its English confirmation in `message` and tells in `data` how many questions
// it saved and what it read differently from what the teacher probably meant.

export const WORD_IMPORT_DONE = 'Dokumen Word berhasil diimpor.';

/** { saved, warnings: [{ question, line, message }] } of an answer body; saved is null when the answer has none. */
export function wordImportReport(body) {
  const data = body && typeof body.data === 'object' && body.data !== null ? body.data : {};
  const saved = Number.isInteger(data.saved) ? data.saved : null;
  const warnings = Array.isArray(data.warnings)
    ? data.warnings
        .filter((w) => w && typeof w === 'object')
        .map((w) => ({
          question: Number.isInteger(w.question) ? w.question : null,
          line: Number.isInteger(w.line) ? w.line : null,
          message: String(w.message ?? ''),
        }))
        .filter((w) => w.message)
    : [];
  return { saved, warnings };
}

export function savedSentence(saved) {
  return `${saved} soal tersimpan di bank ini.`;
}

export function warningsHeading(count) {
  return count === 1 ? 'Satu hal perlu diperiksa lagi' : `${count} hal perlu diperiksa lagi`;
}

/**
 * The dialog's headline when the import is not a plain success: the count
 * saved and the count to look at again, or that nothing was saved. Empty when
 * every question came through as meant (the dialog then shows its success).
 */
export function importAttention(report) {
  if (!report) return '';
  const n = report.warnings.length;
  if (n > 0) {
    const saved = report.saved === null ? 'Dokumen Word diimpor' : `Dokumen Word diimpor: ${report.saved} soal tersimpan`;
    return `${saved}, ${n} hal perlu diperiksa lagi.`;
  }
  if (report.saved === 0) return 'Dokumen Word terbaca, tetapi tidak ada soal yang tersimpan.';
  return '';
}
