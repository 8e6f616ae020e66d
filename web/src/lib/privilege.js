// The privilege test of the staff screens. Administrators pass everything;
// other roles read their privilege map, where a dotted key ("banks.mix")
// falls back to the flag of its screen ("banks") when it is not listed itself.
// These checks only shape the screens; the server makes its own decisions.

export function hasPrivilege(user, permissions, key) {
  if (!key) return true;
  if (user && user.role === 'admin') return true;
  const map = permissions && typeof permissions === 'object' ? permissions : {};
  if (Object.prototype.hasOwnProperty.call(map, key)) return map[key] === true;
  const dot = key.indexOf('.');
  if (dot > 0) {
    const screen = key.slice(0, dot);
    if (Object.prototype.hasOwnProperty.call(map, screen)) return map[screen] === true;
  }
  return false;
}
