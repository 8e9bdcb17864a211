// The phone page in Debian's Chromium, against the real headless program:
//   node browser.mjs <case>
// anmelden-liste-erledigt  signing in with a code, the lists, "Erledigt" and "Ausblenden" seen
//                          by a second phone
// meldung-live             a report arriving while the page is open
// verbindung-weg           the program ends and comes back: the page says so, and goes on
// link-aus-mail            the link of a real mail: GET changes nothing, the button does, once
// bildschirmfotos          the page at 360 × 740 and 1280 × 800, as PNG files to look at

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import {
  MailServer, Program, launchBrowser, newPhone, run, signIn, temporaryFolder, waitFor,
} from './harness.mjs';

// The program on a fresh folder; ended (and its output shown on failure) afterwards.
async function startProgram(context, options = {}) {
  const dir = temporaryFolder();
  let mail = null;
  if (options.mail) {
    mail = new MailServer(dir);
    await mail.start();
    context.defer(() => mail.stop());
  }
  const program = new Program(dir, { ...options, mail });
  if (options.fixture !== undefined) program.writeFixture(options.fixture);
  context.defer(async (failed) => {
    await program.stop();
    if (failed) console.error(`Ausgabe des Programms:\n${program.output()}`);
    fs.rmSync(dir, { recursive: true, force: true });
  });
  await program.start();
  return { program, mail };
}

async function startBrowser(context) {
  const browser = await launchBrowser();
  context.defer(() => browser.close());
  return browser;
}

const cards = (page) => page.locator('#report-list > li');
const card = (page, message) => page.locator('#report-list > li', { hasText: message });
const messages = (page) => page.locator('#report-list > li .message').allTextContents();

async function openReports(program) {
  return (await program.reports()).filter((r) => r.state === 'open' && !r.hidden)
    .map((r) => r.message);
}

