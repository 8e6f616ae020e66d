// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import { sanitizeHtml } from './sanitize.js';

function dom(html) {
  const d = document.createElement('div');
  d.innerHTML = sanitizeHtml(html);
  return d;
}

describe('server HTML is sanitised', () => {
  test.each([
    ['<p>Soal <script>alert(1)</script>1</p>', 'script'],
    ['<img src="x.png" onerror="alert(1)">', 'img[onerror]'],
    ['<a href="javascript:alert(1)">x</a>', 'a[href^="javascript"]'],
    ['<iframe src="https://evil"></iframe>', 'iframe'],
    ['<style>body{display:none}</style><p>x</p>', 'style'],
    ['<form action="/x"><input name="a"></form>', 'form, input'],
    ['<p contenteditable="true">x</p>', '[contenteditable]'],
  ])('%s drops %s', (html, selector) => {
    expect(dom(html).querySelector(selector)).toBeNull();
  });

  test.each([
    ['<img src="uploads/banks/3/media/a.png">', 'img', '/uploads/banks/3/media/a.png'],
    ['<img src="storage/banks/3/a.png">', 'img', '/uploads/banks/3/a.png'],
    ['<img src="/uploads/a.png">', 'img', '/uploads/a.png'],
    ['<img src="data:image/png;base64,AAAA">', 'img', 'data:image/png;base64,AAAA'],
    ['<audio controls src="banks/1/media/s.mp3"></audio>', 'audio', '/uploads/banks/1/media/s.mp3'],
  ])('%s keeps %s with src %s', (html, selector, src) => {
    expect(dom(html).querySelector(selector).getAttribute('src')).toBe(src);
  });

  test('editor markup, tables and formulas stay', () => {
    const d = dom(
      '<ol><li data-list="ordered"><span class="ql-ui"></span>Satu</li></ol><table><tr><td colspan="2">$x^2$</td></tr></table><p class="ql-align-center"><strong>b</strong></p>',
    );
    expect(d.querySelector('li').getAttribute('data-list')).toBe('ordered');
    expect(d.querySelector('td').getAttribute('colspan')).toBe('2');
    expect(d.querySelector('td').textContent).toBe('$x^2$');
    expect(d.querySelector('p.ql-align-center strong')).not.toBeNull();
  });

  test('what the Word import keeps stays: marks, colours, readings, labels over a picture', () => {
    const d = dom(
      '<mark style="background-color:#ffff00">kuning</mark><span style="color:#ff0000">merah</span>' +
        '<ruby>私<rp>(</rp><rt>わたし</rt><rp>)</rp></ruby>' +
        '<span class="cbt-figure"><img src="/uploads/banks/1/media/p.png" class="cbt-img">' +
        '<span class="cbt-figure-label" style="margin-left:25%;margin-top:16.7%">P</span></span>',
    );
    expect(d.querySelector('mark').style.backgroundColor).toBe('rgb(255, 255, 0)');
    expect(d.querySelector('span').style.color).toBe('rgb(255, 0, 0)');
    expect(d.querySelector('ruby rt').textContent).toBe('わたし');
    expect(d.querySelectorAll('ruby rp')).toHaveLength(2);
    expect(d.querySelector('.cbt-figure > img.cbt-img')).not.toBeNull();
    expect(d.querySelector('.cbt-figure-label').style.marginLeft).toBe('25%');
  });

  test('links open in a new tab without access to this page', () => {
    const a = dom('<a href="https://example.org">x</a>').querySelector('a');
    expect(a.getAttribute('target')).toBe('_blank');
    expect(a.getAttribute('rel')).toBe('noopener noreferrer');
  });

  test.each([[''], [null], [undefined]])('empty input %j', (v) => {
    expect(sanitizeHtml(v)).toBe('');
  });
});
