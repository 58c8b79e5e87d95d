// The day review and the learned places against a fake shell: drawing a
// day, leaving blocks out, picking and creating tasks, filing app time to a
// client, filing the day, and sharing or forgetting places.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPanel } = require('./harness');

const TODAY = '2026-03-02';
const YESTERDAY = '2026-03-01';

function recap(day, rows, filed = null) {
  return { day, rows, totals: { on_secs: 5400, client_secs: 3600, app_secs: 59, meeting_secs: 0 }, filed };
}

const ROWS = [
  { key: 'space:s1', label: 'Acme', kind: 'space', task_id: 't9', space_id: 's1', secs: 3600, task_label: 'ACM-9 Invoices', day: TODAY },
  { key: 'app:code', label: 'code', kind: 'app', task_id: '', space_id: '', secs: 1500, task_label: '', day: TODAY },
  { key: 'meeting', label: 'Meetings', kind: 'meeting', task_id: '', space_id: '', secs: 300, task_label: '', day: TODAY },
];

const TASKS = Array.from({ length: 80 }, (_, i) => ({ id: `t${i}`, ref: `ACM-${i}`, name: i === 42 ? 'Quarterly ABC report' : `Task ${i}` }));

async function reviewPanel(over = {}) {
  const days = { [TODAY]: ROWS, [YESTERDAY]: [] };
  const p = await openPanel({
    get_recap: (a) => recap(a.day === 'yesterday' ? YESTERDAY : TODAY, days[a.day === 'yesterday' ? YESTERDAY : TODAY]),
    space_tasks: () => TASKS,
    context_spaces: () => [{ id: 's1', name: 'Acme' }, { id: 's2', name: 'Beta Ltd' }],
    file_day: () => 2,
    ...over,
  });
  await p.click('review');
  return p;
}

const rowOf = (p, label) => [...p.document.querySelectorAll('.recap-row')].find((r) => r.querySelector('.r-label').textContent === label);
const buttonOf = (row, text) => [...row.querySelectorAll('button')].find((b) => b.textContent === text);

test('the review draws the day, its figures and its filing note', async () => {
  const p = await reviewPanel();
  assert.ok(p.shown('recap-card'));
  assert.equal(p.text('recap-title'), 'Your day, as I saw it');
  assert.deepEqual([...p.document.querySelectorAll('.fig-n')].map((n) => n.textContent), ['1h 30m', '1h 0m', '0m', '0m']);
  assert.deepEqual([...p.document.querySelectorAll('.r-label')].map((n) => n.textContent), ['Acme', 'code', 'Meetings']);
  assert.equal(p.text('recap-filed'), 'Files itself when the day ends, if you have not.');
  assert.equal(rowOf(p, 'Acme').querySelector('.r-task').textContent, 'Looked like: ACM-9 InvoicesUse it');

  const notes = [
    [{ at: Date.UTC(2026, 2, 1, 18, 28) / 1000, blocks: 3, auto: true },
      'Filed on its own at 23:58, 3 blocks. Yours to correct: change it here and file again.'],
    [{ at: Date.UTC(2026, 2, 1, 18, 28) / 1000, blocks: 1, auto: false }, 'Filed at 23:58, 1 block. Filing again replaces it.'],
  ];
  for (const [filed, want] of notes) {
    p.answers.get_recap = () => recap(TODAY, ROWS, filed);
    await p.click('review');
    assert.equal(p.text('recap-filed'), want);
  }
});

test('the day button switches days and drops every correction', async () => {
  const p = await reviewPanel();
  await p.click(rowOf(p, 'Meetings').querySelector('.recap-x'));
  await p.click(buttonOf(rowOf(p, 'Acme'), 'Use it'));
  await p.click('recap-day');
  assert.deepEqual(p.callsTo('get_recap').at(-1).args, { day: 'yesterday' });
  assert.equal(p.text('recap-title'), 'Yesterday, as I saw it');
  assert.equal(p.text('recap-day'), 'Today');
  assert.equal(p.text('recap-file'), 'File yesterday');
  assert.equal(p.text('recap-list'), 'Nothing observed yesterday.');
  assert.equal(p.text('recap-filed'), 'Not filed yet. It files itself within the hour, or file it now.');

  // Filing yesterday names its date.
  await p.click('recap-file');
  assert.deepEqual(p.callsTo('file_day')[0].args, { dismissed: [], picks: {}, clients: {}, day: YESTERDAY });

  await p.click('recap-day');
  assert.equal(p.document.querySelectorAll('.recap-row').length, 3, 'the dismissed block is back');
  assert.equal(rowOf(p, 'Acme').querySelector('.r-task').textContent, 'Looked like: ACM-9 InvoicesUse it');
});

