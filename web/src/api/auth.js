// Login calls of both sides.
import { api } from './request.js';

/** → { token, user: {id, name, email, role} } */
export async function staffLogin(email, password) {
  const body = await api.post('/auth/admin/login', { email, password });
  return body.data ?? {};
}

/** → { token, student: ParticipantData } */
export async function studentLogin(studentId, password) {
  const body = await api.post('/auth/student/login', { student_id: studentId, password });
  return body.data ?? {};
}
