// The states the pill and the banner draw, with the text each shows (lines of the page's innerText), for the tests
// that check them in each engine.

// [pillState changes, text]: each kind of the pill, and nothing while it is not visible.
export const PILL_STATES = [
  [{ visible: false, kind: 'done', label: 'Pasted into Mail' }, ''],
  [{ kind: 'needs_auth' }, 'Sign in to Orvit to dictate\nSign in'],
  [{ kind: 'needs_mic' }, 'Microphone permission needed\nSettings'],
  [{ kind: 'done', label: '' }, 'Pasted'],
  [{ kind: 'done', label: 'Copied \u2014 press Ctrl+V' }, 'Copied - press Ctrl+V'],
  [{ kind: 'transcribing', label: 'ignored' }, 'Transcribing...'],
  [{ kind: 'listening', label: '' }, 'Listening...\n\u00d7'],
  [{ kind: 'listening', label: 'Hold to talk', latched: true }, 'Hold to talk\nDone\n\u00d7'],
];

// [bannerView, text]: each mode of the banner.
export const BANNER_STATES = [
  [{ mode: 'hidden' }, ''],
  [
    { mode: 'ask', providerName: 'Zoom', appName: 'zoom' },
    'Zoom active\n\u00d7\nRecord live transcript and notes?\nRecord\nNot now\nExclude app',
  ],
  [{ mode: 'recording', title: 'Standup', providerName: 'Zoom', elapsedSeconds: 425 }, '07:05\nOpen live note\n\u00d7'],
  [
    { mode: 'recording', title: 'Standup', providerName: 'Zoom', elapsedSeconds: 430, paused: true },
    '07:10\nOpen live note\n\u00d7',
  ],
  [
    { mode: 'uploading', title: '', subtitle: 'Uploading meeting audio (42%)' },
    'Orvit\n\u00d7\nUploading meeting audio (42%)',
  ],
  [
    { mode: 'done', title: 'Weekly sync', subtitle: 'Ready', transcriptId: 't_1' },
    'Weekly sync\n\u00d7\nReady\nOpen note',
  ],
];
