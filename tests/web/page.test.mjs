// The page in Debian's Chromium, as a player uses it: the folder route on a
// loopback origin, whose private folder stands in for the demo's folder,
// and the file route from file://. Every byte of the pack is checked
// against what the console tool makes of the same files, and every line
// the page shows against what it knows at that moment.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import {
    ASKED_TO_SAVE,
    CHOOSE_AGAIN,
    CHOSE,
    DONE,
    FOLDER_REFUSED,
    IN_PLACE_ELSEWHERE,
    MAY_BE_HELD,
    NEEDS_JAVASCRIPT,
    NOT_PATCHED,
    NOT_ALLOWED_TO_SAVE,
    NOT_TRUSTED,
    NOT_THE_MODS_FILE,
    NO_FOLDER_CHOSEN,
    NO_ROOM,
    PACK_LABEL,
    PLAN_END_BYTES,
    READ_ONLY,
    SIDE_FILE_LABEL,
    SIDE_FILE_MISSING,
    TOO_SHORT,
    WRITING,
    assertSameBytes,
    browserMemoryBytes,
    closeAllContexts,
    consoleBanner,
    failOnPageErrors,
    gatedWrites,
    launchContext,
    mountDisk,
    needsRoot,
    originalPack,
    pagePath,
    pageWithPrivateFolder,
    patched,
    play,
    settled,
    sideFile,
    startServer,
    statusLines,
    work,
} from './support.mjs';

let server;

before(async () => {
    server = await startServer();
});

after(async () => {
    await closeAllContexts();
    await server?.close();
});

// Every page a test opens is watched.
const preparePage = failOnPageErrors();

// The page on its secure origin, with the folder picker handing it the
// private folder "demo"; `setUp` runs before the page's own script too.
async function openOnOrigin({ setUp = null, contextOptions = {}, profileFolder = undefined } = {}) {
    const { context, folder, page } = await pageWithPrivateFolder(server, contextOptions, profileFolder);
    const seen = await preparePage(page, setUp);
    await page.goto(server.pageUrl);
    await page.getByRole('button', { name: 'Play as Gauls' }).waitFor();
    return { context, folder, page, seen };
}

async function openFromFile({ setUp = null, contextOptions = {} } = {}) {
    const context = await launchContext({ acceptDownloads: true, ...contextOptions });
    const page = await context.newPage();
    const seen = await preparePage(page, setUp);
    await page.goto(pathToFileURL(pagePath).href);
    return { context, page, seen };
}

// Nothing left the page, and it broke no rule of its policy and logged no error.
async function assertQuiet(page, seen, ownUrl) {
    assert.deepEqual(seen.requests, [ownUrl], 'the page made requests of its own');
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    assert.deepEqual(seen.errors, []);
}

// Clicks the button and waits until the page has said what it made of the folder.
async function chooseFolder(page) {
    await page.evaluate(() => document.querySelector('[role=status]').replaceChildren());
    await page.getByRole('button', { name: "Choose the demo's folder" }).click();
    await page.getByRole('status').locator('p').first().waitFor();
    return statusLines(page);
}

async function demoFolder(folder, pack = originalPack, side = sideFile) {
    await folder.put('dpack_0.pak', pack);
    if (side) {
        await folder.put('ustr.txt', side);
    }
}

// Writes that each wait `ms` first, so that a run lasts long enough to be
// seen and clicked during.
function slowWrites(ms) {
    return `{
        const write = FileSystemWritableFileStream.prototype.write;
        FileSystemWritableFileStream.prototype.write = function (...args) {
            return new Promise((resolve) => setTimeout(resolve, ${ms})).then(() => write.apply(this, args));
        };
    }`;
}

