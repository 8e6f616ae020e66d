// Colours and guide lines of the charts, taken from the page's theme.

/** Read a CSS custom property of the page, or the fallback. */
export function cssVar(name, fallback, root = typeof document !== 'undefined' ? document.documentElement : null) {
  if (!root || typeof getComputedStyle === 'undefined') return fallback;
  const v = getComputedStyle(root).getPropertyValue(name).trim();
  return v || fallback;
}

export function themeColours() {
  return {
    primary: cssVar('--primary-500', '#4338ca'),
    primarySoft: cssVar('--primary-300', '#a39de6'),
    text: cssVar('--text-2', '#475569'),
    grid: cssVar('--border', '#e2e8f0'),
    success: cssVar('--success', '#15803d'),
    warning: cssVar('--warning', '#b45309'),
    danger: cssVar('--danger', '#dc2626'),
    info: cssVar('--info', '#0369a1'),
  };
}

/**
 * Guide lines drawn over a chart: options.plugins.guides = { x: [{ value,
 * label, colour }], y: [...] }. Values are in the axis' own units (for a
 * category axis the index, fractions allowed).
 */
export const guideLinesPlugin = {
  id: 'guides',
  afterDatasetsDraw(chart, _args, opts) {
    const { ctx, chartArea, scales } = chart;
    if (!opts || !chartArea) return;
    ctx.save();
    ctx.lineWidth = 1.5;
    ctx.font = '11px sans-serif';
    for (const g of opts.x || []) {
      const px = scales.x?.getPixelForValue(g.value);
      if (!Number.isFinite(px) || px < chartArea.left - 1 || px > chartArea.right + 1) continue;
      ctx.strokeStyle = g.colour || '#dc2626';
      ctx.fillStyle = g.colour || '#dc2626';
      ctx.setLineDash(g.dash || [6, 4]);
      ctx.beginPath();
      ctx.moveTo(px, chartArea.top);
      ctx.lineTo(px, chartArea.bottom);
      ctx.stroke();
      if (g.label) ctx.fillText(g.label, px + 4, chartArea.top + 12);
    }
    (opts.y || []).forEach((g, i) => {
      const py = scales.y?.getPixelForValue(g.value);
      if (!Number.isFinite(py) || py < chartArea.top - 1 || py > chartArea.bottom + 1) return;
      ctx.strokeStyle = g.colour || '#64748b';
      ctx.fillStyle = g.colour || '#64748b';
      ctx.setLineDash(g.dash || [4, 4]);
      ctx.beginPath();
      ctx.moveTo(chartArea.left, py);
      ctx.lineTo(chartArea.right, py);
      ctx.stroke();
      // Neighbouring lines can be close: their labels step along the line.
      if (g.label) ctx.fillText(g.label, chartArea.right - (i + 1) * (ctx.measureText(g.label).width + 8), py - 4);
    });
    ctx.restore();
  },
};
