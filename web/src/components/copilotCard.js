// What the assistant's result card shows of an action result.

// The server's refusal of an action the caller may not run, in English.
const REFUSALS = new Set(['access denied']);
export const ACTION_REFUSED = 'Anda tidak memiliki hak akses untuk menjalankan aksi ini. Hubungi administrator bila Anda memerlukannya.';

/** The card's message (Markdown): the server's, or the screen's own sentence for a bare refusal. */
export function cardMessage(result) {
  const message = String(result?.message ?? '');
  return REFUSALS.has(message.trim().toLowerCase()) ? ACTION_REFUSED : message;
}

/** The action's name as the card shows it: underscores as spaces. */
export function cardActionName(result) {
  return String(result?.action || '').replace(/_/g, ' ');
}
