// Debian's Chromium as a player meets it: headed, on an X display of its
// own (Xvfb), with the browser's own dialogs, prompts and folder picker
// answered from the keyboard (xdotool), as the ordinary user a player is,
// and, where a test wants it, on an origin the browser does not trust.
//
// How to use it, in a test file:
//
//   const reason = headedSkipReason();            // t.skip(reason) when set
//   const display = await startDisplay();         // once per file; display.close() after
//   const browser = await launchHeaded(display);  // its own user, home, profile and downloads
//   const folder = browser.folder('demo', { 'dpack_0.pak': bytes, 'ustr.txt': text });
//   const page = await browser.context.newPage();
//   ...
//   await browser.answerDialog(KEYS.cancel, () => dropPaths(page, [folder]));  // 'dropped' or 'crashed'
//
// Browser dialogs in Chromium 156 on X11 are drawn inside the browser's own
// window (no window of their own to wait for): a dialog that belongs to
// the tab greys the page behind it, and answerDialog waits on that grey
// appearing on the screen, sends the keys, and waits on it going. The GTK
// folder picker is a window of its own, waited on by its title. Every
// wait is on something seen and bounded in time; the one fixed pause is
// the browser's own guard before a dialog's button takes a press.

import { execFile, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { chromium } from 'playwright-core';

import { QUIET_CHROMIUM_ARGS } from './support.mjs';

const run = promisify(execFile);

// The keys that answer each of the browser's dialogs. In the prompts the
// focus starts on the button that refuses, so Enter alone refuses too, and
// Tab then Enter takes the other. In "Can't open this folder" it starts on
// "Choose a different folder": Enter there opens the picker again after a
// pick, and after a drop ends as Escape does.
export const KEYS = {
    // Escape is the dialog's Cancel: in "Can't open this folder" (a
    // dropped or picked folder the browser counts as the system's), in
    // "Save changes to FOLDER?" (requestPermission on a dropped folder's
    // handle) and in "Allow this site to edit files?" (after the picker).
    cancel: ['Escape'],
    // "Save changes" or "Allow", the second button.
    allow: ['Tab', 'Return'],
};

// The folder picker's titles in Chromium 156, by the mode the page asks for.
export const PICKER_TITLE = {
    readwrite: 'Select where this site can save changes',
    read: 'Select a folder this site can view',
};

// The user the browser runs as when the tests run as root: an ordinary
// one, so that file modes count (0444 is read-only to it) and the
// browser's sandbox runs as it does for a player.
export const BROWSER_USER = 'sidepatch-browser';

// A name that is not loopback, which the browser resolves to the tests'
// loopback server, so no request leaves the machine: a page from it over
// plain http is no secure context.
export const INSECURE_HOST = 'demo.sidepatch.test';

const SCREEN = { width: 1280, height: 800 };
const WAIT_MS = 30_000;
const POLL_MS = 100;
// Longer than the double-click time (GTK's is 400 ms).
const DIALOG_GUARD_MS = 1_000;

const tools = ['Xvfb', 'xdotool', 'xwd'];

// Why the headed tests can't run here, or null when they can.
export function headedSkipReason() {
    const missing = tools.filter((tool) => !findOnPath(tool));
    return missing.length === 0 ? null : `no ${missing.join(', ')} on PATH (scripts/test installs them)`;
}

// The window that offers files for a drag, as a file manager does: GTK 3
// through Debian's own Python and its python3-gi.
const DRAG_SOURCE = path.join(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), 'drag-source.py');
const SYSTEM_PYTHON = '/usr/bin/python3';

// Why a real drag from another window can't be made here, or null.
export function realDragSkipReason() {
    const headed = headedSkipReason();
    if (headed) {
        return headed;
    }
    if (!findOnPath('openbox')) {
        return 'no openbox on PATH (scripts/test installs it)';
    }
    const gtk = spawnSync(SYSTEM_PYTHON, ['-c', "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"]);
    return gtk.status === 0 ? null : `no GTK 3 for ${SYSTEM_PYTHON} (python3-gi, gir1.2-gtk-3.0; scripts/test installs them)`;
}

