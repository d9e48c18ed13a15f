// A music file's tags, length, ReplayGain values and cover, for every format
// music-metadata reads (ID3v1 and v2.2-2.4, Vorbis comments in Ogg Vorbis, Opus
// and FLAC, MP4/M4A, ASF, APEv2, WAV and AIFF, Matroska/WebM). Pure: it takes a
// Blob or File and returns data; nothing here throws, a file it cannot read
// gives empty fields (and the page shows the file name).
//
// Speed: the file is read through a block reader (its head and tail once, more
// only where a parser asks), not by music-metadata's own small reads, each of
// which crosses to the browser process and back. Lengths of MP3 and Ogg files
// come from this program's own readers, which need only the first frames and
// the last page; music-metadata would read the whole file for them. A raw
// AAC file's frames are counted (adts-length.js): nothing else gives its
// length. MP3s with ID3 tags, M4A, FLAC, Ogg Vorbis and Opus files, the
// commonest, are read without music-metadata at all (id3.js, mp4.js,
// vorbis.js): its fixed cost of 1 to 2 ms a file (in Firefox 2 to 9 ms) was
// most of the time. They give way to it where they meet what they do not
// handle.

import { parseBlob, selectCover } from 'music-metadata';
import { blockReader } from './block-reader.js';
import { mp3Length, id3v2Length } from './mp3-length.js';
import { oggLength, oggStream } from './ogg-length.js';
import { adtsHeader, adtsLength } from './adts-length.js';
import { readId3 } from './id3.js';
import { readMp4 } from './mp4.js';
import { readVorbisComments } from './vorbis.js';

// No sound plays at fewer bits a second than this; a length that would need
// fewer comes from a broken header.
const MIN_BITS_PER_SECOND = 1000;

// The ReplayGain reference is about 5 dB louder than R128's -23 LUFS, so an Opus
// R128 gain (Q7.8 fixed point, relative to -23 LUFS) plus 5 dB is a ReplayGain gain.
const R128_TO_REPLAYGAIN_DB = 5;

// The reader's version: tags cached by another version are read again. One
// more whenever a change here gives different tags for the same file.
export const TAG_READER_VERSION = 2; // 2: lengths of raw AAC files

export function emptyTags() {
  return {
    title: '', artist: '', album: '', albumArtist: '',
    track: null, disc: null, year: null,
    duration: 0,
    replayGain: { trackGain: null, trackPeak: null, albumGain: null, albumPeak: null },
    hasCover: false,
    // The ReplayGain values are LAME's header's alone, no tag's: levelling prefers its own measurement.
    gainFromLame: false,
    // For a gapless player: the samples an MP3 encoder put before and after
    // the sound (from LAME's tag; null when unknown) and the decoded rate.
    encoderDelay: null, encoderPadding: null, sampleRate: null,
  };
}

// Which of this module's own readers a file needs, from its first bytes.
function kindOf(head) {
  if (oggStream(head)) return 'ogg';
  if (String.fromCharCode(...head.subarray(4, 8)) === 'ftyp') return 'mp4';
  if (String.fromCharCode(...head.subarray(0, 4)) === 'fLaC') return 'flac';
  const audio = id3v2Length(head);
  if (adtsHeader(head, audio)) return 'adts'; // raw AAC, maybe after an ID3 tag
  if (audio > 0 && audio < head.length && head[audio] === 0xff) return 'mp3';
  if (audio > 0) return 'mp3-maybe';
  if (head[0] === 0xff && (head[1] & 0xe6) === 0xe2) return 'mp3'; // an MPEG layer 3 frame
  return '';
}

async function safely(promise) {
  try {
    return await promise;
  } catch {
    return null;
  }
}

// music-metadata's options: covers are parsed (hasCover needs them), lengths
// read only from headers, and Matroska's index followed instead of reading
// every cluster (tags written after the sound are found through it).
const LIBRARY_OPTIONS = { skipCovers: false, duration: false, mkvUseIndex: true };

