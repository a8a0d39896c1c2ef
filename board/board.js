// The line's board in the browser: polls /api/line and draws it, without
// a reload. Every text from the records goes in as text, never as markup.
'use strict';

(function () {
  const POLL_MS = 3000;
  const FETCH_TIMEOUT_MS = 10000;
  // A card as board.css lays it out, in em of the card: the cards are
  // scaled so that this fits each cell of the grid.
  const CARD_EM = {width: 18.5, height: 9.5};
  const FAILURES_SHOWN = 5;
  const STATE_WORDS = {not_started: 'not started', silent: 'silent', failing: 'failing', low_yield: 'low yield',
                       running: 'running', idle: 'idle'};
  const cards = new Map();   // station name -> its card's parts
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
    return 'hsl(' + Math.round((i * 360) / Math.max(n, 1)) + ', 60%, 55%)';
  }

  function yieldText(y) {
    return y === null || y === undefined ? '–' : y.toFixed(1) + '\u202f%';
  }

  // A yield figure, marked (colour and sign) when it is under the board's
  // warning.
  function showYield(node, y, warn) {
    node.textContent = yieldText(y);
    node.classList.toggle('low', y !== null && y !== undefined && y < warn);
  }

  function rem() {
    return parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
  }

  const haveCharts = typeof window.Chart === 'function';
  if (haveCharts) {
    Chart.defaults.color = '#c3ccd4';
    Chart.defaults.animation = false;
  }

  function figure(label, valueClass, extra) {
    const f = el('div', 'figure' + (extra ? ' ' + extra : ''));
    const v = el('span', 'value ' + valueClass, '–');
    f.appendChild(v);
    f.appendChild(el('span', 'label', label));
    return {box: f, value: v};
  }

  function makeCard(name) {
    const card = el('article', 'card');
    card.dataset.station = name;
    const head = el('div', 'head');
    head.appendChild(el('span', 'name', name));
    const state = el('span', 'state');
    const word = el('span', 'word');
    state.append(el('span', 'icon'), word);
    head.appendChild(state);
    // Today's units (by their first test here) and their first-pass yield.
    const figs = el('div', 'figures');
    const today = figure('units today', 'units-today');
    const first = figure('first-pass today', 'first-pass-today', 'first');
    figs.append(today.box, first.box);
    // What is wrong in words, or the pace of the last hour against its own
    // usual pace, with a bar.
    const detail = el('div', 'detail');
    const pace = el('div', 'pace');
    const fill = el('div', 'fill');
    const mark = el('div', 'mark');
    pace.append(fill, mark);
    const foot = el('div', 'foot');
    const fin = el('span', 'final-today');
    const since = el('span', 'since');
    foot.append(el('span', 'final', ''), since);
    foot.firstChild.append('final ', fin);
    card.append(head, figs, detail, pace, foot);
    return {card: card, state: state, word: word, today: today.value, first: first.value, fin: fin, detail: detail,
            pace: pace, fill: fill, mark: mark, since: since};
  }

  function paceText(s) {
    const units = s.last_hour.units;
    return s.usual_units_hour === null ? units + ' units in the last hour'
                                       : units + ' units/h · usual ' + s.usual_units_hour;
  }

  function drawPace(c, s) {
    const usual = s.usual_units_hour;
    const show = usual !== null && usual > 0 && s.state !== 'not_started' && s.state !== 'silent';
    c.pace.hidden = !show;
    if (!show) return;
    // The bar's end is a quarter past the usual pace; the mark is the usual.
    const full = usual * 1.25;
    c.fill.style.width = Math.min(100, (100 * s.last_hour.units) / full) + '%';
    c.fill.classList.toggle('slow', s.last_hour.units < 0.8 * usual);
    c.mark.style.left = (100 / 1.25) + '%';
  }

  // As many columns as give the cards the most room, their scale to fit.
  function layoutCards(n) {
    const box = document.getElementById('cards');
    const styles = getComputedStyle(box);
    const gap = parseFloat(styles.rowGap) || 0;
    const w = box.clientWidth, h = box.clientHeight, r = rem();
    let best = {cols: 1, rows: 1, k: 0};
    for (let cols = 1; cols <= Math.max(n, 1); ++cols) {
      const rows = Math.ceil(Math.max(n, 1) / cols);
      const cw = (w - gap * (cols - 1)) / cols, ch = (h - gap * (rows - 1)) / rows;
      const k = Math.min(cw / (CARD_EM.width * r), ch / (CARD_EM.height * r));
      if (k > best.k) best = {cols: cols, rows: rows, k: k};
    }
    box.style.setProperty('--cols', best.cols);
    box.style.setProperty('--rows', best.rows);
    let k = Math.max(0.3, Math.min(best.k, 1.8));
    box.style.setProperty('--k', k.toFixed(3));
    // The fonts decide at last: a card whose words need more room than the
    // estimate gets a smaller scale.
    let over = 1;
    box.querySelectorAll('.card').forEach(function (c) {
      over = Math.max(over, c.scrollHeight / Math.max(1, c.clientHeight));
      c.querySelectorAll('.figures, .head').forEach(function (row) {
        over = Math.max(over, row.scrollWidth / Math.max(1, row.clientWidth));
      });
    });
    if (over > 1) {
      k = Math.max(0.3, (k / over) * 0.98);
      box.style.setProperty('--k', k.toFixed(3));
    }
  }

  function drawStations(data) {
    const box = document.getElementById('cards');
    const none = document.getElementById('no-stations');
    none.hidden = data.stations.length > 0;
    none.textContent = 'No station has tested in the last ' + data.rules.stations_days +
      (data.rules.stations_days === 1 ? ' day.' : ' days.');
    const warn = data.rules.yield_warn;
    const seen = new Set();
    data.stations.forEach(function (s) {
      seen.add(s.name);
      let c = cards.get(s.name);
      if (!c) {
        c = makeCard(s.name);
        cards.set(s.name, c);
      }
      box.appendChild(c.card);   // in the snapshot's order: trouble first, then by name
      c.card.className = 'card ' + s.state;
      c.card.dataset.state = s.state;
      c.state.className = 'state ' + s.state;
      c.word.textContent = STATE_WORDS[s.state] || s.state;
      c.today.textContent = String(s.today.units);
      showYield(c.first, s.today.first_pass_yield, warn);
      c.fin.textContent = yieldText(s.today.final_yield);
      c.detail.textContent = s.state_text || (s.state === 'idle' ? 'line quiet' : paceText(s));
      c.since.textContent = s.last_test_text;
      drawPace(c, s);
      c.card.title = s.name + ' today: ' + s.today.units + ' units, ' + s.today.tests + ' tests, ' +
        s.today.retests + ' retests';
    });
    cards.forEach(function (c, name) {
      if (!seen.has(name)) {
        c.card.remove();
        cards.delete(name);
      }
    });
    layoutCards(data.stations.length);
  }

  function drawStates(data) {
    const list = document.getElementById('states');
    list.replaceChildren();
    data.states.forEach(function (s) {
      const chip = el('li', 'chip ' + s.state + (s.count ? '' : ' none'));
      chip.dataset.state = s.state;
      chip.append(el('span', 'icon'), el('strong', 'count', String(s.count)),
                  el('span', 'word', STATE_WORDS[s.state] || s.state));
      list.appendChild(chip);
    });
  }

  // The yield axis over the yields shown, so that 96 to 98 % is no flat line.
  function yieldRange(data) {
    const all = data.line.first_pass_yield.concat(data.line.final_yield).filter(function (y) {
      return y !== null && y !== undefined;
    });
    if (!all.length) return {min: 0, max: 100, step: 20};
    const lo = Math.min.apply(null, all), hi = Math.max.apply(null, all);
    const pad = Math.max(1, (hi - lo) * 0.15);
    // Ticks on round numbers.
    const span = hi - lo + 2 * pad;
    const step = span <= 6 ? 1 : span <= 15 ? 2 : span <= 40 ? 5 : 10;
    return {min: Math.max(0, Math.floor((lo - pad) / step) * step),
            max: Math.min(100, Math.ceil((hi + pad) / step) * step), step: step};
  }

  function drawLine(data) {
    if (!haveCharts) return;
    const n = data.line.stations.length;
    const sets = data.line.stations.map(function (s, i) {
      return {type: 'bar', label: s.name, data: s.units, backgroundColor: colour(i, n), stack: 'units', yAxisID: 'y', order: 2};
    });
    sets.push({type: 'line', label: 'first-pass %', data: data.line.first_pass_yield, borderColor: '#ffffff',
               backgroundColor: '#ffffff', borderWidth: 4, pointRadius: 4, yAxisID: 'yield', spanGaps: false, order: 1});
    sets.push({type: 'line', label: 'final %', data: data.line.final_yield, borderColor: '#f2c94c',
               backgroundColor: '#f2c94c', borderWidth: 4, pointRadius: 4, borderDash: [10, 5], yAxisID: 'yield',
               spanGaps: false, order: 1});
    const range = yieldRange(data);
    const size = Math.round(0.9 * rem());
    if (!lineChart) {
      lineChart = new Chart(document.getElementById('line-chart'), {
        data: {labels: data.line.hours, datasets: sets},
        options: {
          maintainAspectRatio: false,
          // The title names the two yields' lines; the stations' colours
          // are told by the tooltips.
          plugins: {legend: {display: false}},
          scales: {
            x: {stacked: true, ticks: {font: {size: size}, maxRotation: 0}},
            y: {stacked: true, beginAtZero: true, title: {display: true, text: 'units', font: {size: size}},
                ticks: {precision: 0, font: {size: size}}},
            yield: {position: 'right', min: range.min, max: range.max, title: {display: true, text: 'yield %', font: {size: size}},
                    ticks: {font: {size: size}, stepSize: range.step}, grid: {drawOnChartArea: false}}
          }
        }
      });
    } else {
      lineChart.data.labels = data.line.hours;
      lineChart.data.datasets = sets;
      lineChart.options.scales.yield.min = range.min;
      lineChart.options.scales.yield.max = range.max;
      lineChart.options.scales.yield.ticks.stepSize = range.step;
      lineChart.update('none');
    }
    document.getElementById('line-chart').dataset.yieldMin = range.min;
    document.getElementById('line-chart').dataset.yieldMax = range.max;
  }

  function drawFailures(data) {
    const body = document.querySelector('#failures tbody');
    body.replaceChildren();
    data.failures.slice(0, FAILURES_SHOWN).forEach(function (f) {
      const tr = el('tr');
      tr.appendChild(el('td', 'step', f.step));
      tr.appendChild(el('td', 'count', String(f.count)));
      tr.appendChild(el('td', '', f.stations.map(function (s) { return s.station + ' ' + s.count; }).join(', ')));
      body.appendChild(tr);
    });
    const more = data.failures.length - FAILURES_SHOWN;
    document.getElementById('more-failures').hidden = more <= 0;
    document.getElementById('more-failures').textContent =
      'and ' + more + (more === 1 ? ' step more' : ' steps more') + ' (/api/line)';
    document.getElementById('failures').hidden = data.failures.length === 0;
    document.getElementById('no-failures').hidden = data.failures.length > 0;
  }

  // The banner's words, and the words behind its "details" toggle.
  function showBanner(text, details) {
    const banner = document.getElementById('banner');
    const was = banner.hidden;
    document.getElementById('banner-text').textContent = text;
    document.getElementById('banner-more').textContent = details || '';
    document.getElementById('banner-details').hidden = !details;
    banner.hidden = !text;
    document.body.classList.toggle('stale', !!text);
    if (was !== banner.hidden && shown) layoutCards(shown.stations.length);   // the cards' room changed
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
    const warn = data.rules.yield_warn;
    document.getElementById('units-today').textContent = String(today.units);
    document.getElementById('tests-today').textContent = String(today.tests);
    showYield(document.getElementById('first-pass-today'), today.first_pass_yield, warn);
    showYield(document.getElementById('final-today'), today.final_yield, warn);
    document.getElementById('retests-today').textContent = String(today.retests);
    updateBanner();
    drawStates(data);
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

  // Finding a unit, over the board: the button or the key F opens it, Esc
  // or its button closes it.
  const find = document.getElementById('find');
  function openFind() {
    if (!find.open) find.showModal();
    document.getElementById('serial').focus();
  }
  document.getElementById('find-open').addEventListener('click', openFind);
  document.getElementById('find-close').addEventListener('click', function () { find.close(); });
  document.addEventListener('keydown', function (ev) {
    if (find.open || ev.ctrlKey || ev.altKey || ev.metaKey) return;
    if (ev.key === 'f' || ev.key === 'F' || ev.key === '/') {
      ev.preventDefault();
      openFind();
    }
  });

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

  window.addEventListener('resize', function () { if (shown) layoutCards(shown.stations.length); });
  // Counted on this screen's own clock, so that a board that stalls (or a
  // network that drops the polls) shows too.
  setInterval(updateBanner, 1000);
  poll();
})();