test('corrections survive a reload of the same day and go with the filing', async () => {
  const p = await reviewPanel();
  await p.click(rowOf(p, 'Meetings').querySelector('.recap-x'));
  assert.equal(rowOf(p, 'Meetings'), undefined);
  await p.click(buttonOf(rowOf(p, 'Acme'), 'Use it'));
  assert.equal(rowOf(p, 'Acme').querySelector('.r-task').textContent, 'Files to: ACM-9 Invoicesclear');

  const code = rowOf(p, 'code');
  await p.click(buttonOf(code, 'File as a client'));
  const entries = code.querySelectorAll('.task-list .task-row');
  assert.deepEqual([...entries].map((e) => e.textContent), ['Acme', 'Beta Ltd']);
  await p.click(entries[1]);
  assert.equal(code.querySelector('.r-task').textContent, 'Files to: Beta Ltdclear');
  assert.ok(code.querySelector('.task-list').hidden);
  assert.equal(buttonOf(code, 'File as a client').textContent, 'File as a client');

  await p.click('review');  // the same day again
  assert.equal(rowOf(p, 'Meetings'), undefined);
  assert.equal(rowOf(p, 'Acme').querySelector('.r-task').textContent, 'Files to: ACM-9 Invoicesclear');
  assert.equal(rowOf(p, 'code').querySelector('.r-task').textContent, 'Files to: Beta Ltdclear');

  await p.click('recap-file');
  assert.deepEqual(p.callsTo('file_day')[0].args,
    { dismissed: ['meeting'], picks: { 'space:s1': 't9' }, clients: { 'app:code': 's2' }, day: TODAY });
  assert.equal(p.text('notice'), 'Filed 2 blocks to the timesheet.');
  assert.equal(p.text('recap-file'), 'Filed');
  assert.ok(p.$('recap-file').disabled);
  await p.advance(4000);
  assert.equal(p.text('recap-file'), 'File my day');
  assert.ok(!p.$('recap-file').disabled);
  // The client list was asked for once.
  assert.equal(p.callsTo('context_spaces').length, 1);

  // A new day in the reply drops the corrections.
  p.answers.get_recap = () => recap('2026-03-03', ROWS);
  await p.click('review');
  assert.equal(p.document.querySelectorAll('.recap-row').length, 3);
  assert.equal(rowOf(p, 'code').querySelector('.r-task').hidden, true);
});

test('filing counts and failures', async () => {
  for (const [n, want] of [[0, 'Filed 0 blocks to the timesheet.'], [1, 'Filed 1 block to the timesheet.']]) {
    const p = await reviewPanel({ file_day: () => n });
    await p.click('recap-file');
    assert.equal(p.text('notice'), want);
  }
  const p = await reviewPanel({ file_day: () => { throw 'Nothing worth filing yet (blocks under two minutes stay local).'; } });
  await p.click('recap-file');
  assert.equal(p.text('notice'), 'Nothing worth filing yet (blocks under two minutes stay local).');
  assert.ok(!p.$('recap-file').disabled);
  assert.equal(p.text('recap-file'), 'File my day');
});

