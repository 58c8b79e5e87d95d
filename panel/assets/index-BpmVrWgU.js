// The Observer panel. It keeps nothing of its own: everything it shows
// comes from the last command reply or event. Every text that comes from
// outside (window titles, addresses, labels, questions, notes, errors) is
// put in as text, never as markup.
'use strict';

const NOTICE_MS = 8000;
const STARTED_CARD_MS = 12000;
const COPIED_MS = 1600;
const BRIDGE_FRESH_SECS = 45;
const TASK_LIST_LIMIT = 60;
const FILED_LABEL_MS = 4000;
const PLACES_RELOAD_MS = 60000;

const CONSENT_PHRASES = {
  observing: 'start observing',
  ocr: 'read screen text',
  ai: 'use AI to understand windows',
};

// What ended a window's web process, as obs://reloaded tells it.
const PAGE_ENDED_PHRASES = {
  crashed: 'crashed',
  memory: 'ran out of memory',
  ended: 'was ended',
};

const ENDED_PHRASES = {
  idle: 'you stepped away',
  'moved-on': 'you moved on',
  undo: 'undone',
  pause: 'observing paused',
};

const ELEMENT_IDS = [
  'obs-dot', 'observing', 'reload-note', 'connect-card', 'server', 'token', 'connect', 'connect-error',
  'context-row', 'context-line', 'review', 'resync',
  'recap-card', 'recap-title', 'recap-day', 'recap-file', 'recap-close', 'recap-figures', 'recap-filed', 'recap-list',
  'bridge-row', 'bridge-status', 'bridge-copy',
  'bridge-update-card', 'bridge-latest', 'bridge-download', 'bridge-update-later',
  'ocr-row', 'ocr', 'ai-row', 'ai', 'ai-standing', 'auto-row', 'auto',
  'started-card', 'started-label', 'started-note', 'started-undo', 'notice',
  'update-card', 'update-version', 'update-notes', 'update-install', 'update-later', 'update-error',
  'status-card', 'seen-app', 'seen-title', 'match-label', 'focus-timer', 'why-line',
  'last-q', 'last-q-line', 'last-q-text',
  'suggest-card', 'suggest-label', 'suggest-accept', 'suggest-dismiss', 'suggest-error',
  'active-card', 'active-list',
  'places-card', 'places-details', 'places-title', 'places-list', 'places-note',
  'paused-note', 'viewer-line', 'app-version', 'check-update',
];

const el = {};

let pendingSuggestion = null;
let startedIdentity = null;
let bridgeKey = '';
let dismissedBridgeVersion = null;
let lastQuestionKey = '';
let noticeTimer = null;
let startedTimer = null;
// The token_set of the last state or status: a status that differs brings
// the whole state again, so a rejected token shows the connect form.
let tokenSeen = null;
// The text of a failed Resync: it stays in the context line until the user
// presses Resync again or connects, whatever statuses come meanwhile.
let contextError = null;

let showingYesterday = false;
let recapDay = '';
let dismissedKeys = new Set();
let taskPicks = new Map();
let clientPicks = new Map();
let spacesCache = null;

// ---- the shell's script interface ----

function shellApi() {
  return window.__QV__;
}

function invoke(cmd, args) {
  const api = shellApi();
  if (!api) return Promise.reject('The panel is not connected to the program.');
  return api.invoke(cmd, args === undefined ? {} : args);
}

function listen(event, handler) {
  const api = shellApi();
  if (api) api.listen(event, (e) => handler(e ? e.payload : undefined));
}

// A rejected command carries its text; anything else is written as it reads.
function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

// ---- small DOM helpers ----

function setText(node, text) {
  const t = text == null ? '' : String(text);
  if (node.textContent !== t) node.textContent = t;
}

function setHidden(node, hidden) {
  if (node.hidden !== hidden) node.hidden = hidden;
}

function setClass(node, name, on) {
  if (node.classList.contains(name) !== on) node.classList.toggle(name, on);
}

function setChecked(node, on) {
  const v = on === true;
  if (node.checked !== v) node.checked = v;
}

function make(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function button(className, text, title) {
  const b = make('button', className, text);
  b.type = 'button';
  if (title) b.title = title;
  return b;
}

// A disabled button loses the keyboard to the page. Taken before a button
// disables itself for a command, this gives the keyboard back to it once it
// is enabled again, unless the keyboard has gone elsewhere meanwhile; the
// page is not scrolled for it (the person may have scrolled away).
function keyboardOn(b) {
  const had = document.activeElement === b;
  return () => {
    const now = document.activeElement;
    if (had && (!now || now === document.body)) b.focus({ preventScroll: true });
  };
}

// Brings a node wholly into the window above the notice's slot (with room
// for its focus ring), scrolling the page as little as needed. The web
// view's own scrolling to a node, for the focus or a scroll into view, may
// leave it under the slot.
function revealAboveSlot(node) {
  const RING = 4;
  const r = node.getBoundingClientRect();
  const bottom = el.notice.parentElement.getBoundingClientRect().top;
  if (r.bottom + RING > bottom) window.scrollBy(0, Math.min(r.bottom + RING - bottom, r.top - RING));
  else if (r.top - RING < 0) window.scrollBy(0, r.top - RING);
}

// Only for the keyboard's focus: a control that a click focuses stays where
// the pointer is.
function keepFocusInView(e) {
  if (e.target instanceof Element && e.target.matches(':focus-visible')) revealAboveSlot(e.target);
}

// ---- shared formatting ----

function formatDuration(secs) {
  const s = Math.max(0, Math.floor(Number(secs) || 0));
  const m = Math.floor(s / 60);
  if (m >= 60) return `${Math.floor(m / 60)}h ${m % 60}m`;
  if (m >= 1) return `${m}m`;
  return `${s}s`;
}

// One formatter for every clock time: making one per call costs more than
// the rest of a status.
const CLOCK_FORMAT = new Intl.DateTimeFormat([], { hour: '2-digit', minute: '2-digit' });

function formatClock(unix) {
  return CLOCK_FORMAT.format(new Date(Number(unix) * 1000));
}

function showNotice(text) {
  setText(el.notice, text);
  setHidden(el.notice, false);
  if (noticeTimer !== null) clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => {
    noticeTimer = null;
    setHidden(el.notice, true);
  }, NOTICE_MS);
}

