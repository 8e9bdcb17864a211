// What the browser tests and the page's benchmark share: the real headless program on a data
// folder of its own, the TLS mail server of the notification tests, Debian's Chromium driven
// by playwright-core, and the program's API seen through the owner's token.

import { execFileSync, spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const binaryDir = process.env.LARKWIRE_BINARY_DIR;
export const sourceDir = process.env.LARKWIRE_SOURCE_DIR;
const nodeModules = process.env.LARKWIRE_NODE_MODULES;

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function waitFor(what, test, timeoutMs = 20000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > until) throw new Error(`Zeit abgelaufen: ${what}`);
    await sleep(25);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function openssl(args) {
  execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// A CA and a certificate for 127.0.0.1 and localhost signed by it, as the C++ tests make them.
function makeCertificates(dir) {
  openssl(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', `${dir}/ca.key`, '-out', `${dir}/ca.pem`, '-days', '3', '-subj', '/CN=Larkwire-Test-CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  fs.writeFileSync(`${dir}/server.ext`, 'subjectAltName=DNS:localhost,IP:127.0.0.1\n'
    + 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n');
  openssl(['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', `${dir}/server.key`, '-out', `${dir}/server.csr`, '-subj', '/CN=localhost']);
  openssl(['x509', '-req', '-in', `${dir}/server.csr`, '-CA', `${dir}/ca.pem`, '-CAkey', `${dir}/ca.key`,
    '-CAcreateserial', '-days', '3', '-out', `${dir}/server.pem`, '-extfile', `${dir}/server.ext`]);
  return { ca: `${dir}/ca.pem`, cert: `${dir}/server.pem`, key: `${dir}/server.key` };
}

// tests/notify/smtp_server.py with TLS: every mail it takes is one JSON line of `out`.
export class MailServer {
  constructor(dir) {
    this.dir = dir;
    this.out = path.join(dir, 'mails.jsonl');
  }

  async start() {
    this.certificates = makeCertificates(this.dir);
    this.process = spawn('/usr/bin/python3', [path.join(sourceDir, 'tests/notify/smtp_server.py'),
      '--cert', this.certificates.cert, '--key', this.certificates.key, '--out', this.out],
    { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: this.process.stdout });
    this.port = await new Promise((resolve, reject) => {
      this.process.on('exit', (code) => reject(new Error(`smtp_server.py endete mit ${code}`)));
      lines.on('line', (line) => {
        const match = /^PORT (\d+)$/.exec(line);
        if (match) resolve(Number(match[1]));
      });
    });
  }

  received() {
    if (!fs.existsSync(this.out)) return [];
    return fs.readFileSync(this.out, 'utf8').split('\n').filter(Boolean).map((line) => {
      const record = JSON.parse(line);
      return { ...record, text: Buffer.from(record.body, 'base64').toString('utf8').replace(/\r\n/g, '\n') };
    });
  }

  stop() {
    if (this.process) this.process.stdin.end();
  }
}

// The headless program on a data folder of its own, with its operator port on a fixed port so
// that it comes back on the same address after a restart.
export class Program {
  constructor(dir, options = {}) {
    this.dir = dir;
    this.options = options;
    this.logFile = path.join(dir, 'program-output.txt');
  }

  async writeSettings() {
    this.port = await freePort();
    this.operatorPort = await freePort();
    const mail = this.options.mail;
    const lines = [
      '[General]', 'AutoBackup=0', 'NewModuleMailTo=anna@larkwire.test',
      '[WebServer]', `WebServerPort=${this.port}`,
    ];
    if (mail) {
      lines.push('[EMail]', 'Host=127.0.0.1', `Port=${mail.port}`, 'DeliverAdress=server@larkwire.test',
        `CAFile=${mail.certificates.ca}`);
    }
    lines.push('[Operator]', `Port=${this.operatorPort}`, `AckLinks=${this.options.ackLinks ? 1 : 0}`,
      `PublicAddress=https://127.0.0.1:${this.operatorPort}`);
    fs.writeFileSync(path.join(this.dir, 'Larkwire.ini'), `${lines.join('\r\n')}\r\n`);
  }

  // A port that was free a moment ago may be another test's by now: then new ones.
  async start() {
    for (let attempt = 0; attempt < 5; attempt += 1) {
      if (attempt > 0 || !this.port) await this.writeSettings();
      const local = path.join(this.dir, 'Operator.local');
      fs.rmSync(local, { force: true });
      const output = fs.openSync(this.logFile, 'a');
      this.process = spawn(path.join(binaryDir, 'larkwire-server'),
        ['--headless', path.join(this.dir, 'Larkwire.lkf')], {
          env: { ...process.env, LARKWIRE_DATA_DIR: this.dir, QT_QPA_PLATFORM: 'offscreen' },
          stdio: ['ignore', output, output],
        });
      fs.closeSync(output);
      let exited = false;
      this.process.on('exit', () => { exited = true; });
      try {
        const read = await waitFor('Operator.local', () => {
          if (exited) return 'exited';
          try {
            return JSON.parse(fs.readFileSync(local, 'utf8'));
          } catch (error) {
            return null;
          }
        }, 30000);
        if (read !== 'exited' && read.port === this.operatorPort) {
          this.local = read;
          this.fingerprint = read.fingerprint.replace(/^sha256:/, '');
          return;
        }
      } catch (error) {
        // tried again below
      }
      await this.stop('SIGKILL');
    }
    throw new Error(`Das Programm startete nicht:\n${fs.readFileSync(this.logFile, 'utf8')}`);
  }

  stop(signal = 'SIGTERM') {
    const child = this.process;
    if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
    return new Promise((resolve) => {
      child.once('exit', () => resolve());
      child.kill(signal);
    });
  }

  get base() {
    return `https://127.0.0.1:${this.operatorPort}`;
  }

  // One request to the operator port, the certificate pinned by its fingerprint.
  request(method, target, { token, body, headers = {} } = {}) {
    const url = new URL(target, this.base);
    return new Promise((resolve, reject) => {
      const request = https.request(url, {
        method,
        headers: {
          ...(token ? { Authorization: `Bearer ${token}` } : {}),
          ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}),
          ...headers,
        },
        // The program's own certificate is the one trusted, and only by its fingerprint:
        // the token goes nowhere else.
        ca: fs.readFileSync(path.join(this.dir, 'Operator.crt')),
        checkServerIdentity: (host, certificate) => (certificate.fingerprint256 === this.fingerprint
          ? undefined : new Error('Der Bedienzugang zeigt ein anderes Zertifikat')),
      }, (response) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8');
          let json = null;
          try { json = JSON.parse(text); } catch (error) { /* not JSON */ }
          resolve({ status: response.statusCode, headers: response.headers, text, json });
        });
      });
      request.on('error', reject);
      if (body !== undefined) request.write(typeof body === 'string' ? body : JSON.stringify(body));
      request.end();
    });
  }

  // The program's own view of its reports, through the owner's token.
  async reports() {
    const answer = await this.request('GET', '/api/v1/reports?state=all&limit=1000',
      { token: this.local.token });
    if (answer.status !== 200) throw new Error(`reports: ${answer.status} ${answer.text}`);
    return answer.json;
  }

  async reportWith(message) {
    return (await this.reports()).find((report) => report.message === message);
  }

  // A module's report to the module port, as a module sends it.
  report(message, { device = '4711', name = 'Keller', vdd = '3.24', hs = '1.4' } = {}) {
    const query = new URLSearchParams({
      deviceid: device, devicename: name, status: '2', vdd, wifi: '77', hsversion: hs, message,
    });
    return new Promise((resolve, reject) => {
      http.get({ host: '127.0.0.1', port: this.port, path: `/?${query}` }, (response) => {
        response.resume();
        response.on('end', () => (response.statusCode === 200 ? resolve()
          : reject(new Error(`Meldung: ${response.statusCode}`))));
      }).on('error', reject);
    });
  }

  // A pairing code, as the operator gets it on the machine of the program.
  pairingCode(role = 'bedienen') {
    const out = execFileSync(path.join(binaryDir, 'larkwire-server'),
      ['--data-dir', this.dir, 'pair', '--role', role], { encoding: 'utf8' });
    const match = /^Kopplungscode: (\S+)$/m.exec(out);
    if (!match) throw new Error(`Kein Kopplungscode: ${out}`);
    return match[1];
  }

  // The register the page is to show, written before the first start.
  writeFixture(reports = 0) {
    execFileSync(path.join(binaryDir, 'larkwire-phone-fixture'), [this.dir, String(reports)]);
  }

  output() {
    return fs.existsSync(this.logFile) ? fs.readFileSync(this.logFile, 'utf8') : '';
  }
}

