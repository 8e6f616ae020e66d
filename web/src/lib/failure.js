// The text shown for a failed call: the reply's `message`, else its `error`,
// else the first entry of `errors`, else the screen's own text.

function text(v) {
  if (typeof v === 'string') return v.trim();
  if (v && typeof v === 'object' && typeof v.message === 'string') return v.message.trim();
  return '';
}

export function failureText(body, fallback) {
  if (body && typeof body === 'object') {
    const fromMessage = text(body.message);
    if (fromMessage) return fromMessage;
    const fromError = text(body.error);
    if (fromError) return fromError;
    if (Array.isArray(body.errors) && body.errors.length > 0) {
      const first = text(body.errors[0]);
      if (first) return first;
    }
  }
  return fallback;
}

/** An answer counts as a success when its envelope or bare object says so. */
export function isSuccessBody(body) {
  if (!body || typeof body !== 'object') return true;
  if (typeof body.status === 'string') return body.status === 'success';
  if (typeof body.success === 'boolean') return body.success;
  return true;
}
