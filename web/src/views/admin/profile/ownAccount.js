// The staff user's own account as the server holds it. The login answer
// carries no photo, so the shell asks once per visit of the staff area through
// the list by role, which needs the staff-page privilege ("users"); users
// without it are not sent there (the server would refuse them). The photo is
// kept here and, for those users, beside the stored staff user (admin_user):
// a photo uploaded once shows again after a reload. The stored
// user keeps the fields of the login answer, with the name kept in step after
// a rename.

import { ref } from 'vue';
import { fetchUsersByRole } from '../../../api/users.js';
import { can, syncSession } from '../../../composables/useSession.js';
import { KEYS, getJSON, setJSON } from '../../../lib/storage.js';

/** URL path of the own photo, '' when none or not known yet. */
export const ownAvatar = ref(String(getJSON(KEYS.adminUser, null)?.avatar_url || ''));

/** Apply a change of the own account: the name and the photo to the stored user, the photo to ownAvatar. */
export function rememberOwn(changes) {
  if ('avatar_url' in changes) ownAvatar.value = changes.avatar_url || '';
  const stored = getJSON(KEYS.adminUser, null);
  if (!stored) return;
  const next = { ...stored };
  if ('name' in changes) next.name = changes.name;
  if ('avatar_url' in changes) next.avatar_url = changes.avatar_url || '';
  if (next.name !== stored.name || (next.avatar_url || '') !== (stored.avatar_url || '')) {
    setJSON(KEYS.adminUser, next);
    if (next.name !== stored.name) syncSession();
  }
}

/** → the own account record, or null (also when the staff list is closed to the user). */
export async function loadOwnAccount() {
  const me = getJSON(KEYS.adminUser, null);
  if (!me || !me.id || !can('users')) return null;
  const list = await fetchUsersByRole(me.role || '');
  const own = list.find((u) => Number(u.id) === Number(me.id)) || null;
  if (own) rememberOwn({ name: own.name, avatar_url: own.avatar_url || '' });
  return own;
}

/** Forget the photo when the staff session ends (another user may log in next). */
export function forgetOwn() {
  ownAvatar.value = '';
}

/** After a login: the photo the stored user carries ('' for a fresh login answer). */
export function recallOwn() {
  ownAvatar.value = String(getJSON(KEYS.adminUser, null)?.avatar_url || '');
}