function contextText(spaces, tasks) {
  return `${spaces} spaces · ${tasks} open tasks`;
}

// ---- state ----

async function refreshState() {
  let state;
  try {
    state = await invoke('get_state', {});
  } catch (_) {
    return;
  }
  applyState(state);
}

// A failed command may be the server refusing the token, which the core then
// counts as not set. The state is asked for before the failure is drawn, so
// that the refusal and the going of what needs the server (the suggestion's
// Start, the started card's Undo) come in one drawing: never a refusal on
// screen beside a Start that would send the refused token again.
async function drawFailure(draw) {
  let state = null;
  try {
    state = await invoke('get_state', {});
  } catch (_) {
    // Drawn without it; the next status brings the state.
  }
  if (state) applyState(state);
  draw();
}

function applyState(s) {
  if (!s || typeof s !== 'object') return;
  const tokenSet = s.token_set === true;
  if (tokenSeen !== tokenSet) contextError = null;
  tokenSeen = tokenSet;
  if (s.version) setText(el['app-version'], `Quorvane ${s.version}`);
  setHidden(el['connect-card'], tokenSet);
  if (tokenSet) {
    setHidden(el['connect-error'], true);
  } else {
    connectionLost(typeof s.token_error === 'string' ? s.token_error : '');
  }
  for (const id of ['context-row', 'auto-row', 'ocr-row', 'ai-row', 'status-card']) setHidden(el[id], !tokenSet);
  setSwitch(el.ocr, s.ocr);
  setSwitch(el.ai, s.ai);
  renderAiStanding(tokenSet ? aiStandingText(s.ai_standing, s.ai === true, Date.now()) : '');
  el.server.value = s.server == null ? '' : String(s.server);
  setSwitch(el.observing, s.observing);
  setSwitch(el.auto, s.auto);
  setClass(el['obs-dot'], 'on', s.observing === true && tokenSet);
  setHidden(el['paused-note'], s.observing === true);
  if (contextError === null) setText(el['context-line'], contextText(s.spaces, s.tasks));
  setHidden(el['bridge-row'], !tokenSet);
  bridgeKey = typeof s.bridge_key === 'string' ? s.bridge_key : '';
  renderBridge(s.bridge_seen, s.bridge_port_taken === true, s.bridge);
  renderViewer(s.viewer);
  renderActive(s.active);
}

// Without a usable token the connect card says why (the server's words when
// it refused the token), and what needs the server can no longer be acted
// on: the suggestion's Start and the started card's Undo go.
function connectionLost(reason) {
  if (reason) {
    setText(el['connect-error'], reason);
    setHidden(el['connect-error'], false);
  }
  pendingSuggestion = null;
  setHidden(el['suggest-card'], true);
  setHidden(el['suggest-error'], true);
  startedIdentity = null;
  if (startedTimer !== null) clearTimeout(startedTimer);
  startedTimer = null;
  setHidden(el['started-card'], true);
}

function renderAiStanding(text) {
  setText(el['ai-standing'], text);
  setHidden(el['ai-standing'], text === '');
}

function onStatus(st) {
  if (!st || typeof st !== 'object') return;
  const tokenSet = st.token_set === true;
  setClass(el['obs-dot'], 'on', st.observing === true && st.connected === true);
  setHidden(el['paused-note'], st.observing === true);
  if (st.idle === true) {
    setText(el['seen-app'], 'Away');
    setText(el['seen-title'], 'No input for a while');
    setText(el['match-label'], '');
    setClass(el['match-label'], 'matched', false);
    setText(el['focus-timer'], '');
    setText(el['why-line'], st.why);
  } else if (st.app || st.title) {
    setText(el['seen-app'], st.app || 'Nothing yet');
    setText(el['seen-title'], st.title);
    const matched = typeof st.match_label === 'string' && st.match_label !== '';
    setText(el['match-label'], st.match_label == null ? 'Nothing matched' : st.match_label);
    setClass(el['match-label'], 'matched', matched);
    setText(el['focus-timer'], st.focus_secs > 0 ? formatDuration(st.focus_secs) : '');
    setText(el['why-line'], st.why);
  }
  if (st.last_question != null) renderLastQuestion(st.last_question);
  renderBridge(st.bridge_seen, st.bridge_port_taken === true, st.bridge);
  renderViewer(st.viewer);
  setSwitch(el.ocr, st.ocr);
  setSwitch(el.ai, st.ai);
  renderAiStanding(tokenSet ? aiStandingText(st.ai_standing, st.ai === true, Date.now()) : '');
  setSwitch(el.auto, st.auto);
  setSwitch(el.observing, st.observing);
  if (tokenSet && contextError === null) setText(el['context-line'], contextText(st.spaces, st.tasks));
  setHidden(el['bridge-row'], !tokenSet);
  renderActive(st.active);
  // Without a usable token Start and Undo go with this very status; the
  // state, asked for now, brings the connect card and its reason.
  if (!tokenSet) connectionLost('');
  if (tokenSeen !== null && tokenSet !== tokenSeen) {
    tokenSeen = tokenSet;
    contextError = null;
    refreshState();
  }
}