describe('what the player sees', () => {
    test('the heading, the banner as the console shows it, and every control by its name', async () => {
        const { context, page, seen } = await openOnOrigin();
        assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'sidepatch');
        assert.deepEqual(await page.locator('.banner p').allTextContents(), consoleBanner.slice(0, 3));
        for (const name of ["Choose the demo's folder", 'Play as Gauls', 'Play as Romans']) {
            assert.ok(await page.getByRole('button', { name }).isVisible(), name);
        }
        for (const label of [PACK_LABEL, SIDE_FILE_LABEL]) {
            assert.equal(await page.getByLabel(label).getAttribute('type'), 'file', label);
        }
        assert.ok(await page.getByRole('button', { name: 'Play as Gauls' }).isDisabled());
        assert.ok(await page.getByRole('button', { name: 'Play as Romans' }).isDisabled());
        assert.equal(await page.getByText(IN_PLACE_ELSEWHERE).isVisible(), false);
        assert.deepEqual(await statusLines(page), []);
        await assertQuiet(page, seen, server.pageUrl);
        await context.close();
    });

    test('without the folder picker only the two files are offered, and where patching in place works', async () => {
        const { context, page } = await openOnOrigin({ setUp: () => delete window.showDirectoryPicker });
        assert.equal(await page.getByRole('button', { name: "Choose the demo's folder" }).count(), 0);
        assert.ok(await page.getByLabel(PACK_LABEL).isVisible());
        assert.ok(await page.getByText(IN_PLACE_ELSEWHERE).isVisible());
        await context.close();
    });

    test('opened over plain http from an address the browser does not trust, it says why the folder route is missing', async () => {
        const context = await launchContext({ args: ['--host-resolver-rules=MAP sidepatch.test 127.0.0.1'] });
        const page = await context.newPage();
        await page.goto(server.pageUrl.replace('127.0.0.1', 'sidepatch.test'));
        await page.getByRole('button', { name: 'Play as Gauls' }).waitFor();
        assert.equal(await page.evaluate(() => window.isSecureContext), false);
        assert.equal(await page.getByRole('button', { name: "Choose the demo's folder" }).count(), 0);
        assert.ok(await page.getByText(NOT_TRUSTED).isVisible());
        assert.equal(await page.getByText(IN_PLACE_ELSEWHERE).count(), 0);
        await context.close();
    });

    test('without JavaScript the page says why nothing works', async () => {
        // As a player switches it off: the page is parsed with scripting off.
        const context = await launchContext({ args: ['--blink-settings=scriptEnabled=false'] });
        const page = await context.newPage();
        await page.goto(server.pageUrl);
        assert.equal(await page.locator('.warning').innerText(), NEEDS_JAVASCRIPT);
        assert.ok(await page.locator('.warning').isVisible());
        assert.equal(await page.getByRole('button', { name: 'Play as Gauls' }).isVisible(), false);
        await context.close();
    });

    const inert = [
        {
            name: 'without WebAssembly',
            setUp: () => delete window.WebAssembly,
            line:
                "This browser can't run the page's WebAssembly module, so the page can't patch the pack: use " +
                'sidepatch.exe on Windows, the sidepatch tool on Linux, or another browser.',
        },
    ];
    for (const { name, setUp, line } of inert) {
        test(`${name} the page says so and offers nothing`, async () => {
            const context = await launchContext();
            const page = await context.newPage();
            await page.addInitScript(setUp);
            await page.goto(server.pageUrl);
            await page.getByRole('status').locator('p').first().waitFor();
            assert.deepEqual(await statusLines(page), [line]);
            assert.equal(await page.getByRole('button', { name: 'Play as Gauls' }).isVisible(), false);
            assert.equal(await page.getByLabel(PACK_LABEL).isVisible(), false);
            await context.close();
        });
    }

    test('in a frame the page asks for a tab of its own; in a sandbox without scripts it says it needs them', async () => {
        const context = await launchContext();
        const page = await context.newPage();
        await page.goto(`${server.origin}/helper.html`);
        await page.evaluate((url) => {
            for (const sandbox of [null, 'allow-same-origin']) {
                const frame = document.createElement('iframe');
                frame.src = url;
                if (sandbox !== null) {
                    frame.setAttribute('sandbox', sandbox);
                }
                document.body.append(frame);
            }
        }, server.pageUrl);
        const [framed, sandboxed] = page.frames().slice(1);
        await framed.getByRole('status').locator('p').first().waitFor();
        assert.deepEqual(await framed.getByRole('status').locator('p').allTextContents(), [
            'Open this page in a tab of its own to patch the pack.',
        ]);
        assert.equal(await framed.getByRole('button', { name: 'Play as Gauls' }).isVisible(), false);
        await sandboxed.locator('.warning').waitFor();
        assert.equal(await sandboxed.locator('.warning').innerText(), NEEDS_JAVASCRIPT);
        await context.close();
    });

    test('a copy saved by the browser opens as new', async () => {
        const { context, folder, page } = await openOnOrigin();
        await demoFolder(folder);
        await chooseFolder(page);
        await play(page, 'Romans');
        const saved = path.join(work, 'saved-page.html');
        fs.writeFileSync(saved, `<!doctype html>\n${await page.evaluate(() => document.documentElement.outerHTML)}`);
        const copy = await context.newPage();
        await copy.goto(pathToFileURL(saved).href);
        await copy.getByRole('button', { name: 'Play as Gauls' }).waitFor();
        assert.deepEqual(await statusLines(copy), []);
        assert.ok(await copy.getByRole('button', { name: 'Play as Romans' }).isDisabled());
        assert.equal(await copy.getByRole('status').getAttribute('aria-busy'), null);
        await context.close();
    });

    test('a copy saved as one file, which opens with no script, says why, whatever state it was saved in', async () => {
        const { context, folder, page } = await openOnOrigin();
        await demoFolder(folder);
        await chooseFolder(page);
        await play(page, 'Romans');
        // Chromium's own writer of "Webpage, Single File".
        const session = await context.newCDPSession(page);
        const { data } = await session.send('Page.captureSnapshot', { format: 'mhtml' });
        const saved = path.join(work, 'saved-page.mhtml');
        fs.writeFileSync(saved, data);
        const copy = await context.newPage();
        await copy.goto(pathToFileURL(saved).href);
        await copy.locator('.warning').waitFor();
        assert.equal(await copy.locator('.warning').innerText(), NEEDS_JAVASCRIPT);
        for (const hidden of ['#status', '#sides', '#folder-route', '#files-route']) {
            assert.equal(await copy.locator(hidden).isVisible(), false, `${hidden} shows in the copy`);
        }
        await context.close();
    });

    test('the answer shows without scrolling on a phone, and nothing scrolls sideways', async () => {
        const { context, folder, page } = await openOnOrigin({ contextOptions: { viewport: { width: 390, height: 700 } } });
        await demoFolder(folder);
        await chooseFolder(page);
        await play(page, 'Romans');
        assert.ok(await page.getByText('dpack_0.pak now plays as the Romans.').isVisible());
        const box = await page.getByRole('status').boundingBox();
        const viewport = page.viewportSize();
        assert.ok(box.y >= 0 && box.y + box.height <= viewport.height, 'the status lies outside the screen');
        for (const width of [320, 200]) {
            await page.setViewportSize({ width, height: 700 });
            const overflow = await page.evaluate(() => {
                const status = document.querySelector('[role=status]');
                return {
                    page: document.documentElement.scrollWidth - document.documentElement.clientWidth,
                    status: status.scrollWidth - status.clientWidth,
                };
            });
            if (width >= 320) {
                assert.equal(overflow.page, 0, `the page scrolls sideways at ${width} px`);
            }
            assert.equal(overflow.status, 0, `the status scrolls sideways at ${width} px`);
        }
        await context.close();
    });
});

