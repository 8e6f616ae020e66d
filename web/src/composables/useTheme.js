// Light or dark pages, switched by the user and remembered in cbt_theme.

import { ref } from 'vue';
import { KEYS, getItem, setItem } from '../lib/storage.js';

const theme = ref(getItem(KEYS.theme) === 'dark' ? 'dark' : 'light');

export function applyTheme(value = theme.value) {
  document.documentElement.dataset.theme = value;
  document.documentElement.style.colorScheme = value;
}

export function useTheme() {
  function setTheme(value) {
    theme.value = value === 'dark' ? 'dark' : 'light';
    setItem(KEYS.theme, theme.value);
    applyTheme();
  }
  return {
    theme,
    setTheme,
    toggleTheme: () => setTheme(theme.value === 'dark' ? 'light' : 'dark'),
  };
}