// ---- bridge, viewer, AI standing, last question ----

function renderBridge(seen, portTaken, info) {
  const b = info && typeof info === 'object' ? info : {};
  const connected = typeof seen === 'number' && seen <= BRIDGE_FRESH_SECS;
  let text;
  if (portTaken) {
    text = '· port 47615 is held by another program, so the extension cannot reach this app';
  } else if (connected) {
    text = '· connected' + (b.version ? ` · ${b.version}` : ' · version unknown') +
      (b.outdated === true ? ', update available' : '');
  } else if (el.observing.checked) {
    text = '· not connected';
  } else {
    text = '· paused while observing is off';
  }
  setText(el['bridge-status'], text);
  if (b.outdated === true) {
    if (b.latest && b.latest !== dismissedBridgeVersion) {
      setText(el['bridge-latest'], b.latest);
      setHidden(el['bridge-update-card'], false);
    }
  } else {
    setHidden(el['bridge-update-card'], true);
  }
}

function renderViewer(v) {
  if (!v || typeof v !== 'object') return;
  const stats = v.stats && typeof v.stats === 'object' ? v.stats : {};
  const agree = Number(stats.agree) || 0;
  const disagree = Number(stats.disagree) || 0;
  const windows = Number(stats.windows) || 0;
  const compared = agree + disagree;
  const detail = typeof v.detail === 'string' ? v.detail : '';
  let text;
  switch (v.model) {
    case 'ready':
      text = 'Viewer ready';
      text += compared > 0
        ? ` · agrees with the AI ${Math.round((100 * agree) / compared)}% of ${compared} windows`
        : ` · ${windows} windows judged, none compared yet`;
      if (windows > 0) text += ` · ${Math.round((Number(stats.embed_ms) || 0) / windows)} ms`;
      if (detail) text += ` · ${detail}`;
      break;
    case 'downloading':
      text = `Viewer: ${detail || 'downloading the model'}`;
      break;
    case 'loading':
      text = 'Viewer: loading the model';
      break;
    case 'failed':
      text = `Viewer failed: ${detail}`;
      break;
    default:
      text = 'Viewer: starting';
  }
  setText(el['viewer-line'], text);
}

function sameLocalDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

function aiStandingText(standing, aiOn, now) {
  if (!aiOn || !standing || typeof standing !== 'object' || standing.state === 'off') return '';
  const left = Number(standing.monthLeft) || 0;
  const p = Math.min(100, Math.max(0, Math.round(left * 100)));
  const base = `Claude this month: ${p}% left`;
  const reset = typeof standing.resetsAt === 'string' ? new Date(standing.resetsAt) : null;
  if (standing.state === 'on' || !reset || Number.isNaN(reset.getTime()) || reset.getTime() <= now) return base;
  let when;
  if (sameLocalDay(reset, new Date(now))) {
    when = CLOCK_FORMAT.format(reset);
  } else if (standing.state === 'month_used') {
    when = reset.toLocaleDateString([], { day: 'numeric', month: 'short' });
  } else {
    when = `${reset.toLocaleDateString([], { weekday: 'short' })} ${CLOCK_FORMAT.format(reset)}`;
  }
  return `Claude is resting until ${when}. Your windows are matched by keywords meanwhile.`;
}

function renderLastQuestion(q) {
  if (!q || typeof q !== 'object') return;
  const key = `${q.id}|${q.answer}`;
  if (key === lastQuestionKey) return;
  lastQuestionKey = key;
  const head = q.tool === true ? 'Last question to the AI (the stricter one for tools)' : 'Last question to the AI';
  const text = typeof q.text === 'string' ? q.text : '';
  const title = q.title || '';
  let line = `${head}, ${formatClock(q.at_unix)}: ${q.app || ''}`;
  if (title) line += ` · ${title}`;
  line += ` · ${[...text].length.toLocaleString()} characters → ${q.answer || ''}`;
  setText(el['last-q-line'], line);
  setText(el['last-q-text'], [
    `App: ${q.app || ''}`,
    `Title: ${title || '(none)'}`,
    `Address: ${q.url || '(not a browser tab)'}`,
    '',
    text,
  ].join('\n'));
  setHidden(el['last-q'], false);
}

// ---- running claims ----

// What the list drew last; a status that lists the same claims while no
// Stop is under way would draw the very same rows, so it draws nothing.
let activeDrawn = '';

