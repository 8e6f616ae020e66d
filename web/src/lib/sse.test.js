import { describe, expect, test } from 'vitest';
import { createEventStreamParser, interpretEvent } from './sse.js';

function parseAll(chunks) {
  const events = [];
  const p = createEventStreamParser((e) => events.push(e));
  chunks.forEach((c) => p.push(c));
  p.end();
  return events;
}

describe('event stream parser', () => {
  test.each([
    ['one message', ['data: hello\n\n'], [{ event: 'message', data: 'hello' }]],
    ['named event', ['event: info\ndata: {"model":"x"}\n\n'], [{ event: 'info', data: '{"model":"x"}' }]],
    ['data lines joined by line breaks', ['data: a\ndata: b\n\n'], [{ event: 'message', data: 'a\nb' }]],
    ['comment lines ignored', [': ping\n\n', 'data: x\n\n'], [{ event: 'message', data: 'x' }]],
    ['comment inside a block', ['event: message\n: ping\ndata: x\n\n'], [{ event: 'message', data: 'x' }]],
    ['block without data ignored', ['event: info\n\n', 'data: y\n\n'], [{ event: 'message', data: 'y' }]],
    ['event name does not leak to the next block', ['event: info\n\ndata: z\n\n'], [{ event: 'message', data: 'z' }]],
    ['CRLF line ends', ['event: done\r\ndata: {}\r\n\r\n'], [{ event: 'done', data: '{}' }]],
    ['CR split across chunks', ['data: a\r', '\ndata: b\r\n\r\n'], [{ event: 'message', data: 'a\nb' }]],
    [
      'split anywhere',
      ['da', 'ta: {"chu', 'nk":"Hal"}\n', '\nevent: mes', 'sage\ndata: "o"\n\n'],
      [
        { event: 'message', data: '{"chunk":"Hal"}' },
        { event: 'message', data: '"o"' },
      ],
    ],
    ['only one leading blank removed', ['data:  two\n\n'], [{ event: 'message', data: ' two' }]],
    ['no blank after the colon', ['data:x\n\n'], [{ event: 'message', data: 'x' }]],
    ['empty data line still counts', ['data:\n\n'], [{ event: 'message', data: '' }]],
    ['last block without a blank line', ['data: tail'], [{ event: 'message', data: 'tail' }]],
    ['id and retry ignored', ['id: 7\nretry: 100\ndata: q\n\n'], [{ event: 'message', data: 'q' }]],
    ['only pings', [': ping\n\n: ping\n\n'], []],
  ])('%s', (_name, chunks, expected) => {
    expect(parseAll(chunks)).toEqual(expected);
  });
});

describe('event meaning', () => {
  test.each([
    [
      { event: 'message', data: '"Halo"' },
      { type: 'chunk', text: 'Halo' },
    ],
    [
      { event: 'message', data: '{"chunk":"dunia"}' },
      { type: 'chunk', text: 'dunia' },
    ],
    [
      { event: 'message', data: 'teks biasa' },
      { type: 'chunk', text: 'teks biasa' },
    ],
    [
      { event: 'message', data: '{"other":1}' },
      { type: 'chunk', text: '{"other":1}' },
    ],
    [{ event: 'message', data: '[DONE]' }, { type: 'done' }],
    [{ event: 'done', data: '{}' }, { type: 'done' }],
    [
      { event: 'info', data: '{"model":"m"}' },
      { type: 'info', event: 'info', value: { model: 'm' } },
    ],
    [
      { event: 'model_info', data: '{"provider":"p"}' },
      { type: 'info', event: 'model_info', value: { provider: 'p' } },
    ],
    [
      { event: 'action_result', data: '{"ok":true}' },
      { type: 'action', event: 'action_result', value: { ok: true } },
    ],
    [
      { event: 'action', data: '{"name":"x"}' },
      { type: 'action', event: 'action', value: { name: 'x' } },
    ],
    [
      { event: 'error_detail', data: 'openai error: 429 {"error":"quota"}' },
      { type: 'detail', text: 'openai error: 429 {"error":"quota"}' },
    ],
    [
      { event: 'error', data: '{"message":"Kuota habis"}' },
      { type: 'error', message: 'Kuota habis' },
    ],
    [
      { event: 'error', data: 'provider down' },
      { type: 'error', message: 'provider down' },
    ],
    [{ event: 'reset', data: '{}' }, { type: 'reset' }],
    [
      { event: 'unknown', data: 'x' },
      { type: 'ignored', event: 'unknown' },
    ],
  ])('%j', (raw, expected) => {
    expect(interpretEvent(raw)).toEqual(expected);
  });
});