// options.fast: false reads every file through music-metadata, as the tests
// do to hold the fast path to the library's answers.
export async function readTags(file, { fast = true } = {}) {
  let tags = emptyTags();
  try {
    const reader = blockReader(file);
    reader.prefetch();
    const head = await reader.read(0, 4096);
    const kind = kindOf(head);
    const fastPath = fast && FAST_PATHS[kind];
    tags = (fastPath && (await safely(fastPath(reader, head)))) || (await readByLibrary(reader, kind));
    if (!plausibleLength(tags.duration, file.size)) tags.duration = 0;
  } catch {
    // A file that cannot be read gives empty fields.
  }
  return tags;
}

async function readByLibrary(reader, kind) {
  const tags = emptyTags();
  const [metadata, ownLength] = await Promise.all([
    safely(parseBlob(reader.asBlob(), LIBRARY_OPTIONS)),
    kind === 'ogg' ? safely(oggLength(reader.read, reader.size))
      : kind.startsWith('mp3') ? safely(mp3Length(reader.read, reader.size)) : null,
  ]);
  if (metadata) fillFromMetadata(tags, metadata);
  if (kind === 'ogg' && ownLength) tags.duration = ownLength;
  if (kind.startsWith('mp3') && ownLength?.duration && isMpegAudio(metadata)) fillFromMp3Length(tags, ownLength);
  // Raw AAC, found by its first bytes or, after a tag longer than they are, by music-metadata.
  if (kind === 'adts' || /^ADTS/.test(metadata?.format.container ?? '')) {
    const length = await safely(adtsLength(reader.read, reader.size, id3v2Length(await reader.read(0, 4096))));
    if (length) Object.assign(tags, length);
  }
  return tags;
}

function fillFromMp3Length(tags, length) {
  tags.duration = length.duration;
  tags.sampleRate = length.sampleRate;
  tags.encoderDelay = length.encoderDelay;
  tags.encoderPadding = length.encoderPadding;
  const tagged = Number.isFinite(tags.replayGain.trackGain) || Number.isFinite(tags.replayGain.albumGain);
  for (const [key, value] of Object.entries(length.replayGain)) tags.replayGain[key] ??= value;
  tags.gainFromLame = !tagged && Number.isFinite(tags.replayGain.trackGain);
}

// The entry of what a fast path found (strings as the tags hold them).
function tagsFrom(found) {
  const tags = emptyTags();
  for (const key of ['title', 'artist', 'album', 'albumArtist']) tags[key] = text(found[key]);
  tags.track = leadingNumber(found.track);
  tags.disc = leadingNumber(found.disc);
  tags.year = [found.year, found.releaseYear, found.originalYear].map((date) => yearIn(date)).find(Boolean) ?? null;
  for (const [key, value] of Object.entries(found.replayGain)) tags.replayGain[key] = number(value);
  for (const [key, value] of Object.entries(found.r128 ?? {})) {
    const q78 = number(value);
    if (Number.isInteger(q78)) tags.replayGain[key] ??= q78 / 256 + R128_TO_REPLAYGAIN_DB;
  }
  tags.hasCover = found.hasCover;
  tags.duration = found.duration ?? 0;
  tags.sampleRate = positiveInteger(found.sampleRate);
  return tags;
}

// An MP3 read by this module alone (see id3.js), or null when music-metadata
// must read it.
async function readMp3Fast(reader, head) {
  const tagEnd = id3v2Length(head);
  const [whole, tail, length] = await Promise.all([
    tagEnd > head.length ? reader.read(0, tagEnd) : head,
    reader.read(reader.size - 256, reader.size),
    mp3Length(reader.read, reader.size),
  ]);
  const found = readId3(whole, tail);
  if (!found || !length?.duration) return null;
  const tags = tagsFrom(found);
  fillFromMp3Length(tags, length);
  return tags;
}

// An MP4/M4A file read by this module alone (see mp4.js), or null.
async function readMp4Fast(reader) {
  const found = await readMp4(reader.read, reader.size);
  return found?.duration ? tagsFrom(found) : null;
}

