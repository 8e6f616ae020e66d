// Fonts bundled with the client (no outside font service on a school LAN).
// Plus Jakarta Sans is the interface font; the others are offered for
// question content: Poppins, Lora, Comic Neue, JetBrains Mono, and Amiri and
// Scheherazade New for Arabic texts. A browser fetches a face only when a
// page uses it. vite.config.js keeps the latin, latin-ext and arabic subsets.
import '@fontsource/plus-jakarta-sans/400.css';
import '@fontsource/plus-jakarta-sans/500.css';
import '@fontsource/plus-jakarta-sans/600.css';
import '@fontsource/plus-jakarta-sans/700.css';
import '@fontsource/plus-jakarta-sans/800.css';
import '@fontsource/poppins/400.css';
import '@fontsource/poppins/600.css';
import '@fontsource/lora/400.css';
import '@fontsource/lora/700.css';
import '@fontsource/lora/400-italic.css';
import '@fontsource/comic-neue/400.css';
import '@fontsource/comic-neue/700.css';
import '@fontsource/jetbrains-mono/400.css';
import '@fontsource/amiri/400.css';
import '@fontsource/amiri/700.css';
import '@fontsource/scheherazade-new/400.css';
import '@fontsource/scheherazade-new/700.css';
