import { describe, expect, it } from 'vitest';
import { chartSummary, formatBytes, formatUptime, healthStatus, historySeries, share, totalCount } from './dashboardModel.js';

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

  it('turns telemetry history into two series', () => {
    const s = historySeries([{ timestamp: '10:00:00', cpu_percent: 4.5, ram_percent: 30 }]);
    expect(s.labels).toEqual(['10:00:00']);
    expect(s.datasets.map((d) => d.data[0])).toEqual([4.5, 30]);
  });
});
