// The page in Firefox or WebKit (SIDEPATCH_ENGINE=firefox or webkit), from
// file:// and from a loopback http server, as a player of those browsers
// uses it: the two files, and a download. The downloads are checked
// against what the console tool makes of the same files.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { closeAllSessions, engines } from './engines.mjs';
import { realDragSkipReason, startDisplay, startDragSource, startWindowManager, windowMiddle } from './headed.mjs';
import {
    ASKED_ALREADY,
    ASKED_TO_SAVE,
    CHANGED_SINCE_CHOSEN,
    CHOSE_FILE_OF,
    IN_PLACE_ELSEWHERE,
    MAY_BE_BLOCKED,
    NO_FILES_IN_DROP,
    NOT_PATCHED,
    NOT_THE_MODS_FILE,
    PLAN_END_BYTES,
    REPLACED_SINCE_CHOSEN,
    SIDE_FILE_MISSING,
    TOO_SHORT,
    assertSameBytes,
    originalPack,
    pagePath,
    patched,
    sideFile,
    startServer,
    work,
} from './support.mjs';

const engineName = process.env.SIDEPATCH_ENGINE;
if (!engines[engineName]) {
    throw new Error(`set SIDEPATCH_ENGINE to one of ${Object.keys(engines).join(', ')}`);
}

let server;

before(async () => {
    server = await startServer();
});

after(async () => {
    await closeAllSessions();
    await server?.close();
});

const statusLines = (browser) =>
    browser.evaluate("return [...document.querySelectorAll('#status p')].map((p) => p.textContent);");

