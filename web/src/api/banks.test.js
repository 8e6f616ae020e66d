// @vitest-environment jsdom
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { bulkCopyQuestions, createMixBank, auditBank, setQuestionWeight, uploadQuestionAudio, uploadQuestionImage } from './banks.js';

let calls;
function stubFetch(status, body) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, init) => {
      calls.push({ url, init, body: init.body ? JSON.parse(init.body) : null });
      return new Response(JSON.stringify(body), { status });
    }),
  );
}

// A stand-in for XMLHttpRequest answering one upload.
function stubUpload(status, body, sent) {
  vi.stubGlobal(
    'XMLHttpRequest',
    class {
      upload = {};
      open(method, url) {
        sent.url = url;
      }
      setRequestHeader() {}
      send(form) {
        sent.fields = [...form.keys()];
        this.status = status;
        this.responseText = JSON.stringify(body);
        this.onload();
      }
    },
  );
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('admin_token', 'T');
  window.history.replaceState({}, '', '/admin/banks/5');
  calls = [];
});

describe('bank api', () => {
  test('bulk copy sends the target as a number and reads the count', async () => {
    stubFetch(200, { status: 'success', message: '2 butir soal berhasil disalin ke bank tujuan', data: { copied_count: 2 } });
    expect(await bulkCopyQuestions(5, '9', [1, 2])).toBe(2);
    expect(calls[0].url).toBe('/api/admin/banks/5/questions/bulk-copy');
    expect(calls[0].body).toEqual({ target_bank_id: 9, question_ids: [1, 2] });
  });

  test('a mixed bank short of questions rejects with the sentences reachable', async () => {
    const errors = { 'Bank 4 (Acak)': "Dari bank 'Bank 4' hanya tersedia 3 soal, Anda meminta 5 soal acak." };
    stubFetch(422, { status: 'error', message: 'Validasi gagal', errors });
    const err = await createMixBank({}).catch((e) => e);
    expect(err.status).toBe(422);
    expect(err.body.errors).toEqual(errors);
    expect(calls[0].url).toBe('/api/admin/mix-banks');
  });

  test('audit and weight', async () => {
    stubFetch(200, { status: 'success', data: { health_score: 67, findings: [] } });
    expect((await auditBank(5)).health_score).toBe(67);
    expect(calls[0].body).toEqual({ enable_ai: false });
    await setQuestionWeight(8, '2.5');
    expect(calls[1].url).toBe('/api/admin/banks/questions/8/set-weight');
    expect(calls[1].body).toEqual({ weight: 2.5 });
  });

  test('uploads use their fields, read the bare location, and show refusals', async () => {
    const sent = {};
    const file = new File(['x'], 'a.png', { type: 'image/png' });
    stubUpload(200, { location: '/uploads/banks/5/media/cbt_manual_x.png' }, sent);
    expect(await uploadQuestionImage(5, file)).toBe('/uploads/banks/5/media/cbt_manual_x.png');
    expect(sent).toEqual({ url: '/api/admin/banks/5/questions/upload-image', fields: ['file'] });

    stubUpload(200, { location: 'uploads/banks/5/media/cbt_audio_x.mp3' }, sent);
    expect(await uploadQuestionAudio(5, file)).toBe('uploads/banks/5/media/cbt_audio_x.mp3');
    expect(sent.fields).toEqual(['audio']);

    stubUpload(400, { status: 'error', message: 'Format file tidak didukung (jpg, jpeg, png, webp, gif, mp4, webm)' }, sent);
    await expect(uploadQuestionImage(5, new File(['<svg/>'], 'x.svg'))).rejects.toThrow('Format file tidak didukung (jpg, jpeg, png, webp, gif, mp4, webm)');
  });
});