function findOnPath(name) {
    return (process.env.PATH ?? '')
        .split(path.delimiter)
        .map((folder) => path.join(folder, name))
        .find((file) => fs.existsSync(file));
}

// Resolves when `check` gives something other than undefined, polling it
// until `timeoutMs` have passed; then fails saying what did not happen.
async function waitFor(what, check, timeoutMs = WAIT_MS) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        const found = await check();
        if (found !== undefined) {
            return found;
        }
        if (Date.now() > deadline) {
            throw new Error(`${what} did not happen within ${timeoutMs / 1000} s`);
        }
        await new Promise((resolve) => setTimeout(resolve, POLL_MS));
    }
}

// An X display of its own: Xvfb picks a free number and says it once it
// takes clients, so nothing races another test's display. No client needs
// a cookie: the server listens only on its local socket, which the
// browser's user reaches too.
// With -noreset it stays as it is from one browser to the next, instead of
// resetting while no client is connected.
export async function startDisplay() {
    const screen = `${SCREEN.width}x${SCREEN.height}x24`;
    const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'], {
        stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    const stopAtExit = () => server.kill();
    process.on('exit', stopAtExit);
    let said = '';
    server.stderr.on('data', (chunk) => (said += chunk));
    const number = await new Promise((resolve, reject) => {
        let digits = '';
        server.stdio[3].on('data', (chunk) => {
            digits += chunk;
            if (digits.endsWith('\n')) {
                resolve(digits.trim());
            }
        });
        server.once('exit', (code) => reject(new Error(`Xvfb ended (${code}) before it took clients: ${said}`)));
        server.once('error', reject);
    });
    const display = `:${number}`;
    return {
        display,
        env: { ...process.env, DISPLAY: display, XAUTHORITY: '' },
        close: () => {
            process.off('exit', stopAtExit);
            server.kill();
        },
    };
}

// xdotool on `display`; bounded, since a search that waits (--sync) waits
// for ever otherwise.
async function xdotool(display, args, timeoutMs = WAIT_MS) {
    const { stdout } = await run('xdotool', args, { env: display.env, timeout: timeoutMs });
    return stdout.trim();
}

export const pressKeys = (display, keys) => xdotool(display, ['key', '--delay', '50', ...keys]);

// Types text into whatever has the keyboard's focus.
export const typeText = (display, text) => xdotool(display, ['type', '--delay', '20', text]);

// Waits for a window whose title holds `title`, gives it the keyboard and
// returns its id.
export async function focusWindow(display, title) {
    const id = (await xdotool(display, ['search', '--sync', '--onlyvisible', '--name', title])).split('\n')[0];
    await waitFor(`the keyboard's focus on "${title}"`, async () => {
        if ((await xdotool(display, ['getwindowfocus'])) === id) {
            return id;
        }
        await xdotool(display, ['windowfocus', id]).catch(() => {});
        return undefined;
    });
    return id;
}

// Whether a window whose title holds `title` is on the screen now.
async function windowShown(display, title) {
    const found = await xdotool(display, ['search', '--onlyvisible', '--name', title]).catch(() => '');
    return found !== '';
}

// The brightness of a row of points along the bottom of the screen, where
// the browser's window shows the page (the window fills the screen).
async function bottomRow(display) {
    const { stdout } = await run('xwd', ['-root', '-silent', '-display', display.display], {
        encoding: 'buffer',
        maxBuffer: 64 << 20,
    });
    const word = (index) => stdout.readUInt32BE(index * 4);
    const [headerBytes, , , , width, height] = [0, 1, 2, 3, 4, 5].map(word);
    const byteOrder = word(7);
    const bitsPerPixel = word(11);
    const bytesPerLine = word(12);
    const colours = word(19);
    if (bitsPerPixel !== 32) {
        throw new Error(`the screen's picture has ${bitsPerPixel} bits a pixel, not 32`);
    }
    const pixels = headerBytes + colours * 12;
    const y = height - 4;
    const brightness = [];
    for (let x = 20; x < width; x += Math.floor(width / 16)) {
        const at = pixels + y * bytesPerLine + x * 4;
        const value = byteOrder === 0 ? stdout.readUInt32LE(at) : stdout.readUInt32BE(at);
        brightness.push(((value >> 16) & 0xff) + ((value >> 8) & 0xff) + (value & 0xff));
    }
    return brightness;
}

