// Every piece of HTML that comes from the server (question texts, passages,
// options, settings texts) is shown through this sanitiser, never as raw
// v-html. Scripts, event handlers, frames and javascript: URLs are dropped;
// formatting from the question editor, tables, images, audio, video and
// MathML stay. Relative media paths are turned into /uploads/ URLs.

import DOMPurify from 'dompurify';
import { mediaUrl } from './media.js';

const MEDIA_TAGS = new Set(['IMG', 'AUDIO', 'VIDEO', 'SOURCE']);
const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:/i;

let purifier = null;

function instance() {
  if (purifier) return purifier;
  purifier = DOMPurify(window);
  purifier.addHook('afterSanitizeAttributes', (node) => {
    if (MEDIA_TAGS.has(node.nodeName) && node.hasAttribute('src')) {
      const src = node.getAttribute('src');
      if (src && !HAS_SCHEME.test(src) && !src.startsWith('//')) node.setAttribute('src', mediaUrl(src));
    }
    if (node.nodeName === 'A' && node.hasAttribute('href')) {
      node.setAttribute('target', '_blank');
      node.setAttribute('rel', 'noopener noreferrer');
    }
  });
  return purifier;
}

const CONFIG = {
  ADD_TAGS: ['audio', 'video', 'source'],
  ADD_ATTR: ['controls', 'data-list', 'target', 'colspan', 'rowspan', 'preload'],
  FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select'],
  FORBID_ATTR: ['contenteditable', 'autofocus'],
};

export function sanitizeHtml(html) {
  if (html === null || html === undefined || html === '') return '';
  return instance().sanitize(String(html), CONFIG);
}