// Polls `check` until it gives a value; `what` names what is waited for,
// or is a function that says so when the wait runs out.
async function until(what, check, ms = 15_000) {
    const deadline = Date.now() + ms;
    for (;;) {
        const value = await check();
        if (value) {
            return value;
        }
        if (Date.now() > deadline) {
            throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}

// The status once the page has said something on a fresh page.
async function firstStatus(browser) {
    return until('the page to say something', async () => {
        const lines = await statusLines(browser);
        return lines.length > 0 ? lines : null;
    });
}

// The names a download of the page can get: its own, or the engine's
// renaming of it beside one already there. The tests take each download
// away before the next, as a player moves it into the demo's folder.
const DOWNLOAD_NAMES = ['dpack_0.pak', 'dpack_0(1).pak'];

// The download's path once it is whole: the pack's full size, and no file
// beside it that the engine still writes. Engines write under names of
// their own meanwhile, some of which come and go in a moment.
function wholeDownload(browser, size) {
    const names = fs.readdirSync(browser.downloads);
    if (names.some((name) => /\.(part|wkdownload)$/.test(name))) {
        return null;
    }
    for (const name of DOWNLOAD_NAMES) {
        const file = path.join(browser.downloads, name);
        try {
            if (fs.statSync(file).size === size) {
                return file;
            }
        } catch (error) {
            if (error.code !== 'ENOENT') {
                throw error;
            }
        }
    }
    return null;
}

async function nextDownload(browser, size) {
    const file = await until(
        () => `a whole download in ${browser.downloads}, which holds ${JSON.stringify(fs.readdirSync(browser.downloads))}`,
        () => wholeDownload(browser, size),
    );
    const bytes = fs.readFileSync(file);
    fs.rmSync(file);
    return bytes;
}

// Not one of the download's names is in the downloads folder.
function assertNoDownload(browser) {
    const made = fs.readdirSync(browser.downloads).filter((name) => DOWNLOAD_NAMES.includes(name) || /\.(part|wkdownload)$/.test(name));
    assert.deepEqual(made, [], 'a download was made');
}

// Presses Play and waits for the run it starts to end: the Play buttons
// were marked running, and are no longer. The run's end is seen even when
// the same lines stay.
async function play(browser, id) {
    await browser.evaluate(`
        const button = document.getElementById('gauls');
        window.runsStarted = 0;
        window.runWatch?.disconnect();
        window.runWatch = new MutationObserver((records) => {
            for (const record of records) {
                // Marked where it was not: a run began.
                if (!/\\brunning\\b/.test(record.oldValue ?? '') && button.classList.contains('running')) {
                    window.runsStarted += 1;
                }
            }
        });
        window.runWatch.observe(button, { attributes: true, attributeFilter: ['class'], attributeOldValue: true });`);
    await browser.click(id);
    await until('the run to end', () =>
        browser.evaluate("return window.runsStarted > 0 && !document.getElementById('gauls').classList.contains('running');"),
    );
    return statusLines(browser);
}

// Nothing left the page, it broke no rule of its policy and logged no
// error. Where the engine can't watch its requests, the page's own list
// of what it loaded, and the server's, stand in.
async function assertQuiet(browser, url, requestsBefore) {
    if (browser.watchesEverything) {
        // Firefox reports the page's own load over http, not from file://.
        assert.deepEqual(browser.seen.requests.filter((request) => request !== url), [], 'the page made requests of its own');
        assert.deepEqual(browser.seen.errors, []);
    } else {
        const loaded = await browser.evaluate(
            "return performance.getEntriesByType('resource').map((entry) => entry.name).filter((name) => !/^(data|blob):/.test(name));",
        );
        assert.deepEqual(loaded, [], 'the page loaded more than itself');
        assert.deepEqual(await browser.evaluate('return window.pageErrors;'), []);
    }
    assert.deepEqual(await browser.evaluate('return window.violations;'), []);
    if (url.startsWith('http')) {
        assert.deepEqual(server.requests.slice(requestsBefore), ['/sidepatch.html'], 'the server was asked for more');
    }
}

// A folder of the test's own holding the two files under the names given.
function playerFiles(packName = 'dpack_0.pak', sideName = 'ustr.txt') {
    const folder = fs.mkdtempSync(path.join(work, 'player-'));
    const pack = path.join(folder, packName);
    const side = path.join(folder, sideName);
    fs.writeFileSync(pack, originalPack);
    fs.writeFileSync(side, sideFile);
    return { pack, side };
}

async function opened(origin) {
    const browser = await engines[engineName]();
    const url = origin === 'file' ? pathToFileURL(pagePath).href : server.pageUrl;
    const requestsBefore = server.requests.length;
    await browser.open(url);
    await until('the page to start', () => browser.evaluate("return !document.getElementById('sides').hidden;"));
    return { browser, url, requestsBefore };
}

async function chooseFiles(browser, files) {
    await browser.chooseFile('pack', files.pack);
    await browser.chooseFile('side-file', files.side);
    // The page's answer to the second file, not its word on the first alone.
    return until('the page to answer both files', async () => {
        const lines = await statusLines(browser);
        return lines.length > 0 && !lines.some((line) => line.startsWith('Now choose ')) ? lines : null;
    });
}

for (const origin of ['file', 'http']) {
    describe(`${engineName} from ${origin}`, () => {
        test('the file route gives each side the console tool\'s bytes, with the side line and the words that follow', async () => {
            const { browser, url, requestsBefore } = await opened(origin);
            assert.deepEqual(await chooseFiles(browser, playerFiles()), [NOT_PATCHED]);
            for (const side of ['Gauls', 'Romans']) {
                assert.deepEqual(await play(browser, side.toLowerCase()), ASKED_TO_SAVE('dpack_0.pak', side));
                assertSameBytes(await nextDownload(browser, originalPack.length), patched[side.toLowerCase()], side);
            }
            await assertQuiet(browser, url, requestsBefore);
            await browser.close();
        });

        test('a pack cut short after it was chosen gets no download', async () => {
            const { browser } = await opened(origin);
            const files = playerFiles();
            await chooseFiles(browser, files);
            fs.truncateSync(files.pack, PLAN_END_BYTES + 10);
            // A time past the second in which it was chosen, which a file's time can't tell apart.
            const later = new Date(Date.now() + 5_000);
            fs.utimesSync(files.pack, later, later);
            const lines = await play(browser, 'romans');
            assert.ok(
                [REPLACED_SINCE_CHOSEN('dpack_0.pak', false), TOO_SHORT('dpack_0.pak'), CHANGED_SINCE_CHOSEN('dpack_0.pak')].includes(lines[0]) &&
                    lines.length === 1,
                `the page said ${JSON.stringify(lines)}`,
            );
            assertNoDownload(browser);
            await browser.close();
        });

        // Firefox keeps the size a file had when it was chosen and reads no
        // slice past it: a download of those slices would be cut short.
        test('a pack that grew after it was chosen is asked for again, and gets no download', async () => {
            const { browser } = await opened(origin);
            const files = playerFiles();
            await chooseFiles(browser, files);
            fs.appendFileSync(files.pack, Buffer.alloc(1 << 20, 7));
            const later = new Date(Date.now() + 5_000);
            fs.utimesSync(files.pack, later, later);
            const lines = await play(browser, 'romans');
            assert.ok(
                [REPLACED_SINCE_CHOSEN('dpack_0.pak', false), CHANGED_SINCE_CHOSEN('dpack_0.pak')].includes(lines[0]) && lines.length === 1,
                `the page said ${JSON.stringify(lines)}`,
            );
            assertNoDownload(browser);
            await browser.close();
        });

        // What the engine does with a read of a file changed since it was
        // chosen, which tells whether the page must read the pack to its
        // end to refuse it: WebKit refuses every read, as Chromium does
        // (page/file-route.test.mjs); Firefox reads on, at the old size.
        test('a slice read of a pack changed after it was chosen is refused as the page expects of this engine', async () => {
            const { browser } = await opened(origin);
            const changes = {
                rewritten: (pack) => fs.writeFileSync(pack, patched.gauls),
                grown: (pack) => fs.appendFileSync(pack, Buffer.alloc(1 << 20, 7)),
                'cut short': (pack) => fs.truncateSync(pack, PLAN_END_BYTES + 10),
                removed: (pack) => fs.rmSync(pack),
            };
            const refused = {};
            for (const [name, change] of Object.entries(changes)) {
                const files = playerFiles();
                await browser.evaluate("document.getElementById('pack').value = '';");
                await browser.chooseFile('pack', files.pack);
                await until('the pack to be chosen', () => browser.evaluate("return document.getElementById('pack').files.length === 1;"));
                change(files.pack);
                if (fs.existsSync(files.pack)) {
                    const later = new Date(Date.now() + 5_000);
                    fs.utimesSync(files.pack, later, later);
                }
                refused[name] = await browser.evaluate(`return (async () => {
                    const file = document.getElementById('pack').files[0];
                    try {
                        const bytes = await file.slice(${PLAN_END_BYTES - 100}, ${PLAN_END_BYTES}).arrayBuffer();
                        return bytes.byteLength !== 100;
                    } catch {
                        return true;
                    }
                })();`);
            }
            const refusesAll = engineName === 'webkit';
            assert.deepEqual(refused, { rewritten: refusesAll, grown: refusesAll, 'cut short': refusesAll, removed: true });
            await browser.close();
        });

        test('a side file that is not the mod\'s is refused, and gets no download', async () => {
            const { browser } = await opened(origin);
            const refusal = [NOT_THE_MODS_FILE('notes.txt')];
            assert.deepEqual(await chooseFiles(browser, playerFiles('dpack_0.pak', 'notes.txt')), refusal);
            assert.deepEqual(await play(browser, 'gauls'), refusal);
            assertNoDownload(browser);
            await browser.close();
        });

        // A drop made in the page, of files an input of the test's own was
        // given. No engine makes a dropped folder this way, so for one the
        // item's webkitGetAsEntry is stubbed to hand over entries over the
        // files.
        // The same drops give the same answers as in Chromium
        // (page/drops.test.mjs): files by their names first, and a folder
        // judged by what it holds.
        const grown = Buffer.concat([originalPack, Buffer.alloc(512 << 10, 3)]);
        const drops = [
            { name: "the demo's two files", files: { 'ustr.txt': sideFile, 'dpack_0.pak': originalPack }, lines: [NOT_PATCHED] },
            { name: "the demo's folder", asFolder: true, files: { 'ustr.txt': sideFile, 'dpack_0.pak': originalPack }, lines: [NOT_PATCHED] },
            {
                name: 'dpack_0.pak, a larger dpack_1.pak and ustr.txt',
                files: { 'dpack_1.pak': grown, 'dpack_0.pak': originalPack, 'ustr.txt': sideFile },
                lines: [NOT_PATCHED],
            },
            {
                name: 'a folder that holds only the pack',
                asFolder: true,
                files: { 'dpack_0.pak': originalPack },
                lines: [SIDE_FILE_MISSING, CHOSE_FILE_OF('dpack_0.pak', 'demo'), "Now choose the mod's ustr.txt too."],
            },
        ];
        for (const { name, asFolder = false, files, lines } of drops) {
            test(`${name} dropped onto the page: ${lines.length === 1 ? "the console tool's bytes" : 'the pack is the choice, and the mod\'s file is asked for'}`, async () => {
                const { browser } = await opened(origin);
                await browser.evaluate(`
                    const source = document.createElement('input');
                    source.type = 'file';
                    source.multiple = true;
                    source.id = 'drop-source';
                    document.body.append(source);`);
                const folder = fs.mkdtempSync(path.join(work, 'dropped-'));
                for (const [file, bytes] of Object.entries(files)) {
                    fs.writeFileSync(path.join(folder, file), bytes);
                }
                await browser.chooseFile('drop-source', ...Object.keys(files).map((file) => path.join(folder, file)));
                const hinted = await browser.evaluate(`
                    const source = document.getElementById('drop-source');
                    const transfer = new DataTransfer();
                    for (const file of source.files) {
                        transfer.items.add(file);
                    }
                    const dropped = [...source.files];
                    source.remove();
                    if (${asFolder}) {
                        const entry = (file) => ({ isFile: true, isDirectory: false, name: file.name, file: (ok) => ok(file) });
                        DataTransferItem.prototype.webkitGetAsEntry = () => ({
                            isFile: false,
                            isDirectory: true,
                            name: 'demo',
                            createReader() {
                                let read = false;
                                return { readEntries: (ok) => ok(read ? [] : ((read = true), dropped.map(entry))) };
                            },
                        });
                    }
                    const target = document.querySelector('main h2');
                    target.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
                    const hinted = !document.getElementById('drop-hint').hidden;
                    target.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
                    return hinted && document.getElementById('drop-hint').hidden;`);
                assert.equal(hinted, true, 'the page showed no place to drop, or kept showing it');
                assert.deepEqual(await firstStatus(browser), lines);
                assert.equal(await browser.evaluate("return document.getElementById('pack').files[0]?.name;"), 'dpack_0.pak');
                if (lines.length === 1) {
                    assert.deepEqual(await play(browser, 'gauls'), ASKED_TO_SAVE('dpack_0.pak', 'Gauls'));
                    assertSameBytes(await nextDownload(browser, originalPack.length), patched.gauls, 'the download');
                } else {
                    assert.equal(await browser.evaluate("return document.getElementById('gauls').disabled;"), true);
                }
                await browser.close();
            });
        }

        test('with no folder picker, the page says where the pack can be patched in place', async () => {
            const { browser, url, requestsBefore } = await opened(origin);
            assert.equal(await browser.evaluate("return document.getElementById('folder-route').hidden;"), true);
            assert.equal(
                await browser.evaluate("return document.getElementById('in-place-elsewhere').hidden ? '' : document.getElementById('in-place-elsewhere').textContent;"),
                IN_PLACE_ELSEWHERE,
            );
            // The engine knows the scripting media feature: the line for a page without scripts stays out.
            assert.deepEqual(
                await browser.evaluate(
                    "return [matchMedia('(scripting: enabled)').matches, getComputedStyle(document.querySelector('.needs-javascript')).display];",
                ),
                [true, 'none'],
            );
            await assertQuiet(browser, url, requestsBefore);
            await browser.close();
        });
    });
}

// Over plain http from a name that is not this machine's (here a made-up
// one, led by the browser's proxy to the test's loopback server), as from
// another machine on the network: neither engine patches in place from
// anywhere, so the page says there what it says everywhere else.
describe(`${engineName} over plain http from an address it does not trust`, () => {
    test('the page says where the pack can be patched in place, and the file route gives the console tool\'s bytes', async () => {
        const { port } = new URL(server.origin);
        const browser = await engines[engineName]({ proxy: `127.0.0.1:${port}` });
        await browser.open(`http://sidepatch.test:${port}/sidepatch.html`);
        await until('the page to start', () => browser.evaluate("return !document.getElementById('sides').hidden;"));
        assert.equal(await browser.evaluate('return window.isSecureContext;'), false);
        assert.equal(
            await browser.evaluate("return document.getElementById('in-place-elsewhere').hidden ? '' : document.getElementById('in-place-elsewhere').textContent;"),
            IN_PLACE_ELSEWHERE,
        );
        assert.deepEqual(await chooseFiles(browser, playerFiles()), [NOT_PATCHED]);
        // The download line says that a browser may block it as insecure here.
        assert.deepEqual(await play(browser, 'gauls'), [...ASKED_TO_SAVE('dpack_0.pak', 'Gauls'), MAY_BE_BLOCKED]);
        assertSameBytes(await nextDownload(browser, originalPack.length), patched.gauls, 'the download');
        // Pressed again, the copy held back is still where to look.
        assert.deepEqual(await play(browser, 'gauls'), [ASKED_ALREADY('Gauls'), MAY_BE_BLOCKED]);
        await browser.close();
    });
});

// WebKitGTK hands a drag from the file manager over as the files'
// addresses alone, with no file: a real drag from a GTK window offering
// them as text/uri-list, under a window manager, on a display of the
// test's own.
const realDragSkip = engineName === 'webkit' ? realDragSkipReason() : 'a drag WebKitGTK alone hands over without its files';
describe(`${engineName} and a real drag from a file manager`, { skip: realDragSkip ?? false }, () => {
    test('a drop that brings no files says so, and the two buttons then give the console tool\'s bytes', async () => {
        const display = await startDisplay();
        const stopWindowManager = await startWindowManager(display);
        let source;
        try {
            const browser = await engines[engineName]({ env: display.env });
            await browser.open(server.pageUrl);
            await until('the page to start', () => browser.evaluate("return !document.getElementById('sides').hidden;"));
            const files = playerFiles();
            source = await startDragSource(display, [files.pack, files.side]);
            await source.drag(await windowMiddle(display, 'sidepatch 0'));
            const lines = await until('the page to answer the drop', async () => {
                const shown = await statusLines(browser);
                return shown.length > 0 ? shown : null;
            });
            assert.deepEqual(lines, [NO_FILES_IN_DROP]);
            assert.equal(await browser.evaluate("return document.getElementById('drop-hint').hidden;"), true, 'the hint after the drop');
            assert.deepEqual(await chooseFiles(browser, files), [NOT_PATCHED]);
            assert.deepEqual(await play(browser, 'gauls'), ASKED_TO_SAVE('dpack_0.pak', 'Gauls'));
            assertSameBytes(await nextDownload(browser, originalPack.length), patched.gauls, 'the download');
            await browser.close();
        } finally {
            source?.close();
            stopWindowManager();
            display.close();
        }
    });
});
