// The sign-in screen: browser sign-in, the drawer with e-mail code, password and pair code, and guest mode.

let welcomeTab = 'email'; // the pane the drawer shows first

// The trimmed value of a field, or undefined after showing `missing` as an error notice.
function required(id, missing, trim = true) {
  const raw = byId(id).value;
  const value = trim ? raw.trim() : raw;
  if (!value) {
    showNotice(missing, true);
    return undefined;
  }
  return value;
}

function startBrowserSignIn(btn, path) {
  runAction(btn, 'Opening browser...', async () => {
    await api(path, { method: 'POST' });
    showNotice('Opened your browser to sign in. Orvit Desktop will connect automatically.', false);
  });
}

function sendEmailCode(btn) {
  const email = required('w-email', 'Enter your email address.');
  if (email === undefined) return;
  runAction(btn, 'Sending...', async () => {
    await api('/local-api/auth/email-start', { method: 'POST', json: { email } });
    byId('w-code-form').hidden = false;
    showNotice('Sent a 6-digit code to ' + email + '.', false);
  });
}

function verifyEmailCode(btn) {
  const code = required('w-code', 'Enter the 6-digit code.');
  if (code === undefined) return;
  const email = byId('w-email').value.trim();
  runAction(btn, 'Verifying...', async () => {
    await api('/local-api/auth/email-verify', { method: 'POST', json: { email, code } });
    await loadState();
  });
}

function passwordSignIn(btn, register) {
  const email = byId('w-pw-email').value.trim();
  const password = byId('w-pw').value;
  if (!email || !password) {
    showNotice('Enter both email and password.', true);
    return;
  }
  runAction(btn, register ? 'Creating...' : 'Signing in...', async () => {
    await api('/local-api/auth/password', { method: 'POST', json: { email, password, register } });
    await loadState();
  });
}

function linkPairCode(btn) {
  const code = required('w-pair', 'Enter your 6-character pair code.');
  if (code === undefined) return;
  runAction(btn, 'Linking...', async () => {
    await api('/local-api/auth/pair', { method: 'POST', json: { code } });
    await loadState();
  });
}

function saveApiKey(btn) {
  const apiKey = required('w-apikey', 'Paste your Orvit API key.');
  if (apiKey === undefined) return;
  runAction(btn, 'Saving...', async () => {
    await api('/local-api/auth/apikey', { method: 'POST', json: { apiKey } });
    await loadState();
  });
}

function toggleDrawer() {
  const drawer = byId('w-drawer');
  drawer.hidden = !drawer.hidden;
  byId('w-drawer-toggle').setAttribute('aria-expanded', String(!drawer.hidden));
  byId('w-drawer-mark').textContent = drawer.hidden ? '+' : '-';
}

// The active tab is drawn as a button, the others plain. Without e-mail codes the password pane comes first.
function renderWelcomeTabs() {
  const emailAvailable = !(S && S.emailMagicCodeAvailable === false);
  if (!emailAvailable && welcomeTab === 'email') welcomeTab = 'password';
  document.querySelectorAll('#w-drawer [data-tab]').forEach((tab) => {
    const active = tab.dataset.tab === welcomeTab;
    tab.classList.toggle('active', active);
    tab.setAttribute('aria-selected', String(active));
    if (tab.dataset.tab === 'email') tab.hidden = !emailAvailable;
  });
  document.querySelectorAll('#w-drawer [data-pane]').forEach((pane) => {
    pane.hidden = pane.dataset.pane !== welcomeTab;
  });
}

function bindWelcome() {
  byId('w-browser').addEventListener('click', (e) => startBrowserSignIn(e.currentTarget, '/local-api/auth/browser-start'));
  byId('w-google').addEventListener('click', (e) => startBrowserSignIn(e.currentTarget, '/local-api/auth/google-start'));
  byId('w-drawer-toggle').addEventListener('click', toggleDrawer);
  document.querySelectorAll('#w-drawer [data-tab]').forEach((tab) => {
    tab.addEventListener('click', () => {
      welcomeTab = tab.dataset.tab;
      renderWelcomeTabs();
    });
  });
  onSubmit('w-email-form', sendEmailCode);
  onSubmit('w-code-form', verifyEmailCode);
  onSubmit('w-password-form', (btn) => passwordSignIn(btn, false));
  byId('w-register').addEventListener('click', (e) => passwordSignIn(e.currentTarget, true));
  onSubmit('w-pair-form', linkPairCode);
  onSubmit('w-apikey-form', saveApiKey);
  byId('w-close').addEventListener('click', closeSignIn);
  byId('w-local').addEventListener('click', () => {
    guestMode = true;
    signInOpen = false;
    renderAll();
    navigate('settings');
  });
}
