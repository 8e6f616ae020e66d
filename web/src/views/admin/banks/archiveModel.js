// What the two bank imports answer, in the words the import dialogs show.

const count = (v) => Math.max(0, Math.trunc(Number(v) || 0));

/** The reply of an archive restore → { bankId, media, skipped }. */
export function archiveOutcome(body) {
  const d = body?.data || {};
  return { bankId: count(d.bank_id), media: count(d.media_files), skipped: count(d.skipped_media) };
}

/**
 * The summary of a ZirEZE import → { banks, totals, notes }:
 * banks: the "Judul (N Soal)" lines of the banks made; totals: labelled
 * counts; notes: what the server passed over.
 */
export function zirezeOutcome(body) {
  const d = body?.data || {};
  const banks = Array.isArray(d.banks_created) ? d.banks_created.map(String) : [];
  const totals = [
    { key: 'banks', label: 'Bank soal dibuat', value: count(d.total_banks) },
    { key: 'questions', label: 'Soal dibaca', value: count(d.total_questions) },
    { key: 'options', label: 'Opsi jawaban dibaca', value: count(d.total_options) },
    { key: 'subjects', label: 'Mata pelajaran dibuat', value: count(d.subjects_created) },
    { key: 'modules', label: 'Modul dibaca', value: count(d.total_modules) },
    { key: 'media', label: 'File media', value: count(d.total_media_files) },
  ];
  const notes = Array.isArray(d.errors) ? d.errors.map(String) : [];
  return { banks, totals, notes };
}