describe('the folder route', () => {
    test('says which side the pack holds, what it writes, and the side written', async () => {
        const { context, folder, page, seen } = await openOnOrigin();
        await demoFolder(folder);
        assert.deepEqual(await chooseFolder(page), [CHOSE, NOT_PATCHED]);
        assert.deepEqual(await page.evaluate(() => window.pickerOptions), { mode: 'readwrite' });
        for (const side of ['Romans', 'Gauls', 'Romans']) {
            assert.deepEqual(await play(page, side), DONE(side));
            assertSameBytes(await folder.read('dpack_0.pak'), patched[side.toLowerCase()], side);
            assert.deepEqual(await chooseFolder(page), [CHOSE, `dpack_0.pak is patched to play as the ${side}.`]);
        }
        assert.deepEqual(await folder.names(), ['dpack_0.pak', 'ustr.txt'], 'the swap file was left behind');
        await assertQuiet(page, seen, server.pageUrl);
        await context.close();
    });

    test('while it writes, it says so at once, and the buttons look busy but keep the focus', async () => {
        const { context, folder, page } = await openOnOrigin({ setUp: slowWrites(150) });
        await demoFolder(folder);
        await chooseFolder(page);
        await page.getByRole('button', { name: 'Play as Romans' }).focus();
        await page.keyboard.press('Enter');
        // Only the line of the write is busy, and it names the side.
        await page.locator('#status p[aria-busy=true]').waitFor();
        assert.deepEqual(await statusLines(page), [WRITING('Romans')]);
        assert.equal(await page.getByRole('status').getAttribute('aria-busy'), null);
        for (const [side, marks] of [['Gauls', /^running$/], ['Romans', /^running writing$/]]) {
            const button = page.getByRole('button', { name: `Play as ${side}` });
            assert.ok(await button.isEnabled(), side);
            assert.match(await button.getAttribute('class'), marks, side);
        }
        assert.equal(await page.evaluate(() => document.activeElement.id), 'romans');
        assert.deepEqual(await settled(page), DONE('Romans'));
        assert.equal(await page.getByRole('button', { name: 'Play as Romans' }).getAttribute('class'), '');
        await context.close();
    });

    test('takes both files from the folder as it is at each click', async () => {
        const { context, folder, page } = await openOnOrigin();
        await demoFolder(folder);
        await chooseFolder(page);
        const shortPack = originalPack.subarray(0, PLAN_END_BYTES - 1);
        await folder.put('dpack_0.pak', shortPack);
        assert.deepEqual(await play(page, 'Romans'), [TOO_SHORT('dpack_0.pak')]);
        assertSameBytes(await folder.read('dpack_0.pak'), shortPack, 'the short pack');

        await folder.put('dpack_0.pak', originalPack);
        const otherSideFile = Buffer.from(sideFile).reverse();
        await folder.put('ustr.txt', otherSideFile);
        assert.deepEqual(await play(page, 'Gauls'), DONE('Gauls'));
        const written = await folder.read('dpack_0.pak');
        assert.ok(written.subarray(10_382_305, 10_382_305 + 16).equals(otherSideFile.subarray(0, 16)));

        // ustr.txt replaced by a folder, then the pack gone: each refused as at the choice.
        await folder.put('dpack_0.pak', originalPack);
        await folder.replaceByFolder('ustr.txt');
        assert.deepEqual(await play(page, 'Romans'), ['You must have "ustr.txt" in the same folder as dpack_0.pak!']);
        await folder.remove('ustr.txt');
        await folder.put('ustr.txt', sideFile);
        await folder.remove('dpack_0.pak');
        assert.deepEqual(await play(page, 'Romans'), ['Failed to open file dpack_0.pak']);
        await context.close();
    });

    const refused = [
        { name: 'without ustr.txt', put: ['dpack_0.pak'], lines: ['You must have "ustr.txt" in the same folder as dpack_0.pak!'] },
        { name: 'without dpack_0.pak', put: ['ustr.txt'], lines: ['Failed to open file dpack_0.pak'] },
        {
            name: 'with neither file',
            put: [],
            lines: [
                "The folder demo holds neither dpack_0.pak nor ustr.txt: choose the demo's folder, the one that " +
                    'holds both.',
            ],
        },
        { name: 'with a pack too short', put: ['ustr.txt', 'short'], lines: [TOO_SHORT('dpack_0.pak')] },
    ];
    for (const { name, put, lines } of refused) {
        test(`a folder ${name} is told so at once`, async () => {
            const { context, folder, page } = await openOnOrigin();
            for (const file of put) {
                if (file === 'short') {
                    await folder.put('dpack_0.pak', originalPack.subarray(0, 100));
                } else {
                    await folder.put(file, file === 'ustr.txt' ? sideFile : originalPack);
                }
            }
            assert.deepEqual(await chooseFolder(page), lines);
            if (lines[0] !== CHOSE) {
                assert.ok(await page.getByRole('button', { name: 'Play as Romans' }).isDisabled());
            }
            await context.close();
        });
    }

    // Something other than a run of the page holding the pack: a worker's
    // sync access handle, or the one writer the browser allows. The page
    // can't tell it from a pack nobody may write, and says both.
    const holders = [
        { name: 'a pack held open by another tab', hold: (folder) => folder.holdPack() },
        { name: 'a second tab writing the pack', hold: (folder) => folder.holdWriter() },
    ];
    for (const { name, hold } of holders) {
        test(`${name} keeps this one out, and the pack is left unchanged`, async () => {
            const { context, folder, page } = await openOnOrigin();
            await demoFolder(folder);
            await chooseFolder(page);
            const release = await hold(folder);
            assert.deepEqual(await play(page, 'Romans'), [
                'Failed to open file dpack_0.pak for writing, so it was left unchanged',
                READ_ONLY,
            ]);
            await release();
            assertSameBytes(await folder.read('dpack_0.pak'), originalPack, 'the held pack');
            // Once it is let go, the same folder patches without being chosen again.
            assert.deepEqual(await play(page, 'Romans'), DONE('Romans'));
            assertSameBytes(await folder.read('dpack_0.pak'), patched.romans, 'the pack');
            await context.close();
        });
    }

    test('a browser without Web Locks still patches, and names a pack another window writes as it may be', async () => {
        const { context, folder, page } = await openOnOrigin({ setUp: () => delete Navigator.prototype.locks });
        assert.equal(await page.evaluate(() => 'locks' in navigator), false);
        await demoFolder(folder);
        await chooseFolder(page);
        const release = await folder.holdWriter();
        assert.deepEqual(await play(page, 'Romans'), [
            'Failed to open file dpack_0.pak for writing, so it was left unchanged',
            READ_ONLY,
        ]);
        await release();
        assert.deepEqual(await play(page, 'Romans'), DONE('Romans'));
        assertSameBytes(await folder.read('dpack_0.pak'), patched.romans, 'the pack');
        await context.close();
    });

    test('a browser that knows no exclusive writer still patches, with the plain one', async () => {
        const setUp = () => {
            const open = FileSystemFileHandle.prototype.createWritable;
            FileSystemFileHandle.prototype.createWritable = function (options) {
                if (options && 'mode' in options) {
                    return Promise.reject(new TypeError('unknown mode'));
                }
                window.plainWriters = (window.plainWriters ?? 0) + 1;
                return open.call(this, options);
            };
        };
        const { context, folder, page } = await openOnOrigin({ setUp });
        await demoFolder(folder);
        await chooseFolder(page);
        for (const side of ['Romans', 'Gauls']) {
            assert.deepEqual(await play(page, side), DONE(side));
            assertSameBytes(await folder.read('dpack_0.pak'), patched[side.toLowerCase()], side);
        }
        assert.equal(await page.evaluate(() => window.plainWriters), 2);
        await context.close();
    });

    // The third write of a save refused with the DOMException `name`.
    const thirdWriteRefused = (name) => `{
        const write = FileSystemWritableFileStream.prototype.write;
        let calls = 0;
        FileSystemWritableFileStream.prototype.write = function (...args) {
            calls += 1;
            return calls === 3 ? Promise.reject(new DOMException('refused', '${name}')) : write.apply(this, args);
        };
    }`;

    // What the browser may do to a save, each set up before the page's script
    // runs. Only the real swap stands between a failure part-way and the pack.
    const failures = [
        {
            name: 'a write that fails part-way leaves the pack unchanged, thanks to the swap',
            setUp: thirdWriteRefused('InvalidStateError'),
            lines: ['Failed to write file dpack_0.pak, so it was left unchanged', MAY_BE_HELD],
        },
        {
            name: 'a write refused for space names the space the copy needs',
            setUp: thirdWriteRefused('QuotaExceededError'),
            lines: ['Failed to write file dpack_0.pak, so it was left unchanged', NO_ROOM],
        },
        {
            name: 'an open refused for space names the space the copy needs',
            setUp: () => {
                FileSystemFileHandle.prototype.createWritable = () =>
                    Promise.reject(new DOMException('full', 'QuotaExceededError'));
            },
            lines: ['Failed to open file dpack_0.pak for writing, so it was left unchanged', NO_ROOM],
        },
        {
            name: 'a swap that fails at the close, as a game holding the pack makes it, leaves it unchanged',
            setUp: () => {
                FileSystemWritableFileStream.prototype.close = function () {
                    return this.abort().then(() => Promise.reject(new DOMException('held', 'NoModificationAllowedError')));
                };
            },
            lines: ['Failed to write file dpack_0.pak, so it was left unchanged', MAY_BE_HELD],
        },
        {
            name: 'a save the player refuses leaves the pack unchanged',
            setUp: () => {
                FileSystemFileHandle.prototype.createWritable = () =>
                    Promise.reject(new DOMException('refused', 'NotAllowedError'));
            },
            lines: ['Failed to open file dpack_0.pak for writing, so it was left unchanged', MAY_BE_HELD],
        },
        {
            name: 'a close that reports success but loses the writes is caught by the read-back',
            setUp: () => {
                FileSystemWritableFileStream.prototype.close = function () {
                    return this.abort();
                };
            },
            lines: ['Failed to write file dpack_0.pak, which may now be only partly patched'],
        },
    ];
    for (const { name, setUp, lines } of failures) {
        test(name, async () => {
            const { context, folder, page } = await openOnOrigin({ setUp });
            await demoFolder(folder);
            await chooseFolder(page);
            assert.deepEqual(await play(page, 'Gauls'), lines);
            assertSameBytes(await folder.read('dpack_0.pak'), originalPack, 'the pack');
            assert.deepEqual(await folder.names(), ['dpack_0.pak', 'ustr.txt'], 'the swap file was left behind');
            await context.close();
        });
    }

    test('a cancelled or refused picker keeps the choice and names the way round; one that fails points to the two files', async () => {
        const setUp = () => {
            const pick = window.showDirectoryPicker;
            let calls = 0;
            window.showDirectoryPicker = (options) => {
                calls += 1;
                const refusal = { 2: 'AbortError', 3: 'NotAllowedError', 4: 'SecurityError' }[calls];
                if (!refusal) {
                    return pick(options);
                }
                // Counted a task later, once the page has answered the refusal.
                setTimeout(() => (window.pickersRefused = (window.pickersRefused ?? 0) + 1));
                return Promise.reject(new DOMException('no', refusal));
            };
        };
        const { context, folder, page } = await openOnOrigin({ setUp });
        await demoFolder(folder);
        assert.deepEqual(await chooseFolder(page), [CHOSE, NOT_PATCHED]);
        await page.getByRole('button', { name: "Choose the demo's folder" }).click();
        await page.waitForFunction(() => window.pickersRefused === 1);
        assert.deepEqual(await statusLines(page), [CHOSE, NOT_PATCHED, NO_FOLDER_CHOSEN]);
        assert.deepEqual(await play(page, 'Romans'), DONE('Romans'));
        // The browser's own prompt refused: the folder chosen before is still the one.
        await page.getByRole('button', { name: "Choose the demo's folder" }).click();
        await page.waitForFunction(() => window.pickersRefused === 2);
        assert.deepEqual(await statusLines(page), [
            ...DONE('Romans'),
            'The browser was not allowed to save changes in that folder: choose it again and allow it, or choose ' +
                'the two files instead.',
        ]);
        assert.ok(await page.getByRole('button', { name: 'Play as Gauls' }).isEnabled());
        assert.deepEqual(await chooseFolder(page), [FOLDER_REFUSED]);
        assert.ok(await page.getByRole('button', { name: 'Play as Gauls' }).isDisabled());
        await context.close();
    });

    test('the folder button does nothing more while its picker is open, and the choice stays', async () => {
        const setUp = () => {
            const pick = window.showDirectoryPicker;
            window.pickerCalls = 0;
            window.showDirectoryPicker = (options) => {
                window.pickerCalls += 1;
                return window.pickerCalls === 1 ? pick(options) : new Promise((resolve) => (window.answerPicker = () => resolve(pick(options))));
            };
        };
        const { context, folder, page } = await openOnOrigin({ setUp });
        await demoFolder(folder);
        assert.deepEqual(await chooseFolder(page), [CHOSE, NOT_PATCHED]);
        const button = page.getByRole('button', { name: "Choose the demo's folder" });
        await button.click();
        await page.waitForFunction(() => window.answerPicker !== undefined);
        // The press is handled as it is dispatched: nothing waits on it.
        await button.click();
        assert.equal(await page.evaluate(() => window.pickerCalls), 2);
        assert.deepEqual(await statusLines(page), [CHOSE, NOT_PATCHED]);
        assert.ok(await page.getByRole('button', { name: 'Play as Romans' }).isEnabled());
        await page.evaluate(() => document.querySelector('[role=status]').replaceChildren());
        await page.evaluate(() => window.answerPicker());
        await page.getByText(CHOSE).waitFor();
        assert.deepEqual(await settled(page), [CHOSE, NOT_PATCHED]);
        await context.close();
    });

    test('the last click wins: one pressed during a run runs after it, said and marked apart from the busy line', async () => {
        const { context, folder, page } = await openOnOrigin({ setUp: gatedWrites });
        await demoFolder(folder);
        await chooseFolder(page);
        await page.evaluate(() => window.holdWrites());
        await page.getByRole('button', { name: 'Play as Gauls' }).click();
        await page.waitForFunction(() => window.writesWaiting > 0);
        await page.getByRole('button', { name: 'Play as Romans' }).click();
        assert.deepEqual(await statusLines(page), [WRITING('Gauls')]);
        // Announced in a live region of its own that nothing marks busy.
        const queued = page.locator('#queued');
        assert.equal(await queued.textContent(), 'Then: the Romans.');
        assert.equal(await queued.getAttribute('aria-live'), 'polite');
        assert.equal(await page.locator('[aria-busy]').count(), 1);
        assert.match(await page.getByRole('button', { name: 'Play as Romans' }).getAttribute('class'), /\bqueued\b/);
        assert.match(await page.getByRole('button', { name: 'Play as Gauls' }).getAttribute('class'), /\bwriting\b/);
        await page.evaluate(() => window.letWritesGo());
        await page.getByText('dpack_0.pak now plays as the Romans.').waitFor();
        assert.deepEqual(await settled(page), DONE('Romans'));
        assert.equal(await queued.textContent(), '');
        assertSameBytes(await folder.read('dpack_0.pak'), patched.romans, 'the pack');
        await context.close();
    });

    test('a choice made during a run drops the side asked for next at once, and its lines follow the run\'s', async () => {
        const { context, folder, page } = await openOnOrigin({ setUp: gatedWrites, contextOptions: { acceptDownloads: true } });
        await demoFolder(folder);
        await chooseFolder(page);
        const duringARun = async (choice) => {
            await page.evaluate(() => window.holdWrites());
            await page.getByRole('button', { name: 'Play as Gauls' }).click();
            await page.waitForFunction(() => window.writesWaiting > 0);
            await page.getByRole('button', { name: 'Play as Romans' }).click();
            await choice();
            await page.waitForFunction(() => document.getElementById('queued').textContent === '');
            assert.equal(await page.locator('button.queued').count(), 0);
            await page.evaluate(() => {
                window.writesWaiting = 0;
                window.letWritesGo();
            });
        };
        await duringARun(() => page.getByRole('button', { name: "Choose the demo's folder" }).click());
        await page.getByText(CHOSE).waitFor();
        assert.deepEqual(await settled(page), [...DONE('Gauls'), CHOSE, 'dpack_0.pak is patched to play as the Gauls.']);
        assertSameBytes(await folder.read('dpack_0.pak'), patched.gauls, 'the pack');

        await duringARun(async () => {
            await page.getByLabel(PACK_LABEL).setInputFiles(path.join(work, 'dpack_0.pak'));
            await page.getByLabel(SIDE_FILE_LABEL).setInputFiles(path.join(work, 'ustr.txt'));
        });
        await page.getByText('Chose the files dpack_0.pak and ustr.txt.').waitFor();
        assert.deepEqual(await settled(page), [
            ...DONE('Gauls'),
            'Chose the files dpack_0.pak and ustr.txt.',
            NOT_PATCHED,
        ]);
        assertSameBytes(await folder.read('dpack_0.pak'), patched.gauls, 'the pack');
        await context.close();
    });

    test('leaving during a run is asked about first', async () => {
        const { context, folder, page } = await openOnOrigin({ setUp: slowWrites(300) });
        await demoFolder(folder);
        await chooseFolder(page);
        await page.getByRole('button', { name: 'Play as Gauls' }).click();
        await page.locator('#status p[aria-busy=true]').waitFor();
        const asked = new Promise((resolve) => page.once('dialog', (dialog) => resolve(dialog)));
        await page.close({ runBeforeUnload: true });
        const dialog = await asked;
        assert.equal(dialog.type(), 'beforeunload');
        await dialog.dismiss();
        assert.deepEqual(await settled(page), DONE('Gauls'));
        await context.close();
    });
});

