// The page in the engines besides Chromium, behind one small interface:
// Debian's firefox-esr, driven by puppeteer-core over WebDriver BiDi, and
// WebKitGTK's MiniBrowser (Safari's engine), driven by WebKitWebDriver
// through selenium-webdriver (under xvfb-run: it opens a real window).
// Each session has a downloads folder of its own, where the browser saves
// without asking.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

import puppeteer from 'puppeteer-core';
import webdriver from 'selenium-webdriver';

import { countViolations, watch, work } from './support.mjs';

const { Builder, By } = webdriver;

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

function downloadsFolder(under) {
    const folder = path.join(under, 'Downloads');
    fs.mkdirSync(folder, { recursive: true });
    return folder;
}

// `proxy` ("host:port"), where given, takes every http request, so that a
// made-up name can lead to the test's loopback server. With `env` (a
// display's), it opens a window there, as large as the screen.
async function firefox({ proxy, env } = {}) {
    const downloads = downloadsFolder(fs.mkdtempSync(path.join(work, 'firefox-')));
    const [proxyHost, proxyPort] = proxy?.split(':') ?? [];
    const browser = await puppeteer.launch({
        browser: 'firefox',
        executablePath: process.env.FIREFOX ?? '/usr/bin/firefox-esr',
        protocol: 'webDriverBiDi',
        headless: !env,
        ...(env && { env: { ...process.env, ...env }, args: ['--width=1280', '--height=800'], defaultViewport: null }),
        extraPrefsFirefox: {
            'browser.download.dir': downloads,
            'browser.download.folderList': 2,
            'browser.download.useDownloadDir': true,
            'browser.download.always_ask_before_handling_new_types': false,
            ...(proxy && { 'network.proxy.type': 1, 'network.proxy.http': proxyHost, 'network.proxy.http_port': Number(proxyPort) }),
        },
    });
    const page = await browser.newPage();
    const seen = watch(page);
    await page.evaluateOnNewDocument(countViolations);
    return {
        name: 'Firefox',
        downloads,
        seen,
        // What the engine can tell: every request, console error and policy violation.
        watchesEverything: true,
        open: (url) => page.goto(url),
        chooseFile: async (id, ...files) => (await page.$(`#${id}`)).uploadFile(...files),
        click: (id) => page.click(`#${id}`),
        evaluate: (body) => page.evaluate(`(() => { ${body} })()`),
        close: () => browser.close(),
    };
}

async function freePort() {
    const server = net.createServer().listen(0, '127.0.0.1');
    await new Promise((resolve) => server.once('listening', resolve));
    const { port } = server.address();
    await new Promise((resolve) => server.close(resolve));
    return port;
}

// A session of MiniBrowser's through a WebKitWebDriver of its own. Now and
// then, on a loaded machine, the driver starts no browser and its answer
// to the session request never comes: after SESSION_WAIT_MS that driver
// is killed and a fresh one started, which is said on stderr, at most
// SESSION_TRIES times. SIDEPATCH_WEBDRIVER_LOG names a file for the
// drivers' own words.
const SESSION_WAIT_MS = 30_000;
const SESSION_TRIES = 3;

async function webkitSession(env, proxy) {
    for (let tries = 1; ; ++tries) {
        const port = await freePort();
        const driverLog = fs.openSync(process.env.SIDEPATCH_WEBDRIVER_LOG ?? '/dev/null', 'a');
        const driverProcess = spawn(process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver', [`--port=${port}`], {
            env,
            stdio: ['ignore', driverLog, driverLog],
        });
        fs.closeSync(driverLog);
        const connecting = connect(port, proxy);
        // Given up on, it fails once its driver is gone.
        connecting.catch(() => {});
        let timer;
        const unanswered = new Promise((resolve) => (timer = setTimeout(resolve, SESSION_WAIT_MS, null)));
        let driver;
        try {
            driver = await Promise.race([connecting, unanswered]);
        } catch (error) {
            driverProcess.kill();
            throw error;
        } finally {
            clearTimeout(timer);
        }
        if (driver) {
            return { driver, driverProcess };
        }
        driverProcess.kill();
        if (tries === SESSION_TRIES) {
            throw new Error(`WebKitWebDriver answered no session request in ${SESSION_TRIES} tries of ${SESSION_WAIT_MS} ms`);
        }
        console.error(`WebKit: no session in ${SESSION_WAIT_MS} ms; starting a fresh WebKitWebDriver`);
    }
}

// Asks for a session until the driver listens.
async function connect(port, proxy) {
    for (let attempt = 0; ; ++attempt) {
        try {
            return await new Builder()
                .usingServer(`http://127.0.0.1:${port}`)
                .withCapabilities({
                    browserName: 'MiniBrowser',
                    // Without --automation the session request never answers.
                    'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
                    ...(proxy && { proxy: { proxyType: 'manual', httpProxy: proxy } }),
                })
                .build();
        } catch (error) {
            if (attempt > 50) {
                throw error;
            }
            await new Promise((resolve) => setTimeout(resolve, 100));
        }
    }
}

// `env`: more of the browser's environment (its display, say).
async function webkit({ proxy, env = {} } = {}) {
    const home = fs.mkdtempSync(path.join(work, 'webkit-'));
    const downloads = downloadsFolder(home);
    fs.mkdirSync(path.join(home, '.config'));
    fs.writeFileSync(path.join(home, '.config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    const { driver, driverProcess } = await webkitSession({ ...process.env, ...env, HOME: home, XDG_DOWNLOAD_DIR: downloads }, proxy);
    const seen = { requests: [], errors: [] };
    return {
        name: 'WebKit',
        downloads,
        seen,
        // WebDriver classic runs nothing before the page's own script and
        // hands over no console: what loaded is read from the page itself.
        watchesEverything: false,
        open: async (url) => {
            await driver.get(url);
            // Errors from here on, and every address the page loaded.
            await driver.executeScript(`
                window.pageErrors = [];
                window.addEventListener('error', (event) => window.pageErrors.push(String(event.message)));
                window.violations = [];
                document.addEventListener('securitypolicyviolation', (event) =>
                    window.violations.push(event.violatedDirective + ' ' + event.blockedURI));`);
        },
        // One path a line, for an input that takes several.
        chooseFile: async (id, ...files) => driver.findElement(By.id(id)).sendKeys(files.join('\n')),
        click: (id) => driver.findElement(By.id(id)).click(),
        evaluate: (body) => driver.executeScript(body),
        close: async () => {
            await driver.quit();
            driverProcess.kill();
        },
    };
}

// Every session still open, so that a test that fails before it closes its
// own leaves no browser running behind it.
const open = new Set();

function tracked(start) {
    return async (options) => {
        const session = await start(options);
        const close = session.close;
        session.close = async () => {
            open.delete(session);
            await close();
        };
        open.add(session);
        return session;
    };
}

export async function closeAllSessions() {
    await Promise.all([...open].map((session) => session.close().catch(() => {})));
}

export const engines = { firefox: tracked(firefox), webkit: tracked(webkit) };
