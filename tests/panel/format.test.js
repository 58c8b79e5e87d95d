// The panel's formatting of durations, clock times, the AI allowance, the
// viewer line and the bridge line, case by case.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPanel, observerStatus } = require('./harness');

test('durations and figures', async () => {
  const p = await openPanel();
  const formatDuration = p.fn('formatDuration');
  const formatFigure = p.fn('formatFigure');
  const cases = [
    // secs, duration, figure
    [0, '0s', '0m'],
    [59, '59s', '0m'],
    [60, '1m', '1m'],
    [90, '1m', '1m'],
    [3599, '59m', '59m'],
    [3600, '1h 0m', '1h 0m'],
    [3660, '1h 1m', '1h 1m'],
    [90061, '25h 1m', '25h 1m'],
  ];
  for (const [secs, duration, figure] of cases) {
    assert.equal(formatDuration(secs), duration, `duration of ${secs}`);
    assert.equal(formatFigure(secs), figure, `figure of ${secs}`);
  }
});

test('clock times are local with two-digit hour and minute', async () => {
  const p = await openPanel();
  // 2026-03-02 08:05 UTC is 13:35 in Kolkata, where the tests run.
  assert.equal(p.fn('formatClock')(Date.UTC(2026, 2, 2, 8, 5) / 1000), '13:35');
});

test('AI allowance line', async () => {
  const p = await openPanel();
  const text = p.fn('aiStandingText');
  // Local noon of a fixed day; the test zone is UTC+05:30.
  const now = new Date(2026, 2, 2, 12, 0).getTime();
  const at = (h, m, dayOffset = 0) => new Date(2026, 2, 2 + dayOffset, h, m).toISOString();
  const resting = (when) => `Claude is resting until ${when}. Your windows are matched by keywords meanwhile.`;
  const cases = [
    [{ state: 'on', monthLeft: 0.456, resetsAt: at(14, 30) }, true, 'Claude this month: 46% left'],
    [{ state: 'on', monthLeft: 1.2 }, true, 'Claude this month: 100% left'],
    [{ state: 'on', monthLeft: -0.3 }, true, 'Claude this month: 0% left'],
    [{ state: 'on', monthLeft: null }, true, 'Claude this month: 0% left'],
    [{ state: 'on', monthLeft: 0.5 }, false, ''],
    [{ state: 'off', monthLeft: 0.5 }, true, ''],
    [null, true, ''],
    [{ state: 'rate_limited', monthLeft: 0.5, resetsAt: at(11, 0) }, true, 'Claude this month: 50% left'],
    [{ state: 'rate_limited', monthLeft: 0.5, resetsAt: 'soon' }, true, 'Claude this month: 50% left'],
    [{ state: 'rate_limited', monthLeft: 0.5, resetsAt: at(14, 30) }, true, resting('14:30')],
    [{ state: 'month_used', monthLeft: 0, resetsAt: at(9, 0, 30) }, true, resting('1 Apr')],
    [{ state: 'rate_limited', monthLeft: 0.5, resetsAt: at(9, 15, 1) }, true, resting('Tue 09:15')],
  ];
  for (const [standing, aiOn, want] of cases) {
    assert.equal(text(standing, aiOn, now), want, JSON.stringify(standing));
  }
});

test('viewer line by its state', async () => {
  const p = await openPanel();
  const cases = [
    [{ model: 'ready', detail: '', stats: { agree: 3, disagree: 1, windows: 10, embed_ms: 1234 } },
      'Viewer ready · agrees with the AI 75% of 4 windows · 123 ms'],
    [{ model: 'ready', detail: '', stats: { agree: 1, disagree: 1, windows: 2, embed_ms: 3 } },
      'Viewer ready · agrees with the AI 50% of 2 windows · 2 ms'],
    [{ model: 'ready', detail: '', stats: { windows: 0 } }, 'Viewer ready · 0 windows judged, none compared yet'],
    [{ model: 'ready', detail: 'cache warm', stats: { windows: 5, embed_ms: 50 } },
      'Viewer ready · 5 windows judged, none compared yet · 10 ms · cache warm'],
    [{ model: 'downloading', detail: '', stats: {} }, 'Viewer: downloading the model'],
    [{ model: 'downloading', detail: 'model.safetensors 40%', stats: {} }, 'Viewer: model.safetensors 40%'],
    [{ model: 'loading', detail: 'x', stats: {} }, 'Viewer: loading the model'],
    [{ model: 'failed', detail: 'fingerprint mismatch', stats: {} }, 'Viewer failed: fingerprint mismatch'],
    [{ model: 'missing', detail: '', stats: {} }, 'Viewer: starting'],
  ];
  for (const [viewer, want] of cases) {
    await p.emit('obs://status', observerStatus({ viewer }));
    assert.equal(p.text('viewer-line'), want, viewer.model);
  }
  // A status without a viewer leaves the line alone.
  await p.emit('obs://status', observerStatus({ viewer: null }));
  assert.equal(p.text('viewer-line'), 'Viewer: starting');
});

test('bridge line and its update card', async () => {
  const p = await openPanel();
  const cases = [
    // bridge_seen, port taken, bridge, observing, line
    [null, false, {}, true, '· not connected'],
    [46, false, { version: '2.0.0' }, true, '· not connected'],
    [45, false, { version: null }, true, '· connected · version unknown'],
    [3, false, { version: '2.0.0', latest: '2.1.0', outdated: true }, true, '· connected · 2.0.0, update available'],
    [3, true, { version: '2.0.0' }, true, '· port 47615 is held by another program, so the extension cannot reach this app'],
    [null, false, {}, false, '· paused while observing is off'],
  ];
  for (const [seen, taken, bridge, observing, want] of cases) {
    // The line reads the switch as it was before this status.
    p.$('observing').checked = observing;
    await p.emit('obs://status', observerStatus({ bridge_seen: seen, bridge_port_taken: taken, bridge, observing }));
    assert.equal(p.text('bridge-status'), want, JSON.stringify([seen, taken, bridge]));
  }

  const outdated = (latest) => observerStatus({ bridge_seen: 1, bridge: { version: '2.0.0', latest, outdated: true } });
  await p.emit('obs://status', outdated('2.1.0'));
  assert.ok(p.shown('bridge-update-card'));
  assert.equal(p.text('bridge-latest'), '2.1.0');
  await p.click('bridge-update-later');
  await p.emit('obs://status', outdated('2.1.0'));
  assert.ok(!p.shown('bridge-update-card'), 'a version put off stays put off');
  await p.emit('obs://status', outdated('2.2.0'));
  assert.ok(p.shown('bridge-update-card'), 'a newer version brings the card back');
  await p.emit('obs://status', observerStatus({ bridge_seen: 1, bridge: { version: '2.2.0', outdated: false } }));
  assert.ok(!p.shown('bridge-update-card'));
});
