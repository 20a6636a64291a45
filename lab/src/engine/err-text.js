// The text of a failure for toasts and the interface: its message, or the thrown value itself.
export function errText(e) {
  return e && e.message ? e.message : String(e);
}
