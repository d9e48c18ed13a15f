// A music file's tags, length, ReplayGain values and where its cover lies, for
// every format the page lists: this module only tells a file's format by its
// first bytes and hands it to the reader of that container (id3.js with
// mp3-length.js, adts-length.js, flac.js, ogg.js with vorbis.js, mp4.js), or
// to music-metadata for the rest (WebM, WAV, and what the readers do not
// handle). Pure: it takes a Blob or File and returns data; nothing here
// throws, a file it cannot read gives empty fields (and the page shows the
// file name).
//
// Speed: the file is read through a block reader (its head and tail once, more
// only where a reader asks), not by music-metadata's own small reads, each of
// which crosses to the browser process and back; music-metadata's fixed cost
// of 1 to 2 ms a file (in Firefox 2 to 9 ms) is paid only by the formats the
// readers here leave to it.
//
// Budgets: each reader bounds what it walks (boxes, pages, frames, blocks,
// text lengths) and throws Hostile past that; a read that outlasts
// TIME_BUDGET_MS is stopped at its next read. Either way the file is
// unreadable: its tags say so (unreadable), it is not handed to
// music-metadata, and the page keeps that answer like any other.

import { parseBlob, selectCover } from 'music-metadata';
import { blockReader } from './block-reader.js';
import { Hostile, Unhandled, ascii, cutText, emptyFound, imageType } from './bytes.js';
import { emptyGain, gainCollector } from './gain.js';
import { apeTag, id3v2Length, readApe, readId3v1, readId3v2 } from './id3.js';
import { findSync, mp3Length } from './mp3-length.js';
import { oggLength, oggStream, readOggComments } from './ogg.js';
import { pictureBlock, readFlac } from './flac.js';
import { adtsHeader, adtsLength } from './adts-length.js';
import { readMp4 } from './mp4.js';

// No sound plays at fewer bits a second than this; a length that would need
// fewer comes from a broken header. Nor does any file play for a week.
const MIN_BITS_PER_SECOND = 1000;
const MAX_SECONDS = 7 * 24 * 3600;
// A file's read stops this long after it began, wherever it is.
export const TIME_BUDGET_MS = 8000;

// The reader's version: tags cached by another version are read again. One
// more whenever a change here gives different tags for the same file.
export const TAG_READER_VERSION = 3; // 3: cover locations, unreadable files, budgets

