import { describe, expect, it } from 'vitest';
import {
  chartDays,
  chartSummary,
  dayLabel,
  formatBytes,
  formatUptime,
  healthStatus,
  historySeries,
  share,
  totalCount,
  updateBadge,
  updateOutcome,
} from './dashboardModel.js';

describe('dashboard model', () => {
  it('formats sizes, uptime and health', () => {
    expect(formatBytes(0)).toBe('0 B');
    expect(formatBytes(1536)).toBe('1,5 KB');
    expect(formatBytes(8 * 1024 ** 3)).toBe('8 GB');
    expect(formatBytes(3 * 1024 ** 4)).toBe('3 TB');
    expect(formatUptime(59)).toBe('0 m 59 d');
    expect(formatUptime(3 * 3600 + 5 * 60)).toBe('3 j 5 m');
    expect(formatUptime(2 * 86400 + 3600)).toBe('2 hr 1 j');
    expect(healthStatus('busy')).toEqual({ label: 'Sibuk', tone: 'warning' });
    expect(healthStatus('odd').label).toBe('odd');
  });

  it('summarises charts and distributions', () => {
    expect(chartSummary('Ujian', { dates: ['05 Mar', '06 Mar'], counts: [1, 0] })).toBe('Ujian: 05 Mar 1, 06 Mar 0');
    const ranges = [{ count: 1 }, { count: 2 }, { count: 1 }, { count: 1 }];
    expect(totalCount(ranges)).toBe(5);
    expect(totalCount(null)).toBe(0);
    expect(share(2, 5)).toBe(40);
    expect(share(1, 0)).toBe(0);
  });

  it('writes chart days with Indonesian months', () => {
    const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
    expect(months.map((m) => dayLabel(`10 ${m}`))).toEqual([
      '10 Jan',
      '10 Feb',
      '10 Mar',
      '10 Apr',
      '10 Mei',
      '10 Jun',
      '10 Jul',
      '10 Agu',
      '10 Sep',
      '10 Okt',
      '10 Nov',
      '10 Des',
    ]);
    expect(dayLabel('05 DEC')).toBe('05 Des');
    expect(dayLabel('10 Des')).toBe('10 Des');
    expect(dayLabel('Senin')).toBe('Senin');
    expect(chartDays({ dates: ['30 Nov', '01 Dec'] })).toEqual(['30 Nov', '01 Des']);
    expect(chartDays(null)).toEqual([]);
    expect(chartSummary('Soal', { dates: ['31 Dec', '01 Jan'], counts: [2] })).toBe('Soal: 31 Des 2, 01 Jan 0');
  });

  it('claims the latest release only after an answered update check', () => {
    const cases = [
      [{ has_update: true, latest_version: 'v1.3.0', checked: true, error_text: '' }, 'warning', 'Pembaruan tersedia:', 'v1.3.0', ''],
      [{ has_update: false, latest_version: 'v1.2.2', checked: true, error_text: '' }, 'success', 'Versi terbaru terpasang', '', ''],
      [
        { has_update: true, latest_version: '', checked: true, error_text: 'Tanpa nomor versi.' },
        'warning',
        'Pembaruan tersedia, tanpa nomor versi.',
        '',
        'Tanpa nomor versi.',
      ],
      [
        { has_update: false, latest_version: '', checked: false, error_text: 'Server mengembalikan status: 503' },
        'unknown',
        'Status pembaruan tidak diketahui.',
        '',
        'Pemeriksaan pembaruan gagal: Server mengembalikan status: 503',
      ],
      [
        { has_update: false, latest_version: '', checked: false, error_text: '' },
        'unknown',
        'Status pembaruan tidak diketahui.',
        '',
        'Pemeriksaan pembaruan belum selesai.',
      ],
      [undefined, 'unknown', 'Status pembaruan tidak diketahui.', '', 'Pemeriksaan pembaruan belum selesai.'],
    ];
    for (const [update, tone, text, version, detail] of cases) {
      expect(updateBadge(update)).toEqual({ tone, text, version, detail });
    }
  });

  it('reads the state the server decided, offering an update only when it can be applied', () => {
    const cases = [
      [
        { state: 'latest', latest_version: ' v1.2.2 ' },
        { state: 'latest', version: 'v1.2.2', canUpdate: false, note: '' },
      ],
      [
        { state: 'available', latest_version: '1.3.0', can_update: true, note: '' },
        { state: 'available', version: '1.3.0', canUpdate: true, note: '' },
      ],
      [
        { state: 'available', latest_version: '1.3.0', can_update: false, note: 'Tanpa alamat.' },
        { state: 'available', version: '1.3.0', canUpdate: false, note: 'Tanpa alamat.' },
      ],
      [
        { state: 'unknown', latest_version: '', note: 'Server pembaruan tidak menyebutkan versi terbaru.' },
        { state: 'unknown', version: '', canUpdate: false, note: 'Server pembaruan tidak menyebutkan versi terbaru.' },
      ],
      [
        { state: 'latest', can_update: true },
        { state: 'latest', version: '', canUpdate: false, note: '' },
      ],
      [undefined, { state: 'unknown', version: '', canUpdate: false, note: '' }],
    ];
    for (const [info, want] of cases) expect(updateOutcome(info)).toEqual(want);
  });

  it('turns telemetry history into two series', () => {
    const s = historySeries([{ timestamp: '10:00:00', cpu_percent: 4.5, ram_percent: 30 }]);
    expect(s.labels).toEqual(['10:00:00']);
    expect(s.datasets.map((d) => d.data[0])).toEqual([4.5, 30]);
  });
});
