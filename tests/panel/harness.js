// Loads the panel page into jsdom with a fake shell interface: commands are
// answered by handlers the test gives and recorded, events are pushed by the
// test, and timers run only when the test moves the clock.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const PANEL = path.join(__dirname, '..', '..', 'panel');
const HTML = fs.readFileSync(path.join(PANEL, 'index.html'), 'utf8');
const SCRIPT = fs.readFileSync(path.join(PANEL, 'assets', 'index-BpmVrWgU.js'), 'utf8');
const CSS = fs.readFileSync(path.join(PANEL, 'assets', 'index-BFnWqxOh.css'), 'utf8');

// A state of a connected panel; tests override what they look at.
function panelState(over = {}) {
  return {
    server: 'http://127.0.0.1:8765', token_set: true, observing: true, auto: false, spaces: 3, tasks: 7,
    active: [], ocr: false, ai: false, bridge_key: 'a1b2c3d4e5f6a1b2c3d4e5f6', bridge_port: 47615,
    bridge_seen: null, bridge_port_taken: false, bridge_throttled: 0, version: '1.4.11',
    perms: { supported: false, accessibility: true, screen: true },
    bridge: { version: null, latest: null, outdated: false, url: null },
    viewer: { model: 'missing', detail: '', stats: {} }, ai_standing: null, ...over,
  };
}

function observerStatus(over = {}) {
  return {
    observing: true, connected: true, auto: false, app: 'code', title: 'main.cpp', match_label: null,
    focus_secs: 0, idle: false, active: [], bridge_seen: null, ocr: false, ai: false, spaces: 3, tasks: 7,
    token_set: true, bridge_port_taken: false, perms: {}, bridge: { outdated: false },
    viewer: { model: 'missing', detail: '', stats: {} }, ai_standing: null, why: '', last_question: null, ...over,
  };
}

class FakeClock {
  constructor() {
    this.now = 0;
    this.seq = 0;
    this.timers = new Map();
  }
  set(fn, ms, every) {
    const id = ++this.seq;
    this.timers.set(id, { fn, at: this.now + Math.max(0, ms || 0), every });
    return id;
  }
  clear(id) {
    this.timers.delete(id);
  }
  pending() {
    return this.timers.size;
  }
  // Runs every timer that falls due within ms, in time order.
  advance(ms) {
    const end = this.now + ms;
    for (;;) {
      let next = null;
      for (const [id, t] of this.timers) if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
      if (!next) break;
      const [id, t] = next;
      this.now = t.at;
      if (t.every) t.at += t.every;
      else this.timers.delete(id);
      t.fn();
    }
    this.now = end;
  }
}

// Lets every settled promise and the handlers after it run.
async function settle() {
  for (let i = 0; i < 10; ++i) await new Promise((r) => setImmediate(r));
}

// handlers: command name -> function(args) giving the reply (a thrown text
// or a rejected promise is the command's failure). Unknown commands answer
// null; get_state answers panelState() and learned_places [] unless given.
async function openPanel(handlers = {}) {
  const dom = new JSDOM(HTML, { runScripts: 'dangerously', pretendToBeVisual: true, url: 'https://panel.test/' });
  const { window } = dom;
  const calls = [];
  const listeners = new Map();
  const clock = new FakeClock();
  const answers = { get_state: () => panelState(), learned_places: () => [], ...handlers };
  const copied = [];

  window.setTimeout = (fn, ms) => clock.set(fn, ms, 0);
  window.clearTimeout = (id) => clock.clear(id);
  window.setInterval = (fn, ms) => clock.set(fn, ms, ms);
  window.clearInterval = (id) => clock.clear(id);
  window.HTMLElement.prototype.scrollIntoView = function scrollIntoView() {};
  // As in a browser, a control that is disabled loses the keyboard to the page.
  for (const Control of [window.HTMLButtonElement, window.HTMLInputElement]) {
    const disabled = Object.getOwnPropertyDescriptor(Control.prototype, 'disabled');
    Object.defineProperty(Control.prototype, 'disabled', {
      ...disabled,
      set(on) {
        // (jsdom's blur does nothing to a control already disabled.)
        if (on && window.document.activeElement === this) this.blur();
        disabled.set.call(this, on);
      },
    });
  }
  Object.defineProperty(window.navigator, 'clipboard', {
    value: { writeText: async (t) => { copied.push(t); } },
  });
  window.__QV__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      const h = answers[cmd];
      if (!h) return Promise.resolve(null);
      try {
        return Promise.resolve(h(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, cb) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(cb);
    },
  };
  // As a classic script of the page, so its top-level functions are globals.
  const script = window.document.createElement('script');
  script.textContent = SCRIPT;
  window.document.body.append(script);
  await settle();

  const $ = (id) => window.document.getElementById(id);
  const panel = {
    window,
    document: window.document,
    $,
    calls,
    copied,
    clock,
    answers,
    // The page's own top-level functions and values.
    fn: (name) => window.eval(name),
    text: (id) => $(id).textContent,
    shown: (id) => !!$(id) && !$(id).hidden,
    callsTo: (cmd) => calls.filter((c) => c.cmd === cmd),
    listened: () => [...listeners.keys()],
    async emit(event, payload) {
      for (const cb of listeners.get(event) || []) cb({ event, payload: JSON.parse(JSON.stringify(payload)) });
      await settle();
    },
    async click(target) {
      const node = typeof target === 'string' ? $(target) : target;
      node.click();
      await settle();
    },
    async toggle(id, on) {
      const box = $(id);
      box.checked = on;
      box.dispatchEvent(new window.Event('change'));
      await settle();
    },
    async type(input, text) {
      input.value = text;
      input.dispatchEvent(new window.Event('input'));
      await settle();
    },
    async key(input, key) {
      const node = typeof input === 'string' ? $(input) : input;
      node.dispatchEvent(new window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      await settle();
    },
    async advance(ms) {
      clock.advance(ms);
      await settle();
    },
  };
  return panel;
}

module.exports = { openPanel, panelState, observerStatus, settle, CSS };
