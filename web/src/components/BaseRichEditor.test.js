// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import BaseRichEditor from './BaseRichEditor.vue';

// jsdom lays nothing out; the editor scrolls the caret into view after a change.
beforeAll(() => {
  const rect = { top: 0, bottom: 0, left: 0, right: 0, width: 0, height: 0, x: 0, y: 0, toJSON: () => ({}) };
  Range.prototype.getBoundingClientRect = () => rect;
  Range.prototype.getClientRects = () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] });
});

afterEach(() => {
  document.body.innerHTML = '';
});

function host(html) {
  const w = mount(BaseRichEditor, {
    props: { modelValue: html, label: 'Pertanyaan', preview: 'never', 'onUpdate:modelValue': (v) => w.setProps({ modelValue: v }) },
    attachTo: document.body,
  });
  return w;
}

async function openFormula(w, tex, display = false) {
  await w
    .findAll('button')
    .find((b) => b.text().includes('Rumus'))
    .trigger('click');
  await w.find('textarea[aria-label="Rumus (TeX)"]').setValue(tex);
  if (display) await w.find('.rte-check input').setValue(true);
  await w
    .findAll('button')
    .find((b) => b.text() === 'Sisipkan rumus')
    .trigger('click');
  await flushPromises();
}

describe('BaseRichEditor', () => {
  test('loading HTML it cannot represent sends nothing back until the user edits', async () => {
    const w = host('<p>Dengarkan:</p><audio controls src="/uploads/banks/1/media/a.mp3"></audio>');
    await flushPromises();
    expect(w.emitted('update:modelValue')).toBeUndefined();
    w.unmount();
  });

  test('formulas go in as text in the inline and display delimiters, "<" included', async () => {
    const w = host('');
    await flushPromises();
    await openFormula(w, 'a<b');
    expect(w.emitted('update:modelValue').at(-1)[0]).toBe('<p>\\(a&lt;b\\)</p>');
    await openFormula(w, 'x^2', true);
    expect(w.emitted('update:modelValue').at(-1)[0]).toContain('<p>\\[x^2\\]</p>');
    w.unmount();
  });

  test('an image address must be http(s) or a path', async () => {
    const w = host('');
    await flushPromises();
    await w
      .findAll('button')
      .find((b) => b.text() === 'Gambar')
      .trigger('click');
    await w.find('input[aria-label="Alamat gambar"]').setValue('javascript:alert(1)');
    await w
      .findAll('button')
      .find((b) => b.text() === 'Sisipkan')
      .trigger('click');
    expect(w.find('.rte-error').text()).toContain('Alamat gambar tidak valid');
    expect(w.emitted('update:modelValue')).toBeUndefined();
    await w.find('input[aria-label="Alamat gambar"]').setValue('/uploads/banks/1/media/peta.png');
    await w
      .findAll('button')
      .find((b) => b.text() === 'Sisipkan')
      .trigger('click');
    await flushPromises();
    expect(w.emitted('update:modelValue').at(-1)[0]).toContain('<p><img src="/uploads/banks/1/media/peta.png"');
    w.unmount();
  });

  test('marks, colours, readings and labelled pictures of a Word import stay when the text is edited', async () => {
    const figure =
      '<span class="cbt-figure"><img src="/uploads/banks/1/media/peta.png" class="cbt-img">' +
      '<span class="cbt-figure-label" style="margin-left:25%; margin-top:16.7%">P</span></span>';
    const w = host(
      '<p>Lafaz <mark style="background-color:#ffff00">kuning</mark> dan <span style="color:#ff0000">merah</span> ' +
        '<ruby>私<rp>(</rp><rt>わたし</rt><rp>)</rp></ruby></p><p>' +
        figure +
        '</p>',
    );
    await flushPromises();
    expect(w.find('.rte-area mark').exists()).toBe(true);
    expect(w.find('.rte-area rt').text()).toBe('わたし');
    await openFormula(w, 'x');
    const html = w.emitted('update:modelValue').at(-1)[0];
    expect(html).toContain('<mark style="background-color: rgb(255, 255, 0);">kuning</mark>');
    expect(html).toContain('<span style="color: rgb(255, 0, 0);">merah</span>');
    expect(html).toContain('<ruby>私<rp>(</rp><rt>わたし</rt><rp>)</rp></ruby>');
    expect(html).toContain(`<p>${figure}</p>`);
    w.unmount();
  });

  test('an uploaded picture stands in a paragraph of its own, not inside the text', async () => {
    const w = mount(BaseRichEditor, {
      props: {
        modelValue: '<p>Perhatikan gambar berikut.</p>',
        label: 'Pertanyaan',
        preview: 'never',
        upload: async () => '/uploads/banks/1/media/grafik.png',
        'onUpdate:modelValue': (v) => w.setProps({ modelValue: v }),
      },
      attachTo: document.body,
    });
    await flushPromises();
    await w
      .findAll('button')
      .find((b) => b.text() === 'Gambar')
      .trigger('click');
    const input = w.find('input[type="file"]');
    Object.defineProperty(input.element, 'files', { value: [new File(['x'], 'grafik.png', { type: 'image/png' })] });
    await input.trigger('change');
    await flushPromises();
    const html = w.emitted('update:modelValue').at(-1)[0];
    expect(html).toContain('<p><img src="/uploads/banks/1/media/grafik.png"');
    expect(html).toContain('<p>Perhatikan gambar berikut.</p>');
    w.unmount();
  });
});
