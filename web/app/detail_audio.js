// The detail view's audio player: its source follows the shown record, and a new source for the same meeting
// (local recording replaced by the cloud copy, or an upgrade) keeps the listening position.

function audioPlayer() {
  return byId('d-audio');
}

function clearAudioSource(player) {
  player.hidden = true;
  if (!player.getAttribute('src')) return;
  player.pause();
  player.removeAttribute('src');
  delete player.dataset.meeting;
  player.load();
}

function syncAudioPlayer(tx) {
  const player = audioPlayer();
  const id = recordId(tx);
  if (!id || !hasPlayableAudio(tx)) {
    clearAudioSource(player);
    return;
  }
  player.hidden = false;
  const src = audioSourceFor(tx);
  if (player.src && player.src.endsWith(src)) return;
  const sameMeeting = player.dataset.meeting === id && !!player.getAttribute('src');
  const resume =
    sameMeeting && (!player.paused || player.currentTime > 0.05)
      ? { time: player.currentTime, rate: player.playbackRate, playing: !player.paused }
      : null;
  player.dataset.meeting = id;
  player.src = src;
  if (!resume) return;
  player.addEventListener(
    'loadedmetadata',
    () => {
      if (player.getAttribute('src') !== src) return;
      const duration = Number.isFinite(player.duration) ? player.duration : resume.time;
      player.currentTime = Math.min(resume.time, duration);
      player.playbackRate = resume.rate;
      if (resume.playing) player.play().catch(() => {});
    },
    { once: true },
  );
}

// A click on a time: the player jumps there and plays, when it has a source.
function seekTo(seconds) {
  const player = audioPlayer();
  if (!player.getAttribute('src')) return;
  player.currentTime = Math.max(0, Number(seconds) || 0);
  player.play().catch(() => {});
}
