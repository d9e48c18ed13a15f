// Your own music: files and folders the listener adds join the playlist as
// entries of class "mine", titled from their tags and played from the file
// itself through the player's audio element and graph, never from the network.
(function () {
  var AUDIO_NAME = /\.(mp3|m4a|aac|ogg|oga|opus|flac|wav|webm)$/i;
  var HEAD_BYTES = 256 * 1024; // where ID3v2 tags are looked for
  var TAIL_BYTES = 128; // an ID3v1 tag
  var TAG_READERS = 6; // files whose tags are read at once
  var DURATION_PROBES = 3; // files whose length is asked of the browser at once
  var PROBE_TIMEOUT_MS = 15000;
  var DB_NAME = "velloran-library", DB_STORE = "folders", FOLDERS_KEY = "folders";
  var playlist = $(".playlist");
  var records = new WeakMap(); // added li → { file, handle, path, url, duration }
  var MIN_ROWS_PER_FRAME = 50, ROWS_MS_PER_FRAME = 8; // rows made per frame: at least, and for how long
  var rowsToShow = [], rowsShowing = false; // records whose rows wait for the next frame
  var tagQueue = [], durationQueue = [];
  var tagReaders = 0, durationProbes = 0;
  var pendingFolders = []; // remembered folders that wait for a new permission
  var startCount = 0; // each start of an added entry draws a number; a late file read checks it
  var failuresInARow = 0;
  var byPath = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

  // ---- Tags ----

  function syncsafe(bytes, at) {
    return (bytes[at] << 21) | (bytes[at + 1] << 14) | (bytes[at + 2] << 7) | bytes[at + 3];
  }
  function uint32(bytes, at) {
    return ((bytes[at] << 24) >>> 0) + ((bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]);
  }

  // Unsynchronisation put a 0 after every 255 that could read as a frame sync.
  function removeUnsync(bytes) {
    var out = new Uint8Array(bytes.length), n = 0;
    for (var i = 0; i < bytes.length; i++) {
      out[n++] = bytes[i];
      if (bytes[i] === 0xff && bytes[i + 1] === 0) i++;
    }
    return out.subarray(0, n);
  }

  function isFrameId(bytes, at, length) {
    for (var i = at; i < at + length; i++) {
      var c = bytes[i];
      if (!((c >= 0x41 && c <= 0x5a) || (c >= 0x30 && c <= 0x39))) return false;
    }
    return true;
  }

  // Some writers put plain sizes into version 4 tags, where sizes are syncsafe:
  // the reading that lands on the next frame (or the padding, or the end) wins.
  function frameSizeV4(body, at) {
    var plain = uint32(body, at);
    if ((body[at] | body[at + 1] | body[at + 2] | body[at + 3]) & 0x80) return plain;
    var safe = syncsafe(body, at);
    if (safe === plain) return safe;
    var lands = function (size) {
      var next = at + 6 + size;
      return next >= body.length || body[next] === 0 || isFrameId(body, next, 4);
    };
    return lands(safe) || !lands(plain) ? safe : plain;
  }

  var decoders = {};
  function decode(bytes, encoding) {
    if (!decoders[encoding]) decoders[encoding] = new TextDecoder(encoding);
    return decoders[encoding].decode(bytes);
  }

  // A text frame: one encoding byte, then one or more strings ended by NULs.
  function frameText(data) {
    var rest = data.subarray(1), text;
    switch (data[0]) {
      case 1: // UTF-16 with a byte-order mark
        text = decode(rest, rest[0] === 0xfe && rest[1] === 0xff ? "utf-16be" : "utf-16le");
        break;
      case 2: text = decode(rest, "utf-16be"); break;
      case 3: text = decode(rest, "utf-8"); break;
      default: text = decode(rest, "latin1");
    }
    return text.replace(/[\uFEFF\uFFFE]/g, "").split("\0")
      .map(function (part) { return part.trim(); }).filter(Boolean).join(" / ");
  }

  // Title and artist of an ID3v2.2, 2.3 or 2.4 tag at the start of bytes, or null.
  function readId3v2(bytes) {
    if (bytes.length < 10 || bytes[0] !== 0x49 || bytes[1] !== 0x44 || bytes[2] !== 0x33) return null;
    var major = bytes[3], flags = bytes[5];
    if (major < 2 || major > 4 || (bytes[6] | bytes[7] | bytes[8] | bytes[9]) & 0x80) return null;
    var body = bytes.subarray(10, Math.min(10 + syncsafe(bytes, 6), bytes.length));
    // Before version 4 unsynchronisation covers the whole tag; in 4 each frame.
    if (flags & 0x80 && major < 4) body = removeUnsync(body);
    var pos = 0;
    if (flags & 0x40 && major === 3) pos = 4 + uint32(body, 0);
    if (flags & 0x40 && major === 4) pos = syncsafe(body, 0);
    var idLength = major === 2 ? 3 : 4, headerLength = major === 2 ? 6 : 10;
    var wanted = major === 2 ? { TT2: "title", TP1: "artist" } : { TIT2: "title", TPE1: "artist" };
    var found = {};
    while (pos + headerLength <= body.length && isFrameId(body, pos, idLength)) {
      var id = String.fromCharCode.apply(null, body.subarray(pos, pos + idLength));
      var size = major === 2 ? (body[pos + 3] << 16) | (body[pos + 4] << 8) | body[pos + 5]
        : major === 3 ? uint32(body, pos + 4) : frameSizeV4(body, pos + 4);
      var start = pos + headerLength, end = start + size;
      if (end > body.length) break; // cut off where the read stopped
      if (wanted[id] && !found[wanted[id]]) {
        var data = frameData(body.subarray(start, end), major, major === 2 ? 0 : body[pos + 9], flags);
        var text = data && data.length > 1 ? frameText(data) : "";
        if (text) found[wanted[id]] = text;
      }
      pos = end;
    }
    return found;
  }

  // A frame's content without the extras its format flags announce; null when
  // it is compressed or encrypted (titles never are in practice).
  function frameData(data, major, format, tagFlags) {
    if (major === 3) {
      if (format & 0xc0) return null;
      return format & 0x20 ? data.subarray(1) : data;
    }
    if (major === 4) {
      if (format & 0x0c) return null;
      if (format & 0x40) data = data.subarray(1); // group id
      if (format & 0x01) data = data.subarray(4); // data length indicator
      if (format & 0x02 || tagFlags & 0x80) data = removeUnsync(data);
    }
    return data;
  }

  function readId3v1(bytes) {
    var at = bytes.length - 128;
    if (at < 0 || bytes[at] !== 0x54 || bytes[at + 1] !== 0x41 || bytes[at + 2] !== 0x47) return null;
    var field = function (from) {
      return decode(bytes.subarray(at + from, at + from + 30), "latin1").split("\0")[0].trim();
    };
    return { title: field(3), artist: field(33) };
  }

  // Title and artist from the first bytes and the last 128 bytes of a file:
  // ID3v2 first, ID3v1 for what it lacks; empty texts when neither knows.
  function readTags(head, tail) {
    var v2 = readId3v2(head) || {}, v1 = readId3v1(tail) || {};
    return { title: v2.title || v1.title || "", artist: v2.artist || v1.artist || "" };
  }

  // ---- Length of an MP3, from its first frame ----

  var BITRATES = { // kbit/s by bitrate index 1 to 14
    "1-1": [32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    "1-2": [32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    "1-3": [32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    "2-1": [32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    "2-2": [8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]
  };
  var SAMPLE_RATES = { 1: [44100, 48000, 32000], 2: [22050, 24000, 16000], 2.5: [11025, 12000, 8000] };

  // The fields of an MPEG audio frame header at bytes[at], or null.
  function frameHeader(bytes, at) {
    if (at + 4 > bytes.length || bytes[at] !== 0xff || (bytes[at + 1] & 0xe0) !== 0xe0) return null;
    var versionBits = (bytes[at + 1] >> 3) & 3, layer = 4 - ((bytes[at + 1] >> 1) & 3);
    var rateIndex = bytes[at + 2] >> 4, sampleIndex = (bytes[at + 2] >> 2) & 3;
    if (versionBits === 1 || layer === 4 || rateIndex === 0 || rateIndex === 15 || sampleIndex === 3) return null;
    var version = versionBits === 3 ? 1 : versionBits === 2 ? 2 : 2.5;
    var table = version === 1 ? "1-" + layer : layer === 1 ? "2-1" : "2-2";
    var bitrate = BITRATES[table][rateIndex - 1] * 1000, sampleRate = SAMPLE_RATES[version][sampleIndex];
    var samples = layer === 1 ? 384 : layer === 3 && version !== 1 ? 576 : 1152;
    var padding = (bytes[at + 2] >> 1) & 1;
    return {
      version: version, layer: layer, bitrate: bitrate, sampleRate: sampleRate, samples: samples,
      mono: (bytes[at + 3] >> 6) === 3,
      length: Math.floor(samples / 8 * bitrate / sampleRate) + padding * (layer === 1 ? 4 : 1)
    };
  }

  function id3v2Length(bytes) {
    if (bytes.length < 10 || bytes[0] !== 0x49 || bytes[1] !== 0x44 || bytes[2] !== 0x33) return 0;
    return 10 + syncsafe(bytes, 6) + (bytes[5] & 0x10 ? 10 : 0);
  }

  function textAt(bytes, at, text) {
    for (var i = 0; i < text.length; i++) if (bytes[at + i] !== text.charCodeAt(i)) return false;
    return true;
  }

  // Seconds of an MP3 whose first frame lies in head: the frame count of a
  // Xing, Info or VBRI header when there is one, else the constant bitrate over
  // the file's audio bytes; 0 when no frame is found.
  function mp3Duration(head, size, hasId3v1) {
    var at = id3v2Length(head), frame = null;
    for (; at + 4 <= head.length; at++) {
      frame = frameHeader(head, at);
      // A real frame is followed by another one.
      if (frame && (at + frame.length + 4 > head.length || frameHeader(head, at + frame.length))) break;
      frame = null;
    }
    if (!frame) return 0;
    var xing = at + 4 + (frame.version === 1 ? (frame.mono ? 17 : 32) : (frame.mono ? 9 : 17));
    var frames = 0;
    if ((textAt(head, xing, "Xing") || textAt(head, xing, "Info")) && head[xing + 7] & 1) frames = uint32(head, xing + 8);
    else if (textAt(head, at + 36, "VBRI")) frames = uint32(head, at + 36 + 14);
    if (frames) return frames * frame.samples / frame.sampleRate;
    return Math.max(0, size - at - (hasId3v1 ? 128 : 0)) * 8 / frame.bitrate;
  }

  // ---- Entries ----

  function fileName(path) { return path.slice(path.lastIndexOf("/") + 1); }
  function withoutExtension(name) {
    var dot = name.lastIndexOf(".");
    return dot > 0 ? name.slice(0, dot) : name;
  }
  function isAudio(name) { return AUDIO_NAME.test(name); }

  function comparePaths(a, b) {
    var x = a.path.split("/"), y = b.path.split("/");
    for (var i = 0; i < Math.min(x.length, y.length); i++) {
      var order = byPath.compare(x[i], y[i]);
      if (order) return order;
    }
    return x.length - y.length;
  }

  function minutes(seconds) {
    var s = Math.round(seconds);
    return Math.floor(s / 60) + ":" + (s % 60 < 10 ? "0" : "") + (s % 60);
  }

  function displayTitle(li) {
    return li.dataset.title + (li.dataset.artist ? " — " + li.dataset.artist : "");
  }

  function makeRow(record) {
    var li = document.createElement("li");
    li.className = "mine";
    li.dataset.title = withoutExtension(fileName(record.path));
    li.dataset.artist = "";
    var name = document.createElement("span");
    name.className = "name";
    var time = document.createElement("span");
    time.className = "time";
    var remove = document.createElement("button");
    remove.className = "remove";
    remove.type = "button";
    remove.textContent = "✕";
    remove.setAttribute("aria-label", "Remove");
    li.append("▶ ", name, time, remove);
    records.set(li, record);
    showName(li);
    return li;
  }

  function showName(li) {
    var record = records.get(li), title = displayTitle(li);
    li.querySelector(".name").textContent = title;
    li.title = (li.classList.contains("bad") ? "Cannot be played: " : "Play " + title + " — ") + record.path;
    li.hidden = !matchesFilter(li);
  }

  // Rows are made for a few milliseconds per frame, so a large folder never
  // holds up the drawing; later additions queue behind, keeping the order.
  function addRecords(list) {
    list.forEach(function (record) {
      if (isAudio(fileName(record.path))) rowsToShow.push(record);
    });
    if (!rowsShowing) showSomeRows();
  }

  function showSomeRows() {
    rowsShowing = false;
    if (!rowsToShow.length) return;
    var rows = document.createDocumentFragment(), start = performance.now(), made = 0;
    while (rowsToShow.length && (made < MIN_ROWS_PER_FRAME || performance.now() - start < ROWS_MS_PER_FRAME)) {
      var li = makeRow(rowsToShow.shift());
      rows.appendChild(li);
      tagQueue.push(li);
      made++;
    }
    playlist.appendChild(rows);
    playlist.classList.add("with-mine");
    pumpTags();
    if (rowsToShow.length) {
      rowsShowing = true;
      requestAnimationFrame(showSomeRows);
    }
  }

  function fileOf(record) {
    if (record.file) return Promise.resolve(record.file);
    return record.handle.getFile().then(function (file) { return (record.file = file); });
  }

  function release(record) {
    if (record.url) URL.revokeObjectURL(record.url);
    record.url = null;
  }

  // ---- Reading in the background, a few files at a time ----

  function nextConnected(queue) {
    while (queue.length) {
      var li = queue.shift();
      if (li.isConnected) return li;
    }
    return null;
  }

  function pumpTags() {
    var li;
    while (tagReaders < TAG_READERS && (li = nextConnected(tagQueue))) {
      tagReaders++;
      readEntryTags(li).catch(function () {}).then(function () {
        tagReaders--;
        pumpTags();
      });
    }
  }

  // Tags, and for an MP3 its length, from the same two reads; other files'
  // lengths are asked of the browser afterwards.
  function readEntryTags(li) {
    var record = records.get(li), size = 0;
    return fileOf(record).then(function (file) {
      size = file.size;
      // A small file is read once: its head holds its tail.
      if (size <= HEAD_BYTES) return file.arrayBuffer().then(function (all) { return [all, all]; });
      return Promise.all([file.slice(0, HEAD_BYTES).arrayBuffer(), file.slice(size - TAIL_BYTES).arrayBuffer()]);
    }).then(function (parts) {
      var head = new Uint8Array(parts[0]), tail = new Uint8Array(parts[1]);
      var tags = readTags(head, tail);
      if (!li.isConnected) return;
      if (tags.title) li.dataset.title = tags.title;
      li.dataset.artist = tags.artist;
      showName(li);
      if (isCurrent(li)) showTitle(displayTitle(li), li.dataset.title);
      var seconds = /\.mp3$/i.test(record.path) ? mp3Duration(head, size, readId3v1(tail) !== null) : 0;
      if (seconds > 0) showDuration(li, seconds);
      else durationQueue.push(li);
    }, function () {
      if (li.isConnected) markBad(li); // the file went away or cannot be read
    }).finally(pumpDurations);
  }

  function pumpDurations() {
    var li;
    while (durationProbes < DURATION_PROBES && (li = nextConnected(durationQueue))) {
      durationProbes++;
      probeDuration(li).catch(function () {}).then(function () {
        durationProbes--;
        pumpDurations();
      });
    }
  }

  // The browser's own reading of the file's length; a file it cannot read is bad.
  function probeDuration(li) {
    var record = records.get(li);
    if (record.duration) return Promise.resolve();
    return fileOf(record).then(function (file) {
      return new Promise(function (done) {
        var probe = new Audio(), url = URL.createObjectURL(file);
        var finish = function (seconds, failed) {
          clearTimeout(timer);
          probe.onloadedmetadata = probe.onerror = null;
          probe.removeAttribute("src");
          probe.load();
          URL.revokeObjectURL(url);
          if (li.isConnected && seconds) showDuration(li, seconds);
          if (li.isConnected && failed) markBad(li);
          done();
        };
        var timer = setTimeout(function () { finish(0, false); }, PROBE_TIMEOUT_MS);
        probe.preload = "metadata";
        probe.onloadedmetadata = function () { finish(probe.duration, false); };
        probe.onerror = function () { finish(0, true); };
        probe.src = url;
      });
    });
  }

  function showDuration(li, seconds) {
    if (!isFinite(seconds) || seconds <= 0) return;
    records.get(li).duration = seconds;
    li.querySelector(".time").textContent = minutes(seconds);
  }

  function markBad(li) {
    li.classList.add("bad");
    li.title = "Cannot be played: " + records.get(li).path;
  }

  // ---- Playing ----

  function isCurrent(li) {
    var record = records.get(li);
    return Boolean(record && record.url && audio.src === record.url);
  }

  function currentMine() {
    return $$(".playlist li.mine").find(isCurrent) || null;
  }

  // Called by playTrack for an added entry: the same steps, with the file's
  // object address as the source and no remote attempt.
  function playMine(entry) {
    var record = records.get(entry);
    if (!record) return;
    entries().forEach(function (li) { li.classList.remove("on"); });
    entry.classList.add("on");
    wakeCtx();
    audio.onerror = function () {
      if (isCurrent(entry)) failed(entry);
    };
    delete audio.dataset.fb;
    audio.loop = false;
    releaseObjectUrl(); // the file chooser's address, if it was playing
    showTitle(displayTitle(entry), entry.dataset.title);
    playing = true;
    showPlaying();
    var ticket = ++startCount;
    var start = function (file) {
      if (!record.url) record.url = URL.createObjectURL(file);
      audio.src = record.url;
      playAudio();
    };
    if (record.file) return start(record.file);
    // A folder's file is opened on demand; until then nothing plays, and a
    // start of anything else in between wins.
    audio.pause();
    audio.removeAttribute("src");
    fileOf(record).then(function (file) {
      if (ticket === startCount && !audio.getAttribute("src") && entry.isConnected) start(file);
    }, function () {
      if (ticket === startCount) failed(entry);
    });
  }

  // A file the browser cannot play is marked and skipped; when every entry in
  // a row failed, the next one is not tried, so a list of bad files cannot loop.
  function failed(entry) {
    markBad(entry);
    failuresInARow++;
    if (failuresInARow < entries().length) advance();
  }

  function stopMine() {
    audio.onerror = null;
    audio.pause();
    audio.removeAttribute("src");
    audio.load();
    playing = false;
    showPlaying();
  }

  // When the marked entry goes, the first entry is marked again, as on a fresh page.
  function keepOneMarked() {
    var list = entries();
    if (list.some(function (li) { return li.classList.contains("on"); })) return;
    list[0].classList.add("on");
    if (!audio.getAttribute("src")) $("#track").textContent = list[0].textContent.replace("▶ ", "");
  }

  // Removing the entry that plays moves on, as its end would; after the last
  // entry playback stops.
  function removeEntry(li) {
    if (isCurrent(li)) {
      if (playing) advance();
      if (isCurrent(li)) stopMine();
    }
    li.remove();
    release(records.get(li));
    keepOneMarked();
    if (!$(".playlist li.mine")) playlist.classList.remove("with-mine");
  }

  function clearMine() {
    if (currentMine()) stopMine();
    $$(".playlist li.mine").forEach(function (li) {
      li.remove();
      release(records.get(li));
    });
    rowsToShow.length = 0;
    tagQueue.length = 0;
    durationQueue.length = 0;
    keepOneMarked();
    playlist.classList.remove("with-mine");
    pendingFolders = [];
    showReconnect();
    forgetFolders();
  }

  // ---- Filter ----

  function filterWords() {
    var field = $("#filter");
    return field ? field.value.toLowerCase().split(/\s+/).filter(Boolean) : [];
  }

  function matchesFilter(li, words) {
    words = words || filterWords();
    var name = li.querySelector(".name");
    var text = (name ? name.textContent : li.textContent).toLowerCase();
    return words.every(function (word) { return text.indexOf(word) >= 0; });
  }

  function applyFilter() {
    var words = filterWords();
    entries().forEach(function (li) { li.hidden = !matchesFilter(li, words); });
  }

  // ---- Folders ----

  // Every audio file below a folder handle, with its path from the folder's name.
  async function listFolder(handle, path, out) {
    for await (var child of handle.values()) {
      if (child.name.charAt(0) === ".") continue; // hidden files and the system's side files
      var childPath = path + "/" + child.name;
      if (child.kind === "directory") await listFolder(child, childPath, out);
      else if (isAudio(child.name)) out.push({ handle: child, path: childPath });
    }
    return out;
  }

  async function addFolder(handle) {
    var found = await listFolder(handle, handle.name, []);
    addRecords(found.sort(comparePaths));
  }

  async function chooseFolder() {
    var handle;
    try {
      handle = await window.showDirectoryPicker({ id: "velloran-music", mode: "read" });
    } catch (e) {
      return; // closed without a choice
    }
    await addFolder(handle);
    await rememberFolder(handle);
  }

  function addFolderFiles() {
    var list = Array.prototype.map.call(this.files, function (file) {
      return { file: file, path: file.webkitRelativePath || file.name };
    });
    addRecords(list.filter(function (record) { return fileName(record.path).charAt(0) !== "."; })
      .sort(comparePaths));
    this.value = "";
  }

  function addChosenFiles() {
    addRecords(Array.prototype.map.call(this.files, function (file) {
      return { file: file, path: file.name };
    }));
    this.value = "";
  }

  // ---- Remembered folders (IndexedDB keeps the handles themselves) ----

  function withStore(mode, action) {
    return new Promise(function (resolve, reject) {
      var opening = indexedDB.open(DB_NAME, 1);
      opening.onupgradeneeded = function () { opening.result.createObjectStore(DB_STORE); };
      opening.onerror = function () { reject(opening.error); };
      opening.onsuccess = function () {
        var db = opening.result, tx = db.transaction(DB_STORE, mode), request = action(tx.objectStore(DB_STORE));
        tx.oncomplete = function () { db.close(); resolve(request.result); };
        tx.onerror = tx.onabort = function () { db.close(); reject(tx.error); };
      };
    });
  }

  function storedFolders() {
    return withStore("readonly", function (store) { return store.get(FOLDERS_KEY); })
      .then(function (list) { return list || []; });
  }

  async function rememberFolder(handle) {
    try {
      var list = await storedFolders();
      for (var i = 0; i < list.length; i++) if (await list[i].isSameEntry(handle)) return;
      list.push(handle);
      await withStore("readwrite", function (store) { return store.put(list, FOLDERS_KEY); });
    } catch (e) { /* storage refused: the folder is simply not remembered */ }
  }

  function forgetFolders() {
    if (!window.indexedDB) return;
    withStore("readwrite", function (store) { return store.delete(FOLDERS_KEY); }).catch(function () {});
  }

  function permission(handle, ask) {
    var method = ask ? handle.requestPermission : handle.queryPermission;
    return method ? method.call(handle, { mode: "read" }) : Promise.resolve("granted");
  }

  // On a new visit the remembered folders are listed again; the browser may
  // want a fresh permission first, which only a click may ask for.
  async function restoreFolders() {
    if (!window.showDirectoryPicker || !window.indexedDB) return;
    var list;
    try {
      list = await storedFolders();
    } catch (e) {
      return;
    }
    for (var i = 0; i < list.length; i++) {
      try {
        if (await permission(list[i], false) === "granted") await addFolder(list[i]);
        else pendingFolders.push(list[i]);
      } catch (e) { /* the folder is gone; it stays remembered in case it returns */ }
    }
    showReconnect();
  }

  async function reconnect() {
    var waiting = pendingFolders;
    pendingFolders = [];
    for (var i = 0; i < waiting.length; i++) {
      try {
        if (await permission(waiting[i], true) === "granted") await addFolder(waiting[i]);
        else pendingFolders.push(waiting[i]);
      } catch (e) {
        pendingFolders.push(waiting[i]);
      }
    }
    showReconnect();
  }

  function showReconnect() {
    var button = $("#reconnect");
    button.hidden = pendingFolders.length === 0;
    button.title = pendingFolders.map(function (handle) { return handle.name; }).join(", ");
  }

  // ---- Drop ----

  function carriesFiles(event) {
    var types = event.dataTransfer && event.dataTransfer.types;
    return Boolean(types) && Array.prototype.indexOf.call(types, "Files") >= 0;
  }

  function readEntries(reader) {
    return new Promise(function (resolve, reject) { reader.readEntries(resolve, reject); });
  }

  // A dropped folder through the entries API: its audio files, sorted by path.
  async function droppedFolder(entry) {
    var out = [], folders = [entry];
    while (folders.length) {
      var reader = folders.shift().createReader(), batch;
      // readEntries gives a folder's children in batches until an empty one.
      while ((batch = await readEntries(reader)).length) {
        for (var i = 0; i < batch.length; i++) {
          var child = batch[i];
          if (child.name.charAt(0) === ".") continue;
          if (child.isDirectory) folders.push(child);
          else if (isAudio(child.name)) out.push({ entry: child, path: child.fullPath.replace(/^\//, "") });
        }
      }
    }
    out.sort(comparePaths);
    return Promise.all(out.map(function (found) {
      return new Promise(function (resolve, reject) { found.entry.file(resolve, reject); })
        .then(function (file) { return { file: file, path: found.path }; });
    }));
  }

  function onDragOver(event) {
    if (!carriesFiles(event) || event.target.matches("input[type=file]")) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
    playlist.classList.add("drop-here");
    clearTimeout(onDragOver.timer);
    onDragOver.timer = setTimeout(function () { playlist.classList.remove("drop-here"); }, 200);
  }

  // Items must be read before the handler returns; folders are walked after.
  function onDrop(event) {
    if (!carriesFiles(event) || event.target.matches("input[type=file]")) return;
    event.preventDefault();
    playlist.classList.remove("drop-here");
    var transfer = event.dataTransfer, dropped = [];
    Array.prototype.forEach.call(transfer.items || [], function (item) {
      if (item.kind !== "file") return;
      var entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
      if (entry && entry.isDirectory) dropped.push(droppedFolder(entry));
      else {
        var file = item.getAsFile();
        if (file) dropped.push([{ file: file, path: file.name }]);
      }
    });
    if (!transfer.items) {
      Array.prototype.forEach.call(transfer.files, function (file) { dropped.push([{ file: file, path: file.name }]); });
    }
    Promise.all(dropped).then(function (lists) {
      addRecords([].concat.apply([], lists));
    }).catch(function () {});
  }

  // ---- Controls, under the playlist ----

  function buildControls() {
    var box = document.createElement("div");
    box.className = "row";
    box.id = "my-music";
    box.innerHTML =
      '<button type="button" class="btn" id="add-files-button">Add files</button>' +
      '<input type="file" id="add-files" multiple accept="audio/*" hidden>' +
      '<button type="button" class="btn" id="add-folder">Add folder</button>' +
      '<button type="button" class="btn" id="reconnect" hidden>Reconnect</button>' +
      '<input type="search" id="filter" placeholder="Filter" aria-label="Filter the playlist">' +
      '<button type="button" class="btn" id="clear-mine">Clear added</button>';
    playlist.insertAdjacentElement("afterend", box);
    $("#add-files").onchange = addChosenFiles;
    $("#add-files-button").onclick = function () { $("#add-files").click(); };
    $("#clear-mine").onclick = clearMine;
    $("#filter").oninput = applyFilter;
    $("#reconnect").onclick = reconnect;
    var folderButton = $("#add-folder");
    if (window.showDirectoryPicker) {
      folderButton.onclick = chooseFolder;
      return;
    }
    var folderInput = document.createElement("input");
    folderInput.type = "file";
    folderInput.id = "add-folder-input";
    folderInput.hidden = true;
    if (!("webkitdirectory" in folderInput)) {
      folderButton.hidden = true;
      return;
    }
    folderInput.webkitdirectory = true;
    folderInput.multiple = true;
    folderInput.onchange = addFolderFiles;
    box.appendChild(folderInput);
    folderButton.onclick = function () { folderInput.click(); };
  }

  function onListClick(event) {
    var li = event.target.closest("li.mine");
    if (!li) return;
    if (event.target.closest(".remove")) removeEntry(li);
    else playTrack(li);
  }

  buildControls();
  playlist.addEventListener("click", onListClick);
  audio.addEventListener("playing", function () { failuresInARow = 0; });
  audio.addEventListener("loadedmetadata", function () {
    var li = currentMine();
    if (li && !records.get(li).duration) showDuration(li, audio.duration);
  });
  document.addEventListener("dragover", onDragOver);
  document.addEventListener("drop", onDrop);
  restoreFolders();
  window.playMine = playMine;
  window.readTags = readTags;
  window.mp3Duration = mp3Duration;
})();
