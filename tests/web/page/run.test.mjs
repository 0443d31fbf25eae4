// The run and its queue: the last click wins, a choice made during a run,
// leaving during one, whichever route was chosen last, and the errors of
// the browser's that a run does not expect.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
    CANNOT_OPEN_FOR_WRITING,
    CHOSE,
    DONE,
    DONE_IN,
    NOT_KEPT,
    NOT_PATCHED,
    PACK_LABEL,
    RAN_IN,
    READ_ONLY,
    SIDE_FILE_LABEL,
    WRITING,
    assertSameBytes,
    gatedWrites,
    originalPack,
    patched,
    play,
    settled,
    statusLines,
    work,
} from '../support.mjs';

// The page's reads of a file wait while the test holds them
// (window.holdReads(), then window.letReadsGo()), so that a choice can be
// caught before the page has read it; window.readsWaiting counts them.
const gatedReads = () => {
    const read = Blob.prototype.arrayBuffer;
    let gate = Promise.resolve();
    window.readsWaiting = 0;
    window.holdReads = () => {
        gate = new Promise((resolve) => (window.letReadsGo = resolve));
    };
    Blob.prototype.arrayBuffer = function (...args) {
        window.readsWaiting += 1;
        return gate.then(() => read.apply(this, args));
    };
};
import {
    chooseFiles,
    chooseFolder,
    demoFolder,
    drop,
    noDownload,
    openOnOrigin,
    playForDownload,
    slowWrites,
    useServer,
} from './helpers.mjs';

useServer();

describe('the run and its queue', () => {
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
        assert.equal(await page.locator('[aria-busy=true]').count(), 0);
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
        assert.deepEqual(await settled(page), [...DONE_IN('Gauls', 'demo'), CHOSE, 'dpack_0.pak is patched to play as the Gauls.']);
        assertSameBytes(await folder.read('dpack_0.pak'), patched.gauls, 'the pack');

        await duringARun(async () => {
            await page.getByLabel(PACK_LABEL).setInputFiles(path.join(work, 'dpack_0.pak'));
            await page.getByLabel(SIDE_FILE_LABEL).setInputFiles(path.join(work, 'ustr.txt'));
        });
        await page.getByText('Chose the files dpack_0.pak and ustr.txt.').waitFor();
        assert.deepEqual(await settled(page), [
            ...DONE_IN('Gauls', 'demo'),
            'Chose the files dpack_0.pak and ustr.txt.',
            NOT_PATCHED,
        ]);
        assertSameBytes(await folder.read('dpack_0.pak'), patched.gauls, 'the pack');
        await context.close();
    });

    test('a run refused, with a folder chosen during it, is said to be of the folder it wrote', async () => {
        // The pack's open waits until the test refuses it, as a program
        // holding the pack does.
        const setUp = () => {
            FileSystemFileHandle.prototype.createWritable = () =>
                new Promise((resolve, reject) => (window.refuseOpen = () => reject(new DOMException('held', 'NoModificationAllowedError'))));
        };
        const { context, folder, page } = await openOnOrigin({ setUp });
        await demoFolder(folder);
        await chooseFolder(page);
        await page.getByRole('button', { name: 'Play as Gauls' }).click();
        await page.waitForFunction(() => window.refuseOpen !== undefined);
        await page.getByRole('button', { name: "Choose the demo's folder" }).click();
        await page.evaluate(() => window.refuseOpen());
        await page.getByText(CHOSE).waitFor();
        assert.deepEqual(await settled(page), [RAN_IN('demo'), CANNOT_OPEN_FOR_WRITING, READ_ONLY, CHOSE, NOT_PATCHED]);
        assertSameBytes(await folder.read('dpack_0.pak'), originalPack, 'the pack');
        await context.close();
    });

    test('a press after a new choice, before the page has read it, is refused with a line and writes no pack', async () => {
        const setUp = `(${gatedWrites})(); (${gatedReads})();`;
        const { context, folder, page } = await openOnOrigin({ setUp, contextOptions: { acceptDownloads: true } });
        await demoFolder(folder);
        await chooseFolder(page);
        const checkNoDownload = noDownload(page);
        const queued = page.locator('#queued');
        const chooseTheFiles = async () => {
            await page.getByLabel(PACK_LABEL).setInputFiles(path.join(work, 'dpack_0.pak'));
            await page.getByLabel(SIDE_FILE_LABEL).setInputFiles(path.join(work, 'ustr.txt'));
        };
        const dropTheFiles = () => drop(page, [path.join(work, 'dpack_0.pak'), path.join(work, 'ustr.txt')]);
        const chooseTheFolder = () => page.getByRole('button', { name: "Choose the demo's folder" }).click();
        // The choice is made while a run writes the folder's pack for the
        // Gauls, or while nothing runs and the page reads what was chosen.
        const cases = [
            { during: 'a run', choose: chooseTheFolder, lines: [...DONE_IN('Gauls', 'demo'), CHOSE, 'dpack_0.pak is patched to play as the Gauls.'] },
            { during: 'a run', choose: chooseTheFiles, lines: [...DONE_IN('Gauls', 'demo'), 'Chose the files dpack_0.pak and ustr.txt.', NOT_PATCHED] },
            { during: 'the read', choose: chooseTheFolder, lines: [CHOSE, 'dpack_0.pak is patched to play as the Gauls.'] },
            { during: 'the read', choose: dropTheFiles, lines: [NOT_PATCHED] },
        ];
        for (const { during, choose, lines } of cases) {
            await chooseFolder(page);
            if (during === 'a run') {
                await page.evaluate(() => window.holdWrites());
                await page.getByRole('button', { name: 'Play as Gauls' }).click();
                await page.waitForFunction(() => window.writesWaiting > 0);
            } else {
                await page.evaluate(() => window.holdReads());
            }
            await choose();
            if (during === 'the read') {
                await page.waitForFunction(() => window.readsWaiting > 0);
            }
            await page.getByRole('button', { name: 'Play as Romans' }).click();
            assert.equal(await queued.textContent(), NOT_KEPT, during);
            assert.equal(await page.locator('button.queued').count(), 0, during);
            // The lines shown now, which the choice's own replace once it
            // is read, however alike they read: the folder chosen again
            // says what it said before.
            const shownBefore = await page.getByRole('status').locator('p').first().elementHandle();
            await page.evaluate(() => {
                window.writesWaiting = 0;
                window.readsWaiting = 0;
                window.letWritesGo?.();
                window.letReadsGo?.();
            });
            await page.waitForFunction((paragraph) => !paragraph.isConnected, shownBefore);
            await page.getByText(lines.at(-1)).waitFor();
            assert.deepEqual(await settled(page), lines, during);
            assert.equal(await queued.textContent(), '', during);
            assertSameBytes(await folder.read('dpack_0.pak'), patched.gauls, `the pack, with the choice made during ${during}`);
        }
        checkNoDownload();
        await context.close();
    });

    test('leaving during a run is asked about first', async () => {
        const { context, folder, page } = await openOnOrigin({ setUp: slowWrites(300) });
        await demoFolder(folder);
        await chooseFolder(page);
        await page.getByRole('button', { name: 'Play as Gauls' }).click();
        await page.getByText(WRITING('Gauls')).waitFor();
        const asked = new Promise((resolve) => page.once('dialog', (dialog) => resolve(dialog)));
        await page.close({ runBeforeUnload: true });
        const dialog = await asked;
        assert.equal(dialog.type(), 'beforeunload');
        await dialog.dismiss();
        assert.deepEqual(await settled(page), DONE('Gauls'));
        await context.close();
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
