// The page in Debian's Chromium, as a player uses it: the folder route on a
// loopback origin, whose private folder stands in for the demo's folder,
// and the file route from file://. Every byte of the pack is checked
// against what the console tool makes of the same files.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import {
    PLAN_END_BYTES,
    browserMemoryBytes,
    consoleBanner,
    countViolations,
    firstDifference,
    launchBrowser,
    originalPack,
    pagePath,
    pageWithPrivateFolder,
    patched,
    sideFile,
    startServer,
    watch,
    work,
} from './support.mjs';

const MAY_BE_HELD =
    'It may be open in the game, or the browser was not allowed to save it: close the game, allow the page ' +
    'to save changes when the browser asks, and try again.';
const FOLDER_REFUSED =
    "This browser can't open that folder for changes: choose the two files below instead, and put the " +
    'patched copy in place of the old pack.';
const SAVED = "Saved a patched dpack_0.pak to your downloads: put it in the demo's folder in place of the old one.";

let browser;
let server;

before(async () => {
    browser = await launchBrowser();
    server = await startServer();
});

after(async () => {
    await browser?.close();
    await server?.close();
});

function assertSameBytes(actual, wanted, what) {
    assert.ok(Buffer.compare(actual, wanted) === 0, `${what} differs ${firstDifference(actual, wanted)}`);
}

// The page on its secure origin, with the folder picker handing it the
// private folder "demo"; `setUp` runs before the page's own script too.
async function openOnOrigin({ setUp = null, contextOptions = {} } = {}) {
    const { context, folder, page } = await pageWithPrivateFolder(browser, server, contextOptions);
    await page.addInitScript(countViolations);
    if (setUp) {
        await page.addInitScript(setUp);
    }
    const seen = watch(page);
    await page.goto(server.pageUrl);
    await page.getByRole('button', { name: 'Play as Gauls' }).waitFor();
    return { context, folder, page, seen };
}

async function openFromFile() {
    const context = await browser.newContext({ acceptDownloads: true });
    const page = await context.newPage();
    await page.addInitScript(countViolations);
    const seen = watch(page);
    await page.goto(pathToFileURL(pagePath).href);
    return { context, page, seen };
}

// Nothing left the page, and it broke no rule of its policy and logged no error.
async function assertQuiet(page, seen, ownUrl) {
    assert.deepEqual(seen.requests, [ownUrl], 'the page made requests of its own');
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    assert.deepEqual(seen.errors, []);
}

async function statusLines(page) {
    return page.getByRole('status').locator('p').allTextContents();
}

async function play(page, side) {
    await page.getByRole('button', { name: `Play as ${side}` }).click();
    await page.waitForFunction(() => {
        const status = document.querySelector('[role=status]');
        return status.childElementCount > 0 && !status.hasAttribute('aria-busy');
    });
    return statusLines(page);
}

// Clicks the button and waits until the page has said what it made of the folder.
async function chooseFolder(page) {
    await page.evaluate(() => document.querySelector('[role=status]').replaceChildren());
    await page.getByRole('button', { name: "Choose the demo's folder" }).click();
    await page.getByRole('status').locator('p').first().waitFor();
}

async function demoFolder(folder, pack = originalPack, side = sideFile) {
    await folder.put('dpack_0.pak', pack);
    if (side) {
        await folder.put('ustr.txt', side);
    }
}

describe('what the player sees', () => {
    test('the heading, the banner as the console shows it, and every control by its name', async () => {
        const { context, page, seen } = await openOnOrigin();
        assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'sidepatch');
        assert.deepEqual(await page.locator('.banner p').allTextContents(), consoleBanner.slice(0, 3));
        for (const name of ["Choose the demo's folder", 'Play as Gauls', 'Play as Romans']) {
            assert.ok(await page.getByRole('button', { name }).isVisible(), name);
        }
        for (const label of ['The pack (dpack_0.pak)', "The mod's side file (ustr.txt)"]) {
            assert.equal(await page.getByLabel(label).getAttribute('type'), 'file', label);
        }
        assert.ok(await page.getByRole('button', { name: 'Play as Gauls' }).isDisabled());
        assert.ok(await page.getByRole('button', { name: 'Play as Romans' }).isDisabled());
        await assertQuiet(page, seen, server.pageUrl);
        await context.close();
    });

    test('without the folder picker only the two files are offered', async () => {
        const { context, page } = await openOnOrigin({ setUp: () => delete window.showDirectoryPicker });
        assert.equal(await page.getByRole('button', { name: "Choose the demo's folder" }).count(), 0);
        assert.ok(await page.getByLabel('The pack (dpack_0.pak)').isVisible());
        await context.close();
    });
});