// Whether the page behind the bright points of `before` is greyed out.
function greyed(before, now) {
    const bright = before.map((value, i) => [value, now[i]]).filter(([value]) => value > 3 * 128);
    if (bright.length < 4) {
        throw new Error('the bottom of the page is too dark to see a dialog grey it');
    }
    return bright.every(([was, is]) => is <= 0.75 * was);
}

// The browser on `display` as the tests' user, with a home, profile and
// downloads folder of its own. `args` go to the browser.
export async function launchHeaded(display, { args = [], ...options } = {}) {
    const user = await browserUser();
    const base = fs.mkdtempSync(path.join(os.tmpdir(), 'sidepatch-headed-'));
    const home = path.join(base, 'home');
    const profile = path.join(base, 'profile');
    const downloads = path.join(base, 'downloads');
    // A switch that Chromium ignores, by which its processes are found.
    const marker = `--sidepatch-headed=${path.basename(base)}`;
    for (const folder of [home, profile, downloads]) {
        fs.mkdirSync(folder);
    }
    handOver(base, user);
    const executablePath = user ? wrapperFor(base, user) : browserPath();
    const context = await chromium
        .launchPersistentContext(profile, {
            executablePath,
            headless: false,
            chromiumSandbox: true,
            downloadsPath: downloads,
            // Its home is where Chromium looks for the folders it counts as
            // the system's (Steam's library among them).
            env: { ...display.env, HOME: home, XDG_CONFIG_HOME: '', XDG_DATA_HOME: '', XDG_CACHE_HOME: '' },
            args: [
                ...QUIET_CHROMIUM_ARGS,
                '--password-store=basic',
                // It fills the screen, so the page lies under the points
                // that show a dialog's grey.
                '--window-position=0,0',
                `--window-size=${SCREEN.width},${SCREEN.height}`,
                `--host-resolver-rules=MAP ${INSECURE_HOST} 127.0.0.1`,
                marker,
                ...args,
            ],
            ...options,
        })
        .catch((error) => {
            fs.rmSync(base, { recursive: true, force: true });
            throw error;
        });
    const close = async () => {
        await context.close().catch(() => {});
        fs.rmSync(base, { recursive: true, force: true });
    };
    open.add(close);
    return {
        context,
        home,
        downloads,
        user,
        // A folder under the browser's home (`where`, relative to it),
        // holding `files` (name to bytes), the browser's user's own.
        folder(where, files = {}) {
            const folder = path.join(home, where);
            fs.mkdirSync(folder, { recursive: true });
            for (const [name, bytes] of Object.entries(files)) {
                fs.writeFileSync(path.join(folder, name), bytes);
            }
            handOver(home, user);
            return folder;
        },
        // Watches for a dialog of the tab from now on: its answer(keys)
        // waits for the dialog to grey the page, sends `keys`, and waits
        // for it to go. For a dialog that comes after something else
        // (the prompt after the picker), watch before that begins.
        async watchDialog() {
            const before = await bottomRow(display);
            const isGreyed = async () => greyed(before, await bottomRow(display));
            return {
                async answer(keys) {
                    await waitFor('a browser dialog over the page', async () => ((await isGreyed()) ? true : undefined));
                    // The browser ignores a press on a dialog's button
                    // that comes within a double-click's time of the
                    // dialog being shown (so that no click meant for the
                    // page lands on it): the keys come after that time.
                    await new Promise((resolve) => setTimeout(resolve, DIALOG_GUARD_MS));
                    await pressKeys(display, keys);
                    await waitFor('the dialog to go', async () => ((await isGreyed()) ? undefined : true));
                },
            };
        },
        // Sends `keys` to the dialog of the tab that `action` brings.
        async answerDialog(keys, action) {
            const dialog = await this.watchDialog();
            const acted = Promise.resolve(action());
            // Its failure is the caller's, once the dialog is answered.
            acted.catch(() => {});
            await dialog.answer(keys);
            return acted;
        },
        // The users the browser's processes run as.
        processUsers() {
            const users = new Set();
            for (const entry of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
                try {
                    if (fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').includes(marker)) {
                        users.add(fs.statSync(`/proc/${entry}`).uid);
                    }
                } catch {
                    // gone meanwhile
                }
            }
            return users;
        },
        // Chooses `folder` in the GTK folder picker that `action` opens
        // from the keyboard: the path typed into its location field
        // (Ctrl+L), then Alt+O, its Open. Keys typed before the picker
        // takes them are lost, so they go again until the picker closes.
        async pickFolder(folder, action, mode = 'readwrite') {
            const title = PICKER_TITLE[mode];
            const acted = Promise.resolve(action());
            // Its failure is the caller's, once the dialog is answered.
            acted.catch(() => {});
            let typed = false;
            const closed = async () => ((await windowShown(display, title)) ? undefined : true);
            await waitFor(`the folder picker "${title}" to take ${folder}`, async () => {
                if (!(await windowShown(display, title))) {
                    return typed ? true : undefined;
                }
                await focusWindow(display, title);
                await pressKeys(display, ['ctrl+l', 'ctrl+a']);
                await typeText(display, `${folder}/`);
                await pressKeys(display, ['alt+o']);
                typed = true;
                return waitFor('the picker to close', closed, 10_000).catch(() => undefined);
            });
            return acted;
        },
        close,
    };
}