export function temporaryFolder() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'larkwire-phone-'));
}

// The browser: Debian's Chromium (or the one LARKWIRE_CHROMIUM names), never a download.
export async function launchBrowser() {
  if (!nodeModules) throw new Error('LARKWIRE_NODE_MODULES ist nicht gesetzt');
  const require = createRequire(path.join(nodeModules, 'package.json'));
  let playwright;
  try {
    playwright = require('playwright-core');
  } catch (error) {
    throw new Error(`playwright-core fehlt in ${nodeModules}: ./test.sh installiert es `
      + `(npm ci in ${path.dirname(nodeModules)})`);
  }
  const executablePath = process.env.LARKWIRE_CHROMIUM || '/usr/bin/chromium';
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  // Chromium refuses to start as root without it; users are not root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return playwright.chromium.launch({ executablePath, headless: true, args });
}

// A browser profile of its own, like another phone; the program's certificate is self-signed.
export function newPhone(browser, viewport = { width: 360, height: 740 }) {
  return browser.newContext({
    ignoreHTTPSErrors: true,
    viewport,
    deviceScaleFactor: viewport.width < 500 ? 2 : 1,
    isMobile: viewport.width < 500,
    hasTouch: viewport.width < 500,
    locale: 'de-DE',
  });
}

// Signs a page in with a fresh pairing code, as an operator types it.
export async function signIn(page, program, name = 'Telefon') {
  await page.goto(`${program.base}/m/`);
  await page.locator('#signin').waitFor({ state: 'visible' });
  await page.fill('#code', program.pairingCode());
  await page.fill('#device', name);
  await page.click('#signin-button');
  await page.locator('#app').waitFor({ state: 'visible' });
}

// Runs the named scenario of `scenarios` (the first command-line argument) and exits.
export async function run(scenarios) {
  const name = process.argv[2];
  const scenario = scenarios[name];
  if (!scenario) {
    console.error(`Unbekannter Fall "${name}"; bekannt: ${Object.keys(scenarios).join(', ')}`);
    process.exit(64);
  }
  const cleanup = [];
  const context = { defer: (step) => cleanup.unshift(step) };
  let failed = false;
  try {
    await scenario(context);
    console.log(`${name}: bestanden`);
  } catch (error) {
    failed = true;
    console.error(`${name}: FEHLGESCHLAGEN\n${error.stack || error}`);
  }
  for (const step of cleanup) {
    try {
      await step(failed);
    } catch (error) {
      console.error(`Aufräumen: ${error.stack || error}`);
    }
  }
  process.exit(failed ? 1 : 0);
}