export function emptyTags() {
  return {
    title: '', artist: '', album: '', albumArtist: '',
    track: null, disc: null, year: null,
    duration: 0,
    replayGain: emptyGain(),
    hasCover: false,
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

// Whether seconds can be the length of a file of that many bytes.
export function plausibleLength(seconds, bytes) {
  return Number.isFinite(seconds) && seconds > 0 && seconds <= MAX_SECONDS && (bytes * 8) / seconds >= MIN_BITS_PER_SECOND;
}

// First bytes of the formats music-metadata reads and the readers here do not.
const LIBRARY_MAGIC = [
  'RIFF', 'FORM', 'FRM8', 'MAC ', 'wvpk', 'MPCK', 'MP+', 'DSD ', 'APETAGEX',
  [0x1a, 0x45, 0xdf, 0xa3], // Matroska, WebM
  [0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11], // ASF
];

// Which reader a file needs, from its first bytes.
function kindOf(head) {
  if (oggStream(head)) return 'ogg';
  if (ascii(head, 4, 4) === 'ftyp') return 'mp4';
  if (ascii(head, 0, 4) === 'fLaC') return 'flac';
  const audio = id3v2Length(head);
  if (adtsHeader(head, audio)) return 'adts'; // raw AAC, maybe after an ID3 tag
  if (audio > 0 && audio < head.length && head[audio] === 0xff) return 'mp3';
  if (audio > 0) return 'mp3-maybe';
  if (head[0] === 0xff && (head[1] & 0xe6) === 0xe2) return 'mp3'; // an MPEG layer 3 frame
  const magic = (m) => (typeof m === 'string' ? ascii(head, 0, m.length) === m : m.every((b, i) => head[i] === b));
  if (LIBRARY_MAGIC.some(magic)) return 'library';
  if (findSync(head)) return 'mp3'; // frames after a few bytes of something else
  return '';
}

async function safely(promise) {
  try {
    return await promise;
  } catch {
    return null;
  }
}

// A fast reader's tags, or null where music-metadata is to read the file;
// Hostile goes on to mark the file unreadable.
async function tryFast(fastPath, reader, head) {
  try {
    return await fastPath(reader, head);
  } catch (error) {
    if (error instanceof Hostile) throw error;
    if (error instanceof Unhandled || error instanceof RangeError || error instanceof TypeError) return null;
    throw error; // a failed or stopped read
  }
}

// music-metadata's options: covers are parsed (hasCover needs them), lengths
// read only from headers, and Matroska's index followed instead of reading
// every cluster (tags written after the sound are found through it).
const LIBRARY_OPTIONS = { skipCovers: false, duration: false, mkvUseIndex: true };

// options.fast: false reads every file through music-metadata, as the tests
// do to hold the readers to the library's answers.
export async function readTags(file, { fast = true, budgetMs = TIME_BUDGET_MS } = {}) {
  const stopAt = performance.now() + budgetMs;
  let tags = emptyTags();
  try {
    const reader = blockReader(file, { stopAt });
    reader.prefetch();
    const head = await reader.read(0, 4096);
    const kind = kindOf(head);
    const fastPath = fast && FAST_PATHS[kind];
    if (fastPath) tags = (await tryFast(fastPath, reader, head)) || (await readByLibrary(reader, kind));
    else if (!fast || kind === 'library' || kind === 'adts') tags = await readByLibrary(reader, kind);
    else tags.unreadable = true; // bytes of no format the page plays
    if (performance.now() > stopAt) tags = { ...emptyTags(), unreadable: true };
    if (!plausibleLength(tags.duration, file.size)) tags.duration = 0;
  } catch {
    tags = { ...emptyTags(), unreadable: true };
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
    if (length) tags.duration = length.duration;
  }
  return tags;
}

function fillFromMp3Length(tags, length) {
  tags.duration = length.duration;
  for (const [key, value] of Object.entries(length.replayGain)) tags.replayGain[key] ??= value;
}

// The tags of what a reader found (see emptyFound in bytes.js). R128 gains
// count for Opus files alone.
function tagsFrom(found, { withR128 = false } = {}) {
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

const TAIL_LOOK = 4096; // ID3v1 and an APEv2 footer

// An MP3 read by id3.js and mp3-length.js, or null when music-metadata must read it.
async function readMp3Fast(reader, head) {
  const tagEnd = id3v2Length(head);
  const tailStart = Math.max(0, reader.size - TAIL_LOOK);
  const [whole, tail, length] = await Promise.all([
    tagEnd > head.length ? reader.read(0, tagEnd) : head,
    reader.read(tailStart, reader.size),
    mp3Length(reader.read, reader.size),
  ]);
  if (!length?.duration) return null;
  const found = emptyFound();
  readId3v2(whole, found);
  const ape = apeTag(tail);
  if (ape) {
    if (tailStart + ape.start < tagEnd) throw new Unhandled(); // a tag that claims more than the file
    readApe(await reader.read(tailStart + ape.start, tailStart + ape.end), ape.count, tailStart + ape.start, found);
  }
  readId3v1(tail, found);
  const tags = tagsFrom(found);
  fillFromMp3Length(tags, length);
  return tags;
}

// An MP4/M4A file read by mp4.js, or null.
async function readMp4Fast(reader) {
  const found = await readMp4(reader.read, reader.size);
  return found?.duration ? tagsFrom(found) : null;
}

// A FLAC file read by flac.js, or null.
async function readFlacFast(reader) {
  const found = await readFlac(reader.read, reader.size);
  return found?.duration ? tagsFrom(found) : null;
}

// An Ogg Vorbis or Opus file read by ogg.js, or null.
async function readOggFast(reader) {
  const [found, duration] = await Promise.all([
    readOggComments(reader.read, reader.size),
    oggLength(reader.read, reader.size),
  ]);
  if (!found || !duration) return null;
  if (found.hasCover) found.picture = { inComments: true };
  return tagsFrom({ ...found, duration }, { withR128: found.codec === 'opus' });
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
  return typeof value === 'string' ? repairUtf8(cutText(value).replace(/\0+$/, '').trim()) : '';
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

// ReplayGain values from every tag the file has, whatever its format calls
// them: "REPLAYGAIN_TRACK_GAIN" in Vorbis comments and APEv2,
// "TXXX:REPLAYGAIN_TRACK_GAIN" in ID3v2, "----:com.apple.iTunes:replaygain_track_gain"
// in MP4 (see gain.js).
function replayGainOf(native, isOpus) {
  const gain = gainCollector(isOpus);
  for (const tagList of Object.values(native ?? {})) {
    for (const { id, value } of tagList) gain.offer(String(id).split(':').pop(), text(value?.text ?? value));
  }
  return gain.result();
}

// The file's embedded front cover (else its first picture) as a Blob of its
// image type, or null. tags are what readTags gave for the file (a record of
// the list holds them): where they say the picture lies, only its bytes are
// read; without them the file's tags are read first. Only a picture in a
// format no reader here handles is found by music-metadata.
export async function readCover(file, tags) {
  try {
    tags ??= await readTags(file);
    const { picture } = tags;
    if (!tags.hasCover) return null;
    if (picture?.length > 0 && picture.offset >= 0 && picture.offset + picture.length <= file.size) {
      return file.slice(picture.offset, picture.offset + picture.length, picture.type);
    }
    const reader = blockReader(file, { stopAt: performance.now() + TIME_BUDGET_MS });
    reader.prefetch();
    if (picture?.inComments) return oggCover(reader);
    const { common } = await parseBlob(reader.asBlob(), LIBRARY_OPTIONS);
    const found = selectCover(common.picture);
    if (!found?.data?.length) return null;
    const data = new Uint8Array(found.data);
    return new Blob([data], { type: imageType(data, found.format) });
  } catch {
    return null;
  }
}

// The picture of an Ogg file's comments (a FLAC picture block in base64).
async function oggCover(reader) {
  const found = await readOggComments(reader.read, reader.size, { keepPicture: true });
  const block = found?.pictureBlock && pictureBlock(found.pictureBlock);
  if (!block) return null;
  const data = found.pictureBlock.subarray(block.dataAt, block.dataAt + block.length);
  return new Blob([data], { type: imageType(data, block.mime) });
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
