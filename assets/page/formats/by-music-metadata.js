// The formats the readers of this folder leave to music-metadata (WebM, WAV,
// and what they do not handle): its answer made into the page's tags, and the
// picture it finds. It reads through the block reader's Blob (asBlob), so its
// many small reads cost no trip to the browser process each. Pure.
import { parseBlob, selectCover } from 'music-metadata';
import { imageType } from './bytes.js';
import { gainCollector } from './gain.js';
import { emptyTags, positiveInteger, text, yearIn } from './fields.js';

// music-metadata's options: covers are parsed (hasCover needs them), lengths
// read only from headers, and Matroska's index followed instead of reading
// every cluster (tags written after the sound are found through it).
const LIBRARY_OPTIONS = { skipCovers: false, duration: false, mkvUseIndex: true };

// The tags music-metadata finds through reader (a block reader), and its
// word on the container ({ tags, container, mpeg }); null where it fails.
export async function readWithMusicMetadata(reader) {
  let metadata;
  try {
    metadata = await parseBlob(reader.asBlob(), LIBRARY_OPTIONS);
  } catch {
    return null;
  }
  const tags = emptyTags();
  fillFromMetadata(tags, metadata);
  return { tags, container: metadata.format.container ?? '', mpeg: isMpegAudio(metadata) };
}

// The front cover (else the first picture) music-metadata finds, as a Blob, or null.
export async function musicMetadataCover(reader) {
  const { common } = await parseBlob(reader.asBlob(), LIBRARY_OPTIONS);
  const found = selectCover(common.picture);
  if (!found?.data?.length) return null;
  const data = new Uint8Array(found.data);
  return new Blob([data], { type: imageType(data, found.format) });
}

function isMpegAudio(metadata) {
  return /layer/i.test(metadata.format.codec ?? '') || metadata.format.container === 'MPEG';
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
