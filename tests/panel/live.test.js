// The live part of the panel against a fake shell: start-up, the state and
// status handlers, the connect form, switches, consent, suggestions,
// automatic starts, running claims, notices and updates.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPanel, panelState, observerStatus, settle } = require('./harness');

const LIVE_ROWS = ['context-row', 'auto-row', 'ocr-row', 'ai-row', 'status-card', 'bridge-row'];

test('start-up listens to every event and asks for the state last', async () => {
  const p = await openPanel();
  assert.deepEqual(p.listened(), ['obs://update', 'obs://consent', 'obs://status', 'obs://suggestion',
    'obs://started', 'obs://ended', 'obs://error', 'obs://reloaded']);
  assert.deepEqual(p.calls.map((c) => c.cmd), ['learned_places', 'get_state']);
  assert.equal(p.document.title, 'Quorvane Observer');
});

test('the state decides between the connect form and the live rows', async () => {
  const p = await openPanel({ get_state: () => panelState({ token_set: false, server: '' }) });
  assert.ok(p.shown('connect-card'));
  for (const id of LIVE_ROWS) assert.ok(!p.shown(id), id);
  assert.equal(p.text('app-version'), 'Quorvane 1.4.11');

  // Connect sends the inputs as typed and applies the answer.
  let release;
  p.answers.save_settings = () => new Promise((r) => { release = r; });
  p.$('server').value = 'http://127.0.0.1:8765/';
  p.$('token').value = 'tok ';
  await p.click('connect');
  assert.ok(p.$('connect').disabled, 'Connect waits for its answer');
  assert.deepEqual(p.callsTo('save_settings')[0].args, { server: 'http://127.0.0.1:8765/', token: 'tok ' });
  release(panelState({ spaces: 2, tasks: 5 }));
  await settle();
  assert.ok(!p.$('connect').disabled);
  assert.ok(!p.shown('connect-card'));
  for (const id of LIVE_ROWS) assert.ok(p.shown(id), id);
  assert.equal(p.text('context-line'), '2 spaces · 5 open tasks');
  assert.equal(p.$('server').value, 'http://127.0.0.1:8765');
  assert.ok(p.$('obs-dot').classList.contains('on'));
});

test('a refused connect shows the text in the form', async () => {
  const p = await openPanel({ get_state: () => panelState({ token_set: false }) });
  p.answers.save_settings = () => { throw 'The server did not accept this token.'; };
  await p.click('connect');
  assert.ok(p.shown('connect-error'));
  assert.equal(p.text('connect-error'), 'The server did not accept this token.');
  assert.ok(!p.$('connect').disabled);
});

test('a token rejected while the panel is open brings the form back', async () => {
  let state = panelState();
  const p = await openPanel({ get_state: () => state });
  assert.ok(!p.shown('connect-card'));
  state = panelState({ token_set: false });
  await p.emit('obs://status', observerStatus({ token_set: false, connected: false }));
  assert.ok(p.shown('connect-card'));
  assert.ok(!p.shown('status-card'));
  // Statuses that agree with the state ask for nothing more.
  const asked = p.callsTo('get_state').length;
  await p.emit('obs://status', observerStatus({ token_set: false, connected: false }));
  assert.equal(p.callsTo('get_state').length, asked);
});

test('a token refused while connected: the connect card says why, Start and Undo go', async () => {
  let state = panelState();
  const p = await openPanel({ get_state: () => state });
  await p.emit('obs://suggestion', { identity: 'space:s1', label: 'Working on Acme', kind: 'space', target: 's1', focus_secs: 90 });
  p.answers.accept_suggestion = () => { throw 'Quorvane answered 500 Internal Server Error.'; };
  await p.click('suggest-accept');
  await p.emit('obs://started', { identity: 'space:s2', label: 'Beta' });
  assert.ok(p.shown('suggest-card') && p.shown('suggest-error') && p.shown('started-card'));

  state = panelState({ token_set: false, token_error: 'Unknown or expired device token.' });
  await p.emit('obs://status', observerStatus({ token_set: false, connected: false }));
  assert.ok(p.shown('connect-card'));
  assert.ok(p.shown('connect-error'));
  assert.equal(p.text('connect-error'), 'Unknown or expired device token.');
  for (const id of ['suggest-card', 'suggest-error', 'started-card']) assert.ok(!p.shown(id), id);
  // What went stays gone: nothing is held for Start or Undo.
  await p.click('suggest-accept');
  await p.click('started-undo');
  assert.equal(p.callsTo('accept_suggestion').length, 1);
  assert.equal(p.callsTo('undo_claim').length, 0);
  await p.advance(12000);
  assert.ok(!p.shown('started-card'));

  // Accepted again (a later answer of the server): the reason goes with the card.
  state = panelState();
  await p.emit('obs://status', observerStatus());
  assert.ok(!p.shown('connect-card') && !p.shown('connect-error'));
});

