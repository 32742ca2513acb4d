// The script and style sheet of the web view (serve.cpp): plain JavaScript and CSS, no build step.
#pragma once

namespace vorn::serve_assets {

// Holds the browser side of the web view as two string constants, a script and its style sheet.
// The script picks the list or the day page from body data-page, fills #main from the JSON API and
// sets data-ready once the first drawing is done. On a day page refresh() redraws when the
// answer's "updated" value differs from the last one, and puts that value into the picture
// addresses as ?v= so that a changed picture is fetched anew. Both lists must come newest first:
// days[at - 1] is the newer day, and soundings[0] is followed until another row is clicked.
inline constexpr const char* app_js = R"JS("use strict";
// The pages of vorn serve: the list of stations and days, and the page of one day, which asks
// /api/soundings every 10 s and redraws when the day's table changed.
(function () {
  const body = document.body;
  const main = document.getElementById("main");

  function el(tag, attrs, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v !== null && v !== undefined) e.setAttribute(k, v);
    }
    for (const c of children) e.append(c instanceof Node ? c : document.createTextNode(String(c)));
    return e;
  }
  async function getJSON(url) {
    const r = await fetch(url, { cache: "no-store" });
    if (!r.ok) throw new Error(url + ": HTTP " + r.status);
    return r.json();
  }
  function fixed(v, digits) {
    return v === null || v === undefined ? "" : Number(v).toFixed(digits);
  }
  function fail(e) {
    main.replaceChildren(el("p", { class: "error" }, "Cannot load the view: " + e.message));
  }
  // Counts the pictures of the page that finished loading (body data-pictures="loaded/all").
  function countPictures() {
    const imgs = Array.from(document.querySelectorAll("img[data-picture]"));
    const update = () => {
      const ok = imgs.filter((i) => i.complete && i.naturalWidth > 0).length;
      body.dataset.pictures = ok + "/" + imgs.length;
    };
    for (const i of imgs) {
      if (!i.complete) {
        i.addEventListener("load", update, { once: true });
        i.addEventListener("error", update, { once: true });
      }
    }
    update();
  }

  async function indexPage() {
    const stations = await getJSON("/api/stations");
    const list = el("ul", { class: "stations" });
    for (const s of stations) {
      const days = await getJSON("/api/days?station=" + encodeURIComponent(s.station));
      const dl = el("ul", { class: "days" });
      for (const d of days.days) dl.append(el("li", {}, el("a", { href: d.page }, d.day)));
      list.append(el("li", {}, el("h2", {}, s.station), dl));
    }
    main.replaceChildren(el("h1", {}, "Stations"),
      stations.length ? list : el("p", {}, "No day tables yet: vorn watch writes them as soundings arrive."));
  }

