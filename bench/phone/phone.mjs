// The phone page in Debian's Chromium against the headless program (bench/phone/run.sh):
//   1. the first load: the bytes of the page and of its data, and the time until 200 open
//      reports show, from the start of the navigation;
//   2. a report arriving (the module's GET sent) until it shows on an open page;
//   3. "Erledigt" clicked on one phone until the event reaches a second one, and until the
//      report has left that phone's list.
// Medians (and p90) over the rounds; every time is the wall clock of this machine.

import {
  Program, launchBrowser, newPhone, signIn, sleep, temporaryFolder, waitFor,
} from '../../tests/phone/harness.mjs';
import fs from 'node:fs';

const rounds = Number(process.argv[2] || 30);
const reports = Number(process.argv[3] || 200);

function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}
function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}
const ms = (value) => `${value.toFixed(1)} ms`;

// In every page: when the list first showed `reports` cards, when each message first showed,
// and when each event of the stream came, all as wall-clock milliseconds.
function instrument(expected) {
  window.__shown = {};
  window.__gone = {};
  window.__events = [];
  let present = new Set();
  const now = () => performance.timeOrigin + performance.now();
  new MutationObserver(() => {
    if (window.__full === undefined && document.body?.dataset.shown === String(expected)) {
      window.__full = performance.now();
    }
    const at = now();
    for (const node of document.querySelectorAll('#report-list .message')) {
      if (!(node.textContent in window.__shown)) window.__shown[node.textContent] = at;
    }
    const ids = new Set([...document.querySelectorAll('#report-list > li')].map((li) => li.dataset.id));
    for (const id of present) if (!ids.has(id) && !(id in window.__gone)) window.__gone[id] = at;
    present = ids;
  }).observe(document, { subtree: true, childList: true, attributes: true });
  const Original = window.EventSource;
  window.EventSource = class extends Original {
    constructor(...args) {
      super(...args);
      for (const name of ['report', 'report-state']) {
        this.addEventListener(name, (event) => {
          window.__events.push({ name, at: now(), data: event.data });
        });
      }
    }
  };
}

const dir = temporaryFolder();
const program = new Program(dir);
let browser;
try {
  await program.start();
  for (let n = 1; n <= reports; n += 1) {
    await program.report(`Meldung ${n}`, { device: String(4700 + (n % 20)), name: `Modul ${n % 20}` });
  }
  browser = await launchBrowser();

  // 1. The first load, signed in, with the reports waiting.
  const phone = await newPhone(browser);
  const page = await phone.newPage();
  await signIn(page, program);
  await page.addInitScript(instrument, reports);
  const bytes = new Map();
  page.on('response', async (response) => {
    const url = new URL(response.url());
    try {
      bytes.set(url.pathname + url.search, (await response.body()).length);
    } catch (error) {
      // the event stream has no end
    }
  });
  const loads = [];
  for (let round = 0; round < Math.min(rounds, 15); round += 1) {
    bytes.clear();
    await page.reload();
    try {
      await page.waitForFunction(() => window.__full !== undefined, null, { timeout: 30000 });
    } catch (error) {
      throw new Error(`${error.message}; shown: ${await page.evaluate(() => document.body.dataset.shown)}`);
    }
    loads.push(await page.evaluate(() => window.__full));
  }
  await sleep(200);
  const pageBytes = [...bytes].filter(([p]) => p.startsWith('/m/')).reduce((s, [, b]) => s + b, 0);
  const dataBytes = [...bytes].filter(([p]) => p.startsWith('/api/')).reduce((s, [, b]) => s + b, 0);
  console.log('Erster Aufruf mit', reports, 'offenen Meldungen:');
  for (const [path, size] of bytes) console.log(`  ${path}: ${size} Bytes`);
  console.log(`  Seite (HTML, JS, CSS, Bild): ${pageBytes} Bytes; Daten (API): ${dataBytes} Bytes`);
  console.log(`  bis ${reports} Meldungen zu sehen sind: Median ${ms(median(loads))}, `
    + `p90 ${ms(quantile(loads, 0.9))} (${loads.length} Aufrufe)`);

  // 2. A report arriving while the page is open.
  const arrivals = [];
  const answered = [];
  const evented = [];
  for (let round = 0; round < rounds; round += 1) {
    const message = `Neu ${round}`;
    const sent = performance.timeOrigin + performance.now();
    await program.report(message);
    answered.push(performance.timeOrigin + performance.now() - sent);
    const shown = await waitFor(message, () => page.evaluate((m) => window.__shown[m], message));
    const event = await page.evaluate((m) => window.__events.find((e) => e.name === 'report'
      && e.data.includes(`"message":"${m}"`)), message);
    arrivals.push(shown - sent);
    if (event) evented.push(event.at - sent);
    await sleep(50);
  }
  console.log(`Meldung gesendet bis sichtbar: Median ${ms(median(arrivals))}, `
    + `p90 ${ms(quantile(arrivals, 0.9))} (${arrivals.length} Meldungen; davon bis zur Antwort 200 `
    + `an das Modul ${ms(median(answered))}, bis das Ereignis auf der Seite ist `
    + `${ms(median(evented))})`);

  // 3. "Erledigt" on one phone, seen on a second one.
  const second = await (await newPhone(browser)).newPage();
  await signIn(second, program, 'Zweites Telefon');
  await second.addInitScript(instrument, -1);
  await second.reload();
  await second.locator('#report-list > li').first().waitFor();
  const toEvent = [];
  const toGone = [];
  for (let round = 0; round < rounds; round += 1) {
    const card = page.locator('#report-list > li').first();
    const id = await card.getAttribute('data-id');
    const before = await second.evaluate(() => window.__events.length);
    const clicked = await card.locator('button.done').evaluate((button) => {
      const at = performance.timeOrigin + performance.now();
      button.click();
      return at;
    });
    const event = await waitFor('the event', () => second.evaluate(({ from, report }) => window
      .__events.slice(from).find((e) => e.name === 'report-state' && e.data.includes(`"${report}"`)),
    { from: before, report: id }));
    toEvent.push(event.at - clicked);
    const gone = await waitFor('gone', () => second.evaluate((report) => window.__gone[report], id));
    toGone.push(gone - clicked);
    await page.waitForFunction((report) => !document.querySelector(`[data-id="${report}"]`), id);
  }
  console.log(`„Erledigt“ bis zum Ereignis beim zweiten Telefon: Median ${ms(median(toEvent))}, `
    + `p90 ${ms(quantile(toEvent, 0.9))}; bis die Meldung dort fort ist: Median `
    + `${ms(median(toGone))} (${toEvent.length} Meldungen)`);
} finally {
  if (browser) await browser.close();
  await program.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
