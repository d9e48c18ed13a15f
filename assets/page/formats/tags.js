// A music file's tags, length, ReplayGain values and where its cover lies, for
// every format the page lists: this module only tells a file's format by its
// first bytes and hands it to the reader of that container (id3.js with
// mp3-length.js, adts-length.js, flac.js, ogg.js with vorbis.js, mp4.js), or
// to music-metadata for the rest (by-music-metadata.js: WebM, WAV, and what
// the readers do not handle); fields.js makes what they find into tags. Pure:
// it takes a Blob or File and returns data; nothing here throws, a file it
// cannot read gives empty fields (and the page shows the file name).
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

import { HEAD_BYTES, TAIL_BYTES, blockReader } from './block-reader.js';
import { Hostile, Unhandled, ascii, emptyFound, imageType } from './bytes.js';
import { emptyTags, tagsFrom } from './fields.js';
import { musicMetadataCover, readWithMusicMetadata } from './by-music-metadata.js';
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
export const TAG_READER_VERSION = 4; // 3: cover locations, unreadable files, budgets; 4: LAME's gain marked

export { emptyTags };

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

// The formats whose readers always look at a file's end (ID3v1 and APEv2 after
// an MP3 or AAC stream, an Ogg stream's last page): their tail is asked for
// beside the head. Of the others (FLAC, M4A, WAV, WebM) the tail is read only
// when a reader goes there, since in Chromium every read of a File is a round
// trip to the browser process, one after another: 2,000 FLAC files took 1.55 s
// with their tails and 0.95 s without.
const TAIL_FIRST = /\.(mp3|aac|ogg|oga|opus)$/i;

// options.fast: false reads every file through music-metadata, as the tests
// do to hold the readers to the library's answers.
export async function readTags(file, { fast = true, budgetMs = TIME_BUDGET_MS } = {}) {
  const stopAt = performance.now() + budgetMs;
  let tags = emptyTags();
  try {
    const reader = blockReader(file, { stopAt });
    reader.prefetch(HEAD_BYTES, TAIL_FIRST.test(file.name ?? '') ? TAIL_BYTES : 0);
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

// music-metadata's tags, with the lengths of this folder's readers where
// they know better: an Ogg stream's last page, an MP3's frames (where
// music-metadata agrees it is MPEG audio, or could not tell), a raw AAC
// file's frames (found by its first bytes or, after a tag longer than they
// are, by music-metadata), which music-metadata would read the whole file for.
async function readByLibrary(reader, kind) {
  const [metadata, ownLength] = await Promise.all([
    readWithMusicMetadata(reader),
    kind === 'ogg' ? safely(oggLength(reader.read, reader.size))
      : kind.startsWith('mp3') ? safely(mp3Length(reader.read, reader.size)) : null,
  ]);
  const tags = metadata?.tags ?? emptyTags();
  if (kind === 'ogg' && ownLength) tags.duration = ownLength;
  if (kind.startsWith('mp3') && ownLength?.duration && (metadata?.mpeg ?? true)) fillFromMp3Length(tags, ownLength);
  if (kind === 'adts' || /^ADTS/.test(metadata?.container ?? '')) {
    const length = await safely(adtsLength(reader.read, reader.size, id3v2Length(await reader.read(0, 4096))));
    if (length) tags.duration = length.duration;
  }
  return tags;
}

function fillFromMp3Length(tags, length) {
  tags.duration = length.duration;
  const tagged = Number.isFinite(tags.replayGain.trackGain) || Number.isFinite(tags.replayGain.albumGain);
  for (const [key, value] of Object.entries(length.replayGain)) tags.replayGain[key] ??= value;
  tags.gainFromLame = !tagged && Number.isFinite(tags.replayGain.trackGain);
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
    return picture?.inComments ? oggCover(reader) : musicMetadataCover(reader);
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
