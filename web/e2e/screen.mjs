// Checks of what the screen shows, shared by the browser tests.

/**
 * Fails when something else (a notice, a bar, a dialog) lies over the centre
 * of the element, or of each of its lines when its text wraps: outcomes must
 * leave controls and what they name free. An element outside the window is
 * first scrolled to its middle.
 */
export async function assertNotCovered(t, locator, what) {
  await locator.waitFor();
  const over = await locator.evaluate((el) => {
    const centres = () => [...el.getClientRects()].filter((r) => r.width && r.height).map((r) => ({ x: r.left + r.width / 2, y: r.top + r.height / 2 }));
    const outside = (c) => c.x < 0 || c.y < 0 || c.x >= window.innerWidth || c.y >= window.innerHeight;
    let points = centres();
    if (points.some(outside)) {
      el.scrollIntoView({ block: 'center', inline: 'center' });
      points = centres();
    }
    if (!points.length) return 'nothing: it is not on the screen';
    for (const c of points) {
      const top = document.elementFromPoint(c.x, c.y);
      if (!top) return 'the window edge';
      if (top !== el && !el.contains(top)) return top.outerHTML.slice(0, 160);
    }
    return '';
  });
  t.assert.equal(over, '', `${what} is covered by ${over}`);
}
