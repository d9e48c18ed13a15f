// Loudness levelling: the integrated loudness and sample peak of decoded audio,
// and the linear gain an entry plays at. Pure: no DOM, no Web Audio; it takes
// channels of samples and tag values and returns numbers.
//
// Loudness is measured as EBU R128 prescribes, after ITU-R BS.1770-4: each
// channel passes the K-weighting pre-filter (a high shelf of about +4 dB above
// 1.5 kHz) and the RLB high-pass (about 38 Hz); the mean square of each 400 ms
// block, blocks starting every 100 ms (75 % overlap), gives the block's
// loudness; blocks under -70 LUFS are dropped (absolute gate), then blocks more
// than 10 LU under the mean of the rest (relative gate); the mean of the
// remaining blocks is the integrated loudness.
//
// The gain follows ReplayGain 2: its reference is -18 LUFS, so a track that
// measures -18 LUFS plays at 0 dB and a measured track's gain is -18 minus its
// loudness. Tags hold the gain itself in dB (Opus R128 gains arrive already
// converted to this reference by the tag reader).

export const REFERENCE_LOUDNESS = -18;

// The measurement refers to nothing outside this one function, so that its
// source alone (loudnessCoreSource) can seed a Worker built from a Blob URL in
// the single served document. Keep it so: no imports, no outer names, and only
// syntax no bundler needs a helper for.
function loudnessCore() {
  const ABSOLUTE_GATE = -70;
  const RELATIVE_GATE = -10;

  // The analog prototypes of the two K-weighting stages, as matched to the
  // 48 kHz coefficients of BS.1770's table; the bilinear transform below gives
  // the same response at any sample rate (44.1, 48, 96 kHz...).
  const SHELF = { gainDb: 3.999843853973347, q: 0.7071752369554196, hz: 1681.974450955533 };
  const HIGH_PASS = { q: 0.5003270373238773, hz: 38.13547087602444 };

  // The two biquads of the K-weighting for sampleRate, each { b: [b0, b1, b2],
  // a: [1, a1, a2] }.
  function kWeighting(sampleRate) {
    const shelfK = Math.tan((Math.PI * SHELF.hz) / sampleRate);
    const vh = Math.pow(10, SHELF.gainDb / 20);
    const vb = Math.pow(vh, 0.4996667741545416);
    const shelfA0 = 1 + shelfK / SHELF.q + shelfK * shelfK;
    const shelf = {
      b: [
        (vh + (vb * shelfK) / SHELF.q + shelfK * shelfK) / shelfA0,
        (2 * (shelfK * shelfK - vh)) / shelfA0,
        (vh - (vb * shelfK) / SHELF.q + shelfK * shelfK) / shelfA0,
      ],
      a: [1, (2 * (shelfK * shelfK - 1)) / shelfA0, (1 - shelfK / SHELF.q + shelfK * shelfK) / shelfA0],
    };
    const passK = Math.tan((Math.PI * HIGH_PASS.hz) / sampleRate);
    const passA0 = 1 + passK / HIGH_PASS.q + passK * passK;
    const highPass = {
      b: [1, -2, 1],
      a: [1, (2 * (passK * passK - 1)) / passA0, (1 - passK / HIGH_PASS.q + passK * passK) / passA0],
    };
    return { shelf, highPass };
  }

  // The weight of each channel in the sum: 1 for left, right and centre, 1.41
  // for the surround channels, 0 for the LFE. Web Audio orders 5.1 as
  // L R C LFE SL SR (and 5.0 as L R C SL SR); other layouts weigh every
  // channel 1.
  function channelWeights(count) {
    if (count === 6) return [1, 1, 1, 0, 1.41, 1.41];
    if (count === 5) return [1, 1, 1, 1.41, 1.41];
    return new Array(count).fill(1);
  }

  // A meter that takes audio chunk by chunk, so a long file is measured as it is
  // decoded or copied and never held twice. push(channels) takes one
  // Float32Array per channel (all of one length, any length); result() gives
  // { loudness, peak }: loudness in LUFS (-Infinity when no 400 ms block passes
  // the absolute gate: silence, or less than 400 ms of audio), peak as the
  // largest absolute sample (1 is full scale).
  function createLoudnessMeter(sampleRate, channelCount) {
    if (!(sampleRate > 0) || !(channelCount > 0)) throw new RangeError('a meter needs a sample rate and channels');
    const { shelf, highPass } = kWeighting(sampleRate);
    const [b0, b1, b2] = shelf.b;
    const [, a1, a2] = shelf.a;
    const [, c1, c2] = highPass.a;
    const weights = channelWeights(channelCount);
    // Filter state per channel: the two biquads in direct form I.
    const state = Array.from({ length: channelCount }, () => new Float64Array(6));
    const step = Math.round(sampleRate / 10); // 100 ms: a quarter of a block
    const quarters = []; // weighted mean square of the last four 100 ms steps
    const blocks = []; // weighted mean square of every whole 400 ms block
    let stepEnergy = 0;
    let stepFill = 0;
    let peak = 0;

    function push(channels) {
      if (channels.length !== channelCount) throw new RangeError(`expected ${channelCount} channels`);
      const length = channels[0].length;
      let done = 0;
      while (done < length) {
        const count = Math.min(step - stepFill, length - done);
        for (let c = 0; c < channelCount; c += 1) {
          const samples = channels[c];
          if (samples.length !== length) throw new RangeError('channels of one chunk differ in length');
          const s = state[c];
          let [x1, x2, y1, y2, z1, z2] = s;
          let sum = 0;
          for (let i = done; i < done + count; i += 1) {
            const x = samples[i];
            const magnitude = x < 0 ? -x : x;
            if (magnitude > peak) peak = magnitude;
            const y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            const z = y - 2 * y1 + y2 - c1 * z1 - c2 * z2;
            y2 = y1;
            y1 = y;
            z2 = z1;
            z1 = z;
            sum += z * z;
          }
          s[0] = x1;
          s[1] = x2;
          s[2] = y1;
          s[3] = y2;
          s[4] = z1;
          s[5] = z2;
          stepEnergy += weights[c] * sum;
        }
        done += count;
        stepFill += count;
        if (stepFill === step) {
          quarters.push(stepEnergy / step);
          if (quarters.length > 4) quarters.shift();
          if (quarters.length === 4) blocks.push((quarters[0] + quarters[1] + quarters[2] + quarters[3]) / 4);
          stepEnergy = 0;
          stepFill = 0;
        }
      }
    }

    function result() {
      return { loudness: gatedLoudness(blocks), peak };
    }

    return { push, result };
  }

  function energyToLoudness(energy) {
    return -0.691 + 10 * Math.log10(energy);
  }

  function meanOfBlocksAbove(blocks, gate) {
    let sum = 0;
    let count = 0;
    for (const energy of blocks) {
      if (energyToLoudness(energy) > gate) {
        sum += energy;
        count += 1;
      }
    }
    return count ? sum / count : 0;
  }

  function gatedLoudness(blocks) {
    const ungated = meanOfBlocksAbove(blocks, ABSOLUTE_GATE);
    if (!ungated) return -Infinity;
    const relativeGate = energyToLoudness(ungated) + RELATIVE_GATE;
    return energyToLoudness(meanOfBlocksAbove(blocks, Math.max(ABSOLUTE_GATE, relativeGate)));
  }

  // The loudness and peak of whole decoded audio (one Float32Array per channel).
  function measureLoudness(channels, sampleRate) {
    const meter = createLoudnessMeter(sampleRate, channels.length);
    meter.push(channels);
    return meter.result();
  }

  return { kWeighting, createLoudnessMeter, measureLoudness };
}

