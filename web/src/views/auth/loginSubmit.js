// The submit of a login form: checks the fields, signs in, and on failure
// shows the screen's own sentence and empties the password.
import { ref } from 'vue';
import { loginFailureText } from './loginFailure.js';

export function useLoginSubmit({ form, check, login, wrongCredentials }) {
  const failure = ref('');
  const busy = ref(false);

  async function submit() {
    failure.value = '';
    if (!check()) return;
    busy.value = true;
    try {
      await login();
    } catch (e) {
      failure.value = loginFailureText(e, wrongCredentials);
      form.password = '';
    } finally {
      busy.value = false;
    }
  }

  return { failure, busy, submit };
}
