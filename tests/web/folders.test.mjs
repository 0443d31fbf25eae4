// The folder route in Debian's Chromium on real folders on real disks,
// where a player's pack lies: each folder is dropped onto the page through
// the browser's own input, so the page holds a handle on that very folder,
// and the profile gives the test's origin leave to save there. What no test
// here reaches: the folder picker itself and the browser's own prompt.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
    ASKED_TO_SAVE,
    BLOCK,
    CANNOT_OPEN_FOR_WRITING,
    CHOSE,
    CHOSE_FILE_OF,
    COPIES_IN_USE,
    DONE,
    FOLDER_NOT_WRITABLE,
    FOLDERS_BLOCKED,
    FOLDERS_BLOCKED_SAVED_INSTEAD,
    LEFTOVERS,
    NOT_ALLOWED_TO_SAVE,
    NOT_PATCHED,
    NO_ROOM,
    OTHER_TAB,
    READ_ONLY,
    SAVING_BLOCKED,
    SIDE_FILE_MISSING,
    assertSameBytes,
    dropRealFolder,
    failOnPageErrors,
    gatedWrites,
    launchContext,
    launchWithLeaveToSave,
    launchWithSettings,
    mountDisk,
    needsRoot,
    originalPack,
    patched,
    play,
    settled,
    sideFile,
    statusLines,
    work,
} from './support.mjs';
import { server, useServer } from './page/helpers.mjs';

useServer();

// Every page a test opens is watched.
const preparePage = failOnPageErrors();

// The demo's folder, named "demo" as the page's lines expect, in `parent`
// (a scratch folder on the machine's disk unless a test gives its own).
function demoFolder(parent = fs.mkdtempSync(path.join(work, 'real-'))) {
    const folder = path.join(parent, 'demo');
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'dpack_0.pak'), originalPack);
    fs.writeFileSync(path.join(folder, 'ustr.txt'), sideFile);
    return folder;
}

const packIn = (folder) => fs.readFileSync(path.join(folder, 'dpack_0.pak'));
const namesIn = (folder) => fs.readdirSync(folder).filter((name) => name !== 'lost+found').sort();

// A tab of the page in `context`, watched for errors and policy violations.
async function openPage(context, setUp = null) {
    const page = await context.newPage();
    const seen = await preparePage(page, setUp);
    await page.goto(server.pageUrl);
    await page.getByRole('button', { name: 'Play as Gauls' }).waitFor();
    return { page, seen };
}

// Drops the folder and waits until the page has said what it made of it.
async function drop(page, folder) {
    await page.evaluate(() => document.querySelector('[role=status]').replaceChildren());
    await dropRealFolder(page, folder);
    await page.getByRole('status').locator('p').first().waitFor();
    return statusLines(page);
}

