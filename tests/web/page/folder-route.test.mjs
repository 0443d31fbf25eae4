// The folder route: the pack patched where it lies, looked up afresh at
// each click, kept out by another writer, and every way the browser may
// refuse or fail a save, down to a full disk.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
    CHOSE,
    CHOSE_FILE_OF,
    DONE,
    FOLDER_NOT_WRITABLE,
    MAY_BE_HELD,
    NOT_PATCHED,
    NO_ROOM,
    PLAN_END_BYTES,
    READ_ONLY,
    SIDE_FILE_MISSING,
    TOO_SHORT,
    WRITING,
    assertSameBytes,
    mountDisk,
    needsRoot,
    originalPack,
    patched,
    play,
    settled,
    sideFile,
    statusLines,
} from '../support.mjs';
import { assertQuiet, chooseFolder, demoFolder, openOnOrigin, server, slowWrites, useServer } from './helpers.mjs';

useServer();

describe('the folder route', () => {
    test('says which side the pack holds, what it writes, and the side written', async () => {
        const { context, folder, page, seen } = await openOnOrigin();
        await demoFolder(folder);
        assert.deepEqual(await chooseFolder(page), [CHOSE, NOT_PATCHED]);
        assert.deepEqual(await page.evaluate(() => window.pickerOptions), { mode: 'read' });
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
        // The line of the write names the side, and the polite status
        // announces it at once: nothing marks it busy, so nothing holds it back.
        await page.getByText(WRITING('Romans')).waitFor();
        assert.deepEqual(await statusLines(page), [WRITING('Romans')]);
        assert.equal(await page.getByRole('status').getAttribute('aria-live'), 'polite');
        assert.equal(await page.locator('[aria-busy=true]').count(), 0);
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
        // The one file it holds is the choice, as that file dropped is.
        {
            name: 'without ustr.txt',
            put: ['dpack_0.pak'],
            lines: [SIDE_FILE_MISSING, CHOSE_FILE_OF('dpack_0.pak', 'demo'), "Now choose the mod's ustr.txt too."],
        },
        {
            name: 'without dpack_0.pak',
            put: ['ustr.txt'],
            lines: ['Failed to open file dpack_0.pak', CHOSE_FILE_OF('ustr.txt', 'demo'), 'Now choose dpack_0.pak too.'],
        },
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

    const folderTakesNoFile = () => {
        FileSystemFileHandle.prototype.createWritable = () =>
            Promise.reject(new DOMException('no copy', 'NoModificationAllowedError'));
        const get = FileSystemDirectoryHandle.prototype.getFileHandle;
        FileSystemDirectoryHandle.prototype.getFileHandle = function (name, options) {
            return options?.create ? Promise.reject(new DOMException('no', 'NoModificationAllowedError')) : get.call(this, name, options);
        };
    };
    const WINDOWS_AGENT =
        'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36';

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
            name: 'a pack nobody may write, in a folder that takes new files, is named as one that may be read-only',
            setUp: () => {
                FileSystemFileHandle.prototype.createWritable = () =>
                    Promise.reject(new DOMException('read-only', 'NoModificationAllowedError'));
            },
            lines: ['Failed to open file dpack_0.pak for writing, so it was left unchanged', READ_ONLY],
        },
        // The console tool of the player's own system, told by the user agent.
        ...[
            { system: 'linux', userAgent: undefined },
            { system: 'windows', userAgent: WINDOWS_AGENT },
        ].map(({ system, userAgent }) => ({
            name: `a pack in a folder that takes no new file, where the copy goes, names the folder and, on ${system}, that system's console tool`,
            setUp: folderTakesNoFile,
            contextOptions: { userAgent },
            lines: ['Failed to open file dpack_0.pak for writing, so it was left unchanged', FOLDER_NOT_WRITABLE('demo', system)],
        })),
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
    for (const { name, setUp, contextOptions = {}, lines } of failures) {
        test(name, async () => {
            const { context, folder, page } = await openOnOrigin({ setUp, contextOptions });
            await demoFolder(folder);
            await chooseFolder(page);
            assert.deepEqual(await play(page, 'Gauls'), lines);
            assertSameBytes(await folder.read('dpack_0.pak'), originalPack, 'the pack');
            assert.deepEqual(await folder.names(), ['dpack_0.pak', 'ustr.txt'], 'the swap file was left behind');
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
