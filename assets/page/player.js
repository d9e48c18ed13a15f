// The player: themes, transport, playlist, equalizer, visualiser, binaural beats, demo mode.
var THEMES = @THEMES_JS@;
// Ten equalizer bands in the order of the sliders: filter type and frequency in Hz.
var BANDS = [["lowshelf", 31], ["peaking", 62], ["peaking", 125], ["peaking", 250],
  ["peaking", 500], ["peaking", 1000], ["peaking", 2000], ["peaking", 4000],
  ["peaking", 8000], ["highshelf", 16000]];
var FALLBACK_HOST = "@FALLBACK_HOST@";
var DEMO_FILE = "reading-room-the-quiet-stacks.mp3";
// The address as loaded; later address rewrites do not change it.
var q = new URLSearchParams(location.search);
var audio = null;
var ctx = null, analyser = null, srcNode = null;
var eqNodes; // a global property: the band sliders check it before the graph exists
var playing = false;
var objectUrl = null; // the local file's address, released when another source replaces it
var t = 0; // phase of the idle animation
var bin = null; // the two running binaural oscillators
// The play order: repeat "off", "all" or "one", and shuffle. A shuffle round is the
// list of entries started since it began, in order; roundAt is where the player
// stands in it, so ⏮ walks back through it and ⏭ forward again before drawing anew.
var repeatMode = "off";
var shuffleOn = false;
var round = [], roundAt = -1;
var RESTART_AFTER = 3; // seconds played after which ⏮ restarts the source instead

function $(selector) { return document.querySelector(selector); }
function $$(selector) { return Array.prototype.slice.call(document.querySelectorAll(selector)); }
function entries() { return $$(".playlist li"); }
function markedIndex() { return entries().findIndex(function (li) { return li.classList.contains("on"); }); }

function setTheme(name) {
  document.body.setAttribute("data-theme", name);
  $("#theme").value = name;
  // The name goes in as it is; the rest of the query and any fragment are dropped.
  history.replaceState(null, "", "?theme=" + name + (q.has("demo") ? "&demo" : ""));
}

function ensureCtx() {
  if (ctx) return;
  var Context = window.AudioContext || window.webkitAudioContext;
  ctx = new Context();
  analyser = ctx.createAnalyser();
  analyser.fftSize = 256;
  var sliders = $$(".eq input");
  eqNodes = BANDS.map(function (band, i) {
    var filter = ctx.createBiquadFilter();
    filter.type = band[0];
    filter.frequency.value = band[1];
    filter.gain.value = Number(sliders[i].value);
    return filter;
  });
  analyser.connect(eqNodes[0]);
  for (var i = 1; i < eqNodes.length; i++) eqNodes[i - 1].connect(eqNodes[i]);
  eqNodes[eqNodes.length - 1].connect(ctx.destination);
  // From here on the element is heard only through the graph.
  srcNode = ctx.createMediaElementSource(audio);
  srcNode.connect(analyser);
}

// Without a preceding user action the browser may refuse; that is not an error here.
function wakeCtx() {
  ensureCtx();
  var pending = ctx.resume();
  if (pending) pending.catch(function () {});
}
// A start the browser refuses (no user action yet) leaves the player paused, so
// that one press plays; other failures of a start are not errors here.
function playAudio() {
  var pending = audio.play();
  if (pending) pending.catch(function (error) {
    if (error && error.name === "NotAllowedError" && audio.paused && playing) {
      playing = false;
      showPlaying();
    }
  });
}

function showPlaying() {
  var button = $("#play");
  button.textContent = playing ? "⏸" : "▶";
  button.setAttribute("aria-label", playing ? "Pause" : "Play");
  if ("mediaSession" in navigator) navigator.mediaSession.playbackState = playing ? "playing" : "paused";
}
function showTitle(text) {
  $("#track").textContent = text;
}

function releaseObjectUrl() {
  if (objectUrl) URL.revokeObjectURL(objectUrl);
  objectUrl = null;
}

function fallbackAddress(entry) {
  return "https://" + FALLBACK_HOST + "/" + entry.dataset.src.replace("../", "");
}

