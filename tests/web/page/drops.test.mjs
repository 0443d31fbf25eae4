// Drops anywhere on the page: two files, one file, and a folder with the
// browser's every answer on leave to write in it.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
    ASKED_TO_SAVE,
    CHOSE,
    DONE,
    FOLDERS_BLOCKED,
    NOT_LISTED,
    NOT_PATCHED,
    CHOSE_FILE_OF,
    NEITHER,
    NOT_ALLOWED_TO_SAVE,
    NOT_ALLOWED_TO_USE,
    NOT_THE_MODS_FILE,
    NO_FILES_IN_DROP,
    NO_FOLDER_CHOSEN,
    SIDE_FILE_MISSING,
    STILL_PATCHES,
    PACK_LABEL,
    SAVED_INSTEAD,
    SIDE_FILE_LABEL,
    WHICH_PACK,
    assertSameBytes,
    dropFromDisk,
    dropRealFolder,
    failOnPageErrors,
    launchContext,
    originalPack,
    patched,
    play,
    settled,
    sideFile,
    statusLines,
    work,
} from '../support.mjs';
import {
    chooseFiles,
    chooseFolder,
    demoFolder,
    drop,
    droppedFolder,
    openFromFile,
    noDownload,
    openOnOrigin,
    playForDownload,
    server,
    useServer,
} from './helpers.mjs';

useServer();

// A real folder on the disk, as the demo's folder lies, holding `files`.
function folderOnDisk(name, files) {
    const folder = path.join(fs.mkdtempSync(path.join(work, 'dropped-')), name);
    fs.mkdirSync(folder);
    for (const [file, bytes] of Object.entries(files)) {
        fs.writeFileSync(path.join(folder, file), bytes);
    }
    return folder;
}

// The line by the folder button, with the way round that a drop is, where it is one.
const whereDemosLie = (byDrop) =>
    "A browser can't change Steam's library, Windows's own Program Files or CrossOver's bottles in place: there, " +
    `${byDrop ? "drop the demo's folder onto the page, or " : ''}choose the two files. To find the folder: in ` +
    'Steam, right-click the demo, then Manage, then Browse local files; in a Linux file picker, Ctrl+H shows ' +
    'hidden folders such as .local.';

// The dropped folder's handle refused by `name`, as Chromium refuses a
// folder it counts as the system's once its dialog is answered; headless,
// the real refusal waits on that dialog for ever.
const refusedHandle = (name) => `{
    DataTransferItem.prototype.getAsFileSystemHandle = () => Promise.reject(new DOMException('refused', '${name}'));
}`;

const watchPage = failOnPageErrors();

