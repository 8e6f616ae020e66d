// @vitest-environment jsdom
import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { flushPromises, mount, RouterLinkStub } from '@vue/test-utils';
import { watchReopen, WATCH_MS } from './reopenWatch.js';

const api = vi.hoisted(() => ({ fetchResult: vi.fn(), checkStatus: vi.fn(), sendAnswers: vi.fn() }));
vi.mock('../../../api/examRunner.js', () => api);
vi.mock('vue-router', () => ({ useRoute: () => ({ params: { session_id: '7' } }) }));
vi.mock('../../../composables/useAppSettings.js', () => ({ useBranding: () => ({ settings: { values: {} } }) }));
vi.mock('../../../components/BrandMark.vue', () => ({ default: { template: '<span />' } }));

const failure = (status, message = 'x') => Object.assign(new Error(message), { status });

// The replies of a status check in turn (the last one repeats); how many were asked.
function statusReplies(...replies) {
  const check = vi.fn(async () => {
    const r = replies[Math.min(check.mock.calls.length - 1, replies.length - 1)];
    if (r instanceof Error) throw r;
    return r;
  });
  return check;
}

async function tick() {
  await vi.advanceTimersByTimeAsync(WATCH_MS);
}

// A watch started on these replies, after its first answer.
async function watching(...replies) {
  const check = statusReplies(...replies);
  const onChange = vi.fn();
  const watch = watchReopen(7, onChange, { check });
  await flushPromises();
  return { check, onChange, watch };
}

describe('watchReopen', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('tells of a session that runs again, once, and stops asking', async () => {
    const { check, onChange } = await watching({ status: 'finished' }, { status: 'finished' }, { status: 'ongoing', restored_epoch: 9 });
    await tick();
    expect(onChange).not.toHaveBeenCalled();
    await tick();
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange.mock.calls[0][0]).toMatchObject({ status: 'ongoing', restored_epoch: 9 });
    await tick();
    await tick();
    expect(check).toHaveBeenCalledTimes(3);
  });

  it('tells of a restore it had not seen that left the session finished, and goes on watching', async () => {
    // The first answer names the restore the page already shows.
    const { check, onChange } = await watching(
      { status: 'finished', restored_epoch: 4 },
      { status: 'finished', restored_epoch: 4 },
      { status: 'finished', restored_epoch: 6 },
    );
    await tick();
    expect(onChange).not.toHaveBeenCalled();
    await tick();
    expect(onChange).toHaveBeenCalledTimes(1);
    await tick();
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(check).toHaveBeenCalledTimes(4);
  });

  it.each([
    ['keeps asking through a network failure', [failure(0), { status: 'blocked' }], 1, 2],
    ['a running session whose time is over runs again too (the runner ends it)', [failure(403, 'waktu ujian sudah berakhir')], 1, 1],
    ['stops when the session is gone', [failure(404), { status: 'ongoing' }], 0, 1],
    ['stops when the device may no longer ask', [failure(403, 'Sesi ujian terkunci di perangkat lain'), { status: 'ongoing' }], 0, 1],
  ])('%s', async (_name, replies, changes, asked) => {
    const { check, onChange } = await watching(...replies);
    await tick();
    await tick();
    expect(onChange).toHaveBeenCalledTimes(changes);
    expect(check).toHaveBeenCalledTimes(asked);
  });

  it('asks nothing more once stopped', async () => {
    const { check, watch } = await watching({ status: 'finished' });
    watch.stop();
    await tick();
    await tick();
    expect(check).toHaveBeenCalledTimes(1);
  });
});

describe('a result page left open', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    Object.values(api).forEach((f) => f.mockReset());
  });
  afterEach(() => vi.useRealTimers());

  const finished = { status: 'finished', schedule_name: 'Ujian IPA', show_result: true, total_score: 80, passing_grade: 70, passed: true };

  it('leaves its saved score for the way back to the exam when a restore reopens the session', async () => {
    const { default: ExamResult } = await import('./ExamResult.vue');
    api.fetchResult.mockResolvedValueOnce(finished).mockResolvedValueOnce({ ...finished, status: 'ongoing', reopened_by: 'restore', total_score: undefined });
    api.checkStatus.mockResolvedValueOnce({ status: 'finished' }).mockResolvedValue({ status: 'ongoing', restored_epoch: 12 });
    const w = mount(ExamResult, { global: { stubs: { RouterLink: RouterLinkStub } } });
    await flushPromises();
    expect(w.get('[data-testid="finish-text"]').text()).toContain('Jawaban Anda telah tersimpan dengan aman di server');
    expect(w.get('[data-testid="result-score"]').text()).toContain('80');

    await vi.advanceTimersByTimeAsync(WATCH_MS);
    await flushPromises();
    expect(api.fetchResult).toHaveBeenCalledTimes(2);
    expect(w.find('[data-testid="finish-text"]').exists()).toBe(false);
    expect(w.find('[data-testid="result-score"]').exists()).toBe(false);
    expect(w.get('[data-testid="reopened-text"]').text()).toContain('dipulihkan dari cadangan oleh admin sekolah');
    expect(w.getComponent('[data-testid="continue-exam"]').props('to')).toBe('/student/exam/7/runner');

    // Back on the way to the exam, the page asks no more.
    await vi.advanceTimersByTimeAsync(3 * WATCH_MS);
    expect(api.checkStatus).toHaveBeenCalledTimes(2);
    w.unmount();
  });

  it('does not watch a session that is not finished', async () => {
    const { default: ExamResult } = await import('./ExamResult.vue');
    api.fetchResult.mockResolvedValue({ ...finished, status: 'ongoing', reopened_by: 'proctor' });
    const w = mount(ExamResult, { global: { stubs: { RouterLink: RouterLinkStub } } });
    await flushPromises();
    await vi.advanceTimersByTimeAsync(2 * WATCH_MS);
    expect(api.checkStatus).not.toHaveBeenCalled();
    expect(w.get('[data-testid="reopened-text"]').text()).toContain('dibuka kembali oleh pengawas');
    w.unmount();
  });
});
