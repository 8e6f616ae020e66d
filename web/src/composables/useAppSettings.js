// What the application reads before its first screen: the public settings
// (exam texts and rules) and the school's branding record (name, tagline,
// colours, logos, favicon, login banner, footer, badge, assistant persona).

import { reactive, readonly } from 'vue';
import { fetchPublicSettings } from '../api/settings.js';
import { fetchPublicBranding } from '../api/branding.js';
import { DEFAULT_PRIMARY, normalizeHex, colorScale } from '../lib/color.js';
import { mediaUrl } from '../lib/media.js';
import { DEFAULT_BRANDING, brandingFrom, footerText, logoFor } from '../lib/branding.js';

const state = reactive({
  loaded: false,
  primaryColor: DEFAULT_PRIMARY,
  values: {},
  branding: { ...DEFAULT_BRANDING },
});

/** Apply the colour scale to the page. */
export function applyPrimaryColor(color, root = document.documentElement) {
  const vars = colorScale(color);
  for (const [k, v] of Object.entries(vars)) root.style.setProperty(k, v);
  return vars['--primary'];
}

/** The browser tab's icon. */
function applyFavicon(url) {
  if (typeof document === 'undefined' || !url) return;
  let link = document.querySelector('link[rel~="icon"]');
  if (!link) {
    link = document.createElement('link');
    link.rel = 'icon';
    document.head.appendChild(link);
  }
  link.removeAttribute('type');
  link.href = mediaUrl(url);
}

/** Take a branding record as the one the application shows. */
export function applyBranding(record) {
  state.branding = brandingFrom(record);
  state.primaryColor = normalizeHex(state.branding.primary_color) || DEFAULT_PRIMARY;
  applyPrimaryColor(state.primaryColor);
  applyFavicon(state.branding.favicon_url);
  // The page's own title stays in front of the brand (see the router).
  const sep = ' · ';
  const at = document.title.lastIndexOf(sep);
  document.title = at >= 0 ? document.title.slice(0, at + sep.length) + state.branding.brand_name : state.branding.brand_name;
}

async function withTimeout(load, timeoutMs) {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), timeoutMs);
  try {
    return await load({ signal: ctrl.signal });
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Read GET /api/public/settings and GET /api/public/branding together; a
 * failure of either (no answer within the time limit, an error) keeps the
 * defaults of what it would have given. Never throws.
 */
export async function loadStartupSettings({ timeoutMs = 5000 } = {}) {
  const [values, branding] = await Promise.allSettled([withTimeout(fetchPublicSettings, timeoutMs), withTimeout(fetchPublicBranding, timeoutMs)]);
  state.values = values.status === 'fulfilled' ? values.value : {};
  // Without the record, the colour the settings carry still applies.
  const record = branding.status === 'fulfilled' && branding.value ? branding.value : { primary_color: state.values.cbt_primary_color || DEFAULT_PRIMARY };
  applyBranding(record);
  state.loaded = true;
  return state.primaryColor;
}

/** Read the branding record again (after a save on the settings screen). */
export async function reloadBranding() {
  try {
    applyBranding(await fetchPublicBranding());
  } catch {
    // The record shown stays.
  }
}

export function useBranding() {
  const b = () => state.branding;
  return {
    settings: readonly(state),
    brandName: () => b().brand_name,
    tagline: () => b().brand_tagline,
    logo: (dark = false) => mediaUrl(logoFor(b(), dark)),
    footer: () => footerText(b().footer_copyright),
    loginBanner: () => mediaUrl(b().login_banner_url),
    showBadge: () => !b().hide_badge,
    copilotName: () => b().copilot_name,
    copilotAvatar: () => mediaUrl(b().copilot_avatar_url),
    copilotGreeting: () => b().copilot_greeting,
    schoolName: () => b().school_name,
  };
}