// A FLAC file read by this module alone (see vorbis.js), or null.
async function readFlacFast(reader) {
  const found = await readVorbisComments(reader.read, reader.size, 'flac');
  return found?.duration ? tagsFrom(found) : null;
}

// An Ogg Vorbis or Opus file read by this module alone (see vorbis.js), or null.
async function readOggFast(reader) {
  const [found, duration] = await Promise.all([
    readVorbisComments(reader.read, reader.size, 'ogg'),
    oggLength(reader.read, reader.size),
  ]);
  if (!found || !duration) return null;
  if (found.codec !== 'opus') found.r128 = {}; // R128 gains belong to Opus alone
  return tagsFrom({ ...found, duration });
}

const FAST_PATHS = { mp3: readMp3Fast, 'mp3-maybe': readMp3Fast, mp4: readMp4Fast, flac: readFlacFast, ogg: readOggFast };

// 3 of "3/12", or null.
function leadingNumber(value) {
  return positiveInteger(typeof value === 'number' ? value : Number.parseInt(text(value), 10));
}

function yearIn(date) {
  const match = /^\s*(\d{4})/.exec(text(date));
  return match && Number(match[1]) > 0 ? Number(match[1]) : null;
}

function isMpegAudio(metadata) {
  // Without music-metadata's word (a broken tag stopped it) the first bytes decide.
  return !metadata || /layer/i.test(metadata.format.codec ?? '') || metadata.format.container === 'MPEG';
}

