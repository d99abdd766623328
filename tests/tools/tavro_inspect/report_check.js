// Loads an HTML report in headless Chromium through the DevTools protocol
// (over a pipe: no port, no network), collects console errors, exceptions and
// log errors, measures the page and saves a full-page screenshot.
//   node report_check.js CHROMIUM PAGE.html SCREENSHOT.png PROFILE_DIR
// Prints one fact per line:
//   error <text>              (one per console error, exception or log error)
//   polylines <n0> <n1> <n2>  points of each score's polyline in the timeline
//   thumbs <k0> <k1> <k2>     thumbnails per score
//   image <w> <h>             natural size of every image once decoded
'use strict';
const {spawn} = require('child_process');
const fs = require('fs');
const {pathToFileURL} = require('url');

const [chrome, page, screenshot, profile] = process.argv.slice(2);
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile,
              '--remote-debugging-pipe', '--window-size=1050,900', 'about:blank'];
// Chromium's sandbox refuses to run as root.
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = spawn(chrome, args, {stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe']});
const toBrowser = browser.stdio[3], fromBrowser = browser.stdio[4];

const deadline = setTimeout(() => finish('timed out', 1), 60000);
let nextId = 0;
const pending = new Map();
const listeners = [];
let buffered = Buffer.alloc(0);
fromBrowser.on('data', (chunk) => {
  buffered = Buffer.concat([buffered, chunk]);
  for (let end; (end = buffered.indexOf(0)) >= 0;) {
    const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
    buffered = buffered.subarray(end + 1);
    if (message.id !== undefined && pending.has(message.id)) {
      const {resolve, reject} = pending.get(message.id);
      pending.delete(message.id);
      if (message.error) reject(new Error(message.error.message));
      else resolve(message.result);
    } else {
      for (const l of listeners) l(message);
    }
  }
});
browser.on('exit', (code) => finish('chromium exited (' + code + ')', 1));

function send(method, params = {}, sessionId = undefined) {
  const message = {id: ++nextId, method, params};
  if (sessionId) message.sessionId = sessionId;
  toBrowser.write(JSON.stringify(message) + '\0');
  return new Promise((resolve, reject) => pending.set(message.id, {resolve, reject}));
}

function event(predicate) {
  return new Promise((resolve) => listeners.push((m) => predicate(m) && resolve(m)));
}

let finished = false;
function finish(problem, status) {
  if (finished) return;
  finished = true;
  clearTimeout(deadline);
  if (problem) console.error('report_check: ' + problem);
  browser.removeAllListeners('exit');
  browser.kill();
  process.exit(status);
}

(async () => {
  const {targetId} = await send('Target.createTarget', {url: 'about:blank'});
  const {sessionId} = await send('Target.attachToTarget', {targetId, flatten: true});
  const errors = [];
  listeners.push((m) => {
    if (m.sessionId !== sessionId) return;
    if (m.method === 'Runtime.exceptionThrown') {
      errors.push('exception ' + m.params.exceptionDetails.text);
    } else if (m.method === 'Runtime.consoleAPICalled' && (m.params.type === 'error' || m.params.type === 'assert')) {
      errors.push('console ' + m.params.args.map((a) => a.value).join(' '));
    } else if (m.method === 'Log.entryAdded' && m.params.entry.level === 'error') {
      errors.push('log ' + m.params.entry.text);
    }
  });
  for (const domain of ['Page', 'Runtime', 'Log']) await send(domain + '.enable', {}, sessionId);
  const loaded = event((m) => m.sessionId === sessionId && m.method === 'Page.loadEventFired');
  await send('Page.navigate', {url: pathToFileURL(page).href}, sessionId);
  await loaded;
  const measure = `(async () => {
    const images = [...document.images];
    await Promise.all(images.map((i) => i.decode().catch(() => null)));
    return JSON.stringify({
      polylines: [...document.querySelectorAll('svg#timeline polyline.score')].map((p) => p.points.numberOfItems),
      thumbs: [...document.querySelectorAll('.thumbs')].map((d) => d.querySelectorAll('img').length),
      images: images.map((i) => [i.naturalWidth, i.naturalHeight]),
    });
  })()`;
  const evaluated = await send('Runtime.evaluate', {expression: measure, awaitPromise: true, returnByValue: true},
                               sessionId);
  if (evaluated.exceptionDetails) throw new Error('measuring the page failed: ' + evaluated.exceptionDetails.text);
  const facts = JSON.parse(evaluated.result.value);
  const metrics = await send('Page.getLayoutMetrics', {}, sessionId);
  const size = metrics.cssContentSize || metrics.contentSize;
  const shot = await send('Page.captureScreenshot', {
    format: 'png', captureBeyondViewport: true,
    clip: {x: 0, y: 0, width: Math.ceil(size.width), height: Math.ceil(size.height), scale: 1},
  }, sessionId);
  fs.writeFileSync(screenshot, Buffer.from(shot.data, 'base64'));
  const lines = errors.map((e) => 'error ' + e.replace(/\s+/g, ' '));
  lines.push('polylines ' + facts.polylines.join(' '));
  lines.push('thumbs ' + facts.thumbs.join(' '));
  for (const [w, h] of facts.images) lines.push('image ' + w + ' ' + h);
  process.stdout.write(lines.join('\n') + '\n', () => finish('', 0));
})().catch((e) => finish(e.message, 1));
