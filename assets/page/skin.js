(function () {
  var SKINS = @SKINS_JS@;
  var DEF = "@DEFAULT_SKIN@";
  var FALLBACK_HOST = "@FALLBACK_HOST@";
  var base = photoFolder(location.pathname);
  var storageKey = "mp3-skin:" + location.pathname;
  var select = null;
  // Each application draws a new number; only the probe of the latest one may
  // change the page, so a slow earlier probe never covers a later choice.
  var lastApplied = 0;

  function photoFolder(path) {
    if (path.indexOf("/player-") >= 0) return "../skins/";
    if (path === "/" || path.indexOf(".html") < 0) return "skins/";
    return "../skins/";
  }

  function isSkin(name) {
    return SKINS.indexOf(name) >= 0;
  }

  // The player script rewrites the address before this script runs, so the
  // skin comes from the address the page was loaded with: the navigation
  // entry keeps it, and the player script's parsed query is the next best.
  function loadedQuery() {
    try {
      var nav = performance.getEntriesByType("navigation")[0];
      if (nav && nav.name) return new URL(nav.name).searchParams;
    } catch (e) {}
    if (typeof q !== "undefined" && q && typeof q.get === "function") return q;
    return new URLSearchParams(location.search);
  }

  // Storage may be missing, disabled or full: the layer then simply forgets.
  function readStored() {
    try {
      return localStorage.getItem(storageKey);
    } catch (e) {
      return null;
    }
  }

  function store(name) {
    try {
      localStorage.setItem(storageKey, name);
    } catch (e) {}
  }

  function show(address, name) {
    document.documentElement.style.setProperty("--skin-img", "url('" + address + "')");
    document.body.setAttribute("data-skin", name);
  }

  function apply(name) {
    if (!isSkin(name)) name = DEF;
    var local = base + name + ".jpg";
    var ticket = ++lastApplied;
    var probe = new Image();
    probe.onload = function () {
      if (ticket !== lastApplied) return;
      show(local, name);
      if (select) select.value = name;
    };
    // The mirror photo is used as it is; nothing probes it.
    probe.onerror = function () {
      if (ticket !== lastApplied) return;
      show("https://" + FALLBACK_HOST + "/skins/" + name + ".jpg", name);
    };
    probe.src = local;
    store(name);
  }

  // A skin named on the address wins, even a wrong one (which gives the default).
  function startSkin() {
    var asked = loadedQuery().get("skin");
    var name = asked ? asked : readStored();
    return isSkin(name) ? name : DEF;
  }

  function buildPicker(start) {
    var box = document.createElement("div");
    box.id = "skin-picker";
    var label = document.createElement("label");
    label.htmlFor = "skin-select";
    label.textContent = "\u{1F3A8} Skin (100 real photos)";
    select = document.createElement("select");
    select.id = "skin-select";
    select.setAttribute("aria-label", "Real-photo skin");
    SKINS.forEach(function (name) {
      select.appendChild(new Option(name, name));
    });
    select.value = start;
    select.onchange = function () {
      apply(select.value);
    };
    box.appendChild(label);
    box.appendChild(select);
    document.body.appendChild(box);
  }

  var start = startSkin();
  buildPicker(start);
  apply(start);
  window.MP3_SKINS = SKINS.slice();
  window.mp3ApplySkin = apply;
})();
