// Small tagged audio files of every format the page reads, made at test time by
// Debian's own tools (sox, lame, eyeD3, flac and metaflac, oggenc and
// vorbiscomment, opusenc, ffmpeg, AtomicParsley) into a temporary folder, each
// with what a tag reader should find in it. Shared by the page's module tests
// and the browser tests.
//
//   import { makeAudioFixtures, decodedLength } from '../support/audio-fixtures.mjs';
//   const fixtures = makeAudioFixtures();     // [{ name, path, expected }], made once per process
//   fixtures.find((f) => f.name === 'flac').expected.title
//
// expected holds the readTags fields the file carries (title, artist, album,
// albumArtist, track, disc, year, replayGain values, hasCover) and duration, the
// length ffmpeg decodes; cover is the embedded front cover's bytes, or null. Fields a format's tag cannot hold are left out. Cases
// whose name starts with "broken-" are damaged files: expected then holds only
// what must still be right.
//
// Also writeId3v2(frames) and writeApev2(items), to build tags byte by byte
// where no tool writes what a test needs (ID3v2.2, a cover before the title,
// APEv2).

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function run(command, args, options = {}) {
  return execFileSync(command, args, { stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 256 * 1024 * 1024, ...options });
}

// The length in seconds that ffmpeg decodes: mono 8 kHz samples counted.
export function decodedLength(path) {
  const pcm = run('ffmpeg', ['-v', 'error', '-i', path, '-f', 's16le', '-ac', '1', '-ar', '8000', '-']);
  return pcm.length / 2 / 8000;
}

// Noise then quiet: a variable-bitrate encoder gives its frames different sizes.
function makeWave(path, seconds, { channels = 2, rate = 44100 } = {}) {
  const loud = Math.min(seconds, Math.max(1, Math.round(seconds * 0.6)));
  run('sox', ['-n', '-r', String(rate), '-c', String(channels), '-b', '16', '-e', 'signed', path,
    'synth', String(loud), 'pinknoise', 'vol', '0.3', 'pad', '0', String(seconds - loud)]);
}