// Chooses the two files and waits until the page has said what it made of them.
async function chooseFiles(page, packPath, sidePath) {
    await page.evaluate(() => document.querySelector('[role=status]').replaceChildren());
    await page.getByLabel(PACK_LABEL).setInputFiles(packPath);
    await page.getByLabel(SIDE_FILE_LABEL).setInputFiles(sidePath);
    // The page's answer to the second file, not its word on the first alone.
    await page.waitForFunction(() => {
        const lines = [...document.querySelectorAll('[role=status] p')].map((line) => line.textContent);
        return lines.length > 0 && !lines.some((line) => line.startsWith('Now choose '));
    });
    return statusLines(page);
}

async function playForDownload(page, side) {
    const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.getByRole('button', { name: `Play as ${side}` }).click(),
    ]);
    assert.equal(download.suggestedFilename(), 'dpack_0.pak');
    const saved = path.join(work, `download-${side}-${Date.now()}.pak`);
    await download.saveAs(saved);
    return saved;
}

// Fails when the page offers a download from now on.
function noDownload(page) {
    let downloaded = false;
    page.on('download', () => (downloaded = true));
    return () => assert.equal(downloaded, false, 'a download was offered');
}

describe('the file route', () => {
    const packPath = path.join(work, 'dpack_0.pak');
    const sidePath = path.join(work, 'ustr.txt');

    test('says which side the pack holds, and asks for a patched copy for each side, from file://', async () => {
        const { context, page, seen } = await openFromFile();
        assert.deepEqual(await chooseFiles(page, packPath, sidePath), [NOT_PATCHED]);
        for (const side of ['Gauls', 'Romans']) {
            const saved = await playForDownload(page, side);
            assert.deepEqual(await statusLines(page), ASKED_TO_SAVE('dpack_0.pak', side));
            assertSameBytes(fs.readFileSync(saved), patched[side.toLowerCase()], side);
        }
        assertSameBytes(fs.readFileSync(packPath), originalPack, 'the chosen pack');
        const romansPath = path.join(work, 'romans.pak');
        fs.writeFileSync(romansPath, patched.romans);
        assert.deepEqual(await chooseFiles(page, romansPath, sidePath), ['romans.pak is patched to play as the Romans.']);
        await assertQuiet(page, seen, pathToFileURL(pagePath).href);
        await context.close();
    });

    // Each a file of its own, but the last: the pack itself, chosen as the mod's file too.
    const sideFiles = [
        { name: 'ustr (1).txt', accepted: true },
        { name: 'ustr(2).txt', accepted: true },
        { name: 'USTR-3.TXT', accepted: true },
        { name: 'notes.txt', accepted: false },
        { name: 'ustr.txt.pak', accepted: false },
        { name: 'ustr.txt', bytes: originalPack, accepted: false },
        { name: 'dpack_0.pak', thePack: true, accepted: false },
    ];
    for (const { name, bytes = sideFile, thePack = false, accepted } of sideFiles) {
        const holding = thePack ? ', the pack itself,' : bytes === originalPack ? ' holding a pack' : '';
        test(`a mod's file named ${name}${holding} is ${accepted ? 'taken' : 'refused'}`, async () => {
            const folder = fs.mkdtempSync(path.join(work, 'named-'));
            if (!thePack) {
                fs.writeFileSync(path.join(folder, name), bytes);
            }
            const { context, page } = await openFromFile();
            const lines = await chooseFiles(page, packPath, thePack ? packPath : path.join(folder, name));
            if (accepted) {
                assert.deepEqual(lines, [NOT_PATCHED]);
                assertSameBytes(fs.readFileSync(await playForDownload(page, 'Romans')), patched.romans, name);
            } else {
                const refusal = [NOT_THE_MODS_FILE(name)];
                assert.deepEqual(lines, refusal);
                const checkNoDownload = noDownload(page);
                assert.deepEqual(await play(page, 'Romans'), refusal);
                checkNoDownload();
            }
            await context.close();
        });
    }

    // What can become of a chosen file before the click: each must be chosen again.
    const changes = [
        {
            name: 'a pack cut short',
            change: (pack) => fs.truncateSync(pack, PLAN_END_BYTES + 10),
            lines: [CHOOSE_AGAIN('changing.pak')],
        },
        {
            name: 'a pack rewritten',
            change: (pack) => {
                fs.writeFileSync(pack, patched.gauls);
                const later = new Date(Date.now() + 5_000);
                fs.utimesSync(pack, later, later);
            },
            lines: [CHOOSE_AGAIN('changing.pak')],
        },
        { name: 'a pack removed', change: (pack) => fs.rmSync(pack), lines: [CHOOSE_AGAIN('changing.pak')] },
        {
            name: 'a mod\'s file removed',
            change: (pack, side) => fs.rmSync(side),
            lines: [CHOOSE_AGAIN('ustr.txt')],
        },
    ];
    for (const { name, change, lines } of changes) {
        test(`${name} after it was chosen gets no download`, async () => {
            const folder = fs.mkdtempSync(path.join(work, 'changing-'));
            const changing = path.join(folder, 'changing.pak');
            const side = path.join(folder, 'ustr.txt');
            fs.writeFileSync(changing, originalPack);
            fs.writeFileSync(side, sideFile);
            const { context, page } = await openFromFile();
            await chooseFiles(page, changing, side);
            change(changing, side);
            const checkNoDownload = noDownload(page);
            assert.deepEqual(await play(page, 'Romans'), lines);
            checkNoDownload();
            await context.close();
        });
    }

    test('a short pack is refused by its own name', async () => {
        const shortPath = path.join(work, 'short.pak');
        fs.writeFileSync(shortPath, originalPack.subarray(0, 100));
        const { context, page } = await openFromFile();
        assert.deepEqual(await chooseFiles(page, shortPath, sidePath), [TOO_SHORT('short.pak')]);
        assert.ok(await page.getByRole('button', { name: 'Play as Gauls' }).isDisabled(), 'a side was offered');
        await context.close();
    });

    test("a pack whose roster alone is a side's, as a run cut short leaves it, is only partly patched", async () => {
        // The roster is the plan's first stretch; the second starts here.
        const secondStretchOffset = 10_382_305;
        const partlyPath = path.join(work, 'partly.pak');
        fs.writeFileSync(
            partlyPath,
            Buffer.concat([patched.gauls.subarray(0, secondStretchOffset), originalPack.subarray(secondStretchOffset)]),
        );
        const { context, page } = await openFromFile();
        assert.deepEqual(await chooseFiles(page, partlyPath, sidePath), [
            'partly.pak is only partly patched for the Gauls: pick a side to make it whole.',
        ]);
        assertSameBytes(fs.readFileSync(await playForDownload(page, 'Gauls')), patched.gauls, 'the download');
        await context.close();
    });

    test('a 1 GiB pack comes out right at every stretch and in length, with the memory flat', async () => {
        const largePath = path.join(work, 'large.pak');
        fs.copyFileSync(packPath, largePath);
        fs.truncateSync(largePath, 1 << 30);
        const peakDuring = async (page, chosenPack) => {
            await chooseFiles(page, chosenPack, sidePath);
            let peak = browserMemoryBytes();
            const sampler = setInterval(() => (peak = Math.max(peak, browserMemoryBytes())), 50);
            const saved = await playForDownload(page, 'Romans');
            clearInterval(sampler);
            return { peak, saved };
        };
        const { context, page } = await openFromFile();
        const small = await peakDuring(page, packPath);
        const large = await peakDuring(page, largePath);
        await context.close();

        const stat = fs.statSync(large.saved);
        assert.equal(stat.size, 1 << 30);
        const head = Buffer.alloc(patched.romans.length);
        const file = fs.openSync(large.saved, 'r');
        fs.readSync(file, head, 0, head.length, 0);
        const tail = Buffer.alloc(4096);
        fs.readSync(file, tail, 0, tail.length, (1 << 30) - tail.length);
        fs.closeSync(file);
        assertSameBytes(head, patched.romans, 'the first 10.5 MB');
        assert.ok(tail.every((byte) => byte === 0), 'the end of the pack changed');
        fs.rmSync(large.saved);
        const growthMiB = (large.peak - small.peak) / (1 << 20);
        assert.ok(growthMiB < 64, `the browser took ${growthMiB.toFixed(1)} MiB more for the 1 GiB pack`);
    });
});

