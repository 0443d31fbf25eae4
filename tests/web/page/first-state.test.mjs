// What the player sees first: the heading, the banner and the controls, in
// every way the page may be opened, framed, saved or shown on a phone.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import {
    IN_PLACE_ELSEWHERE,
    NEEDS_JAVASCRIPT,
    NOT_TRUSTED,
    PACK_LABEL,
    SAVED_COPY,
    SIDE_FILE_LABEL,
    consoleBanner,
    launchContext,
    play,
    statusLines,
    work,
} from '../support.mjs';
import { assertQuiet, chooseFolder, demoFolder, openOnOrigin, server, useServer } from './helpers.mjs';

useServer();

describe('what the player sees', () => {
    test('the heading, the banner as the console shows it, and every control by its name', async () => {
        const { context, page, seen } = await openOnOrigin();
        assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'sidepatch');
        assert.deepEqual(await page.locator('.banner p').allTextContents(), consoleBanner.slice(0, 3));
        // The browser's questions in the order it asks them: to view, at the picker; to save, at the first Play.
        assert.equal(
            await page.locator('#folder-route p').first().textContent(),
            "Choose the demo's folder, the one that holds dpack_0.pak and the mod's ustr.txt. The browser asks whether " +
                "the page may view the folder's files, and at the first side you pick, whether it may save changes there.",
        );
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
        assert.equal(await page.locator('.needs-javascript').innerText(), NEEDS_JAVASCRIPT);
        assert.ok(await page.locator('.needs-javascript').isVisible());
        assert.equal(await page.locator('.saved-copy').isVisible(), false);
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
        await sandboxed.locator('.needs-javascript').waitFor();
        assert.equal(await sandboxed.locator('.needs-javascript').innerText(), NEEDS_JAVASCRIPT);
        assert.equal(await sandboxed.locator('.saved-copy').isVisible(), false);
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

    // It said it needed JavaScript, which was on: only the copy runs none.
    test('a copy saved as one file, which opens with no script, says it can\'t patch, whatever state it was saved in', async () => {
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
        await copy.locator('.saved-copy').waitFor();
        assert.equal(await copy.locator('.saved-copy').innerText(), SAVED_COPY);
        assert.equal(await copy.locator('.needs-javascript').isVisible(), false);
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
