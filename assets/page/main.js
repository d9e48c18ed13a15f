// The player's start-up, in the order the page has always kept: the themes,
// the audio element, the controls' handlers, the visualiser, then demo mode;
// before all of them the settings come from storage into the store, so that
// each view draws them as it binds. Each concern lives in its own module; this
// one only puts them together.
import { store } from './store.js';
import { startThemes, q } from './view/theme.js';
import { bindSettings, createAudio } from './sound/graph.js';
import { bindSettingsSaving, loadSettings } from './settings.js';
import { bindPlayer, start } from './player.js';
import { bindQueue } from './queue.js';
import { bindResume } from './resume.js';
import { bindQueueView } from './view/queue-view.js';
import { adoptTrackRows, bindRows, playTrack } from './view/rows.js';
import { bindNowPlaying } from './view/now-playing.js';
import { bindSpeed, bindTransport } from './view/transport.js';
import { bindLibrary } from './library/library.js';
import { bindLibraryView } from './view/library-view.js';
import { bindCollection } from './library/collection.js';
import { bindCover } from './view/cover.js';
import { bindBinaural } from './sound/binaural.js';
import { bindSoundCheck } from './sound/sound-check.js';
import { bindAnnouncer } from './view/announcer.js';
import { bindFeatureLabels, bindValueTexts, resetSliders } from './view/value-texts.js';
import { draw } from './view/visualiser.js';
import { armDemo } from './view/demo.js';
import { publishGlobals } from './globals.js';
import { useTagWorker } from './formats/off-page.js';
import tagWorkerSource from 'velloran:tag-worker';

useTagWorker(tagWorkerSource);
store.set(loadSettings());
bindSettingsSaving(store);
resetSliders();
startThemes();
createAudio();
bindSettings();
store.set({ entries: adoptTrackRows() });
bindQueue({ start }); // marks the first entry
bindRows();
bindNowPlaying();
bindPlayer();
bindSpeed();
bindFeatureLabels();
bindBinaural();
bindTransport();
bindValueTexts();
bindLibrary();
bindCollection();
bindResume();
bindQueueView();
bindLibraryView();
bindCover();
bindSoundCheck();
bindAnnouncer();
publishGlobals({ playTrack });
draw();
armDemo(q);