describe('the two routes', () => {
    test('whichever the player chose last is what the buttons use', async () => {
        const { context, folder, page } = await openOnOrigin({ contextOptions: { acceptDownloads: true } });
        await demoFolder(folder);
        await chooseFolder(page);
        await chooseFiles(page, path.join(work, 'dpack_0.pak'), path.join(work, 'ustr.txt'));
        const saved = await playForDownload(page, 'Romans');
        assertSameBytes(fs.readFileSync(saved), patched.romans, 'the download');
        assertSameBytes(await folder.read('dpack_0.pak'), originalPack, "the folder's pack");

        assert.deepEqual(await chooseFolder(page), [CHOSE, NOT_PATCHED]);
        assert.equal(await page.getByLabel(PACK_LABEL).inputValue(), '', 'the files stayed chosen');
        const checkNoDownload = noDownload(page);
        assert.deepEqual(await play(page, 'Gauls'), DONE('Gauls'));
        checkNoDownload();
        assertSameBytes(await folder.read('dpack_0.pak'), patched.gauls, "the folder's pack");
        await context.close();
    });
});

// Drops made in the page: a DataTransfer holding files that an input of
// the test's own was given. No engine makes a dropped folder this way, so
// a folder comes through a stubbed getAsFileSystemHandle.
async function drop(page, filePaths) {
    await page.evaluate(() => {
        const source = document.createElement('input');
        source.type = 'file';
        source.multiple = true;
        source.id = 'drop-source';
        source.hidden = true;
        document.body.append(source);
    });
    await page.locator('#drop-source').setInputFiles(filePaths);
    return page.evaluate(() => {
        const source = document.getElementById('drop-source');
        const transfer = new DataTransfer();
        for (const file of source.files) {
            transfer.items.add(file);
        }
        source.remove();
        const target = document.querySelector('main h2');
        target.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
        const hinted = !document.getElementById('drop-hint').hidden;
        target.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
        return { hinted, hiddenAfter: document.getElementById('drop-hint').hidden };
    });
}