test('the task editor filters, picks and clears', async () => {
  const p = await reviewPanel();
  const acme = rowOf(p, 'Acme');
  await p.click(buttonOf(acme, '+ Add task'));
  assert.equal(buttonOf(acme, 'Close').textContent, 'Close');
  const editor = acme.querySelector('.task-editor');
  const input = editor.querySelector('input');
  const entries = () => [...editor.querySelectorAll('.task-row')];
  assert.equal(entries().length, 60);
  assert.equal(p.document.activeElement, input, 'nothing picked: the focus goes to the input');

  await p.type(input, '  abc ');
  assert.deepEqual(entries().map((e) => e.textContent), ['ACM-42Quarterly ABC report']);
  await p.type(input, 'acm-7');
  assert.deepEqual(entries().map((e) => e.querySelector('.task-ref').textContent), ['ACM-7', 'ACM-70', 'ACM-71',
    'ACM-72', 'ACM-73', 'ACM-74', 'ACM-75', 'ACM-76', 'ACM-77', 'ACM-78', 'ACM-79']);
  await p.type(input, 'nothing like it');
  assert.equal(editor.querySelector('.task-list').textContent, 'No open task matches. Add files it as a new one.');

  await p.type(input, 'acm-7');
  await p.click(entries()[0]);
  assert.equal(acme.querySelector('.r-task').textContent, 'Files to: ACM-7 Task 7clear');
  assert.ok(entries()[0].classList.contains('sel'));
  assert.ok(editor.querySelector('.task-foot button').hidden, 'Add hides while a task is picked');
  assert.ok(!editor.querySelector('.task-foot .task-empty').hidden);

  // Enter with a task picked does nothing; typing clears the pick.
  await p.key(input, 'Enter');
  assert.equal(p.callsTo('recap_create_task').length, 0);
  await p.type(input, 'acm-70');
  assert.equal(acme.querySelector('.r-task').textContent, 'Looked like: ACM-9 InvoicesUse it');
  assert.ok(!entries().some((e) => e.classList.contains('sel')));

  // Clicking the picked entry again clears it too.
  await p.click(entries()[0]);
  await p.click(entries()[0]);
  assert.equal(acme.querySelector('.r-task').textContent, 'Looked like: ACM-9 InvoicesUse it');

  await p.click(buttonOf(acme, 'Close'));
  assert.ok(editor.hidden);
  assert.equal(p.callsTo('space_tasks').length, 1);
  await p.click(buttonOf(acme, '+ Add task'));
  assert.equal(p.callsTo('space_tasks').length, 1, 'the list is loaded once per row');
});

test('a task is created from the editor', async () => {
  let reply = { ref: 'ACM-81', id: 't81' };
  const p = await reviewPanel({ recap_create_task: () => reply, space_tasks: () => [] });
  let acme = rowOf(p, 'Acme');
  await p.click(buttonOf(acme, '+ Add task'));
  let editor = acme.querySelector('.task-editor');
  assert.equal(editor.querySelector('.task-list').textContent, 'No open tasks here. Add files a new one.');
  const input = editor.querySelector('input');

  await p.click(editor.querySelector('.task-foot button'));
  assert.equal(p.callsTo('recap_create_task').length, 0, 'Add with an empty input only focuses it');
  assert.equal(p.document.activeElement, input);

  p.answers.recap_create_task = () => { throw 'Give the task a name.'; };
  await p.type(input, '  New thing ');
  await p.key(input, 'Enter');
  assert.equal(p.text('notice'), 'Give the task a name.');
  assert.ok(!editor.querySelector('.task-foot button').disabled);

  p.answers.recap_create_task = () => reply;
  await p.click(editor.querySelector('.task-foot button'));
  assert.deepEqual(p.callsTo('recap_create_task').at(-1).args, { spaceId: 's1', name: 'New thing' });
  assert.equal(p.text('notice'), 'Added ACM-81.');
  assert.ok(acme.classList.contains('done'));
  assert.equal(acme.querySelector('.task-editor'), null);
  assert.equal(buttonOf(acme, '+ Add task'), undefined);
  assert.equal(acme.querySelector('.r-task').textContent, 'Files to: ACM-81 New thingclear');

  // A reply without an id picks nothing but the row is still done.
  reply = { ref: '', id: '' };
  p.answers.get_recap = () => recap('2026-03-04', ROWS);
  await p.click('review');
  acme = rowOf(p, 'Acme');
  await p.click(buttonOf(acme, '+ Add task'));
  editor = acme.querySelector('.task-editor');
  await p.type(editor.querySelector('input'), 'Other');
  await p.click(editor.querySelector('.task-foot button'));
  assert.equal(p.text('notice'), 'Added it.');
  assert.ok(acme.classList.contains('done'));
  assert.equal(acme.querySelector('.r-task').textContent, 'Looked like: ACM-9 InvoicesUse it');
});

test('the client picker asks again after a resync', async () => {
  let spaces = [];
  const p = await reviewPanel({ context_spaces: () => spaces, sync_context: () => ({ token_set: true, spaces: 1, tasks: 0 }) });
  let code = rowOf(p, 'code');
  await p.click(buttonOf(code, 'File as a client'));
  assert.equal(code.querySelector('.task-list').textContent, 'No clients synced yet. Press Resync.');
  await p.click(buttonOf(code, 'Close'));
  spaces = [{ id: 's1', name: 'Acme' }];
  await p.click(buttonOf(code, 'File as a client'));
  assert.equal(p.callsTo('context_spaces').length, 1, 'kept until a resync');
  await p.click('resync');
  await p.click(buttonOf(code, 'Close'));
  await p.click(buttonOf(code, 'File as a client'));
  assert.equal(p.callsTo('context_spaces').length, 2);
  assert.equal(code.querySelector('.task-list').textContent, 'Acme');
});

