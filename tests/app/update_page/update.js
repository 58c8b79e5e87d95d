// Clicks "Update and restart" as soon as a check finds an update. A failure
// is handed to the test through the one address it can see: a settings save
// towards the stand-in, under a path that carries the text.
(async () => {
  const qv = window.__QV__;
  const state = await qv.invoke('get_state');
  try {
    const found = await qv.invoke('check_update');
    if (found) await qv.invoke('install_update');
  } catch (e) {
    const server = state.server + '/failed/' + encodeURIComponent(String(e));
    qv.invoke('save_settings', { server, token: 'x' }).catch(() => {});
  }
})();