describe('a real folder on the disk', () => {
    test('is patched for each side to the console tool\'s bytes, with no copy left beside the pack', async () => {
        const folder = demoFolder();
        const context = await launchWithLeaveToSave(server);
        const { page } = await openPage(context);
        assert.deepEqual(await drop(page, folder), [CHOSE, NOT_PATCHED]);
        for (const side of ['Romans', 'Gauls']) {
            assert.deepEqual(await play(page, side), DONE(side));
            assertSameBytes(packIn(folder), patched[side.toLowerCase()], side);
            assert.deepEqual(namesIn(folder), ['dpack_0.pak', 'ustr.txt'], 'a copy was left beside the pack');
        }
        assert.deepEqual(await drop(page, folder), [CHOSE, 'dpack_0.pak is patched to play as the Gauls.']);
        await context.close();
    });

    // A pack nobody may write: the player is told how to make it writable,
    // not that another tab holds it. On a disk mounted read-only the folder
    // takes no new file either, as one the player may not change: the
    // page can't tell the two apart, and names the folder, its disk, and
    // the ways round both.
    const readOnly = [
        {
            name: 'a read-only pack is named as one that may be read-only',
            disk: false,
            make: (folder) => fs.chmodSync(path.join(folder, 'dpack_0.pak'), 0o444),
            why: READ_ONLY,
        },
        {
            name: 'a pack on a disk mounted read-only is named with its folder, which the browser may not write in',
            disk: true,
            make: (folder, disk) => disk.remountReadOnly(),
            why: FOLDER_NOT_WRITABLE('demo'),
        },
    ];
    for (const { name, disk: ownDisk, make, why } of readOnly) {
        test(`${name}, and left as it was`, async (t) => {
            if (ownDisk && !needsRoot(t)) {
                return;
            }
            const disk = ownDisk ? mountDisk(64 << 20) : null;
            try {
                const folder = demoFolder(disk?.path);
                make(folder, disk);
                const context = await launchWithLeaveToSave(server);
                const { page } = await openPage(context);
                assert.deepEqual(await drop(page, folder), [CHOSE, NOT_PATCHED]);
                assert.deepEqual(await play(page, 'Romans'), [CANNOT_OPEN_FOR_WRITING, why]);
                assertSameBytes(packIn(folder), originalPack, 'the pack');
                assert.deepEqual(namesIn(folder), ['dpack_0.pak', 'ustr.txt']);
                await context.close();
            } finally {
                disk?.unmount();
            }
        });
    }

    test('another tab of the page in the middle of its run keeps this one out, its copy is no leftover, and the first learns of the second\'s write', async () => {
        const folder = demoFolder();
        const context = await launchWithLeaveToSave(server);
        const writer = await openPage(context, gatedWrites);
        const other = await openPage(context);
        await drop(writer.page, folder);
        await writer.page.evaluate(() => window.holdWrites());
        await writer.page.getByRole('button', { name: 'Play as Romans' }).click();
        // The writer has its copy open and waits to write into it.
        await writer.page.waitForFunction(() => window.writesWaiting > 0);
        const copies = namesIn(folder).filter((name) => name.endsWith('.crswap'));
        assert.equal(copies.length, 1, `the writer's copy: ${namesIn(folder)}`);

        assert.deepEqual(await drop(other.page, folder), [CHOSE, NOT_PATCHED, COPIES_IN_USE(copies)]);
        assert.equal(await other.page.getByRole('button', { name: 'Delete the leftover copies' }).isVisible(), false);
        assert.deepEqual(await play(other.page, 'Gauls'), [CANNOT_OPEN_FOR_WRITING, OTHER_TAB]);

        await writer.page.evaluate(() => window.letWritesGo());
        assert.deepEqual(await settled(writer.page), DONE('Romans'));
        assertSameBytes(packIn(folder), patched.romans, 'the pack the first tab wrote');
        assert.deepEqual(await play(other.page, 'Gauls'), DONE('Gauls'));
        assertSameBytes(packIn(folder), patched.gauls, 'the pack the second tab wrote');
        // The first tab learns of the second's write, and says what the pack holds now.
        await writer.page.getByText('dpack_0.pak now plays as the Gauls (patched in another tab or window).').waitFor();
        assert.deepEqual(await statusLines(writer.page), [
            'dpack_0.pak now plays as the Gauls (patched in another tab or window).',
        ]);
        assert.deepEqual(namesIn(folder), ['dpack_0.pak', 'ustr.txt']);
        await context.close();
    });

    test('two folders of the same name are two packs: a run on one keeps no tab out of the other, and no tab takes the other\'s write for its own', async () => {
        const one = demoFolder();
        const two = demoFolder();
        fs.writeFileSync(path.join(two, 'dpack_0.pak.crswap'), Buffer.alloc(1 << 20, 1));
        const leftover = LEFTOVERS(['dpack_0.pak.crswap'], '1.0 MB');
        // The other tab counts the words it hears of a write, and the reads
        // of a file it makes after one.
        const hearing = () => {
            const read = Blob.prototype.arrayBuffer;
            window.readsDone = 0;
            Blob.prototype.arrayBuffer = function (...args) {
                return read.apply(this, args).finally(() => (window.readsDone += 1));
            };
            new BroadcastChannel('sidepatch').addEventListener('message', ({ data }) => {
                if (typeof data === 'string') {
                    window.readsWhenHeard = window.readsDone;
                }
            });
        };
        const context = await launchWithLeaveToSave(server);
        const writer = await openPage(context, gatedWrites);
        const other = await openPage(context, hearing);
        await drop(writer.page, one);
        await writer.page.evaluate(() => window.holdWrites());
        await writer.page.getByRole('button', { name: 'Play as Romans' }).click();
        await writer.page.waitForFunction(() => window.writesWaiting > 0);

        assert.deepEqual(await drop(other.page, two), [CHOSE, NOT_PATCHED, leftover]);
        assert.ok(await other.page.getByRole('button', { name: 'Delete the leftover copies' }).isVisible());
        assert.deepEqual(await play(other.page, 'Gauls'), [...DONE('Gauls'), leftover]);
        assertSameBytes(packIn(two), patched.gauls, 'the pack the second tab wrote');

        await writer.page.evaluate(() => window.letWritesGo());
        assert.deepEqual(await settled(writer.page), DONE('Romans'));
        assertSameBytes(packIn(one), patched.romans, 'the pack the first tab wrote');
        // The other tab heard of the write, and read its own pack again
        // (the side file's head and the pack's span): its lines stay.
        await other.page.waitForFunction(() => window.readsDone >= window.readsWhenHeard + 2);
        assert.deepEqual(await statusLines(other.page), [...DONE('Gauls'), leftover]);

        // A run of an older page holds the pack's lock by the folder's name
        // alone: it can't say which folder it writes, so it keeps this one out.
        await writer.page.evaluate(() => {
            navigator.locks.request('sidepatch demo/dpack_0.pak', () => new Promise((resolve) => (window.endOldRun = resolve)));
        });
        await writer.page.waitForFunction(async () => (await navigator.locks.query()).held.length > 0);
        assert.deepEqual(await play(other.page, 'Romans'), [CANNOT_OPEN_FOR_WRITING, OTHER_TAB]);
        await writer.page.evaluate(() => window.endOldRun());
        assertSameBytes(packIn(two), patched.gauls, 'the pack the second tab wrote');
        await context.close();
    });

    test('a full disk is named with the room needed; the copy the browser left is named at once and deleted', async (t) => {
        if (!needsRoot(t)) {
            return;
        }
        const disk = mountDisk(32 << 20);
        try {
            const folder = demoFolder(disk.path);
            const context = await launchWithLeaveToSave(server);
            const { page } = await openPage(context);
            await drop(page, folder);
            disk.fill(3 << 20);
            const lines = await play(page, 'Gauls');
            assert.deepEqual(lines.slice(0, 2), [CANNOT_OPEN_FOR_WRITING, NO_ROOM]);
            assertSameBytes(packIn(folder), originalPack, 'the pack');
            const copies = namesIn(folder).filter((name) => name.endsWith('.crswap'));
            assert.deepEqual(copies, ['dpack_0.pak.crswap'], 'the copy the browser left');
            const size = /\(dpack_0\.pak\.crswap, (\d+\.\d MB)\)/.exec(lines[2] ?? '')?.[1];
            assert.equal(lines[2], LEFTOVERS(['dpack_0.pak.crswap'], size));
            await page.getByRole('button', { name: 'Delete the leftover copies' }).click();
            await page.getByText('Deleted dpack_0.pak.crswap').waitFor();
            assert.deepEqual(namesIn(disk.path), ['demo', 'filler']);
            assert.deepEqual(namesIn(folder), ['dpack_0.pak', 'ustr.txt']);
            assert.equal(await page.getByRole('button', { name: 'Delete the leftover copies' }).isVisible(), false);

            // With the room freed, the same folder patches.
            fs.rmSync(path.join(disk.path, 'filler'));
            assert.deepEqual(await play(page, 'Gauls'), DONE('Gauls'));
            assertSameBytes(packIn(folder), patched.gauls, 'the pack');
            await context.close();
        } finally {
            disk.unmount();
        }
    });

    test('leftover copies on the disk are named and deleted from it', async () => {
        const folder = demoFolder();
        fs.writeFileSync(path.join(folder, 'dpack_0.pak.crswap'), Buffer.alloc(1 << 20, 1));
        fs.writeFileSync(path.join(folder, 'dpack_0.pak.1.crswap'), Buffer.alloc(2 << 20, 2));
        fs.writeFileSync(path.join(folder, 'notes.crswap'), Buffer.alloc(10));
        const context = await launchWithLeaveToSave(server);
        const { page } = await openPage(context);
        assert.deepEqual(await drop(page, folder), [
            CHOSE,
            NOT_PATCHED,
            LEFTOVERS(['dpack_0.pak.1.crswap', 'dpack_0.pak.crswap'], '3.0 MB'),
        ]);
        await page.getByRole('button', { name: 'Delete the leftover copies' }).click();
        await page.getByText('Deleted').waitFor();
        assert.deepEqual(await statusLines(page), ['Deleted dpack_0.pak.1.crswap, dpack_0.pak.crswap (3.0 MB in all).']);
        assert.deepEqual(namesIn(folder), ['dpack_0.pak', 'notes.crswap', 'ustr.txt']);
        await context.close();
    });

    // The browser's settings refuse without asking: no line blames the
    // player or the folder, and the two files are the way named.
    test("with the browser's settings blocking file access, the picker and a dropped folder say so, and the dropped folder's two files give downloads of the console tool's bytes", async () => {
        const folder = demoFolder();
        const context = await launchWithSettings(server, { file_system_read_guard: BLOCK }, { acceptDownloads: true });
        const { page } = await openPage(context);
        for (let press = 0; press < 2; ++press) {
            await page.evaluate(() => document.querySelector('[role=status]').replaceChildren());
            await page.getByRole('button', { name: "Choose the demo's folder" }).click();
            await page.getByText(FOLDERS_BLOCKED).waitFor();
            assert.deepEqual(await statusLines(page), [FOLDERS_BLOCKED]);
        }
        assert.deepEqual(await drop(page, folder), [FOLDERS_BLOCKED_SAVED_INSTEAD('demo'), NOT_PATCHED]);
        for (const side of ['Romans', 'Gauls']) {
            const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: `Play as ${side}` }).click()]);
            assert.deepEqual(await settled(page), ASKED_TO_SAVE('dpack_0.pak', side, 'demo'));
            assertSameBytes(fs.readFileSync(await download.path()), patched[side.toLowerCase()], `the download for the ${side}`);
        }
        assertSameBytes(packIn(folder), originalPack, 'the pack');
        await context.close();
    });

    test("where the profile's settings block saving, Play says so each time, with no prompt, and the pack is left", async () => {
        const folder = demoFolder();
        const context = await launchWithSettings(server, { file_system_write_guard: BLOCK });
        const { page } = await openPage(context);
        assert.deepEqual(await drop(page, folder), [CHOSE, NOT_PATCHED]);
        for (let press = 0; press < 2; ++press) {
            assert.deepEqual(await play(page, 'Romans'), [SAVING_BLOCKED('demo')]);
            assert.ok(await page.getByRole('button', { name: 'Play as Romans' }).isEnabled());
        }
        assertSameBytes(packIn(folder), originalPack, 'the pack');
        assert.deepEqual(namesIn(folder), ['dpack_0.pak', 'ustr.txt']);
        await context.close();
    });

    // Once refused so, the browser holds leave denied and asks no more:
    // only its settings give it then.
    test('leave to save refused at the first Play is told so; the next Play, which the browser asks nobody about, names its settings; the pack is left', async () => {
        const folder = demoFolder();
        const context = await launchContext({ args: ['--deny-permission-prompts'] });
        const { page } = await openPage(context);
        assert.deepEqual(await drop(page, folder), [CHOSE, NOT_PATCHED]);
        for (const lines of [[NOT_ALLOWED_TO_SAVE('demo')], [SAVING_BLOCKED('demo')]]) {
            assert.deepEqual(await play(page, 'Romans'), lines);
            assert.ok(await page.getByRole('button', { name: 'Play as Romans' }).isEnabled());
        }
        assertSameBytes(packIn(folder), originalPack, 'the pack');
        await context.close();
    });

    // The browser follows no link, so a linked file is no file to it.
    // The other file, there, is the choice alone.
    const links = [
        { name: 'dpack_0.pak', lines: ['Failed to open file dpack_0.pak', CHOSE_FILE_OF('ustr.txt', 'demo'), 'Now choose dpack_0.pak too.'] },
        { name: 'ustr.txt', lines: [SIDE_FILE_MISSING, CHOSE_FILE_OF('dpack_0.pak', 'demo'), "Now choose the mod's ustr.txt too."] },
    ];
    for (const { name, lines } of links) {
        test(`a ${name} that is a link is not followed, and the file it leads to is left`, async () => {
            const folder = demoFolder();
            const target = path.join(path.dirname(folder), name);
            fs.renameSync(path.join(folder, name), target);
            fs.symlinkSync(target, path.join(folder, name));
            const before = fs.readFileSync(target);
            const context = await launchWithLeaveToSave(server);
            const { page } = await openPage(context);
            assert.deepEqual(await drop(page, folder), lines);
            assert.ok(await page.getByRole('button', { name: 'Play as Romans' }).isDisabled());
            assertSameBytes(fs.readFileSync(target), before, `the file the link leads to`);
            await context.close();
        });
    }

    test("a folder in Steam's library, which the browser won't hand over, leaves the folder chosen before", async () => {
        // The browser counts Steam's library in the player's home as the
        // system's. Headless, its refusal waits on a dialog nobody can
        // answer, so the drop's handle stays unsettled: the page must not
        // act on the folder meanwhile. What it says once the browser
        // refuses is the case of a refused drop in page/drops.test.mjs.
        const home = fs.mkdtempSync(path.join(work, 'home-'));
        const steamFolder = demoFolder(path.join(home, '.local/share/Steam/steamapps/common'));
        const context = await launchWithLeaveToSave(server, { env: { ...process.env, HOME: home } });
        const watchHandles = () => {
            const get = DataTransferItem.prototype.getAsFileSystemHandle;
            window.handlesAsked = [];
            DataTransferItem.prototype.getAsFileSystemHandle = function () {
                const asked = { settled: false };
                window.handlesAsked.push(asked);
                const handle = get.call(this);
                handle.finally(() => (asked.settled = true)).catch(() => {});
                return handle;
            };
        };
        const { page } = await openPage(context, watchHandles);
        const chosenBefore = demoFolder();
        assert.deepEqual(await drop(page, chosenBefore), [CHOSE, NOT_PATCHED]);
        await dropRealFolder(page, steamFolder);
        await page.waitForFunction(() => window.handlesAsked.length === 2);
        assert.equal(await page.evaluate(() => window.handlesAsked[1].settled), false, 'the browser handed it over');
        // The browser's dialog keeps the page from input until it is answered.
        assert.deepEqual(await statusLines(page), [CHOSE, NOT_PATCHED]);
        assert.ok(await page.getByRole('button', { name: 'Play as Romans' }).isEnabled());
        assertSameBytes(packIn(steamFolder), originalPack, "the pack in Steam's library");
        await context.close();
    });

    test('a folder the browser refuses to hand over, without the mod\'s file, is judged by what it holds: its pack is the choice alone, and no press writes the folder chosen before', async () => {
        // As Chromium answers the drop of a folder it counts as the
        // system's, once the player has read its dialog.
        const refuseSecondDrop = () => {
            const get = DataTransferItem.prototype.getAsFileSystemHandle;
            let drops = 0;
            DataTransferItem.prototype.getAsFileSystemHandle = function () {
                drops += 1;
                return drops === 2 ? Promise.reject(new DOMException('refused', 'AbortError')) : get.call(this);
            };
        };
        const context = await launchWithLeaveToSave(server);
        const { page } = await openPage(context, refuseSecondDrop);
        const folder = demoFolder();
        assert.deepEqual(await drop(page, folder), [CHOSE, NOT_PATCHED]);
        // One with both files becomes the file route's: page/drops.test.mjs.
        const refused = demoFolder();
        fs.rmSync(path.join(refused, 'ustr.txt'));
        await dropRealFolder(page, refused);
        await page.getByText(SIDE_FILE_MISSING).waitFor();
        assert.deepEqual(await statusLines(page), [
            'The folder demo is no longer chosen.',
            SIDE_FILE_MISSING,
            CHOSE_FILE_OF('dpack_0.pak', 'demo'),
            "Now choose the mod's ustr.txt too.",
        ]);
        assert.ok(await page.getByRole('button', { name: 'Play as Romans' }).isDisabled());
        assert.equal(await page.evaluate(() => document.getElementById('pack').files[0].name), 'dpack_0.pak');
        assertSameBytes(packIn(folder), originalPack, 'the pack chosen before');
        assertSameBytes(packIn(refused), originalPack, 'the pack dropped');
        await context.close();
    });
});