function renderActive(list) {
  const claims = Array.isArray(list) ? list : [];
  setHidden(el['active-card'], claims.length === 0);
  const drawn = JSON.stringify(claims.map((c) => [c.identity, c.display_label || c.label || '', c.started_unix]));
  if (drawn === activeDrawn && !el['active-list'].querySelector('button:disabled')) return;
  activeDrawn = drawn;
  const rows = document.createDocumentFragment();
  for (const c of claims) {
    const row = make('div', 'active-row');
    const p = make('p', 'active-label', c.display_label || c.label || '');
    p.append(make('span', 'muted', ` since ${formatClock(c.started_unix)}`));
    const stop = button('ghost', 'Stop');
    stop.addEventListener('click', () => onStop(stop, c.identity));
    row.append(p, stop);
    rows.append(row);
  }
  el['active-list'].replaceChildren(rows);
}

async function onStop(stop, identity) {
  stop.disabled = true;
  try {
    await invoke('stop_claim', { identity });
    await refreshState();
  } catch (_) {
    // Nothing to show: the next status redraws the list.
  }
  stop.disabled = false;
}

// ---- live cards ----

async function onConnect() {
  if (el.connect.disabled) return;
  const back = keyboardOn(el.connect);
  el.connect.disabled = true;
  setHidden(el['connect-error'], true);
  contextError = null;
  try {
    applyState(await invoke('save_settings', { server: el.server.value, token: el.token.value }));
  } catch (err) {
    setText(el['connect-error'], errorText(err));
    setHidden(el['connect-error'], false);
  }
  el.connect.disabled = false;
  back();
}

// A person types the token and presses Enter.
function onTokenKey(e) {
  if (e.key === 'Enter' && !e.isComposing) {
    e.preventDefault();
    onConnect();
  }
}

async function onResync() {
  const back = keyboardOn(el.resync);
  el.resync.disabled = true;
  contextError = null;
  try {
    const state = await invoke('sync_context', {});
    spacesCache = null;
    applyState(state);
  } catch (err) {
    await drawFailure(() => {
      contextError = errorText(err);
      setText(el['context-line'], contextError);
    });
  }
  el.resync.disabled = false;
  back();
}

async function onObservingSwitch() {
  const on = await turnSwitch('set_observing', el.observing);
  if (on === undefined) return;
  setClass(el['obs-dot'], 'on', on === true);
  setHidden(el['paused-note'], on === true);
  if (on === false) {
    showingYesterday = false;
    loadRecap();
  }
}

// A switch that the person turned stays as they turned it until its command
// answers, and then shows the answer: a status made before the core took the
// change would otherwise turn it back under their hand (and the next press
// would then send the old value again). A failed command leaves it to the
// next status, which comes after the core's own decision.
const switchesTurning = new Map();  // switch -> its commands in flight

function setSwitch(node, on) {
  if (!switchesTurning.has(node)) setChecked(node, on);
}

// The core's answer once the last command of this switch has answered, else
// undefined.
async function turnSwitch(command, input) {
  switchesTurning.set(input, (switchesTurning.get(input) || 0) + 1);
  let on;
  try {
    on = await invoke(command, { on: input.checked });
  } catch (_) {
    on = undefined;
  }
  const left = switchesTurning.get(input) - 1;
  if (left > 0) {
    switchesTurning.set(input, left);
    return undefined;
  }
  switchesTurning.delete(input);
  if (on !== undefined) setChecked(input, on === true);
  return on;
}

function onSwitch(command, input) {
  turnSwitch(command, input);
}

function onConsent(kind) {
  const old = document.getElementById('consent-bar');
  if (old) old.remove();
  const name = String(kind);
  const phrase = Object.prototype.hasOwnProperty.call(CONSENT_PHRASES, name) ? CONSENT_PHRASES[name] : name;
  const bar = make('div', 'consent-bar');
  bar.id = 'consent-bar';
  bar.append(make('p', '', `Allow the Quorvane window to ${phrase} on this machine? You will not be asked again for this switch.`));
  const actions = make('div', 'consent-actions');
  const allow = button('primary', 'Allow');
  const later = button('', 'Not now');
  actions.append(allow, later);
  bar.append(actions);
  later.addEventListener('click', () => bar.remove());
  allow.addEventListener('click', async () => {
    allow.disabled = true;
    try {
      await invoke('grant_remote_consent', { kind });
      await refreshState();
    } catch (err) {
      showNotice(errorText(err));
    }
    bar.remove();
  });
  document.body.prepend(bar);
}

function onSuggestion(s) {
  if (!s || typeof s !== 'object') return;
  pendingSuggestion = s;
  setText(el['suggest-label'], s.label);
  // An error of an earlier suggestion's Start is not this one's.
  setHidden(el['suggest-error'], true);
  setHidden(el['suggest-card'], false);
}

async function onAccept() {
  const s = pendingSuggestion;
  if (!s) return;
  const b = el['suggest-accept'];
  const back = keyboardOn(b);
  b.disabled = true;
  setHidden(el['suggest-error'], true);
  try {
    await invoke('accept_suggestion', { identity: s.identity, kind: s.kind, target: s.target, label: s.label });
    setHidden(el['suggest-card'], true);
    if (pendingSuggestion === s) pendingSuggestion = null;
    refreshState();
  } catch (err) {
    await drawFailure(() => {
      // Not when the suggestion went meanwhile (Not now, a refused token).
      if (pendingSuggestion !== s) return;
      setText(el['suggest-error'], errorText(err));
      setHidden(el['suggest-error'], false);
    });
  }
  b.disabled = false;
  back();
}

function onDismiss() {
  if (pendingSuggestion) invoke('dismiss_suggestion', { identity: pendingSuggestion.identity }).catch(() => {});
  setHidden(el['suggest-card'], true);
  pendingSuggestion = null;
}