function playTrack(entry) {
  if (entry.classList.contains("mine")) return playMine(entry); // the listener's own file (library.js)
  entries().forEach(function (li) { li.classList.remove("on"); });
  entry.classList.add("on");
  wakeCtx();
  // One remote attempt per start of an entry: the flag stops a second one.
  audio.onerror = function () {
    if (audio.dataset.fb) return;
    audio.dataset.fb = "1";
    audio.src = fallbackAddress(entry);
    playAudio();
  };
  delete audio.dataset.fb;
  // Set before the source, so it governs the request.
  if (location.protocol.indexOf("http") === 0) audio.crossOrigin = "anonymous";
  else audio.removeAttribute("crossorigin");
  audio.src = entry.dataset.src;
  audio.loop = false;
  releaseObjectUrl();
  showTitle(entry.dataset.file + " — " + entry.textContent.replace("▶ ", ""));
  playing = true;
  showPlaying();
  playAudio();
}

function togglePlay() {
  wakeCtx();
  playing = !playing;
  showPlaying();
  if (!playing) audio.pause();
  else if (audio.src) playAudio(); // an ended source starts again from its beginning
  else playTrack((shuffleOn && drawShuffled(null, false)) || entries()[0]);
}

function loadFile() {
  var file = this.files && this.files[0];
  if (!file) return;
  var previous = objectUrl;
  objectUrl = URL.createObjectURL(file);
  audio.src = objectUrl;
  if (previous) URL.revokeObjectURL(previous);
  showTitle(file.name);
  audio.onerror = null; // a local file that fails is replaced by nothing
  $("#play").click();
}

// Brings the round up to date with the marked entry (a click may have started one
// outside it) and drops entries that have left the playlist.
function syncRound(current) {
  round = round.filter(function (li) { return li.isConnected; });
  roundAt = round.indexOf(current);
  if (current && roundAt < 0) roundAt = round.push(current) - 1;
}

// A random entry not yet played in this round; when all have played, a new round
// begins only if wrap allows, else there is none.
function drawShuffled(current, wrap) {
  var fresh = entries().filter(function (li) { return round.indexOf(li) < 0; });
  if (!fresh.length) {
    if (!wrap) return null;
    round = []; // the new round may not begin with the entry that ends the old one
    fresh = entries().filter(function (li) { return li !== current; });
    if (!fresh.length) fresh = entries(); // a playlist of one entry
  }
  var pick = fresh[Math.floor(Math.random() * fresh.length)];
  if (pick) roundAt = round.push(pick) - 1;
  return pick || null;
}

// The entry after the marked one in the play order, or null at its end.
function nextEntry() {
  var current = entries()[markedIndex()];
  if (shuffleOn) {
    syncRound(current);
    if (roundAt >= 0 && roundAt + 1 < round.length) return round[++roundAt];
    return drawShuffled(current, repeatMode === "all");
  }
  var list = entries(), at = list.indexOf(current);
  if (at + 1 < list.length) return list[at + 1];
  return repeatMode === "all" ? list[0] || null : null;
}

// The entry before the marked one; at the start of the order it is the marked one.
function previousEntry() {
  var current = entries()[markedIndex()];
  if (shuffleOn) {
    syncRound(current);
    return roundAt > 0 ? round[--roundAt] : current || null;
  }
  var list = entries(), at = list.indexOf(current);
  if (at > 0) return list[at - 1];
  if (repeatMode === "all" && at === 0) return list[list.length - 1];
  return current || list[0] || null;
}

// ⏭ (delta 1) and ⏮ (delta -1). Stepping goes through playTrack, so it behaves like
// clicking that entry; ⏮ restarts the source instead once it has played a while.
function stepTrack(delta) {
  if (delta < 0 && audio.src && audio.currentTime > RESTART_AFTER) {
    audio.currentTime = 0;
    if (!playing) togglePlay();
    return;
  }
  var entry = delta < 0 ? previousEntry() : nextEntry();
  if (entry) playTrack(entry);
}

// The next entry of the play order starts; at its end the player stops, showing
// "▶", and one press plays the last source again from its beginning.
function advance() {
  var entry = nextEntry();
  if (entry) return playTrack(entry);
  playing = false;
  showPlaying();
}

// A source that ends: repeat one plays it again, else the play order goes on.
function trackEnded() {
  if (repeatMode === "one") playAudio(); // an ended source starts again from its beginning
  else advance();
}