// A few bytes of PNG and of JPEG that decoders accept.
function makeImage(path, colour) {
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=${colour}:s=16x16`, '-frames:v', '1', path]);
  return readFileSync(path);
}

function syncsafe(n) {
  return [(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f];
}

// An ID3v2 tag of `frames` ([id, Uint8Array body]) in version 2, 3 or 4.
// Version 2 takes three-letter ids and three-byte sizes.
export function writeId3v2(frames, version = 3) {
  const parts = frames.map(([id, body]) => {
    const header = version === 2
      ? [...Buffer.from(id, 'latin1'), (body.length >> 16) & 0xff, (body.length >> 8) & 0xff, body.length & 0xff]
      : [...Buffer.from(id, 'latin1'), ...(version === 4 ? syncsafe(body.length)
        : [(body.length >>> 24) & 0xff, (body.length >> 16) & 0xff, (body.length >> 8) & 0xff, body.length & 0xff]), 0, 0];
    return Buffer.concat([Buffer.from(header), Buffer.from(body)]);
  });
  const body = Buffer.concat(parts);
  return Buffer.concat([Buffer.from([0x49, 0x44, 0x33, version, 0, 0, ...syncsafe(body.length)]), body]);
}

// A text frame's body: UTF-16 with BOM (encoding 1), which every version reads.
export function id3Text(value) {
  return Buffer.concat([Buffer.from([1, 0xff, 0xfe]), Buffer.from(value, 'utf16le')]);
}

// An APIC (or v2.2 PIC) body holding a front cover.
export function id3Picture(data, mime = 'image/jpeg', version = 3) {
  const type = version === 2 ? Buffer.from(mime === 'image/png' ? 'PNG' : 'JPG', 'latin1') : Buffer.from(`${mime}\0`, 'latin1');
  return Buffer.concat([Buffer.from([0]), type, Buffer.from([3]), Buffer.from('\0', 'latin1'), Buffer.from(data)]);
}

// An APEv2 tag (header and footer) of items: a string is a text item, a Buffer
// a binary one.
export function writeApev2(items) {
  const bodies = Object.entries(items).map(([key, value]) => {
    const binary = Buffer.isBuffer(value);
    const bytes = binary ? value : Buffer.from(value, 'utf8');
    const head = Buffer.alloc(8);
    head.writeUInt32LE(bytes.length, 0);
    head.writeUInt32LE(binary ? 2 : 0, 4); // item flags: bits 1-2 are the type, 1 binary
    return Buffer.concat([head, Buffer.from(`${key}\0`, 'latin1'), bytes]);
  });
  const body = Buffer.concat(bodies);
  const frame = (isHeader) => {
    const b = Buffer.alloc(32);
    b.write('APETAGEX', 0, 'latin1');
    b.writeUInt32LE(2000, 8);
    b.writeUInt32LE(body.length + 32, 12);
    b.writeUInt32LE(bodies.length, 16);
    b.writeUInt32LE((0x80000000 | (isHeader ? 0x20000000 : 0)) >>> 0, 20);
    return b;
  };
  return Buffer.concat([frame(true), body, frame(false)]);
}

const TAGS = {
  title: 'Ünïcode Tïtle ★', artist: 'The Artist', album: 'An Album', albumArtist: 'Various Artists',
  track: 3, disc: 2, year: 2001,
};
const GAIN = { trackGain: -6.5, trackPeak: 0.925, albumGain: -7.25, albumPeak: 0.975 };
const GAIN_TEXT = {
  REPLAYGAIN_TRACK_GAIN: '-6.50 dB', REPLAYGAIN_TRACK_PEAK: '0.925000',
  REPLAYGAIN_ALBUM_GAIN: '-7.25 dB', REPLAYGAIN_ALBUM_PEAK: '0.975000',
};
const vorbisComments = (withGain = true) => [
  `TITLE=${TAGS.title}`, `ARTIST=${TAGS.artist}`, `ALBUM=${TAGS.album}`, `ALBUMARTIST=${TAGS.albumArtist}`,
  `TRACKNUMBER=${TAGS.track}`, `DISCNUMBER=${TAGS.disc}`, `DATE=${TAGS.year}-05-04`,
  ...(withGain ? Object.entries(GAIN_TEXT).map(([k, v]) => `${k}=${v}`) : []),
];
const ffmpegTags = ['-metadata', `title=${TAGS.title}`, '-metadata', `artist=${TAGS.artist}`, '-metadata', `album=${TAGS.album}`,
  '-metadata', `album_artist=${TAGS.albumArtist}`, '-metadata', `track=${TAGS.track}`, '-metadata', `disc=${TAGS.disc}`,
  '-metadata', `date=${TAGS.year}`];

// How each case is made: (dir, wave, images) -> { file, expected } where
// expected lists the tag fields the file holds.
const CASES = {
  'mp3-id3v24'(dir, wave, images) {
    const file = join(dir, 'id3v24.mp3');
    run('lame', ['--quiet', '-b', '128', wave, file]);
    run('eyeD3', ['-Q', '--to-v2.4', '-t', TAGS.title, '-a', TAGS.artist, '-A', TAGS.album, '-b', TAGS.albumArtist,
      '-n', String(TAGS.track), '-d', String(TAGS.disc), '--recording-date', String(TAGS.year),
      ...Object.entries(GAIN_TEXT).flatMap(([k, v]) => ['--user-text-frame', `${k}:${v}`]),
      '--add-image', `${images.png}:FRONT_COVER`, file]);
    return { file, expected: { ...TAGS, replayGain: GAIN, hasCover: true }, cover: readFileSync(images.png) };
  },
  'mp3-id3v23'(dir, wave) {
    const file = join(dir, 'id3v23.mp3');
    run('lame', ['--quiet', '-V', '4', wave, file]);
    run('eyeD3', ['-Q', '--to-v2.3', '-t', TAGS.title, '-a', TAGS.artist, '-A', TAGS.album, '-b', TAGS.albumArtist,
      '-n', String(TAGS.track), '-d', String(TAGS.disc), '--recording-date', String(TAGS.year),
      '--user-text-frame', `REPLAYGAIN_TRACK_GAIN:${GAIN_TEXT.REPLAYGAIN_TRACK_GAIN}`, file]);
    return { file, expected: { ...TAGS, replayGain: { trackGain: GAIN.trackGain }, hasCover: false } };
  },
  'mp3-id3v22'(dir, wave, images) {
    const audio = join(dir, 'id3v22-audio.mp3');
    run('lame', ['--quiet', '-b', '96', wave, audio]);
    const file = join(dir, 'id3v22.mp3');
    const tag = writeId3v2([['TT2', id3Text(TAGS.title)], ['TP1', id3Text(TAGS.artist)], ['TAL', id3Text(TAGS.album)],
      ['TP2', id3Text(TAGS.albumArtist)], ['TRK', id3Text(`${TAGS.track}/9`)], ['TPA', id3Text(String(TAGS.disc))],
      ['TYE', id3Text(String(TAGS.year))], ['PIC', id3Picture(readFileSync(images.jpeg), 'image/jpeg', 2)]], 2);
    writeFileSync(file, Buffer.concat([tag, readFileSync(audio)]));
    return { file, expected: { ...TAGS, hasCover: true }, cover: readFileSync(images.jpeg) };
  },
  'mp3-id3v1'(dir, wave) {
    const file = join(dir, 'id3v1.mp3');
    run('lame', ['--quiet', '-b', '64', '-m', 'm', wave, file]);
    run('eyeD3', ['-Q', '--v1', '-t', 'Plain Title', '-a', 'Plain Artist', '-A', 'Plain Album', '-n', '7', '--release-year', '1999', file]);
    return { file, expected: { title: 'Plain Title', artist: 'Plain Artist', album: 'Plain Album', track: 7, year: 1999, hasCover: false } };
  },
  // An APEv2 tag with a 64 KB cover after sound without a Xing frame: read as
  // sound, the tag would lengthen it by 4 s.
  // ID3v1 is Latin-1, but some writers put UTF-8 in it: "Ü" is C3 9C, whose
  // second byte windows-1252 would make "œ". A true Latin-1 "é" stays.
  'mp3-id3v1-utf8'(dir, wave) {
    const audio = join(dir, 'id3v1-utf8-audio.mp3');
    run('lame', ['--quiet', '-b', '64', '-m', 'm', wave, audio]);
    const tag = Buffer.alloc(128);
    tag.write('TAG', 0, 'latin1');
    Buffer.from('Über Ünïcode', 'utf8').copy(tag, 3);
    Buffer.from('Café Müller', 'latin1').copy(tag, 33);
    tag[127] = 255; // no genre
    const file = join(dir, 'id3v1-utf8.mp3');
    writeFileSync(file, Buffer.concat([readFileSync(audio), tag]));
    return { file, expected: { title: 'Über Ünïcode', artist: 'Café Müller', hasCover: false } };
  },
  'mp3-apev2'(dir, wave, images) {
    const audio = join(dir, 'ape-audio.mp3');
    run('lame', ['--quiet', '-t', '-b', '128', wave, audio]);
    const cover = Buffer.concat([readFileSync(images.jpeg), Buffer.alloc(64 * 1024)]);
    const file = join(dir, 'apev2.mp3');
    writeFileSync(file, Buffer.concat([readFileSync(audio), writeApev2({
      Title: TAGS.title, Artist: TAGS.artist, Album: TAGS.album, 'Album Artist': TAGS.albumArtist,
      Track: String(TAGS.track), Disc: String(TAGS.disc), Year: String(TAGS.year), ...GAIN_TEXT,
      'Cover Art (Front)': Buffer.concat([Buffer.from('cover.jpg\0', 'latin1'), cover]),
    })]));
    return { file, expected: { ...TAGS, replayGain: GAIN, hasCover: true }, cover };
  },
  flac(dir, wave, images) {
    const file = join(dir, 'tagged.flac');
    run('flac', ['--silent', '-o', file, wave]);
    // A back cover before the front one: the front one is the cover.
    run('metaflac', [...vorbisComments().map((c) => `--set-tag=${c}`), `--import-picture-from=4||||${images.jpeg}`,
      `--import-picture-from=3||||${images.png}`, file]);
    return { file, expected: { ...TAGS, replayGain: GAIN, hasCover: true }, cover: readFileSync(images.png) };
  },
  'ogg-vorbis'(dir, wave) {
    const file = join(dir, 'tagged.ogg');
    run('oggenc', ['--quiet', '-q', '2', '-o', file, wave]);
    run('vorbiscomment', ['-w', ...vorbisComments().flatMap((c) => ['-t', c]), file]);
    return { file, expected: { ...TAGS, replayGain: GAIN, hasCover: false } };
  },
  opus(dir, wave, images) {
    const file = join(dir, 'tagged.opus');
    // R128 gains are Q7.8 relative to -23 LUFS: -1408 is -5.5 dB, ReplayGain -0.5 dB.
    run('opusenc', ['--quiet', '--bitrate', '32', ...vorbisComments(false).flatMap((c) => ['--comment', c]),
      '--comment', 'R128_TRACK_GAIN=-1408', '--comment', 'R128_ALBUM_GAIN=512', '--picture', images.jpeg, wave, file]);
    return { file, expected: { ...TAGS, replayGain: { trackGain: -0.5, albumGain: 7 }, hasCover: true }, cover: readFileSync(images.jpeg) };
  },
  m4a(dir, wave, images) {
    const file = join(dir, 'tagged.m4a');
    run('ffmpeg', ['-v', 'error', '-y', '-i', wave, '-c:a', 'aac', '-b:a', '64k', file]);
    run('AtomicParsley', [file, '--overWrite', '--title', TAGS.title, '--artist', TAGS.artist, '--album', TAGS.album,
      '--albumArtist', TAGS.albumArtist, '--tracknum', `${TAGS.track}/10`, '--disk', `${TAGS.disc}/2`, '--year', String(TAGS.year),
      '--artwork', images.jpeg,
      '--rDNSatom', GAIN_TEXT.REPLAYGAIN_TRACK_GAIN, 'name=replaygain_track_gain', 'domain=com.apple.iTunes']);
    return { file, expected: { ...TAGS, replayGain: { trackGain: GAIN.trackGain }, hasCover: true }, cover: readFileSync(images.jpeg) };
  },
  // Raw AAC frames, which carry no length: one bare, one after an ID3 tag.
  'aac-adts'(dir, wave) {
    const file = join(dir, 'bare.aac');
    run('ffmpeg', ['-v', 'error', '-y', '-i', wave, '-c:a', 'aac', '-b:a', '96k', file]);
    return { file, expected: { title: '', hasCover: false } };
  },
  'aac-adts-id3'(dir, wave) {
    const file = join(dir, 'tagged.aac');
    run('ffmpeg', ['-v', 'error', '-y', '-i', wave, '-c:a', 'aac', '-b:a', '64k', '-ar', '22050', '-write_id3v2', '1',
      ...ffmpegTags, file]);
    return { file, expected: { title: TAGS.title, artist: TAGS.artist, album: TAGS.album, hasCover: false } };
  },
  webm(dir, wave) {
    const file = join(dir, 'tagged.webm');
    run('ffmpeg', ['-v', 'error', '-y', '-i', wave, '-c:a', 'libopus', '-b:a', '32k', ...ffmpegTags, file]);
    return { file, expected: { ...TAGS, hasCover: false } };
  },
  asf(dir, wave) {
    const file = join(dir, 'tagged.wma');
    run('ffmpeg', ['-v', 'error', '-y', '-i', wave, '-c:a', 'wmav2', '-b:a', '64k', ...ffmpegTags, file]);
    return { file, expected: { ...TAGS, hasCover: false } };
  },
  wav(dir, wave) {
    const file = join(dir, 'tagged.wav');
    run('ffmpeg', ['-v', 'error', '-y', '-i', wave, ...ffmpegTags, file]);
    return { file, expected: { title: TAGS.title, artist: TAGS.artist, album: TAGS.album, hasCover: false } };
  },
  aiff(dir, wave) {
    const file = join(dir, 'tagged.aiff');
    run('ffmpeg', ['-v', 'error', '-y', '-i', wave, '-write_id3v2', '1', ...ffmpegTags, file]);
    return { file, expected: { title: TAGS.title, artist: TAGS.artist, album: TAGS.album, albumArtist: TAGS.albumArtist, track: TAGS.track, year: TAGS.year, hasCover: false } };
  },
  // A cover of 300 KB written before the title: the tag is longer than a
  // reader's first look at the file.
  'mp3-cover-first'(dir, wave) {
    const audio = join(dir, 'cover-first-audio.mp3');
    run('lame', ['--quiet', '-b', '128', wave, audio]);
    const cover = Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.alloc(300 * 1024, 0x5a)]);
    const file = join(dir, 'cover-first.mp3');
    writeFileSync(file, Buffer.concat([writeId3v2([['APIC', id3Picture(cover)], ['TIT2', id3Text(TAGS.title)], ['TPE1', id3Text(TAGS.artist)]], 3),
      readFileSync(audio)]));
    return { file, expected: { title: TAGS.title, artist: TAGS.artist, hasCover: true }, cover };
  },
  // 20 s at a constant bitrate without a Xing or Info frame.
  'mp3-cbr-no-xing'(dir) {
    const long = join(dir, 'long.wav');
    makeWave(long, 20, { channels: 1, rate: 22050 });
    const file = join(dir, 'cbr-no-xing.mp3');
    run('lame', ['--quiet', '-t', '-b', '32', long, file]);
    return { file, expected: {} };
  },
  // A variable bitrate without a Xing frame: only counting the frames tells the length.
  'mp3-vbr-no-xing'(dir, wave) {
    const file = join(dir, 'vbr-no-xing.mp3');
    run('lame', ['--quiet', '-t', '-V', '2', wave, file]);
    return { file, expected: {} };
  },
  // A Xing frame count of 0xFFFFFFFF, which once showed 1869917:44.
  'broken-xing-count'(dir, wave) {
    const file = join(dir, 'xing-count.mp3');
    run('lame', ['--quiet', '-V', '2', wave, file]);
    const bytes = readFileSync(file);
    const xing = bytes.indexOf('Xing');
    bytes.writeUInt32BE(0xffffffff, xing + 8);
    writeFileSync(file, bytes);
    return { file, expected: {} };
  },
  // The first half of a variable-bitrate file: its Xing frame counts the whole.
  'broken-cut-short'(dir, wave) {
    const whole = join(dir, 'whole.mp3');
    run('lame', ['--quiet', '-V', '2', wave, whole]);
    const bytes = readFileSync(whole);
    const file = join(dir, 'cut-short.mp3');
    writeFileSync(file, bytes.subarray(0, Math.floor(bytes.length / 2)));
    return { file, expected: {} };
  },
  // Raw AAC with bytes that are no frames in its middle and an ID3v1 tag at
  // its end: the frames after the gap still count, the tag does not.
  'broken-adts-gap'(dir, wave) {
    const whole = join(dir, 'gap-whole.aac');
    run('ffmpeg', ['-v', 'error', '-y', '-i', wave, '-c:a', 'aac', '-b:a', '96k', whole]);
    const bytes = readFileSync(whole);
    const middle = bytes.indexOf(Buffer.from([0xff, 0xf1]), Math.floor(bytes.length / 2));
    const junk = Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 7919) % 251));
    const id3v1 = Buffer.alloc(128);
    id3v1.write('TAG', 'latin1');
    const file = join(dir, 'gap.aac');
    writeFileSync(file, Buffer.concat([bytes.subarray(0, middle), junk, bytes.subarray(middle), id3v1]));
    return { file, expected: {} };
  },
  // An ID3v2 frame whose size runs past its tag's end; the sound is whole.
  'broken-id3-frame'(dir, wave) {
    const audio = join(dir, 'broken-frame-audio.mp3');
    run('lame', ['--quiet', '-b', '128', wave, audio]);
    const tag = writeId3v2([['TIT2', id3Text(TAGS.title)]], 3);
    tag.writeUInt32BE(0x7fffff, 14); // TIT2's size
    const file = join(dir, 'broken-frame.mp3');
    writeFileSync(file, Buffer.concat([tag, readFileSync(audio)]));
    return { file, expected: {} };
  },
};

// Files with nothing to be found with nothing to be found in them, [name, bytes]; a reader
// must give empty fields for each, not an error.
export const UNREADABLE = [
  ['empty', Buffer.alloc(0)],
  ['one byte', Buffer.from([0x49])],
  ['noise', Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7919) % 251))],
  ['ID3 header longer than the file', Buffer.from([0x49, 0x44, 0x33, 3, 0, 0, 0x7f, 0x7f, 0x7f, 0x7f, 0x54, 0x49, 0x54, 0x32])],
  ['fLaC and nothing else', Buffer.from('fLaC')],
  ['Ogg page cut in its header', Buffer.from('OggS\0\x02\0\0', 'latin1')],
  ['MP4 box larger than the file', Buffer.from([0, 0, 0x10, 0, 0x66, 0x74, 0x79, 0x70, 0x4d, 0x34, 0x41, 0x20])],
  ['RIFF WAVE with no chunks', Buffer.from('RIFF\x04\0\0\0WAVE', 'latin1')],
];

const made = new Map(); // seconds -> cases

// Every case, made once per process into a temporary folder that is removed
// when the process ends. `seconds` is each file's length (the cases of a
// particular length keep theirs).
export function makeAudioFixtures({ seconds = 3 } = {}) {
  if (made.has(seconds)) return made.get(seconds);
  const dir = mkdtempSync(join(tmpdir(), 'velloran-audio-'));
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  const wave = join(dir, 'source.wav');
  makeWave(wave, seconds);
  const images = { png: join(dir, 'cover.png'), jpeg: join(dir, 'cover.jpg') };
  makeImage(images.png, 'red');
  makeImage(images.jpeg, 'blue');
  const cases = Object.entries(CASES).map(([name, make]) => {
    const { file, expected, cover } = make(dir, wave, images);
    return { name, path: file, expected: { ...expected, duration: decodedLength(file) }, cover: cover ?? null };
  });
  made.set(seconds, cases);
  return cases;
}
