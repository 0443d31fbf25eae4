// The copies the browser leaves from a run that did not finish: named with
// their size, deleted on request, and the button that belongs to them.

import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';

import { CHOSE, CHOSE_FILE_OF, DONE, LEFTOVERS, NOT_PATCHED, SIDE_FILE_MISSING, originalPack, play, statusLines, work } from '../support.mjs';
import { chooseFiles, chooseFolder, demoFolder, openOnOrigin, useServer } from './helpers.mjs';

useServer();

describe('leftover copies', () => {
    test('leftover swap copies are named with their size, and deleted on request, but one in use is left', async () => {
        const { context, folder, page } = await openOnOrigin();
        await demoFolder(folder);
        await folder.put('dpack_0.pak.crswap', Buffer.alloc(1 << 20, 1));
        await folder.put('dpack_0.pak.2.crswap', Buffer.alloc(2 << 20, 2));
        await folder.put('notes.crswap', Buffer.alloc(10));
        assert.deepEqual(await chooseFolder(page), [
            CHOSE,
            NOT_PATCHED,
            LEFTOVERS(['dpack_0.pak.2.crswap', 'dpack_0.pak.crswap'], '3.0 MB'),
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

describe('a copy another page writes through', () => {
    // As a tab of the page opened from another address, or from its file,
    // writes it: through a writer on the pack that no lock of this origin
    // tells of.
    test('is named as perhaps in use there, and left when deletion is asked', async () => {
        const { context, folder, page } = await openOnOrigin();
        await demoFolder(folder);
        const release = await folder.holdWriter();
        const size = `${(originalPack.length / (1 << 20)).toFixed(1)} MB`;
        assert.deepEqual(await chooseFolder(page), [CHOSE, NOT_PATCHED, LEFTOVERS(['dpack_0.pak.crswap'], size)]);
        await page.getByRole('button', { name: 'Delete the leftover copies' }).click();
        const inUse = 'dpack_0.pak.crswap is in use by another tab or window, so it was left: let that one finish, or close it.';
        await page.getByText(inUse).waitFor();
        assert.deepEqual(await statusLines(page), [inUse]);
        assert.ok((await folder.names()).includes('dpack_0.pak.crswap'));
        await release();
        assert.deepEqual(await folder.names(), ['dpack_0.pak', 'ustr.txt']);
        await context.close();
    });
});

describe('the delete button', () => {
    const leftoversLine = LEFTOVERS(['dpack_0.pak.crswap'], '1.0 MB');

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
        // Its pack alone is the choice now, and the folder no more.
        assert.deepEqual(await chooseFolder(page), [
            'The folder demo is no longer chosen.',
            SIDE_FILE_MISSING,
            CHOSE_FILE_OF('dpack_0.pak', 'demo'),
            "Now choose the mod's ustr.txt too.",
        ]);
        assert.equal(await button.isVisible(), false, 'shown with no folder chosen');
        assert.ok((await folder.names()).includes('dpack_0.pak.crswap'));
        await context.close();
    });

    test('stays after a run with the line that names the copies, which are still there', async () => {
        const { context, folder, page } = await openOnOrigin();
        await demoFolder(folder);
        await folder.put('dpack_0.pak.crswap', Buffer.alloc(1 << 20, 1));
        const button = page.getByRole('button', { name: 'Delete the leftover copies' });
        await chooseFolder(page);
        assert.deepEqual(await play(page, 'Romans'), [...DONE('Romans'), leftoversLine]);
        assert.ok(await button.isVisible());
        await button.click();
        await page.getByText('Deleted dpack_0.pak.crswap').waitFor();
        assert.deepEqual(await play(page, 'Gauls'), DONE('Gauls'));
        assert.equal(await button.isVisible(), false);
        assert.deepEqual(await folder.names(), ['dpack_0.pak', 'ustr.txt']);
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
