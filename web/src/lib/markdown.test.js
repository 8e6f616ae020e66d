// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderMarkdown, stripActionBlocks } from './markdown.js';

describe('assistant Markdown', () => {
  it('renders the common forms and never raw HTML', () => {
    const cases = [
      ['**Token** baru: `AB12CD`', '<p><strong>Token</strong> baru: <code>AB12CD</code></p>'],
      ['- satu\n- dua', '<ul><li>satu</li><li>dua</li></ul>'],
      ['1. satu\n2. dua', '<ol><li>satu</li><li>dua</li></ol>'],
      ['## Langkah', '<h4>Langkah</h4>'],
      ['<img src=x onerror=alert(1)>', '<p>&lt;img src=x onerror=alert(1)&gt;</p>'],
      [
        '[Buka](/admin/monitoring) [luar](https://contoh.id)',
        '<p><a href="/admin/monitoring" target="_blank" rel="noopener noreferrer">Buka</a> [luar](https://contoh.id)</p>',
      ],
    ];
    for (const [md, html] of cases) expect(renderMarkdown(md)).toBe(html);
  });

  it('drops action blocks from what is shown', () => {
    const answer = 'Siap.\n```json:action\n{"action": "refresh_token", "parameters": {}}\n```';
    expect(stripActionBlocks(answer)).toBe('Siap.');
    expect(renderMarkdown(answer)).toBe('<p>Siap.</p>');
  });
});
