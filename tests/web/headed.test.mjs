// The page in a headed Debian Chromium, where players meet it: the
// browser's own dialogs and prompts and the GTK folder picker, answered
// from the keyboard; the browser as an ordinary user, so that a file's
// mode counts; and the page from a name that is not loopback, over plain
// http. Skipped where the display server or xdotool is missing.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import {
    BROWSER_USER,
    DRAG_SOURCE_AT,
    INSECURE_HOST,
    KEYS,
    closeAllHeaded,
    dropPaths,
    headedSkipReason,
    insecureAddress,
    launchHeaded,
    realDragSkipReason,
    startDisplay,
    startDragSource,
    startWindowManager,
    steamLibrary,
    WINDOW_MANAGERS,
    viewportBy,
    viewportOnScreen,
    windowManagerSkipReason,
} from './headed.mjs';
import { closeAllSessions, engines } from './engines.mjs';
import {
    ASKED_ALREADY,
    ASKED_TO_SAVE,
    CANNOT_OPEN_FOR_WRITING,
    CHOSE,
    DONE,
    FOLDER_NOT_WRITABLE,
    MAY_BE_BLOCKED,
    NOT_ALLOWED_TO_SAVE,
    NOT_PATCHED,
    NOT_TRUSTED,
    NO_FOLDER_CHOSEN,
    NO_NEW_FOLDER,
    PACK_LABEL,
    READ_ONLY,
    SAVED_INSTEAD,
    SIDE_FILE_LABEL,
    assertSameBytes,
    failOnPageErrors,
    originalPack,
    pagePath,
    patched,
    settled,
    sideFile,
    startServer,
    statusLines,
} from './support.mjs';

const skipReason = headedSkipReason();
let server;
let display;

before(async () => {
    if (skipReason) {
        return;
    }
    server = await startServer();
    display = await startDisplay();
});

after(async () => {
    await closeAllHeaded();
    await closeAllSessions();
    await server?.close();
    display?.close();
});

const preparePage = failOnPageErrors();

const demoFiles = { 'dpack_0.pak': originalPack, 'ustr.txt': sideFile };
const packIn = (folder) => fs.readFileSync(path.join(folder, 'dpack_0.pak'));
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

async function openPage(browser, url = server.pageUrl, setUp = null) {
    const page = await browser.context.newPage();
    await preparePage(page, setUp);
    await page.goto(url);
    return page;
}

