// Which side of the application a call belongs to, and so which token it
// carries. A staff user may also be logged in as a student in the same
// browser; the rule below keeps the two sessions apart.

/** True when the browser path is a staff page (/admin or below). */
export function isStaffPage(pagePath) {
  const p = String(pagePath || '');
  return p === '/admin' || p.startsWith('/admin/');
}

/**
 * A call is a staff call when its API path contains /admin (this includes
 * /auth/admin/login) or when it is made from a staff page.
 */
export function isStaffCall(apiPath, pagePath) {
  return String(apiPath || '').includes('/admin') || isStaffPage(pagePath);
}

/** Storage key of the token a call carries. */
export function tokenKeyFor(apiPath, pagePath) {
  return isStaffCall(apiPath, pagePath) ? 'admin_token' : 'student_token';
}

/** The Authorization header value for a stored token, or '' for none. */
export function bearer(token) {
  return token ? `Bearer ${token}` : '';
}

/** Login calls never log the user out on 401: a wrong password is not an expired session. */
export function isLoginCall(apiPath) {
  return String(apiPath || '').includes('/login');
}
