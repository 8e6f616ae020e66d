import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import { readFileSync } from 'node:fs';

const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8'));

// Subsets the schools need: Indonesian (latin, latin-ext) and Arabic texts.
const DROP_SUBSETS =
  /\/\* [^*]*?-(?:cyrillic-ext|cyrillic|greek-ext|greek|vietnamese|devanagari|math|symbols)-\d+-(?:normal|italic) \*\/\s*@font-face\s*\{[^}]*\}/g;
const WOFF_FALLBACK = /,\s*url\([^)]*\.woff\)\s*format\(['"]woff['"]\)/g;

/**
 * The client is embedded in the server binary, so every byte counts: keep the
 * font faces of the subsets above, in woff2 only (every supported browser,
 * Safe Exam Browser included, reads woff2).
 */
function slimFontsource() {
  return {
    name: 'zv-slim-fontsource',
    enforce: 'pre',
    transform(code, id) {
      if (!id.includes('@fontsource') || !/\.css(\?|$)/.test(id)) return null;
      return { code: code.replace(DROP_SUBSETS, '').replace(WOFF_FALLBACK, ''), map: null };
    },
  };
}

const apiTarget = process.env.ZV_API_URL || 'http://127.0.0.1:8080';

export default defineConfig({
  plugins: [vue(), slimFontsource()],
  define: {
    __APP_VERSION__: JSON.stringify(pkg.version),
  },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    sourcemap: false,
    chunkSizeWarningLimit: 2500,
    target: 'es2020',
  },
  server: {
    port: 5173,
    proxy: {
      '/api': { target: apiTarget, changeOrigin: false },
      '/uploads': { target: apiTarget },
      '/storage': { target: apiTarget },
    },
  },
  test: {
    include: ['src/**/*.test.js'],
    environment: 'node',
    // A fresh import of a screen's module graph can take seconds on a busy
    // two-core machine; the default 5 s made such tests fail for load alone.
    testTimeout: 30000,
  },
});
