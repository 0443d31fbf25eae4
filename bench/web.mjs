// Times the web page in Debian's Chromium, each run in a profile of its own
// on the disk, as a player's is: the folder route on the 10.5 MB stand-in
// pack and on a 100 MB one, in the origin's private folder and in a real
// folder on the disk dropped onto the page, and the browser's memory on the
// file route at 10.5 MB and 1 GiB. Prints a Markdown section for docs/benchmarks.md
// (bench/run adds it) and exits 1 when a figure the page must meet is
// missed.
//
//   node bench/web.mjs
//
// Folder route: from the click to "Done", the look-up of both files and the
// read-back included, against the browser's own floor on the same file in
// the same page: a writable opened with the pack's bytes kept, the six
// small writes of the plan, and the close, which copies the pack into the
// swap file and back that every in-place save costs. File route: from the
// click to the download, and the browser's peak resident memory meanwhile.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import {
    browserMemoryBytes,
    dropRealFolder,
    launchContext,
    launchWithLeaveToSave,
    originalPack,
    pagePath,
    pageWithPrivateFolder,
    sideFile,
    startServer,
    work,
} from '../tests/web/support.mjs';

const ROUNDS = 15;
const LARGE_FOLDER_PACK_BYTES = 100 << 20;

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
};

const server = await startServer();

// The page with the demo's folder chosen: the private one through the
// stubbed picker, or a real one dropped; either way the floor's page keeps
// the folder's handle in window.benchFolder.
async function privateFolderPage(pack) {
    const { context, folder, page } = await pageWithPrivateFolder(server);
    await folder.put('dpack_0.pak', pack);
    await folder.put('ustr.txt', sideFile);
    await page.goto(server.pageUrl);
    await page.evaluate(async () => {
        window.benchFolder = await (await navigator.storage.getDirectory()).getDirectoryHandle('demo');
    });
    await page.getByRole('button', { name: "Choose the demo's folder" }).click();
    return { context, page };
}

async function realFolderPage(pack) {
    const folder = path.join(fs.mkdtempSync(path.join(work, 'bench-')), 'demo');
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, 'dpack_0.pak'), pack);
    fs.writeFileSync(path.join(folder, 'ustr.txt'), sideFile);
    const context = await launchWithLeaveToSave(server);
    const page = await context.newPage();
    await page.addInitScript(() => {
        const get = DataTransferItem.prototype.getAsFileSystemHandle;
        DataTransferItem.prototype.getAsFileSystemHandle = async function () {
            window.benchFolder = await get.call(this);
            return window.benchFolder;
        };
    });
    await page.goto(server.pageUrl);
    await page.getByRole('button', { name: 'Play as Gauls' }).waitFor();
    await dropRealFolder(page, folder);
    return { context, page };
}

async function folderRoute(pack, open) {
    const { context, page } = await open(pack);
    await page.getByRole('button', { name: 'Play as Romans' }).and(page.locator(':enabled')).waitFor();
    const runs = { patch: [], floor: [] };
    for (let round = 0; round < ROUNDS; ++round) {
        // Turned each round, so that drift in the machine's load touches both.
        for (const what of round % 2 ? ['floor', 'patch'] : ['patch', 'floor']) {
            runs[what].push(
                await page.evaluate(async (kind) => {
                    if (kind === 'floor') {
                        const packHandle = await window.benchFolder.getFileHandle('dpack_0.pak');
                        const small = new Uint8Array(56);
                        const start = performance.now();
                        const writable = await packHandle.createWritable({ keepExistingData: true });
                        for (const offset of [10382019, 10382305, 10384842, 10400938, 10402300, 10402333]) {
                            await writable.write({ type: 'write', position: offset, data: small });
                        }
                        await writable.close();
                        return performance.now() - start;
                    }
                    const status = document.querySelector('[role=status]');
                    const done = new Promise((resolve) => {
                        const observer = new MutationObserver(() => {
                            if (status.textContent.includes('...Done')) {
                                observer.disconnect();
                                resolve(performance.now());
                            }
                        });
                        observer.observe(status, { childList: true, subtree: true, characterData: true });
                    });
                    const start = performance.now();
                    document.getElementById('romans').click();
                    return (await done) - start;
                }, what),
            );
        }
    }
    await context.close();
    const worstRound = Math.max(...runs.patch.map((time, i) => time / runs.floor[i]));
    return { patch: median(runs.patch), floor: median(runs.floor), worstRound };
}

