// Incremental reader of server-sent event streams (the assistant chat and the
// question generator). Text arrives in arbitrary chunks; blocks end at a blank
// line. Comment lines (": ping") and blocks without a data line are skipped.

export const STREAM_DONE = '[DONE]';

export function createEventStreamParser(onEvent) {
  let buffer = '';
  let eventName = '';
  let dataLines = [];
  let hasData = false;

  function dispatch() {
    if (hasData) onEvent({ event: eventName || 'message', data: dataLines.join('\n') });
    eventName = '';
    dataLines = [];
    hasData = false;
  }

  function line(l) {
    if (l === '') {
      dispatch();
      return;
    }
    if (l.startsWith(':')) return;
    const colon = l.indexOf(':');
    const field = colon === -1 ? l : l.slice(0, colon);
    let value = colon === -1 ? '' : l.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') eventName = value;
    else if (field === 'data') {
      dataLines.push(value);
      hasData = true;
    }
    // id and retry carry nothing the screens use.
  }

  return {
    push(chunk) {
      buffer += chunk;
      for (;;) {
        const m = /\r\n|\r|\n/.exec(buffer);
        if (!m) break;
        // A lone \r at the very end may be the first half of \r\n: wait for more.
        if (m[0] === '\r' && m.index === buffer.length - 1) break;
        line(buffer.slice(0, m.index));
        buffer = buffer.slice(m.index + m[0].length);
      }
    },
    end() {
      if (buffer !== '') {
        line(buffer.replace(/\r$/, ''));
        buffer = '';
      }
      dispatch();
    },
  };
}

function parseJSON(text) {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false, value: undefined };
  }
}

/**
 * Turns one raw event into what a screen acts on:
 *   { type: 'chunk', text } | { type: 'info', value } | { type: 'action', value }
 *   { type: 'error', message } | { type: 'detail', text } | { type: 'reset' } | { type: 'done' } | { type: 'ignored' }
 * `reset`: the text received so far came from a model that then failed; the
 * next model's answer follows from the start. `detail` (event error_detail,
 * just before `error`): the provider's own words behind the error sentence.
 */
export function interpretEvent({ event, data }) {
  if (event === 'done' || data === STREAM_DONE) return { type: 'done' };
  switch (event) {
    case 'reset':
      return { type: 'reset' };
    case 'error_detail':
      return { type: 'detail', text: data };
    case 'info':
    case 'model_info': {
      const j = parseJSON(data);
      return { type: 'info', event, value: j.ok ? j.value : data };
    }
    case 'action_result':
    case 'action': {
      const j = parseJSON(data);
      return { type: 'action', event, value: j.ok ? j.value : data };
    }
    case 'error': {
      const j = parseJSON(data);
      if (j.ok && j.value && typeof j.value === 'object' && typeof j.value.message === 'string') {
        return { type: 'error', message: j.value.message };
      }
      if (j.ok && typeof j.value === 'string') return { type: 'error', message: j.value };
      return { type: 'error', message: data };
    }
    case 'message': {
      const j = parseJSON(data);
      if (j.ok && typeof j.value === 'string') return { type: 'chunk', text: j.value };
      if (j.ok && j.value && typeof j.value === 'object' && typeof j.value.chunk === 'string') {
        return { type: 'chunk', text: j.value.chunk };
      }
      return { type: 'chunk', text: data };
    }
    default:
      return { type: 'ignored', event };
  }
}
