#include "shell/page_scripts.h"

namespace qv {

// Talks to the page only through DOM events whose detail is a text, which is
// all that crosses between script worlds. Replies and events go back the
// same way; __qvDeliver exists in this world only and the core calls it.
const std::string_view BRIDGE_SCRIPT = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.qv;
  if (!channel) return;
  const send = (type, detail) => window.dispatchEvent(new CustomEvent(type, { detail }));
  window.addEventListener('qv:invoke', (e) => {
    if (typeof e.detail !== 'string') return;
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    if (!m || typeof m.id !== 'number' || typeof m.cmd !== 'string') return;
    const args = (m.args && typeof m.args === 'object' && !Array.isArray(m.args)) ? m.args : {};
    channel.postMessage({ cmd: m.cmd, args: JSON.stringify(args) }).then(
      (value) => send('qv:reply', JSON.stringify({ id: m.id, ok: true, value: String(value) })),
      (err) => send('qv:reply', JSON.stringify({
        id: m.id, ok: false, error: (err && err.message !== undefined) ? String(err.message) : String(err) })));
  });
  window.__qvDeliver = (event, payload) => send('qv:event', JSON.stringify({ event, payload }));
})();
)JS";

const std::string_view PAGE_SCRIPT = R"JS((() => {
  if (window.__QV__) return;
  const pending = new Map();
  const listeners = new Map();
  let seq = 0;
  const read = (e) => { try { return JSON.parse(e.detail); } catch (_) { return null; } };
  window.addEventListener('qv:reply', (e) => {
    const m = read(e);
    const p = m && pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (!m.ok) { p.reject(m.error); return; }
    try { p.resolve(JSON.parse(m.value)); } catch (x) { p.reject(String(x)); }
  });
  window.addEventListener('qv:event', (e) => {
    const m = read(e);
    const set = m && listeners.get(m.event);
    if (!set) return;
    let payload;
    try { payload = JSON.parse(m.payload); } catch (_) { return; }
    for (const cb of [...set]) {
      try { cb({ event: m.event, payload }); } catch (x) { console.error(x); }
    }
  });
  const api = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = ++seq;
        pending.set(id, { resolve, reject });
        window.dispatchEvent(new CustomEvent('qv:invoke', {
          detail: JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args }) }));
      });
    },
    listen(event, cb) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(cb);
      return () => listeners.get(name).delete(cb);
    },
  };
  Object.defineProperty(window, '__QV__', { value: Object.freeze(api) });
})();
)JS";

}  // namespace qv
