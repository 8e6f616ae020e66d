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
  {
    path: 'students',
    name: 'admin-students',
    component: () => import('../views/admin/students/StudentsPage.vue'),
    meta: {
      title: 'Data Siswa',
      privilege: 'students',
      nav: { label: 'Data Siswa', icon: 'student', section: 'data', order: 10, description: 'Akun peserta, impor Excel dan foto' },
    },
  },
  {
    path: 'classes',
    name: 'admin-classes',
    component: () => import('../views/admin/classes/ClassesPage.vue'),
    meta: {
      title: 'Kelas & Jurusan',
      privilege: 'classes',
      nav: { label: 'Kelas & Jurusan', icon: 'layers', section: 'data', order: 20, description: 'Tingkat, jurusan dan kelas/rombel' },
    },
  },
  {
    path: 'subjects',
    name: 'admin-subjects',
    component: () => import('../views/admin/subjects/SubjectsPage.vue'),
    meta: {
      title: 'Mata Pelajaran',
      privilege: 'subjects',
      nav: { label: 'Mata Pelajaran', icon: 'subject', section: 'data', order: 30, description: 'Daftar mapel dan kurikulum' },
    },
  },
  {
    path: 'institution',
    name: 'admin-institution',
    component: () => import('../views/admin/institution/InstitutionPage.vue'),
    meta: {
      title: 'Profil Institusi',
      privilege: 'institution',
      nav: { label: 'Profil Institusi', icon: 'school', section: 'data', order: 40, description: 'Identitas sekolah, logo dan kop surat' },
    },
  },
  {
    path: 'events',
    name: 'admin-events',
    component: () => import('../views/admin/events/EventsPage.vue'),
    meta: {
      title: 'Acara Ujian',
      privilege: 'events',
      nav: { label: 'Acara & Ruang Ujian', icon: 'door', section: 'ujian', order: 10, description: 'Sesi, ruang, alokasi tempat duduk dan kartu peserta' },
    },
  },
  {
    path: 'events/:id',
    name: 'admin-event-detail',
    component: () => import('../views/admin/events/EventDetailPage.vue'),
    meta: { title: 'Acara Ujian', privilege: 'events' },
  },
  {
    path: 'schedules',
    name: 'admin-schedules',
    component: () => import('../views/admin/schedules/SchedulesPage.vue'),
    meta: {
      title: 'Jadwal Ujian',
      privilege: 'schedules',
      nav: { label: 'Jadwal Ujian', icon: 'calendar', section: 'ujian', order: 50, description: 'Jadwal, peserta, anulir soal dan hitung ulang nilai' },
    },
  },
  {
    path: 'schedules/create',
    name: 'admin-schedule-create',
    component: () => import('../views/admin/schedules/ScheduleFormPage.vue'),
    meta: { title: 'Buat Jadwal Ujian', privilege: 'schedules' },
  },
  {
    path: 'schedules/:id(\\d+)/edit',
    name: 'admin-schedule-edit',
    component: () => import('../views/admin/schedules/ScheduleFormPage.vue'),
    meta: { title: 'Ubah Jadwal Ujian', privilege: 'schedules' },
  },
  {
    path: 'monitoring',
    name: 'admin-monitoring',
    component: () => import('../views/admin/monitoring/MonitoringPage.vue'),
    meta: {
      title: 'Monitoring Ujian',
      privilege: 'monitoring',
      nav: { label: 'Monitoring', icon: 'monitor', section: 'ujian', order: 55, description: 'Pantau peserta, token, pengumuman dan pelanggaran' },
    },
  },
  {
    path: 'banks',
    name: 'admin-banks',
    component: () => import('../views/admin/banks/BanksPage.vue'),
    meta: {
      title: 'Bank Soal',
      privilege: 'banks',
      nav: { label: 'Bank Soal', icon: 'database', section: 'soal', order: 50, description: 'Bank soal, butir soal dan bacaan' },
    },
  },
  {
    path: 'banks/:id(\\d+)',
    name: 'admin-bank-show',
    component: () => import('../views/admin/banks/BankShowPage.vue'),
    meta: { title: 'Isi Bank Soal', privilege: 'banks' },
  },
  {
    path: 'banks/:id(\\d+)/print',
    name: 'admin-bank-print',
    component: () => import('../views/admin/banks/BankPrintPage.vue'),
    meta: { title: 'Cetak Bank Soal', privilege: 'banks' },
  },
  {
    path: 'banks/:id(\\d+)/questions/create',
    name: 'admin-question-create',
    component: () => import('../views/admin/banks/QuestionEditorPage.vue'),
    meta: { title: 'Tambah Soal', privilege: 'banks' },
  },
  {
    path: 'banks/:id(\\d+)/questions/:question_id(\\d+)/edit',
    name: 'admin-question-edit',
    component: () => import('../views/admin/banks/QuestionEditorPage.vue'),
    meta: { title: 'Ubah Soal', privilege: 'banks' },
  },
  {
    path: 'banks/:id(\\d+)/passages/create',
    name: 'admin-passage-create',
    component: () => import('../views/admin/banks/PassageEditorPage.vue'),
    meta: { title: 'Tambah Bacaan', privilege: 'banks' },
  },
  {
    path: 'banks/:id(\\d+)/passages/:passage_id(\\d+)/edit',
    name: 'admin-passage-edit',
    component: () => import('../views/admin/banks/PassageEditorPage.vue'),
    meta: { title: 'Ubah Bacaan', privilege: 'banks' },
  },
  {
    path: 'ai-generator',
    name: 'admin-ai-generator',
    component: () => import('../views/admin/ai/AiGeneratorPage.vue'),
    meta: {
      title: 'Generator Soal AI',
      privilege: 'ai_generator',
      nav: { label: 'Generator Soal AI', icon: 'sparkles', section: 'soal', order: 60, description: 'Draf soal dari topik, pengaturan model dan API key' },
    },
  },
  {
    path: 'ai-models',
    name: 'admin-ai-models',
    component: () => import('../views/admin/ai/AiModelsPage.vue'),
    meta: {
      title: 'Model AI',
      privilege: 'ai_models',
      nav: { label: 'Model AI', icon: 'layers', section: 'sistem', order: 85, description: 'Katalog model bahasa yang boleh dipakai' },
    },
  },
  {
    path: 'ai/knowledge',
    name: 'admin-ai-knowledge',
    component: () => import('../views/admin/ai/KnowledgePage.vue'),
    meta: {
      title: 'Basis Pengetahuan AI',
      privilege: 'ai_models',
      nav: { label: 'Basis Pengetahuan', icon: 'book', section: 'sistem', order: 86, description: 'Artikel bantuan yang dibaca asisten AI' },
    },
  },
  {
    path: 'analytics',
    name: 'admin-analytics',
    component: () => import('../views/admin/analytics/AnalyticsPage.vue'),
    meta: {
      title: 'Hasil & Analisis',
      privilege: 'analytics',
      nav: { label: 'Hasil & Analisis', icon: 'chart', section: 'hasil', order: 10, description: 'Hasil ujian, analisis butir soal dan koreksi esai' },
    },
  },
  {
    path: 'analytics/results/:id(\\d+)',
    name: 'admin-analytics-results',
    component: () => import('../views/admin/analytics/ResultsPage.vue'),
    meta: { title: 'Hasil Ujian', privilege: 'analytics' },
  },
  {
    path: 'analytics/schedules/:scheduleId(\\d+)/grading-focus',
    name: 'admin-analytics-grading-focus',
    component: () => import('../views/admin/analytics/GradingFocusPage.vue'),
    meta: { title: 'Koreksi Esai', privilege: 'analytics' },
  },
  {
    path: 'remedial',
    name: 'admin-remedial',
    component: () => import('../views/admin/remedial/RemedialPage.vue'),
    meta: {
      title: 'Remedial',
      privilege: 'remedial',
      nav: { label: 'Remedial', icon: 'refresh', section: 'hasil', order: 30, description: 'Jadwal ulang bagi siswa yang belum tuntas' },
    },
  },
  {
    path: 'users',
    name: 'admin-users',
    component: () => import('../views/admin/users/UsersPage.vue'),
    meta: {
      title: 'Manajemen Pengguna',
      privilege: 'users',
      nav: { label: 'Pengguna', icon: 'users', section: 'sistem', order: 70, description: 'Akun administrator, guru dan operator' },
    },
  },
  {
    path: 'settings',
    name: 'admin-settings',
    component: () => import('../views/admin/settings/SettingsPage.vue'),
    meta: {
      title: 'Pengaturan Aplikasi',
      privilege: 'settings',
      nav: { label: 'Pengaturan', icon: 'settings', section: 'sistem', order: 80, description: 'Aturan ujian, keamanan dan branding' },
    },
  },
  {
    path: 'ledger',
    name: 'admin-ledger',
    component: () => import('../views/admin/ledger/LedgerPage.vue'),
    meta: {
      title: 'Leger Nilai',
      privilege: 'ledger',
      nav: { label: 'Leger Nilai', icon: 'ledger', section: 'hasil', order: 30, description: 'Rekap nilai per siswa dan jadwal' },
    },
  },
  {
    path: 'privilege',
    name: 'admin-privilege',
    component: () => import('../views/admin/privilege/PrivilegePage.vue'),
    meta: {
      title: 'Hak Akses Peran',
      privilege: 'settings',
      nav: { label: 'Hak Akses', icon: 'shield', section: 'sistem', order: 81, description: 'Menu yang boleh dibuka Guru dan Operator' },
    },
  },
];
