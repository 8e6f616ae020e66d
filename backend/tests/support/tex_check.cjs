// Reads TeX formulas (one a line, without delimiters) from standard input and
// converts each with the client's bundled MathJax, printing "ok" or the
// error MathJax gives, one line each.
//
//   node tex_check.cjs <web folder> [--mml] < formulas.txt
//
// With --mml, "ok" is followed by a blank and the MathML MathJax made, on
// one line (what a test checks of the formula's shape: rows, boxes, text).
//
// The packages are the client's (web/src/lib/mathjax-engine.js) except
// noerrors and noundefined: there a broken formula or an unknown command
// would only show as its source text or in red, here it is an error.
const path = require('path');
const readline = require('readline');

const req = require('module').createRequire(path.join(process.argv[2], 'package.json'));
const { mathjax } = req('mathjax-full/js/mathjax.js');
const { TeX } = req('mathjax-full/js/input/tex.js');
const { liteAdaptor } = req('mathjax-full/js/adaptors/liteAdaptor.js');
const { RegisterHTMLHandler } = req('mathjax-full/js/handlers/html.js');
const { STATE } = req('mathjax-full/js/core/MathItem.js');
const { SerializedMmlVisitor } = req('mathjax-full/js/core/MmlTree/SerializedMmlVisitor.js');

const PACKAGES = {
  base: 'base/BaseConfiguration.js',
  ams: 'ams/AmsConfiguration.js',
  newcommand: 'newcommand/NewcommandConfiguration.js',
  boldsymbol: 'boldsymbol/BoldsymbolConfiguration.js',
  cancel: 'cancel/CancelConfiguration.js',
  color: 'color/ColorConfiguration.js',
  enclose: 'enclose/EncloseConfiguration.js',
  mhchem: 'mhchem/MhchemConfiguration.js',
  textmacros: 'textmacros/TextMacrosConfiguration.js',
  gensymb: 'gensymb/GensymbConfiguration.js',
  upgreek: 'upgreek/UpgreekConfiguration.js',
  unicode: 'unicode/UnicodeConfiguration.js',
};
for (const file of Object.values(PACKAGES)) req(`mathjax-full/js/input/tex/${file}`);

RegisterHTMLHandler(liteAdaptor());
const doc = mathjax.document('', { InputJax: new TeX({ packages: Object.keys(PACKAGES) }) });
const visitor = new SerializedMmlVisitor();
const withMml = process.argv[3] === '--mml';

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  try {
    const mml = visitor.visitTree(doc.convert(line, { display: false, end: STATE.CONVERT }));
    const error = /<merror[^>]*>[\s\S]*?<mtext[^>]*>([\s\S]*?)<\/mtext>/.exec(mml);
    if (error) console.log(`error: ${error[1]}`);
    else console.log(withMml ? `ok ${mml.replace(/\s*\n\s*/g, '')}` : 'ok');
  } catch (e) {
    console.log(`error: ${e.message}`);
  }
});
