// Watches the exam page for what a schedule with prevent_cheating reports:
// leaving the tab or window, leaving full screen, opening the developer tools,
// copying and pasting. Each kind is reported at most once per `gapMs`.
//
// A page that unloads (a reload, or leaving the page) reports nothing while it
// goes: `onLeave` is called instead, and the runner tells a reload (no
// violation) from leaving (a violation) when the page is opened again.

export const VIOLATIONS = Object.freeze({
  tabBlur: 'tab_blur',
  fullscreenExit: 'fullscreen_exit',
  devTools: 'dev_tools',
  copyPaste: 'copy_paste',
});

const DEVTOOLS_KEYS = new Set(['I', 'J', 'C']);

/** Whether a key press opens the developer tools or the page source. */
export function isDevToolsKey(e) {
  const key = String(e.key || '').toUpperCase();
  if (key === 'F12') return true;
  const mod = e.ctrlKey || e.metaKey;
  if (mod && e.shiftKey && DEVTOOLS_KEYS.has(key)) return true;
  if (mod && key === 'U') return true;
  return false;
}

/**
 * Installs the listeners on `win` (window) and its document; `report(type)` is
 * called for each violation. Returns a function that removes them.
 */
export function installExamGuard(report, { win = window, gapMs = 1500, now = () => Date.now(), onLeave = () => {} } = {}) {
  const doc = win.document;
  const last = {};
  let unloading = false;
  const send = (type) => {
    if (unloading) return;
    const t = now();
    if (last[type] !== undefined && t - last[type] < gapMs) return;
    last[type] = t;
    report(type);
  };
  let wasFullscreen = Boolean(doc.fullscreenElement);

  const onVisibility = () => {
    if (doc.visibilityState === 'hidden') send(VIOLATIONS.tabBlur);
  };
  const onBlur = () => send(VIOLATIONS.tabBlur);
  const onFullscreen = () => {
    const now = Boolean(doc.fullscreenElement);
    if (wasFullscreen && !now) send(VIOLATIONS.fullscreenExit);
    wasFullscreen = now;
  };
  const onKey = (e) => {
    if (isDevToolsKey(e)) {
      e.preventDefault();
      send(VIOLATIONS.devTools);
    }
  };
  const onClipboard = (e) => {
    e.preventDefault();
    send(VIOLATIONS.copyPaste);
  };
  const onContextMenu = (e) => e.preventDefault();
  const onUnload = () => {
    if (!unloading) onLeave();
    unloading = true;
  };
  // A page restored from the back-forward cache was left and is back: that
  // counts as leaving the page.
  const onShow = (e) => {
    if (!e.persisted) return;
    unloading = false;
    send(VIOLATIONS.tabBlur);
  };

  doc.addEventListener('visibilitychange', onVisibility);
  win.addEventListener('blur', onBlur);
  doc.addEventListener('fullscreenchange', onFullscreen);
  win.addEventListener('keydown', onKey, true);
  for (const ev of ['copy', 'cut', 'paste']) doc.addEventListener(ev, onClipboard, true);
  doc.addEventListener('contextmenu', onContextMenu);
  win.addEventListener('beforeunload', onUnload);
  win.addEventListener('pagehide', onUnload);
  win.addEventListener('pageshow', onShow);

  return () => {
    doc.removeEventListener('visibilitychange', onVisibility);
    win.removeEventListener('blur', onBlur);
    doc.removeEventListener('fullscreenchange', onFullscreen);
    win.removeEventListener('keydown', onKey, true);
    for (const ev of ['copy', 'cut', 'paste']) doc.removeEventListener(ev, onClipboard, true);
    doc.removeEventListener('contextmenu', onContextMenu);
    win.removeEventListener('beforeunload', onUnload);
    win.removeEventListener('pagehide', onUnload);
    win.removeEventListener('pageshow', onShow);
  };
}

/** How this page was opened: 'reload', 'navigate', 'back_forward' or '' when unknown. */
export function navigationType(perf = globalThis.performance) {
  try {
    return perf?.getEntriesByType?.('navigation')?.[0]?.type || '';
  } catch {
    return '';
  }
}