// The dropped item hands over the private folder, and the browser's word
// on writing there is `answer`, counted in window.permissionAsked.
const droppedFolder = (answer) => `{
    DataTransferItem.prototype.getAsFileSystemHandle = async () =>
        (await navigator.storage.getDirectory()).getDirectoryHandle('demo');
    FileSystemHandle.prototype.queryPermission = async () => 'prompt';
    FileSystemHandle.prototype.requestPermission = async () => {
        window.permissionAsked = (window.permissionAsked ?? 0) + 1;
        if ('${answer}' === 'fails') {
            throw new DOMException('the prompt went away', 'AbortError');
        }
        return '${answer}';
    };
}`;

describe('drops, a remembered folder and leftover copies', () => {
    test('the two files dropped anywhere are chosen as the inputs would take them', async () => {
        const { context, page } = await openFromFile();
        const files = [path.join(work, 'ustr.txt'), path.join(work, 'dpack_0.pak')];
        assert.deepEqual(await drop(page, files), { hinted: true, hiddenAfter: true });
        await page.getByRole('status').locator('p').first().waitFor();
        assert.deepEqual(await statusLines(page), [NOT_PATCHED]);
        assert.equal(await page.evaluate(() => document.getElementById('pack').files[0].name), 'dpack_0.pak');
        assertSameBytes(fs.readFileSync(await playForDownload(page, 'Romans')), patched.romans, 'the download');
        await context.close();
    });

    test('a dropped folder is chosen as the picker does, with leave to write asked at the first click', async () => {
        const { context, folder, page } = await openOnOrigin({ setUp: droppedFolder('granted') });
        await demoFolder(folder);
        await drop(page, [path.join(work, 'ustr.txt')]);
        await page.getByRole('status').locator('p').first().waitFor();
        assert.deepEqual(await statusLines(page), [CHOSE, NOT_PATCHED]);
        assert.equal(await page.evaluate(() => window.permissionAsked), undefined);
        assert.deepEqual(await play(page, 'Romans'), DONE('Romans'));
        assert.deepEqual(await play(page, 'Gauls'), DONE('Gauls'));
        assert.equal(await page.evaluate(() => window.permissionAsked), 1);
        assertSameBytes(await folder.read('dpack_0.pak'), patched.gauls, 'the pack');
        await context.close();
    });

    for (const answer of ['denied', 'fails']) {
        test(`a dropped folder whose leave to save is ${answer === 'denied' ? 'refused' : 'asked by a prompt that fails'} is told so, and left`, async () => {
            const { context, folder, page, seen } = await openOnOrigin({ setUp: droppedFolder(answer) });
            await demoFolder(folder);
            await drop(page, [path.join(work, 'ustr.txt')]);
            await page.getByRole('status').locator('p').first().waitFor();
            assert.deepEqual(await play(page, 'Romans'), [NOT_ALLOWED_TO_SAVE('demo')]);
            assertSameBytes(await folder.read('dpack_0.pak'), originalPack, 'the pack');
            assert.deepEqual(seen.errors, []);
            await context.close();
        });
    }

    for (const answer of ['granted', 'denied']) {
        test(`a folder chosen on an origin of the page's own is offered again later, and ${answer}`, async () => {
            const { context, folder, page } = await openOnOrigin({ setUp: droppedFolder(answer) });
            await demoFolder(folder);
            await chooseFolder(page);
            await play(page, 'Romans');
            await page.reload();
            const useAgain = page.getByRole('button', { name: 'Use the folder demo again' });
            await useAgain.waitFor();
            assert.ok(await page.getByRole('button', { name: 'Play as Romans' }).isDisabled());
            await useAgain.click();
            await page.getByRole('status').locator('p').first().waitFor();
            if (answer === 'granted') {
                assert.deepEqual(await statusLines(page), [CHOSE, 'dpack_0.pak is patched to play as the Romans.']);
                assert.deepEqual(await play(page, 'Gauls'), DONE('Gauls'));
            } else {
                assert.deepEqual(await statusLines(page), ['The browser was not allowed to use the folder demo: choose it again.']);
                assert.ok(await page.getByRole('button', { name: 'Play as Gauls' }).isDisabled());
            }
            await context.close();
        });
    }

    test('a remembered folder deleted from the disk is said to be gone, and forgotten', async () => {
        const { context, folder, page } = await openOnOrigin({ setUp: droppedFolder('granted') });
        await demoFolder(folder);
        await chooseFolder(page);
        await page.reload();
        const useAgain = page.getByRole('button', { name: 'Use the folder demo again' });
        await useAgain.waitFor();
        await folder.removeFolder();
        await useAgain.click();
        await page.getByRole('status').locator('p').first().waitFor();
        assert.deepEqual(await statusLines(page), ["The folder demo is no longer there: choose the demo's folder again."]);
        assert.equal(await useAgain.isVisible(), false);
        await page.reload();
        await page.getByRole('button', { name: 'Play as Gauls' }).waitFor();
        assert.equal(await page.getByRole('button', { name: 'Use the folder demo again' }).count(), 0);
        await context.close();
    });

    test('one file dropped goes into its input and asks for the other; a folder chosen before is the choice no more', async () => {
        const { context, folder, page } = await openOnOrigin();
        await demoFolder(folder);
        await chooseFolder(page);
        await page.evaluate(() => document.querySelector('[role=status]').replaceChildren());
        await drop(page, [path.join(work, 'dpack_0.pak')]);
        await page.getByRole('status').locator('p').first().waitFor();
        assert.deepEqual(await statusLines(page), ['The folder demo is no longer chosen.', "Now choose the mod's ustr.txt too."]);
        assert.ok(await page.getByRole('button', { name: 'Play as Gauls' }).isDisabled());
        await page.evaluate(() => document.querySelector('[role=status]').replaceChildren());
        await drop(page, [path.join(work, 'ustr.txt')]);
        await page.getByText(NOT_PATCHED).waitFor();
        assert.deepEqual(await statusLines(page), [NOT_PATCHED]);
        assert.equal(await page.evaluate(() => document.getElementById('pack').files[0].name), 'dpack_0.pak');

        // The pack taken out again: the mod's file stays, and asks for it.
        await page.getByLabel(PACK_LABEL).setInputFiles([]);
        await page.getByText('Now choose dpack_0.pak too.').waitFor();
        assert.deepEqual(await statusLines(page), ['Now choose dpack_0.pak too.']);
        await context.close();
    });

    test('with the keyboard, a button that goes hands the focus on, and forgetting the folder says so', async () => {
        const { context, folder, page } = await openOnOrigin({ setUp: droppedFolder('granted') });
        await demoFolder(folder);
        await folder.put('dpack_0.pak.crswap', Buffer.alloc(1 << 10));
        await chooseFolder(page);
        await page.reload();
        const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
        await page.getByRole('button', { name: 'Use the folder demo again' }).focus();
        await page.keyboard.press('Enter');
        // The status's own control, once the folder is taken again.
        await page.waitForFunction(() => document.activeElement?.id === 'delete-leftovers');
        await page.keyboard.press('Enter');
        await page.getByText('Deleted dpack_0.pak.crswap').waitFor();
        await page.waitForFunction(() => document.activeElement?.id === 'gauls');
        await page.keyboard.press('Enter');
        await page.getByText('dpack_0.pak now plays as the Gauls.').waitFor();
        assert.equal(await focused(), 'gauls');

        await page.reload();
        await page.getByRole('button', { name: 'Forget this folder' }).focus();
        await page.keyboard.press('Enter');
        await page.getByText('The page no longer remembers the folder demo.').waitFor();
        assert.deepEqual(await statusLines(page), ['The page no longer remembers the folder demo.']);
        assert.equal(await focused(), 'choose-folder');
        await context.close();
    });

    test('a forgotten folder is not offered again', async () => {
        const { context, folder, page } = await openOnOrigin();
        await demoFolder(folder);
        await chooseFolder(page);
        await page.reload();
        await page.getByRole('button', { name: 'Forget this folder' }).click();
        await page.getByRole('button', { name: 'Use the folder demo again' }).waitFor({ state: 'hidden' });
        await page.reload();
        await page.getByRole('button', { name: 'Play as Gauls' }).waitFor();
        assert.equal(await page.getByRole('button', { name: 'Use the folder demo again' }).count(), 0);
        assert.equal(await page.getByRole('button', { name: 'Forget this folder' }).isVisible(), false);
        await context.close();
    });

    test('opened from file://, the page keeps nothing', async () => {
        const { context, page } = await openFromFile({
            setUp: () => {
                window.storageOpened = 0;
                const open = indexedDB.open.bind(indexedDB);
                indexedDB.open = (...args) => {
                    window.storageOpened += 1;
                    return open(...args);
                };
            },
        });
        await chooseFiles(page, path.join(work, 'dpack_0.pak'), path.join(work, 'ustr.txt'));
        assert.equal(await page.evaluate(() => window.storageOpened), 0);
        await context.close();
    });

    test('leftover swap copies are named with their size, and deleted on request, but one in use is left', async () => {
        const { context, folder, page } = await openOnOrigin();
        await demoFolder(folder);
        await folder.put('dpack_0.pak.crswap', Buffer.alloc(1 << 20, 1));
        await folder.put('dpack_0.pak.2.crswap', Buffer.alloc(2 << 20, 2));
        await folder.put('notes.crswap', Buffer.alloc(10));
        assert.deepEqual(await chooseFolder(page), [
            CHOSE,
            NOT_PATCHED,
            'The folder demo holds copies that the browser left from a run that did not finish ' +
                '(dpack_0.pak.2.crswap, dpack_0.pak.crswap, 3.0 MB in all). They are safe to delete.',
        ]);
        const release = await folder.holdWriter('dpack_0.pak.2.crswap');
        await page.getByRole('button', { name: 'Delete the leftover copies' }).click();
        await page.getByText('Deleted').waitFor();
        assert.deepEqual(await statusLines(page), [
            'Deleted dpack_0.pak.crswap (1.0 MB in all).',
            'dpack_0.pak.2.crswap is in use by another tab or window, so it was left: let that one finish, or close it.',
        ]);
        await release();
        assert.ok((await folder.names()).includes('dpack_0.pak.2.crswap'));
        assert.ok(!(await folder.names()).includes('dpack_0.pak.crswap'));
        await page.getByRole('button', { name: 'Delete the leftover copies' }).click();
        await page.getByText('Deleted dpack_0.pak.2.crswap').waitFor();
        assert.deepEqual(await folder.names(), ['dpack_0.pak', 'notes.crswap', 'ustr.txt']);
        assert.equal(await page.getByRole('button', { name: 'Delete the leftover copies' }).isVisible(), false);
        assert.deepEqual(await play(page, 'Romans'), DONE('Romans'));
        await context.close();
    });
});