function onStarted(p) {
  if (!p || typeof p !== 'object') return;
  // A suggestion of the claim that just started on its own has nothing left to start.
  if (pendingSuggestion && pendingSuggestion.identity === p.identity) {
    setHidden(el['suggest-card'], true);
    pendingSuggestion = null;
  }
  startedIdentity = p.identity;
  setText(el['started-label'], p.label);
  setText(el['started-note'], "You're on the board. Other live work keeps running. Undo takes just this one back.");
  setHidden(el['started-card'], false);
  if (startedTimer !== null) clearTimeout(startedTimer);
  startedTimer = setTimeout(() => {
    startedTimer = null;
    setHidden(el['started-card'], true);
  }, STARTED_CARD_MS);
}

async function onUndo() {
  const identity = startedIdentity;
  if (identity == null) return;
  const b = el['started-undo'];
  const back = keyboardOn(b);
  b.disabled = true;
  try {
    await invoke('undo_claim', { identity });
    setHidden(el['started-card'], true);
    if (startedIdentity === identity) startedIdentity = null;
    refreshState();
  } catch (_) {
    // The card stays; the user may try again.
  }
  b.disabled = false;
  back();
}

function reloadedText(p) {
  const whose = p && p.window === 'observer' ? "This panel's page" : "The Quorvane window's page";
  const why = p && Object.prototype.hasOwnProperty.call(PAGE_ENDED_PHRASES, p.reason)
    ? PAGE_ENDED_PHRASES[p.reason] : PAGE_ENDED_PHRASES.ended;
  return `${whose} ${why} at ${formatClock(p && p.at_unix)} and was loaded again.`;
}

// Stays for the life of the page: the panel is mostly hidden when it happens.
function onReloaded(p) {
  setText(el['reload-note'], reloadedText(p));
  setHidden(el['reload-note'], false);
}

function endedText(p) {
  const reason = p && Object.prototype.hasOwnProperty.call(ENDED_PHRASES, p.reason) ? ENDED_PHRASES[p.reason] : 'stopped';
  return `Ended "${p && p.label != null ? p.label : ''}": ${reason}.`;
}

// ---- updates and the browser bridge ----

function showUpdate(info) {
  if (!info || typeof info !== 'object') return;
  setText(el['update-version'], info.version);
  setText(el['update-notes'], info.notes);
  setHidden(el['update-notes'], !info.notes);
  setHidden(el['update-error'], true);
  setHidden(el['update-card'], false);
}

async function onCheckUpdate() {
  const b = el['check-update'];
  const label = b.textContent;
  const back = keyboardOn(b);
  b.disabled = true;
  b.textContent = 'Checking';
  try {
    const info = await invoke('check_update', {});
    if (info == null) showNotice('You are on the newest version.');
    else showUpdate(info);
  } catch (err) {
    showNotice(`Could not check for updates: ${errorText(err)}`);
  }
  b.textContent = label;
  b.disabled = false;
  back();
}

async function onInstallUpdate() {
  const install = el['update-install'];
  const back = keyboardOn(install);
  install.disabled = true;
  el['update-later'].disabled = true;
  install.textContent = 'Downloading';
  setHidden(el['update-error'], true);
  try {
    await invoke('install_update', {});
  } catch (err) {
    setText(el['update-error'], errorText(err));
    setHidden(el['update-error'], false);
    install.textContent = 'Update and restart';
    install.disabled = false;
    el['update-later'].disabled = false;
    back();
  }
}

async function onBridgeDownload() {
  const b = el['bridge-download'];
  const back = keyboardOn(b);
  b.disabled = true;
  try {
    await invoke('open_bridge_download', {});
    showNotice('Downloading in your browser. Unzip it over the old folder, then reload the extension in chrome://extensions.');
  } catch (err) {
    showNotice(errorText(err));
  }
  b.disabled = false;
  back();
}

function onBridgeLater() {
  dismissedBridgeVersion = el['bridge-latest'].textContent;
  setHidden(el['bridge-update-card'], true);
}

async function onCopyKey() {
  if (!bridgeKey) return;
  try {
    await navigator.clipboard.writeText(bridgeKey);
  } catch (_) {
    return;
  }
  const b = el['bridge-copy'];
  b.textContent = 'Copied';
  setTimeout(() => {
    b.textContent = 'Copy key';
  }, COPIED_MS);
}

// ---- day review ----

function formatFigure(secs) {
  return (Number(secs) || 0) < 60 ? '0m' : formatDuration(secs);
}