// Both rates, so the chosen speed also holds for every later source.
function setSpeed() {
  var rate = Number(this.value);
  audio.defaultPlaybackRate = rate;
  audio.playbackRate = rate;
  $("#speedVal").textContent = rate.toFixed(2) + "×";
}

function bindBand(slider, band) {
  slider.oninput = function () {
    if (window.eqNodes) eqNodes[band].gain.value = Number(slider.value);
  };
}

function showFeature() { this.nextElementSibling.textContent = this.value + "%"; }

function draw() {
  requestAnimationFrame(draw);
  t += 0.03;
  var canvas = $("#viz"), g = canvas.getContext("2d"), W = canvas.width, H = canvas.height;
  g.clearRect(0, 0, W, H);
  var live = analyser && playing;
  var levels = new Uint8Array(64); // the upper half of the 128 bins is dropped
  if (live) analyser.getByteFrequencyData(levels);
  var style = getComputedStyle(document.body);
  var fill = g.createLinearGradient(0, H, 0, 0);
  fill.addColorStop(0, style.getPropertyValue("--a").trim());
  fill.addColorStop(1, style.getPropertyValue("--b").trim());
  g.fillStyle = fill;
  for (var i = 0; i < 64; i++) {
    var v = live ? levels[i] / 255
      : 0.25 + 0.65 * Math.abs(Math.sin(2 * t + 0.35 * i)) * Math.abs(Math.sin(0.7 * t + 0.11 * i));
    var h = v * H;
    g.fillRect(i * W / 64 + 1, H - h, W / 64 - 2, h);
  }
}

// Two sine tones, one per ear, straight to the speakers past the analyser and equalizer.
function toggleBinaural() {
  wakeCtx();
  var button = $("#binBtn");
  if (bin) {
    bin.forEach(function (osc) { osc.stop(); });
    bin = null;
    button.textContent = "Start binaural";
    return;
  }
  var carrier = Number($("#carrier").value), beat = Number($("#beat").value);
  var merger = ctx.createChannelMerger(2);
  bin = [];
  [[carrier, 0], [carrier + beat, 1]].forEach(function (ear) {
    var osc = ctx.createOscillator(), gain = ctx.createGain();
    osc.frequency.value = ear[0];
    gain.gain.value = 0.06;
    osc.connect(gain);
    gain.connect(merger, 0, ear[1]);
    osc.start();
    bin.push(osc);
  });
  merger.connect(ctx.destination);
  button.textContent = "Stop binaural " + beat + "Hz";
}

// Minutes and seconds, each at least two digits; unknown, zero or infinite counts as 0.
function clock(seconds) {
  var s = isFinite(seconds) && seconds > 0 ? seconds : 0;
  var two = function (n) { return (n < 10 ? "0" : "") + n; };
  return two(Math.floor(s / 60)) + ":" + two(Math.floor(s % 60));
}

function startDemo() {
  playTrack(entries()[0]);
  audio.loop = true;
  var line = document.createElement("div");
  line.id = "mp3prog";
  line.setAttribute("style", "font:600 15px system-ui;margin:6px 0;color:var(--ok,#3fb950)");
  $("#track").insertAdjacentElement("afterend", line);
  var update = function () {
    line.textContent = "▶ PLAYING " + DEMO_FILE + " · " + clock(audio.currentTime) + " / " + clock(audio.duration);
  };
  update();
  setInterval(update, 250);
}

THEMES.forEach(function (name) {
  var option = document.createElement("option");
  option.textContent = name;
  $("#theme").appendChild(option);
});
setTheme(q.get("theme") || document.body.getAttribute("data-theme"));
$("#theme").onchange = function () { setTheme(this.value); };
audio = new Audio();
$("#play").onclick = togglePlay;
var steps = $$(".transport .btn");
steps[0].onclick = function () { stepTrack(-1); };
steps[1].onclick = function () { stepTrack(1); };
$("#file").onchange = loadFile;
$("#speed").oninput = setSpeed;
$$(".eq input").forEach(bindBand);
$$(".fx").forEach(function (slider) { slider.oninput = showFeature; });
entries().forEach(function (li) { li.onclick = function () { playTrack(li); }; });
audio.addEventListener("ended", trackEnded);
$("#binBtn").onclick = toggleBinaural;
draw();
if (q.has("demo")) setTimeout(startDemo, 400);
