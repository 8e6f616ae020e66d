// The question editor's AI help: answer options and an explanation written
// by the caller's model for the question being edited. The results go into
// the form; nothing is stored until the teacher saves the question.

import { reactive } from 'vue';
import { generateExplanation, generateOptions } from '../../../api/ai.js';
import { labelsOf, newRow, plainText, isBlankHtml } from '../banks/questionModel.js';
import { optionLetter } from '../../../lib/questionTypes.js';

/** The model's options (a list of { text, is_correct, pair, score }) as answer rows of the type. */
export function rowsFromModel(list, type) {
  const labels = labelsOf(type);
  return (Array.isArray(list) ? list : [])
    .filter((o) => o && typeof o === 'object')
    .map((o) => {
      const text = String(o.text ?? o.option_text ?? '');
      const pair = String(o.pair ?? o.pair_text ?? '');
      if (labels) {
        const yes = o.is_correct === true || pair === labels[0];
        return newRow({ text, pair: yes ? labels[0] : labels[1], is_correct: yes });
      }
      if (type === 'matching') return newRow({ text, pair, is_correct: true });
      if (type === 'sorting') return newRow({ text, is_correct: true });
      if (type === 'weighted_choice') return newRow({ text, score: Number(o.score) || 0 });
      return newRow({ text, is_correct: Boolean(o.is_correct) });
    });
}

/** The options and the key of the form as plain text, for the explanation prompt. */
export function optionsAndKey(form) {
  const rows = form.options.filter((o) => !isBlankHtml(o.text) || !isBlankHtml(o.pair));
  const options = rows.map((o, i) => `${optionLetter(i)}. ${plainText(o.text)}${o.pair ? ` → ${plainText(o.pair)}` : ''}`).join('\n');
  let key = '';
  if (form.type === 'short_answer') key = form.answers.filter((a) => String(a).trim()).join(', ');
  else key = rows.flatMap((o, i) => (o.is_correct ? [optionLetter(i)] : [])).join(', ');
  return { options: ['short_answer', 'essay'].includes(form.type) ? '' : options, key };
}

export function useEditorAi(form) {
  const state = reactive({ options: false, explanation: false, error: '', errorDetail: '' });

  async function fillOptions() {
    state.error = '';
    state.errorDetail = '';
    if (isBlankHtml(form.content)) {
      state.error = 'Tulis pertanyaannya dahulu.';
      return;
    }
    state.options = true;
    try {
      const rows = rowsFromModel(await generateOptions(form.content, form.type), form.type);
      if (!rows.length) throw new Error('Model tidak menghasilkan opsi. Coba lagi.');
      form.options = rows;
    } catch (e) {
      state.error = e.message;
      state.errorDetail = e.detail || '';
    } finally {
      state.options = false;
    }
  }

  async function fillExplanation() {
    state.error = '';
    state.errorDetail = '';
    if (isBlankHtml(form.content)) {
      state.error = 'Tulis pertanyaannya dahulu.';
      return;
    }
    state.explanation = true;
    try {
      const { options, key } = optionsAndKey(form);
      form.explanation = await generateExplanation({ question: form.content, options, correctAnswer: key });
    } catch (e) {
      state.error = e.message;
      state.errorDetail = e.detail || '';
    } finally {
      state.explanation = false;
    }
  }

  return { state, fillOptions, fillExplanation };
}
