// The transport around the player: position and time, volume and mute, repeat and
// shuffle, keys, focusable rows, remembered settings, the flat equalizer and the
// system's media controls. It works on the player script's state (audio, playing,
// repeatMode, shuffleOn, round) and operations (togglePlay, stepTrack, playTrack).
(function () {
  var SETTINGS_KEY = "velloran-transport";
  var REPEAT_MODES = ["off", "all", "one"];
  var SEEK_STEP = 5; // seconds, for the arrow keys and the media keys without an offset
  var VOLUME_STEP = 5; // percent
  var seek = $("#seek"), volume = $("#volume");
  var scrubbing = false; // while the position slider is dragged, playback does not move it
  var restoring = false; // the restore's own slider events write nothing back
  var copying = null; // the seek waiting for an in-memory copy of the source: { address, seconds }
  var copyUrl = null; // the address of that copy while it plays
  var copyLength = 0; // the source's duration, known before the copy has loaded its own

  function duration() {
    if (isFinite(audio.duration) && audio.duration > 0) return audio.duration;
    return copyUrl && audio.src === copyUrl ? copyLength : 0;
  }

  // Position and time

  // Where playback is, or is about to be once a pending seek lands.
  function position() {
    return copying && copying.address === audio.src ? copying.seconds : audio.currentTime || 0;
  }

  function showPosition() {
    seek.max = String(duration());
    if (!scrubbing) seek.value = String(position());
    $("#time").textContent = clock(position()) + " / " + clock(duration());
  }

  function seekable(seconds) {
    if (audio.src === copyUrl) return true;
    for (var i = 0; i < audio.seekable.length; i++)
      if (audio.seekable.start(i) <= seconds && seconds <= audio.seekable.end(i)) return true;
    return seconds === 0;
  }

  function seekTo(seconds) {
    if (!audio.src || !duration() || !isFinite(seconds)) return;
    seconds = Math.min(Math.max(seconds, 0), duration());
    if (copying && copying.address === audio.src) copying.seconds = seconds;
    else if (seekable(seconds)) audio.currentTime = seconds;
    else seekInCopy(seconds);
    showPosition();
  }

  // The server sends whole files only, and Chromium cannot seek in a track sent
  // that way, even once all of it has arrived. There the same bytes (usually from
  // the browser's cache) become an in-memory copy, which can seek, and play on
  // from the chosen position once it has loaded. Seeks made while the copy is on
  // its way move its target; a source started meanwhile cancels it.
  function seekInCopy(seconds) {
    var address = audio.src;
    var job = copying = { address: address, seconds: seconds };
    fetch(address).then(function (response) {
      if (!response.ok) throw new Error("no copy");
      return response.blob();
    }).then(function (blob) {
      if (copying !== job || audio.src !== address) return;
      var resume = !audio.paused;
      var previous = copyUrl;
      copyLength = duration();
      copyUrl = job.address = URL.createObjectURL(blob);
      audio.src = copyUrl;
      if (previous) URL.revokeObjectURL(previous);
      // Positioned only once loaded: a position set before would carry over to
      // the next source, should one start first.
      audio.addEventListener("loadedmetadata", function () {
        if (copying !== job || audio.src !== job.address) return;
        copying = null;
        audio.currentTime = job.seconds;
        if (resume) playAudio();
      }, { once: true });
    }).catch(function () {
      if (copying === job) copying = null;
    });
  }

  // A copy is released once another source replaces it.
  function releaseCopy() {
    if (copying && copying.address !== audio.src) copying = null;
    if (!copyUrl || audio.src === copyUrl) return;
    URL.revokeObjectURL(copyUrl);
    copyUrl = null;
  }

  // Volume and mute

  function setVolume(percent) {
    var value = Math.min(Math.max(Math.round(percent), 0), Number(volume.max));
    volume.value = String(value);
    audio.volume = value / Number(volume.max);
    if (audio.muted) setMuted(false); // a listener who sets a volume wants to hear it
    saveSettings();
  }

  function setMuted(muted) {
    audio.muted = muted;
    var button = $("#mute");
    button.setAttribute("aria-pressed", String(muted));
    button.setAttribute("aria-label", muted ? "Unmute" : "Mute");
    button.textContent = muted ? "🔇" : "🔊";
  }

  // Repeat and shuffle

  function setRepeat(mode) {
    repeatMode = REPEAT_MODES.indexOf(mode) >= 0 ? mode : "off";
    var button = $("#repeat");
    button.dataset.mode = repeatMode;
    button.setAttribute("aria-label", "Repeat " + repeatMode);
    button.textContent = repeatMode === "one" ? "🔂" : "🔁";
  }

  function setShuffle(on) {
    shuffleOn = on;
    round = []; // a new round begins with whatever plays now
    roundAt = -1;
    $("#shuffle").setAttribute("aria-pressed", String(on));
  }

  // Remembered settings. Storage may be missing, disabled or full: then the page
  // simply forgets.

  function eqSliders() { return $$(".eq input"); }

  function saveSettings() {
    if (restoring) return;
    var settings = {
      volume: Number(volume.value),
      eq: eqSliders().map(function (slider) { return Number(slider.value); }),
      speed: Number($("#speed").value),
      shuffle: shuffleOn,
      repeat: repeatMode
    };
    try { localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings)); } catch (e) {}
  }

  function readSettings() {
    try {
      var settings = JSON.parse(localStorage.getItem(SETTINGS_KEY));
      return settings && typeof settings === "object" ? settings : {};
    } catch (e) {
      return {};
    }
  }

  // A slider takes a stored number (clamped by the slider itself) and tells its
  // handlers, as a drag would; anything else leaves it at its default.
  function restoreSlider(slider, value) {
    if (typeof value !== "number" || !isFinite(value)) return;
    slider.value = String(value);
    slider.dispatchEvent(new Event("input"));
  }

  function restoreSettings() {
    var settings = readSettings();
    restoring = true;
    // A reload starts from the markup's values: Firefox would put every slider back
    // where it was, out of step with its label and the sound.
    $$("input[type=range]").forEach(function (slider) { slider.value = slider.defaultValue; });
    restoreSlider(volume, settings.volume);
    audio.volume = Number(volume.value) / Number(volume.max);
    if (Array.isArray(settings.eq)) eqSliders().forEach(function (slider, i) { restoreSlider(slider, settings.eq[i]); });
    restoreSlider($("#speed"), settings.speed);
    setShuffle(settings.shuffle === true);
    setRepeat(settings.repeat);
    restoring = false;
  }

  function flattenEq() {
    eqSliders().forEach(function (slider) {
      slider.value = "0";
      slider.dispatchEvent(new Event("input"));
    });
  }

  // Keys

  // Fields where keys type or move the control itself.
  function ownsKeys(element) {
    if (!element || !element.tagName) return false;
    if (element.isContentEditable || element.tagName === "SELECT" || element.tagName === "TEXTAREA") return true;
    var pressable = ["button", "checkbox", "radio", "file", "submit", "reset", "image", "color"];
    return element.tagName === "INPUT" && pressable.indexOf(element.type) < 0;
  }

  // Elements that Space presses by themselves.
  function ownsSpace(element) {
    return !!(element && element.closest && element.closest("button, a[href], input, summary, [tabindex]"));
  }

  var KEYS = {
    " ": function () { togglePlay(); },
    ArrowLeft: function () { seekTo(position() - SEEK_STEP); },
    ArrowRight: function () { seekTo(position() + SEEK_STEP); },
    ArrowUp: function () { setVolume(Number(volume.value) + VOLUME_STEP); },
    ArrowDown: function () { setVolume(Number(volume.value) - VOLUME_STEP); },
    m: function () { setMuted(!audio.muted); },
    n: function () { stepTrack(1); },
    p: function () { stepTrack(-1); }
  };

  function onKey(event) {
    if (!event.key || event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) return;
    var target = event.target;
    var row = target && target.closest && target.closest(".playlist li");
    if (row && row === target && (event.key === "Enter" || event.key === " ")) {
      event.preventDefault();
      if (!event.repeat) row.click();
      return;
    }
    if (ownsKeys(target) || (event.key === " " && ownsSpace(target))) return;
    var key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    var action = KEYS[key];
    if (!action) return;
    event.preventDefault();
    if (event.repeat && key.indexOf("Arrow") !== 0) return; // a held key acts once, but arrows go on
    action();
  }

  // Every row, also one added later, can be reached with Tab.
  function makeFocusable(rows) {
    rows.forEach(function (li) {
      if (li.tagName === "LI" && !li.hasAttribute("tabindex")) li.setAttribute("tabindex", "0");
    });
  }

  function makeAddedRowsFocusable(changes) {
    changes.forEach(function (change) { makeFocusable(Array.prototype.slice.call(change.addedNodes)); });
  }

  // Media Session: the system's media keys and its now-playing display.

  function nowPlaying() {
    if (objectUrl && audio.src === objectUrl) return { title: $("#track").textContent, artist: "" };
    var entry = entries()[markedIndex()];
    if (!entry) return { title: $("#track").textContent, artist: "" };
    return { title: entry.dataset.title || entry.textContent.replace("▶ ", ""), artist: entry.dataset.artist || "" };
  }

  function showMetadata() {
    if (!("mediaSession" in navigator) || !window.MediaMetadata) return;
    navigator.mediaSession.metadata = new MediaMetadata(nowPlaying());
  }

  function showPositionState() {
    if (!playing || !duration() || !("mediaSession" in navigator) || !navigator.mediaSession.setPositionState) return;
    try {
      navigator.mediaSession.setPositionState({
        duration: duration(),
        playbackRate: audio.playbackRate,
        position: Math.min(audio.currentTime, duration())
      });
    } catch (e) { /* a state the browser does not accept is left out */ }
  }

  function bindMediaSession() {
    if (!("mediaSession" in navigator)) return;
    var actions = {
      play: function () { if (!playing) togglePlay(); },
      pause: function () { if (playing) togglePlay(); },
      previoustrack: function () { stepTrack(-1); },
      nexttrack: function () { stepTrack(1); },
      seekbackward: function (details) { seekTo(position() - (details.seekOffset || SEEK_STEP)); },
      seekforward: function (details) { seekTo(position() + (details.seekOffset || SEEK_STEP)); },
      seekto: function (details) { seekTo(details.seekTime); }
    };
    Object.keys(actions).forEach(function (name) {
      try { navigator.mediaSession.setActionHandler(name, actions[name]); } catch (e) { /* not offered here */ }
    });
  }

  // Bindings

  var steps = $$(".transport .btn");
  steps[0].setAttribute("aria-label", "Previous");
  steps[1].setAttribute("aria-label", "Next");
  showPlaying();

  seek.addEventListener("input", function () {
    scrubbing = true;
    seekTo(Number(seek.value));
  });
  seek.addEventListener("change", function () {
    scrubbing = false;
    showPosition();
  });
  ["timeupdate", "durationchange", "loadedmetadata", "emptied", "seeked"].forEach(function (name) {
    audio.addEventListener(name, showPosition);
  });
  ["timeupdate", "play", "ratechange", "seeked", "durationchange"].forEach(function (name) {
    audio.addEventListener(name, showPositionState);
  });
  audio.addEventListener("loadstart", releaseCopy);

  volume.addEventListener("input", function () { setVolume(Number(volume.value)); });
  $("#mute").addEventListener("click", function () { setMuted(!audio.muted); });
  $("#repeat").addEventListener("click", function () {
    setRepeat(REPEAT_MODES[(REPEAT_MODES.indexOf(repeatMode) + 1) % REPEAT_MODES.length]);
    saveSettings();
  });
  $("#shuffle").addEventListener("click", function () {
    setShuffle(!shuffleOn);
    saveSettings();
  });
  $("#eq-flat").addEventListener("click", flattenEq);
  eqSliders().concat($("#speed")).forEach(function (slider) { slider.addEventListener("input", saveSettings); });
  restoreSettings();

  // Whatever starts a source writes its title, and tags read later rewrite it.
  new MutationObserver(showMetadata).observe($("#track"), { childList: true, characterData: true, subtree: true });
  makeFocusable(entries());
  new MutationObserver(makeAddedRowsFocusable).observe($(".playlist"), { childList: true });
  document.addEventListener("keydown", onKey);
  bindMediaSession();
  showPosition();
})();
