// The Observer panel: shows the state that get_state answers and the
// program's events as they arrive.
const qv = window.__QV__;
const $ = (id) => document.getElementById(id);
const EVENTS = ['obs://status', 'obs://suggestion', 'obs://started', 'obs://ended', 'obs://consent', 'obs://update', 'obs://error'];

const shown = { state: null, events: [] };
window.__panel = shown;

function row(dl, key, value) {
  const dt = document.createElement('dt');
  dt.textContent = key;
  const dd = document.createElement('dd');
  dd.textContent = typeof value === 'object' ? JSON.stringify(value) : String(value);
  dl.append(dt, dd);
}

function showState(s) {
  shown.state = s;
  const dl = $('state');
  dl.replaceChildren();
  for (const key of ['server', 'token_set', 'observing', 'auto', 'ocr', 'ai', 'spaces', 'tasks', 'version', 'bridge_port']) {
    row(dl, key, s[key]);
  }
  row(dl, 'active', s.active.map((c) => c.display_label || c.label).join(', ') || 'none');
}

function showError(text) {
  const p = $('error');
  p.textContent = text;
  p.hidden = !text;
}

function note(name, payload) {
  shown.events.push({ event: name, payload });
  if (shown.events.length > 50) shown.events.shift();
  const li = document.createElement('li');
  li.textContent = `${name} ${JSON.stringify(payload)}`;
  $('log').prepend(li);
  while ($('log').children.length > 20) $('log').lastChild.remove();
}

async function refresh() {
  try {
    showState(await qv.invoke('get_state', {}));
    showError('');
  } catch (e) {
    showError(String(e));
  }
}

for (const name of EVENTS) {
  qv.listen(name, ({ payload }) => {
    note(name, payload);
    if (name === 'obs://status') $('why').textContent = payload.why || '';
    if (name === 'obs://suggestion') {
      $('suggestion').hidden = false;
      $('suggestion').textContent = `Suggested: ${payload.label}`;
    }
    if (name === 'obs://consent') {
      $('consent').hidden = false;
      $('consent').textContent = `The Quorvane window asked to switch on ${payload}.`;
    }
    if (name === 'obs://error') showError(String(payload));
    if (name === 'obs://started' || name === 'obs://ended') refresh();
  });
}

refresh();
