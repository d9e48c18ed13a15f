// Minutes and seconds, each at least two digits; unknown, zero or infinite counts as 0.
export function clock(seconds) {
  const s = isFinite(seconds) && seconds > 0 ? seconds : 0;
  const two = (n) => (n < 10 ? '0' : '') + n;
  return two(Math.floor(s / 60)) + ':' + two(Math.floor(s % 60));
}