// What the drop gave the page, seen beside its own handler: how the
// folder's handle was refused, and the folder's files as its entry reads
// them in the drop event (their names, sizes and digests).
function recordDrop() {
    window.dropSeen = { handle: null, files: null };
    const get = DataTransferItem.prototype.getAsFileSystemHandle;
    DataTransferItem.prototype.getAsFileSystemHandle = function () {
        const handle = get.call(this);
        handle.then(
            (found) => (window.dropSeen.handle = found.kind),
            (error) => (window.dropSeen.handle = error.name),
        );
        return handle;
    };
    document.addEventListener(
        'drop',
        (event) => {
            const entry = [...event.dataTransfer.items][0].webkitGetAsEntry();
            (async () => {
                const reader = entry.createReader();
                const entries = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
                const files = {};
                for (const child of entries) {
                    const file = await new Promise((resolve, reject) => child.file(resolve, reject));
                    const digest = await crypto.subtle.digest('SHA-256', await file.arrayBuffer());
                    files[child.name] = [file.size, [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('')];
                }
                window.dropSeen.files = files;
            })();
        },
        { capture: true },
    );
}

const pressPlay = (page, side) => () => page.getByRole('button', { name: `Play as ${side}` }).click();

describe('the page in a headed Chromium, answered from the keyboard', { skip: skipReason ?? false }, () => {
    test("a demo's folder dropped from Steam's library: the browser's dialog, answered with Escape, refuses its handle, and the page takes its two files from the drop for downloads of the console tool's bytes", async () => {
        const browser = await launchHeaded(display);
        const folder = browser.folder(steamLibrary('Korvane Demo'), demoFiles);
        const page = await openPage(browser, server.pageUrl, recordDrop);
        assert.equal(await browser.answerDialog(KEYS.cancel, () => dropPaths(page, [folder])), 'dropped');
        await page.getByText(NOT_PATCHED).waitFor();
        assert.deepEqual(await statusLines(page), [SAVED_INSTEAD('Korvane Demo'), NOT_PATCHED]);
        await page.waitForFunction(() => window.dropSeen.files !== null);
        assert.deepEqual(await page.evaluate(() => window.dropSeen), {
            handle: 'AbortError',
            files: {
                'dpack_0.pak': [originalPack.length, sha256(originalPack)],
                'ustr.txt': [sideFile.length, sha256(sideFile)],
            },
        });
        for (const side of ['Romans', 'Gauls']) {
            const [download] = await Promise.all([page.waitForEvent('download'), pressPlay(page, side)()]);
            assert.deepEqual(await settled(page), ASKED_TO_SAVE('dpack_0.pak', side, 'Korvane Demo'));
            const saved = await download.path();
            assert.equal(path.dirname(saved), browser.downloads);
            assertSameBytes(fs.readFileSync(saved), patched[side.toLowerCase()], `the download for the ${side}`);
        }
        assertSameBytes(packIn(folder), originalPack, "the pack in Steam's library");
        await browser.close();
    });

    test("the same drop on the page opened from a file, where the browser won't read the folder either: the page names the two files as the way round", async () => {
        const browser = await launchHeaded(display);
        const folder = browser.folder(steamLibrary('Korvane Demo'), demoFiles);
        const copy = path.join(browser.folder('pages', { 'sidepatch.html': fs.readFileSync(pagePath) }), 'sidepatch.html');
        const page = await openPage(browser, pathToFileURL(copy).href);
        await page.getByRole('button', { name: 'Play as Gauls' }).waitFor();
        assert.equal(await browser.answerDialog(KEYS.cancel, () => dropPaths(page, [folder])), 'dropped');
        await page.getByText(NO_FOLDER_CHOSEN[0]).waitFor();
        assert.deepEqual(await statusLines(page), NO_FOLDER_CHOSEN);
        assertSameBytes(packIn(folder), originalPack, "the pack in Steam's library");
        await browser.close();
    });

    test("leave to save in a dropped folder: Cancel at the browser's prompt is told so and leaves the pack, Save changes patches it", async () => {
        const browser = await launchHeaded(display);
        const folder = browser.folder('games/demo', demoFiles);
        const page = await openPage(browser);
        assert.equal(await dropPaths(page, [folder]), 'dropped');
        await page.getByText(NOT_PATCHED).waitFor();
        assert.deepEqual(await statusLines(page), [CHOSE, NOT_PATCHED]);

        await browser.answerDialog(KEYS.cancel, pressPlay(page, 'Romans'));
        assert.deepEqual(await settled(page), [NOT_ALLOWED_TO_SAVE('demo')]);
        assertSameBytes(packIn(folder), originalPack, 'the pack');

        await browser.answerDialog(KEYS.allow, pressPlay(page, 'Romans'));
        assert.deepEqual(await settled(page), DONE('Romans'));
        assertSameBytes(packIn(folder), patched.romans, 'the pack');
        await browser.close();
    });

    test("a demo's folder in Steam's library chosen in the folder picker: the browser's dialog, answered with Escape, leaves the page saying no folder was chosen", async () => {
        const browser = await launchHeaded(display);
        const folder = browser.folder(steamLibrary('Korvane Demo'), demoFiles);
        const page = await openPage(browser);
        const refusal = await browser.watchDialog();
        await browser.pickFolder(folder, () => page.getByRole('button', { name: "Choose the demo's folder" }).click(), 'read');
        await refusal.answer(KEYS.cancel);
        await page.getByText(NO_FOLDER_CHOSEN[0]).waitFor();
        assert.deepEqual(await statusLines(page), NO_FOLDER_CHOSEN);
        await browser.close();
    });

    // The picker asks for the folder alone; leave to save is asked for at
    // the first Play, so that a refusal there is known, with the folder.
    test("the folder picker, driven from the keyboard, and Allow at the prompt after it choose the folder; at the first Play, Cancel at the browser's prompt for leave to save is said of that folder and leaves the pack, Save changes patches it", async () => {
        const browser = await launchHeaded(display);
        const folder = browser.folder('games/demo', demoFiles);
        const page = await openPage(browser);
        const prompt = await browser.watchDialog();
        await browser.pickFolder(folder, () => page.getByRole('button', { name: "Choose the demo's folder" }).click(), 'read');
        await prompt.answer(KEYS.allow);
        await page.getByText(NOT_PATCHED).waitFor();
        assert.deepEqual(await statusLines(page), [CHOSE, NOT_PATCHED]);

        await browser.answerDialog(KEYS.cancel, pressPlay(page, 'Gauls'));
        assert.deepEqual(await settled(page), [NOT_ALLOWED_TO_SAVE('demo')]);
        assertSameBytes(packIn(folder), originalPack, 'the pack');

        await browser.answerDialog(KEYS.allow, pressPlay(page, 'Gauls'));
        assert.deepEqual(await settled(page), DONE('Gauls'));
        assertSameBytes(packIn(folder), patched.gauls, 'the pack');
        await browser.close();
    });

    test("after a folder was chosen and patched, \"Don't allow\" at the browser's question whether the page may view a second folder is said at once, names the folder the page still patches, and a press writes that one alone", async () => {
        const browser = await launchHeaded(display);
        const chosenFirst = browser.folder('Games/Korvane Demo', demoFiles);
        const refused = browser.folder('Fresh/Korvane Demo', demoFiles);
        const page = await openPage(browser);
        const chooseButton = () => page.getByRole('button', { name: "Choose the demo's folder" }).click();
        const view = await browser.watchDialog();
        await browser.pickFolder(chosenFirst, chooseButton, 'read');
        await view.answer(KEYS.allow);
        await page.getByText(NOT_PATCHED).waitFor();
        await browser.answerDialog(KEYS.allow, pressPlay(page, 'Gauls'));
        assert.deepEqual(await settled(page), DONE('Gauls'));

        // Enter at the question is its "Don't allow", where the focus starts.
        const refusal = await browser.watchDialog();
        await browser.pickFolder(refused, chooseButton, 'read');
        await refusal.answer(['Return']);
        await page.getByText(NO_NEW_FOLDER('the folder Korvane Demo')[0]).waitFor();
        assert.deepEqual(await statusLines(page), [...DONE('Gauls'), ...NO_NEW_FOLDER('the folder Korvane Demo')]);
        await pressPlay(page, 'Romans')();
        assert.deepEqual(await settled(page), DONE('Romans'));
        assertSameBytes(packIn(chosenFirst), patched.romans, 'the pack of the folder named');
        assertSameBytes(packIn(refused), originalPack, 'the pack of the folder refused');
        await browser.close();
    });

    // File modes as they count for a player. A folder nobody may write
    // takes no copy of the pack, though the pack itself may be written.
    const modes = [
        { name: 'a pack of mode 0444 is read-only: it is named so', packMode: 0o444, folderMode: 0o755, why: READ_ONLY },
        {
            name: 'a pack of mode 0644 in a folder of mode 0555 takes no copy beside it: the folder is named, with the console tool',
            packMode: 0o644,
            folderMode: 0o555,
            why: FOLDER_NOT_WRITABLE('demo'),
        },
    ];
    for (const { name, packMode, folderMode, why } of modes) {
        test(`the browser runs as an ordinary user, to whom ${name}, and the pack is left`, async () => {
            const browser = await launchHeaded(display);
            if (process.getuid?.() === 0) {
                assert.deepEqual([...browser.processUsers()], [browser.user.uid], `the browser runs as ${BROWSER_USER}`);
            }
            const folder = browser.folder('games/demo', demoFiles);
            fs.chmodSync(path.join(folder, 'dpack_0.pak'), packMode);
            fs.chmodSync(folder, folderMode);
            const page = await openPage(browser);
            assert.equal(await dropPaths(page, [folder]), 'dropped');
            await page.getByText(NOT_PATCHED).waitFor();
            await browser.answerDialog(KEYS.allow, pressPlay(page, 'Romans'));
            assert.deepEqual(await settled(page), [CANNOT_OPEN_FOR_WRITING, why]);
            assertSameBytes(packIn(folder), originalPack, 'the pack');
            assert.deepEqual(fs.readdirSync(folder).sort(), ['dpack_0.pak', 'ustr.txt'], 'a file was left beside the pack');
            await browser.close();
        });
    }

    test("over plain http from a name that is not loopback, the page is no secure context and says so; the two files chosen give the console tool's bytes in the browser's downloads", async () => {
        const browser = await launchHeaded(display);
        const folder = browser.folder('games/demo', demoFiles);
        const page = await openPage(browser, insecureAddress(server.pageUrl));
        assert.equal(new URL(page.url()).hostname, INSECURE_HOST);
        assert.equal(await page.evaluate(() => window.isSecureContext), false);
        await page.getByText(NOT_TRUSTED).waitFor();
        await page.getByLabel(PACK_LABEL).setInputFiles(path.join(folder, 'dpack_0.pak'));
        await page.getByLabel(SIDE_FILE_LABEL).setInputFiles(path.join(folder, 'ustr.txt'));
        await page.getByText(NOT_PATCHED).waitFor();
        const [download] = await Promise.all([page.waitForEvent('download'), pressPlay(page, 'Romans')()]);
        // Chromium may hold such a download back as insecure, with no word to the page.
        assert.deepEqual(await settled(page), [...ASKED_TO_SAVE('dpack_0.pak', 'Romans'), MAY_BE_BLOCKED]);
        const saved = await download.path();
        assert.equal(path.dirname(saved), browser.downloads);
        assertSameBytes(fs.readFileSync(saved), patched.romans, 'the download');
        // Pressed again, the line still says where a copy held back waits.
        await pressPlay(page, 'Romans')();
        assert.deepEqual(await settled(page), [ASKED_ALREADY('Romans'), MAY_BE_BLOCKED]);
        await browser.close();
    });
});

// Where a drag is let go: over an element of the page (scrolled into view
// first), or at a point of the viewport, each of its two coordinates a
// share of its size or pixels from its start (from its end when negative).
const dropPoints = [
    { name: "the hint's middle", at: [0.5, 0.5] },
    { name: 'the left margin', at: [12, 0.5] },
    { name: 'the top right corner', at: [-30, 12] },
    { name: 'the status line', element: '#status' },
    { name: 'Play as Gauls', element: '#gauls' },
    { name: "the pack's file input", element: '#pack' },
    { name: 'a key in the hint by the folder button', element: '#folder-route kbd' },
    { name: 'the folder heading', element: '#folder-heading' },
    { name: 'the banner', element: '.banner' },
];

function pointOf({ element, at }) {
    if (!element) {
        const place = (coordinate, size) =>
            coordinate > 0 && coordinate < 1 ? coordinate * size : coordinate < 0 ? size + coordinate : coordinate;
        return { x: place(at[0], innerWidth), y: place(at[1], innerHeight) };
    }
    const found = document.querySelector(element);
    found.scrollIntoView({ block: 'center' });
    const box = found.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
}

describe('a real drag from a file manager, in a headed Chromium under a window manager', { skip: realDragSkipReason() ?? false }, () => {
    // The browser fires no dragover at a point the pointer rests on; a
    // page that takes only dragover loses a drop let go just past an
    // element's edge, and the browser opens the files itself.
    test('the two files, and then the demo\'s folder, dragged from a GTK window offering them as text/uri-list, land wherever they are let go, the hint goes after a drag let go elsewhere, and the browser opens and saves nothing of its own', async () => {
        const stopWindowManager = await startWindowManager(display);
        let files;
        let folderSource;
        try {
            const browser = await launchHeaded(display);
            const folder = browser.folder('games/Korvane Demo', demoFiles);
            const page = await openPage(browser);
            await page.getByRole('button', { name: 'Play as Gauls' }).waitFor();
            const tabs = browser.context.pages().length;
            const dragTo = async (source, point, lines) => {
                await page.evaluate(() => document.querySelector('[role=status]').replaceChildren());
                const at = await page.evaluate(pointOf, point);
                const viewport = await viewportOnScreen(page, display);
                await source.drag({ x: Math.round(viewport.x + at.x), y: Math.round(viewport.y + at.y) });
                await page
                    .waitForFunction((count) => document.querySelectorAll('[role=status] p').length >= count, lines.length, { timeout: 10_000 })
                    .catch(() => assert.fail(`a drop let go over ${point.name} did not reach the page`));
                assert.deepEqual(await statusLines(page), lines, `the drop over ${point.name}`);
                assert.equal(await page.locator('#drop-hint').isHidden(), true, `the hint after the drop over ${point.name}`);
            };
            files = await startDragSource(display, ['dpack_0.pak', 'ustr.txt'].map((name) => path.join(folder, name)));
            for (const point of dropPoints) {
                await dragTo(files, point, [NOT_PATCHED]);
            }
            // Dragged over the page and let go back in the source's window:
            // the hint goes, and nothing is taken.
            await page.evaluate(() => {
                document.querySelector('[role=status]').replaceChildren();
                const hint = document.getElementById('drop-hint');
                window.hintShown = false;
                new MutationObserver(() => (window.hintShown ||= !hint.hidden)).observe(hint, { attributes: true });
            });
            const viewport = await viewportOnScreen(page, display);
            await files.drag({ x: DRAG_SOURCE_AT.x + 60, y: DRAG_SOURCE_AT.y + 60 }, [{ x: viewport.x + 300, y: viewport.y + 300 }]);
            await page.locator('#drop-hint').waitFor({ state: 'hidden' });
            assert.equal(await page.evaluate(() => window.hintShown), true, 'the hint during the drag');
            assert.deepEqual(await statusLines(page), []);
            files.close();
            folderSource = await startDragSource(display, [folder]);
            for (const point of dropPoints.slice(0, 4)) {
                await dragTo(folderSource, point, ['Chose the folder Korvane Demo: pick a side.', NOT_PATCHED]);
            }
            assert.equal(browser.context.pages().length, tabs, 'the browser opened a tab of its own');
            assert.deepEqual(fs.readdirSync(browser.downloads), [], 'the browser saved a download of its own');
            assertSameBytes(packIn(folder), originalPack, 'the pack');
            await browser.close();
        } finally {
            files?.close();
            folderSource?.close();
            stopWindowManager();
        }
    });
});

// Firefox sends no drag event to a disabled button: a drop let go over one
// is lost unless the page's own drop handling lies above the controls. The
// two files dragged onto each Play button while nothing is chosen, so both
// are disabled, in each browser, under each window manager.
const managersSkip = realDragSkipReason() ?? WINDOW_MANAGERS.map(windowManagerSkipReason).find((reason) => reason) ?? false;
describe('a real drag let go over a disabled Play button, in Chromium and Firefox, under two window managers', { skip: managersSkip }, () => {
    // Each browser as a page of the test's: its window's files, a fresh
    // page, and a function's body run in it.
    const browsers = {
        Chromium: async () => {
            const browser = await launchHeaded(display);
            const page = await openPage(browser);
            return {
                folder: (files) => browser.folder('games/Korvane Demo', files),
                fresh: async () => {
                    await page.reload();
                    await page.getByRole('button', { name: 'Play as Gauls' }).waitFor();
                },
                evaluate: (body) => page.evaluate(`(async () => { ${body} })()`),
                close: () => browser.close(),
            };
        },
        Firefox: async () => {
            const browser = await engines.firefox({ env: display.env });
            return {
                folder: (files) => {
                    const folder = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'sidepatch-firefox-')), 'Korvane Demo');
                    fs.mkdirSync(folder);
                    for (const [name, bytes] of Object.entries(files)) {
                        fs.writeFileSync(path.join(folder, name), bytes);
                    }
                    return folder;
                },
                fresh: async () => {
                    await browser.open(server.pageUrl);
                    await waitUntil('the page to start', () => browser.evaluate("return !document.getElementById('sides').hidden;"));
                },
                evaluate: (body) => browser.evaluate(`return (async () => { ${body} })();`),
                close: () => browser.close(),
            };
        },
    };
    for (const manager of WINDOW_MANAGERS) {
        for (const [name, start] of Object.entries(browsers)) {
            test(`under ${manager}, in ${name}: the two files let go over each disabled Play button are taken, and the hint goes`, async () => {
                const stopWindowManager = await startWindowManager(display, manager);
                let source;
                let browser;
                try {
                    browser = await start();
                    const folder = browser.folder(demoFiles);
                    source = await startDragSource(display, ['dpack_0.pak', 'ustr.txt'].map((file) => path.join(folder, file)));
                    for (const button of ['gauls', 'romans']) {
                        await browser.fresh();
                        assert.equal(await browser.evaluate(`return document.getElementById('${button}').disabled;`), true);
                        // In view, and the very element under the point let go at.
                        const at = await browser.evaluate(`
                            const button = document.getElementById('${button}');
                            button.scrollIntoView({ block: 'center' });
                            const box = button.getBoundingClientRect();
                            const at = { x: box.left + box.width / 2, y: box.top + box.height / 2 };
                            return document.elementFromPoint(at.x, at.y) === button ? at : null;`);
                        assert.ok(at, `${button} is not the element at its middle`);
                        const viewport = await viewportBy(browser.evaluate, display);
                        await source.drag({ x: Math.round(viewport.x + at.x), y: Math.round(viewport.y + at.y) });
                        const lines = await waitUntil(`the drop let go over ${button} to reach the page`, async () => {
                            const shown = await browser.evaluate("return [...document.querySelectorAll('#status p')].map((p) => p.textContent);");
                            return shown.length > 0 ? shown : null;
                        });
                        assert.deepEqual(lines, [NOT_PATCHED], `the drop over ${button}`);
                        assert.equal(await browser.evaluate("return document.getElementById('drop-hint').hidden;"), true, `the hint after the drop over ${button}`);
                    }
                } finally {
                    source?.close();
                    await browser?.close();
                    stopWindowManager();
                }
            });
        }
    }
});

// Polls `check` until it gives a value, for at most 15 seconds.
async function waitUntil(what, check) {
    const deadline = Date.now() + 15_000;
    for (;;) {
        const value = await check();
        if (value) {
            return value;
        }
        if (Date.now() > deadline) {
            throw new Error(`timed out waiting for ${what}`);
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}
