// The tags readTags gives (their shape, in one place) and the raw values the
// readers find made into them: texts trimmed, cut and mended, numbers from
// "3/12", years from dates, ReplayGain texts through gain.js. Pure.
import { cutText } from './bytes.js';
import { emptyGain, gainCollector } from './gain.js';

export function emptyTags() {
  return {
    title: '', artist: '', album: '', albumArtist: '',
    track: null, disc: null, year: null,
    duration: 0,
    replayGain: emptyGain(),
    hasCover: false,
    // The ReplayGain values are LAME's header's alone, no tag's: levelling prefers its own measurement.
    gainFromLame: false,
    // Where the front cover's bytes lie in the file ({ offset, length, type }),
    // or { inComments: true } for an Ogg file's, for readCover; null when the
    // file has none or only music-metadata can find it.
    picture: null,
    // true when the file is beyond every reader (a structure past the budgets,
    // a read stopped by the time budget, bytes of no format): nothing more is
    // to be learnt from it.
    unreadable: false,
  };
}

// The tags of what a reader found (see emptyFound in bytes.js). R128 gains
// count for Opus files alone.
export function tagsFrom(found, { withR128 = false } = {}) {
  const tags = emptyTags();
  for (const key of ['title', 'artist', 'album', 'albumArtist']) tags[key] = text(found[key]);
  tags.track = leadingNumber(found.track);
  tags.disc = leadingNumber(found.disc);
  tags.year = [found.year, found.releaseYear, found.originalYear].map((date) => yearIn(date)).find(Boolean) ?? null;
  const gain = gainCollector(withR128);
  for (const [key, value] of Object.entries(found.gains)) gain.offer(key, value);
  tags.replayGain = gain.result();
  tags.hasCover = found.hasCover;
  tags.picture = found.picture;
  tags.duration = found.duration ?? 0;
  return tags;
}

// 3 of "3/12", or null.
export function leadingNumber(value) {
  return positiveInteger(typeof value === 'number' ? value : Number.parseInt(text(value), 10));
}

export function yearIn(date) {
  const match = /^\s*(\d{4})/.exec(text(date));
  return match && Number(match[1]) > 0 ? Number(match[1]) : null;
}

const utf8 = new TextDecoder('utf-8', { fatal: true });

// Some writers put UTF-8 into tags read as Latin-1 (WAV's INFO chunk, ID3v1):
// a text of Latin-1 characters whose bytes are valid UTF-8 with a multi-byte
// sequence was UTF-8 ("Ã©" is "é"). A real Latin-1 text ("Café") is not.
function repairUtf8(value) {
  if (!/[\u0080-\u00ff]/.test(value) || /[^\u0000-\u00ff]/.test(value)) return value;
  try {
    return utf8.decode(Uint8Array.from(value, (c) => c.charCodeAt(0)));
  } catch {
    return value;
  }
}

export function text(value) {
  if (Array.isArray(value)) value = value.join(', ');
  return typeof value === 'string' ? repairUtf8(cutText(value).replace(/\0+$/, '').trim()) : '';
}

export function positiveInteger(value) {
  return Number.isInteger(value) && value > 0 ? value : null;
}
