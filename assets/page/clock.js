// The one clock: every length and position the page shows or writes is cut to
// whole seconds the same way (truncated, so a position never shows past the
// length it runs to), whether as "mm:ss" (the transport, the demo line, the
// sliders' spoken values), as "m:ss" (a playlist row's length) or as whole
// seconds (an exported playlist). Unknown, zero or infinite counts as 0.
export function wholeSeconds(seconds) {
  return isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
}

const two = (n) => (n < 10 ? '0' : '') + n;

// Minutes and seconds, each at least two digits.
export function clock(seconds) {
  const s = wholeSeconds(seconds);
  return two(Math.floor(s / 60)) + ':' + two(s % 60);
}

// Minutes without a leading zero, for the playlist's rows.
export function rowClock(seconds) {
  const s = wholeSeconds(seconds);
  return Math.floor(s / 60) + ':' + two(s % 60);
}
