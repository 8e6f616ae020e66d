// Exams for the browser tests: a bank with the given questions, a running
// schedule over it and a started session of the e2e student, written straight
// into the test database (or only the schedule, for a test that starts the
// exam as a student does, from the dashboard); and the student's way into
// the runner.

import { sql, quote as q } from './db.mjs';

let serial = 0;
export function unique(prefix) {
  serial += 1;
  return `${prefix}${Date.now().toString(36)}${serial}`;
}

export function studentId(t) {
  return sql(`SELECT id FROM students WHERE student_id = ${q(t.env.studentCode)}`);
}

// A schedule over a new bank with the given questions; see exam().
function scheduleRows(t, questions, opts) {
  const code = unique('E2E');
  const bank = sql(
    `INSERT INTO question_banks (owner_id, code, title, slug, complex_scoring_mode, question_config)
     VALUES ((SELECT min(id) FROM users), ${q(code)}, ${q(code)}, ${q(code)}, ${q(opts.complexMode || 'strict')}, '{}') RETURNING id`,
  );
  const ids = [];
  for (const item of questions) {
    const id = sql(
      `INSERT INTO questions (bank_id, type, content, weight, answer_key, explanation)
       VALUES (${bank}, ${q(item.type)}, ${q(item.content)}, ${item.weight ?? 1}, ${q(JSON.stringify(item.key || []))}::jsonb,
               'Pembahasan ${item.type}') RETURNING id`,
    );
    ids.push(Number(id));
    for (const o of item.options || []) {
      sql(
        `INSERT INTO question_options (question_id, option_text, pair_text, is_correct, score)
         VALUES (${id}, ${q(o.text)}, ${q(o.pair || '')}, ${o.correct ? 'true' : 'false'}, ${o.score ?? 0})`,
      );
    }
  }
  const made = sql(
    `INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes, show_result, show_explanation,
       is_active, prevent_cheating, must_answer_all, require_logout_code, random_questions, random_options, created_by_id)
     VALUES (${q(opts.title || `Ujian ${code}`)}, now() - interval '1 hour', now() + interval '3 hours',
       ${opts.duration ?? 60}, true, true, ${opts.active ? 'true' : 'false'}, ${opts.preventCheating ? 'true' : 'false'},
       ${opts.mustAnswerAll ? 'true' : 'false'}, ${opts.logoutCode ? 'true' : 'false'}, false, false,
       (SELECT min(id) FROM users)) RETURNING id`,
  );
  sql(`INSERT INTO schedule_banks (schedule_id, bank_id, sequence) VALUES (${made}, ${bank}, 1)`);
  return { schedule: Number(made), bank: Number(bank), questions: ids };
}

/**
 * A schedule over a new bank with the given questions (as exam() takes
 * them), on the e2e student's dashboard: through his class, or, without one,
 * as a schedule for single students that names him. No session: the test
 * starts the exam from the dashboard's card, as a student does. Returns
 * { schedule, bank, questions }.
 */
export function schedule(t, questions, opts = {}) {
  const made = scheduleRows(t, questions, opts);
  const group = sql(`SELECT COALESCE(group_id::text, '') FROM students WHERE id = ${studentId(t)}`);
  if (group) {
    sql(`INSERT INTO schedule_groups (schedule_id, group_id) VALUES (${made.schedule}, ${group})`);
  } else {
    sql(`UPDATE schedules SET target_type = 'student' WHERE id = ${made.schedule}`);
    sql(`INSERT INTO exam_participants (schedule_id, student_id, status, created_at) VALUES (${made.schedule}, ${studentId(t)}, 'not_started', now())`);
  }
  return made;
}

/**
 * A schedule over a new bank with the given questions ({ type, content,
 * weight, key, options: [{ text, pair, correct, score }] }), and a started
 * session of the e2e student whose questions the first load draws. Returns
 * { schedule, session, bank, questions: [ids in the given order] }.
 */
export function exam(t, questions, opts = {}) {
  const made = scheduleRows(t, questions, opts);
  if (opts.participant) {
    sql(`INSERT INTO exam_participants (schedule_id, student_id, status, created_at) VALUES (${made.schedule}, ${studentId(t)}, 'not_started', now())`);
  }
  const session = sql(
    `INSERT INTO exam_sessions (schedule_id, student_id, status, started_at, device_id, user_agent)
     VALUES (${made.schedule}, ${studentId(t)}, 'ongoing', now() - interval '${opts.startedSecondsAgo ?? 0} seconds',
             ${q(opts.deviceId || '')}, ${q(opts.userAgent || '')})
     RETURNING id`,
  );
  return { ...made, session: Number(session) };
}

/** The student logs in on `page` (the test's own page by default). */
export async function studentLogin(t, page = t.page) {
  await page.goto(t.url('/student/login'));
  await page.locator('input[name=student_id]').fill(t.env.studentCode);
  await page.locator('input[name=password]').fill(t.env.studentPassword);
  await page.getByRole('button', { name: 'Masuk', exact: true }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/student/dashboard');
}

export async function openRunner(t, session, page = t.page) {
  await page.goto(t.url(`/student/exam/${session}/runner`));
  await page.getByTestId('question').waitFor();
}

/** The stored answers object of a session. */
export function storedAnswers(session) {
  return JSON.parse(sql(`SELECT answers::text FROM exam_sessions WHERE id = ${session}`));
}

/** How far the page reaches past its viewport sideways, in CSS pixels (0 when it does not). */
export function sidewaysOverflow(page) {
  return page.evaluate(() => {
    const doc = document.documentElement;
    return Math.max(0, doc.scrollWidth - window.innerWidth, document.body.scrollWidth - window.innerWidth);
  });
}

/** The elements that stick out of the viewport on the right, for a failure message. */
export function overflowingElements(page) {
  return page.evaluate(() => {
    const width = window.innerWidth;
    const out = [];
    for (const el of document.querySelectorAll('body *')) {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.right > width + 0.5) {
        out.push(`${el.tagName.toLowerCase()}.${[...el.classList].join('.')} ${Math.round(r.right)}`);
        if (out.length >= 8) break;
      }
    }
    return out;
  });
}
