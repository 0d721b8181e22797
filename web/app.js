// The page: reads a dropped or chosen .osu file with quorl's WebAssembly
// build (web/quorl-bundle.js sets globalThis.quorl) and rates it again on
// every change of the play. Every shown number also carries its full
// value in a data-value attribute, for tests and for copying.
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const app = $("app");
  const form = $("play");
  const svgNs = "http://www.w3.org/2000/svg";

  let q = null; // the calculator
  let bytes = null; // the current file's bytes
  let fileName = "";
  let map = null; // the current Beatmap
  let pending = false;

  function setState(state) {
    app.dataset.state = state;
  }

  function show(el, text) {
    el.textContent = text;
    el.hidden = !text;
  }

  // A number shown rounded, with its exact value kept beside it.
  function put(id, value, digits) {
    const el = $(id);
    if (value === null || value === undefined) {
      el.textContent = "–";
      delete el.dataset.value;
      return;
    }
    el.textContent = Number.isFinite(value) ? value.toFixed(digits) : String(value);
    el.dataset.value = String(value);
  }

  function clock(ms) {
    if (!Number.isFinite(ms) || ms < 0) ms = 0;
    const s = Math.floor(ms / 1000);
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
  }

  function bpmText(min, max, main) {
    const r = (x) => Math.round(x * 100) / 100;
    if (!(main > 0)) return "–";
    return r(min) === r(max) ? `${r(main)}` : `${r(main)} (${r(min)}–${r(max)})`;
  }

  function mods() {
    return Array.from(form.querySelectorAll('input[name="mod"]:checked'))
      .map((input) => input.value).join("");
  }

  // Empty fields mean the defaults: 100%, no misses, full combo.
  function numberField(id) {
    const el = $(id);
    if (el.value.trim() === "") {
      if (el.validity && el.validity.badInput) throw new RangeError(`${el.labels[0].firstChild.textContent.trim()} is not a number`);
      return undefined;
    }
    return Number(el.value);
  }

  function play() {
    const options = { mods: mods(), scoreVersion: Number($("scorev").value) };
    const acc = numberField("acc");
    const misses = numberField("misses");
    const combo = numberField("combo");
    if (acc !== undefined) options.acc = acc;
    if (misses !== undefined) options.misses = misses;
    if (combo !== undefined) options.combo = combo;
    return options;
  }

  // Parses the current bytes in the chosen mode; a failure is shown with
  // where the parser stopped.
  function open() {
    if (map) map.free();
    map = null;
    show($("error"), "");
    $("facts").hidden = true;
    if (!bytes || !q) return;
    try {
      map = q.parse(bytes, { mode: $("taiko").checked ? 1 : null });
    } catch (e) {
      clearResults();
      if (e instanceof quorl.QuorlError) {
        let text = `Could not read ${fileName || "this file"} as an osu! map: ${e.message} (code ${e.code}).`;
        if (e.lastLine) text += `\nLast line read: ${e.lastLine}`;
        if (e.lastPosition) text += `\nStopped at: ${e.lastPosition}`;
        show($("error"), text);
        $("status").textContent = "";
        setState("error");
        return;
      }
      throw e;
    }
    $("f-title").textContent = map.titleUnicode && map.titleUnicode !== map.title
      ? `${map.title} (${map.titleUnicode})` : (map.title ?? "(none)");
    $("f-artist").textContent = map.artistUnicode && map.artistUnicode !== map.artist
      ? `${map.artist} (${map.artistUnicode})` : (map.artist ?? "(none)");
    $("f-version").textContent = map.version ?? "(none)";
    $("f-creator").textContent = map.creator ?? "(none)";
    $("f-mode").textContent = map.mode === 1
      ? (map.fileMode === 1 ? "osu!taiko" : "osu!taiko (converted)") : "osu!standard";
    $("f-objects").textContent =
      `${map.nCircles} circles, ${map.nSliders} sliders, ${map.nSpinners} spinners`;
    $("f-objects").dataset.value = String(map.nObjects);
    $("facts").hidden = false;
    app.dataset.mode = String(map.mode);
    $("status").textContent = `${fileName} read.`;
    rate();
  }

  function clearResults() {
    for (const id of ["r-stars", "r-pp", "r-fc", "r-aim", "r-speed", "r-aim-pp",
      "r-speed-pp", "r-acc-pp", "r-accuracy"]) put(id, null);
    $("r-hits").textContent = "–";
    $("r-combo").textContent = "–";
    $("r-settings").textContent = "–";
    for (const td of document.querySelectorAll("#pp-table td")) {
      td.textContent = "–";
      delete td.dataset.value;
    }
    drawGraph(null, 1);
  }

  function rate() {
    pending = false;
    if (!map) return;
    show($("play-error"), "");
    let options;
    let perf;
    let fc;
    let table;
    try {
      options = play();
      perf = map.performance(options);
      fc = map.ppIfFc(options);
      const { acc: _acc, ...rest } = options;
      table = map.ppTable({ ...rest, mods: [options.mods], acc: [95, 98, 99, 100] });
    } catch (e) {
      clearResults();
      if (e instanceof quorl.QuorlError) {
        // The map was read but cannot be rated: most often a file that is
        // no osu! map at all, which the warnings then say.
        const warnings = map.warnings.split("\n").filter(Boolean).slice(0, 3);
        let text = `Could not rate ${fileName || "this map"}: ${e.message} (code ${e.code}).`;
        if (warnings.length) text += `\n${warnings.join("\n")}`;
        show($("error"), text);
        setState("error");
        return;
      }
      show($("play-error"), e.message);
      setState("play-error");
      return;
    }
    const d = perf.difficulty;
    const info = map.info({ mods: options.mods });
    $("f-bpm").textContent = bpmText(info.rateBpmMin, info.rateBpmMax, info.rateBpmMain);
    $("f-bpm").dataset.value = String(info.rateBpmMain);
    $("f-length").textContent = clock(info.rateLengthMs);
    $("f-length").dataset.value = String(info.rateLengthMs);
    $("f-combo").textContent = `${perf.maxCombo}x`;
    $("f-combo").dataset.value = String(perf.maxCombo);

    put("r-stars", d.stars, 2);
    put("r-aim", map.mode === 1 ? null : d.aimStars, 2);
    put("r-speed", d.speedStars, 2);
    $("l-speed").textContent = map.mode === 1 ? "Strain stars" : "Speed stars";
    put("r-pp", perf.pp, 2);
    put("r-fc", fc.pp, 2);
    put("r-aim-pp", map.mode === 1 ? null : perf.aimPp, 2);
    put("r-speed-pp", perf.speedPp, 2);
    put("r-acc-pp", perf.accPp, 2);
    put("r-accuracy", perf.accuracy * 100, 2);
    $("r-hits").textContent = `${perf.n300} / ${perf.n100} / ${perf.n50} / ${perf.misses}`;
    $("r-combo").textContent = `${perf.combo}x of ${perf.maxCombo}x`;
    const g = (x) => String(Math.round(x * 100) / 100);
    $("r-settings").textContent = map.mode === 1
      ? `OD${g(d.od)} HP${g(d.hp)}` : `AR${g(d.ar)} OD${g(d.od)} CS${g(d.cs)} HP${g(d.hp)}`;
    const cells = document.querySelectorAll("#pp-table td");
    table.pp[0].forEach((pp, j) => {
      cells[j].textContent = pp.toFixed(2);
      cells[j].dataset.value = String(pp);
    });
    drawGraph(map.strains({ mods: options.mods }), info.rate);
    // What was rated, so that a test can wait for the rating of what it typed.
    app.dataset.rated = JSON.stringify({ ...options, taiko: $("taiko").checked });
    setState("rated");
  }

  function schedule() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(rate);
  }

  function svg(name, attributes, parent) {
    const el = document.createElementNS(svgNs, name);
    for (const [k, v] of Object.entries(attributes)) el.setAttribute(k, String(v));
    if (parent) parent.appendChild(el);
    return el;
  }

  let lastGraph = null;

  // Aim and speed (or taiko's strain) per 400 ms section, each scaled to
  // its own peak, over the time as heard.
  function drawGraph(strains, rate) {
    lastGraph = [strains, rate];
    const graph = $("graph");
    const title = $("graph-title");
    while (graph.lastChild !== title) graph.removeChild(graph.lastChild);
    const width = Math.max(300, Math.round(graph.clientWidth || 800));
    const height = 240;
    graph.setAttribute("viewBox", `0 0 ${width} ${height}`);
    const left = 8;
    const right = width - 8;
    const top = 10;
    const bottom = height - 24;
    if (!strains || strains.speed.timeMs.length === 0) {
      title.textContent = "Strain graph: no map rated";
      return;
    }
    const times = strains.speed.timeMs;
    const end = Math.max(times[times.length - 1] / rate, 1);
    const x = (ms) => left + (right - left) * (ms / rate) / end;

    // Time axis: about one tick per 90 px, at a round number of seconds.
    const steps = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200];
    const wanted = end / 1000 / Math.max(1, (right - left) / 90);
    const step = (steps.find((s) => s >= wanted) || 1800) * 1000;
    svg("line", { class: "axis", x1: left, x2: right, y1: bottom, y2: bottom }, graph);
    for (let t = 0; t <= end; t += step) {
      const px = left + (right - left) * t / end;
      svg("line", { class: "grid", x1: px, x2: px, y1: top, y2: bottom }, graph);
      const label = svg("text", { x: px, y: height - 6, "text-anchor": t === 0 ? "start" : "middle" }, graph);
      label.textContent = clock(t);
    }

    const series = [["speed", strains.speed]];
    if (strains.aim) series.unshift(["aim", strains.aim]);
    for (const [name, line] of series) {
      let peak = 0;
      for (const v of line.strain) if (v > peak) peak = v;
      const points = [];
      for (let i = 0; i < line.timeMs.length; ++i) {
        const y = bottom - (bottom - top) * (peak > 0 ? line.strain[i] / peak : 0);
        points.push(`${x(line.timeMs[i]).toFixed(1)},${y.toFixed(1)}`);
      }
      svg("polyline", { class: name, points: points.join(" "), "data-count": line.timeMs.length }, graph);
    }
    title.textContent = `Strain graph over ${clock(end)}: ` +
      (strains.aim ? "aim and speed" : "strain") + ` in ${times.length} sections of 400 ms`;
  }

  function readFile(file) {
    if (!file) return;
    fileName = file.name;
    $("status").textContent = `Reading ${file.name}…`;
    file.arrayBuffer().then((buffer) => {
      bytes = new Uint8Array(buffer);
      open();
    }, (e) => {
      show($("error"), `Could not read ${file.name}: ${e.message}`);
      setState("error");
    });
  }

  function wire() {
    $("file").addEventListener("change", (e) => readFile(e.target.files[0]));
    const drop = $("drop");
    drop.addEventListener("dragover", (e) => {
      e.preventDefault();
      drop.classList.add("over");
    });
    drop.addEventListener("dragleave", () => drop.classList.remove("over"));
    drop.addEventListener("drop", (e) => {
      e.preventDefault();
      drop.classList.remove("over");
      readFile(e.dataTransfer.files[0]);
    });
    // A file dropped beside the zone is read too, not opened by the browser.
    window.addEventListener("dragover", (e) => e.preventDefault());
    window.addEventListener("drop", (e) => {
      e.preventDefault();
      if (e.dataTransfer && e.dataTransfer.files[0]) readFile(e.dataTransfer.files[0]);
    });

    // Mods that cannot go together: choosing one clears the other.
    const exclusive = { EZ: ["HR"], HR: ["EZ"], DT: ["HT"], NC: ["HT"], HT: ["DT", "NC"] };
    form.addEventListener("change", (e) => {
      if (e.target.name === "mod" && e.target.checked) {
        for (const other of exclusive[e.target.value] || []) {
          form.querySelector(`input[name="mod"][value="${other}"]`).checked = false;
        }
      }
      if (e.target.id === "taiko") open();
      else schedule();
    });
    form.addEventListener("input", schedule);
    form.addEventListener("submit", (e) => e.preventDefault());
    window.addEventListener("resize", () => {
      if (lastGraph) drawGraph(lastGraph[0], lastGraph[1]);
    });
  }

  wire();
  quorl.loadQuorl().then((instance) => {
    q = instance;
    $("version").textContent = q.version;
    $("status").textContent = "Ready: drop or choose a map.";
    setState("ready");
    if (bytes) open();
  }, (e) => {
    show($("error"), `The calculator could not start: ${e.message}`);
    setState("error");
  });
})();
