// The staff dashboard and the server's health figures.
import { api, upload, API_BASE, ApiError, DEFAULT_FAILURE, NETWORK_FAILURE, commonHeaders } from './request.js';

export async function fetchDashboardStats() {
  const body = await api.get('/admin/dashboard/stats', { fallback: 'Ringkasan dasbor gagal dimuat.' });
  return body?.data || {};
}

export async function fetchTelemetry() {
  const body = await api.get('/admin/dashboard/telemetry', { fallback: 'Kondisi server gagal dimuat.' });
  return body?.data || {};
}

// The open network tests. Their answers are bare JSON objects and ping says
// "ok" where an envelope says "success", so they are read here rather than
// through the envelope rules of request().
async function bare(method, path, { body, headers = {}, fallback } = {}) {
  let res;
  try {
    res = await fetch(API_BASE + path, { method, body, headers: { ...commonHeaders(path), ...headers }, cache: 'no-store' });
  } catch {
    throw new ApiError(NETWORK_FAILURE);
  }
  const text = await res.text();
  let json = null;
  try {
    json = text ? JSON.parse(text) : null;
  } catch {
    json = null;
  }
  if (!res.ok) throw new ApiError(json?.error || json?.message || fallback || DEFAULT_FAILURE, { status: res.status, body: json });
  return json || {};
}

/** Round trip of one ping in milliseconds. */
export async function measurePing() {
  const t0 = performance.now();
  await bare('GET', '/public/ping', { fallback: 'Ping gagal.' });
  return performance.now() - t0;
}

/** Download speed in megabits per second over size_kb kilobytes. */
export async function measureDownload(sizeKb = 4096) {
  const t0 = performance.now();
  const res = await fetch(`${API_BASE}/public/speedtest/download?size_kb=${sizeKb}&t=${Date.now()}`, { cache: 'no-store' });
  if (!res.ok) throw new ApiError('Uji unduh gagal.', { status: res.status });
  const bytes = (await res.arrayBuffer()).byteLength;
  const seconds = Math.max((performance.now() - t0) / 1000, 0.001);
  return (bytes * 8) / seconds / 1e6;
}

/** Upload speed in megabits per second over `bytes` bytes. */
export async function measureUpload(bytes = 4 * 1024 * 1024) {
  const t0 = performance.now();
  const answer = await bare('POST', '/public/speedtest/upload', {
    body: new Uint8Array(bytes),
    headers: { 'Content-Type': 'application/octet-stream' },
    fallback: 'Uji unggah gagal.',
  });
  const seconds = Math.max((performance.now() - t0) / 1000, 0.001);
  return ((Number(answer.bytes_received) || bytes) * 8) / seconds / 1e6;
}

export function checkUpdate() {
  return api.get('/admin/system/check-update', { fallback: 'Pemeriksaan pembaruan gagal.' });
}

export function fetchCrashLogs() {
  return api.get('/admin/system/crash-logs', { fallback: 'Catatan crash gagal dimuat.' });
}

export function clearCrashLogs() {
  return api.delete('/admin/system/crash-logs', { fallback: 'Catatan crash gagal dibersihkan.' });
}

/** Downloads and applies the release at `url`; the server restarts afterwards. */
export function runAutoUpdate(url) {
  return api.post('/admin/system/auto-update', { download_url: url }, { fallback: 'Pembaruan gagal.' });
}

/** Uploads and applies a package file; onProgress(percent) while it uploads. */
export function runManualUpdate(file, onProgress) {
  return upload('/admin/system/manual-update', file, { field: 'package_file', onProgress, fallback: 'Pembaruan gagal.' });
}

/** Resolves once the server answers ping again after its restart (false after the time-out). */
export async function awaitRestart({ timeoutMs = 120000, intervalMs = 1000, sleep = (ms) => new Promise((r) => setTimeout(r, ms)) } = {}) {
  const deadline = Date.now() + timeoutMs;
  await sleep(2000); // the old server answers for a moment before it stops
  while (Date.now() < deadline) {
    try {
      await measurePing();
      return true;
    } catch {
      await sleep(intervalMs);
    }
  }
  return false;
}
