// The line's board in the browser: polls /api/line and draws it, without
// a reload. Every text from the records goes in as text, never as markup.
'use strict';

(function () {
  const POLL_MS = 3000;
  const FETCH_TIMEOUT_MS = 10000;
  const cards = new Map();   // station name -> {card, parts, chart}
  let lineChart = null;
  // What the page shows, and how fresh it is: the banner comes up when the
  // figures are older than three of the board's refreshes, whatever the
  // reason (the records server, the board, the network, this screen).
  let shown = null;                   // the last answer of /api/line
  let freshAt = performance.now();    // when a snapshot the page had not shown came
  let fetchError = '';                // why the last poll got no answer

  function el(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function colour(i, n) {
    return 'hsl(' + Math.round((i * 360) / Math.max(n, 1)) + ', 65%, 55%)';
  }

  function yieldText(y) {
    return y === null || y === undefined ? '–' : y.toFixed(1) + '\u202f%';
  }

  const haveCharts = typeof window.Chart === 'function';
  if (haveCharts) {
    Chart.defaults.color = '#a9b4bf';
    Chart.defaults.font.size = 14;
    Chart.defaults.animation = false;
  }

  function figure(label) {
    const f = el('div', 'figure');
    const v = el('span', 'value', '–');
    f.appendChild(v);
    f.appendChild(el('span', 'label', label));
    return {box: f, value: v};
  }

  function makeCard(name) {
    const card = el('article', 'card');
    card.dataset.station = name;
    const top = el('div', 'top');
    top.appendChild(el('span', 'name', name));
    const state = el('span', 'state');
    top.appendChild(state);
    card.appendChild(top);
    // Today's units (by their first test here) with their first-pass and
    // final yield; its pace, in tests, beneath the chart of its tests.
    const figs = el('div', 'figures');
    const today = figure('units today');
    const first = figure('first-pass');
    const fin = figure('final');
    today.value.classList.add('units-today');
    first.value.classList.add('first-pass-today');
    fin.value.classList.add('final-today');
    figs.append(today.box, first.box, fin.box);
    card.appendChild(figs);
    const box = el('div', 'mini');
    const canvas = el('canvas');
    canvas.setAttribute('aria-label', 'Tests per hour, last 8 hours');
    box.appendChild(canvas);
    card.appendChild(box);
    const last = el('div', 'last');
    const hour = el('span', 'tests-hour');
    const since = el('span');
    last.append(hour, ' tests/h · ', since);
    card.appendChild(last);
    let chart = null;
    if (haveCharts) {
      chart = new Chart(canvas, {
        type: 'bar',
        data: {labels: [], datasets: [{label: 'tests/h', data: [], backgroundColor: '#5a9bd4'}]},
        options: {
          maintainAspectRatio: false,
          plugins: {legend: {display: false}, tooltip: {enabled: true}},
          scales: {x: {ticks: {font: {size: 11}, maxRotation: 0}}, y: {beginAtZero: true, ticks: {precision: 0, font: {size: 11}}}}
        }
      });
    }
    return {card: card, state: state, hour: hour, today: today.value, first: first.value, fin: fin.value,
            since: since, chart: chart};
  }

  function drawStations(data) {
    const box = document.getElementById('cards');
    document.getElementById('no-stations').hidden = data.stations.length > 0;
    const seen = new Set();
    data.stations.forEach(function (s) {
      seen.add(s.name);
      let c = cards.get(s.name);
      if (!c) {
        c = makeCard(s.name);
        cards.set(s.name, c);
      }
      box.appendChild(c.card);   // keeps the order of the snapshot (by name)
      c.card.className = 'card ' + s.state;
      c.state.className = 'state ' + s.state;
      c.state.textContent = s.state;
      c.hour.textContent = String(s.tests_hour);
      c.today.textContent = String(s.today.units);
      c.first.textContent = yieldText(s.today.first_pass_yield);
      c.fin.textContent = yieldText(s.today.final_yield);
      c.since.textContent = s.last_unit_time ? 'last ' + s.last_unit_time : 'no test since yesterday';
      c.card.title = s.name + ' today: ' + s.today.units + ' units, ' + s.today.tests + ' tests, ' +
        s.today.retests + ' retests';
      if (c.chart) {
        c.chart.data.labels = data.station_hours;
        c.chart.data.datasets[0].data = s.hours;
        c.chart.update('none');
      }
    });
    cards.forEach(function (c, name) {
      if (!seen.has(name)) {
        if (c.chart) c.chart.destroy();
        c.card.remove();
        cards.delete(name);
      }
    });
    document.getElementById('legend').textContent =
      'silent: no test for more than ' + data.silent_after_min + ' min while the others test units';
  }

  function drawLine(data) {
    if (!haveCharts) return;
    const n = data.line.stations.length;
    const sets = data.line.stations.map(function (s, i) {
      return {type: 'bar', label: s.name, data: s.units, backgroundColor: colour(i, n), stack: 'units', yAxisID: 'y', order: 2};
    });
    sets.push({type: 'line', label: 'first-pass %', data: data.line.first_pass_yield, borderColor: '#ffffff',
               backgroundColor: '#ffffff', borderWidth: 3, yAxisID: 'yield', spanGaps: false, order: 1});
    sets.push({type: 'line', label: 'final %', data: data.line.final_yield, borderColor: '#f2c94c',
               backgroundColor: '#f2c94c', borderWidth: 3, borderDash: [8, 4], yAxisID: 'yield', spanGaps: false, order: 1});
    if (!lineChart) {
      lineChart = new Chart(document.getElementById('line-chart'), {
        data: {labels: data.line.hours, datasets: sets},
        options: {
          maintainAspectRatio: false,
          plugins: {legend: {position: 'right', labels: {boxWidth: 14}}},
          scales: {
            x: {stacked: true},
            y: {stacked: true, beginAtZero: true, title: {display: true, text: 'units (first test)'}, ticks: {precision: 0}},
            yield: {position: 'right', min: 0, max: 100, title: {display: true, text: 'yield %'}, grid: {drawOnChartArea: false}}
          }
        }
      });
    } else {
      lineChart.data.labels = data.line.hours;
      lineChart.data.datasets = sets;
      lineChart.update('none');
    }
  }

  function drawFailures(data) {
    const body = document.querySelector('#failures tbody');
    body.replaceChildren();
    data.failures.forEach(function (f, i) {
      const tr = el('tr');
      tr.appendChild(el('td', '', String(i + 1)));
      tr.appendChild(el('td', 'step', f.step));
      tr.appendChild(el('td', 'count', String(f.count)));
      tr.appendChild(el('td', '', f.stations.map(function (s) { return s.station + ' ' + s.count; }).join(', ')));
      body.appendChild(tr);
    });
    document.getElementById('failures').hidden = data.failures.length === 0;
    document.getElementById('no-failures').hidden = data.failures.length > 0;
  }

  // The banner's words, and the words behind its "details" toggle.
  function showBanner(text, details) {
    document.getElementById('banner-text').textContent = text;
    document.getElementById('banner-more').textContent = details || '';
    document.getElementById('banner-details').hidden = !details;
    document.getElementById('banner').hidden = !text;
    document.body.classList.toggle('stale', !!text);
  }

  function ageWords(ms) {
    const s = Math.floor(ms / 1000);
    if (s < 60) return s + ' s';
    const m = Math.floor(s / 60);
    return m < 60 ? m + ' min' : Math.floor(m / 60) + ' h' + (m % 60 ? ' ' + (m % 60) + ' min' : '');
  }

  function updateBanner() {
    const refreshMs = 1000 * ((shown && shown.refresh_s) || 5);
    const age = performance.now() - freshAt;
    const figures = shown && shown.snapshot_time ? ' — figures of ' + shown.snapshot_time + ' shown (stale)' : '';
    if (age > 3 * refreshMs && (fetchError || !shown || !shown.stale)) {
      showBanner('no new figures for ' + ageWords(age) + (fetchError ? ': the board does not answer' : '') + figures,
                 fetchError);
    } else if (shown && shown.stale) {
      showBanner(shown.server.text + figures, shown.server.details);
    } else {
      showBanner('', '');
    }
  }

  function draw(data) {
    if (!shown || data.snapshot !== shown.snapshot) freshAt = performance.now();
    shown = data;
    fetchError = '';
    document.getElementById('snapshot-time').textContent = data.snapshot_time || '–';
    const today = data.line.today;
    document.getElementById('units-today').textContent = String(today.units);
    document.getElementById('tests-today').textContent = String(today.tests);
    document.getElementById('first-pass-today').textContent = yieldText(today.first_pass_yield);
    document.getElementById('final-today').textContent = yieldText(today.final_yield);
    document.getElementById('retests-today').textContent = String(today.retests);
    updateBanner();
    drawStations(data);
    drawLine(data);
    drawFailures(data);
    document.body.dataset.snapshot = data.snapshot || '';
  }

  function poll() {
    const abort = new AbortController();
    const timer = setTimeout(function () { abort.abort(); }, FETCH_TIMEOUT_MS);
    fetch('api/line', {cache: 'no-store', signal: abort.signal})
      .then(function (r) {
        if (!r.ok) throw new Error('HTTP ' + r.status);
        return r.json();
      })
      .then(draw)
      .catch(function (e) {
        fetchError = e.name === 'AbortError' ? 'no answer within ' + FETCH_TIMEOUT_MS / 1000 + ' s' : e.message;
        updateBanner();
      })
      .finally(function () {
        clearTimeout(timer);
        setTimeout(poll, POLL_MS);
      });
  }

  document.getElementById('search').addEventListener('submit', function (ev) {
    ev.preventDefault();
    const key = document.getElementById('serial').value.trim();
    const state = document.getElementById('search-state');
    const results = document.getElementById('search-results');
    results.replaceChildren();
    if (!key) return;
    let path;
    try {
      path = 'api/unit/' + encodeURIComponent(key);
    } catch (e) {
      state.textContent = 'cannot look up ' + key + ': it is not text';
      return;
    }
    state.textContent = 'looking up ' + key + ' …';
    fetch(path, {cache: 'no-store'})
      .then(function (r) {
        return r.json().then(function (body) { return {status: r.status, body: body}; });
      })
      .then(function (a) {
        if (a.status === 404) {
          state.textContent = 'no records of ' + key;
        } else if (a.status !== 200) {
          state.textContent = 'cannot look up ' + key + ': ' + (a.body.error || 'HTTP ' + a.status);
        } else {
          state.textContent = a.body.found + (a.body.found === 1 ? ' record of ' : ' records of ') + key;
          a.body.records.forEach(function (rec) {
            results.appendChild(el('pre', 'record', rec.text));
          });
        }
      })
      .catch(function (e) { state.textContent = 'cannot look up ' + key + ': ' + e.message; });
  });

  // Counted on this screen's own clock, so that a board that stalls (or a
  // network that drops the polls) shows too.
  setInterval(updateBanner, 1000);
  poll();
})();
