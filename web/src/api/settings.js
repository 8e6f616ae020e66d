// Public settings, readable without login.
import { api } from './request.js';

export async function fetchPublicSettings({ signal } = {}) {
  const body = await api.get('/public/settings', { signal });
  return body && typeof body.data === 'object' && body.data !== null ? body.data : {};
}
