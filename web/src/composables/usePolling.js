// Runs load once the component is mounted and again every ms milliseconds
// until it is unmounted (the monitoring panels refresh themselves this way).

import { onBeforeUnmount, onMounted } from 'vue';

export function usePolling(load, ms) {
  let timer = null;
  onMounted(() => {
    load();
    timer = setInterval(load, ms);
  });
  onBeforeUnmount(() => clearInterval(timer));
}