describe('the delete button', () => {
    const leftoversLine =
        'The folder demo holds a copy that the browser left from a run that did not finish ' +
        '(dpack_0.pak.crswap, 1.0 MB). It is safe to delete.';

    test('belongs to the folder chosen now, and goes whenever the choice changes', async () => {
        const { context, folder, page } = await openOnOrigin();
        await demoFolder(folder);
        await folder.put('dpack_0.pak.crswap', Buffer.alloc(1 << 20, 1));
        const button = page.getByRole('button', { name: 'Delete the leftover copies' });
        assert.deepEqual(await chooseFolder(page), [CHOSE, NOT_PATCHED, leftoversLine]);
        assert.ok(await button.isVisible());
        await chooseFiles(page, path.join(work, 'dpack_0.pak'), path.join(work, 'ustr.txt'));
        assert.equal(await button.isVisible(), false, 'shown with the two files chosen');
        await chooseFolder(page);
        assert.ok(await button.isVisible());
        await folder.remove('ustr.txt');
        assert.deepEqual(await chooseFolder(page), [SIDE_FILE_MISSING]);
        assert.equal(await button.isVisible(), false, 'shown with no folder chosen');
        assert.ok((await folder.names()).includes('dpack_0.pak.crswap'));
        await context.close();
    });

    test('refused by the browser says so, and the folder\'s lines stay', async () => {
        const setUp = () => {
            FileSystemDirectoryHandle.prototype.removeEntry = () => Promise.reject(new DOMException('no', 'NotAllowedError'));
        };
        const { context, folder, page, seen } = await openOnOrigin({ setUp });
        await demoFolder(folder);
        await folder.put('dpack_0.pak.crswap', Buffer.alloc(1 << 20, 1));
        await chooseFolder(page);
        await page.getByRole('button', { name: 'Delete the leftover copies' }).click();
        const refused = 'The browser was not allowed to delete the leftover copies in demo.';
        await page.getByText(refused).waitFor();
        assert.deepEqual(await statusLines(page), [CHOSE, NOT_PATCHED, leftoversLine, refused]);
        assert.ok(await page.getByRole('button', { name: 'Delete the leftover copies' }).isVisible());
        assert.deepEqual(seen.errors, []);
        await context.close();
    });
});

