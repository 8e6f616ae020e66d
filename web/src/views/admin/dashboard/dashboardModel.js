// What the dashboard shows, computed from the server's answers.

/** "1,5 GB" style sizes, as every screen writes them. */
export { formatBytes } from '../../../lib/format.js';

/** One decimal with a comma: 12.5 → "12,5". */
export function formatPercent(v) {
  return `${(Number(v) || 0).toFixed(1).replace('.', ',')}%`;
}

/** "3 j 5 m" from seconds of uptime. */
export function formatUptime(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d > 0) return `${d} hr ${h} j`;
  if (h > 0) return `${h} j ${m} m`;
  return `${m} m ${s % 60} d`;
}

const STATUS = {
  optimal: { label: 'Optimal', tone: 'success' },
  busy: { label: 'Sibuk', tone: 'warning' },
  warning: { label: 'Perlu Perhatian', tone: 'danger' },
};

/** The server's health word as a label and a colour tone. */
export function healthStatus(status) {
  return STATUS[status] || { label: status || '-', tone: 'info' };
}

// The server names chart days with English month abbreviations ("10 Dec").
const MONTHS = {
  Jan: 'Jan',
  Feb: 'Feb',
  Mar: 'Mar',
  Apr: 'Apr',
  May: 'Mei',
  Jun: 'Jun',
  Jul: 'Jul',
  Aug: 'Agu',
  Sep: 'Sep',
  Oct: 'Okt',
  Nov: 'Nov',
  Dec: 'Des',
};

/** A chart day as the screen writes it: "10 Dec" → "10 Des". Anything else stays. */
export function dayLabel(label) {
  const m = /^(\d{1,2}) ([A-Za-z]{3})$/.exec(String(label ?? '').trim());
  if (!m) return String(label ?? '');
  const month = MONTHS[m[2][0].toUpperCase() + m[2].slice(1).toLowerCase()];
  return month ? `${m[1]} ${month}` : String(label);
}

/** The day labels of a chart, in Indonesian. */
export function chartDays(chart) {
  return (chart?.dates || []).map(dayLabel);
}

/** A chart's text summary for screen readers and tests: "05 Mar 1, 06 Mar 0". */
export function chartSummary(title, chart) {
  const counts = chart?.counts || [];
  return `${title}: ${chartDays(chart)
    .map((d, i) => `${d} ${counts[i] ?? 0}`)
    .join(', ')}`;
}

/**
 * The update line of the server card. Only a check that was answered says
 * whether this is the latest release; otherwise the status is unknown, and
 * `detail` says why. An update the server cannot apply from here (no version
 * named, no address to download it from) carries the server's reason.
 * Tones: warning (an update), success (latest), unknown.
 */
export function updateBadge(update) {
  const u = update || {};
  const why = String(u.error_text || '').trim();
  if (u.has_update) {
    const version = String(u.latest_version || '').trim();
    return { tone: 'warning', text: version ? 'Pembaruan tersedia:' : 'Pembaruan tersedia, tanpa nomor versi.', version, detail: why };
  }
  if (u.checked === true) return { tone: 'success', text: 'Versi terbaru terpasang', version: '', detail: '' };
  return {
    tone: 'unknown',
    text: 'Status pembaruan tidak diketahui.',
    version: '',
    detail: why ? `Pemeriksaan pembaruan gagal: ${why}` : 'Pemeriksaan pembaruan belum selesai.',
  };
}

const UPDATE_STATES = ['available', 'latest', 'unknown'];

/**
 * What an answered update check (its `update_info`) says, as the server
 * decided it: an update, the latest release or unknown; whether the update
 * can be applied from here, and the server's reason when it cannot (or why
 * the status is unknown).
 * → { state: 'available' | 'latest' | 'unknown', version, canUpdate, note }
 */
export function updateOutcome(info) {
  const state = UPDATE_STATES.includes(info?.state) ? info.state : 'unknown';
  return {
    state,
    version: String(info?.latest_version || '').trim(),
    canUpdate: state === 'available' && info?.can_update === true,
    note: String(info?.note || '').trim(),
  };
}

/** Sum of a list's counts. */
export function totalCount(items) {
  return (items || []).reduce((sum, i) => sum + (Number(i.count) || 0), 0);
}

/** Share of a count in percent, for distribution bars (0 when total is 0). */
export function share(count, total) {
  return total > 0 ? Math.round((Number(count) / total) * 1000) / 10 : 0;
}

/** Progress of an exam, whole percent. */
export function progressText(exam) {
  return `${Math.round(Number(exam?.progress_pct) || 0)}%`;
}

/** The history of telemetry as chart data (processor and memory percent). */
export function historySeries(history) {
  const points = history || [];
  return {
    labels: points.map((p) => p.timestamp),
    datasets: [
      { label: 'CPU %', data: points.map((p) => p.cpu_percent), colour: 'primary' },
      { label: 'RAM %', data: points.map((p) => p.ram_percent), colour: 'warning' },
    ],
  };
}