test('learned places: drawn, shared, forgotten and reloaded by the rule', async () => {
  let places = [];
  const p = await openPanel({
    learned_places: () => places,
    share_place: () => 'Added to Acme for everyone.',
    forget_place: (a) => { places = places.filter((x) => x.place !== a.place); return null; },
  });
  assert.ok(!p.shown('places-card'));
  const asked = () => p.callsTo('learned_places').length;
  assert.equal(asked(), 1);
  await p.advance(60000);
  assert.equal(asked(), 2, 'a hidden card keeps looking for the first place');

  places = [
    { place: 'web:acme.example.com', space_id: 's1', client: 'Acme', shared: false, agreed: 4 },
    { place: 'app:ledger', space_id: 's2', client: 'Beta', shared: true, agreed: 7 },
  ];
  await p.advance(60000);
  assert.ok(p.shown('places-card'));
  assert.equal(p.text('places-title'), 'Places it has learned · 2');
  const rows = p.document.querySelectorAll('.place-row');
  assert.equal(rows[0].querySelector('.place').title, 'The AI was sure 4 times');
  assert.equal(rows[1].querySelector('.acts').textContent, 'Everyone has itNot this client');

  await p.advance(120000);
  assert.equal(asked(), 3, 'a shown, closed card is left alone');
  const toggled = new Promise((r) => p.$('places-details').addEventListener('toggle', r, { once: true }));
  p.$('places-details').open = true;
  await toggled;
  await p.advance(0);
  assert.equal(asked(), 4, 'opening asks');
  await p.advance(60000);
  assert.equal(asked(), 5, 'an open card reloads every minute');

  await p.click(buttonOf(p.document.querySelector('.place-row'), 'Add for everyone'));
  assert.deepEqual(p.callsTo('share_place')[0].args, { place: 'web:acme.example.com' });
  assert.equal(p.text('places-note'), 'Added to Acme for everyone.');
  assert.equal(asked(), 6);

  p.answers.share_place = () => { throw 'That place is not learned.'; };
  const share = buttonOf(p.document.querySelector('.place-row'), 'Add for everyone');
  await p.click(share);
  assert.equal(p.text('places-note'), 'That place is not learned.');
  assert.ok(!share.disabled);

  await p.click(buttonOf(p.document.querySelector('.place-row'), 'Not this client'));
  assert.deepEqual(p.callsTo('forget_place')[0].args, { place: 'web:acme.example.com' });
  assert.equal(p.text('places-title'), 'Places it has learned · 1');
});

test('learned places: the keyboard stays on its button while the list is drawn again', async () => {
  let places = [
    { place: 'web:acme.example.com', space_id: 's1', client: 'Acme', shared: false, agreed: 4 },
    { place: 'app:ledger', space_id: 's2', client: 'Beta', shared: false, agreed: 7 },
  ];
  const p = await openPanel({
    learned_places: () => places,
    share_place: (a) => {
      places = places.map((x) => (x.place === a.place ? { ...x, shared: true } : x));
      return 'Added to Beta for everyone.';
    },
    forget_place: (a) => { places = places.filter((x) => x.place !== a.place); return null; },
  });
  p.$('places-details').open = true;
  await p.advance(0);
  const row = (place) => p.document.querySelector(`.place-row[data-place="${place}"]`);
  const focused = () => {
    const f = p.document.activeElement;
    const r = f && f.closest('.place-row');
    return r ? `${r.dataset.place} / ${f.textContent}` : f && f.tagName;
  };

  const forget = buttonOf(row('app:ledger'), 'Not this client');
  forget.focus();
  await p.advance(60000);
  assert.equal(p.document.activeElement, forget, 'a look that finds nothing new leaves the rows');
  places = places.map((x) => ({ ...x, agreed: x.agreed + 1 }));
  await p.advance(60000);
  assert.notEqual(p.document.activeElement, forget, 'the list was drawn again');
  assert.equal(focused(), 'app:ledger / Not this client');

  // Enter on a button that goes away with its action.
  buttonOf(row('app:ledger'), 'Add for everyone').focus();
  await p.click(p.document.activeElement);
  assert.equal(focused(), 'app:ledger / Not this client');
  await p.click(p.document.activeElement);
  assert.equal(p.text('places-title'), 'Places it has learned · 1');
  assert.equal(focused(), 'SUMMARY');
});