describe('errors the run does not expect', () => {
    // Each still ends in a line, and in what the pack holds, read back.
    const unexpected = [
        {
            name: 'before the pack is opened',
            setUp: () => {
                navigator.locks.request = () => Promise.reject(new DOMException('gone', 'InvalidStateError'));
            },
            lines: ['Failed to write file dpack_0.pak: the browser reported InvalidStateError', 'dpack_0.pak was left unchanged.'],
            pack: 'original',
        },
        {
            name: 'after the writes went in',
            setUp: () => {
                const request = navigator.locks.request.bind(navigator.locks);
                navigator.locks.request = (...args) =>
                    request(...args).then(() => Promise.reject(new DOMException('lost', 'OperationError')));
            },
            lines: [
                'Failed to write file dpack_0.pak: the browser reported OperationError',
                'dpack_0.pak is patched to play as the Romans.',
            ],
            pack: 'romans',
        },
    ];
    for (const { name, setUp, lines, pack } of unexpected) {
        test(`${name} ends the run in a line, with no rejection left unhandled`, async () => {
            const { context, folder, page, seen } = await openOnOrigin({ setUp });
            await demoFolder(folder);
            await chooseFolder(page);
            assert.deepEqual(await play(page, 'Romans'), lines);
            assert.equal(await page.getByRole('status').getAttribute('aria-busy'), null);
            assertSameBytes(await folder.read('dpack_0.pak'), pack === 'original' ? originalPack : patched.romans, 'the pack');
            assert.deepEqual(seen.errors, []);
            await context.close();
        });
    }
});

describe('a full disk', () => {
    // The profile, and so the private folder, on a disk of its own: an ext4
    // image, which holds the pack, then is filled (by fallocate, which
    // writes nothing) until the browser's copy of the pack can't fit. The
    // browser sizes its storage by the disk, so the image is a large sparse
    // file, not a small one.
    test('is named as such, with the room the copy needs, and the pack is left as it was', async (t) => {
        if (!needsRoot(t)) {
            return;
        }
        const disk = mountDisk(8 * 2 ** 30);
        try {
            const { context, folder, page } = await openOnOrigin({ profileFolder: path.join(disk.path, 'profile') });
            await demoFolder(folder);
            await chooseFolder(page);
            disk.fill(4 << 20);
            const lines = await play(page, 'Gauls');
            assert.equal(lines[1], NO_ROOM);
            // Whatever copy the browser left is named at once, with the way to delete it.
            const names = await folder.names();
            assert.equal(lines.length, names.some((name) => name.endsWith('.crswap')) ? 3 : 2, lines.join('\n'));
            fs.rmSync(path.join(disk.path, 'filler'));
            assertSameBytes(await folder.read('dpack_0.pak'), originalPack, 'the pack');
            await context.close();
        } finally {
            disk.unmount();
        }
    });
});

describe('anyone can use it', () => {
    test('with the keyboard alone, by either route', async () => {
        const { context, folder, page } = await openOnOrigin({ contextOptions: { acceptDownloads: true } });
        await demoFolder(folder);
        const focused = () => page.evaluate(() => document.activeElement?.textContent || document.activeElement?.id);

        // The page in front and its heading clicked, as a player starts:
        // the next Tab goes to the first control after it.
        await page.bringToFront();
        await page.locator('h1').click();
        await page.keyboard.press('Tab');
        assert.equal(await focused(), "Choose the demo's folder");
        await page.keyboard.press('Enter');
        await page.getByRole('button', { name: 'Play as Romans' }).and(page.locator(':enabled')).waitFor();
        for (let i = 0; i < 4 && (await focused()) !== 'Play as Romans'; ++i) {
            await page.keyboard.press('Tab');
        }
        assert.equal(await focused(), 'Play as Romans');
        await page.keyboard.press('Space');
        await page.getByText('Writing to file dpack_0.pak...Done').waitFor();
        assertSameBytes(await folder.read('dpack_0.pak'), patched.romans, 'the pack');

        await page.keyboard.press('Shift+Tab');
        await page.keyboard.press('Shift+Tab');
        assert.equal(await focused(), 'side-file');
        await page.keyboard.press('Shift+Tab');
        assert.equal(await focused(), 'pack');
        // Space opens a file input's chooser; Chromium takes Enter there only
        // now and then, and on a loaded machine lets a first Space pass too.
        await page.bringToFront();
        for (const [input, file] of [['pack', path.join(work, 'dpack_0.pak')], ['side-file', path.join(work, 'ustr.txt')]]) {
            let chooser = null;
            for (let attempt = 0; attempt < 3 && chooser === null; ++attempt) {
                [chooser] = await Promise.all([
                    page.waitForEvent('filechooser', { timeout: 5_000 }).catch(() => null),
                    page.keyboard.press('Space'),
                ]);
            }
            assert.ok(chooser, 'Space opened no file chooser');
            await chooser.setFiles(file);
            // The next control takes the focus only once it can: after the
            // pack, the mod's file input; after that, Play, once the page has
            // read the pack and enabled it.
            await page.waitForFunction((id) => document.getElementById(id).files.length === 1, input);
            if (input === 'side-file') {
                await page.getByRole('button', { name: 'Play as Gauls' }).and(page.locator(':enabled')).waitFor();
            }
            await page.keyboard.press('Tab');
        }
        assert.equal(await focused(), 'Play as Gauls');
        const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
        const saved = path.join(work, 'keyboard.pak');
        await download.saveAs(saved);
        assertSameBytes(fs.readFileSync(saved), patched.gauls, 'the download');
        await context.close();
    });

    test('axe-core finds no violation, before and after a run', async () => {
        const require = createRequire(import.meta.url);
        const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
        // axe is a script of the test's, which the page's policy rightly refuses.
        const { context, folder, page } = await openOnOrigin({ contextOptions: { bypassCSP: true } });
        await page.evaluate(axe);
        const violations = async () =>
            (await page.evaluate(() => window.axe.run())).violations.map((v) => `${v.id}: ${v.help}`);
        assert.deepEqual(await violations(), []);
        await demoFolder(folder);
        await chooseFolder(page);
        await play(page, 'Gauls');
        assert.deepEqual(await violations(), []);
        await context.close();
    });
});
