// Accounts held after failed logins, and lifting a hold (students' for every
// staff role, staff accounts' for administrators).
import { api } from './request.js';

const BASE = '/admin/login-holds';

/** → [{ kind: 'student' | 'staff', login, wait_seconds }] */
export async function fetchLoginHolds() {
  const body = await api.get(BASE, { fallback: 'Daftar akun tertahan gagal dimuat.' });
  return Array.isArray(body.data) ? body.data : [];
}

export const liftLoginHold = (kind, login) => api.post(`${BASE}/lift`, { kind, login }, { fallback: 'Penahanan login gagal dibuka.' });
