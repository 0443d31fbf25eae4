// Choosing the demo's folder: the picker cancelled, refused or open, and the
// folder the page remembers, offered again, forgotten or gone.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
    CHOSE,
    DONE,
    FOLDER_REFUSED,
    NOT_ALLOWED_TO_SAVE,
    NOT_PATCHED,
    FOLDERS_BLOCKED,
    NO_FOLDER_CHOSEN,
    NO_NEW_FOLDER,
    STILL_PATCHES,
    assertSameBytes,
    originalPack,
    patched,
    play,
    settled,
    statusLines,
    work,
} from '../support.mjs';
import {
    chooseFiles,
    chooseFolder,
    demoFolder,
    droppedFolder,
    openFromFile,
    openOnOrigin,
    playForDownload,
    useServer,
} from './helpers.mjs';

useServer();

describe('choosing the folder', () => {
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
        assert.deepEqual(await statusLines(page), [CHOSE, NOT_PATCHED, ...NO_NEW_FOLDER('the folder demo')]);
        assert.deepEqual(await play(page, 'Romans'), DONE('Romans'));
        // Refused at once, with no picker shown, as the browser's settings
        // refuse it: the folder chosen before is still the one.
        await page.getByRole('button', { name: "Choose the demo's folder" }).click();
        await page.waitForFunction(() => window.pickersRefused === 2);
        assert.deepEqual(await statusLines(page), [...DONE('Romans'), FOLDERS_BLOCKED, STILL_PATCHES('the folder demo')]);
        assert.ok(await page.getByRole('button', { name: 'Play as Gauls' }).isEnabled());
        assert.deepEqual(await chooseFolder(page), [FOLDER_REFUSED]);
        assert.ok(await page.getByRole('button', { name: 'Play as Gauls' }).isDisabled());
        await context.close();
    });

    // A picker that ends with no folder leaves the two files chosen, and
    // its lines name them; with nothing chosen, they say so.
    test('a cancelled picker names what the page still patches: nothing, or the two files chosen before, which a press then patches', async () => {
        const setUp = () => {
            window.showDirectoryPicker = () => {
                setTimeout(() => (window.pickersRefused = (window.pickersRefused ?? 0) + 1));
                return Promise.reject(new DOMException('no', 'AbortError'));
            };
        };
        const { context, page } = await openFromFile({ setUp, contextOptions: { acceptDownloads: true } });
        const chooseButton = page.getByRole('button', { name: "Choose the demo's folder" });
        await chooseButton.click();
        await page.waitForFunction(() => window.pickersRefused === 1);
        assert.deepEqual(await statusLines(page), NO_FOLDER_CHOSEN);
        assert.ok(await page.getByRole('button', { name: 'Play as Gauls' }).isDisabled());
        assert.deepEqual(await chooseFiles(page, path.join(work, 'dpack_0.pak'), path.join(work, 'ustr.txt')), [NOT_PATCHED]);
        // Cancelled twice: said once.
        for (const refused of [2, 3]) {
            await chooseButton.click();
            await page.waitForFunction((count) => window.pickersRefused === count, refused);
            assert.deepEqual(await statusLines(page), [NOT_PATCHED, ...NO_NEW_FOLDER('the files dpack_0.pak and ustr.txt')]);
        }
        assertSameBytes(fs.readFileSync(await playForDownload(page, 'Gauls')), patched.gauls, 'the download');
        await context.close();
    });

    // The picker hands over the folder only, and the browser's prompt for
    // leave to save comes at the first Play, where its answer is known
    // apart from a cancelled picker or a refused folder.
    for (const answer of ['denied', 'granted']) {
        test(`leave to save ${answer} at the browser's prompt after the picker is said of the folder chosen`, async () => {
            const { context, folder, page } = await openOnOrigin({ setUp: droppedFolder(answer) });
            await demoFolder(folder);
            assert.deepEqual(await chooseFolder(page), [CHOSE, NOT_PATCHED]);
            assert.deepEqual(await page.evaluate(() => [window.pickerOptions, window.permissionAsked]), [{ mode: 'read' }, undefined]);
            if (answer === 'denied') {
                assert.deepEqual(await play(page, 'Romans'), [NOT_ALLOWED_TO_SAVE('demo')]);
                assertSameBytes(await folder.read('dpack_0.pak'), originalPack, 'the pack');
                assert.ok(await page.getByRole('button', { name: 'Play as Romans' }).isEnabled());
            } else {
                assert.deepEqual(await play(page, 'Romans'), DONE('Romans'));
                assertSameBytes(await folder.read('dpack_0.pak'), patched.romans, 'the pack');
            }
            assert.equal(await page.evaluate(() => window.permissionAsked), 1);
            await context.close();
        });
    }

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
});

describe('the remembered folder', () => {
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
});
