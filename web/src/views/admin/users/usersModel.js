// Staff-account helpers: what a create or an update sends, who may receive
// the banks and schedules of deleted accounts, and how a bulk deletion's
// answer is told to the user.

export const ROLES = Object.freeze([
  { value: 'admin', label: 'Administrator' },
  { value: 'guru', label: 'Guru' },
  { value: 'operator', label: 'Operator' },
]);

export function emptyUserForm() {
  return { name: '', nip: '', email: '', role: 'guru', password: '', group_ids: [] };
}

export function formFromUser(u) {
  return {
    name: u.name ?? '',
    nip: u.nip ?? '',
    email: u.email ?? '',
    role: u.role || 'guru',
    password: '',
    group_ids: Array.isArray(u.group_ids) ? u.group_ids.map(Number) : (u.assigned_groups || []).map((g) => Number(g.id)),
  };
}

export function createPayload(form) {
  const body = {
    name: form.name.trim(),
    email: form.email.trim(),
    role: form.role,
    password: form.password,
  };
  if (form.nip.trim()) body.nip = form.nip.trim();
  if (form.role === 'operator') body.group_ids = [...form.group_ids];
  return body;
}

function sameIds(a, b) {
  const x = [...new Set((a || []).map(Number))].sort((m, n) => m - n);
  const y = [...new Set((b || []).map(Number))].sort((m, n) => m - n);
  return x.length === y.length && x.every((v, i) => v === y[i]);
}

/**
 * The keys of an update that changed. The class list goes along only for an
 * operator whose classes changed or who just became an operator; a role other
 * than operator makes the server drop the class links by itself.
 */
export function updatePayload(form, original) {
  const before = formFromUser(original);
  const body = {};
  if (form.name.trim() !== before.name) body.name = form.name.trim();
  if (form.nip.trim() !== before.nip) body.nip = form.nip.trim();
  if (form.email.trim() !== before.email) body.email = form.email.trim();
  if (form.role !== before.role) body.role = form.role;
  if (form.role === 'operator' && (before.role !== 'operator' || !sameIds(form.group_ids, before.group_ids))) body.group_ids = [...form.group_ids];
  return body;
}

/**
 * Accounts that may receive what conflicting accounts own: administrators and
 * teachers that are active, not among the accounts being deleted, and not in
 * the conflict list.
 */
export function transferCandidates(users, deletingIds, conflicts) {
  const away = new Set([...(deletingIds || []), ...(conflicts || []).map((c) => c.user_id)].map(Number));
  return (users || [])
    .filter((u) => (u.role === 'admin' || u.role === 'guru') && u.is_active !== false && !away.has(Number(u.id)))
    .sort((a, b) => (a.role === b.role ? String(a.name).localeCompare(String(b.name)) : a.role === 'admin' ? -1 : 1));
}

/** Extra notes of a bulk deletion beyond its message: the caller's own account, administrators left alone. */
export function bulkNotes(res) {
  const notes = [];
  if (res?.skipped_self) notes.push('Akun yang sedang Anda gunakan tidak ikut dihapus.');
  const admins = Array.isArray(res?.skipped_admin_ids) ? res.skipped_admin_ids.length : 0;
  if (admins) notes.push(`${admins} akun administrator dilewati: hanya administrator yang dapat menghapus akun administrator.`);
  return notes;
}