function plural(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

function filedNote(filed, yesterday) {
  if (filed && typeof filed === 'object') {
    const time = formatClock(filed.at);
    const count = plural(Number(filed.blocks) || 0, 'block');
    return filed.auto === true
      ? `Filed on its own at ${time}, ${count}. Yours to correct: change it here and file again.`
      : `Filed at ${time}, ${count}. Filing again replaces it.`;
  }
  return yesterday
    ? 'Not filed yet. It files itself within the hour, or file it now.'
    : 'Files itself when the day ends, if you have not.';
}

function fileLabel() {
  return showingYesterday ? 'File yesterday' : 'File my day';
}

function dropCorrections() {
  dismissedKeys = new Set();
  taskPicks = new Map();
  clientPicks = new Map();
}

async function loadRecap() {
  let recap;
  try {
    recap = await invoke('get_recap', { day: showingYesterday ? 'yesterday' : null });
  } catch (err) {
    showNotice(errorText(err));
    return;
  }
  if (!recap || typeof recap !== 'object') return;
  const day = typeof recap.day === 'string' ? recap.day : '';
  if (day && recapDay && day !== recapDay) dropCorrections();
  if (day) recapDay = day;
  renderRecap(recap);
  const rows = (Array.isArray(recap.rows) ? recap.rows : []).filter((r) => !dismissedKeys.has(r.key));
  if (rows.length === 0) {
    el['recap-list'].replaceChildren(make('p', 'muted',
      showingYesterday ? 'Nothing observed yesterday.' : 'Nothing observed yet today.'));
  } else {
    el['recap-list'].replaceChildren(...rows.map(recapRow));
  }
  setHidden(el['recap-card'], false);
}

function renderRecap(recap) {
  setText(el['recap-title'], showingYesterday ? 'Yesterday, as I saw it' : 'Your day, as I saw it');
  setText(el['recap-day'], showingYesterday ? 'Today' : 'Yesterday');
  if (!el['recap-file'].disabled) setText(el['recap-file'], fileLabel());
  const t = recap.totals && typeof recap.totals === 'object' ? recap.totals : {};
  const figures = el['recap-figures'].querySelectorAll('.fig-n');
  const values = [t.on_secs, t.client_secs, t.app_secs, t.meeting_secs];
  figures.forEach((n, i) => setText(n, formatFigure(values[i])));
  setText(el['recap-filed'], filedNote(recap.filed, showingYesterday));
  setHidden(el['recap-filed'], false);
}

function recapRow(r) {
  const row = make('div', 'recap-row');
  const line = make('div', 'recap-line');
  line.append(make('span', 'r-label', r.label || ''), make('span', 'r-secs', formatDuration(r.secs)));
  row.append(line);
  let extra = null;
  if (r.kind === 'space' && r.space_id) extra = clientBlock(r, row);
  else if (r.kind === 'app') extra = appBlock(r);
  if (extra) line.append(extra.button);
  const x = button('ghost mini recap-x', '×', 'Dismiss this block');
  x.addEventListener('click', () => {
    dismissedKeys.add(r.key);
    taskPicks.delete(r.key);
    clientPicks.delete(r.key);
    row.remove();
  });
  line.append(x);
  if (extra) row.append(...extra.below);
  return row;
}

// A client block: its task choice and the editor that filters, picks or
// creates a task.
function clientBlock(r, row) {
  const key = r.key;
  const open = button('ghost mini', '+ Add task');
  const choice = make('div', 'r-task');
  choice.hidden = true;
  const editor = make('div', 'task-editor');
  editor.hidden = true;
  const input = make('input', 'task-input');
  input.type = 'text';
  input.placeholder = 'Type a new task, or filter the list below';
  const list = make('div', 'task-list');
  const foot = make('div', 'task-foot');
  const add = button('primary mini', 'Add');
  const note = make('p', 'task-empty', 'Open Quorvane to mark this one done or in progress.');
  foot.append(add, note);
  editor.append(input, list, foot);

  let tasks = null;
  let selected = null;

  function drawChoice() {
    const pick = taskPicks.get(key);
    if (pick) {
      const clear = button('link', 'clear', 'File this block to the client only');
      clear.addEventListener('click', () => setPick(null));
      choice.replaceChildren(make('span', 'r-task-picked', `Files to: ${pick.label}`), clear);
      choice.hidden = false;
    } else if (r.task_id && r.task_label) {
      const use = button('link', 'Use it', "File this block's time to that task");
      use.addEventListener('click', () => setPick({ id: r.task_id, label: r.task_label }));
      choice.replaceChildren(make('span', '', `Looked like: ${r.task_label}`), use);
      choice.hidden = false;
    } else {
      choice.replaceChildren();
      choice.hidden = true;
    }
  }

  function drawAddNote() {
    add.hidden = selected !== null;
    note.hidden = selected === null;
  }

  function drawList() {
    const filter = input.value.trim().toLowerCase();
    const all = tasks || [];
    const shown = all.filter((t) => !filter ||
      String(t.ref || '').toLowerCase().includes(filter) || String(t.name || '').toLowerCase().includes(filter))
      .slice(0, TASK_LIST_LIMIT);
    if (shown.length === 0) {
      list.replaceChildren(make('p', 'task-empty', all.length > 0
        ? 'No open task matches. Add files it as a new one.'
        : 'No open tasks here. Add files a new one.'));
      return;
    }
    list.replaceChildren(...shown.map((t) => {
      const entry = button('task-row', undefined);
      if (selected && selected.id === t.id) entry.classList.add('sel');
      const name = make('span', 'task-name', t.name || '');
      name.title = t.name || '';
      entry.append(make('span', 'task-ref', t.ref || ''), name);
      entry.addEventListener('click', () => {
        if (selected && selected.id === t.id) setPick(null);
        else setPick({ id: t.id, label: `${t.ref} ${t.name}` });
      });
      return entry;
    }));
  }

  function selectFromPick() {
    const pick = taskPicks.get(key);
    selected = (pick && tasks && tasks.find((t) => t.id === pick.id)) || null;
  }

  function setPick(pick) {
    if (pick) taskPicks.set(key, pick);
    else taskPicks.delete(key);
    selectFromPick();
    drawAddNote();
    drawList();
    drawChoice();
  }

  async function onAdd() {
    const name = input.value.trim();
    if (!name) {
      input.focus();
      return;
    }
    add.disabled = true;
    input.disabled = true;
    try {
      const made = await invoke('recap_create_task', { spaceId: r.space_id, name });
      const ref = made && made.ref ? String(made.ref) : '';
      if (made && made.id) taskPicks.set(key, { id: made.id, label: `${ref} ${name}`.trim() });
      showNotice(`Added ${ref || 'it'}.`);
      row.classList.add('done');
      editor.remove();
      open.remove();
      drawChoice();
    } catch (err) {
      await drawFailure(() => showNotice(errorText(err)));
      add.disabled = false;
      input.disabled = false;
    }
  }

  input.addEventListener('input', () => {
    if (selected) setPick(null);
    else drawList();
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && selected === null) {
      e.preventDefault();
      onAdd();
    }
  });
  add.addEventListener('click', onAdd);
  open.addEventListener('click', async () => {
    if (!editor.hidden) {
      editor.hidden = true;
      open.textContent = '+ Add task';
      return;
    }
    editor.hidden = false;
    open.textContent = 'Close';
    if (tasks === null) {
      try {
        const got = await invoke('space_tasks', { spaceId: r.space_id });
        tasks = Array.isArray(got) ? got : [];
      } catch (_) {
        tasks = [];
      }
      selectFromPick();
    }
    drawAddNote();
    drawList();
    const sel = list.querySelector('.task-row.sel');
    if (sel) {
      sel.scrollIntoView({ block: 'nearest' });
      revealAboveSlot(sel);
    } else {
      input.focus();
    }
  });

  drawChoice();
  return { button: open, below: [choice, editor] };
}

