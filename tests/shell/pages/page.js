window.scriptRan = true;
window.heard = [];
for (const name of ['obs://status', 'obs://consent']) {
  window.__QV__.listen(name, (e) => window.heard.push([e.event, e.payload]));
}
