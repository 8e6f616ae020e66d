import { describe, expect, test } from 'vitest';
import { createPayload, updatePayload, formFromUser, emptyUserForm, transferCandidates, bulkNotes } from './usersModel.js';

const operator = { id: 9, name: 'Ops', email: 'ops@sekolah.sch.id', role: 'operator', nip: '', group_ids: [3, 5], assigned_groups: [{ id: 3 }, { id: 5 }] };

describe('create', () => {
  test('classes go along only for an operator', () => {
    const form = { ...emptyUserForm(), name: 'Bu Ani', email: 'ani@x.id', role: 'guru', password: 'p', group_ids: [1] };
    expect(createPayload(form)).toEqual({ name: 'Bu Ani', email: 'ani@x.id', role: 'guru', password: 'p' });
    expect(createPayload({ ...form, role: 'operator' }).group_ids).toEqual([1]);
  });
});

describe('update', () => {
  test('nothing changed sends nothing', () => {
    expect(updatePayload(formFromUser(operator), operator)).toEqual({});
  });

  test('a renamed operator keeps its classes (no class list sent)', () => {
    const form = { ...formFromUser(operator), name: 'Operator Lab' };
    expect(updatePayload(form, operator)).toEqual({ name: 'Operator Lab' });
  });

  test('classes in another order are no change; a removed class is', () => {
    expect(updatePayload({ ...formFromUser(operator), group_ids: [5, 3] }, operator)).toEqual({});
    expect(updatePayload({ ...formFromUser(operator), group_ids: [] }, operator)).toEqual({ group_ids: [] });
  });

  test('a teacher made operator sends the role and its classes', () => {
    const guru = { id: 4, name: 'G', email: 'g@x.id', role: 'guru' };
    expect(updatePayload({ ...formFromUser(guru), role: 'operator', group_ids: [2] }, guru)).toEqual({ role: 'operator', group_ids: [2] });
  });

  test('an emptied NIP is sent empty (clears it)', () => {
    const u = { ...operator, nip: '1987' };
    expect(updatePayload({ ...formFromUser(u), nip: '' }, u)).toEqual({ nip: '' });
  });
});

test('transfer candidates: active admins and teachers outside the deletion and the conflicts, admins first', () => {
  const users = [
    { id: 1, name: 'Admin Utama', role: 'admin' },
    { id: 2, name: 'Zaki', role: 'guru' },
    { id: 3, name: 'Ani', role: 'guru' },
    { id: 4, name: 'Ops', role: 'operator' },
    { id: 5, name: 'Budi', role: 'guru', is_active: false },
    { id: 6, name: 'Cici', role: 'guru' },
  ];
  const out = transferCandidates(users, [6], [{ user_id: 2 }]);
  expect(out.map((u) => u.id)).toEqual([1, 3]);
});

test('bulk notes', () => {
  expect(bulkNotes({ skipped_self: true, skipped_admin_ids: [1, 7] })).toHaveLength(2);
  expect(bulkNotes({ skipped_self: false, conflicts: [] })).toEqual([]);
});