// An app block: the client it is to be filed to.
function appBlock(r) {
  const key = r.key;
  const open = button('ghost mini', 'File as a client');
  const choice = make('div', 'r-task');
  choice.hidden = true;
  const picker = make('div', 'task-list');
  picker.hidden = true;

  function drawChoice() {
    const pick = clientPicks.get(key);
    if (pick) {
      const clear = button('link', 'clear', 'File this block as app time again');
      clear.addEventListener('click', () => {
        clientPicks.delete(key);
        drawChoice();
        drawPicker();
      });
      choice.replaceChildren(make('span', 'r-task-picked', `Files to: ${pick.name}`), clear);
      choice.hidden = false;
    } else {
      choice.replaceChildren();
      choice.hidden = true;
    }
  }

  function drawPicker() {
    const spaces = spacesCache || [];
    if (spaces.length === 0) {
      picker.replaceChildren(make('p', 'task-empty', 'No clients synced yet. Press Resync.'));
      return;
    }
    const pick = clientPicks.get(key);
    picker.replaceChildren(...spaces.map((s) => {
      const entry = button('task-row', undefined);
      if (pick && pick.id === s.id) entry.classList.add('sel');
      entry.append(make('span', 'task-name', s.name || ''));
      entry.addEventListener('click', () => {
        const now = clientPicks.get(key);
        if (now && now.id === s.id) clientPicks.delete(key);
        else clientPicks.set(key, { id: s.id, name: s.name });
        picker.hidden = true;
        open.textContent = 'File as a client';
        drawChoice();
        drawPicker();
      });
      return entry;
    }));
  }

  open.addEventListener('click', async () => {
    if (!picker.hidden) {
      picker.hidden = true;
      open.textContent = 'File as a client';
      return;
    }
    if (spacesCache === null) {
      try {
        const got = await invoke('context_spaces', {});
        spacesCache = Array.isArray(got) ? got : [];
      } catch (_) {
        spacesCache = [];
      }
    }
    drawPicker();
    picker.hidden = false;
    open.textContent = 'Close';
  });

  drawChoice();
  return { button: open, below: [choice, picker] };
}

// The card goes; the keyboard, when it was in it, stays near: on the button
// that opens the review again.
function onRecapClose() {
  const inside = el['recap-card'].contains(document.activeElement);
  setHidden(el['recap-card'], true);
  if (inside) el.review.focus();
}

function onReview() {
  showingYesterday = false;
  loadRecap();
}

function onRecapDay() {
  showingYesterday = !showingYesterday;
  dropCorrections();
  spacesCache = null;
  loadRecap();
}

async function onFileDay() {
  const b = el['recap-file'];
  const back = keyboardOn(b);
  b.disabled = true;
  const picks = {};
  for (const [k, v] of taskPicks) picks[k] = v.id;
  const clients = {};
  for (const [k, v] of clientPicks) clients[k] = v.id;
  let saved;
  try {
    saved = await invoke('file_day', {
      dismissed: [...dismissedKeys],
      picks,
      clients,
      day: recapDay || null,
    });
  } catch (err) {
    await drawFailure(() => showNotice(errorText(err)));
    b.disabled = false;
    back();
    return;
  }
  const n = Number(saved) || 0;
  showNotice(`Filed ${plural(n, 'block')} to the timesheet.`);
  b.textContent = 'Filed';
  setTimeout(() => {
    b.textContent = fileLabel();
    b.disabled = false;
    back();
  }, FILED_LABEL_MS);
  loadRecap();
}

// ---- learned places ----

function showPlacesNote(text) {
  setText(el['places-note'], text);
  setHidden(el['places-note'], !text);
}

// The list as last drawn, so that a look that finds nothing new leaves the
// rows (and the keyboard's place among them) as they are.
let placesDrawn = '';