async function fileRoute(packPath) {
    const context = await launchContext({ acceptDownloads: true });
    const page = await context.newPage();
    await page.goto(pathToFileURL(pagePath).href);
    await page.getByLabel('The pack (dpack_0.pak)').setInputFiles(packPath);
    await page.getByLabel("The mod's file (ustr.txt)").setInputFiles(path.join(work, 'ustr.txt'));
    await page.getByRole('status').locator('p').first().waitFor();
    let peak = browserMemoryBytes();
    const sampler = setInterval(() => (peak = Math.max(peak, browserMemoryBytes())), 20);
    const start = performance.now();
    const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.getByRole('button', { name: 'Play as Romans' }).click(),
    ]);
    const offered = performance.now() - start;
    const saved = path.join(work, 'bench-download.pak');
    await download.saveAs(saved);
    clearInterval(sampler);
    fs.rmSync(saved);
    await context.close();
    return { offered, peakMiB: peak / (1 << 20) };
}

const largePack = Buffer.alloc(LARGE_FOLDER_PACK_BYTES);
originalPack.copy(largePack);
const inPlace = {
    small: await folderRoute(originalPack, privateFolderPage),
    large: await folderRoute(largePack, privateFolderPage),
};
const onDisk = {
    small: await folderRoute(originalPack, realFolderPage),
    large: await folderRoute(largePack, realFolderPage),
};
const small = await fileRoute(path.join(work, 'dpack_0.pak'));
const largePath = path.join(work, 'large.pak');
fs.copyFileSync(path.join(work, 'dpack_0.pak'), largePath);
fs.truncateSync(largePath, 1 << 30);
const large = await fileRoute(largePath);
await server.close();
const version = execFileSync(process.env.CHROMIUM ?? 'chromium', ['--version'], { encoding: 'utf8' }).trim();

const ratio = (run) => run.patch / run.floor;
const checks = [
    [
        Math.max(ratio(inPlace.small), ratio(inPlace.large)) <= 1.5,
        `folder route within 1.5 times the browser's floor: ${ratio(inPlace.small).toFixed(2)} (10.5 MB), ` +
            `${ratio(inPlace.large).toFixed(2)} (100 MB)`,
    ],
    [
        Math.max(ratio(onDisk.small), ratio(onDisk.large)) <= 1.2,
        `folder route on a real folder within 1.2 times the browser's floor on the same file: ` +
            `${ratio(onDisk.small).toFixed(2)} (10.5 MB), ${ratio(onDisk.large).toFixed(2)} (100 MB)`,
    ],
    [
        large.peakMiB - small.peakMiB < 64,
        `file route's memory flat in pack size: ${(large.peakMiB - small.peakMiB).toFixed(1)} MiB more at 1 GiB`,
    ],
];
const folderRows = (where, label, run) => [
    `| folder, in place, ${where} | ${label} | ${run.patch.toFixed(1)} ms | ${ratio(run).toFixed(2)} | |`,
    `| floor: a writable, six writes, the close | ${label} | ${run.floor.toFixed(1)} ms | 1.00 | |`,
];
const out = [
    '## The web page\n',
    `In Debian's ${version}, headless, each run in a profile of its own on the disk, so that the private folder that ` +
        "stands in for the demo's lies on a disk as a player's does; the folder route also runs on a real folder on " +
        "the disk, dropped onto the page through the browser's own input, where the swap copy is a file beside the " +
        'pack. Folder route: from the click to "Done", the ' +
        "look-up of both files and the read-back included, against the browser's floor on the same file in the same " +
        'page (`createWritable({keepExistingData: true})`, six small writes at the plan\'s offsets, then `close()`: ' +
        'the copy into the swap file that every in-place save costs); the median of ' +
        `${ROUNDS} runs of each, their order turned each round. File route: from the click to the download, and the browser's peak ` +
        'resident memory, all its processes together, while it saves the patched copy.\n',
    '| route | pack | time | against the floor | peak memory |',
    '|---|---|---:|---:|---:|',
    ...folderRows('private folder', '10.5 MB', inPlace.small),
    ...folderRows('private folder', '100 MB', inPlace.large),
    ...folderRows('real folder', '10.5 MB', onDisk.small),
    ...folderRows('real folder', '100 MB', onDisk.large),
    `| files, a download | 10.5 MB | ${small.offered.toFixed(1)} ms | | ${small.peakMiB.toFixed(0)} MiB |`,
    `| files, a download | 1 GiB (sparse) | ${large.offered.toFixed(1)} ms | | ${large.peakMiB.toFixed(0)} MiB |`,
    '',
    '### What the page must meet\n',
    ...checks.map(([met, text]) => `- ${met ? 'met' : 'MISSED'}: ${text}`),
    '',
];
console.log(out.join('\n'));
process.exit(checks.every(([met]) => met) ? 0 : 1);
