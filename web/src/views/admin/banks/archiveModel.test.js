import { describe, expect, it } from 'vitest';
import { archiveOutcome, zirezeOutcome } from './archiveModel.js';

describe('archive import replies', () => {
  it('reads the restore counts, missing or odd values as 0', () => {
    expect(archiveOutcome({ data: { bank_id: 9, media_files: 3, skipped_media: 1 } })).toEqual({ bankId: 9, media: 3, skipped: 1 });
    expect(archiveOutcome({ message: 'ok' })).toEqual({ bankId: 0, media: 0, skipped: 0 });
    expect(archiveOutcome({ data: { media_files: '2', skipped_media: -4 } })).toEqual({ bankId: 0, media: 2, skipped: 0 });
  });

  it('lists the banks made, the totals and the notes of a ZirEZE import', () => {
    const out = zirezeOutcome({
      data: {
        total_modules: 2,
        total_banks: 1,
        total_questions: 12,
        total_options: 40,
        total_media_files: 5,
        subjects_created: 1,
        banks_created: ['Aljabar (12 Soal)'],
        errors: ['1 file media dilewati: bukan gambar, video atau audio yang didukung'],
      },
    });
    expect(out.banks).toEqual(['Aljabar (12 Soal)']);
    expect(Object.fromEntries(out.totals.map((t) => [t.key, t.value]))).toEqual({
      banks: 1,
      questions: 12,
      options: 40,
      subjects: 1,
      modules: 2,
      media: 5,
    });
    expect(out.notes).toHaveLength(1);
    expect(zirezeOutcome({ data: { banks_created: [] } }).banks).toEqual([]);
    expect(zirezeOutcome(null).notes).toEqual([]);
  });
});
