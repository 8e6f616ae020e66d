// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';

const listing = vi.fn();
vi.mock('../../../api/users.js', () => ({ fetchUsersByRole: (...a) => listing(...a) }));

async function fresh() {
  vi.resetModules();
  return import('./ownAccount.js');
}

// The first import transforms the module and its imports; on a busy machine
// that alone can outlast a test's time, so it happens once, before the tests.
beforeAll(() => import('./ownAccount.js'), 60000);

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('admin_token', 'T');
  localStorage.setItem('admin_user', JSON.stringify({ id: 7, name: 'Bu Ani', role: 'guru' }));
  listing.mockReset();
});

describe('own account photo', () => {
  test('read from the staff listing when it is open to the user', async () => {
    localStorage.setItem('admin_permissions', JSON.stringify({ users: true }));
    listing.mockResolvedValue([{ id: 7, name: 'Bu Ani', avatar_url: '/uploads/avatars/7.png' }]);
    const own = await fresh();
    await own.loadOwnAccount();
    expect(own.ownAvatar.value).toBe('/uploads/avatars/7.png');
    expect(listing).toHaveBeenCalledWith('guru');
  });

  test('a user without the staff page is not sent to the listing; a photo uploaded once shows again after a reload', async () => {
    localStorage.setItem('admin_permissions', JSON.stringify({ banks: true }));
    let own = await fresh();
    expect(await own.loadOwnAccount()).toBeNull();
    expect(listing).not.toHaveBeenCalled();
    expect(own.ownAvatar.value).toBe('');
    own.rememberOwn({ avatar_url: '/uploads/avatars/7.png' });
    expect(own.ownAvatar.value).toBe('/uploads/avatars/7.png');

    own = await fresh(); // the page is loaded again
    expect(own.ownAvatar.value).toBe('/uploads/avatars/7.png');
    expect(await own.loadOwnAccount()).toBeNull();
    expect(own.ownAvatar.value).toBe('/uploads/avatars/7.png');

    own.rememberOwn({ avatar_url: '' });
    own = await fresh();
    expect(own.ownAvatar.value).toBe('');
    expect(JSON.parse(localStorage.getItem('admin_user')).name).toBe('Bu Ani');
  });

  test('another user signing in on the same page does not get the photo', async () => {
    const own = await fresh();
    own.rememberOwn({ avatar_url: '/uploads/avatars/7.png' });
    own.forgetOwn();
    localStorage.setItem('admin_user', JSON.stringify({ id: 8, name: 'Pak Budi', role: 'operator' }));
    own.recallOwn();
    expect(own.ownAvatar.value).toBe('');
  });
});
