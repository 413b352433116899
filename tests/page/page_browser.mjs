// Opens ofdm-report's page in headless Chromium (the system's, driven by
// puppeteer-core) and checks what a reader sees: no console error, no failed
// or outside request, every picture decoded, every section and chart drawn,
// a hover on the long spectrum reading a value. Saves a screenshot of every
// section.
// Usage: node page_browser.mjs PAGE.html ARTEFACT_DIR [CHROMIUM]
// Exits 0 when every check holds, 1 otherwise.
import { createRequire } from 'node:module';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [pagePath, artefacts, chromium = '/usr/bin/chromium'] = process.argv.slice(2);
// puppeteer-core lives in the build tree's node_modules, found through
// NODE_PATH (set by the calling script).
const require = createRequire(path.join(process.env.NODE_PATH || '.', 'noop.js'));
const puppeteer = require('puppeteer-core');

const failures = [];
const fail = (what) => failures.push(what);
mkdirSync(artefacts, { recursive: true });

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  // Root in a container has no user namespace for the sandbox.
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run'],
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 900 });
  page.on('console', (m) => { if (m.type() === 'error') fail('console error: ' + m.text()); });
  page.on('pageerror', (e) => fail('script error: ' + e.message));
  page.on('requestfailed', (r) => fail('failed request: ' + r.url() + ' ' + (r.failure()?.errorText ?? '')));
  const pageUrl = pathToFileURL(path.resolve(pagePath)).href;
  page.on('request', (r) => {
    const url = r.url();
    if (url !== pageUrl && !url.startsWith('data:')) fail('request outside the page: ' + url);
  });

  await page.goto(pageUrl, { waitUntil: 'load' });
  await page.waitForFunction(() => window.reportPageChartsMs !== undefined, { timeout: 10000 })
    .catch(() => fail('the chart script did not finish'));

  const timing = await page.evaluate(() => ({
    firstPaint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? null,
    charts: window.reportPageChartsMs ?? null,
    firstSection: window.reportPageSectionsMs?.[0] ?? null,
  }));
  console.log(`first contentful paint: ${timing.firstPaint?.toFixed(0)} ms; first section drawn by ` +
    `${timing.firstSection?.toFixed(0)} ms; every section drawn by ${timing.charts?.toFixed(0)} ms`);

  const pictures = await page.$$eval('img', (imgs) => imgs.map((i) => ({
    alt: i.alt, complete: i.complete, width: i.naturalWidth, height: i.naturalHeight })));
  if (pictures.length === 0) fail('no picture on the page');
  for (const p of pictures) {
    if (!p.complete || p.width === 0 || p.height === 0) fail(`picture not decoded: ${p.alt}`);
  }

  const charts = await page.$$eval('.chart[data-kind]', (els) => els.map((e) => ({
    id: e.id, drawn: e.getAttribute('data-drawn') === '1', canvas: !!e.querySelector('canvas') })));
  if (charts.length === 0) fail('no chart on the page');
  for (const c of charts) {
    if (!c.drawn || !c.canvas) fail(`chart not drawn: ${c.id}`);
  }

  const undrawn = await page.$$eval('section.recording', (els) =>
    els.filter((e) => e.getAttribute('data-drawn') !== '1').map((e) => e.id));
  for (const id of undrawn) fail(`section not drawn: ${id}`);

  const spectra = await page.$$('.chart[data-kind="spectrum"]');
  if (spectra.length === 0) fail('no spectrum chart');
  for (const chart of spectra) {
    await chart.scrollIntoView();
    const over = await chart.$('.u-over');
    const box = over && (await over.boundingBox());
    if (!box) { fail('the spectrum chart has no plot area'); continue; }
    await page.mouse.move(box.x + box.width * 0.4, box.y + box.height / 2);
    const text = await chart.$eval('.readout', (e) => e.textContent);
    if (!/\d+(\.\d+)? Hz: \d/.test(text)) fail(`hover on the spectrum shows no value: "${text}"`);
    else console.log('hover: ' + text);
  }

  const sections = await page.$$('section.recording');
  if (sections.length === 0) fail('no section');
  for (let i = 0; i < sections.length; ++i) {
    const file = path.join(artefacts, `section-${i + 1}.png`);
    await sections[i].screenshot({ path: file });
  }
  console.log(`${pictures.length} pictures, ${charts.length} charts, ${sections.length} sections; ` +
    `screenshots in ${artefacts}`);
} finally {
  await browser.close();
}
for (const f of failures) console.error('FAIL: ' + f);
process.exit(failures.length === 0 ? 0 : 1);
