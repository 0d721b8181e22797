// The page: reads a dropped or chosen .osu file with quorl's WebAssembly
// build (web/quorl-bundle.js sets globalThis.quorl) and rates it again on
// every change of the play. Every shown number also carries its full
// value in a data-value attribute, for tests and for copying. The play's
// settings live in the address's fragment (never the map: it stays here).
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
  let modNote = ""; // a mod just turned off by another, said once

  function setState(state) {
    app.dataset.state = state;
  }

  function show(el, text) {
    el.textContent = text;
    el.hidden = !text;
  }

  // A number shown rounded, with its exact value kept beside it.
  function put(id, value, digits) {
    const el = typeof id === "string" ? $(id) : id;
    if (value === null || value === undefined) {
      el.textContent = "–";
      delete el.dataset.value;
      return;
    }
    el.textContent = Number.isFinite(value) ? value.toFixed(digits) : String(value);
    el.dataset.value = String(value);
  }

  function number(value, digits) {
    const span = document.createElement("span");
    put(span, value, digits);
    return span;
  }

  function clock(ms, tenths) {
    if (!Number.isFinite(ms) || ms < 0) ms = 0;
    const s = Math.floor(ms / 1000);
    const text = `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
    return tenths ? `${text}.${Math.floor((ms % 1000) / 100)}` : text;
  }

  function bpmText(min, max, main) {
    const r = (x) => Math.round(x * 100) / 100;
    if (!(main > 0)) return "–";
    return r(min) === r(max) ? `${r(main)}` : `${r(main)} (${r(min)}–${r(max)})`;
  }

  // Text from the file, shown safely: control characters as cat -v shows
  // them (^[ for escape, ^? for delete, M-^X for the C1 set), direction
  // overrides by their code, and at most `limit` characters of it.
  function echo(text, limit = 80) {
    const out = [];
    let count = 0;
    let cut = 0;
    for (const ch of text) {
      if (count >= limit) {
        ++cut;
        continue;
      }
      const c = ch.codePointAt(0);
      let shown = ch;
      if (c < 0x20) shown = `^${String.fromCharCode(c + 0x40)}`;
      else if (c === 0x7f) shown = "^?";
      else if (c >= 0x80 && c < 0xa0) shown = `M-^${String.fromCharCode(c - 0x80 + 0x40)}`;
      else if ((c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c === 0x200e || c === 0x200f) {
        shown = `<U+${c.toString(16).toUpperCase()}>`;
      }
      out.push(shown);
      ++count;
    }
    return cut ? `${out.join("")}… (${cut} more characters)` : out.join("");
  }

  // The map's name for headings and file names: its title, else the file's.
  function mapName() {
    if (map && map.title) return echo(map.version ? `${map.title} [${map.version}]` : map.title, 120);
    return echo(fileName) || "map";
  }

  // A count under the package's name (numCircles), or its older one.
  const count = (o, name) => o[`num${name}`] ?? o[`n${name}`];

  const modInputs = () => Array.from(form.querySelectorAll('input[name="mod"]'));

  function mods() {
    return modInputs().filter((input) => input.checked).map((input) => input.value).join("");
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

  // The second mods setting, or null; checked with the package's parser.
  function compareMods() {
    const text = $("compare").value.trim().toUpperCase();
    if (!text) return null;
    try {
      q.parseMods(text);
    } catch (e) {
      throw new RangeError(`Compare with mods: ${e.message}`);
    }
    return text === "NM" || text === "+" ? "" : text.replace(/^\+/, "");
  }

  // -- the address's fragment --------------------------------------------

  function writeHash() {
    const p = new URLSearchParams();
    const m = mods();
    if (m) p.set("mods", m);
    for (const [key, id] of [["acc", "acc"], ["misses", "misses"], ["combo", "combo"], ["vs", "compare"], ["target", "target"]]) {
      const v = $(id).value.trim();
      if (v) p.set(key, v);
    }
    if ($("scorev").value !== "1") p.set("sv", $("scorev").value);
    if ($("taiko").checked) p.set("taiko", "1");
    if ($("own-scale").checked) p.set("scale", "own");
    const hash = p.toString();
    if (hash === location.hash.slice(1)) return;
    try {
      history.replaceState(null, "", hash ? `#${hash}` : location.pathname + location.search);
    } catch (e) {
      location.replace(`#${hash}`);
    }
  }

  // Sets the controls from the fragment; true when the game mode changed.
  function readHash() {
    const p = new URLSearchParams(location.hash.slice(1));
    const wanted = (p.get("mods") || "").toUpperCase().match(/[A-Z]{2}/g) || [];
    for (const input of modInputs()) input.checked = wanted.includes(input.value);
    $("acc").value = p.get("acc") || "";
    $("misses").value = p.get("misses") || "";
    $("combo").value = p.get("combo") || "";
    $("compare").value = p.get("vs") || "";
    $("target").value = p.get("target") || "";
    $("scorev").value = p.get("sv") === "2" ? "2" : "1";
    $("own-scale").checked = p.get("scale") === "own";
    const taiko = p.get("taiko") === "1";
    const changed = $("taiko").checked !== taiko;
    $("taiko").checked = taiko;
    return changed;
  }

  // -- reading and rating ------------------------------------------------

  function showResults(on) {
    $("results-body").hidden = !on;
    $("results-empty").hidden = on;
    $("graph-body").hidden = !on;
    $("graph-empty").hidden = on;
    $("graph-empty").textContent = "The strain graph shows once a map is rated.";
    if (on) return;
    // Hidden is not enough: no value of an earlier map may stay behind.
    for (const el of document.querySelectorAll("#results-body [id^='r-'], #pp-table td")) put(el, null);
    for (const id of ["f-bpm", "f-length", "f-combo"]) put(id, null);
    $("row-compare").hidden = true;
    show($("play-warning"), "");
    $("target-answer").textContent = "";
    $("replay-box").hidden = true;
    $("replay-text").textContent = "";
    lastGraph = null;
    graphView = null;
    cursor = -1;
    const title = $("graph-title");
    const graph = $("graph");
    while (graph.lastChild !== title) graph.removeChild(graph.lastChild);
    title.textContent = "Strain graph: no map rated";
    $("hardest").replaceChildren();
    $("readout").textContent = "–";
    summary("");
  }

  // Parses the current bytes in the chosen mode; a failure is shown with
  // where the parser stopped.
  function open() {
    if (map) map.free();
    map = null;
    show($("error"), "");
    $("facts").hidden = true;
    for (const dd of $("facts").querySelectorAll("dd")) put(dd, null);
    showResults(false);
    if (!bytes || !q) {
      if (q) showReplay();
      return;
    }
    try {
      map = q.parse(bytes, { mode: $("taiko").checked ? 1 : null });
    } catch (e) {
      if (e instanceof quorl.QuorlError) {
        // The plain words first, the calculator's fixed text and code beside.
        const why = e.reason && e.reason !== e.message
          ? `${e.reason} (${e.message}, code ${e.code})` : `${e.message} (code ${e.code})`;
        let text = `Could not read ${echo(fileName) || "this file"} as an osu! map: ${why}.`;
        if (e.lastLine) text += `\nLast line read: ${echo(e.lastLine)}`;
        if (e.lastPosition) text += `\nStopped at: ${echo(e.lastPosition)}`;
        show($("error"), text);
        $("status").textContent = "";
        setState("error");
        return;
      }
      throw e;
    }
    // The map's texts are shown with their control characters escaped too.
    const both = (plain, unicode) => (unicode && unicode !== plain ? `${plain} (${unicode})` : plain);
    const fact = (row, id, value) => {
      $(id).textContent = value ? echo(value, 200) : "";
      $(row).hidden = !value;
    };
    $("f-title").textContent = map.title
      ? echo(both(map.title, map.titleUnicode), 200) : `${echo(fileName)} (the file names no title)`;
    fact("row-artist", "f-artist", map.artist ? both(map.artist, map.artistUnicode) : map.artistUnicode);
    fact("row-version", "f-version", map.version);
    fact("row-creator", "f-creator", map.creator);
    $("f-mode").textContent = map.mode === 1
      ? (map.fileMode === 1 ? "osu!taiko" : "osu!taiko (converted)") : "osu!standard";
    $("f-objects").textContent =
      `${count(map, "Circles")} circles, ${count(map, "Sliders")} sliders, ${count(map, "Spinners")} spinners`;
    $("f-objects").dataset.value = String(count(map, "Objects"));
    app.dataset.mode = String(map.mode);
    $("status").textContent = `${echo(fileName)} read.`;
    rate();
  }

  // The one live region: said once the changes have settled.
  // `before` and `after` are only heard: they repeat what shows elsewhere.
  let summaryTimer = 0;
  function summary(text, before = "", after = "") {
    clearTimeout(summaryTimer);
    if (!text) {
      $("summary").textContent = "";
      return;
    }
    const heard = (t) => Object.assign(document.createElement("span"), { className: "heard", textContent: t });
    summaryTimer = setTimeout(() => {
      $("summary").replaceChildren(...(before ? [heard(before)] : []), text, ...(after ? [heard(after)] : []));
    }, 400);
  }

  function rate() {
    pending = false;
    if (!map) return;
    show($("play-error"), "");
    writeHash();
    let options;
    let perf;
    let fc;
    let table;
    let vs;
    let vsPerf = null;
    let target = null;
    let notes = [];
    try {
      options = play();
      vs = compareMods();
      // The handle's messages from here on are this play's.
      map.clearWarnings();
      perf = map.performance(options);
      notes = messages();
      fc = map.ppIfFc(options);
      const { acc: _acc, ...rest } = options;
      table = map.ppTable({ ...rest, mods: [options.mods], acc: [95, 98, 99, 100] });
      if (vs !== null) vsPerf = map.performance({ ...options, mods: vs });
      target = ppTarget(options);
    } catch (e) {
      showResults(false);
      if (e instanceof quorl.QuorlError) {
        $("facts").hidden = true;
        // The map was read but cannot be rated: most often a file that is
        // no osu! map at all. The calculation's own account (a line that
        // is no warning) comes first, then up to three warnings.
        const lines = messages();
        const account = lines.filter((l) => !l.startsWith("Warning: "));
        const why = account.length ? `${account[0]} (${e.message}, code ${e.code})` : `${e.message} (code ${e.code})`;
        let text = `Could not rate ${echo(fileName) || "this map"}: ${why}.`;
        const rest = lines.filter((l) => l !== account[0]).slice(0, 3);
        if (rest.length) text += `\n${rest.join("\n")}`;
        show($("error"), text);
        $("status").textContent = "";
        setState("error");
        return;
      }
      show($("play-error"), e.message);
      setState("play-error");
      return;
    }
    const taiko = map.mode === 1;
    const d = perf.difficulty;
    // A play that cannot happen (a combo above the maximum, accuracy
    // above 100%...) is rated as quorl rates it, with the calculator's word.
    const warning = notes.join("\n");
    show($("play-warning"), warning);
    const info = map.info({ mods: options.mods });
    $("f-bpm").textContent = bpmText(info.rateBpmMin, info.rateBpmMax, info.rateBpmMain);
    $("f-bpm").dataset.value = String(info.rateBpmMain);
    $("f-length").textContent = clock(info.rateLengthMs);
    $("f-length").dataset.value = String(info.rateLengthMs);
    $("f-combo").textContent = `${perf.maxCombo}x`;
    $("f-combo").dataset.value = String(perf.maxCombo);
    $("facts").hidden = false;

    put("r-stars", d.stars, 2);
    put("r-aim", taiko ? null : d.aimStars, 2);
    put("r-speed", d.speedStars, 2);
    $("row-aim").hidden = taiko;
    $("row-aim-pp").hidden = taiko;
    // Taiko has one skill, its strain (quorl's speed_stars and speed_pp).
    $("l-speed").textContent = taiko ? "Strain stars" : "Speed stars";
    $("l-speed-pp").textContent = taiko ? "Strain pp" : "Speed pp";
    put("r-pp", perf.pp, 2);
    put("r-fc", fc.pp, 2);
    put("r-aim-pp", taiko ? null : perf.aimPp, 2);
    put("r-speed-pp", perf.speedPp, 2);
    put("r-acc-pp", perf.accPp, 2);
    put("r-accuracy", perf.accuracy * 100, 2);
    $("r-hits").textContent = `${perf.n300} / ${perf.n100} / ${perf.n50} / ${perf.misses}`;
    $("r-combo").textContent = `${perf.combo}x of ${perf.maxCombo}x`;
    const g = (x) => String(Math.round(x * 100) / 100);
    $("r-settings").textContent = taiko
      ? `OD${g(d.od)} HP${g(d.hp)}` : `AR${g(d.ar)} OD${g(d.od)} CS${g(d.cs)} HP${g(d.hp)}`;
    const cells = document.querySelectorAll("#pp-table td");
    table.pp[0].forEach((pp, j) => {
      cells[j].textContent = pp.toFixed(2);
      cells[j].dataset.value = String(pp);
    });
    const vsName = vs === null ? "" : (vs || "NM");
    $("row-compare").hidden = vs === null;
    if (vsPerf) {
      $("l-compare").textContent = `With ${vsName} instead`;
      const dd = $("r-compare");
      dd.replaceChildren(number(vsPerf.difficulty.stars, 2), " stars, ", number(vsPerf.pp, 2), " pp");
    }
    showTarget(target, options);
    showResults(true);
    showReplay();

    // A map whose timeline would not fit in memory is rated all the same;
    // only its graph is left out, and said.
    let primary;
    let second = null;
    try {
      primary = { mods: options.mods || "NM", strains: map.strains({ mods: options.mods }), rate: info.rate };
      if (vs !== null) second = { mods: vsName, strains: map.strains({ mods: vs }), rate: map.info({ mods: vs }).rate };
    } catch (e) {
      if (!(e instanceof quorl.QuorlError)) throw e;
      primary = null;
      $("graph-body").hidden = true;
      $("graph-empty").hidden = false;
      $("graph-empty").textContent = `The strain graph cannot be drawn for this map: ${e.reason || e.message} (code ${e.code}).`;
    }
    if (primary) drawGraph(primary, second);

    const modsName = options.mods || "no mods";
    let said = `${mapName()} with ${modsName}` +
      (options.acc !== undefined ? `, ${options.acc}%` : "") +
      (options.misses ? `, ${options.misses} ${options.misses === 1 ? "miss" : "misses"}` : "") +
      `: ${d.stars.toFixed(2)} stars, ${perf.pp.toFixed(2)} pp.`;
    if (vsPerf) said += ` With ${vsName}: ${vsPerf.difficulty.stars.toFixed(2)} stars, ${vsPerf.pp.toFixed(2)} pp.`;
    // What the page shows elsewhere is said, but not shown twice.
    let after = "";
    if (target) after += ` ${$("target-answer").textContent}`;
    if (replay) after += ` Replay: ${$("replay-text").textContent}`;
    if (warning) after += ` ${warning}`;
    summary(said, modNote ? `${modNote} ` : "", after);
    modNote = "";
    // What was rated, so that a test can wait for the rating of what it typed.
    app.dataset.rated = JSON.stringify({ ...options, taiko: $("taiko").checked });
    setState("rated");
  }

  // The handle's messages as lines to show: warnings marked, map text in
  // them escaped and cut.
  function messages() {
    const list = map.messages || map.warnings.split("\n").filter(Boolean).map((text) => ({ text }));
    const lines = [];
    for (const { text } of list) {
      const [first, ...more] = text.replace(/\n$/, "").split("\n");
      const line = first.startsWith("W: ") ? `Warning: ${echo(first.slice(3))}` : echo(first);
      lines.push(more.length ? `${line} (${more.map((m) => echo(m)).join("; ")})` : line);
    }
    return lines;
  }

  // The lowest accuracy that reaches the pp target with the play's mods,
  // misses and combo, when the package can answer it: { target, perf,
  // reachable }, or null without a target.
  function ppTarget(options) {
    const reachable = typeof map.accuracyForPp === "function";
    $("target-box").hidden = !reachable;
    if (!reachable) return null;
    const target = numberField("target");
    if (target === undefined) return null;
    const { acc: _acc, ...rest } = options;
    try {
      const perf = map.accuracyForPp(target, rest);
      return { target, perf, reachable: perf.reachable !== false };
    } catch (e) {
      // Out of reach: the best play (all 300s) falls short.
      if (e instanceof quorl.QuorlError && e.code === -24) {
        return { target, perf: e.best || e.performance || null, reachable: false };
      }
      throw e;
    }
  }

  function showTarget(answer, options) {
    const out = $("target-answer");
    if (!answer) {
      out.textContent = "";
      return;
    }
    const play = `${answer.target} pp with ${options.mods || "no mods"}` +
      (options.misses ? ` and ${options.misses} ${options.misses === 1 ? "miss" : "misses"}` : "");
    const p = answer.perf;
    if (!answer.reachable) {
      out.replaceChildren(`${play} is out of reach`,
        ...(p ? [": the best play, with no 100s or 50s, gives ", number(p.pp, 2), " pp."] : ["."]));
      return;
    }
    const counts = [];
    if (p.n100) counts.push(`${p.n100} × 100`);
    if (p.n50) counts.push(`${p.n50} × 50`);
    out.replaceChildren(`For ${play} you need `, number(p.accuracy * 100, 2),
      `% (${counts.length ? counts.join(", ") : "no 100s or 50s"}), which gives `, number(p.pp, 2), " pp.");
  }

  function schedule() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(rate);
  }

  // -- the strain graph --------------------------------------------------

  function svg(name, attributes, parent) {
    const el = document.createElementNS(svgNs, name);
    for (const [k, v] of Object.entries(attributes)) el.setAttribute(k, String(v));
    if (parent) parent.appendChild(el);
    return el;
  }

  // A round step for about `count` ticks up to `top`.
  function niceStep(top, ticks) {
    const raw = top / ticks;
    const power = Math.pow(10, Math.floor(Math.log10(raw)));
    for (const m of [1, 2, 2.5, 5, 10]) if (m * power >= raw) return m * power;
    return 10 * power;
  }

  // The highest finite value: a crafted map's infinite strain must not
  // stretch the axis (or loop its ticks) without end.
  function peak(values) {
    let p = 0;
    for (const v of values) if (v > p && Number.isFinite(v)) p = v;
    return p;
  }

  // The section of `line` that holds map time `ms` (a value holds until
  // the next section starts).
  function sectionAt(line, ms) {
    let lo = 0;
    let hi = line.timeMs.length - 1;
    if (hi < 0 || ms < line.timeMs[0]) return -1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (line.timeMs[mid] <= ms) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  // The few hardest sections: the highest strains of any skill, at least
  // three sections apart.
  function hardest(skills, howMany) {
    const n = skills[0].line.timeMs.length;
    const top = [];
    for (let i = 0; i < n; ++i) {
      let best = 0;
      for (const s of skills) best = Math.max(best, s.line.strain[i]);
      top.push([best, i]);
    }
    top.sort((a, b) => b[0] - a[0] || a[1] - b[1]);
    const chosen = [];
    for (const [value, i] of top) {
      if (chosen.length === howMany || !(value > 0)) break;
      if (chosen.every((c) => Math.abs(c - i) >= 3)) chosen.push(i);
    }
    return chosen;
  }

  let lastGraph = null;
  let graphView = null; // what the cursor needs: scales, skills, sections
  let cursor = -1;

  // Aim and speed (or taiko's one strain) per 400 ms section over the
  // time as heard under the main setting; the second setting's lines at
  // the same places in the map, lighter.
  function drawGraph(primary, second) {
    lastGraph = [primary, second];
    const graph = $("graph");
    const title = $("graph-title");
    while (graph.lastChild !== title) graph.removeChild(graph.lastChild);
    const width = Math.max(300, Math.round(graph.clientWidth || 800));
    const height = 280;
    graph.setAttribute("viewBox", `0 0 ${width} ${height}`);
    graph.setAttribute("width", width);
    graph.setAttribute("height", height);
    const own = $("own-scale").checked;
    const taiko = !primary.strains.aim;
    const skillNames = taiko ? ["strain"] : ["aim", "speed"];
    const lineOf = (set, name) => (name === "aim" ? set.strains.aim : set.strains.speed);
    const skills = skillNames.map((name) => ({ name, line: lineOf(primary, name) }));
    const times = primary.strains.speed.timeMs;
    if (times.length === 0) {
      title.textContent = "Strain graph: the map has no sections to draw";
      graphView = null;
      return;
    }

    // The legend's entries, in rows that fit the width.
    const entries = skillNames.map((name) => [`line ${name}`, second ? `${name} (${primary.mods})` : name]);
    if (second) for (const name of skillNames) entries.push([`line ${name} second`, `${name} (${second.mods})`]);
    const placed = [];
    let lx = 46;
    let row = 0;
    for (const [cls, label] of entries) {
      const w = 34 + label.length * 7;
      if (lx + w > width && lx > 46) {
        lx = 46;
        ++row;
      }
      placed.push([cls, label, lx, 12 + 18 * row]);
      lx += w;
    }

    // Scales: one for every line by default, else one per skill (aim on
    // the left axis, speed on the right).
    const top = 38 + 18 * row;
    const bottom = height - 26;
    const left = 46;
    const right = width - (own && !taiko ? 46 : 12);
    const scaleOf = {};
    const allPeak = (names) => {
      let p = 0;
      for (const name of names) {
        p = Math.max(p, peak(lineOf(primary, name).strain));
        if (second) p = Math.max(p, peak(lineOf(second, name).strain));
      }
      return p;
    };
    const makeScale = (p) => {
      const step = niceStep(p > 0 ? p : 1, 4);
      return { step, max: Math.max(step, Math.ceil((p > 0 ? p : 1) / step) * step) };
    };
    if (own && !taiko) for (const name of skillNames) scaleOf[name] = makeScale(allPeak([name]));
    else {
      const shared = makeScale(allPeak(skillNames));
      for (const name of skillNames) scaleOf[name] = shared;
    }
    // Values beyond the axis (or not numbers) are drawn at its ends.
    const y = (name, v) => bottom - (bottom - top) * Math.min(1, Math.max(0, v / scaleOf[name].max || 0));

    // The picture ends where the last section of either setting ends.
    const lastEnd = (set) => {
      const t = set.strains.speed.timeMs;
      return t.length ? t[t.length - 1] + 400 * set.rate : 0;
    };
    const end = Math.max(lastEnd(primary), second ? lastEnd(second) : 0, 1) / primary.rate;
    const x = (mapMs) => left + (right - left) * (mapMs / primary.rate) / end;

    // Legend, inside the picture so that an exported one explains itself.
    for (const [cls, label, ex, ey] of placed) {
      svg("line", { class: cls, x1: ex, x2: ex + 22, y1: ey, y2: ey }, graph);
      const t = svg("text", { class: "legend-text", x: ex + 27, y: ey + 4 }, graph);
      t.textContent = label;
    }

    // Strain axis (or two), with values.
    const axis = (name, side) => {
      const s = scaleOf[name];
      const at = side === "left" ? left : right;
      svg("line", { class: "axis", x1: at, x2: at, y1: top, y2: bottom }, graph);
      for (let v = 0; v <= s.max + s.step / 1000; v += s.step) {
        const py = y(name, v);
        if (side === "left") svg("line", { class: "grid", x1: left, x2: right, y1: py, y2: py }, graph);
        const label = svg("text", {
          class: `tick${own && !taiko ? ` ${name}-text` : ""}`,
          x: side === "left" ? at - 5 : at + 5, y: py + 4, "text-anchor": side === "left" ? "end" : "start",
        }, graph);
        label.textContent = String(Math.round(v * 100) / 100);
      }
      const caption = svg("text", {
        class: `axis-title${own && !taiko ? ` ${name}-text` : ""}`,
        x: side === "left" ? 4 : width - 4, y: top - 8, "text-anchor": side === "left" ? "start" : "end",
      }, graph);
      caption.textContent = own && !taiko ? `${name} strain` : "strain";
    };
    axis(skillNames[0], "left");
    if (own && !taiko) axis("speed", "right");

    // Time axis: about one tick per 90 px, at a round number of seconds.
    const steps = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200];
    const wanted = end / 1000 / Math.max(1, (right - left) / 90);
    const step = (steps.find((s) => s >= wanted) || 1800) * 1000;
    svg("line", { class: "axis", x1: left, x2: right, y1: bottom, y2: bottom }, graph);
    for (let t = 0; t <= end; t += step) {
      const px = left + (right - left) * t / end;
      if (t > 0) svg("line", { class: "grid", x1: px, x2: px, y1: top, y2: bottom }, graph);
      const label = svg("text", { class: "tick", x: px, y: height - 8, "text-anchor": t === 0 ? "start" : "middle" }, graph);
      label.textContent = clock(t);
    }

    // The hardest sections, as numbered bands behind the lines.
    const marks = hardest(skills, 3);
    const sectionEnd = (i) => (i + 1 < times.length ? times[i + 1] : times[i] + 400 * primary.rate);
    marks.forEach((i, rank) => {
      const x0 = x(times[i]);
      const x1 = Math.min(right, Math.max(x0 + 3, x(sectionEnd(i))));
      svg("rect", { class: "hard", x: x0, y: top, width: x1 - x0, height: bottom - top, "data-section": i }, graph);
      const label = svg("text", { class: "hard-text", x: (x0 + x1) / 2, y: top + 12, "text-anchor": "middle" }, graph);
      label.textContent = String(rank + 1);
    });

    const polyline = (set, name, cls) => {
      const line = lineOf(set, name);
      const points = [];
      for (let i = 0; i < line.timeMs.length; ++i) {
        points.push(`${x(line.timeMs[i]).toFixed(1)},${y(name, line.strain[i]).toFixed(1)}`);
      }
      svg("polyline", { class: cls, points: points.join(" "), "data-count": line.timeMs.length, "data-mods": set.mods }, graph);
    };
    if (second) for (const name of skillNames) polyline(second, name, `line ${name} second`);
    for (const name of skillNames) polyline(primary, name, `line ${name}`);

    svg("g", { class: "cursor", id: "cursor" }, graph);
    graphView = { primary, second, skills, skillNames, times, x, y, left, right, top, bottom, end, lineOf, sectionEnd };

    title.textContent = `Strain graph of ${mapName()} over ${clock(end)}: ` +
      `${skillNames.join(" and ")} in ${times.length} sections of 400 ms` +
      (second ? `, with ${primary.mods} and ${second.mods}` : "") +
      (own && !taiko ? ", each skill on its own scale" : ", on one scale");

    const box = $("graph-box");
    box.setAttribute("aria-valuemax", String(times.length));
    const list = $("hardest");
    list.replaceChildren(...marks.map((i) => {
      const li = document.createElement("li");
      const button = document.createElement("button");
      button.type = "button";
      button.className = "link";
      button.dataset.section = String(i);
      button.textContent = clock(times[i] / primary.rate, true);
      li.append(button, " ", ...readoutParts(i, false));
      return li;
    }));
    if (marks.length === 0) list.replaceChildren(Object.assign(document.createElement("li"), { textContent: "no strain anywhere" }));
    moveCursor(cursor >= 0 && cursor < times.length ? cursor : -1);
  }

  // The values of section `i` as text pieces, each number with its value.
  function readoutParts(i, withSecond) {
    const v = graphView;
    const parts = [];
    for (const name of v.skillNames) {
      parts.push(`${parts.length ? ", " : ""}${name} `, number(v.lineOf(v.primary, name).strain[i], 2));
    }
    if (withSecond && v.second) {
      const mapMs = v.times[i];
      parts.push(`; with ${v.second.mods}`);
      for (const name of v.skillNames) {
        const line = v.lineOf(v.second, name);
        const j = sectionAt(line, mapMs);
        parts.push(`, ${name} `, j < 0 ? "–" : number(line.strain[j], 2));
      }
    }
    return parts;
  }

  function moveCursor(i) {
    const v = graphView;
    const box = $("graph-box");
    const group = $("cursor");
    if (!v || !group) return;
    group.replaceChildren();
    if (i < 0) {
      cursor = -1;
      $("readout").textContent = "Point at the graph, or focus it and use the arrow keys, to read a section.";
      box.setAttribute("aria-valuenow", "1");
      box.setAttribute("aria-valuetext", "no section chosen");
      return;
    }
    cursor = Math.max(0, Math.min(v.times.length - 1, i));
    const t = v.times[cursor];
    const px = v.x(t);
    svg("line", { class: "cursor-line", x1: px, x2: px, y1: v.top, y2: v.bottom }, group);
    for (const name of v.skillNames) {
      const value = v.lineOf(v.primary, name).strain[cursor];
      svg("circle", { class: `dot ${name}`, cx: px, cy: v.y(name, value), r: 4 }, group);
    }
    const from = clock(t / v.primary.rate, true);
    const to = clock(v.sectionEnd(cursor) / v.primary.rate, true);
    const head = `${from}–${to}, section ${cursor + 1} of ${v.times.length}: `;
    const readout = $("readout");
    readout.replaceChildren(head, ...readoutParts(cursor, true));
    readout.dataset.section = String(cursor);
    box.setAttribute("aria-valuenow", String(cursor + 1));
    box.setAttribute("aria-valuetext", readout.textContent);
  }

  function wireGraph() {
    const box = $("graph-box");
    const graph = $("graph");
    const pick = (e) => {
      const v = graphView;
      if (!v) return;
      const rect = graph.getBoundingClientRect();
      const px = (e.clientX - rect.left) * (graph.viewBox.baseVal.width / rect.width);
      if (px < v.left || px > v.right) return;
      const mapMs = ((px - v.left) / (v.right - v.left)) * v.end * v.primary.rate;
      moveCursor(Math.max(0, sectionAt(v.primary.strains.speed, mapMs)));
    };
    graph.addEventListener("pointermove", pick);
    graph.addEventListener("pointerdown", pick);
    box.addEventListener("keydown", (e) => {
      const v = graphView;
      if (!v) return;
      const n = v.times.length;
      const at = cursor < 0 ? -1 : cursor;
      const next = {
        ArrowRight: at + 1, ArrowUp: at + 1, ArrowLeft: Math.max(0, at - 1), ArrowDown: Math.max(0, at - 1),
        PageUp: at + 10, PageDown: Math.max(0, at - 10), Home: 0, End: n - 1,
      }[e.key];
      if (next === undefined) return;
      e.preventDefault();
      moveCursor(Math.min(n - 1, next));
    });
    $("hardest").addEventListener("click", (e) => {
      const button = e.target.closest("button[data-section]");
      if (!button) return;
      moveCursor(Number(button.dataset.section));
      box.focus();
    });
    $("own-scale").addEventListener("change", () => {
      writeHash();
      if (lastGraph) drawGraph(lastGraph[0], lastGraph[1]);
    });
    $("save-svg").addEventListener("click", () => {
      download(new Blob([exportSvg()], { type: "image/svg+xml" }), "svg");
    });
    $("save-png").addEventListener("click", () => {
      exportPng().then((blob) => download(blob, "png"), (e) => show($("play-error"), `Could not make the PNG: ${e.message}`));
    });
  }

  // -- export ------------------------------------------------------------

  // The graph as a standalone SVG: the page's colours written in, the
  // cursor left out.
  function exportSvg() {
    const graph = $("graph");
    const copy = graph.cloneNode(true);
    copy.removeAttribute("role");
    copy.removeAttribute("aria-labelledby");
    copy.removeAttribute("id");
    const cursorCopy = copy.querySelector(".cursor");
    if (cursorCopy) cursorCopy.remove();
    const css = getComputedStyle(graph);
    const c = (name) => css.getPropertyValue(name).trim();
    const style = document.createElementNS(svgNs, "style");
    style.textContent = [
      `text { font-family: system-ui, sans-serif; font-size: 12px; fill: ${c("--muted")}; }`,
      `.legend-text { fill: ${c("--text")}; }`,
      `.axis { stroke: ${c("--muted")}; stroke-width: 1; }`,
      `.grid { stroke: ${c("--line")}; stroke-width: 1; }`,
      `.hard { fill: ${c("--hard")}; }`,
      `.hard-text { fill: ${c("--text")}; font-weight: 600; }`,
      `.line { fill: none; stroke-width: 2; }`,
      `.aim { stroke: ${c("--aim")}; } .aim-text { fill: ${c("--aim")}; }`,
      `.speed, .strain { stroke: ${c("--speed")}; } .speed-text { fill: ${c("--speed")}; }`,
      ".speed { stroke-dasharray: 7 4; }",
      ".second { stroke-width: 1.5; stroke-opacity: 0.55; }",
      ".aim.second { stroke-dasharray: 2 3; } .speed.second { stroke-dasharray: 7 3 2 3; }",
    ].join("\n");
    // A caption below the graph says what it is, away from the page.
    const { width, height } = exportSize();
    copy.setAttribute("viewBox", `0 0 ${width} ${height}`);
    copy.setAttribute("height", height);
    const background = svg("rect", { width, height, fill: c("--panel") });
    copy.insertBefore(background, copy.firstChild);
    copy.insertBefore(style, copy.firstChild);
    const v = graphView;
    const caption = svg("text", { class: "legend-text", x: 8, y: height - 8 }, copy);
    caption.textContent = `${mapName()}, ${v ? v.primary.mods : "NM"}${v && v.second ? ` against ${v.second.mods}` : ""}: ` +
      `the highest strain of each 400 ms section, over the time as heard (quorl ${q.version})`;
    return `<?xml version="1.0" encoding="UTF-8"?>\n${new XMLSerializer().serializeToString(copy)}\n`;
  }

  function exportSize() {
    const vb = $("graph").viewBox.baseVal;
    return { width: vb.width, height: vb.height + 22 };
  }

  function exportPng() {
    const text = exportSvg();
    const vb = exportSize();
    const scale = 2;
    return new Promise((resolve, reject) => {
      const image = new Image();
      image.onload = () => {
        const canvas = document.createElement("canvas");
        canvas.width = vb.width * scale;
        canvas.height = vb.height * scale;
        const context = canvas.getContext("2d");
        context.scale(scale, scale);
        context.drawImage(image, 0, 0, vb.width, vb.height);
        canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("the browser made no image"))), "image/png");
      };
      image.onerror = () => reject(new Error("the browser could not draw the graph"));
      image.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(text)}`;
    });
  }

  function download(blob, extension) {
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    const mods = lastGraph ? lastGraph[0].mods : "NM";
    const base = `${mapName()} ${mods} strain`.replace(/[\\/:*?"<>|\x00-\x1f\x7f]+/g, "_").trim();
    a.download = `${base}.${extension}`;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 60000);
  }

  // -- files -------------------------------------------------------------

  // -- replays ----------------------------------------------------------

  let replay = null; // the dropped replay's header (the package's Replay)
  let replayName = "";
  let replayError = "";
  const modeNames = ["osu!standard", "osu!taiko", "osu!catch", "osu!mania"];

  function setReplay(name, data) {
    replayName = name;
    replay = null;
    replayError = "";
    if (!name) return;
    if (!q) {
      replayError = "The calculator is still loading: drop the replay again.";
      return;
    }
    try {
      replay = q.readReplay(data);
    } catch (e) {
      if (!(e instanceof quorl.QuorlError)) throw e;
      replayError = `Could not read ${echo(name)} as a replay: ${echo(e.message)} (code ${e.code}` +
        (Number.isFinite(e.offset) ? `, at byte ${e.offset})` : ")") + ".";
      return;
    }
    // A taiko replay plays its map as taiko; a standard one in its own mode.
    if (replay.mode === 0 || replay.mode === 1) $("taiko").checked = replay.mode === 1;
  }

  // The replay's play, rated on the map when it can be.
  function showReplay() {
    const box = $("replay-box");
    const text = $("replay-text");
    const note = $("replay-note");
    box.hidden = !replay && !replayError;
    note.textContent = "";
    if (replayError) text.textContent = replayError;
    if (!replay) return;
    const r = replay;
    const head = `${echo(r.player || "A player")} played ${r.modsStr || "no mods"}, ` +
      `${r.n300} / ${r.n100} / ${r.n50} / ${r.misses} (300/100/50/miss), ${r.combo}x` +
      (r.perfect ? " (a full combo)" : "");
    const when = r.timestamp instanceof Date && Number.isFinite(r.timestamp.getTime())
      ? `played on ${r.timestamp.toISOString().split("T")[0]}` : "played at a time the file does not say";
    note.textContent = `From ${echo(replayName)}, ${when}. ` +
      (r.beatmapMd5 ? `The replay names its map by MD5 ${r.beatmapMd5}; the page cannot check that (browsers have no MD5).`
        : "The replay does not name its map.");
    if (r.mode > 1) {
      text.textContent = `${head}. quorl does not rate ${modeNames[r.mode] || `mode ${r.mode}`} replays.`;
      return;
    }
    if (!map) {
      text.textContent = `${head}. Drop its map as well to rate it.`;
      return;
    }
    if (map.mode !== r.mode) {
      text.textContent = `${head}. It is an ${modeNames[r.mode]} replay, and the map is open as ${modeNames[map.mode]}.`;
      return;
    }
    let perf;
    let without = "";
    map.clearWarnings();
    try {
      perf = map.replayPerformance(r);
    } catch (e) {
      if (!(e instanceof quorl.QuorlError)) throw e;
      if (e.code !== q.C.E_UNKNOWN_MODS) {
        text.textContent = `${head}. quorl could not rate it: ${e.message} (code ${e.code}).`;
        return;
      }
      // Relax, Autopilot and the like: rated without them, and said so.
      perf = map.replayPerformance(r, { allowUnrated: true });
      without = ` Rated as ${q.formatMods(r.play.mods) || "no mods"}: quorl cannot rate the others.`;
    }
    text.replaceChildren(`${head}: `, number(perf.pp, 2), " pp, ", number(perf.difficulty.stars, 2), " stars.");
    note.textContent += without;
    // Without an MD5 to compare, the counts are the hint of another map.
    const judged = r.n300 + r.n100 + r.n50 + r.misses;
    const objects = count(perf.difficulty, "Objects");
    if (map.mode === 0 && judged !== objects) {
      note.textContent += ` Its ${judged} judgements do not match the map's ${objects} objects: it may be a replay of another map.`;
    }
    for (const line of messages()) note.textContent += ` ${line}.`;
  }

  // -- files -------------------------------------------------------------

  // Each choice of files gets a generation: a read that finishes after a
  // later choice is dropped, so a slow big file cannot replace a quick one.
  let generation = 0;

  // A map, a replay (.osr), or both. A replay alone is rated on the map
  // already open; a map alone drops the replay of the one before.
  function readFiles(list) {
    const files = Array.from(list || []);
    const isReplay = (f) => /\.osr$/i.test(f.name);
    const mapFile = files.find((f) => !isReplay(f));
    const replayFile = files.find(isReplay);
    if (!mapFile && !replayFile) return;
    const mine = ++generation;
    const chosen = [mapFile, replayFile].filter(Boolean);
    $("status").textContent = `Reading ${chosen.map((f) => echo(f.name)).join(" and ")}…`;
    Promise.all([mapFile, replayFile].map((f) => f && f.arrayBuffer())).then(([mapBuffer, replayBuffer]) => {
      if (mine !== generation) return;
      if (replayFile) setReplay(replayFile.name, new Uint8Array(replayBuffer));
      else setReplay("", null);
      if (mapFile) {
        fileName = mapFile.name;
        bytes = new Uint8Array(mapBuffer);
      }
      open();
    }, (e) => {
      if (mine !== generation) return;
      if (mapFile) {
        fileName = mapFile.name;
        bytes = null;
      }
      open();
      show($("error"), `Could not read ${chosen.map((f) => echo(f.name)).join(" and ")}: ${e.message}`);
      setState("error");
    });
  }

  function wire() {
    $("file").addEventListener("change", (e) => readFiles(e.target.files));
    const drop = $("drop");
    drop.addEventListener("dragover", (e) => {
      e.preventDefault();
      drop.classList.add("over");
    });
    drop.addEventListener("dragleave", () => drop.classList.remove("over"));
    drop.addEventListener("drop", (e) => {
      e.preventDefault();
      drop.classList.remove("over");
      readFiles(e.dataTransfer.files);
    });
    // A file dropped beside the zone is read too, not opened by the browser.
    window.addEventListener("dragover", (e) => e.preventDefault());
    window.addEventListener("drop", (e) => {
      e.preventDefault();
      if (e.dataTransfer) readFiles(e.dataTransfer.files);
    });

    // Mods that cannot go together: choosing one clears the other, and
    // says so.
    const exclusive = { EZ: ["HR"], HR: ["EZ"], DT: ["HT"], NC: ["HT"], HT: ["DT", "NC"] };
    const names = Object.fromEntries(modInputs().map((input) => [input.value, input.getAttribute("aria-label").replace(/^\w+: /, "")]));
    form.addEventListener("change", (e) => {
      if (e.target.name === "mod") {
        const cleared = [];
        if (e.target.checked) {
          for (const other of exclusive[e.target.value] || []) {
            const input = form.querySelector(`input[name="mod"][value="${other}"]`);
            if (input.checked) cleared.push(other);
            input.checked = false;
          }
        }
        modNote = cleared.length
          ? `${cleared.map((m) => `${m} (${names[m]})`).join(" and ")} turned off: ` +
            `${cleared.length > 1 ? "they do" : "it does"} not go with ${e.target.value}.`
          : "";
        show($("mod-note"), modNote);
      }
      if (e.target.id === "taiko") {
        writeHash();
        open();
      } else schedule();
    });
    form.addEventListener("input", schedule);
    $("target").addEventListener("input", schedule);
    form.addEventListener("submit", (e) => e.preventDefault());
    window.addEventListener("resize", () => {
      if (lastGraph) drawGraph(lastGraph[0], lastGraph[1]);
    });
    window.addEventListener("hashchange", () => {
      const modeChanged = readHash();
      if (modeChanged) open();
      else schedule();
    });
    wireGraph();
  }

  readHash();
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
