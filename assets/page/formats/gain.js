// The ReplayGain keys every tag format uses (Vorbis comments, APEv2, ID3's
// TXXX descriptions, MP4's "----" names, any case) and an Opus file's R128
// gains turned into ReplayGain ones. One table for every reader.

export const REPLAYGAIN_KEYS = {
  REPLAYGAIN_TRACK_GAIN: 'trackGain', REPLAYGAIN_TRACK_PEAK: 'trackPeak',
  REPLAYGAIN_ALBUM_GAIN: 'albumGain', REPLAYGAIN_ALBUM_PEAK: 'albumPeak',
};
export const R128_KEYS = { R128_TRACK_GAIN: 'trackGain', R128_ALBUM_GAIN: 'albumGain' };

// The ReplayGain reference is about 5 dB louder than R128's -23 LUFS, so an Opus
// R128 gain (Q7.8 fixed point, relative to -23 LUFS) plus 5 dB is a ReplayGain gain.
const R128_TO_REPLAYGAIN_DB = 5;

export function emptyGain() {
  return { trackGain: null, trackPeak: null, albumGain: null, albumPeak: null };
}

// A gain ("-6.50 dB", "+1.2") in dB or a peak ("0.98") as a number, or null.
export function gainNumber(value) {
  const match = /^\s*([+-]?(?:\d+\.?\d*|\.\d+))\s*(?:db)?\s*$/i.exec(String(value ?? '').replace(/\0+$/, ''));
  return match ? Number(match[1]) : null;
}

// Gathers the ReplayGain values of a file's tags. offer(key, value) takes each
// tag whose key may be one (the first of each kind counts); result() gives
// { trackGain, trackPeak, albumGain, albumPeak }, the R128 gains filling what
// no ReplayGain gain gave, when withR128 (Opus files alone carry them).
export function gainCollector(withR128) {
  const gain = emptyGain();
  const r128 = { trackGain: null, albumGain: null };
  return {
    offer(key, value) {
      const name = String(key).toUpperCase();
      if (REPLAYGAIN_KEYS[name]) gain[REPLAYGAIN_KEYS[name]] ??= gainNumber(value);
      else if (withR128 && R128_KEYS[name]) {
        const q78 = gainNumber(value);
        if (Number.isInteger(q78)) r128[R128_KEYS[name]] ??= q78 / 256 + R128_TO_REPLAYGAIN_DB;
      }
    },
    result() {
      return { ...gain, trackGain: gain.trackGain ?? r128.trackGain, albumGain: gain.albumGain ?? r128.albumGain };
    },
  };
}
