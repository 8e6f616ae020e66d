// Public settings read once at start-up: the theme colour and the branding
// texts the login screens and the shell show.

import { reactive, readonly } from 'vue';
import { fetchPublicSettings } from '../api/settings.js';
import { DEFAULT_PRIMARY, normalizeHex, colorScale } from '../lib/color.js';
import { mediaUrl } from '../lib/media.js';

const state = reactive({
  loaded: false,
  primaryColor: DEFAULT_PRIMARY,
  values: {},
});

/** Apply the colour scale to the page. */
export function applyPrimaryColor(color, root = document.documentElement) {
  const vars = colorScale(color);
  for (const [k, v] of Object.entries(vars)) root.style.setProperty(k, v);
  return vars['--primary'];
}

/**
 * Read GET /api/public/settings and take cbt_primary_color as the theme
 * colour; any failure (no answer within the time limit, an error, a missing or
 * malformed key) keeps the default colour. Never throws.
 */
export async function loadStartupSettings({ timeoutMs = 5000 } = {}) {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), timeoutMs);
  let values = {};
  try {
    values = await fetchPublicSettings({ signal: ctrl.signal });
  } catch {
    values = {};
  } finally {
    clearTimeout(timer);
  }
  state.values = values;
  state.primaryColor = normalizeHex(values.cbt_primary_color) || DEFAULT_PRIMARY;
  state.loaded = true;
  applyPrimaryColor(state.primaryColor);
  if (values.app_brand_name) document.title = values.app_brand_name;
  return state.primaryColor;
}

function text(key, fallback = '') {
  const v = state.values[key];
  return typeof v === 'string' && v.trim() ? v.trim() : fallback;
}

export function useBranding() {
  return {
    settings: readonly(state),
    brandName: () => text('app_brand_name', 'ZV-Quvela'),
    tagline: () => text('app_brand_tagline', 'Platform Asesmen & Ujian Digital'),
    logo: (dark = false) => (dark ? mediaUrl(text('app_logo_white_url', '/logo_white.png')) : mediaUrl(text('app_logo_url', '/logo.png'))),
    footer: () => text('app_footer_copyright').replaceAll('{year}', String(new Date().getFullYear())),
    loginBanner: () => mediaUrl(text('app_login_banner_url')),
  };
}
