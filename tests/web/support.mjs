// What the page's tests share: the stand-in files and the packs the console
// tool makes of them, a loopback server that gives the page a secure origin,
// Debian's Chromium with a profile on the disk, and the page's own folder in
// the origin's private file system, which stands in for the folder a player
// picks.

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { afterEach } from 'node:test';

import { chromium } from 'playwright-core';

// ctest names the builds to test; by hand, the ones scripts/test makes.
const root = path.resolve(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), '../..');
const version = /^project\(sidepatch VERSION ([0-9.]+) /m.exec(fs.readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8'))[1];

function built(name, fallback) {
    const file = process.env[name] ?? path.join(root, 'build', fallback);
    if (!fs.existsSync(file)) {
        throw new Error(`${file} is not there: build it (scripts/test does), or set ${name}`);
    }
    return file;
}

export const pagePath = built('SIDEPATCH_PAGE', `web/sidepatch-${version}-web.html`);
const toolPath = built('SIDEPATCH_TOOL', 'native/sidepatch');
const standinPath = built('SIDEPATCH_STANDIN', 'native/tools/sidepatch-standin');

export const work = fs.mkdtempSync(path.join(os.tmpdir(), 'sidepatch-web-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

// The page's words, as every engine's tests expect them.
export const MAY_BE_HELD =
    'It may be open in the game, or the browser was not allowed to save it: close the game, allow the page ' +
    'to save changes when the browser asks, and try again.';
export const FOLDER_REFUSED =
    "This browser can't open that folder for changes: choose the two files above instead, and put the " +
    'patched copy in place of the old pack.';
export const OTHER_TAB = 'Another tab or window is writing to dpack_0.pak: let it finish, or close it, and try again.';
export const READ_ONLY =
    "It may be read-only, on a disk that can't be written, or open for writing in another window: clear its " +
    "read-only flag, or copy the demo's folder to a disk you can write to, and try again.";
// The console tool named by the player's system: `linux` or `windows`.
export const FOLDER_NOT_WRITABLE = (folder, system = 'linux') =>
    `The browser may not write in the folder ${folder}, and it writes dpack_0.pak through a copy beside it. ` +
    "If its disk can't be written (read-only, or mounted read-only), copy the demo's folder to a disk you " +
    'can write to, and patch it there. ' +
    {
        linux:
            'If it is a folder your rights may not change, the Linux tool sidepatch can patch the pack where it ' +
            'lies, as it writes no copy beside it: drop dpack_0.pak onto it.',
        windows:
            "If it is a folder your rights may not change (such as Windows's own Program Files), sidepatch.exe " +
            'can patch the pack where it lies: drop dpack_0.pak onto it, and it offers to try again as administrator.',
    }[system];
export const NOT_LISTED = (folder) =>
    `The browser would not list what the folder ${folder} holds: choose its two files, dpack_0.pak and ` +
    'ustr.txt, above instead, or drop the two together.';
// What the page says when the folder picker ends with no folder: the
// same for a cancel, a refusal to let the page see the folder, and the
// browser's refusal of a system's folder.
export const NO_FOLDER_WAYS_ON =
    'If you did not allow the page to see the folder, choose it again and allow it. Where the browser ' +
    "won't open the demo's folder (it refuses Steam's library and Windows's own Program Files), choose the " +
    'two files instead.';
export const NO_FOLDER_CHOSEN = ['No folder was chosen.', NO_FOLDER_WAYS_ON];
export const NO_NEW_FOLDER = (chosen) => [
    `No new folder was chosen: the page still patches ${chosen}, chosen before.`,
    NO_FOLDER_WAYS_ON,
];
export const STILL_PATCHES = (chosen) => `The page still patches ${chosen}, chosen before.`;
export const NOT_ALLOWED_TO_USE = (folder) =>
    `You did not allow the page to use the folder ${folder}: use it again and allow it, or choose it again.`;
export const NO_FILES_IN_DROP =
    'This browser gave the page no files with the drop: choose the two files, dpack_0.pak and ustr.txt, with ' +
    'the buttons above.';
export const NOT_ALLOWED_TO_SAVE = (folder) =>
    `You did not allow the page to save changes in the folder ${folder}: press Play again and allow it, or ` +
    'choose the two files instead.';
// `folderShown`: whether the page shows the folder button, which the line then names.
export const REPLACED_SINCE_CHOSEN = (name, folderShown = true) =>
    `Failed to open file ${name}: it was changed, moved or replaced after it was chosen (as it is once a ` +
    `patched copy is put in its place). Choose ${folderShown ? "the demo's folder or " : ''}the two files again.`;
// The browser's settings, not the player, keep the page from folders.
export const FOLDERS_BLOCKED =
    "This browser's settings keep the page from opening folders, so it can show no folder picker or " +
    "question: choose the two files instead, or allow the page to view files in the browser's settings for this site.";
export const FOLDERS_BLOCKED_SAVED_INSTEAD = (folder) =>
    `This browser's settings keep the page from opening the folder ${folder} for changes, so it will save a ` +
    'patched copy to your downloads: pick a side.';
export const SAVING_BLOCKED = (folder) =>
    `This browser's settings keep the page from saving changes in folders, so dpack_0.pak in the folder ${folder} ` +
    "was left unchanged: choose the two files instead, or allow the page to edit files in the browser's settings " +
    'for this site.';
export const WHICH_PACK = (names) =>
    `${names.slice(0, -1).join(', ')} and ${names.at(-1)} could each be the pack, and none is named dpack_0.pak, ` +
    "so nothing was taken: drop the two files alone, the demo's dpack_0.pak and the mod's ustr.txt.";
// A run's lines beside a later choice's, which name the run's folder.
export const DONE_IN = (side, folder) => ['Writing to file dpack_0.pak...Done', `dpack_0.pak in ${folder} now plays as the ${side}.`];
export const RAN_IN = (folder) => `In the folder ${folder}:`;
export const MAY_BE_BLOCKED =
    'This page was opened over plain http, so the browser may block the download as insecure: in Chrome and ' +
    'Edge, open the downloads bubble by the address bar and press Keep.';
export const ASKED_ALREADY = (side) =>
    `The browser was already asked to save a copy of dpack_0.pak patched to play as the ${side}: look in your ` +
    'downloads, or choose the files again for another copy.';
export const COPYING = (side) => `Making a patched copy of dpack_0.pak... (for the ${side})`;
// Where the page shows no folder button, the folder is to be dropped.
export const NEITHER = (folder, folderShown = true) =>
    `The folder ${folder} holds neither dpack_0.pak nor ustr.txt: ${folderShown ? 'choose' : 'drop'} the demo's ` +
    'folder, the one that holds both.';
export const CHOSE_FILE_OF = (name, folder) => `Chose the file ${name} from the folder ${folder}.`;
export const CANNOT_OPEN_FOR_WRITING = 'Failed to open file dpack_0.pak for writing, so it was left unchanged';
export const SIDE_FILE_MISSING = 'You must have "ustr.txt" in the same folder as dpack_0.pak!';
export const COPIES_IN_USE = (names) =>
    `${names.join(', ')} ${names.length === 1 ? 'is' : 'are'} in use by another tab or window: let that one finish.`;
// The leftover copies `names` in the folder demo, of `size` in all.
export const LEFTOVERS = (names, size) =>
    names.length === 1
        ? `The folder demo holds a copy that the browser left from a run that did not finish (${names[0]}, ${size}), ` +
          'unless this page, opened from another address or from its file, is writing through it now. Once no run ' +
          'goes on, it is safe to delete.'
        : 'The folder demo holds copies that the browser left from a run that did not finish ' +
          `(${names.join(', ')}, ${size} in all), unless this page, opened from another address or from its file, ` +
          'is writing through them now. Once no run goes on, they are safe to delete.';
export const NOT_KEPT =
    'Not kept: the page is still reading the folder or files chosen last. Pick a side once it says what they hold.';
export const MAY_BE_RENAMED =
    'If your downloads already hold a dpack_0.pak, the browser may name this one dpack_0(1).pak or similar: ' +
    "name it dpack_0.pak when you put it in the demo's folder.";
export const IN_PLACE_ELSEWHERE =
    "In Chrome, Edge or Opera this page can patch the pack where it lies, in the demo's folder.";
export const NOT_TRUSTED =
    'This page was opened from an address that the browser does not trust with changes (plain http): open it ' +
    'from the file, or over https, to patch the pack in place.';
export const NOT_PATCHED = 'dpack_0.pak is not patched for either side yet.';
export const CHOSE = 'Chose the folder demo: pick a side.';
export const TOO_SHORT = (name) => `File ${name} is too short to be the demo's pack, so it was left unchanged`;
export const CHOOSE_AGAIN = (name) => `Failed to open file ${name}: choose it again`;
export const CHANGED_SINCE_CHOSEN = (name) => `File ${name} changed after it was chosen: choose it again`;
export const NOT_THE_MODS_FILE = (name) => `${name} is not the mod's ustr.txt: choose ustr.txt as the mod's file.`;
export const DONE = (side) => ['Writing to file dpack_0.pak...Done', `dpack_0.pak now plays as the ${side}.`];
export const WRITING = (side) => `Writing to file dpack_0.pak... (for the ${side})`;
export const ASKED_TO_SAVE = (name, side, folder = null) => [
    `The browser was asked to save a copy of ${name}, patched to play as the ${side}, to your downloads as ` +
        `dpack_0.pak. Put it in ${folder === null ? "the demo's folder" : `the folder ${folder}`} in place of the old one.`,
    MAY_BE_RENAMED,
];
export const SAVED_INSTEAD = (folder) =>
    `The browser won't let the page change files in the folder ${folder} (it refuses Steam's library and ` +
    "Windows's own Program Files), so it will save a patched copy to your downloads: pick a side.";
export const NO_ROOM =
    'There is not enough free space on the disk that holds dpack_0.pak: the browser needs room for a copy of ' +
    'it (10.5 MB). Free that much space and try again.';
export const NEEDS_JAVASCRIPT =
    'This page needs JavaScript: switch it on, or use sidepatch.exe on Windows or the sidepatch tool on Linux.';
export const SAVED_COPY =
    "A copy of this page saved as a single file can't patch the pack: open the page's own file, " +
    `sidepatch-${version}-web.html, or use sidepatch.exe on Windows or the sidepatch tool on Linux.`;
export const PACK_LABEL = 'The pack (dpack_0.pak)';
export const SIDE_FILE_LABEL = "The mod's file (ustr.txt)";

// The stand-in pack and side file, and what the console tool makes of them
// for each side: the bytes every route must give.
execFileSync(standinPath, ['make', work], { stdio: 'ignore' });
export const originalPack = fs.readFileSync(path.join(work, 'dpack_0.pak'));
export const sideFile = fs.readFileSync(path.join(work, 'ustr.txt'));

const consoleText = {};

function patchedByTheTool(entry) {
    const folder = fs.mkdtempSync(path.join(work, 'tool-'));
    fs.copyFileSync(path.join(work, 'dpack_0.pak'), path.join(folder, 'dpack_0.pak'));
    fs.copyFileSync(path.join(work, 'ustr.txt'), path.join(folder, 'ustr.txt'));
    // Under xvfb-run, in a display's session: the dialogue stays on these pipes.
    const run = spawnSync(toolPath, [], {
        cwd: folder,
        input: `${entry}\n`,
        env: { ...process.env, SIDEPATCH_NO_TERMINAL: '1' },
    });
    if (run.status !== 0 || !run.stdout.includes('Cleaning up...Done')) {
        throw new Error(`the console tool did not patch the stand-in pack: ${run.stdout}`);
    }
    consoleText[entry] = run.stdout.toString();
    return fs.readFileSync(path.join(folder, 'dpack_0.pak'));
}

export const patched = { gauls: patchedByTheTool(1), romans: patchedByTheTool(2) };

// The banner as the console tool shows it.
export const consoleBanner = consoleText[1].split('\n').slice(0, 5);

export const PLAN_END_BYTES = 10_491_970;

// Where two byte strings first differ, for a failure that says more than
// "11 MB differ".
export function firstDifference(actual, wanted) {
    const length = Math.min(actual.length, wanted.length);
    for (let i = 0; i < length; ++i) {
        if (actual[i] !== wanted[i]) {
            return `from offset ${i}`;
        }
    }
    return actual.length === wanted.length ? 'nowhere' : `in length: ${actual.length} and ${wanted.length}`;
}

// The page under test, the helper page that fills and reads the private
// folder (the page's own policy rightly lets it fetch nothing), the worker
// that can hold the pack, and the files they fetch and send back.
export async function startServer() {
    const page = fs.readFileSync(pagePath);
    const files = new Map();
    const received = new Map();
    const requests = [];
    const server = http.createServer((request, response) => {
        const url = new URL(request.url, 'http://loopback');
        requests.push(url.pathname);
        if (url.pathname === '/sidepatch.html') {
            response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(page);
        } else if (url.pathname === '/helper.html') {
            response.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><title>helper</title>');
        } else if (url.pathname === '/holder.js') {
            response.writeHead(200, { 'content-type': 'text/javascript' }).end(HOLDER);
        } else if (url.pathname.startsWith('/files/') && request.method === 'GET') {
            const bytes = files.get(url.pathname.slice('/files/'.length));
            response.writeHead(bytes ? 200 : 404).end(bytes);
        } else if (url.pathname.startsWith('/files/') && request.method === 'PUT') {
            const chunks = [];
            request.on('data', (chunk) => chunks.push(chunk));
            request.on('end', () => {
                received.set(url.pathname.slice('/files/'.length), Buffer.concat(chunks));
                response.writeHead(204).end();
            });
        } else {
            response.writeHead(404).end();
        }
    });
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    const origin = `http://127.0.0.1:${server.address().port}`;
    return {
        origin,
        pageUrl: `${origin}/sidepatch.html`,
        files,
        received,
        // Every path asked for, in order.
        requests,
        // A browser may keep a connection open, idle or not, past its
        // own close: none is waited on once the tests are done.
        close: () =>
            new Promise((resolve) => {
                server.close(resolve);
                server.closeAllConnections();
            }),
    };
}

// The page's writes wait while the test holds them (window.holdWrites(),
// then window.letWritesGo()), so that a run can be caught in the middle
// whatever the machine's load; window.writesWaiting counts the writes.
export const gatedWrites = () => {
    const write = FileSystemWritableFileStream.prototype.write;
    let gate = Promise.resolve();
    window.writesWaiting = 0;
    window.holdWrites = () => {
        gate = new Promise((resolve) => (window.letWritesGo = resolve));
    };
    FileSystemWritableFileStream.prototype.write = function (...args) {
        window.writesWaiting += 1;
        return gate.then(() => write.apply(this, args));
    };
};

// Holds the pack through a sync access handle until told to let go, as a
// program that has the file open would.
const HOLDER = `
let handle;
onmessage = async ({ data }) => {
    if (data === 'hold') {
        const root = await navigator.storage.getDirectory();
        const folder = await root.getDirectoryHandle('demo');
        const pack = await folder.getFileHandle('dpack_0.pak');
        handle = await pack.createSyncAccessHandle();
        postMessage('held');
    } else {
        handle.close();
        postMessage('released');
    }
};
`;

// A switch that Chromium ignores, by which the test finds its processes.
const marker = `--sidepatch-test=${process.pid}`;

// Debian's Chromium with a profile of its own on the disk, in `profileFolder`
// or a fresh folder: the origin's private folder, which stands in for the
// demo's, then lies on a disk as a player's folder does, not in memory as a
// private window's would. Closing the context ends the browser.
// Every browser still open, so that a test that fails before it closes its
// own leaves none running behind it.
const openContexts = new Set();

export async function closeAllContexts() {
    await Promise.all([...openContexts].map((context) => context.close().catch(() => {})));
}

// Chromium kept off the network and out of its first-run and update work,
// headless or headed.
export const QUIET_CHROMIUM_ARGS = [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
];

export async function launchContext(options = {}, profileFolder = fs.mkdtempSync(path.join(work, 'profile-'))) {
    const executablePath = process.env.CHROMIUM ?? findOnPath('chromium');
    const { args = [], ...rest } = options;
    const context = await chromium.launchPersistentContext(profileFolder, {
        executablePath,
        headless: true,
        // Its sandbox needs a user other than root.
        chromiumSandbox: process.getuid?.() !== 0,
        args: [...QUIET_CHROMIUM_ARGS, marker, ...args],
        ...rest,
    });
    openContexts.add(context);
    context.on('close', () => openContexts.delete(context));
    return context;
}

// A browser whose profile already gives the test server's origin, and no
// other, leave to save in the folders it is handed, as a player's yes at
// the browser's prompt does: a headless browser shows none, and waits.
export const launchWithLeaveToSave = (server, options = {}) =>
    launchWithSettings(server, { file_system_write_guard: ALLOW }, options);

// The values of a site's content setting in the profile.
export const ALLOW = 1;
export const BLOCK = 2;

// A browser whose profile sets the test server's origin's content
// settings, `settings` (a setting's name to ALLOW or BLOCK), as a player's
// site settings or an administrator's policy do.
export async function launchWithSettings(server, settings, options = {}) {
    const profile = fs.mkdtempSync(path.join(work, 'profile-'));
    fs.mkdirSync(path.join(profile, 'Default'));
    const exceptions = Object.fromEntries(
        Object.entries(settings).map(([name, setting]) => [name, { [`${server.origin},*`]: { setting } }]),
    );
    fs.writeFileSync(path.join(profile, 'Default', 'Preferences'), JSON.stringify({ profile: { content_settings: { exceptions } } }));
    return launchContext(options, profile);
}

// Drops a folder of the disk onto the page as the desktop does, through the
// browser's own input: the page's handle is on that very folder.
export const dropRealFolder = (page, folderPath) => dropFromDisk(page, [folderPath]);

// Drops files or folders of the disk onto the page, through the browser's own input.
export async function dropFromDisk(page, paths) {
    const session = await page.context().newCDPSession(page);
    const data = { items: [], files: paths, dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop']) {
        await session.send('Input.dispatchDragEvent', { type, x: 20, y: 20, data });
    }
    await session.detach();
}

// A disk of its own: an ext4 image of `sizeBytes` on a loop device, with no
// blocks kept back for root, which the browser runs as here. Root only.
export function mountDisk(sizeBytes) {
    const image = fs.mkdtempSync(path.join(work, 'image-'));
    const file = path.join(image, 'disk.img');
    const mountPoint = fs.mkdtempSync(path.join(work, 'disk-'));
    execFileSync('truncate', ['-s', String(sizeBytes), file]);
    execFileSync('mkfs.ext4', ['-q', '-F', '-m', '0', '-E', 'nodiscard', file]);
    execFileSync('mount', ['-o', 'loop', file, mountPoint]);
    return {
        path: mountPoint,
        remountReadOnly: () => execFileSync('mount', ['-o', 'remount,ro', mountPoint]),
        // Fills it (by fallocate, which writes nothing) until `keepBytes` are free.
        fill: (keepBytes) => {
            const { bavail, bsize } = fs.statfsSync(mountPoint);
            execFileSync('fallocate', ['-l', String(bavail * bsize - keepBytes), path.join(mountPoint, 'filler')]);
        },
        unmount: () => {
            execFileSync('umount', ['-l', mountPoint]);
            fs.rmSync(image, { recursive: true, force: true });
        },
    };
}

function findOnPath(name) {
    for (const folder of (process.env.PATH ?? '').split(path.delimiter)) {
        const candidate = path.join(folder, name);
        if (fs.existsSync(candidate)) {
            return candidate;
        }
    }
    throw new Error(`no ${name} on PATH; set CHROMIUM to the browser to test in`);
}

// The helper page of the server's origin: it puts files into the private
// folder "demo" (what the stubbed picker hands the page) and reads them back.
class PrivateFolder {
    constructor(context, server) {
        this.context = context;
        this.server = server;
    }

    async open() {
        this.helper = await this.context.newPage();
        await this.helper.goto(`${this.server.origin}/helper.html`);
        await this.helper.evaluate(async () => {
            const root = await navigator.storage.getDirectory();
            await root.removeEntry('demo', { recursive: true }).catch(() => {});
            await root.getDirectoryHandle('demo', { create: true });
        });
        return this;
    }

    async put(name, bytes) {
        this.server.files.set(name, bytes);
        await this.helper.evaluate(async (fileName) => {
            const response = await fetch(`/files/${fileName}`);
            const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('demo');
            const writable = await (await folder.getFileHandle(fileName, { create: true })).createWritable();
            await writable.write(await response.blob());
            await writable.close();
        }, name);
    }

    async read(name) {
        await this.helper.evaluate(async (fileName) => {
            const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('demo');
            const file = await (await folder.getFileHandle(fileName)).getFile();
            await fetch(`/files/${fileName}`, { method: 'PUT', body: file });
        }, name);
        return this.server.received.get(name);
    }

    async names() {
        return this.helper.evaluate(async () => {
            const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('demo');
            const names = [];
            for await (const name of folder.keys()) {
                names.push(name);
            }
            return names.sort();
        });
    }

    async remove(name) {
        await this.helper.evaluate(async (fileName) => {
            const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('demo');
            await folder.removeEntry(fileName, { recursive: true });
        }, name);
    }

    // Deletes the folder "demo" itself, as a player may delete the demo.
    async removeFolder() {
        await this.helper.evaluate(async () => {
            await (await navigator.storage.getDirectory()).removeEntry('demo', { recursive: true });
        });
    }

    // Puts a folder where the file `name` was.
    async replaceByFolder(name) {
        await this.remove(name);
        await this.helper.evaluate(async (fileName) => {
            const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('demo');
            await folder.getDirectoryHandle(fileName, { create: true });
        }, name);
    }

    // Opens a file (the pack) for writing here, as a second tab would, the browser
    // allowing one such writer at a time; returns what closes it again.
    async holdWriter(name = 'dpack_0.pak') {
        await this.helper.evaluate(async (fileName) => {
            const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('demo');
            const file = await folder.getFileHandle(fileName);
            window.heldWriter = await file.createWritable({ keepExistingData: true, mode: 'exclusive' });
        }, name);
        return () => this.helper.evaluate(() => window.heldWriter.abort());
    }

    // Starts a worker that holds the pack; returns what lets it go.
    async holdPack() {
        await this.helper.evaluate(async () => {
            window.holder = new Worker('/holder.js');
            const held = new Promise((resolve) => (window.holder.onmessage = resolve));
            window.holder.postMessage('hold');
            await held;
        });
        return () =>
            this.helper.evaluate(async () => {
                const released = new Promise((resolve) => (window.holder.onmessage = resolve));
                window.holder.postMessage('release');
                await released;
            });
    }
}

// A page in a browser of its own whose folder picker hands it the private
// folder "demo", filled as the test wants it before the page goes there.
export async function pageWithPrivateFolder(server, contextOptions = {}, profileFolder = undefined) {
    const context = await launchContext(contextOptions, profileFolder);
    const folder = await new PrivateFolder(context, server).open();
    const page = await context.newPage();
    await page.addInitScript(stubFolderPicker);
    return { context, folder, page };
}

export function stubFolderPicker() {
    window.showDirectoryPicker = async (options) => {
        window.pickerOptions = options;
        return (await navigator.storage.getDirectory()).getDirectoryHandle('demo');
    };
}

// Watches a page for what it must never do: a request past its own
// document, a policy violation, an error on its console. Playwright's pages
// and puppeteer's speak alike here. Nothing leaves the page for a data: or
// blob: address.
export function watch(page) {
    const seen = { requests: [], errors: [] };
    page.on('request', (request) => {
        if (!/^(data|blob):/.test(request.url())) {
            seen.requests.push(request.url());
        }
    });
    page.on('console', (message) => {
        if (message.type() === 'error') {
            seen.errors.push(message.text());
        }
    });
    page.on('pageerror', (error) => seen.errors.push(String(error)));
    return seen;
}

// For a test file: every page handed to the function it returns is
// watched, its policy violations counted, and `setUp` run before its own
// script; each test fails on an uncaught error, an unhandled rejection or
// a logged error in any page it opened.
export function failOnPageErrors() {
    const watched = [];
    afterEach(() => {
        const errors = watched.flatMap((seen) => seen.errors);
        watched.length = 0;
        assert.deepEqual(errors, [], 'the page threw, left a rejection unhandled, or logged an error');
    });
    return async (page, setUp = null) => {
        await page.addInitScript(countViolations);
        if (setUp) {
            await page.addInitScript(setUp);
        }
        const seen = watch(page);
        watched.push(seen);
        return seen;
    };
}

export function assertSameBytes(actual, wanted, what) {
    assert.ok(Buffer.compare(actual, wanted) === 0, `${what} differs ${firstDifference(actual, wanted)}`);
}

// The lines of the page's status, in a Playwright page.
export async function statusLines(page) {
    return page.getByRole('status').locator('p').allTextContents();
}

// The status once no run goes on: a run goes on while the Play buttons
// are marked running.
export async function settled(page) {
    await page.waitForFunction(() => {
        const status = document.querySelector('[role=status]');
        return status.childElementCount > 0 && document.querySelector('button.running') === null;
    });
    return statusLines(page);
}

export async function play(page, side) {
    await page.getByRole('button', { name: `Play as ${side}` }).click();
    return settled(page);
}

// Disks of their own need root; CI runs as root, so there they must run.
export function needsRoot(t) {
    if (process.getuid?.() === 0) {
        return true;
    }
    if (process.env.CI) {
        assert.fail('a disk of its own needs root');
    }
    t.skip('a disk of its own needs root');
    return false;
}

// Run before the page's own script: policy violations are counted where a
// test can read them.
export function countViolations() {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (event) =>
        window.violations.push(`${event.violatedDirective} ${event.blockedURI}`),
    );
}

// Resident memory of every process of the browser, in bytes.
export function browserMemoryBytes() {
    // One pass over /proc: each process's parent and, for the browser
    // itself, the switch that marks it.
    const parents = new Map();
    let browserPid;
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) {
            continue;
        }
        try {
            const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
            parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
            if (fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').includes(marker)) {
                browserPid = Math.min(browserPid ?? Infinity, Number(entry));
            }
        } catch {
            // gone meanwhile
        }
    }
    if (browserPid === undefined) {
        throw new Error('the browser is not running');
    }
    const family = new Set([browserPid]);
    for (let grew = true; grew; ) {
        grew = false;
        for (const [pid, parent] of parents) {
            if (!family.has(pid) && family.has(parent)) {
                family.add(pid);
                grew = true;
            }
        }
    }
    let total = 0;
    for (const pid of family) {
        try {
            const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
            const match = /VmRSS:\s+(\d+) kB/.exec(status);
            total += match ? Number(match[1]) * 1024 : 0;
        } catch {
            // gone meanwhile
        }
    }
    return total;
}
