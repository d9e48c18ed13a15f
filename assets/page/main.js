// The player's start-up, in the order the page has always kept: the themes,
// the audio element, the controls' handlers, the visualiser, then demo mode.
// Each concern lives in its own module; this one only puts them together.
import { $, $$ } from './dom.js';
import { store } from './store.js';
import { startThemes, q } from './theme.js';
import { bindBands, createAudio } from './graph.js';
import { bindPlayer, start } from './player.js';
import { adoptTrackRows, bindRows, idOf } from './rows.js';
import { bindNowPlaying } from './now-playing.js';
import { bindSpeed, bindTransport } from './transport.js';
import { bindLibrary } from './library.js';
import { bindCover } from './cover.js';
import { toggleBinaural } from './binaural.js';
import { bindSoundCheck } from './sound-check.js';
import { bindAnnouncer } from './announcer.js';
import { bindValueTexts } from './value-texts.js';
import { draw } from './visualiser.js';
import { armDemo } from './demo.js';
import { publishGlobals } from './globals.js';

// A playlist row (an li of .playlist), started as a click on it would.
function playTrack(entry) {
  const id = idOf(entry);
  if (id) start(id);
}

startThemes();
createAudio();
const tracks = adoptTrackRows(playTrack);
store.set({ entries: tracks, current: tracks.length ? tracks[0].id : null });
bindRows();
bindNowPlaying();
bindPlayer();
bindSpeed();
bindBands();
$$('.fx').forEach((slider) => {
  slider.oninput = () => {
    slider.nextElementSibling.textContent = slider.value + '%';
  };
});
$('#binBtn').onclick = toggleBinaural;
bindTransport();
bindValueTexts(); // after the transport has restored the remembered settings
bindLibrary();
bindCover();
bindSoundCheck();
bindAnnouncer();
publishGlobals({ playTrack });
draw();
armDemo(q);