const scenarios = {
  async 'anmelden-liste-erledigt'(context) {
    const { program } = await startProgram(context, { fixture: 0 });
    await program.report('Wasser im Keller', { vdd: '3.24' });
    await program.report('Tür offen', { device: '4712', name: 'Tor', vdd: '3.05' });
    await program.report('Rauch erkannt', { device: '4715', name: 'Küche', vdd: '3.22' });
    const browser = await startBrowser(context);

    const phone = await newPhone(browser);
    const page = await phone.newPage();
    await page.goto(`${program.base}/m/`);
    // A wrong code: the page says so and stays at the sign-in.
    await page.fill('#code', 'ZZZZZZZZ');
    await page.click('#signin-button');
    await page.locator('#signin-error', { hasText: 'Kopplungscode ist falsch' }).waitFor();
    assert.equal(await page.locator('#app').isVisible(), false);
    await page.fill('#code', program.pairingCode());
    await page.fill('#device', 'Annas Telefon');
    await page.click('#signin-button');
    await page.locator('#app').waitFor({ state: 'visible' });

    // The token lives in the cookie only, out of the script's reach.
    const [cookie] = (await phone.cookies()).filter((c) => c.name === '__Host-larkwire');
    assert.ok(cookie, 'the sign-in cookie is set');
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.secure, true);
    assert.equal(cookie.sameSite, 'Strict');
    assert.equal(cookie.path, '/');
    assert.equal(await page.evaluate(() => document.cookie), '');

    // Newest first, with module, time, message and voltage.
    await waitFor('three reports', async () => (await cards(page).count()) === 3);
    assert.deepEqual(await messages(page), ['Rauch erkannt', 'Tür offen', 'Wasser im Keller']);
    const tor = card(page, 'Tür offen');
    assert.equal(await tor.locator('.module').textContent(), 'Tor');
    assert.match(await tor.locator('.time').textContent(), /^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d$/);
    assert.equal(await tor.locator('.voltage').textContent(), 'Spannung 3,05 V · niedrig');
    assert.equal(await page.locator('#count-reports').textContent(), '3');
    assert.match(await page.locator('#who').textContent(), /Annas Telefon.*bedienen/);

    // The modules and what needs attention: overdue first, then low voltage.
    await page.click('#tab-modules');
    const modules = page.locator('#module-list > li');
    await modules.first().waitFor();
    const names = await modules.locator('.module').allTextContents();
    assert.equal(names[0], 'Garage');
    assert.equal(await modules.first().locator('.badge').textContent(), 'überfällig');
    const badgeOf = (name) => modules.filter({
      has: page.locator('.module', { hasText: new RegExp(`^${name}$`) }),
    }).locator('.badge').textContent();
    assert.equal(await badgeOf('Tor'), 'Spannung niedrig');
    assert.equal(await badgeOf('Pumpe'), 'Spannung niedrig');
    assert.equal(await badgeOf('Keller'), 'in Ordnung');
    await page.click('#tab-reports');

    // A second phone sees what the first one does.
    const second = await (await newPhone(browser)).newPage();
    await signIn(second, program, 'Bernds Telefon');
    await waitFor('the second phone lists them', async () => (await cards(second).count()) === 3);

    await card(page, 'Tür offen').locator('button.done').click();
    await waitFor('done on the first phone', async () => (await cards(page).count()) === 2);
    await waitFor('done on the second phone', async () => (await cards(second).count()) === 2);
    assert.deepEqual(await messages(second), ['Rauch erkannt', 'Wasser im Keller']);
    const done = await program.reportWith('Tür offen');
    assert.equal(done.state, 'done');

    await card(second, 'Wasser im Keller').locator('button.hide').click();
    await waitFor('hidden on both', async () => (await cards(page).count()) === 1
      && (await cards(second).count()) === 1);
    const hidden = await program.reportWith('Wasser im Keller');
    assert.equal(hidden.hidden, true);
    assert.equal(hidden.state, 'open');
    assert.deepEqual(await openReports(program), ['Rauch erkannt']);

    // Signed out, the phone's token is gone: the sign-in shows again after a reload.
    await page.click('#signout');
    await page.locator('#signin').waitFor({ state: 'visible' });
    await page.reload();
    await page.locator('#signin').waitFor({ state: 'visible' });
  },

  async 'meldung-live'(context) {
    const { program } = await startProgram(context);
    await program.report('Erste Meldung');
    const browser = await startBrowser(context);
    const page = await (await newPhone(browser)).newPage();
    await signIn(page, program);
    await waitFor('the first report', async () => (await cards(page).count()) === 1);
    const loads = [];
    page.on('load', () => loads.push(Date.now()));

    await program.report('Wasser im Keller');
    await card(page, 'Wasser im Keller').waitFor({ timeout: 10000 });
    assert.deepEqual(await messages(page), ['Wasser im Keller', 'Erste Meldung']);
    assert.equal(await page.locator('#count-reports').textContent(), '2');
    assert.deepEqual(loads, [], 'the page was not loaded again');
    assert.equal(await page.locator('#lost').isVisible(), false);
    assert.equal(await page.title(), '(2) Larkwire Server');
  },

  async 'verbindung-weg'(context) {
    const { program } = await startProgram(context);
    await program.report('Vorher');
    const browser = await startBrowser(context);
    const page = await (await newPhone(browser)).newPage();
    await signIn(page, program);
    await waitFor('the report', async () => (await cards(page).count()) === 1);
    assert.equal(await page.locator('#status').textContent(), 'verbunden');

    await program.stop('SIGKILL');
    await page.locator('#lost').waitFor({ state: 'visible', timeout: 15000 });
    assert.match(await page.locator('#lost').textContent(), /Verbindung zum Server verloren/);
    assert.equal(await page.locator('#status').textContent(), 'getrennt');
    // What the page showed stays while it is away.
    assert.deepEqual(await messages(page), ['Vorher']);

    await program.start();
    await page.locator('#lost').waitFor({ state: 'hidden', timeout: 20000 });
    assert.equal(await page.locator('#status').textContent(), 'verbunden');
    // Still signed in, and live again: a report after the restart shows.
    await program.report('Nachher');
    await card(page, 'Nachher').waitFor({ timeout: 10000 });
    assert.deepEqual(await messages(page), ['Nachher', 'Vorher']);
  },

  async 'link-aus-mail'(context) {
    const { program, mail } = await startProgram(context, { mail: true, ackLinks: true });
    await program.report('Wasser im Keller');
    await program.report('Tür offen', { device: '4712', name: 'Tor' });
    const [first, second] = await waitFor('two mails', () => {
      const received = mail.received();
      return received.length >= 2 ? received : null;
    });
    const linkOf = (received) => {
      const match = /\n\nAls erledigt markieren: (https:\/\/\S+)\n$/.exec(received.text);
      assert.ok(match, received.text);
      return match[1];
    };
    const byText = (text) => (first.text.includes(text) ? first : second);
    const link = linkOf(byText('Wasser im Keller'));
    const other = linkOf(byText('Tür offen'));

    const browser = await startBrowser(context);
    const phone = await newPhone(browser);
    const page = await phone.newPage();
    // Opening it shows the report and a button, and changes nothing.
    await page.goto(link);
    assert.equal(await page.locator('h1').textContent(), 'Meldung als erledigt markieren?');
    assert.match(await page.locator('.report').textContent(), /Wasser im Keller/);
    assert.match(await page.locator('.report h2').textContent(), /Keller/);
    await page.reload();
    assert.equal((await program.reportWith('Wasser im Keller')).state, 'open');
    assert.equal((await phone.cookies()).length, 0, 'a link signs nobody in');

    await page.click('#confirm');
    await page.locator('h1', { hasText: 'Meldung erledigt' }).waitFor();
    assert.equal((await program.reportWith('Wasser im Keller')).state, 'done');
    assert.equal((await program.reportWith('Tür offen')).state, 'open');

    // Used: it says so.
    await page.goto(link);
    assert.equal(await page.locator('h1').textContent(), 'Link bereits verwendet');
    assert.match(await page.locator('main').textContent(), /Es wurde nichts geändert/);

    // A link of another report with one character changed is unknown.
    const last = other.at(-1) === 'A' ? 'B' : 'A';
    await page.goto(other.slice(0, -1) + last);
    assert.equal(await page.locator('h1').textContent(), 'Link unbekannt');
    assert.equal((await program.reportWith('Tür offen')).state, 'open');
  },

  async bildschirmfotos(context) {
    const { program } = await startProgram(context, { fixture: 0, mail: true, ackLinks: true });
    await program.report('Wasser im Keller: Sensor 2 meldet Feuchtigkeit am Boden', { vdd: '3.24' });
    await program.report('Tür offen', { device: '4712', name: 'Tor Einfahrt Nord', vdd: '3.05' });
    await program.report('Rauch erkannt', { device: '4715', name: 'Küche', vdd: '3.5' });
    const folder = process.env.LARKWIRE_PHONE_SCREENSHOTS
      || path.join(process.cwd(), 'screenshots');
    fs.mkdirSync(folder, { recursive: true });
    const browser = await startBrowser(context);
    for (const [width, height] of [[360, 740], [1280, 800]]) {
      const phone = await newPhone(browser, { width, height });
      const page = await phone.newPage();
      await page.goto(`${program.base}/m/`);
      await page.locator('#signin').waitFor({ state: 'visible' });
      await page.screenshot({ path: path.join(folder, `anmelden-${width}x${height}.png`) });
      await page.fill('#code', program.pairingCode());
      await page.click('#signin-button');
      await waitFor('the reports', async () => (await cards(page).count()) === 3);
      // Readable at this width: nothing sticks out sideways.
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth
        - document.documentElement.clientWidth);
      assert.equal(overflow, 0, `${width} px: the page is wider than the screen`);
      await page.screenshot({ path: path.join(folder, `meldungen-${width}x${height}.png`) });
      if (width < 900) {
        await page.click('#tab-modules');
        await page.screenshot({ path: path.join(folder, `module-${width}x${height}.png`) });
        await program.stop('SIGKILL');
        await page.locator('#lost').waitFor({ state: 'visible', timeout: 15000 });
        await page.click('#tab-reports');
        await page.screenshot({ path: path.join(folder, `getrennt-${width}x${height}.png`) });
        await program.start();
        await page.locator('#lost').waitFor({ state: 'hidden', timeout: 20000 });
      }
      await phone.close();
    }
    const phone = await newPhone(browser);
    const page = await phone.newPage();
    const [received] = await waitFor('a mail', () => {
      const all = program.options.mail.received();
      return all.length ? all : null;
    });
    const link = /Als erledigt markieren: (\S+)/.exec(received.text)[1];
    await page.goto(link);
    await page.screenshot({ path: path.join(folder, 'link-360x740.png') });
    await page.click('#confirm');
    await page.locator('h1', { hasText: 'Meldung erledigt' }).waitFor();
    await page.screenshot({ path: path.join(folder, 'link-erledigt-360x740.png') });
    console.log(`Bildschirmfotos in ${folder}`);
  },
};

await run(scenarios);
