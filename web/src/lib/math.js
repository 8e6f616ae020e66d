// Formula rendering. Question texts carry TeX between $…$ or \(…\) (inline)
// and $$…$$ or \[…\] (display), or MathML. The renderer is large, so it is
// loaded the first time a screen shows a formula, and each screen typesets
// its own content after it renders (nothing is typeset at start-up).

const MATH_HINT = /\$|\\\(|\\\[|<math[\s>]/;

let engine = null;

function loadEngine() {
  if (!engine) engine = import('./mathjax-engine.js');
  return engine;
}

/** Whether a text may contain a formula (a cheap test before loading the renderer). */
export function mayContainMath(text) {
  return MATH_HINT.test(String(text || ''));
}

/**
 * Typeset the formulas inside the given elements. Elements without a formula
 * cost nothing; a rendering failure leaves the TeX source visible.
 */
export async function typesetMath(elements) {
  const list = (Array.isArray(elements) ? elements : [elements]).filter(Boolean);
  const targets = list.filter((el) => mayContainMath(el.innerHTML));
  if (targets.length === 0) return;
  try {
    const { typeset } = await loadEngine();
    // A screen may have gone while the renderer loaded; detached content is not measured.
    const shown = targets.filter((el) => el.isConnected);
    if (shown.length) typeset(shown);
  } catch (e) {
    console.warn('Rumus tidak dapat ditampilkan:', e);
  }
}
