// Anyone can use it: the focus handed on when a control goes, the keyboard
// alone by either route, and axe-core's rules.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { describe, test } from 'node:test';

import { TOO_SHORT, assertSameBytes, originalPack, patched, play, statusLines, work } from '../support.mjs';
import { chooseFolder, demoFolder, droppedFolder, openOnOrigin, useServer } from './helpers.mjs';

useServer();

describe('anyone can use it', () => {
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

    test('a Play button disabled under the focus by a new choice hands the focus on', async () => {
        const { context, folder, page } = await openOnOrigin();
        await demoFolder(folder);
        await chooseFolder(page);
        await page.getByRole('button', { name: 'Play as Gauls' }).focus();
        await folder.put('dpack_0.pak', originalPack.subarray(0, 1000));
        // Chosen again by a script's click, which leaves the focus where it was.
        await page.evaluate(() => document.getElementById('choose-folder').click());
        await page.getByText(TOO_SHORT('dpack_0.pak')).waitFor();
        assert.ok(await page.getByRole('button', { name: 'Play as Gauls' }).isDisabled());
        assert.equal(await page.evaluate(() => document.activeElement?.id), 'choose-folder');
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement?.id), 'pack');
        await context.close();
    });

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
