// The player's start-up, in the order the page has always kept: the themes,
// the audio element, the controls' handlers, the visualiser, then demo mode.
// Each concern lives in its own module; this one only puts them together.
import { $, $$ } from './dom.js';
import { store } from './store.js';
import { startThemes, q } from './view/theme.js';
import { bindBands, createAudio } from './sound/graph.js';
import { bindPlayer, start } from './player.js';
import { bindQueue } from './queue.js';
import { bindQueueView } from './view/queue-view.js';
import { adoptTrackRows, bindRows, idOf } from './view/rows.js';
import { bindNowPlaying } from './view/now-playing.js';
import { bindSpeed, bindTransport } from './view/transport.js';
import { bindLibrary } from './library/library.js';
import { bindLibraryView } from './view/library-view.js';
import { bindCollection } from './library/collection.js';
import { bindCover } from './view/cover.js';
import { toggleBinaural } from './sound/binaural.js';
import { bindSoundCheck } from './sound/sound-check.js';
import { bindAnnouncer } from './view/announcer.js';
import { bindValueTexts } from './view/value-texts.js';
import { draw } from './view/visualiser.js';
import { armDemo } from './view/demo.js';
import { publishGlobals } from './globals.js';

// A playlist row (an li of .playlist), started as a click on it would.
function playTrack(entry) {
  const id = idOf(entry);
  if (id) start(id);
}

startThemes();
createAudio();
const tracks = adoptTrackRows(playTrack);
store.set({ entries: tracks });
bindQueue({ start }); // marks the first entry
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
bindCollection();
bindQueueView();
bindLibraryView();
bindCover();
bindSoundCheck();
bindAnnouncer();
publishGlobals({ playTrack });
draw();
armDemo(q);
