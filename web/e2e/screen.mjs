// Checks of what the screen shows, shared by the browser tests.

/**
 * Fails when something else (a notice, a bar, a dialog) lies over the centre
 * of the element: outcomes must leave controls and what they name free. An
 * element outside the window is first scrolled to its middle.
 */
export async function assertNotCovered(t, locator, what) {
  await locator.waitFor();
  const over = await locator.evaluate((el) => {
    const centre = () => {
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, empty: !r.width || !r.height };
    };
    let c = centre();
    if (c.x < 0 || c.y < 0 || c.x >= window.innerWidth || c.y >= window.innerHeight) {
      el.scrollIntoView({ block: 'center', inline: 'center' });
      c = centre();
    }
    if (c.empty) return 'nothing on the screen';
    const top = document.elementFromPoint(c.x, c.y);
    if (!top) return 'outside the window';
    if (top === el || el.contains(top)) return '';
    return top.outerHTML.slice(0, 160);
  });
  t.assert.equal(over, '', `${what} is covered by ${over}`);
}