// The place and button the keyboard is on in the list, if it is there.
function placesFocus() {
  const focused = document.activeElement;
  if (!focused || !el['places-list'].contains(focused)) return null;
  const row = focused.closest('.place-row');
  return row ? { place: row.dataset.place, label: focused.textContent } : null;
}

// After the list is drawn anew, the keyboard goes back to the same button of
// the same place; to the row's first button when that one is gone, and to the
// list's heading when the row is. Not when it has gone elsewhere meanwhile.
function restorePlacesFocus(keep) {
  const now = document.activeElement;
  if (!keep || (now && now !== document.body && !el['places-list'].contains(now))) return;
  const row = [...el['places-list'].querySelectorAll('.place-row')].find((r) => r.dataset.place === keep.place);
  const buttons = row ? [...row.querySelectorAll('button')] : [];
  const target = buttons.find((b) => b.textContent === keep.label) || buttons[0];
  (target || el['places-details'].querySelector('summary')).focus();
}

// After a button's action (`after` names where the keyboard was) the list is
// always drawn again, since the clicked button was disabled.
async function loadPlaces(after) {
  let rows;
  try {
    rows = await invoke('learned_places', {});
  } catch (_) {
    return;
  }
  const places = Array.isArray(rows) ? rows : [];
  setHidden(el['places-card'], places.length === 0);
  setText(el['places-title'], `Places it has learned · ${places.length}`);
  const drawn = JSON.stringify(places);
  if (!after && drawn === placesDrawn) return;
  placesDrawn = drawn;
  const keep = after ? after.keep : placesFocus();
  el['places-list'].replaceChildren(...places.map(placeRow));
  restorePlacesFocus(keep);
}

function placeRow(p) {
  const row = make('div', 'place-row');
  row.dataset.place = p.place || '';
  const who = make('div', 'place-who');
  who.append(make('p', '', p.client || ''));
  const key = make('span', 'place', p.place || '');
  key.title = `The AI was sure ${p.agreed} times`;
  who.append(key);
  const acts = make('div', 'acts');
  if (p.shared === true) {
    acts.append(make('span', 'muted small', 'Everyone has it'));
  } else {
    const share = button('ghost mini', 'Add for everyone');
    share.addEventListener('click', async () => {
      // Disabled, the button loses the keyboard: where it was is kept first.
      const keep = placesFocus();
      share.disabled = true;
      try {
        const reply = await invoke('share_place', { place: p.place });
        showPlacesNote(typeof reply === 'string' ? reply : '');
        loadPlaces({ keep });
      } catch (err) {
        await drawFailure(() => showPlacesNote(errorText(err)));
        share.disabled = false;
      }
    });
    acts.append(share);
  }
  const forget = button('ghost mini', 'Not this client');
  forget.addEventListener('click', async () => {
    const keep = placesFocus();
    forget.disabled = true;
    try {
      await invoke('forget_place', { place: p.place });
    } catch (_) {
      return;
    }
    loadPlaces({ keep });
  });
  acts.append(forget);
  row.append(who, acts);
  return row;
}

function placesReloadTick() {
  if (el['places-details'].open || el['places-card'].hidden) loadPlaces();
}

// ---- start-up ----

function start() {
  for (const id of ELEMENT_IDS) el[id] = document.getElementById(id);
  document.addEventListener('focusin', keepFocusInView);

  loadPlaces();
  setInterval(placesReloadTick, PLACES_RELOAD_MS);
  el['places-details'].addEventListener('toggle', () => {
    if (el['places-details'].open) loadPlaces();
  });

  el.connect.addEventListener('click', onConnect);
  el.token.addEventListener('keydown', onTokenKey);
  el.resync.addEventListener('click', onResync);
  el.observing.addEventListener('change', onObservingSwitch);
  el.review.addEventListener('click', onReview);
  el['recap-day'].addEventListener('click', onRecapDay);
  el['recap-file'].addEventListener('click', onFileDay);
  el['recap-close'].addEventListener('click', onRecapClose);
  el.auto.addEventListener('change', () => onSwitch('set_auto', el.auto));
  el.ocr.addEventListener('change', () => onSwitch('set_ocr', el.ocr));
  el.ai.addEventListener('change', () => onSwitch('set_ai', el.ai));

  listen('obs://update', showUpdate);

  el['check-update'].addEventListener('click', onCheckUpdate);
  el['update-install'].addEventListener('click', onInstallUpdate);
  el['update-later'].addEventListener('click', () => setHidden(el['update-card'], true));
  el['bridge-download'].addEventListener('click', onBridgeDownload);
  el['bridge-update-later'].addEventListener('click', onBridgeLater);
  el['bridge-copy'].addEventListener('click', onCopyKey);
  el['started-undo'].addEventListener('click', onUndo);
  el['suggest-accept'].addEventListener('click', onAccept);
  el['suggest-dismiss'].addEventListener('click', onDismiss);

  listen('obs://consent', onConsent);
  listen('obs://status', onStatus);
  listen('obs://suggestion', onSuggestion);
  listen('obs://started', onStarted);
  listen('obs://ended', (p) => showNotice(endedText(p)));
  // The text is the core's own sentence ("Could not reach Quorvane: ...",
  // or the server's refusal); it is shown as it is.
  listen('obs://error', (text) => drawFailure(() => showNotice(typeof text === 'string' ? text : errorText(text))));
  listen('obs://reloaded', onReloaded);

  refreshState();
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