describe('drops', () => {
    test('the two files dropped anywhere are chosen as the inputs would take them', async () => {
        const { context, page } = await openFromFile();
        const files = [path.join(work, 'ustr.txt'), path.join(work, 'dpack_0.pak')];
        assert.deepEqual(await drop(page, files), { hinted: true, hiddenAfter: true });
        await page.getByRole('status').locator('p').first().waitFor();
        assert.deepEqual(await statusLines(page), [NOT_PATCHED]);
        assert.equal(await page.evaluate(() => document.getElementById('pack').files[0].name), 'dpack_0.pak');
        assertSameBytes(fs.readFileSync(await playForDownload(page, 'Romans')), patched.romans, 'the download');
        await context.close();
    });

    // Several files dropped together: each by its name first, so that no
    // download holds another pack's bytes under the pack's name.
    const grown = Buffer.concat([originalPack, Buffer.alloc(512 << 10, 3)]);
    const together = [
        {
            name: 'dpack_0.pak beside a larger dpack_1.pak and ustr.txt: dpack_0.pak is the pack',
            files: { 'dpack_1.pak': grown, 'dpack_0.pak': originalPack, 'ustr.txt': sideFile },
            lines: [NOT_PATCHED],
            pack: 'dpack_0.pak',
        },
        {
            name: 'a renamed pack beside ustr.txt and a small note: the one file that could be the pack is',
            files: { 'notes.txt': Buffer.from('notes'), 'dpack_0 (1).pak': originalPack, 'ustr.txt': sideFile },
            lines: ['dpack_0 (1).pak is not patched for either side yet.'],
            pack: 'dpack_0 (1).pak',
        },
        {
            name: 'two packs and ustr.txt, neither named dpack_0.pak: nothing is taken, and the line says which two to drop',
            files: { 'dpack_2.pak': originalPack, 'dpack_1.pak': grown, 'ustr.txt': sideFile },
            lines: [WHICH_PACK(['dpack_1.pak', 'dpack_2.pak'])],
            pack: null,
        },
    ];
    for (const { name, files, lines, pack } of together) {
        test(`three files dropped together, ${name}`, async () => {
            const folder = folderOnDisk('Korvane Demo', files);
            const { context, page } = await openFromFile();
            const downloaded = pack === null ? noDownload(page) : null;
            await drop(page, Object.keys(files).map((file) => path.join(folder, file)));
            await page.getByRole('status').locator('p').first().waitFor();
            assert.deepEqual(await statusLines(page), lines);
            assert.equal(await page.evaluate(() => document.getElementById('pack').files[0]?.name ?? null), pack);
            if (pack === null) {
                assert.ok(await page.getByRole('button', { name: 'Play as Romans' }).isDisabled());
                downloaded();
            } else {
                assertSameBytes(fs.readFileSync(await playForDownload(page, 'Romans')), patched.romans, 'the download');
            }
            await context.close();
        });
    }

    // With no mod's file among them, dpack_0.pak is still the pack, however
    // small beside the other: the other is the one refused as the mod's.
    test('dpack_0.pak dropped with a larger dpack_1.pak and no ustr.txt stays the pack', async () => {
        const folder = folderOnDisk('Korvane Demo', { 'dpack_1.pak': grown, 'dpack_0.pak': originalPack });
        const { context, page } = await openFromFile();
        await drop(page, ['dpack_1.pak', 'dpack_0.pak'].map((file) => path.join(folder, file)));
        await page.getByRole('status').locator('p').first().waitFor();
        assert.deepEqual(await statusLines(page), [NOT_THE_MODS_FILE('dpack_1.pak')]);
        assert.deepEqual(
            await page.evaluate(() => ['pack', 'side-file'].map((id) => document.getElementById(id).files[0]?.name ?? null)),
            ['dpack_0.pak', 'dpack_1.pak'],
        );
        await context.close();
    });

    // Handed over as a folder, it is judged by what it holds, as its files
    // dropped are in every engine: the one file there is the choice.
    const handedOver = [
        {
            holds: 'only the pack',
            put: 'dpack_0.pak',
            lines: [SIDE_FILE_MISSING, CHOSE_FILE_OF('dpack_0.pak', 'demo'), "Now choose the mod's ustr.txt too."],
            inputs: ['dpack_0.pak', null],
        },
        {
            holds: 'only ustr.txt',
            put: 'ustr.txt',
            lines: ['Failed to open file dpack_0.pak', CHOSE_FILE_OF('ustr.txt', 'demo'), 'Now choose dpack_0.pak too.'],
            inputs: [null, 'ustr.txt'],
        },
    ];
    for (const { holds, put, lines, inputs } of handedOver) {
        test(`a dropped folder handed over that holds ${holds} makes that file the choice, and the other file chosen completes it`, async () => {
            const { context, folder, page } = await openOnOrigin({ setUp: droppedFolder('granted'), contextOptions: { acceptDownloads: true } });
            await folder.put(put, put === 'ustr.txt' ? sideFile : originalPack);
            await drop(page, [path.join(work, 'ustr.txt')]);
            await page.getByText(lines[0]).waitFor();
            assert.deepEqual(await statusLines(page), lines);
            assert.ok(await page.getByRole('button', { name: 'Play as Romans' }).isDisabled());
            const chosenInputs = () =>
                page.evaluate(() => ['pack', 'side-file'].map((id) => document.getElementById(id).files[0]?.name ?? null));
            assert.deepEqual(await chosenInputs(), inputs);
            const other = inputs[0] === null ? PACK_LABEL : SIDE_FILE_LABEL;
            await page.getByLabel(other).setInputFiles(path.join(work, inputs[0] === null ? 'dpack_0.pak' : 'ustr.txt'));
            await page.getByText(NOT_PATCHED).waitFor();
            assertSameBytes(fs.readFileSync(await playForDownload(page, 'Romans')), patched.romans, 'the download');
            await context.close();
        });
    }

    test('a dropped folder is chosen as the picker does, with leave to write asked at the first click', async () => {
        const { context, folder, page } = await openOnOrigin({ setUp: droppedFolder('granted') });
        await demoFolder(folder);
        await drop(page, [path.join(work, 'ustr.txt')]);
        await page.getByRole('status').locator('p').first().waitFor();
        assert.deepEqual(await statusLines(page), [CHOSE, NOT_PATCHED]);
        assert.equal(await page.evaluate(() => window.permissionAsked), undefined);
        assert.deepEqual(await play(page, 'Romans'), DONE('Romans'));
        assert.deepEqual(await play(page, 'Gauls'), DONE('Gauls'));
        assert.equal(await page.evaluate(() => window.permissionAsked), 1);
        assertSameBytes(await folder.read('dpack_0.pak'), patched.gauls, 'the pack');
        await context.close();
    });

    for (const answer of ['denied', 'fails']) {
        test(`a dropped folder whose leave to save is ${answer === 'denied' ? 'refused' : 'asked by a prompt that fails'} is told so, and left`, async () => {
            const { context, folder, page, seen } = await openOnOrigin({ setUp: droppedFolder(answer) });
            await demoFolder(folder);
            await drop(page, [path.join(work, 'ustr.txt')]);
            await page.getByRole('status').locator('p').first().waitFor();
            assert.deepEqual(await play(page, 'Romans'), [NOT_ALLOWED_TO_SAVE('demo')]);
            assertSameBytes(await folder.read('dpack_0.pak'), originalPack, 'the pack');
            assert.deepEqual(seen.errors, []);
            await context.close();
        });
    }

    // Blocked: leave to view denied before it is asked for, by the
    // browser's settings.
    const viewBlocked = `${droppedFolder('granted')}
        FileSystemHandle.prototype.queryPermission = async ({ mode }) => (mode === 'read' ? 'denied' : 'prompt');`;
    for (const answer of ['granted', 'denied', 'blocked']) {
        test(`a folder chosen on an origin of the page's own is offered again later, and ${answer}`, async () => {
            const { context, folder, page } = await openOnOrigin({ setUp: answer === 'blocked' ? viewBlocked : droppedFolder(answer) });
            await demoFolder(folder);
            await chooseFolder(page);
            await play(page, 'Romans');
            await page.reload();
            const useAgain = page.getByRole('button', { name: 'Use the folder demo again' });
            await useAgain.waitFor();
            assert.ok(await page.getByRole('button', { name: 'Play as Romans' }).isDisabled());
            await useAgain.click();
            await page.getByRole('status').locator('p').first().waitFor();
            if (answer === 'granted') {
                assert.deepEqual(await statusLines(page), [CHOSE, 'dpack_0.pak is patched to play as the Romans.']);
                assert.deepEqual(await play(page, 'Gauls'), DONE('Gauls'));
            } else {
                assert.deepEqual(await statusLines(page), [answer === 'denied' ? NOT_ALLOWED_TO_USE('demo') : FOLDERS_BLOCKED]);
                assert.ok(await page.getByRole('button', { name: 'Play as Gauls' }).isDisabled());
                // Blocked, nobody is asked.
                assert.equal(await page.evaluate(() => window.permissionAsked), answer === 'denied' ? 1 : undefined);
            }
            await context.close();
        });
    }


    // Dropped from the disk through the browser's own input, as from the desktop.
    const fromDisk = [
        { name: 'the demo\'s folder', paths: (folder) => [folder] },
        { name: 'the two files', paths: (folder) => [path.join(folder, 'ustr.txt'), path.join(folder, 'dpack_0.pak')] },
    ];
    for (const { name, paths } of fromDisk) {
        test(`${name} dropped on a page over plain http from an address the browser does not trust are taken as files, and the tab lives`, async () => {
            const context = await launchContext({
                acceptDownloads: true,
                args: ['--host-resolver-rules=MAP sidepatch.test 127.0.0.1'],
            });
            const page = await context.newPage();
            await watchPage(page);
            const killed = new Promise((resolve, reject) => page.on('crash', () => reject(new Error('the tab was killed'))));
            await page.goto(server.pageUrl.replace('127.0.0.1', 'sidepatch.test'));
            await page.getByRole('button', { name: 'Play as Gauls' }).waitFor();
            assert.equal(await page.evaluate(() => window.isSecureContext), false);
            await dropFromDisk(page, paths(folderOnDisk('demo', { 'dpack_0.pak': originalPack, 'ustr.txt': sideFile })));
            await Promise.race([page.getByRole('status').locator('p').first().waitFor(), killed]);
            assert.deepEqual(await statusLines(page), [NOT_PATCHED]);
            assertSameBytes(fs.readFileSync(await playForDownload(page, 'Romans')), patched.romans, 'the download');
            await context.close();
        });
    }

    // The entries of the drop still read the folder, in a page from a web
    // address: its two files become the file route's, whatever the pack holds.
    const refusedWithBoth = [
        { refusal: 'AbortError', pack: originalPack, held: NOT_PATCHED },
        { refusal: 'NotAllowedError', pack: patched.romans, held: 'dpack_0.pak is patched to play as the Romans.' },
        { refusal: 'SecurityError', pack: originalPack, held: NOT_PATCHED },
    ];
    for (const { refusal, pack, held } of refusedWithBoth) {
        test(`a dropped folder refused by ${refusal} that holds both files gives the console tool's bytes as downloads, and names the folder`, async () => {
            const folder = folderOnDisk('Korvane Demo', { 'dpack_0.pak': pack, 'ustr.txt': sideFile });
            const { context, page } = await openOnOrigin({ setUp: refusedHandle(refusal) });
            assert.equal(await page.locator('#folder-route .hint').innerText(), whereDemosLie(true));
            await dropRealFolder(page, folder);
            await page.getByRole('status').locator('p').first().waitFor();
            assert.deepEqual(await statusLines(page), [SAVED_INSTEAD('Korvane Demo'), held]);
            assert.deepEqual(
                await page.evaluate(() => [document.getElementById('pack').files[0].name, document.getElementById('side-file').files[0].name]),
                ['dpack_0.pak', 'ustr.txt'],
            );
            for (const side of ['Romans', 'Gauls']) {
                assertSameBytes(fs.readFileSync(await playForDownload(page, side)), patched[side.toLowerCase()], `the download for the ${side}`);
                assert.deepEqual(await settled(page), ASKED_TO_SAVE('dpack_0.pak', side, 'Korvane Demo'));
            }
            assertSameBytes(fs.readFileSync(path.join(folder, 'dpack_0.pak')), pack, 'the pack in the folder');
            await context.close();
        });
    }

    test('a folder dropped on a browser without the folder picker that will not list it, from file://, points to the two files', async () => {
        const { context, page } = await openFromFile({ setUp: () => delete window.showDirectoryPicker });
        await page.getByRole('button', { name: 'Play as Gauls' }).waitFor();
        await dropFromDisk(page, [folderOnDisk('demo', { 'dpack_0.pak': originalPack, 'ustr.txt': sideFile })]);
        await page.getByRole('status').locator('p').first().waitFor();
        assert.deepEqual(await statusLines(page), [NOT_LISTED('demo')]);
        assert.ok(await page.getByRole('button', { name: 'Play as Gauls' }).isDisabled());
        await context.close();
    });

    test('from a file, where Chromium reads no dropped folder it refuses, the page names only the two files as the way round', async () => {
        const { context, page } = await openFromFile({ setUp: refusedHandle('AbortError') });
        assert.equal(await page.locator('#folder-route .hint').innerText(), whereDemosLie(false));
        await dropRealFolder(page, folderOnDisk('Korvane Demo', { 'dpack_0.pak': originalPack, 'ustr.txt': sideFile }));
        await page.getByRole('status').locator('p').first().waitFor();
        assert.deepEqual(await statusLines(page), NO_FOLDER_CHOSEN);
        assert.ok(await page.getByRole('button', { name: 'Play as Romans' }).isDisabled());
        await context.close();
    });

    // Anything less than the two files: a refused folder is judged by what
    // it holds, as one handed over is; what it holds goes into the inputs
    // alone, and nothing is left to patch.
    const refusedWithout = [
        {
            holds: 'only the pack',
            files: { 'dpack_0.pak': originalPack },
            refusal: 'AbortError',
            lines: [SIDE_FILE_MISSING, CHOSE_FILE_OF('dpack_0.pak', 'Korvane Demo'), "Now choose the mod's ustr.txt too."],
            inputs: ['dpack_0.pak', null],
        },
        {
            holds: 'only the side file',
            files: { 'ustr.txt': sideFile },
            refusal: 'NotAllowedError',
            lines: ['Failed to open file dpack_0.pak', CHOSE_FILE_OF('ustr.txt', 'Korvane Demo'), 'Now choose dpack_0.pak too.'],
            inputs: [null, 'ustr.txt'],
        },
        {
            holds: 'neither file',
            files: {},
            refusal: 'SecurityError',
            lines: [NEITHER('Korvane Demo')],
            inputs: [null, null],
        },
    ];
    for (const { holds, files, refusal, lines, inputs } of refusedWithout) {
        test(`a dropped folder refused by ${refusal} that holds ${holds} is judged by what it holds, and replaces the files chosen before`, async () => {
            const { context, page } = await openOnOrigin({ setUp: refusedHandle(refusal) });
            const downloaded = noDownload(page);
            await chooseFiles(page, path.join(work, 'dpack_0.pak'), path.join(work, 'ustr.txt'));
            await dropRealFolder(page, folderOnDisk('Korvane Demo', files));
            await page.getByText(lines[0]).waitFor();
            assert.deepEqual(await statusLines(page), lines);
            assert.ok(await page.getByRole('button', { name: 'Play as Romans' }).isDisabled());
            assert.deepEqual(
                await page.evaluate(() => ['pack', 'side-file'].map((id) => document.getElementById(id).files[0]?.name ?? null)),
                inputs,
            );
            downloaded();
            await context.close();
        });
    }

    // As WebKitGTK hands over a drag from the file manager: the files'
    // addresses as strings, and no file.
    test('a drop that brings no files, only their addresses, says so, and names what the page still patches', async () => {
        const { context, page } = await openFromFile();
        const dropAddresses = () =>
            page.evaluate(() => {
                const transfer = new DataTransfer();
                transfer.setData('text/uri-list', 'file:///home/player/Korvane%20Demo/dpack_0.pak');
                transfer.setData('text/html', '<a href="file:///home/player/Korvane%20Demo/dpack_0.pak">dpack_0.pak</a>');
                const target = document.querySelector('main h2');
                for (const type of ['dragenter', 'dragover', 'drop']) {
                    target.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
                }
                return document.getElementById('drop-hint').hidden;
            });
        assert.equal(await dropAddresses(), true, 'the hint after the drop');
        assert.deepEqual(await statusLines(page), [NO_FILES_IN_DROP]);
        await chooseFiles(page, path.join(work, 'dpack_0.pak'), path.join(work, 'ustr.txt'));
        await dropAddresses();
        assert.deepEqual(await statusLines(page), [NOT_PATCHED, NO_FILES_IN_DROP, STILL_PATCHES('the files dpack_0.pak and ustr.txt')]);
        assert.ok(await page.getByRole('button', { name: 'Play as Gauls' }).isEnabled());
        await context.close();
    });

    test('one file dropped goes into its input and asks for the other; a folder chosen before is the choice no more', async () => {
        const { context, folder, page } = await openOnOrigin();
        await demoFolder(folder);
        await chooseFolder(page);
        await page.evaluate(() => document.querySelector('[role=status]').replaceChildren());
        await drop(page, [path.join(work, 'dpack_0.pak')]);
        await page.getByRole('status').locator('p').first().waitFor();
        assert.deepEqual(await statusLines(page), ['The folder demo is no longer chosen.', "Now choose the mod's ustr.txt too."]);
        assert.ok(await page.getByRole('button', { name: 'Play as Gauls' }).isDisabled());
        await page.evaluate(() => document.querySelector('[role=status]').replaceChildren());
        await drop(page, [path.join(work, 'ustr.txt')]);
        await page.getByText(NOT_PATCHED).waitFor();
        assert.deepEqual(await statusLines(page), [NOT_PATCHED]);
        assert.equal(await page.evaluate(() => document.getElementById('pack').files[0].name), 'dpack_0.pak');

        // The pack taken out again: the mod's file stays, and asks for it.
        await page.getByLabel(PACK_LABEL).setInputFiles([]);
        await page.getByText('Now choose dpack_0.pak too.').waitFor();
        assert.deepEqual(await statusLines(page), ['Now choose dpack_0.pak too.']);
        await context.close();
    });

    test('a small file by another name dropped alone is no pack: the pack chosen stays, and the file is named as not the mod\'s', async () => {
        const { context, page } = await openFromFile({ contextOptions: { acceptDownloads: true } });
        const copy = path.join(work, 'ustr - Copy.txt');
        fs.copyFileSync(path.join(work, 'ustr.txt'), copy);
        const inputs = () =>
            page.evaluate(() => ['pack', 'side-file'].map((id) => document.getElementById(id).files[0]?.name ?? null));
        const dropAlone = async (file, line) => {
            await page.evaluate(() => document.querySelector('[role=status]').replaceChildren());
            await drop(page, [file]);
            await page.getByText(line).waitFor();
            return statusLines(page);
        };
        // With nothing chosen, and then with the pack chosen.
        assert.deepEqual(await dropAlone(copy, NOT_THE_MODS_FILE('ustr - Copy.txt')), [NOT_THE_MODS_FILE('ustr - Copy.txt')]);
        assert.deepEqual(await inputs(), [null, 'ustr - Copy.txt']);
        await dropAlone(path.join(work, 'dpack_0.pak'), NOT_THE_MODS_FILE('ustr - Copy.txt'));
        await dropAlone(path.join(work, 'ustr.txt'), NOT_PATCHED);
        assert.deepEqual(await dropAlone(copy, NOT_THE_MODS_FILE('ustr - Copy.txt')), [NOT_THE_MODS_FILE('ustr - Copy.txt')]);
        assert.deepEqual(await inputs(), ['dpack_0.pak', 'ustr - Copy.txt']);
        // The mod's own file dropped after it is taken with the same pack.
        assert.deepEqual(await dropAlone(path.join(work, 'ustr.txt'), NOT_PATCHED), [NOT_PATCHED]);
        assert.deepEqual(await inputs(), ['dpack_0.pak', 'ustr.txt']);
        assertSameBytes(fs.readFileSync(await playForDownload(page, 'Gauls')), patched.gauls, 'the download');
        await context.close();
    });
});