function plausibleLength(seconds, bytes) {
  return Number.isFinite(seconds) && seconds > 0 && (bytes * 8) / seconds >= MIN_BITS_PER_SECOND;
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

function text(value) {
  if (Array.isArray(value)) value = value.join(', ');
  return typeof value === 'string' ? repairUtf8(value.replace(/\0+$/, '').trim()) : '';
}

function positiveInteger(value) {
  return Number.isInteger(value) && value > 0 ? value : null;
}

// The year of a year or date tag ("2001", "2001-05-04"), or null.
function yearOf(common) {
  if (positiveInteger(common.year)) return common.year;
  const year = [common.date, common.releasedate, common.originaldate].map((date) => yearIn(date)).find(Boolean);
  return year ?? positiveInteger(common.originalyear);
}

function fillFromMetadata(tags, { common, format, native }) {
  tags.title = text(common.title);
  tags.artist = text(common.artist) || text(common.artists);
  tags.album = text(common.album);
  tags.albumArtist = text(common.albumartist);
  tags.track = positiveInteger(common.track?.no);
  tags.disc = positiveInteger(common.disk?.no);
  tags.year = yearOf(common);
  if (Number.isFinite(format.duration)) tags.duration = format.duration;
  tags.sampleRate = format.codec === 'Opus' ? 48000 : positiveInteger(format.sampleRate);
  tags.hasCover = Boolean(common.picture?.length);
  tags.replayGain = replayGainOf(native, format.codec === 'Opus');
  fillFromNative(tags, native);
}

// Tags music-metadata keeps only among the native ones: ffmpeg writes a WebM
// file's tags on its track, not its segment, and an ASF file's year as "date".
const NATIVE_FALLBACK = {
  matroska: { 'TRACK:ARTIST': 'artist', 'TRACK:ALBUM': 'album', 'TRACK:ALBUM_ARTIST': 'albumArtist',
    'TRACK:PART_NUMBER': 'track', 'TRACK:DISC': 'disc', 'TRACK:DATE': 'year' },
  asf: { DATE: 'year' },
};

function fillFromNative(tags, native) {
  for (const [tagType, keys] of Object.entries(NATIVE_FALLBACK)) {
    for (const { id, value } of native?.[tagType] ?? []) {
      const field = keys[String(id).toUpperCase()];
      if (!field || (tags[field] !== '' && tags[field] !== null)) continue;
      if (typeof tags[field] === 'string') tags[field] = text(value);
      else tags[field] = positiveInteger(Number.parseInt(text(value), 10));
    }
  }
}

// A gain ("-6.50 dB", "+1.2") in dB or a peak ("0.98") as a number, or null.
function number(value) {
  const match = /^\s*([+-]?(?:\d+\.?\d*|\.\d+))\s*(?:db)?\s*$/i.exec(text(value?.text ?? value));
  return match ? Number(match[1]) : null;
}

const REPLAYGAIN_KEYS = {
  REPLAYGAIN_TRACK_GAIN: 'trackGain', REPLAYGAIN_TRACK_PEAK: 'trackPeak',
  REPLAYGAIN_ALBUM_GAIN: 'albumGain', REPLAYGAIN_ALBUM_PEAK: 'albumPeak',
};
const R128_KEYS = { R128_TRACK_GAIN: 'trackGain', R128_ALBUM_GAIN: 'albumGain' };

// ReplayGain values from every tag the file has, whatever its format calls
// them: "REPLAYGAIN_TRACK_GAIN" in Vorbis comments and APEv2,
// "TXXX:REPLAYGAIN_TRACK_GAIN" in ID3v2, "----:com.apple.iTunes:replaygain_track_gain"
// in MP4. An Opus file's R128 gains count where no ReplayGain gain is given.
function replayGainOf(native, isOpus) {
  const gain = { trackGain: null, trackPeak: null, albumGain: null, albumPeak: null };
  const r128 = { trackGain: null, albumGain: null };
  for (const tagList of Object.values(native ?? {})) {
    for (const { id, value } of tagList) {
      const key = String(id).split(':').pop().toUpperCase();
      if (REPLAYGAIN_KEYS[key]) gain[REPLAYGAIN_KEYS[key]] ??= number(value);
      else if (isOpus && R128_KEYS[key]) {
        const q78 = number(value);
        if (Number.isInteger(q78)) r128[R128_KEYS[key]] ??= q78 / 256 + R128_TO_REPLAYGAIN_DB;
      }
    }
  }
  gain.trackGain ??= r128.trackGain;
  gain.albumGain ??= r128.albumGain;
  return gain;
}

// What a picture's first bytes say it is; the declared type where they say nothing.
const IMAGE_MAGIC = [
  ['image/jpeg', [0xff, 0xd8, 0xff]],
  ['image/png', [0x89, 0x50, 0x4e, 0x47]],
  ['image/gif', [0x47, 0x49, 0x46, 0x38]],
  ['image/bmp', [0x42, 0x4d]],
];

function imageType(data, declared) {
  for (const [type, magic] of IMAGE_MAGIC) if (magic.every((byte, i) => data[i] === byte)) return type;
  if (data.length >= 12 && String.fromCharCode(...data.subarray(8, 12)) === 'WEBP') return 'image/webp';
  const type = text(declared).toLowerCase();
  if (type.includes('/')) return type;
  return { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif' }[type] ?? 'application/octet-stream';
}

// The file's embedded front cover (else its first picture), or null.
export async function readCover(file) {
  try {
    const reader = blockReader(file);
    reader.prefetch();
    const { common } = await parseBlob(reader.asBlob(), LIBRARY_OPTIONS);
    const picture = selectCover(common.picture);
    if (!picture?.data?.length) return null;
    const data = new Uint8Array(picture.data);
    return { data, type: imageType(data, picture.format) };
  } catch {
    return null;
  }
}

// Pictures beside a file that stand for its folder's cover, best first; the
// page shows one of them for an entry without an embedded cover.
export const FOLDER_COVER_NAMES = ['cover', 'folder', 'front'];
const FOLDER_COVER_TYPES = ['jpg', 'jpeg', 'png', 'webp', 'gif'];

// The best folder cover among a folder's file names (any case: "Cover.JPG"),
// or null.
export function folderCoverName(names) {
  let best = null;
  let bestRank = Infinity;
  for (const name of names) {
    const match = /^([^.]+)\.([^.]+)$/.exec(name.toLowerCase());
    if (!match || !FOLDER_COVER_TYPES.includes(match[2])) continue;
    const rank = FOLDER_COVER_NAMES.indexOf(match[1]);
    if (rank >= 0 && rank < bestRank) [best, bestRank] = [name, rank];
  }
  return best;
}
