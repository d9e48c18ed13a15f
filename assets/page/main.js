// The player's start-up, in the order the page has always kept: the themes,
// the audio element, the controls' handlers, the visualiser, then demo mode.
// Each concern lives in its own module; this one only puts them together.
import { $, $$ } from './dom.js';
import { store } from './store.js';
import { startThemes, q } from './view/theme.js';
import { bindSettings, createAudio } from './sound/graph.js';
import { bindSettingsSaving, loadSettings } from './settings.js';
import { bindPlayer, start } from './player.js';
import { bindQueue } from './queue.js';
import { bindQueueView } from './view/queue-view.js';
import { adoptTrackRows, bindRows, idOf } from './view/rows.js';
import { bindNowPlaying } from './view/now-playing.js';
import { bindSpeed, bindTransport } from './view/transport.js';
import { bindLibrary } from './library/library.js';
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

store.set(loadSettings()); // before any view binds: each draws the settings from the store
bindSettingsSaving(store);
// A reload starts from the markup's values: Firefox would put every slider back
// where it was, out of step with its label and the sound.
$$('input[type=range]').forEach((slider) => {
  slider.value = slider.defaultValue;
});
startThemes();
createAudio();
bindSettings();
const tracks = adoptTrackRows(playTrack);
store.set({ entries: tracks });
bindQueue({ start }); // marks the first entry
bindRows();
bindNowPlaying();
bindPlayer();
bindSpeed();
$$('.fx').forEach((slider) => {
  slider.oninput = () => {
    slider.nextElementSibling.textContent = slider.value + '%';
  };
});
$('#binBtn').onclick = toggleBinaural;
bindTransport();
bindValueTexts();
bindLibrary();
bindQueueView();
bindCover();
bindSoundCheck();
bindAnnouncer();
publishGlobals({ playTrack });
draw();
armDemo(q);
