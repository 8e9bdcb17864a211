// The phone page of Larkwire Server: the open reports and the modules, live from the event
// stream. It signs in with a pairing code; the server keeps the token in an HttpOnly cookie,
// so this script never sees it. Every request carries the page's header, without which the
// server takes no cookie for a change.
'use strict';

(() => {
  const PAGE_HEADER = 'X-Larkwire-Page';
  const REPORT_LIMIT = 1000;
  const CHECK_INTERVAL_MS = 15000;
  const RETRY_MS = 2000;
  // Without an event after a command, the lists are read again after this long.
  const EVENT_GRACE_MS = 5000;

  const $ = (id) => document.getElementById(id);
  const state = {
    info: null,
    reports: [],
    modules: [],
    source: null,
    connected: false,
    reloading: null,
    reloadAgain: false,
    pending: new Map(), // report id -> what was asked
    tab: 'reports',
    checkTimer: null,
    retryTimer: null,
  };

  function api(path, options = {}) {
    const headers = { [PAGE_HEADER]: '1' };
    if (options.body !== undefined) headers['Content-Type'] = 'application/json';
    return fetch(path, {
      method: options.method || 'GET',
      headers,
      body: options.body === undefined ? undefined : JSON.stringify(options.body),
      credentials: 'same-origin',
      cache: 'no-store',
      redirect: 'error',
    });
  }

  async function errorText(response) {
    try {
      const body = await response.json();
      if (body && typeof body.error === 'string') return body.error;
    } catch (ignored) {
      // not JSON: the status says it
    }
    return `Der Server antwortete mit ${response.status}`;
  }

  // "2027-01-02T00:04:59+01:00" as the program shows it: "02.01.2027 00:04:59", in the
  // server's own time.
  function timeText(iso) {
    const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})/.exec(iso || '');
    return m ? `${m[3]}.${m[2]}.${m[1]} ${m[4]}:${m[5]}:${m[6]}` : '';
  }

  function voltageText(vdd) {
    if (typeof vdd !== 'number' || vdd < 0) return 'unbekannt';
    return `${String(Math.round(vdd * 1000) / 1000).replace('.', ',')} V`;
  }

  const VOLTAGE_STATES = {
    1: 'in Ordnung',
    2: 'niedrig',
    3: 'außerhalb des Bereichs',
    4: 'Bereich unbekannt',
  };

  const MODULE_STATES = {
    overdue: { text: 'überfällig', rank: 0 },
    offline: { text: 'offline', rank: 1 },
    'low-voltage': { text: 'Spannung niedrig', rank: 2 },
    'voltage-out-of-range': { text: 'Spannung außerhalb', rank: 3 },
    ok: { text: 'in Ordnung', rank: 9 },
  };

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function canOperate() {
    return state.info && (state.info.role === 'bedienen' || state.info.role === 'verwalten');
  }

  function show(view) {
    $('signin').hidden = view !== 'signin';
    $('app').hidden = view !== 'app';
  }

  function setConnected(connected) {
    state.connected = connected;
    $('lost').hidden = connected;
    $('status').textContent = connected ? 'verbunden' : 'getrennt';
    $('status').className = connected ? 'status on' : 'status off';
    document.body.classList.toggle('offline', !connected);
  }

  function selectTab(tab) {
    state.tab = tab;
    for (const name of ['reports', 'modules']) {
      const selected = name === tab;
      $(`tab-${name}`).setAttribute('aria-selected', String(selected));
      $(name).classList.toggle('current', selected);
    }
  }

  function reportCard(report) {
    const card = element('li', 'card report');
    card.dataset.id = report.id;
    const head = element('div', 'head');
    head.append(element('strong', 'module', report.moduleName || `Modul ${report.module}`));
    head.append(element('span', 'time', timeText(report.received)));
    card.append(head);
    if (report.location) card.append(element('div', 'where', report.location));
    card.append(element('p', 'message', report.message || '(ohne Text)'));
    const voltageState = VOLTAGE_STATES[report.voltageState] || VOLTAGE_STATES[4];
    card.append(element('div', `voltage v${report.voltageState || 4}`,
      `Spannung ${voltageText(report.vdd)} · ${voltageState}`));
    const actions = element('div', 'actions');
    const done = element('button', 'primary done', 'Erledigt');
    done.type = 'button';
    done.addEventListener('click', () => command(report.id, 'done'));
    const hide = element('button', 'hide', 'Ausblenden');
    hide.type = 'button';
    hide.addEventListener('click', () => command(report.id, 'hide'));
    const asked = state.pending.get(report.id);
    if (asked) {
      card.classList.add('pending');
      done.disabled = true;
      hide.disabled = true;
      actions.append(element('span', 'working',
        asked === 'done' ? 'wird erledigt …' : 'wird ausgeblendet …'));
    } else if (!canOperate()) {
      done.disabled = true;
      hide.disabled = true;
    }
    actions.prepend(done, hide);
    card.append(actions);
    return card;
  }

  function moduleCard(module) {
    const known = MODULE_STATES[module.state] || MODULE_STATES.ok;
    const card = element('li', `card module state-${module.state || 'ok'}`);
    card.dataset.serial = String(module.serial);
    const head = element('div', 'head');
    head.append(element('strong', 'module', module.name || module.id));
    head.append(element('span', 'badge', known.text));
    card.append(head);
    if (module.location) card.append(element('div', 'where', module.location));
    const open = module.open ?? module.openReports ?? 0;
    const facts = [];
    if (module.last) {
      facts.push(`zuletzt ${timeText(module.last.received)}`);
      facts.push(voltageText(module.last.vdd));
    } else {
      facts.push('noch keine Meldung');
    }
    facts.push(open === 1 ? '1 offene Meldung' : `${open} offene Meldungen`);
    // Each fact on one line: the breaks fall between them.
    card.append(element('div', 'facts', facts.map((f) => f.replace(/ /g, '\u00a0')).join(' · ')));
    return card;
  }

  // Cards are made once for what they show and kept: a new report costs one card, not all.
  const cards = new Map(); // report id -> { key, node }
  function cardOf(report) {
    const key = JSON.stringify([report.moduleName, report.location, report.received,
      report.message, report.vdd, report.voltageState, state.pending.get(report.id) || '',
      canOperate()]);
    const kept = cards.get(report.id);
    if (kept && kept.key === key) return kept.node;
    const node = reportCard(report);
    cards.set(report.id, { key, node });
    return node;
  }

  function render() {
    const open = state.reports.filter((r) => r.state === 'open' && !r.hidden);
    const list = $('report-list');
    const nodes = open.map(cardOf);
    const shown = new Set(open.map((r) => r.id));
    for (const id of [...cards.keys()]) if (!shown.has(id)) cards.delete(id);
    // Only what changed is touched: a card in its place stays where it is.
    nodes.forEach((node, index) => {
      if (list.children[index] !== node) list.insertBefore(node, list.children[index] || null);
    });
    while (list.children.length > nodes.length) list.lastElementChild.remove();
    $('no-reports').hidden = open.length > 0;
    $('count-reports').textContent = String(open.length);
    $('read-only').hidden = canOperate();

    const modules = [...state.modules].sort((a, b) => {
      const ra = (MODULE_STATES[a.state] || MODULE_STATES.ok).rank;
      const rb = (MODULE_STATES[b.state] || MODULE_STATES.ok).rank;
      return ra - rb || String(a.name || a.id).localeCompare(String(b.name || b.id), 'de');
    });
    $('module-list').replaceChildren(...modules.map(moduleCard));
    $('no-modules').hidden = modules.length > 0;
    const attention = modules.filter((m) => m.state && m.state !== 'ok').length;
    $('count-attention').textContent = String(attention);
    $('count-attention').hidden = attention === 0;
    document.title = open.length ? `(${open.length}) Larkwire Server` : 'Larkwire Server';
    document.body.dataset.shown = String(open.length);
  }

  async function load() {
    const [reports, modules] = await Promise.all([
      api(`/api/v1/reports?state=open&limit=${REPORT_LIMIT}`),
      api('/api/v1/modules'),
    ]);
    if (reports.status === 401 || modules.status === 401) {
      signedOut();
      return;
    }
    if (!reports.ok) throw new Error(await errorText(reports));
    if (!modules.ok) throw new Error(await errorText(modules));
    state.reports = await reports.json();
    state.modules = await modules.json();
    // What was asked and is no longer open is through.
    for (const id of [...state.pending.keys()]) {
      if (!state.reports.some((r) => r.id === id && r.state === 'open' && !r.hidden)) {
        state.pending.delete(id);
      }
    }
    render();
  }

  // One read at a time; what comes meanwhile is read once more afterwards.
  function reload() {
    if (state.reloading) {
      state.reloadAgain = true;
      return state.reloading;
    }
    state.reloading = (async () => {
      try {
        do {
          state.reloadAgain = false;
          await load();
        } while (state.reloadAgain);
      } catch (error) {
        $('action-error').textContent = `Die Listen konnten nicht gelesen werden: ${error.message}`;
      } finally {
        state.reloading = null;
      }
    })();
    return state.reloading;
  }

  async function command(id, what) {
    if (state.pending.has(id)) return;
    state.pending.set(id, what);
    $('action-error').textContent = '';
    render();
    try {
      const action = what === 'done' ? 'erledigt' : 'ausblenden';
      const response = await api(`/m/meldungen/${encodeURIComponent(id)}/${action}`,
        { method: 'POST', body: {} });
      if (response.status === 401) {
        signedOut();
        return;
      }
      if (!response.ok) {
        state.pending.delete(id);
        $('action-error').textContent = await errorText(response);
        render();
        return;
      }
      // The list changes with the event the command brings; should it not come, read again.
      setTimeout(() => { if (state.pending.has(id)) reload(); }, EVENT_GRACE_MS);
    } catch (error) {
      state.pending.delete(id);
      $('action-error').textContent =
        'Der Server ist nicht erreichbar; die Meldung wurde nicht geändert.';
      render();
    }
  }

  // A module's open reports read anew, in place of those the list has of it; newest first,
  // the ones just read before others of the same second.
  async function refreshModule(serial) {
    const response = await api(`/api/v1/reports?state=open&module=${serial}&limit=${REPORT_LIMIT}`);
    if (response.status === 401) {
      signedOut();
      return;
    }
    if (response.status === 404) {
      state.reports = state.reports.filter((r) => r.module !== serial);
    } else if (response.ok) {
      const fresh = await response.json();
      const merged = [...fresh, ...state.reports.filter((r) => r.module !== serial)];
      state.reports = merged.sort((a, b) => Date.parse(b.received) - Date.parse(a.received));
    } else {
      reload();
      return;
    }
    render();
  }

  // The modules read anew; what comes meanwhile is read once more afterwards.
  let modulesReading = null;
  let modulesAgain = false;
  function refreshModules() {
    if (modulesReading) {
      modulesAgain = true;
      return;
    }
    modulesReading = (async () => {
      try {
        do {
          modulesAgain = false;
          const response = await api('/api/v1/modules');
          if (!response.ok) return;
          state.modules = await response.json();
          render();
        } while (modulesAgain);
      } catch (error) {
        // the next event or check reads them
      } finally {
        modulesReading = null;
      }
    })();
  }

  function parse(event) {
    try {
      return JSON.parse(event.data);
    } catch (error) {
      return null;
    }
  }

  // Each event changes what it names; the modules' states follow with their list.
  function onEvent(name, data) {
    if (!data) {
      reload();
      return;
    }
    const serial = data.module && data.module.serial;
    if (name === 'report-state' && data.report) {
      const report = data.report;
      if (report.state !== 'open' || report.hidden) {
        // Done or hidden: it leaves the list at once.
        state.reports = state.reports.filter((r) => r.id !== report.id);
        state.pending.delete(report.id);
        render();
      } else if (serial !== undefined) {
        refreshModule(serial).catch(() => reload());
      }
    } else if (name === 'report' && serial !== undefined) {
      refreshModule(serial).catch(() => reload());
    } else if (name === 'report-deleted' && serial !== undefined) {
      state.reports = state.reports.filter((r) => r.module !== serial || (!data.all && r.id !== data.id));
      render();
    } else if (name === 'module-deleted') {
      state.reports = state.reports.filter((r) => r.module !== data.serial);
      render();
    } else if (name === 'module' && serial !== undefined) {
      // A module's name or place: its reports show them.
      refreshModule(serial).catch(() => reload());
    }
    refreshModules();
  }

  const EVENTS = ['report', 'report-state', 'report-deleted', 'module', 'module-deleted',
    'settings'];

  function closeStream() {
    if (state.source) {
      state.source.close();
      state.source = null;
    }
  }

  function openStream() {
    closeStream();
    const instance = state.info ? `?instance=${encodeURIComponent(state.info.instance)}` : '';
    const source = new EventSource(`/api/v1/events${instance}`);
    state.source = source;
    source.addEventListener('open', () => {
      if (state.source !== source) return;
      const wasLost = !state.connected;
      setConnected(true);
      // Whatever happened while the stream was away is in the lists read now.
      if (wasLost) reload();
    });
    source.addEventListener('error', () => {
      if (state.source !== source) return;
      setConnected(false);
      // The browser tries again by itself, unless the server refused the stream.
      if (source.readyState === EventSource.CLOSED) {
        closeStream();
        state.retryTimer = setTimeout(check, RETRY_MS);
      }
    });
    for (const name of EVENTS) {
      source.addEventListener(name, (event) => {
        if (state.source === source) onEvent(name, parse(event));
      });
    }
    source.addEventListener('resync', async () => {
      // Another run of the program, or too far behind: everything anew.
      if (await readInfo()) {
        reload();
        openStream();
      }
    });
  }

  // The session: true when signed in; shows the sign-in otherwise.
  async function readInfo() {
    let response;
    try {
      response = await api('/api/v1/info');
    } catch (error) {
      setConnected(false);
      return false;
    }
    if (response.status === 401 || response.status === 403) {
      signedOut();
      return false;
    }
    if (!response.ok) {
      setConnected(false);
      return false;
    }
    state.info = await response.json();
    $('who').textContent = `Angemeldet als „${state.info.client}“ (${state.info.role})`;
    return true;
  }

  // Looks whether the page is signed in and its stream stands; while the server cannot be
  // reached, again every two seconds.
  async function check() {
    clearTimeout(state.retryTimer);
    if (!$('app').hidden && state.source && state.source.readyState === EventSource.OPEN) return;
    if (!(await readInfo())) {
      if (!state.connected) state.retryTimer = setTimeout(check, RETRY_MS);
      return;
    }
    show('app');
    if (!state.source || state.source.readyState === EventSource.CLOSED) openStream();
    reload();
  }

  function signedOut() {
    closeStream();
    state.info = null;
    state.reports = [];
    state.modules = [];
    state.pending.clear();
    setConnected(true);
    $('status').textContent = 'nicht angemeldet';
    $('status').className = 'status';
    show('signin');
    $('code').focus();
  }

  async function signIn(event) {
    event.preventDefault();
    const button = $('signin-button');
    button.disabled = true;
    $('signin-error').textContent = '';
    try {
      const response = await api('/m/anmelden', {
        method: 'POST',
        body: { code: $('code').value, name: $('device').value },
      });
      if (!response.ok) {
        $('signin-error').textContent = await errorText(response);
        return;
      }
      $('code').value = '';
      await check();
    } catch (error) {
      $('signin-error').textContent = 'Der Server ist nicht erreichbar.';
    } finally {
      button.disabled = false;
    }
  }

  async function signOut() {
    try {
      await api('/m/abmelden', { method: 'POST', body: {} });
    } finally {
      signedOut();
    }
  }

  function start() {
    // A code from the window's QR code: the part after "#" never reaches the server's log.
    const fromQr = /(?:^#|&)code=([^&]+)/.exec(window.location.hash);
    if (fromQr) {
      $('code').value = decodeURIComponent(fromQr[1]);
      history.replaceState(null, '', window.location.pathname);
    }
    $('signin-form').addEventListener('submit', signIn);
    $('signout').addEventListener('click', signOut);
    $('tab-reports').addEventListener('click', () => selectTab('reports'));
    $('tab-modules').addEventListener('click', () => selectTab('modules'));
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') check();
    });
    selectTab('reports');
    state.checkTimer = setInterval(check, CHECK_INTERVAL_MS);
    check();
  }

  start();
})();
