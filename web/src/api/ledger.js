// The grade ledger: filter choices, the student-by-schedule matrix and its
// workbook. These routes answer bare objects ({ data } or { error }).
import { api } from './request.js';

export const LEDGER_PATHS = Object.freeze({ export: '/admin/ledger/export' });

/** All four ids, 0 for those not chosen. */
export function ledgerQuery({ eventId, subjectId, scheduleId, groupId }) {
  return {
    event_id: Number(eventId) || 0,
    subject_id: Number(subjectId) || 0,
    schedule_id: Number(scheduleId) || 0,
    group_id: Number(groupId) || 0,
  };
}

export const ledger = {
  filters: async () => (await api.get('/admin/ledger/filters', { fallback: 'Pilihan filter leger gagal dimuat.' })).data || {},
  matrix: async (choice) =>
    (await api.get('/admin/ledger', { query: ledgerQuery(choice), fallback: 'Leger nilai gagal dimuat.' })).data || { columns: [], students: [] },
};
