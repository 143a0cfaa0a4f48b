// What the detail view reads from the shown record: its organization, the workspace audio policy, playable audio,
// the audio source and the upgrade offer. Every function takes the record; "live" means the detail view shows the
// recording meeting.

function recordId(tx) {
  return tx && tx.id != null ? String(tx.id) : '';
}

function isLocalId(id) {
  return String(id ?? '').startsWith('mtg_');
}

// The record's organization: its own, or for the live meeting and an unsynced "mtg_" record the configured one.
// The personal space is no organization ("").
function txOrgId(tx) {
  let org = tx.orgId || tx.org_id;
  if (!org && (viewingLive || isLocalId(tx.id))) org = S && S.config && S.config.activeOrgId;
  org = String(org ?? '').trim();
  return org && org.toLowerCase() !== 'personal' ? org : '';
}

function orgRecord(orgId) {
  const orgs = S && Array.isArray(S.orgs) ? S.orgs : [];
  return orgs.find((org) => org && String(org.id) === orgId);
}

// A retention of 0 days written as a number or a text, e.g. 0 or "0"; missing or empty is no policy.
function isZeroRetention(days) {
  if (typeof days === 'number') return days === 0;
  return typeof days === 'string' && days.trim() !== '' && Number(days) === 0;
}

// The workspace keeps no audio: the record says so, or its organization's settings do.
function isZeroAudioPersistTx(tx) {
  if (!tx) return false;
  if (tx.zeroAudioPersist === true || tx.zero_audio_persist === true) return true;
  const orgId = txOrgId(tx);
  if (!orgId) return false;
  const org = orgRecord(orgId);
  const settings = org && org.settings && typeof org.settings === 'object' ? org.settings : null;
  if (!settings) return false;
  if (settings.zeroAudioPersist === true || settings.zero_audio_persist === true) return true;
  return isZeroRetention(settings.audioRetentionDays ?? settings.audio_retention_days);
}

function markZeroAudio(tx) {
  Object.assign(tx, { zeroAudioPersist: true, audioFile: null, hasAudio: false, hasLocalAudio: false });
}

function hasPlayableAudio(tx) {
  return !viewingLive && !isZeroAudioPersistTx(tx) && !!(tx.audioFile || tx.hasAudio || tx.hasLocalAudio);
}

// The extension the audio export will have, e.g. ".wav" for the local recording.
function audioExtension(tx) {
  if (tx.hasLocalAudio) return '.wav';
  const match = /\.([A-Za-z0-9]{2,5})$/.exec(String(tx.audioFile || ''));
  if (match && match[1].toLowerCase() !== 'bin') return '.' + match[1].toLowerCase();
  const mime = String(tx.audioMime || '').toLowerCase();
  if (mime.includes('wav')) return '.wav';
  if (mime.includes('mp4') || mime.includes('m4a')) return '.m4a';
  if (mime.includes('ogg')) return '.ogg';
  if (mime.includes('webm')) return '.webm';
  return '.mp3';
}

function canUpgradeTx(tx) {
  return !viewingLive && !isZeroAudioPersistTx(tx) && !!tx.audioFile && tx.mode !== 'ultra';
}

// The player's source for the record's audio, through the local server, which picks the local or the cloud copy.
function audioSourceFor(tx) {
  const id = recordId(tx);
  const org = txOrgId(tx);
  let src = '/local-api/transcripts/' + pathId(id) + '/audio?token=' + encodeURIComponent(UI_TOKEN);
  if (org) src += '&orgId=' + encodeURIComponent(org);
  else if (!isLocalId(id)) src += '&skipOrg=1';
  const tag = tx.hasLocalAudio ? 'local-spool' : tx.audioFile || 'v1';
  return src + '&v=' + encodeURIComponent(String(tag));
}