describe('the folder route', () => {
    test('patches the pack in place for each side, and switching changes only the roster', async () => {
        const { context, folder, page, seen } = await openOnOrigin();
        await demoFolder(folder);
        await chooseFolder(page);
        assert.deepEqual(await page.evaluate(() => window.pickerOptions), { mode: 'readwrite' });
        for (const side of ['Romans', 'Gauls', 'Romans']) {
            assert.deepEqual(await play(page, side), ['Writing to file dpack_0.pak...Done']);
            assertSameBytes(await folder.read('dpack_0.pak'), patched[side.toLowerCase()], side);
        }
        assert.deepEqual(await folder.names(), ['dpack_0.pak', 'ustr.txt'], 'the swap file was left behind');
        await assertQuiet(page, seen, server.pageUrl);
        await context.close();
    });

    test('reads the side file and measures the pack again at every click', async () => {
        const { context, folder, page } = await openOnOrigin();
        await demoFolder(folder);
        await chooseFolder(page);
        const shortPack = originalPack.subarray(0, PLAN_END_BYTES - 1);
        await folder.put('dpack_0.pak', shortPack);
        assert.deepEqual(await play(page, 'Romans'), [
            "File dpack_0.pak is too short to be the demo's pack, so it was left unchanged",
        ]);
        assertSameBytes(await folder.read('dpack_0.pak'), shortPack, 'the short pack');

        await folder.put('dpack_0.pak', originalPack);
        const otherSideFile = Buffer.from(sideFile).reverse();
        await folder.put('ustr.txt', otherSideFile);
        assert.deepEqual(await play(page, 'Gauls'), ['Writing to file dpack_0.pak...Done']);
        const written = await folder.read('dpack_0.pak');
        assert.ok(written.subarray(10_382_305, 10_382_305 + 16).equals(otherSideFile.subarray(0, 16)));
        await context.close();
    });

    const missing = [
        { name: 'ustr.txt', lines: ['You must have "ustr.txt" in the same folder as dpack_0.pak!'] },
        { name: 'dpack_0.pak', lines: ['Failed to open file dpack_0.pak'] },
    ];
    for (const { name, lines } of missing) {
        test(`a folder without ${name} is refused at once and the buttons stay disabled`, async () => {
            const { context, folder, page } = await openOnOrigin();
            await folder.put(name === 'ustr.txt' ? 'dpack_0.pak' : 'ustr.txt', name === 'ustr.txt' ? originalPack : sideFile);
            await chooseFolder(page);
            assert.deepEqual(await statusLines(page), lines);
            assert.ok(await page.getByRole('button', { name: 'Play as Romans' }).isDisabled());
            await context.close();
        });
    }

    test('a pack held by another program is reported and left unchanged', async () => {
        const { context, folder, page } = await openOnOrigin();
        await demoFolder(folder);
        await chooseFolder(page);
        const release = await folder.holdPack();
        assert.deepEqual(await play(page, 'Romans'), [
            'Failed to open file dpack_0.pak for writing, so it was left unchanged',
            MAY_BE_HELD,
        ]);
        await release();
        assertSameBytes(await folder.read('dpack_0.pak'), originalPack, 'the held pack');
        // Once it is let go, the same folder patches without being chosen again.
        assert.deepEqual(await play(page, 'Romans'), ['Writing to file dpack_0.pak...Done']);
        assertSameBytes(await folder.read('dpack_0.pak'), patched.romans, 'the pack');
        await context.close();
    });

    // What the browser may do to a save, each set up before the page's script
    // runs. Only the real swap stands between a failure part-way and the pack.
    const failures = [
        {
            name: 'a write that fails part-way leaves the pack unchanged, thanks to the swap',
            setUp: () => {
                const write = FileSystemWritableFileStream.prototype.write;
                let calls = 0;
                FileSystemWritableFileStream.prototype.write = function (...args) {
                    calls += 1;
                    return calls === 3
                        ? Promise.reject(new DOMException('disk full', 'QuotaExceededError'))
                        : write.apply(this, args);
                };
            },
            lines: ['Failed to write file dpack_0.pak, so it was left unchanged', MAY_BE_HELD],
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

    for (const refusal of ['AbortError', 'SecurityError']) {
        test(`a picker that ends in ${refusal} points to the two files`, async () => {
            const { context, page } = await openOnOrigin({
                setUp: `window.showDirectoryPicker = () => Promise.reject(new DOMException('no', '${refusal}'));`,
            });
            await chooseFolder(page);
            assert.deepEqual(await statusLines(page), [FOLDER_REFUSED]);
            assert.ok(await page.getByRole('button', { name: 'Play as Gauls' }).isDisabled());
            await context.close();
        });
    }
});

async function chooseFiles(page, packPath, sidePath) {
    await page.getByLabel('The pack (dpack_0.pak)').setInputFiles(packPath);
    await page.getByLabel("The mod's side file (ustr.txt)").setInputFiles(sidePath);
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

describe('the file route', () => {
    const packPath = path.join(work, 'dpack_0.pak');
    const sidePath = path.join(work, 'ustr.txt');

    test('saves a patched copy for each side from file://', async () => {
        const { context, page, seen } = await openFromFile();
        await chooseFiles(page, packPath, sidePath);
        for (const side of ['Gauls', 'Romans']) {
            const saved = await playForDownload(page, side);
            assert.deepEqual(await statusLines(page), [SAVED]);
            assertSameBytes(fs.readFileSync(saved), patched[side.toLowerCase()], side);
        }
        assertSameBytes(fs.readFileSync(packPath), originalPack, 'the chosen pack');
        await assertQuiet(page, seen, pathToFileURL(pagePath).href);
        await context.close();
    });

    test('a pack changed on disk since it was chosen must be chosen again', async () => {
        const changing = path.join(work, 'changing.pak');
        fs.writeFileSync(changing, originalPack);
        const { context, page } = await openFromFile();
        await chooseFiles(page, changing, sidePath);
        fs.writeFileSync(changing, patched.gauls);
        const later = new Date(Date.now() + 5_000);
        fs.utimesSync(changing, later, later);
        let downloaded = false;
        page.on('download', () => (downloaded = true));
        assert.deepEqual(await play(page, 'Romans'), ['Failed to open file changing.pak: choose it again']);
        assert.equal(downloaded, false);
        await context.close();
    });

    test('a short pack is refused by its own name', async () => {
        const shortPath = path.join(work, 'short.pak');
        fs.writeFileSync(shortPath, originalPack.subarray(0, 100));
        const { context, page } = await openFromFile();
        await chooseFiles(page, shortPath, sidePath);
        assert.deepEqual(await play(page, 'Gauls'), [
            "File short.pak is too short to be the demo's pack, so it was left unchanged",
        ]);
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
        assertSameBytes(await folder.read('dpack_0.pak'), originalPack, 'the folder\'s pack');

        await chooseFolder(page);
        assert.deepEqual(await statusLines(page), ['Chose the folder demo: pick a side.']);
        assert.equal(await page.getByLabel('The pack (dpack_0.pak)').inputValue(), '', 'the files stayed chosen');
        let downloaded = false;
        page.on('download', () => (downloaded = true));
        assert.deepEqual(await play(page, 'Gauls'), ['Writing to file dpack_0.pak...Done']);
        assert.equal(downloaded, false);
        assertSameBytes(await folder.read('dpack_0.pak'), patched.gauls, 'the folder\'s pack');
        await context.close();
    });
});

describe('anyone can use it', () => {
    test('with the keyboard alone, by either route', async () => {
        const { context, folder, page } = await openOnOrigin({ contextOptions: { acceptDownloads: true } });
        await demoFolder(folder);
        const focused = () => page.evaluate(() => document.activeElement?.textContent || document.activeElement?.id);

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
        // Space opens a file input's chooser; Chromium takes Enter there only now and then.
        for (const file of [path.join(work, 'dpack_0.pak'), path.join(work, 'ustr.txt')]) {
            const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('Space')]);
            await chooser.setFiles(file);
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