// Every browser still open, so that a test that fails before it closes
// its own leaves none behind it.
const open = new Set();

export async function closeAllHeaded() {
    await Promise.all([...open].map((close) => close()));
    open.clear();
}

// As root, the ordinary user the browser runs as (made when missing);
// otherwise null, and the browser runs as the user the tests run as.
async function browserUser() {
    if (process.getuid?.() !== 0) {
        return null;
    }
    const lookUp = async () => {
        const { stdout } = await run('id', ['-u', BROWSER_USER]).catch(() => ({ stdout: '' }));
        if (stdout.trim() === '') {
            return null;
        }
        const { stdout: group } = await run('id', ['-g', BROWSER_USER]);
        return { name: BROWSER_USER, uid: Number(stdout), gid: Number(group) };
    };
    const found = await lookUp();
    if (found) {
        return found;
    }
    // Another test file may make it meanwhile: what counts is that it is there.
    const account = ['--system', '--user-group', '--no-create-home', '--home-dir', '/nonexistent', '--shell', '/usr/sbin/nologin'];
    await run('useradd', [...account, BROWSER_USER]).catch(() => {});
    const made = await lookUp();
    if (!made) {
        throw new Error(`could not make the user ${BROWSER_USER} for the browser`);
    }
    return made;
}

// Starts the browser as `user`. setpriv keeps the pipes Playwright speaks
// to the browser through, and the environment it is given.
function wrapperFor(base, user) {
    const wrapper = path.join(base, 'chromium-as-user');
    fs.writeFileSync(
        wrapper,
        `#!/bin/sh\nexec setpriv --reuid=${user.uid} --regid=${user.gid} --init-groups -- '${browserPath()}' "$@"\n`,
        { mode: 0o755 },
    );
    return wrapper;
}

function browserPath() {
    const found = process.env.CHROMIUM ?? findOnPath('chromium');
    if (!found) {
        throw new Error('no chromium on PATH; set CHROMIUM to the browser to test in');
    }
    return found;
}

// Gives `folder` and all in it to `user` (when there is one).
function handOver(folder, user) {
    if (!user) {
        return;
    }
    fs.chownSync(folder, user.uid, user.gid);
    for (const name of fs.readdirSync(folder, { recursive: true })) {
        fs.lchownSync(path.join(folder, name), user.uid, user.gid);
    }
}

