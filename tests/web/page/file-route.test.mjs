// The file route from file://: which side the chosen pack holds, and the
// patched copy offered as a download for each side.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import {
    ASKED_ALREADY,
    ASKED_TO_SAVE,
    CHOOSE_AGAIN,
    COPYING,
    NOT_PATCHED,
    NOT_THE_MODS_FILE,
    PACK_LABEL,
    PLAN_END_BYTES,
    REPLACED_SINCE_CHOSEN,
    TOO_SHORT,
    assertSameBytes,
    browserMemoryBytes,
    launchContext,
    originalPack,
    pagePath,
    patched,
    play,
    settled,
    sideFile,
    statusLines,
    work,
} from '../support.mjs';
import { assertQuiet, chooseFiles, noDownload, openFromFile, playForDownload, server, useServer } from './helpers.mjs';

useServer();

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
        // The side asked for last, pressed again, brings no second copy; the other side does.
        const checkNoDownload = noDownload(page);
        assert.deepEqual(await play(page, 'Romans'), [ASKED_ALREADY('Romans')]);
        checkNoDownload();
        assertSameBytes(fs.readFileSync(await playForDownload(page, 'Gauls')), patched.gauls, 'the Gauls again');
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
            lines: [REPLACED_SINCE_CHOSEN('changing.pak')],
        },
        {
            name: 'a pack rewritten',
            change: (pack) => {
                fs.writeFileSync(pack, patched.gauls);
                const later = new Date(Date.now() + 5_000);
                fs.utimesSync(pack, later, later);
            },
            lines: [REPLACED_SINCE_CHOSEN('changing.pak')],
        },
        {
            name: 'a pack grown',
            change: (pack) => fs.appendFileSync(pack, Buffer.alloc(1 << 20, 7)),
            lines: [REPLACED_SINCE_CHOSEN('changing.pak')],
        },
        { name: 'a pack removed', change: (pack) => fs.rmSync(pack), lines: [REPLACED_SINCE_CHOSEN('changing.pak')] },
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

    // Chromium refuses any read of a file changed since it was chosen (a
    // removed one reads as empty), so the page reads only the plan's span
    // of it, not the whole pack.
    test('a slice read of a pack changed after it was chosen is refused by the browser, whatever the change', async () => {
        const { context, page } = await openFromFile();
        const refused = {};
        for (const { name, change } of changes.filter((change) => !change.name.includes('mod'))) {
            const pack = path.join(fs.mkdtempSync(path.join(work, 'slice-')), 'dpack_0.pak');
            fs.writeFileSync(pack, originalPack);
            await page.getByLabel(PACK_LABEL).setInputFiles(pack);
            change(pack);
            refused[name] = await page.evaluate(
                (from) =>
                    document
                        .getElementById('pack')
                        .files[0].slice(from, from + 100)
                        .arrayBuffer()
                        .then((bytes) => bytes.byteLength !== 100, () => true),
                PLAN_END_BYTES - 100,
            );
        }
        assert.deepEqual(refused, { 'a pack cut short': true, 'a pack rewritten': true, 'a pack grown': true, 'a pack removed': true });
        await context.close();
    });

    // Where the page shows no folder button, its line names none.
    test('over plain http from a name that is not the loopback, a pack changed after it was chosen is asked for again as one of the two files', async () => {
        const context = await launchContext({ acceptDownloads: true, args: ['--host-resolver-rules=MAP sidepatch.test 127.0.0.1'] });
        const page = await context.newPage();
        await page.goto(server.pageUrl.replace('127.0.0.1', 'sidepatch.test'));
        await page.getByRole('button', { name: 'Play as Gauls' }).waitFor();
        assert.equal(await page.locator('#folder-route').isHidden(), true);
        const pack = path.join(fs.mkdtempSync(path.join(work, 'lan-')), 'dpack_0.pak');
        fs.writeFileSync(pack, originalPack);
        await chooseFiles(page, pack, sidePath);
        fs.writeFileSync(pack, patched.gauls);
        const checkNoDownload = noDownload(page);
        assert.deepEqual(await play(page, 'Romans'), [REPLACED_SINCE_CHOSEN('dpack_0.pak', false)]);
        checkNoDownload();
        await context.close();
    });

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

    // The pack is read before its copy is handed over (its plan's span in
    // Chromium, which refuses a pack changed since it was chosen): here the
    // reads wait while the test holds them.
    test('while the pack is read for its copy, a line says that a copy is being made, for the side of the run going on, and a side pressed meanwhile wins: one download, of the last side pressed', async () => {
        const setUp = () => {
            const arrayBuffer = Blob.prototype.arrayBuffer;
            let gate = Promise.resolve();
            window.holdReads = () => (gate = new Promise((resolve) => (window.letReadsGo = resolve)));
            Blob.prototype.arrayBuffer = function () {
                return gate.then(() => arrayBuffer.call(this));
            };
        };
        const { context, page } = await openFromFile({ setUp, contextOptions: { acceptDownloads: true } });
        await chooseFiles(page, packPath, sidePath);
        await page.evaluate(() => {
            window.holdReads();
        });
        // Downloads come in the order they were asked for: a copy for the
        // Romans would come first.
        const firstDownload = page.waitForEvent('download');
        await page.getByRole('button', { name: 'Play as Romans' }).click();
        await page.getByText(COPYING('Romans')).waitFor();
        await page.getByRole('button', { name: 'Play as Gauls' }).click();
        assert.equal(await page.locator('#queued').textContent(), 'Then: the Gauls.');
        assert.deepEqual(await statusLines(page), [COPYING('Romans')]);
        await page.evaluate(() => window.letReadsGo());
        await page.getByText(ASKED_TO_SAVE('dpack_0.pak', 'Gauls')[0]).waitFor();
        assert.deepEqual(await settled(page), ASKED_TO_SAVE('dpack_0.pak', 'Gauls'));
        assertSameBytes(fs.readFileSync(await (await firstDownload).path()), patched.gauls, 'the first download');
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
