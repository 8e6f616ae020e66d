// The school's usual name of a class: level code, program code and the class
// label ("XII IPA 1"); without a program "X A"; a label that repeats the
// program code is not written twice ("X IPA"). The student import names the
// classes it creates the same way.

export function suggestGroupName(levelCode, programCode, label) {
  const level = String(levelCode ?? '').trim();
  const program = String(programCode ?? '').trim();
  const code = String(label ?? '').trim();
  const parts = [level];
  if (program) parts.push(program);
  if (code && code.toLowerCase() !== program.toLowerCase()) parts.push(code);
  return parts.filter(Boolean).join(' ');
}
