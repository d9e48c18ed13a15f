// Tells the listener when the browser cannot play sound. With no sound output
// (no sound server running) Firefox never starts the audio context: a track
// would run on unheard and the page would show it playing. When the context has
// not started a while after sound was asked for, the player pauses, the beats
// stop, and a line under the transport says why. It goes once sound starts.
var SOUND_START_MS = 6000; // Firefox may take a second or two to open its output
var SOUND_NOTE = "No sound: this browser could not start its audio output. " +
  "Check that a sound server (PulseAudio or PipeWire) is running, then press ▶ again.";
var soundCheck = null;
var soundWatched = null; // the context whose state changes are followed

function soundNote() {
  var note = $("#sound-note");
  if (!note) {
    note = document.createElement("p");
    note.id = "sound-note";
    note.setAttribute("role", "alert");
    note.textContent = SOUND_NOTE;
    $(".transport").insertAdjacentElement("afterend", note);
  }
  return note;
}

function soundStarted() {
  var note = $("#sound-note");
  if (note) note.remove();
}

function soundFailed() {
  soundNote();
  if (playing) togglePlay();
  if (bin) toggleBinaural();
}

// Called whenever sound is asked for; ctx exists by then.
function checkSound() {
  if (!ctx) return;
  if (ctx.state === "running") return soundStarted();
  if (soundWatched !== ctx) {
    soundWatched = ctx;
    ctx.addEventListener("statechange", function () { if (ctx.state === "running") soundStarted(); });
  }
  if (soundCheck) return;
  soundCheck = setTimeout(function () {
    soundCheck = null;
    if (ctx.state !== "running") soundFailed();
  }, SOUND_START_MS);
}

audio.addEventListener("playing", checkSound);
$("#binBtn").addEventListener("click", function () { if (bin) checkSound(); });
