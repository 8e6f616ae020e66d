// MathJax 3 bundled with the client: TeX and MathML input, SVG output with a
// global font cache. Loaded on demand by math.js.

import { mathjax } from 'mathjax-full/js/mathjax.js';
import { TeX } from 'mathjax-full/js/input/tex.js';
import { MathML } from 'mathjax-full/js/input/mathml.js';
import { SVG } from 'mathjax-full/js/output/svg.js';
import { browserAdaptor } from 'mathjax-full/js/adaptors/browserAdaptor.js';
import { RegisterHTMLHandler } from 'mathjax-full/js/handlers/html.js';
import 'mathjax-full/js/input/tex/base/BaseConfiguration.js';
import 'mathjax-full/js/input/tex/ams/AmsConfiguration.js';
import 'mathjax-full/js/input/tex/newcommand/NewcommandConfiguration.js';
import 'mathjax-full/js/input/tex/noundefined/NoUndefinedConfiguration.js';
import 'mathjax-full/js/input/tex/noerrors/NoErrorsConfiguration.js';
import 'mathjax-full/js/input/tex/boldsymbol/BoldsymbolConfiguration.js';
import 'mathjax-full/js/input/tex/cancel/CancelConfiguration.js';
import 'mathjax-full/js/input/tex/color/ColorConfiguration.js';
import 'mathjax-full/js/input/tex/enclose/EncloseConfiguration.js';
import 'mathjax-full/js/input/tex/mhchem/MhchemConfiguration.js';
import 'mathjax-full/js/input/tex/textmacros/TextMacrosConfiguration.js';
import 'mathjax-full/js/input/tex/gensymb/GensymbConfiguration.js';
import 'mathjax-full/js/input/tex/upgreek/UpgreekConfiguration.js';
import 'mathjax-full/js/input/tex/unicode/UnicodeConfiguration.js';

export const DELIMITERS = Object.freeze({
  inlineMath: [
    ['$', '$'],
    ['\\(', '\\)'],
  ],
  displayMath: [
    ['$$', '$$'],
    ['\\[', '\\]'],
  ],
});

const PACKAGES = [
  'base',
  'ams',
  'newcommand',
  'noundefined',
  'noerrors',
  'boldsymbol',
  'cancel',
  'color',
  'enclose',
  'mhchem',
  'textmacros',
  'gensymb',
  'upgreek',
  'unicode',
];

RegisterHTMLHandler(browserAdaptor());

const doc = mathjax.document(document, {
  InputJax: [
    new TeX({
      packages: PACKAGES,
      inlineMath: DELIMITERS.inlineMath,
      displayMath: DELIMITERS.displayMath,
      processEscapes: true,
    }),
    new MathML(),
  ],
  OutputJax: new SVG({ fontCache: 'global' }),
});

/** Typeset the math inside the given elements (again, after their content changed). */
export function typeset(elements) {
  // Forget earlier items (their nodes may be gone after a re-render); formulas
  // already shown are SVG now and are not found again.
  doc.clear();
  doc.options.elements = elements;
  doc.render();
}
