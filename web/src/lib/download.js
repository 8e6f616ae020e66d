// File name of a download reply. The server names every download in
// Content-Disposition; when it does not, the screen's own name is used.

function decodeExtended(value) {
  // RFC 5987: charset'language'percent-encoded-name
  const m = /^([\w!#$%&+^`{}~-]*)'[\w-]*'(.*)$/.exec(value);
  if (!m) return '';
  try {
    return decodeURIComponent(m[2]);
  } catch {
    return '';
  }
}

function readValue(rest) {
  const s = rest.trimStart();
  if (s.startsWith('"')) {
    let out = '';
    for (let i = 1; i < s.length; i++) {
      const ch = s[i];
      if (ch === '\\' && i + 1 < s.length) {
        out += s[++i];
      } else if (ch === '"') {
        return out;
      } else {
        out += ch;
      }
    }
    return out; // unterminated quote: take what is there
  }
  const end = s.indexOf(';');
  return (end === -1 ? s : s.slice(0, end)).trim();
}

/** A path's last part, folders stripped (so a reply cannot steer where the browser saves). */
export function baseName(name) {
  const parts = String(name).split(/[\\/]/);
  return parts[parts.length - 1].trim();
}

export function filenameFromDisposition(header, fallback = 'unduhan') {
  const h = String(header || '');
  const ext = /filename\*\s*=\s*([^;]+)/i.exec(h);
  if (ext) {
    const decoded = baseName(decodeExtended(ext[1].trim().replace(/^"|"$/g, '')));
    if (decoded) return decoded;
  }
  const idx = h.search(/filename\s*=/i);
  if (idx !== -1) {
    const rest = h.slice(idx).replace(/^filename\s*=/i, '');
    const name = baseName(readValue(rest));
    if (name) return name;
  }
  return fallback;
}