  async function dayPage() {
    const station = body.dataset.station, day = body.dataset.day;
    const q = "station=" + encodeURIComponent(station);
    const days = (await getJSON("/api/days?" + q)).days;
    const at = days.findIndex((d) => d.day === day);
    const here = days[at];
    const newer = at > 0 ? days[at - 1] : null, older = at + 1 < days.length ? days[at + 1] : null;
    const links = [el("a", { href: "/" }, "Stations")];
    if (older) links.push(el("a", { href: older.page, id: "older" }, "← " + older.day));
    if (newer) links.push(el("a", { href: newer.page, id: "newer" }, newer.day + " →"));
    const nav = el("nav", {}, ...links.flatMap((a, i) => (i ? [" · ", a] : [a])));
    const downloads = el("p", { class: "downloads" }, "Download: ",
      el("a", { href: here.csv, download: "" }, "CSV"),
      here.netcdf ? " · " : "", here.netcdf ? el("a", { href: here.netcdf, download: "" }, "netCDF") : "");
    const dayImg = el("img", { id: "day-picture", "data-picture": "", alt: "The day: plasma frequency against height and time, foF2 and hmF2" });
    const soundingImg = el("img", { id: "sounding-picture", "data-picture": "", alt: "The sounding: traces and profile" });
    const soundingTitle = el("h2", { id: "sounding-title" }, "");
    const count = el("span", { id: "count" }, "");
    const tbody = el("tbody", { id: "soundings" });
    const table = el("table", {},
      el("thead", {}, el("tr", {}, ...["Time (UT)", "Status", "foF2 (MHz)", "hmF2 (km)", "TEC (TECU)", "B0 (km)", "Trace fit (km)"].map((h) => el("th", {}, h)))),
      tbody);
    main.replaceChildren(nav, el("h1", {}, station + " · " + day, " ", count), downloads,
      el("section", { class: "day" }, dayImg),
      el("div", { class: "below" },
        el("section", { class: "table" }, table),
        el("section", { class: "sounding" }, soundingTitle, soundingImg)));

    let updated = null, chosen = null, followNewest = true;
    function show(s) {
      chosen = s.time;
      soundingTitle.textContent = "Sounding of " + s.time.substring(11, 19) + " UT" +
        (s.status === 2 ? "" : " (" + (s.status_text || "no profile") + ")");
      if (s.picture) soundingImg.src = s.picture + "?v=" + updated;
      else soundingImg.removeAttribute("src");
      for (const tr of tbody.children) tr.classList.toggle("chosen", tr.dataset.time === chosen);
      countPictures();
    }
    async function refresh() {
      const r = await getJSON("/api/soundings?" + q + "&from=" + day + "&to=" + day);
      if (r.updated === updated) return;
      updated = r.updated;
      count.textContent = "(" + r.soundings.length + " sounding" + (r.soundings.length === 1 ? "" : "s") + ")";
      if (here.picture) dayImg.src = here.picture + "?v=" + updated;
      tbody.replaceChildren(...r.soundings.map((s) => {
        const link = el("a", { href: s.picture || "#" }, s.time.substring(11, 19));
        link.addEventListener("click", (ev) => {
          ev.preventDefault();
          followNewest = s === r.soundings[0];
          show(s);
        });
        const status = s.status === 2 ? "profile" : (s.status_text || (s.status === null ? "" : "status " + s.status));
        return el("tr", { "data-time": s.time, class: s.status === 2 ? "" : "no-profile" },
          el("td", {}, link), el("td", { title: s.status_text || "" }, status),
          el("td", { class: "num" }, fixed(s.foF2_MHz, 2)), el("td", { class: "num" }, fixed(s.hmF2_km, 1)),
          el("td", { class: "num" }, fixed(s.TEC_TECU, 2)), el("td", { class: "num" }, fixed(s.B0_km, 1)),
          el("td", { class: "num" }, fixed(s.trace_fit_km, 1)));
      }));
      const pick = followNewest || !r.soundings.some((s) => s.time === chosen) ? r.soundings[0]
        : r.soundings.find((s) => s.time === chosen);
      if (pick) show(pick);
      countPictures();
    }
    await refresh();
    setInterval(() => refresh().catch(fail), 10000);
  }

  const page = body.dataset.page === "day" ? dayPage : indexPage;
  page().then(() => { body.dataset.ready = "1"; }).catch(fail);
})();
)JS";

// The selectors are tied to the ids, classes and tags that app_js creates, so a class renamed
// there loses its rule here. The two parts of .below stand side by side while 28em, 30em and the
// 1.5em gap fit, which is 59.5em, and wrap below each other on a narrower page. .table scrolls
// inside its own 40em, which is what the sticky th cells hold on to; their background keeps the
// rows from showing through. show() moves .chosen from row to row; it sets the background and
// .no-profile the text colour, so a row can carry both.
inline constexpr const char* style_css = R"CSS(
body { font-family: "DejaVu Sans", sans-serif; margin: 1em 2em; color: #111; background: #fafafa; }
nav { font-size: 0.95em; margin-bottom: 0.5em; }
a { color: #1a4fb8; }
h1 { font-size: 1.4em; margin: 0.3em 0; }
h1 span { font-size: 0.7em; font-weight: normal; color: #555; }
h2 { font-size: 1.1em; margin: 0.3em 0; }
.downloads { margin: 0.3em 0 0.8em; }
.day img { width: 100%; max-width: 1200px; background: #fff; border: 1px solid #ccc; }
.below { display: flex; flex-wrap: wrap; gap: 1.5em; align-items: flex-start; margin-top: 1em; }
.table { flex: 1 1 28em; max-height: 40em; overflow-y: auto; }
.sounding { flex: 1 1 30em; }
.sounding img { width: 100%; max-width: 900px; background: #fff; border: 1px solid #ccc; }
table { border-collapse: collapse; width: 100%; font-size: 0.92em; }
th, td { padding: 0.2em 0.6em; border-bottom: 1px solid #ddd; text-align: left; }
th { position: sticky; top: 0; background: #eee; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
tr.no-profile td { color: #777; }
tr.chosen td { background: #e3ecfb; }
.error { color: #a00; }
ul.stations > li { list-style: none; margin-bottom: 1em; }
ul.days { columns: 4 10em; }
)CSS";

}  // namespace vorn::serve_assets
