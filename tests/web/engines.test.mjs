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
import { PLAN_END_BYTES, firstDifference, originalPack, pagePath, patched, sideFile, startServer, work } from './support.mjs';

const engineName = process.env.SIDEPATCH_ENGINE;
if (!engines[engineName]) {
    throw new Error(`set SIDEPATCH_ENGINE to one of ${Object.keys(engines).join(', ')}`);
}

const NOT_PATCHED = 'dpack_0.pak is not patched for either side yet.';
const ASKED_TO_SAVE = (side) => [
    'The browser was asked to save a copy of dpack_0.pak, patched to play as the ' +
        `${side}, to your downloads as dpack_0.pak. Put it in the demo's folder in place of the old one.`,
    'If your downloads already hold a dpack_0.pak, the browser may name this one dpack_0(1).pak or similar: ' +
        "name it dpack_0.pak when you put it in the demo's folder.",
];
const IN_PLACE_ELSEWHERE = "In Chrome, Edge or Opera this page can patch the pack where it lies, in the demo's folder.";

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

async function until(what, check, ms = 15_000) {
    const deadline = Date.now() + ms;
    for (;;) {
        const value = await check();
        if (value) {
            return value;
        }
        if (Date.now() > deadline) {
            throw new Error(`timed out waiting for ${what}; there: ${what.includes(' in /') ? fs.readdirSync(what.split(' in ').pop()).join(', ') : ''}`);
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}

// The status once it says something other than `before`.
async function newStatus(browser, before = []) {
    return until('the status to change', async () => {
        const lines = await statusLines(browser);
        return lines.length > 0 && JSON.stringify(lines) !== JSON.stringify(before) ? lines : null;
    });
}

// The downloads that are whole: a browser saves under a name of its own
// until the last byte is in.
function finishedDownloads(browser) {
    return fs.readdirSync(browser.downloads).filter((name) => !/\.(part|wkdownload)$/.test(name) && !name.startsWith('.'));
}

async function nextDownload(browser, had, size) {
    const name = await until(`a download beside ${JSON.stringify(had)} in ${browser.downloads}`, () => {
        const fresh = finishedDownloads(browser).filter((file) => !had.includes(file));
        return fresh.length === 1 && fs.statSync(path.join(browser.downloads, fresh[0])).size === size ? fresh[0] : null;
    });
    // Taken away, as a player moves it into the demo's folder: MiniBrowser
    // would save the next one over it.
    const bytes = fs.readFileSync(path.join(browser.downloads, name));
    fs.rmSync(path.join(browser.downloads, name));
    return bytes;
}

function assertSameBytes(actual, wanted, what) {
    assert.ok(Buffer.compare(actual, wanted) === 0, `${what} differs ${firstDifference(actual, wanted)}`);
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
    return newStatus(browser);
}

for (const origin of ['file', 'http']) {
    describe(`${engineName} from ${origin}`, () => {
        test('the file route gives each side the console tool\'s bytes, with the side line and the words that follow', async () => {
            const { browser, url, requestsBefore } = await opened(origin);
            assert.deepEqual(await chooseFiles(browser, playerFiles()), [NOT_PATCHED]);
            let shown = [NOT_PATCHED];
            for (const side of ['Gauls', 'Romans']) {
                const had = finishedDownloads(browser);
                await browser.click(side.toLowerCase());
                shown = await newStatus(browser, shown);
                assert.deepEqual(shown, ASKED_TO_SAVE(side));
                assertSameBytes(await nextDownload(browser, had, originalPack.length), patched[side.toLowerCase()], side);
            }
            await assertQuiet(browser, url, requestsBefore);
            await browser.close();
        });

        test('a pack cut short after it was chosen gets no download', async () => {
            const { browser } = await opened(origin);
            const files = playerFiles();
            await chooseFiles(browser, files);
            // Past the second in which it was chosen, which a file's time can't tell apart.
            await new Promise((resolve) => setTimeout(resolve, 1_100));
            fs.truncateSync(files.pack, PLAN_END_BYTES + 10);
            const had = finishedDownloads(browser);
            await browser.click('romans');
            const lines = await newStatus(browser, [NOT_PATCHED]);
            assert.ok(
                ['Failed to open file dpack_0.pak: choose it again', "File dpack_0.pak is too short to be the demo's pack, so it was left unchanged"].includes(lines[0]) &&
                    lines.length === 1,
                `the page said ${JSON.stringify(lines)}`,
            );
            await new Promise((resolve) => setTimeout(resolve, 1_000));
            assert.deepEqual(finishedDownloads(browser), had, 'a download was made');
            await browser.close();
        });

        test('a side file that is not the mod\'s is refused, and gets no download', async () => {
            const { browser } = await opened(origin);
            const refusal = ["notes.txt is not the mod's ustr.txt: choose ustr.txt as the mod's file."];
            assert.deepEqual(await chooseFiles(browser, playerFiles('dpack_0.pak', 'notes.txt')), refusal);
            await browser.click('gauls');
            await new Promise((resolve) => setTimeout(resolve, 500));
            assert.deepEqual(await statusLines(browser), refusal);
            assert.deepEqual(finishedDownloads(browser), []);
            await browser.close();
        });

        // A drop made in the page, of files an input of the test's own was
        // given. No engine makes a dropped folder this way, so for one the
        // item's webkitGetAsEntry is stubbed to hand over entries over the
        // files.
        for (const asFolder of [false, true]) {
            test(`the demo's ${asFolder ? 'folder' : 'two files'} dropped onto the page give the console tool's bytes`, async () => {
                const { browser } = await opened(origin);
                await browser.evaluate(`
                    const source = document.createElement('input');
                    source.type = 'file';
                    source.multiple = true;
                    source.id = 'drop-source';
                    document.body.append(source);`);
                const files = playerFiles();
                await browser.chooseFile('drop-source', files.side, files.pack);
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
                assert.deepEqual(await newStatus(browser), [NOT_PATCHED]);
                await browser.click('gauls');
                assert.deepEqual(await newStatus(browser, [NOT_PATCHED]), ASKED_TO_SAVE('Gauls'));
                assertSameBytes(await nextDownload(browser, [], originalPack.length), patched.gauls, 'the download');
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
            await assertQuiet(browser, url, requestsBefore);
            await browser.close();
        });
    });
}
