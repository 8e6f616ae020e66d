// The staff user's own account as the server holds it. The login answer
// carries no photo, so the shell asks once per visit of the staff area; the
// list by role is the one account listing open to every staff role. The photo
// is kept here in memory; the stored staff user (admin_user) keeps the fields
// of the login answer, with the name kept in step after a rename.

import { ref } from 'vue';
import { fetchUsersByRole } from '../../../api/users.js';
import { syncSession } from '../../../composables/useSession.js';
import { KEYS, getJSON, setJSON } from '../../../lib/storage.js';

/** URL path of the own photo, '' when none or not known yet. */
export const ownAvatar = ref('');

/** Apply a change of the own account: the name to the stored user, the photo to ownAvatar. */
export function rememberOwn(changes) {
  if ('avatar_url' in changes) ownAvatar.value = changes.avatar_url || '';
  if ('name' in changes) {
    const stored = getJSON(KEYS.adminUser, null);
    if (stored && stored.name !== changes.name) {
      setJSON(KEYS.adminUser, { ...stored, name: changes.name });
      syncSession();
    }
  }
}

/** → the own account record, or null. */
export async function loadOwnAccount() {
  const me = getJSON(KEYS.adminUser, null);
  if (!me || !me.id) return null;
  const list = await fetchUsersByRole(me.role || '');
  const own = list.find((u) => Number(u.id) === Number(me.id)) || null;
  if (own) rememberOwn({ name: own.name, avatar_url: own.avatar_url || '' });
  return own;
}

/** Forget the photo when the staff session ends (another user may log in next). */
export function forgetOwn() {
  ownAvatar.value = '';
}
