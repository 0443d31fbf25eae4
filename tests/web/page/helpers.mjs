// What the page's tests in Chromium share: the loopback server each file
// serves the page from, opening the page there or from file://, and the
// player's steps that several concerns take (choosing the folder or the two
// files, a download, a drop), each as the page is waited on.

import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before } from 'node:test';
import { pathToFileURL } from 'node:url';

import {
    PACK_LABEL,
    SIDE_FILE_LABEL,
    closeAllContexts,
    failOnPageErrors,
    launchContext,
    originalPack,
    pagePath,
    pageWithPrivateFolder,
    sideFile,
    startServer,
    statusLines,
    work,
} from '../support.mjs';

export let server;

// The server for the tests of the file that calls this, and the browser's
// contexts closed once they have run.
export function useServer() {
    before(async () => {
        server = await startServer();
    });

    after(async () => {
        await closeAllContexts();
        await server?.close();
    });
}

// Every page a test opens is watched.
const preparePage = failOnPageErrors();

// The page on its secure origin, with the folder picker handing it the
// private folder "demo"; `setUp` runs before the page's own script too.
export async function openOnOrigin({ setUp = null, contextOptions = {}, profileFolder = undefined } = {}) {
    const { context, folder, page } = await pageWithPrivateFolder(server, contextOptions, profileFolder);
    const seen = await preparePage(page, setUp);
    await page.goto(server.pageUrl);
    await page.getByRole('button', { name: 'Play as Gauls' }).waitFor();
    return { context, folder, page, seen };
}

export async function openFromFile({ setUp = null, contextOptions = {} } = {}) {
    const context = await launchContext({ acceptDownloads: true, ...contextOptions });
    const page = await context.newPage();
    const seen = await preparePage(page, setUp);
    await page.goto(pathToFileURL(pagePath).href);
    return { context, page, seen };
}

// Nothing left the page, and it broke no rule of its policy and logged no error.
export async function assertQuiet(page, seen, ownUrl) {
    assert.deepEqual(seen.requests, [ownUrl], 'the page made requests of its own');
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    assert.deepEqual(seen.errors, []);
}

// Clicks the button and waits until the page has said what it made of the folder.
export async function chooseFolder(page) {
    await page.evaluate(() => document.querySelector('[role=status]').replaceChildren());
    await page.getByRole('button', { name: "Choose the demo's folder" }).click();
    await page.getByRole('status').locator('p').first().waitFor();
    return statusLines(page);
}

export async function demoFolder(folder, pack = originalPack, side = sideFile) {
    await folder.put('dpack_0.pak', pack);
    if (side) {
        await folder.put('ustr.txt', side);
    }
}

// Writes that each wait `ms` first, so that a run lasts long enough to be
// seen and clicked during.
export function slowWrites(ms) {
    return `{
        const write = FileSystemWritableFileStream.prototype.write;
        FileSystemWritableFileStream.prototype.write = function (...args) {
            return new Promise((resolve) => setTimeout(resolve, ${ms})).then(() => write.apply(this, args));
        };
    }`;
}

// Chooses the two files and waits until the page has said what it made of them.
export async function chooseFiles(page, packPath, sidePath) {
    await page.evaluate(() => document.querySelector('[role=status]').replaceChildren());
    await page.getByLabel(PACK_LABEL).setInputFiles(packPath);
    await page.getByLabel(SIDE_FILE_LABEL).setInputFiles(sidePath);
    // The page's answer to the second file, not its word on the first alone.
    await page.waitForFunction(() => {
        const lines = [...document.querySelectorAll('[role=status] p')].map((line) => line.textContent);
        return lines.length > 0 && !lines.some((line) => line.startsWith('Now choose '));
    });
    return statusLines(page);
}

export async function playForDownload(page, side) {
    const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.getByRole('button', { name: `Play as ${side}` }).click(),
    ]);
    assert.equal(download.suggestedFilename(), 'dpack_0.pak');
    const saved = path.join(work, `download-${side}-${Date.now()}.pak`);
    await download.saveAs(saved);
    return saved;
}

// Fails when the page offers a download from now on.
export function noDownload(page) {
    let downloaded = false;
    page.on('download', () => (downloaded = true));
    return () => assert.equal(downloaded, false, 'a download was offered');
}

// Drops made in the page: a DataTransfer holding files that an input of
// the test's own was given. No engine makes a dropped folder this way, so
// a folder comes through a stubbed getAsFileSystemHandle.
export async function drop(page, filePaths) {
    await page.evaluate(() => {
        const source = document.createElement('input');
        source.type = 'file';
        source.multiple = true;
        source.id = 'drop-source';
        source.hidden = true;
        document.body.append(source);
    });
    await page.locator('#drop-source').setInputFiles(filePaths);
    return page.evaluate(() => {
        const source = document.getElementById('drop-source');
        const transfer = new DataTransfer();
        for (const file of source.files) {
            transfer.items.add(file);
        }
        source.remove();
        const target = document.querySelector('main h2');
        target.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
        const hinted = !document.getElementById('drop-hint').hidden;
        target.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
        return { hinted, hiddenAfter: document.getElementById('drop-hint').hidden };
    });
}

// The dropped item hands over the private folder, and the browser's word
// on writing there is `answer`, counted in window.permissionAsked.
export const droppedFolder = (answer) => `{
    DataTransferItem.prototype.getAsFileSystemHandle = async () =>
        (await navigator.storage.getDirectory()).getDirectoryHandle('demo');
    FileSystemHandle.prototype.queryPermission = async () => 'prompt';
    FileSystemHandle.prototype.requestPermission = async () => {
        window.permissionAsked = (window.permissionAsked ?? 0) + 1;
        if ('${answer}' === 'fails') {
            throw new DOMException('the prompt went away', 'AbortError');
        }
        return '${answer}';
    };
}`;
