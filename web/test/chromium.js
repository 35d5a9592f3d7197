// Starting Debian's chromium headless for the tests and the benchmark.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

// CHROMIUM names the browser; otherwise the first of the usual names on PATH.
function findChromium() {
  const named = process.env.CHROMIUM || process.env.PUPPETEER_EXECUTABLE_PATH;
  if (named) return named;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch (e) { /* next */ }
    }
  }
  throw new Error('chromium is not on PATH (set CHROMIUM to its path; scripts/install-deps web installs it)');
}

// A browser with a profile of its own, removed again by close().
async function launch() {
  const puppeteer = require('puppeteer-core');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'rasweb-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--user-data-dir=' + profile,
  ];
  // Chromium's sandbox refuses to run as root.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: findChromium(), headless: true, args, defaultViewport: { width: 1100, height: 900 },
  });
  const close = async () => {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}

module.exports = { launch, findChromium };
