// The staff assistant: one chat turn streamed as server-sent events, the
// caller's conversation and its removal.
import { api, stream } from './request.js';

const BASE = '/admin/ai/copilot';

/**
 * handlers: onChunk(text), onInfo(model), onAction(result), onError(message),
 * onReset(). Resolves when the answer is done.
 */
export function streamChat({ message, context }, handlers, { signal } = {}) {
  return stream(`${BASE}/chat`, { message, context }, handlers, { signal, fallback: 'Asisten AI gagal menjawab.' });
}

export async function fetchChatHistory() {
  const body = await api.get(`${BASE}/history`, { fallback: 'Riwayat percakapan gagal dimuat.' });
  return Array.isArray(body?.data?.messages) ? body.data.messages : [];
}

export const clearChatHistory = () => api.delete(`${BASE}/clear`, { fallback: 'Riwayat percakapan gagal dibersihkan.' });
