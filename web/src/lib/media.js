// Turns a stored file path into a URL the server's static mounts answer.
// Stored paths come in several historical forms (uploads/..., /storage/...,
// storage/uploads/...); all of them end up under /uploads/.

const ABSOLUTE_WEB = /^https?:\/\//i;

export function mediaUrl(path) {
  if (path === null || path === undefined) return '';
  const p = String(path).trim();
  if (!p) return '';
  if (ABSOLUTE_WEB.test(p)) return p;
  if (p.startsWith('/uploads/')) return p;
  if (p.startsWith('uploads/')) return `/${p}`;
  if (p.startsWith('/storage/uploads/')) return p.slice('/storage'.length);
  if (p.startsWith('storage/uploads/')) return `/${p.slice('storage/'.length)}`;
  if (p.startsWith('/storage/')) return `/uploads/${p.slice('/storage/'.length)}`;
  if (p.startsWith('storage/')) return `/uploads/${p.slice('storage/'.length)}`;
  if (p.startsWith('/')) return p;
  return `/uploads/${p}`;
}
