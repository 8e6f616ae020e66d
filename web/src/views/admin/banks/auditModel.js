// The rule audit as the panel shows it: findings grouped by question in
// question order, the severity names and the score's band.

export const SEVERITIES = Object.freeze({
  danger: { label: 'Kritis', tone: 'danger' },
  warning: { label: 'Peringatan', tone: 'warning' },
  info: { label: 'Pedagogi', tone: 'info' },
});
export const severity = (s) => SEVERITIES[s] || { label: s || '-', tone: 'info' };

const RANK = { danger: 0, warning: 1, info: 2 };

/** → [{ question_id, question_number, question_type, snippet, current_weight, suggested_weight, findings }] */
export function groupFindings(findings) {
  const byId = new Map();
  for (const f of findings || []) {
    const id = Number(f.question_id);
    if (!byId.has(id)) {
      byId.set(id, {
        question_id: id,
        question_number: Number(f.question_number) || 0,
        question_type: f.question_type,
        snippet: f.snippet || '',
        current_weight: Number(f.current_weight) || 0,
        suggested_weight: 0,
        has_explanation: f.has_explanation !== false,
        findings: [],
      });
    }
    const g = byId.get(id);
    g.findings.push(f);
    if (Number(f.suggested_weight) > 0) g.suggested_weight = Number(f.suggested_weight);
  }
  const groups = [...byId.values()].sort((a, b) => a.question_number - b.question_number || a.question_id - b.question_id);
  for (const g of groups) g.findings.sort((a, b) => (RANK[a.severity] ?? 3) - (RANK[b.severity] ?? 3));
  return groups;
}

/** The score's band: good from 80, fair from 50. */
export function scoreTone(score) {
  const n = Number(score) || 0;
  return n >= 80 ? 'success' : n >= 50 ? 'warning' : 'danger';
}

/** A weight the server takes: a number above zero. '' when fine, else the refusal. */
export function checkWeight(value) {
  const n = Number(value);
  if (value === '' || value === null || !Number.isFinite(n)) return 'Bobot harus berupa angka.';
  if (n <= 0) return 'Bobot harus lebih dari 0.';
  return '';
}