export const loudnessCoreSource = loudnessCore.toString();
export const { kWeighting, createLoudnessMeter, measureLoudness } = loudnessCore();

// The folder of an entry's path ('' for a file added alone).
const folderOf = (entry) => {
  const path = String(entry.path ?? '');
  const slash = path.lastIndexOf('/');
  return slash > 0 ? path.slice(0, slash) : '';
};

// Whether two entries come from one album: the same non-empty album name and
// the same album artist (the artist where a file names no album artist, so two
// artists' "Greatest Hits" stay apart); where neither names an album, the same
// folder (a file added alone has none).
export function sameAlbum(a, b) {
  if (!a || !b) return false;
  const album = (tags) => String(tags.album ?? '').trim();
  const albumArtist = (tags) => String(tags.albumArtist || tags.artist || '').trim();
  if (album(a) === '' && album(b) === '') return folderOf(a) !== '' && folderOf(a) === folderOf(b);
  return album(a) !== '' && album(a) === album(b) && albumArtist(a) === albumArtist(b);
}

// Whether an entry plays among its album: it shares the album with the entry
// before it or the one after it in the play order.
export function playsWithinAlbum(previous, entry, next) {
  return sameAlbum(previous, entry) || sameAlbum(entry, next);
}

const finite = (value) => typeof value === 'number' && Number.isFinite(value);
const fromDb = (db) => 10 ** (db / 20);

