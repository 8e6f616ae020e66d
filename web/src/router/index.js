// Client routes. The server answers every path outside /api with index.html,
// so these paths load the application directly.

import { createRouter, createWebHistory } from 'vue-router';
import { guardRedirect, fallbackPath } from './guards.js';
import { staffRoutes } from './staffRoutes.js';
import { syncSession, useSession } from '../composables/useSession.js';
import { useBranding } from '../composables/useAppSettings.js';

const routes = [
  {
    path: '/student/login',
    name: 'student-login',
    component: () => import('../views/auth/StudentLogin.vue'),
    meta: { studentGuest: true, title: 'Masuk Peserta' },
  },
  {
    path: '/student/dashboard',
    name: 'student-dashboard',
    component: () => import('../views/student/StudentDashboard.vue'),
    meta: { student: true, title: 'Beranda Peserta' },
  },
  {
    path: '/student/exam/:session_id/runner',
    name: 'student-exam-runner',
    component: () => import('../views/student/exam/ExamRunner.vue'),
    meta: { student: true, title: 'Ujian' },
  },
  {
    path: '/student/exam/:session_id/result',
    name: 'student-exam-result',
    component: () => import('../views/student/exam/ExamResult.vue'),
    meta: { student: true, title: 'Hasil Ujian' },
  },
  {
    path: '/student/exam/:session_id/explanation',
    name: 'student-exam-explanation',
    component: () => import('../views/student/exam/ExamExplanation.vue'),
    meta: { student: true, title: 'Pembahasan' },
  },
  {
    path: '/admin/login',
    name: 'admin-login',
    component: () => import('../views/auth/AdminLogin.vue'),
    meta: { staffGuest: true, title: 'Masuk Staf' },
  },
  // Full-page printouts of a seat allocation, outside the staff shell.
  {
    path: '/admin/print/:type',
    name: 'admin-print',
    component: () => import('../views/admin/print/PrintPage.vue'),
    meta: { staff: true, privilege: 'events', title: 'Cetak' },
  },
  // Older staff paths.
  { path: '/admin/master/subjects', redirect: '/admin/subjects' },
  { path: '/admin/master/classes', redirect: '/admin/classes' },
  { path: '/admin/master/levels', redirect: '/admin/classes' },
  { path: '/admin/master/programs', redirect: '/admin/classes' },
  { path: '/admin/master/groups', redirect: '/admin/classes' },
  { path: '/admin/schedules/:id', redirect: '/admin/schedules' },
  {
    path: '/admin',
    component: () => import('../layouts/StaffShell.vue'),
    meta: { staff: true },
    redirect: '/admin/dashboard',
    children: staffRoutes.map((r) => ({ ...r, meta: { staff: true, ...r.meta } })),
  },
  // The exam pages until their screens exist (their own routes rank higher).
  {
    path: '/:pathMatch(.*)*',
    redirect: (to) => fallbackPath(to.path),
  },
];

export function createAppRouter(history = createWebHistory()) {
  const router = createRouter({
    history,
    routes,
    scrollBehavior: (to, from, saved) => saved || { top: 0 },
  });

  router.beforeEach((to) => {
    syncSession();
    const { session } = useSession();
    // Child routes inherit the guards of their parents.
    const meta = Object.assign({}, ...to.matched.map((m) => m.meta));
    return guardRedirect({ meta }, session) ?? true;
  });

  router.afterEach((to) => {
    const title = to.meta?.title;
    const base = useBranding().brandName();
    document.title = title ? `${title} · ${base}` : base;
  });

  return router;
}

/** Staff pages that appear in the navigation, for the given privilege test. */
export function staffNavigation(can) {
  return staffRoutes
    .filter((r) => r.meta?.nav && can(r.meta.privilege))
    .map((r) => ({ to: `/admin/${r.path}`, privilege: r.meta.privilege, ...r.meta.nav }))
    .sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
}
