// Page state. Nothing is stored outside the page: a reload starts from the runtime's snapshot again.
let S = null; // the last state snapshot
let streamedStates = 0; // "state" events taken from the stream (an answer to a state request may be older than one)
let guestMode = false; // the local workspace without signing in, until reload or the sidebar's "Sign in"
let signInOpen = false; // the sign-in card asked for over the workspace, until closed or signed in
let currentView = 'meetings'; // "meetings", "detail", "dictation" or "settings"
let detailTab = 'transcript';
let viewingLive = false; // the detail view shows the recording meeting
let currentTx = null; // the record the detail view shows
let loadingDetailId = null;
let reconcilingMode = null;
let detailTranslateLang = 'en';
let detailTranslateView = 'split';
let syncedTranslateTxId = null;
let renameTargetSpk = null;
let notesTimer = null;
let searchResults = null;
let searchTimer = null;
let chatByTx = new Map();
let activeActivityCount = 0;
let toastTimer = null;
let discardAllArmTimer = null;
// Whether a microphone warning was already shown for the meeting that records now.
window.__orvitShownNoMicWarn = false;
window.__orvitShownSilentMicWarn = false;
let silentMicNoticeText = ''; // the zero-signal notice as last shown, so that only it is taken back