// Drops `paths` (files or folders of the disk) onto the page through the
// browser's own input, as the desktop does, and says whether the page took
// the drop or the browser killed it ("crashed"): a tab killed during the
// drop leaves the drop's own call unanswered for ever.
export async function dropPaths(page, paths) {
    const session = await page.context().newCDPSession(page);
    const data = { items: [], files: paths, dragOperationsMask: 1 };
    const dropped = (async () => {
        for (const type of ['dragEnter', 'dragOver', 'drop']) {
            await session.send('Input.dispatchDragEvent', { type, x: 20, y: 20, data });
        }
        await session.detach();
        return 'dropped';
    })();
    const crashed = new Promise((resolve) => page.once('crash', () => resolve('crashed')));
    let timer;
    const unanswered = new Promise((resolve, reject) => {
        timer = setTimeout(() => reject(new Error(`the drop was not answered within ${WAIT_MS / 1000} s`)), WAIT_MS);
    });
    dropped.catch(() => {});
    try {
        return await Promise.race([dropped, crashed, unanswered]);
    } finally {
        clearTimeout(timer);
    }
}

// The same server's address under a name that is not loopback.
export function insecureAddress(url) {
    const address = new URL(url);
    address.hostname = INSECURE_HOST;
    return address.href;
}

// Where Steam keeps a game on Linux and the Steam Deck, under a home.
export const steamLibrary = (game) => path.join('.local/share/Steam/steamapps/common', game);

// The window managers a real drag is tried under: openbox, and fluxbox,
// which a player's lighter desktop runs.
export const WINDOW_MANAGERS = ['openbox', 'fluxbox'];

// Why a window manager of WINDOW_MANAGERS can't run here, or null.
export function windowManagerSkipReason(name) {
    return findOnPath(name) && findOnPath('xprop') ? null : `no ${name} or xprop on PATH (scripts/test installs them)`;
}

// A window manager on `display`, as a player's desktop has, which frames,
// stacks and focuses the windows: openbox, once it runs the command it
// starts with; another, once it has marked the screen as managed. Returns
// what stops it.
export async function startWindowManager(display, name = 'openbox') {
    const READY = 'sidepatch-window-manager-ready';
    const args = name === 'openbox' ? ['--startup', `echo ${READY}`] : [];
    const manager = spawn(name, args, { env: display.env, stdio: ['ignore', 'pipe', 'ignore'] });
    const stopAtExit = () => manager.kill();
    process.on('exit', stopAtExit);
    if (name === 'openbox') {
        await lineFrom(manager, READY, name);
    } else {
        await waitFor(`${name} to manage the screen`, async () => {
            const { stdout } = await run('xprop', ['-root', '-display', display.display, '_NET_SUPPORTING_WM_CHECK']).catch(() => ({ stdout: '' }));
            return /window id/.test(stdout) ? true : undefined;
        });
    }
    return () => {
        process.off('exit', stopAtExit);
        manager.kill();
    };
}

// Resolves once `child` says `line` on its standard output; fails when it
// ends first, or after WAIT_MS.
function lineFrom(child, line, what) {
    return new Promise((resolve, reject) => {
        let said = '';
        const timer = setTimeout(() => finish(new Error(`${what} did not say "${line}" within ${WAIT_MS / 1000} s`)), WAIT_MS);
        const heard = (chunk) => {
            said += chunk;
            if (said.split('\n').includes(line)) {
                finish(null);
            }
        };
        const ended = (code) => finish(new Error(`${what} ended (${code}) before it said "${line}"`));
        const finish = (error) => {
            clearTimeout(timer);
            child.stdout.off('data', heard);
            child.off('exit', ended);
            error ? reject(error) : resolve();
        };
        child.stdout.on('data', heard);
        child.once('exit', ended);
    });
}

// The pointer's steps on its way from the source to the point let go at,
// and the time between two, as a hand moves it.
const DRAG_STEPS = 24;
const DRAG_STEP_MS = 30;
const DRAG_SOURCE_TITLE = 'sidepatch drag source';
// The source's window, in the bottom right corner of the screen, where a
// drag let go goes to no page.
export const DRAG_SOURCE_AT = { x: SCREEN.width - 200, y: SCREEN.height - 160 };

