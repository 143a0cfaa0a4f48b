// Seconds (rounded to the nearest whole second, at least 0) as two-digit minutes and two-digit seconds; minutes
// are not wrapped into hours (7530 s read 125:30).
function fmtSecs(seconds) {
  const total = Math.max(0, Math.round(Number(seconds) || 0));
  const pad = (n) => String(n).padStart(2, '0');
  return pad(Math.floor(total / 60)) + ':' + pad(total % 60);
}
