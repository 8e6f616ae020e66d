// The one HTTP client of the browser application. Every screen talks to the
// server through it, so the rules live here once:
//  - calls go to /api on the origin that served the page;
//  - every call carries X-Requested-With: XMLHttpRequest;
//  - the token is chosen by side (staff or student), see lib/token.js;
//  - a 401 outside the login calls ends the session of that side;
//  - failures carry the server's text (message, error, errors[0]) or the screen's own,
//    and the server's `detail` (a provider's own words) apart;
//  - a 403 with the server's bare English refusal reads as FORBIDDEN.

import { KEYS, getItem, clearStaffSession, clearStudentSession } from '../lib/storage.js';
import { tokenKeyFor, bearer, isStaffCall, isLoginCall } from '../lib/token.js';
import { failureText, isSuccessBody } from '../lib/failure.js';
import { filenameFromDisposition } from '../lib/download.js';
import { createEventStreamParser, interpretEvent } from '../lib/sse.js';

export const API_BASE = '/api';
export const DEFAULT_FAILURE = 'Terjadi kesalahan. Silakan coba lagi.';
export const NETWORK_FAILURE = 'Tidak dapat terhubung ke server. Periksa jaringan Anda lalu coba lagi.';
export const SESSION_ENDED = 'Sesi Anda telah berakhir. Silakan masuk kembali.';
export const FORBIDDEN = 'Anda tidak memiliki hak akses untuk membuka atau mengubah data ini.';
// The server's bare refusals of a missing privilege or role, in English.
const BARE_REFUSALS = new Set(['access denied', 'role not found', 'forbidden']);

/** Whether a server text is one of its bare English refusals (the screen says FORBIDDEN or its own sentence). */
export function isBareRefusal(message) {
  return BARE_REFUSALS.has(
    String(message ?? '')
      .trim()
      .toLowerCase(),
  );
}

export class ApiError extends Error {
  constructor(message, { status = 0, body = null } = {}) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
    // What the server sent beside its sentence (a provider's own words), for a fold on screen.
    this.detail = body && typeof body === 'object' && typeof body.detail === 'string' ? body.detail : '';
  }
}

let onSessionEnded = (side) => {
  window.location.assign(side === 'admin' ? '/admin/login' : '/student/login');
};

/** The router installs a handler that navigates without a page reload. */
export function setSessionEndedHandler(fn) {
  onSessionEnded = fn;
}

function pagePath() {
  return typeof window !== 'undefined' ? window.location.pathname : '/';
}

/** API path plus query string, e.g. ('/admin/users', {page: 2}) → '/admin/users?page=2'. */
export function buildPath(path, query) {
  let p = path.startsWith('/') ? path : `/${path}`;
  if (query && typeof query === 'object') {
    const qs = new URLSearchParams();
    for (const [k, v] of Object.entries(query)) {
      if (v === undefined || v === null || v === '') continue;
      if (Array.isArray(v)) v.forEach((item) => qs.append(k, String(item)));
      else qs.append(k, String(v));
    }
    const s = qs.toString();
    if (s) p += (p.includes('?') ? '&' : '?') + s;
  }
  return p;
}

/** Headers every call carries. */
export function commonHeaders(path) {
  const headers = { 'X-Requested-With': 'XMLHttpRequest' };
  const auth = bearer(getItem(tokenKeyFor(path, pagePath())));
  if (auth) headers.Authorization = auth;
  return headers;
}

function handleUnauthorized(path, status) {
  if (status !== 401 || isLoginCall(path)) return false;
  const staff = isStaffCall(path, pagePath());
  if (staff) clearStaffSession();
  else clearStudentSession();
  onSessionEnded(staff ? 'admin' : 'student');
  return true;
}

async function readBody(res) {
  const text = await res.text();
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

function failure(path, status, body, fallback) {
  if (handleUnauthorized(path, status)) {
    return new ApiError(failureText(body, SESSION_ENDED), { status, body });
  }
  let message = failureText(body, fallback || DEFAULT_FAILURE);
  if (status === 403 && isBareRefusal(message)) message = FORBIDDEN;
  return new ApiError(message, { status, body });
}

async function send(method, path, { body, headers = {}, signal } = {}) {
  const init = { method, headers: { ...commonHeaders(path), ...headers }, signal };
  if (body instanceof FormData || body instanceof Blob) {
    init.body = body;
  } else if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  try {
    return await fetch(API_BASE + path, init);
  } catch (e) {
    if (e && e.name === 'AbortError') throw e;
    throw new ApiError(NETWORK_FAILURE, { status: 0 });
  }
}

/**
 * A JSON call. Resolves with the whole reply body (the envelope, or a bare
 * object for the few endpoints that answer one); rejects with ApiError.
 * Options: query, body, headers, signal, fallback (the screen's failure text).
 */
export async function request(method, path, options = {}) {
  const full = buildPath(path, options.query);
  const res = await send(method, full, options);
  const body = await readBody(res);
  if (!res.ok || !isSuccessBody(body)) throw failure(full, res.status, body, options.fallback);
  return body;
}

export const api = {
  get: (path, options) => request('GET', path, options),
  post: (path, body, options = {}) => request('POST', path, { ...options, body }),
  put: (path, body, options = {}) => request('PUT', path, { ...options, body }),
  patch: (path, body, options = {}) => request('PATCH', path, { ...options, body }),
  delete: (path, options) => request('DELETE', path, options),
};

/** Save a Blob under a file name through a temporary link. */
export function saveBlob(blob, filename) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = filename;
  a.rel = 'noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 30000);
}

