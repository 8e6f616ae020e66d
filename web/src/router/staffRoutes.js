// Pages of the staff area, shown inside the staff shell. Each page names the
// privilege key it needs (meta.privilege); pages with meta.nav appear in the
// navigation and on the dashboard for users who hold that privilege.
//
// meta.nav: { label, icon (id in /icons.svg), section, order, description }
// Sections, in display order: 'utama', 'data', 'ujian', 'hasil', 'sistem'.

export const NAV_SECTIONS = Object.freeze([
  { id: 'utama', label: 'Utama' },
  { id: 'data', label: 'Data Master' },
  { id: 'soal', label: 'Bank Soal' },
  { id: 'ujian', label: 'Pelaksanaan Ujian' },
  { id: 'hasil', label: 'Hasil & Analisis' },
  { id: 'sistem', label: 'Sistem' },
]);

export const staffRoutes = [
  {
    path: 'dashboard',
    name: 'admin-dashboard',
    component: () => import('../views/admin/AdminDashboard.vue'),
    meta: {
      title: 'Dasbor',
      nav: { label: 'Dasbor', icon: 'home', section: 'utama', order: 0 },
    },
  },
];
