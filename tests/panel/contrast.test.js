// Every text of the panel against what it is drawn on: the style sheet is
// parsed and cascaded over the page with every card, row and note filled in,
// and each text's colour is compared with the background under it (WCAG's
// relative-luminance contrast), placeholders, typed text and generated text
// included, at rest and hovered.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPanel, panelState, observerStatus, settle, CSS } = require('./harness');

const MIN_CONTRAST = 4.5;

// ---- colours ----

function parseColor(text) {
  const t = String(text).trim().toLowerCase();
  if (t === 'transparent') return [0, 0, 0, 0];
  let m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/.exec(t);
  if (m) {
    const h = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
    return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)).concat(1);
  }
  m = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/.exec(t);
  if (m) return [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])];
  return null;
}

// a over b, by a's alpha; the result is opaque when b is.
function over(a, b) {
  const k = a[3];
  return [0, 1, 2].map((i) => a[i] * k + b[i] * (1 - k)).concat(k + b[3] * (1 - k));
}

function luminance(c) {
  const lin = (v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
}

function contrast(a, b) {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

const hex = (c) => '#' + c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');

// ---- the cascade, as far as colours need it ----

// (ids, classes + attributes + pseudo-classes, types + pseudo-elements)
function specificity(selector) {
  let s = selector;
  const count = (re) => {
    const n = (s.match(re) || []).length;
    s = s.replace(re, ' ');
    return n;
  };
  const elements = count(/::[\w-]+/g);
  const ids = count(/#[\w-]+/g);
  const classes = count(/\.[\w-]+/g) + count(/\[[^\]]*\]/g) + count(/:[\w-]+(\([^)]*\))?/g);
  const types = elements + count(/(^|[\s>+~])[a-z][\w-]*/gi);
  return ids * 1e6 + classes * 1e3 + types;
}

// The style rules in order, each selector apart, with its box (the element
// itself, its placeholder or its generated text after it). Rules inside
// @media count as applying: the panel is checked at its narrowest. Other
// pseudo-elements (the details marker, hidden) and @keyframes are left out.
function styleRules(sheet) {
  const out = [];
  const add = (rule) => {
    if (rule.cssRules && rule.media) {
      for (const r of rule.cssRules) add(r);
      return;
    }
    if (!rule.selectorText) return;
    for (const selector of rule.selectorText.split(',').map((x) => x.trim())) {
      const pseudo = /::([\w-]+)$/.exec(selector);
      const box = pseudo ? pseudo[1] : 'self';
      if (!['self', 'placeholder', 'after'].includes(box)) continue;
      out.push({ order: out.length, selector, base: pseudo ? selector.slice(0, pseudo.index) : selector,
        box, specificity: specificity(selector), style: rule.style });
    }
  };
  for (const rule of sheet.cssRules) add(rule);
  return out;
}

class Cascade {
  constructor(document, rules, hovered) {
    this.rules = rules;
    this.hovered = hovered;  // every :hover rule applies, as if each element were under the pointer
    this.document = document;
    this.matched = new Map();
    this.vars = {};
    for (const r of rules) {
      if (r.box !== 'self' || !this.matches(document.documentElement, r)) continue;
      for (let i = 0; i < r.style.length; ++i) {
        if (r.style[i].startsWith('--')) this.vars[r.style[i]] = r.style.getPropertyValue(r.style[i]).trim();
      }
    }
  }

  matches(el, rule) {
    const base = this.hovered ? rule.base.replace(/:hover/g, '') : rule.base;
    try {
      return el.matches(base);
    } catch (_) {
      return false;  // a selector that jsdom does not know (:focus-visible): nothing it colours is at rest
    }
  }

  resolve(value) {
    return value.replace(/var\((--[\w-]+)\)/g, (_, name) => {
      assert.ok(name in this.vars, `the sheet uses ${name} without defining it`);
      return this.resolve(this.vars[name]);
    });
  }

  // The declared value of one property for an element's box, or null.
  declared(el, box, props) {
    if (!this.matched.has(el)) this.matched.set(el, this.rules.filter((r) => this.matches(el, r)));
    let best = null;
    for (const r of this.matched.get(el)) {
      if (r.box !== box) continue;
      for (const prop of props) {
        const v = r.style.getPropertyValue(prop);
        if (!v) continue;
        if (!best || r.specificity > best.specificity ||
            (r.specificity === best.specificity && r.order >= best.order)) {
          best = { value: this.resolve(v.trim()), specificity: r.specificity, order: r.order, selector: r.selector };
        }
      }
    }
    return best;
  }

  color(el, box = 'self') {
    const d = this.declared(el, box, ['color']);
    if (d && d.value !== 'inherit') {
      const c = parseColor(d.value);
      assert.ok(c, `a colour the test cannot read: ${d.value} (${d.selector})`);
      return c;
    }
    if (box !== 'self') return this.color(el);
    return el.parentElement ? this.color(el.parentElement) : [0, 0, 0, 1];
  }

  background(el) {
    const d = this.declared(el, 'self', ['background-color', 'background']);
    if (!d) return [0, 0, 0, 0];
    const c = parseColor(d.value);
    assert.ok(c, `a background the test cannot read: ${d.value} (${d.selector})`);
    return c;
  }

  opacity(el) {
    const d = this.declared(el, 'self', ['opacity']);
    return d ? Number(d.value) : 1;
  }

  // The text's colour and the colour beside it as drawn: the backgrounds of
  // the element and its ancestors laid over the root's, and an ancestor's
  // opacity laying what it draws over what lies under it.
  drawn(el, box) {
    const chain = [];
    for (let e = el; e; e = e.parentElement) chain.unshift(e);
    const text = this.color(el, box);
    const pixel = (i, under, isText) => {
      if (i === chain.length) return isText ? over(text, under) : under;
      const bg = over(this.background(chain[i]), under);
      const inside = pixel(i + 1, bg, isText);
      const alpha = this.opacity(chain[i]);
      return alpha === 1 ? inside : over([...inside.slice(0, 3), alpha], under);
    };
    const canvas = over(this.background(this.document.documentElement), [255, 255, 255, 1]);
    return { text: pixel(0, canvas, true), back: pixel(0, canvas, false) };
  }
}

// Where text is drawn: an element's own text, a text field's typed text and
// its placeholder, and text generated after an element.
function textBoxes(document, cascade) {
  const out = [];
  for (const el of document.body.querySelectorAll('*')) {
    if (['SCRIPT', 'STYLE'].includes(el.tagName)) continue;
    const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
    const field = el.tagName === 'INPUT' && ['text', 'url', 'password'].includes(el.type);
    if (own || field) out.push({ el, box: 'self' });
    if (field && el.placeholder) out.push({ el, box: 'placeholder' });
    const after = cascade.declared(el, 'after', ['content']);
    if (after && !/^(none|normal|""|'')$/.test(after.value)) out.push({ el, box: 'after' });
  }
  return out;
}

function describe(el, box) {
  const path = [];
  for (let e = el; e && e.tagName !== 'BODY'; e = e.parentElement) {
    path.unshift(e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + [...e.classList].map((c) => '.' + c).join(''));
    if (e.id) break;
  }
  return path.join(' > ') + (box === 'self' ? '' : '::' + box);
}

// Every text of the page under the sheet, at rest and hovered, with its contrast.
function textPairs(document, css) {
  const style = document.createElement('style');
  style.textContent = css;
  document.head.append(style);
  const rules = styleRules(style.sheet);
  style.remove();
  const pairs = [];
  for (const hovered of [false, true]) {
    const cascade = new Cascade(document, rules, hovered);
    for (const { el, box } of textBoxes(document, cascade)) {
      const { text, back } = cascade.drawn(el, box);
      pairs.push({ where: describe(el, box) + (hovered ? ' (hovered)' : ''), text: hex(text), back: hex(back),
        ratio: contrast(text, back) });
    }
  }
  return pairs;
}

const failing = (pairs) => pairs.filter((p) => p.ratio < MIN_CONTRAST)
  .map((p) => `${p.where}: ${p.text} on ${p.back} is ${p.ratio.toFixed(2)}:1`);

// The page with every text it can show: the connect form with its error
// (the cascade does not look at what is hidden), the live rows, every card
// the events bring, the day review with a client row's editor open and a
// task selected, an app row's picker with a pick, a row done, the learned
// places open with a shared and a new one, and a notice. No control is left
// disabled: a disabled control is inactive and is not held to the contrast
// (its half opacity says so).
async function fullPage() {
  const now = Math.floor(Date.now() / 1000);
  const p = await openPanel({
    get_state: () => panelState({ ai: true, ai_standing: { state: 'on', monthLeft: 0.5, resetsAt: null } }),
    save_settings: () => { throw 'The server did not accept this token.'; },
    accept_suggestion: () => { throw 'Quorvane answered 500 Internal Server Error.'; },
    install_update: () => { throw 'No update is waiting. Check for updates first.'; },
    learned_places: () => [
      { place: 'portal.acme.example/billing', client: 'Acme', agreed: 5, shared: false },
      { place: 'beta.example', client: 'Beta', agreed: 3, shared: true },
    ],
    share_place: () => 'Added for everyone.',
    get_recap: () => ({
      day: '2026-03-02',
      rows: [
        { key: 'client:s1', label: 'Acme', kind: 'space', space_id: 's1', secs: 3720, task_id: 't1', task_label: 'ACM-1 Invoices' },
        { key: 'client:s2', label: 'Beta', kind: 'space', space_id: 's2', secs: 600, task_id: '', task_label: '' },
        { key: 'app:xterm', label: 'xterm', kind: 'app', space_id: '', secs: 1500 },
        { key: 'meeting', label: 'Meetings', kind: 'meeting', space_id: '', secs: 600 },
      ],
      totals: { on_secs: 6420, client_secs: 4320, app_secs: 1500, meeting_secs: 600 },
      filed: { at: now - 3600, blocks: 3, auto: true },
    }),
    space_tasks: () => [{ id: 't1', ref: 'ACM-1', name: 'Invoices' }, { id: 't2', ref: 'ACM-2', name: 'Report' }],
    recap_create_task: () => ({ id: 't9', ref: 'BET-9' }),
    context_spaces: () => [{ id: 's1', name: 'Acme' }, { id: 's2', name: 'Beta' }],
  });
  await p.click('connect');
  await p.emit('obs://status', observerStatus({
    ai: true, match_label: 'Acme', focus_secs: 95, why: 'address acme.com', bridge_seen: 3,
    bridge: { version: '0.9.0', latest: '1.0.0', outdated: true },
    viewer: { model: 'ready', detail: '', stats: { agree: 3, disagree: 1, windows: 9, embed_ms: 90 } },
    ai_standing: { state: 'on', monthLeft: 0.5, resetsAt: null },
    last_question: { id: 1, at_unix: now, app: 'code', title: 'main.cpp', url: '', text: 'text', tool: false, answer: 'Acme' },
    active: [{ identity: 'space:s1', label: 'Working on Acme', display_label: 'Acme', started_unix: now }],
  }));
  await p.emit('obs://suggestion', { identity: 'space:s2', label: 'Working on Beta', kind: 'space', target: 's2', focus_secs: 90 });
  await p.click('suggest-accept');
  await p.emit('obs://started', { identity: 'space:s1', label: 'Working on Acme' });
  await p.emit('obs://update', { version: '1.5.0', notes: 'Fixes.' });
  await p.click('update-install');
  await p.emit('obs://reloaded', { window: 'observer', reason: 'crashed', at_unix: now });
  await p.emit('obs://consent', 'ocr');
  p.fn('showNotice')('Ended "Working on Acme": stopped.');

  await p.click('review');
  const rows = () => [...p.document.querySelectorAll('.recap-row')];
  const row = (label) => rows().find((r) => r.querySelector('.r-label').textContent === label);
  const buttonIn = (root, label) => [...root.querySelectorAll('button')].find((b) => b.textContent === label);
  await p.click(buttonIn(row('Acme'), '+ Add task'));
  await p.click(row('Acme').querySelectorAll('.task-row')[1]);
  await p.click(buttonIn(row('Beta'), '+ Add task'));
  await p.type(row('Beta').querySelector('.task-input'), 'Plan');
  await p.click(buttonIn(row('Beta'), 'Add'));
  await p.click(buttonIn(row('xterm'), 'File as a client'));
  await p.click(row('xterm').querySelectorAll('.task-row')[0]);
  await p.click(buttonIn(row('xterm'), 'File as a client'));

  p.$('places-details').open = true;
  await p.click(buttonIn(p.$('places-list'), 'Add for everyone'));
  await settle();
  return p;
}

test('the contrast measure is WCAG\'s', () => {
  const c = (a, b) => contrast(parseColor(a), parseColor(b));
  assert.equal(c('#000000', '#ffffff'), 21);
  assert.equal(c('#777', '#777'), 1);
  assert.equal(c('#6a635b', '#110f0e').toFixed(1), '3.2');  // the placeholder as it was
  assert.deepEqual(over(parseColor('rgba(250, 160, 56, 0.5)'), parseColor('#000000')), [125, 80, 28, 1]);
});

test('every text of the panel reaches 4.5:1 on what it is drawn on', async () => {
  const p = await fullPage();
  for (const id of ['connect-error', 'suggest-error', 'update-error', 'notice', 'ai-standing', 'places-note']) {
    assert.ok(p.text(id) !== '', `${id} has its text`);
  }
  assert.equal(p.document.querySelectorAll('.recap-row.done').length, 1);
  assert.equal(p.document.querySelectorAll('.task-row.sel').length, 2);
  assert.equal(p.document.querySelectorAll('button:disabled, input:disabled').length, 0);

  const pairs = textPairs(p.document, CSS);
  assert.deepEqual(failing(pairs), []);
  // What the walk must have met, so that a page it misread cannot pass.
  const at = (where) => pairs.find((x) => x.where === where || x.where.endsWith(' > ' + where));
  for (const where of ['input#token::placeholder', 'input#token', 'p.foot', 'p#notice.muted.small',
    'h2#places-title::after', 'button#connect.primary (hovered)', 'span#match-label.muted.clamp2.matched',
    'p#connect-error.error']) {
    assert.ok(at(where), `no text found at ${where} in ${pairs.map((x) => x.where).join('\n')}`);
  }
  assert.equal(at('button#connect.primary (hovered)').back, '#ffb056');
  assert.ok(pairs.some((x) => x.where.includes('.task-row.sel') && x.where.includes('task-ref')));
  assert.ok(pairs.length > 150, `${pairs.length} texts`);
});

test('the measure fails the sheet as it was', async () => {
  const p = await fullPage();
  const old = CSS
    .replace('input::placeholder { color: var(--faint); }', 'input::placeholder { color: #6a635b; }')
    .replace('.foot { color: var(--faint);', '.foot { color: #7a7369;')
    + '\n.recap-row.done { opacity: 0.5; }\n';
  const failed = failing(textPairs(p.document, old));
  for (const where of ['input#token::placeholder', 'input.task-input::placeholder', 'p.foot',
    'div.recap-row.done > div.recap-line > span.r-secs']) {
    assert.ok(failed.some((f) => f.startsWith(where + ':') || f.includes(' > ' + where + ':')), `${where} in ${failed.join('\n')}`);
  }
});
