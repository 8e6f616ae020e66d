// Page guards: conveniences of the screens (the server makes its own checks).
// Pure so the table of cases can be tested without a browser.

import { hasPrivilege } from '../lib/privilege.js';

/**
 * route: { meta } of the target page; session: { staffToken, staffUser,
 * permissions, studentToken, student }. Returns the path to go to instead,
 * or null to let the navigation through.
 */
export function guardRedirect(route, session) {
  const meta = route.meta || {};
  const staffIn = Boolean(session.staffToken);
  const studentIn = Boolean(session.studentToken && session.student);

  if (meta.staffGuest && staffIn) return '/admin/dashboard';
  if (meta.studentGuest && studentIn) return '/student/dashboard';

  // A page the user holds no privilege for still opens: it says so in place
  // of its content (see missingPrivilege), so nobody is sent elsewhere unawares.
  if (meta.staff && !staffIn) return '/admin/login';
  if (meta.student && !studentIn) return '/student/login';
  return null;
}

/** The privilege key a staff page needs and the signed-in user lacks, or ''. */
export function missingPrivilege(meta, session) {
  const key = meta?.privilege || '';
  if (!key || !session?.staffToken) return '';
  return hasPrivilege(session.staffUser, session.permissions, key) ? '' : key;
}

/** Where an unknown path leads: the staff dashboard under /admin, else the student login. */
export function fallbackPath(path) {
  return String(path || '').startsWith('/admin') ? '/admin/dashboard' : '/student/login';
}