// A window on `display` that offers `paths` for a drag as a file manager
// does (text/uri-list). Its drag(to, via) raises it, presses in it, moves
// the pointer in steps to the screen's point `to` ({ x, y }), by way of
// the points `via`, and lets go there, and resolves once the drag has
// ended.
export async function startDragSource(display, paths) {
    const source = spawn(SYSTEM_PYTHON, [DRAG_SOURCE, DRAG_SOURCE_TITLE, String(DRAG_SOURCE_AT.x), String(DRAG_SOURCE_AT.y), ...paths], {
        env: display.env,
        stdio: ['ignore', 'pipe', 'inherit'],
    });
    const stopAtExit = () => source.kill();
    process.on('exit', stopAtExit);
    await lineFrom(source, 'ready', 'the drag source');
    const id = (await xdotool(display, ['search', '--sync', '--onlyvisible', '--name', DRAG_SOURCE_TITLE])).split('\n')[0];
    const pause = () => new Promise((resolve) => setTimeout(resolve, DRAG_STEP_MS));
    return {
        async drag(to, via = []) {
            // The browser's window is raised over it by the drop before.
            await xdotool(display, ['windowactivate', '--sync', id]);
            const geometry = await xdotool(display, ['getwindowgeometry', id]);
            const [, left, top] = /Position: (\d+),(\d+)/.exec(geometry).map(Number);
            const from = { x: left + 40, y: top + 40 };
            const ended = lineFrom(source, 'ended', 'the drag source');
            await xdotool(display, ['mousemove', String(from.x), String(from.y)]);
            await xdotool(display, ['mousedown', '1']);
            let at = from;
            for (const next of [...via, to]) {
                for (let step = 1; step <= DRAG_STEPS; ++step) {
                    const x = Math.round(at.x + ((next.x - at.x) * step) / DRAG_STEPS);
                    const y = Math.round(at.y + ((next.y - at.y) * step) / DRAG_STEPS);
                    await xdotool(display, ['mousemove', String(x), String(y)]);
                    await pause();
                }
                at = next;
            }
            await xdotool(display, ['mouseup', '1']);
            await ended;
        },
        close() {
            process.off('exit', stopAtExit);
            source.kill();
        },
    };
}

// Where the top left corner of `page`'s viewport lies on the screen: read
// from the pointer, moved over the page's middle, as the page sees it.
export const viewportOnScreen = (page, display) => viewportBy((body) => page.evaluate(`(() => { ${body} })()`), display);

// The same for a page of any driver, by `evaluate`, which runs a
// function's body in the page and gives what it returns.
export async function viewportBy(evaluate, display) {
    await evaluate(`
        window.viewportOnScreen = null;
        document.addEventListener(
            'pointermove',
            (event) => (window.viewportOnScreen = { x: event.screenX - event.clientX, y: event.screenY - event.clientY }),
            { once: true },
        );`);
    // Two points, so that the pointer moves whatever it was on before.
    for (const offset of [0, 1]) {
        await xdotool(display, ['mousemove', String(SCREEN.width / 2 + offset), String(SCREEN.height / 2 + offset)]);
    }
    return waitFor("the page's viewport on the screen", async () => (await evaluate('return window.viewportOnScreen;')) ?? undefined);
}

// The middle of the window whose title holds `title`, on the screen.
export async function windowMiddle(display, title) {
    const id = (await xdotool(display, ['search', '--sync', '--onlyvisible', '--name', title])).split('\n')[0];
    const geometry = await xdotool(display, ['getwindowgeometry', id]);
    const [, left, top] = /Position: (\d+),(\d+)/.exec(geometry).map(Number);
    const [, width, height] = /Geometry: (\d+)x(\d+)/.exec(geometry).map(Number);
    return { x: left + Math.round(width / 2), y: top + Math.round(height / 2) };
}
