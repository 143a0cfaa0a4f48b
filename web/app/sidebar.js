// The sidebar: workspace selector, navigation with its dots, and the footer.

function userLine() {
  const user = S.user && typeof S.user === 'object' ? S.user : {};
  const config = S.config || {};
  return (
    user.name || user.email || config.userName || config.userEmail || (S.authenticated ? 'Signed in' : 'Offline mode')
  );
}

function fillWorkspaces(select) {
  const orgs = Array.isArray(S.orgs) ? S.orgs : [];
  const options = [new Option('Personal', '')];
  orgs.forEach((org) => {
    if (org && org.id != null) options.push(new Option(org.name || String(org.id), String(org.id)));
  });
  select.replaceChildren(...options);
  select.value = (S.config && S.config.activeOrgId) || '';
  if (select.selectedIndex < 0) select.value = '';
}

async function switchWorkspace(select) {
  select.disabled = true;
  try {
    await api('/local-api/workspace/switch', { method: 'POST', json: { orgId: select.value || null } });
    currentTx = null;
    if (currentView === 'detail' && !viewingLive) navigate('meetings');
    await loadState();
    flashToast('Switched workspace');
  } catch (err) {
    showNotice(err.message, true);
  } finally {
    select.disabled = false;
  }
}

function highlightNav() {
  const shown = currentView === 'detail' ? 'meetings' : currentView;
  document.querySelectorAll('.nav-item').forEach((item) => {
    const active = item.dataset.nav === shown;
    item.classList.toggle('active', active);
    if (active) item.setAttribute('aria-current', 'page');
    else item.removeAttribute('aria-current');
  });
}

function renderSidebar() {
  const select = byId('ws-select');
  select.hidden = !S.authenticated;
  if (S.authenticated && document.activeElement !== select) fillWorkspaces(select);
  const meeting = S.activeMeeting;
  byId('nav-rec-dot').hidden = !meeting;
  byId('nav-perm-dot').hidden = (S.permissions || {}).microphone === 'granted';
  byId('live-pill').hidden = !meeting;
  if (meeting) byId('live-pill-tm').textContent = fmtSecs(meeting.elapsedSeconds);
  byId('user-line').textContent = noEmDash(userLine());
  byId('hotkey-hint').textContent = 'Press ' + noEmDash(S.hotkeyLabel || 'Right Alt') + ' to dictate';
  byId('sidebar-signin').hidden = !needsSignIn();
  highlightNav();
}

function bindSidebar() {
  byId('ws-select').addEventListener('change', (e) => switchWorkspace(e.currentTarget));
  document.querySelectorAll('.nav-item').forEach((item) => {
    item.addEventListener('click', () => navigate(item.dataset.nav));
  });
  byId('live-pill').addEventListener('click', () => openLiveMeetingWorkspace());
  byId('sidebar-signin').addEventListener('click', openSignIn);
}