test('a claim that starts on its own takes its own suggestion away, and no other', async () => {
  const p = await openPanel({ get_state: () => panelState() });
  await p.emit('obs://suggestion', { identity: 'space:s1', label: 'Working on Acme', kind: 'space', target: 's1', focus_secs: 90 });
  await p.emit('obs://started', { identity: 'space:s2', label: 'Beta' });
  assert.ok(p.shown('suggest-card') && p.shown('started-card'));
  await p.emit('obs://started', { identity: 'space:s1', label: 'Working on Acme' });
  assert.ok(!p.shown('suggest-card') && p.shown('started-card'));
  await p.click('suggest-accept');
  assert.equal(p.callsTo('accept_suggestion').length, 0);
});

// Start with a refused token would send that token again: no drawing may
// show the refusal beside the suggestion's Start. Whatever the core refuses
// next (a Resync, a Start, a claim started on its own), the page sees every
// batch of changes it makes through a MutationObserver, which runs before
// anything is drawn.
test('a refused token takes the suggestion away in the drawing that shows the refusal', async () => {
  const REFUSAL = 'Unknown or expired device token.';
  const refuse = (p) => {
    p.answers.get_state = () => panelState({ token_set: false, token_error: REFUSAL });
    throw REFUSAL;
  };
  const cases = [
    ['Resync', async (p) => {
      p.answers.sync_context = () => refuse(p);
      await p.click('resync');
    }],
    ['Start', async (p) => {
      p.answers.accept_suggestion = () => refuse(p);
      await p.click('suggest-accept');
    }],
    ['a claim started on its own', async (p) => {
      p.answers.get_state = () => panelState({ token_set: false, token_error: REFUSAL });
      await p.emit('obs://error', REFUSAL);
    }],
  ];
  for (const [name, act] of cases) {
    const p = await openPanel();
    await p.emit('obs://suggestion', { identity: 'space:s1', label: 'Working on Acme', kind: 'space', target: 's1', focus_secs: 90 });
    const refusalShown = () => (p.shown('context-row') && p.text('context-line') === REFUSAL) ||
      (p.shown('connect-card') && p.shown('connect-error')) ||
      (p.shown('suggest-error') && p.text('suggest-error') === REFUSAL) ||
      (p.shown('notice') && p.text('notice') === REFUSAL);
    const both = [];
    const drawings = new p.window.MutationObserver(() => {
      if (refusalShown() && p.shown('suggest-card')) both.push(p.document.body.textContent.replace(/\s+/g, ' ').slice(0, 200));
    });
    drawings.observe(p.document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    await act(p);
    drawings.disconnect();
    assert.deepEqual(both, [], name);
    assert.ok(refusalShown(), name);
    assert.ok(!p.shown('suggest-card'), name);
    assert.equal(p.text('connect-error'), REFUSAL, name);
    const starts = p.callsTo('accept_suggestion').length;
    await p.click('suggest-accept');
    assert.equal(p.callsTo('accept_suggestion').length, starts, `${name}: Start sends nothing more`);
  }

  // A status that says the token is gone takes Start away itself, before the
  // state it asks for comes back.
  let release;
  const p = await openPanel();
  await p.emit('obs://suggestion', { identity: 'space:s1', label: 'Working on Acme', kind: 'space', target: 's1', focus_secs: 90 });
  p.answers.get_state = () => new Promise((r) => { release = r; });
  await p.emit('obs://status', observerStatus({ token_set: false, connected: false }));
  assert.ok(!p.shown('suggest-card'));
  release(panelState({ token_set: false, token_error: REFUSAL }));
  await settle();
  assert.equal(p.text('connect-error'), REFUSAL);
});

test('a new suggestion does not show the error of an earlier one', async () => {
  const p = await openPanel({ accept_suggestion: () => { throw 'Quorvane answered 500 Internal Server Error.'; } });
  await p.emit('obs://suggestion', { identity: 'space:s1', label: 'Acme', kind: 'space', target: 's1', focus_secs: 90 });
  await p.click('suggest-accept');
  assert.ok(p.shown('suggest-error'));
  await p.click('suggest-dismiss');
  await p.emit('obs://suggestion', { identity: 'space:s2', label: 'Beta', kind: 'space', target: 's2', focus_secs: 90 });
  assert.ok(p.shown('suggest-card') && !p.shown('suggest-error'));
});

test('Enter in the token field connects, once at a time', async () => {
  let release;
  const p = await openPanel({
    get_state: () => panelState({ token_set: false }),
    save_settings: () => new Promise((r) => { release = r; }),
  });
  p.$('token').value = 'qvdt_abc';
  await p.key('token', 'a');
  assert.equal(p.callsTo('save_settings').length, 0);
  await p.key('token', 'Enter');
  await p.key('token', 'Enter');
  assert.deepEqual(p.callsTo('save_settings').map((c) => c.args), [{ server: 'http://127.0.0.1:8765', token: 'qvdt_abc' }]);
  release(panelState());
  await settle();
  assert.ok(!p.shown('connect-card'));
});

// A button that is disabled while its command runs loses the keyboard; the
// keyboard comes back to it, unless it went elsewhere meanwhile.
test('the keyboard stays near where it was after Close and after a command', async () => {
  const p = await openPanel({ get_recap: () => ({ day: '2026-03-02', rows: [], totals: {}, filed: null }) });
  await p.click('review');
  p.$('recap-close').focus();
  await p.click('recap-close');
  assert.ok(!p.shown('recap-card'));
  assert.equal(p.document.activeElement, p.$('review'), 'Close leaves the keyboard on Review my day');
  // Closed from elsewhere (the keyboard not in the card), it stays where it is.
  await p.click('review');
  p.$('resync').focus();
  await p.click('recap-close');
  assert.equal(p.document.activeElement, p.$('resync'));

  const commands = { 'check-update': 'check_update', resync: 'sync_context', 'bridge-download': 'open_bridge_download' };
  for (const [id, cmd] of Object.entries(commands)) {
    let release;
    p.answers[cmd] = () => new Promise((r) => { release = r; });
    p.$(id).focus();
    await p.click(id);
    assert.ok(p.$(id).disabled && p.document.activeElement !== p.$(id), `${id}: disabled, it lost the keyboard`);
    release(cmd === 'sync_context' ? panelState() : null);
    await settle();
    assert.ok(!p.$(id).disabled, id);
    assert.equal(p.document.activeElement, p.$(id), id);
  }

  // The keyboard went on meanwhile: it is left there.
  let release;
  p.answers.check_update = () => new Promise((r) => { release = r; });
  p.$('check-update').focus();
  await p.click('check-update');
  p.$('resync').focus();
  release(null);
  await settle();
  assert.equal(p.document.activeElement, p.$('resync'));
  assert.equal(p.text('notice'), 'You are on the newest version.');
});

test('the status card follows the front window', async () => {
  const p = await openPanel();
  await p.emit('obs://status', observerStatus({ app: 'firefox', title: 'Invoice 7', match_label: 'Acme', focus_secs: 90, why: 'address acme.com' }));
  assert.equal(p.text('seen-app'), 'firefox');
  assert.equal(p.text('seen-title'), 'Invoice 7');
  assert.equal(p.text('match-label'), 'Acme');
  assert.ok(p.$('match-label').classList.contains('matched'));
  assert.equal(p.text('focus-timer'), '1m');
  assert.equal(p.text('why-line'), 'address acme.com');

  await p.emit('obs://status', observerStatus({ app: 'firefox', title: 'x', match_label: null, focus_secs: 0 }));
  assert.equal(p.text('match-label'), 'Nothing matched');
  assert.ok(!p.$('match-label').classList.contains('matched'));
  assert.equal(p.text('focus-timer'), '');

  await p.emit('obs://status', observerStatus({ idle: true, app: 'firefox', match_label: 'Acme', focus_secs: 50, why: 'away' }));
  assert.deepEqual(['seen-app', 'seen-title', 'match-label', 'focus-timer', 'why-line'].map(p.text),
    ['Away', 'No input for a while', '', '', 'away']);

  // Paused: nothing sampled, the last lines stay, the dot goes out.
  await p.emit('obs://status', observerStatus({ app: 'code', title: 'a.cpp', match_label: 'Beta', why: 'keywords' }));
  await p.emit('obs://status', observerStatus({ observing: false, app: '', title: '', match_label: null, why: '' }));
  assert.deepEqual(['seen-app', 'seen-title', 'match-label', 'why-line'].map(p.text), ['code', 'a.cpp', 'Beta', 'keywords']);
  assert.ok(!p.$('obs-dot').classList.contains('on'));
  assert.ok(p.shown('paused-note'));
  assert.equal(p.$('observing').checked, false);
});

test('outside text is shown as text, never as markup', async () => {
  const p = await openPanel();
  const evil = '<img src=x onerror="window.pwned=1">';
  await p.emit('obs://status', observerStatus({
    app: evil, title: evil, match_label: evil, why: evil,
    active: [{ identity: 'label:x', label: evil, display_label: evil, started_unix: 0 }],
    last_question: { id: 1, at_unix: 0, app: evil, title: evil, url: evil, text: evil, tool: false, answer: evil },
  }));
  await p.emit('obs://suggestion', { identity: 'i', label: evil, kind: 'space', target: 's', focus_secs: 1 });
  await p.emit('obs://started', { identity: 'i', label: evil });
  await p.emit('obs://update', { version: evil, notes: evil });
  await p.emit('obs://error', evil);
  await p.emit('obs://consent', evil);
  assert.equal(p.document.querySelectorAll('img').length, 0);
  assert.equal(p.text('seen-title'), evil);
  assert.equal(p.text('suggest-label'), evil);
  assert.equal(p.text('notice'), evil);
  assert.ok(p.text('last-q-text').includes(`Title: ${evil}`));
});

test('a switch stays as it was turned until its command answers, whatever statuses come meanwhile', async () => {
  const release = {};
  const p = await openPanel({
    set_auto: () => new Promise((r) => { release.auto = r; }),
    set_observing: () => new Promise((r) => { release.observing = r; }),
    get_recap: () => ({ day: '2026-03-02', rows: [], totals: {}, filed: null }),
  });
  await p.toggle('auto', true);
  await p.toggle('observing', false);
  // Statuses made before the core took the change still carry the old values.
  await p.emit('obs://status', observerStatus({ auto: false, observing: true }));
  assert.equal(p.$('auto').checked, true);
  assert.equal(p.$('observing').checked, false);
  release.auto(true);
  release.observing(false);
  await settle();
  assert.equal(p.$('auto').checked, true);
  assert.ok(p.shown('paused-note'));
  // Once answered, statuses rule again.
  await p.emit('obs://status', observerStatus({ auto: false, observing: true }));
  assert.equal(p.$('auto').checked, false);
  assert.equal(p.$('observing').checked, true);

  // A refused command leaves the switch to the next status.
  p.answers.set_auto = () => { throw 'The settings could not be saved.'; };
  await p.toggle('auto', true);
  assert.equal(p.$('auto').checked, true);
  await p.emit('obs://status', observerStatus({ auto: false }));
  assert.equal(p.$('auto').checked, false);
});

test('switches send their new state; observing off opens today\'s review', async () => {
  const p = await openPanel({ set_observing: (a) => a.on, get_recap: () => ({ day: '2026-03-02', rows: [], totals: {}, filed: null }) });
  await p.toggle('auto', true);
  await p.toggle('ocr', true);
  await p.toggle('ai', false);
  assert.deepEqual(p.calls.slice(-3), [
    { cmd: 'set_auto', args: { on: true } }, { cmd: 'set_ocr', args: { on: true } }, { cmd: 'set_ai', args: { on: false } }]);
  await p.toggle('observing', false);
  assert.ok(!p.$('obs-dot').classList.contains('on'));
  assert.ok(p.shown('paused-note'));
  assert.deepEqual(p.callsTo('get_recap')[0].args, { day: null });
  assert.ok(p.shown('recap-card'));
  assert.equal(p.text('recap-list'), 'Nothing observed yet today.');
  await p.toggle('observing', true);
  assert.ok(p.$('obs-dot').classList.contains('on'));
  assert.ok(!p.shown('paused-note'));
});

test('consent bar: one at a time, Allow grants and refreshes', async () => {
  const p = await openPanel({ grant_remote_consent: () => true });
  await p.emit('obs://consent', 'ocr');
  await p.emit('obs://consent', 'ai');
  const bars = p.document.querySelectorAll('.consent-bar');
  assert.equal(bars.length, 1);
  assert.equal(p.document.body.firstElementChild, bars[0]);
  assert.equal(bars[0].querySelector('p').textContent,
    'Allow the Quorvane window to use AI to understand windows on this machine? You will not be asked again for this switch.');
  const before = p.callsTo('get_state').length;
  await p.click(bars[0].querySelector('button.primary'));
  assert.deepEqual(p.callsTo('grant_remote_consent')[0].args, { kind: 'ai' });
  assert.equal(p.callsTo('get_state').length, before + 1);
  assert.equal(p.document.querySelectorAll('.consent-bar').length, 0);

  p.answers.grant_remote_consent = () => { throw 'Only the Observer panel can grant this.'; };
  await p.emit('obs://consent', 'observing');
  await p.click(p.document.querySelector('.consent-bar button.primary'));
  assert.equal(p.text('notice'), 'Only the Observer panel can grant this.');
  assert.equal(p.document.querySelectorAll('.consent-bar').length, 0);

  await p.emit('obs://consent', 'camera');
  assert.ok(p.document.querySelector('.consent-bar p').textContent.startsWith('Allow the Quorvane window to camera on'));
  await p.click(p.document.querySelector('.consent-bar .consent-actions button:not(.primary)'));
  assert.equal(p.document.querySelectorAll('.consent-bar').length, 0);
});

test('a suggestion is started or put off', async () => {
  const p = await openPanel();
  const s = { identity: 'space:s1', label: 'Working on Acme', kind: 'space', target: 's1', focus_secs: 60 };
  let fail = 'Could not reach Quorvane: timed out';
  p.answers.accept_suggestion = () => { if (fail) throw fail; return null; };
  await p.emit('obs://suggestion', s);
  assert.ok(p.shown('suggest-card'));
  assert.equal(p.text('suggest-label'), 'Working on Acme');
  await p.click('suggest-accept');
  assert.equal(p.text('suggest-error'), fail);
  assert.ok(p.shown('suggest-card') && p.shown('suggest-error') && !p.$('suggest-accept').disabled);
  fail = null;
  await p.click('suggest-accept');
  assert.deepEqual(p.callsTo('accept_suggestion')[1].args, { identity: 'space:s1', kind: 'space', target: 's1', label: 'Working on Acme' });
  assert.ok(!p.shown('suggest-card') && !p.shown('suggest-error'));
  // Nothing is held any more: Start sends nothing.
  await p.click('suggest-accept');
  assert.equal(p.callsTo('accept_suggestion').length, 2);

  await p.emit('obs://suggestion', { ...s, identity: 'meeting' });
  await p.click('suggest-dismiss');
  assert.deepEqual(p.callsTo('dismiss_suggestion')[0].args, { identity: 'meeting' });
  assert.ok(!p.shown('suggest-card'));
});

test('an automatic start shows for 12 s after the latest one; Undo takes it back', async () => {
  const p = await openPanel({ undo_claim: () => null });
  await p.emit('obs://started', { identity: 'space:a', label: 'Acme' });
  await p.advance(10000);
  await p.emit('obs://started', { identity: 'space:b', label: 'Beta' });
  assert.equal(p.text('started-label'), 'Beta');
  assert.equal(p.text('started-note'), "You're on the board. Other live work keeps running. Undo takes just this one back.");
  await p.advance(11000);
  assert.ok(p.shown('started-card'));
  await p.advance(1000);
  assert.ok(!p.shown('started-card'));

  await p.emit('obs://started', { identity: 'space:c', label: 'Gamma' });
  await p.click('started-undo');
  assert.deepEqual(p.callsTo('undo_claim')[0].args, { identity: 'space:c' });
  assert.ok(!p.shown('started-card'));
  await p.click('started-undo');
  assert.equal(p.callsTo('undo_claim').length, 1);
});

test('running claims with Stop', async () => {
  const p = await openPanel({ stop_claim: () => { throw 'no such claim'; } });
  const claims = [
    { identity: 'space:a', label: 'Working on Acme', display_label: 'Acme (private)', started_unix: Date.UTC(2026, 0, 1, 3, 0) / 1000 },
    { identity: 'meeting', label: 'In a meeting', display_label: '', started_unix: Date.UTC(2026, 0, 1, 4, 15) / 1000 },
  ];
  await p.emit('obs://status', observerStatus({ active: claims }));
  const rows = p.document.querySelectorAll('#active-list .active-row');
  assert.deepEqual([...rows].map((r) => r.querySelector('p').textContent),
    ['Acme (private) since 08:30', 'In a meeting since 09:45']);
  await p.click(rows[1].querySelector('button'));
  assert.deepEqual(p.callsTo('stop_claim')[0].args, { identity: 'meeting' });
  assert.ok(!rows[1].querySelector('button').disabled, 'enabled again after a failure');
  await p.emit('obs://status', observerStatus({ active: [] }));
  assert.ok(!p.shown('active-card'));
});

test('ended claims and start errors become notices that hide after 8 s', async () => {
  const p = await openPanel();
  const cases = [
    ['idle', 'you stepped away'], ['moved-on', 'you moved on'], ['undo', 'undone'],
    ['pause', 'observing paused'], ['stop', 'stopped'], ['anything', 'stopped'],
  ];
  for (const [reason, phrase] of cases) {
    await p.emit('obs://ended', { label: '2 claim(s)', reason });
    assert.equal(p.text('notice'), `Ended "2 claim(s)": ${phrase}.`);
  }
  // The core's own sentence, unchanged.
  await p.advance(5000);
  await p.emit('obs://error', 'Could not reach Quorvane: connection refused');
  assert.equal(p.text('notice'), 'Could not reach Quorvane: connection refused');
  await p.advance(7999);
  assert.ok(p.shown('notice'), 'a newer notice gets its own 8 s');
  await p.advance(1);
  assert.ok(!p.shown('notice'));
});

test('updates: check, install and Later', async () => {
  let found = null;
  const p = await openPanel({ check_update: () => found });
  await p.click('check-update');
  assert.equal(p.text('notice'), 'You are on the newest version.');
  assert.equal(p.text('check-update'), 'Check for updates');
  p.answers.check_update = () => { throw 'feed unreachable'; };
  await p.click('check-update');
  assert.equal(p.text('notice'), 'Could not check for updates: feed unreachable');

  found = { version: '1.5.0', notes: '' };
  p.answers.check_update = () => found;
  await p.click('check-update');
  assert.ok(p.shown('update-card') && !p.shown('update-notes'));
  assert.equal(p.text('update-version'), '1.5.0');

  p.answers.install_update = () => { throw 'No update is waiting. Check for updates first.'; };
  await p.click('update-install');
  assert.equal(p.text('update-error'), 'No update is waiting. Check for updates first.');
  assert.equal(p.text('update-install'), 'Update and restart');
  assert.ok(!p.$('update-install').disabled && !p.$('update-later').disabled);
  await p.click('update-later');
  assert.ok(!p.shown('update-card'));
  await p.emit('obs://update', { version: '1.5.1', notes: 'Fixes.' });
  assert.ok(p.shown('update-card') && p.shown('update-notes') && !p.shown('update-error'));
});

test('bridge key copy and extension download', async () => {
  const p = await openPanel({ get_state: () => panelState({ bridge_key: '' }) });
  await p.click('bridge-copy');
  assert.deepEqual(p.copied, []);
  assert.equal(p.text('bridge-copy'), 'Copy key');

  p.answers.get_state = () => panelState({ bridge_key: 'feedfacefeedfacefeedface' });
  await p.fn('refreshState')();
  await p.click('bridge-copy');
  assert.deepEqual(p.copied, ['feedfacefeedfacefeedface']);
  assert.equal(p.text('bridge-copy'), 'Copied');
  await p.advance(1600);
  assert.equal(p.text('bridge-copy'), 'Copy key');

  await p.click('bridge-download');
  assert.equal(p.text('notice'), 'Downloading in your browser. Unzip it over the old folder, then reload the extension in chrome://extensions.');
  p.answers.open_bridge_download = () => { throw "The extension's download address is not a secure web address."; };
  await p.click('bridge-download');
  assert.equal(p.text('notice'), "The extension's download address is not a secure web address.");
  assert.ok(!p.$('bridge-download').disabled);
});

test('resync applies the state, or shows its failure in the context line until Resync again', async () => {
  const p = await openPanel({ sync_context: () => panelState({ spaces: 9, tasks: 1 }) });
  await p.click('resync');
  assert.equal(p.text('context-line'), '9 spaces · 1 open tasks');
  p.answers.sync_context = () => { throw 'Quorvane answered 500 Internal Server Error.'; };
  await p.click('resync');
  assert.equal(p.text('context-line'), 'Quorvane answered 500 Internal Server Error.');
  assert.ok(!p.$('resync').disabled);
  // Statuses and states that come meanwhile leave the error where it is.
  await p.emit('obs://status', observerStatus({ spaces: 4, tasks: 2 }));
  await p.fn('refreshState')();
  assert.equal(p.text('context-line'), 'Quorvane answered 500 Internal Server Error.');
  // Pressing Resync again is the next word.
  let release;
  p.answers.sync_context = () => new Promise((r) => { release = r; });
  await p.click('resync');
  await p.emit('obs://status', observerStatus({ spaces: 4, tasks: 2 }));
  assert.equal(p.text('context-line'), '4 spaces · 2 open tasks');
  release(panelState({ spaces: 5, tasks: 2 }));
  await settle();
  assert.equal(p.text('context-line'), '5 spaces · 2 open tasks');
});

test('a page loaded again after its web process ended says so, and stays said', async () => {
  const p = await openPanel();
  assert.ok(!p.shown('reload-note'));
  const at = Date.UTC(2026, 0, 1, 9, 2) / 1000;
  const cases = [
    [{ window: 'observer', reason: 'crashed', at_unix: at }, "This panel's page crashed at 14:32 and was loaded again."],
    [{ window: 'main', reason: 'memory', at_unix: at }, "The Quorvane window's page ran out of memory at 14:32 and was loaded again."],
    [{ window: 'main', reason: 'ended', at_unix: at }, "The Quorvane window's page was ended at 14:32 and was loaded again."],
    [{ window: 'observer', reason: 'other', at_unix: at }, "This panel's page was ended at 14:32 and was loaded again."],
  ];
  for (const [payload, want] of cases) {
    await p.emit('obs://reloaded', payload);
    assert.equal(p.text('reload-note'), want);
  }
  await p.advance(600000);
  assert.ok(p.shown('reload-note'));
});

test('the last question is drawn again only when it or its answer changes', async () => {
  const p = await openPanel();
  const q = { id: 4, at_unix: Date.UTC(2026, 0, 1, 9, 0) / 1000, app: 'code', title: '', url: '', text: 'x'.repeat(1234), tool: true, answer: 'asking' };
  await p.emit('obs://status', observerStatus({ last_question: q }));
  assert.ok(p.shown('last-q'));
  assert.equal(p.text('last-q-line'), 'Last question to the AI (the stricter one for tools), 14:30: code · 1,234 characters → asking');
  assert.equal(p.text('last-q-text'), `App: code\nTitle: (none)\nAddress: (not a browser tab)\n\n${q.text}`);
  p.$('last-q').open = true;
  const line = p.$('last-q-line').firstChild;
  await p.emit('obs://status', observerStatus({ last_question: q }));
  assert.equal(p.$('last-q-line').firstChild, line, 'the same question is not drawn anew');
  assert.ok(p.$('last-q').open);
  await p.emit('obs://status', observerStatus({ last_question: { ...q, tool: false, title: 'T', answer: 'Acme' } }));
  assert.equal(p.text('last-q-line'), 'Last question to the AI, 14:30: code · T · 1,234 characters → Acme');
});
