import './styles/fonts.js';
import './styles/base.css';
import { createApp } from 'vue';
import App from './App.vue';
import { createAppRouter } from './router/index.js';
import { loadStartupSettings } from './composables/useAppSettings.js';
import { applyTheme } from './composables/useTheme.js';
import { syncSession } from './composables/useSession.js';
import { setSessionEndedHandler, SESSION_ENDED } from './api/request.js';
import { toast } from './composables/useToast.js';

async function boot() {
  applyTheme();
  // The theme colour must be in place before the first screen shows.
  await loadStartupSettings();

  const router = createAppRouter();
  let lastNotice = 0;
  setSessionEndedHandler((side) => {
    syncSession();
    // Several calls may fail at once when a session ends: one notice is enough.
    if (Date.now() - lastNotice > 3000) {
      lastNotice = Date.now();
      toast.warning(SESSION_ENDED);
    }
    router.replace(side === 'admin' ? '/admin/login' : '/student/login');
  });

  const app = createApp(App);
  app.use(router);
  await router.isReady();
  app.mount('#app');
}

boot();