/**
 * Fetch a file reply (spreadsheet, document, archive, backup) and save it.
 * The name comes from Content-Disposition, else `filename` (the screen's own).
 * Resolves with the name used.
 */
export async function download(path, { method = 'GET', query, body, filename = 'unduhan', fallback, signal, save = saveBlob } = {}) {
  const full = buildPath(path, query);
  const res = await send(method, full, { body, signal });
  if (!res.ok) throw failure(full, res.status, await readBody(res), fallback);
  const blob = await res.blob();
  const name = filenameFromDisposition(res.headers.get('Content-Disposition'), filename);
  save(blob, name);
  return name;
}

/**
 * Multipart upload with progress. `file` goes in the field "file" unless
 * `field` says otherwise; `fields` adds text parts. onProgress gets 0..100.
 * Resolves with the reply body like request(); rejects with ApiError.
 */
export function upload(path, file, { fields = {}, field = 'file', method = 'POST', onProgress, fallback, signal } = {}) {
  const full = buildPath(path);
  const form = new FormData();
  if (file) form.append(field, file, file.name);
  for (const [k, v] of Object.entries(fields)) {
    if (v !== undefined && v !== null) form.append(k, typeof v === 'object' && !(v instanceof Blob) ? JSON.stringify(v) : v);
  }
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open(method, API_BASE + full);
    for (const [k, v] of Object.entries(commonHeaders(full))) xhr.setRequestHeader(k, v);
    xhr.upload.onprogress = (e) => {
      if (onProgress && e.lengthComputable) onProgress(Math.round((e.loaded / e.total) * 100));
    };
    xhr.onload = () => {
      let body = null;
      if (xhr.responseText) {
        try {
          body = JSON.parse(xhr.responseText);
        } catch {
          body = xhr.responseText;
        }
      }
      const ok = xhr.status >= 200 && xhr.status < 300 && isSuccessBody(body);
      if (ok) {
        if (onProgress) onProgress(100);
        resolve(body);
      } else {
        reject(failure(full, xhr.status, body, fallback));
      }
    };
    xhr.onerror = () => reject(new ApiError(NETWORK_FAILURE, { status: 0 }));
    xhr.onabort = () => reject(new DOMException('Upload dibatalkan', 'AbortError'));
    if (signal) signal.addEventListener('abort', () => xhr.abort(), { once: true });
    xhr.send(form);
  });
}

/**
 * POST a JSON body and read the answer as a server-sent event stream.
 * handlers: onChunk(text), onInfo(value, event), onAction(value, event),
 * onError(message, detail) (detail: the provider's own words, '' when none),
 * onReset() (drop the text so far: another model answers from the start).
 * Resolves when the stream ends or says it is done.
 */
export async function stream(path, body, handlers = {}, { signal, fallback } = {}) {
  const full = buildPath(path);
  const res = await send('POST', full, { body, signal, headers: { Accept: 'text/event-stream' } });
  if (!res.ok) throw failure(full, res.status, await readBody(res), fallback);
  if (!res.body) return;
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let done = false;
  let detail = '';
  const parser = createEventStreamParser((raw) => {
    if (done) return;
    const ev = interpretEvent(raw);
    if (ev.type === 'done') done = true;
    else if (ev.type === 'chunk') handlers.onChunk?.(ev.text);
    else if (ev.type === 'info') handlers.onInfo?.(ev.value, ev.event);
    else if (ev.type === 'action') handlers.onAction?.(ev.value, ev.event);
    else if (ev.type === 'detail') detail = ev.text;
    else if (ev.type === 'error') handlers.onError?.(ev.message, detail);
    else if (ev.type === 'reset') handlers.onReset?.();
  });
  try {
    while (!done) {
      const { value, done: finished } = await reader.read();
      if (finished) break;
      parser.push(decoder.decode(value, { stream: true }));
    }
    if (!done) {
      parser.push(decoder.decode());
      parser.end();
    }
  } finally {
    if (done) reader.cancel().catch(() => {});
  }
}

/** Keys of the stored tokens, for screens that call outside this client. */
export function staffToken() {
  return getItem(KEYS.adminToken);
}