// One loudness for an album from its tracks' measurements [{ loudness, peak,
// seconds }]: the mean of their energies, each weighed by its length (a silent
// track, -Infinity, adds none), and the largest peak. undefined for none.
export function albumLoudness(tracks) {
  let energy = 0;
  let weight = 0;
  let peak = 0;
  for (const { loudness, peak: trackPeak, seconds } of tracks) {
    const w = seconds > 0 ? seconds : 1;
    if (finite(trackPeak)) peak = Math.max(peak, trackPeak);
    if (loudness === -Infinity) continue;
    if (!finite(loudness)) return undefined;
    energy += w * 10 ** ((loudness + 0.691) / 10);
    weight += w;
  }
  if (!weight) return tracks.length ? { loudness: -Infinity, peak } : undefined;
  return { loudness: -0.691 + 10 * Math.log10(energy / weight), peak };
}

// The linear gain an entry plays at, and where it came from:
//   { gain, source } with source 'off', 'album', 'album-measured', 'track',
//   'measured', 'lame' or 'none'.
// replayGain: { trackGain, trackPeak, albumGain, albumPeak } from the tags (dB
// and linear peak; any may be missing); gainFromLame: they are LAME's header's,
// which a measurement outranks; measured: { loudness, peak } from
// createLoudnessMeter; albumMeasured: the same for the entry's whole album
// (albumLoudness); withinAlbum: from playsWithinAlbum; enabled: the listener's
// setting. Within an album: the album's ReplayGain, else its measurement; then
// (and alone) the track gain, else the measured loudness, else LAME's gain. The
// gain is then lowered where needed so that peak × gain stays at or under full
// scale: levelling never clips.
export function chooseGain({ replayGain = {}, gainFromLame = false, measured, albumMeasured, withinAlbum = false,
  enabled = true } = {}) {
  if (!enabled) return { gain: 1, source: 'off' };
  const rg = replayGain || {};
  const tagged = !gainFromLame;
  const albumPeak = finite(rg.albumPeak) ? rg.albumPeak : rg.trackPeak;
  const heard = (m) => m && finite(m.loudness);
  let choice = null;
  if (withinAlbum && tagged && finite(rg.albumGain)) choice = [rg.albumGain, albumPeak, 'album'];
  else if (withinAlbum && heard(albumMeasured)) {
    choice = [REFERENCE_LOUDNESS - albumMeasured.loudness, albumMeasured.peak, 'album-measured'];
  } else if (tagged && finite(rg.trackGain)) choice = [rg.trackGain, rg.trackPeak, 'track'];
  else if (tagged && finite(rg.albumGain)) choice = [rg.albumGain, albumPeak, 'album'];
  else if (heard(measured)) choice = [REFERENCE_LOUDNESS - measured.loudness, measured.peak, 'measured'];
  else if (finite(rg.trackGain)) choice = [rg.trackGain, rg.trackPeak, 'lame'];
  if (!choice) return { gain: 1, source: 'none' };
  const [db, peak, source] = choice;
  let gain = fromDb(db);
  if (finite(peak) && peak > 0 && peak * gain > 1) gain = 1 / peak;
  return { gain, source };
}
