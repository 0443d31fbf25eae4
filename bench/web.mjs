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
// click to the download offered and to the copy saved, against a floor of
// the same kind (a bare page that reads the pack's first 96 KB and hands
// the browser a Blob of those bytes and a slice of the chosen file), and
// the browser's peak resident memory meanwhile.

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

const FILE_ROUNDS = 5;
// The floor's read: the 96 KB from the pack's start, which cover the plan.
const FLOOR_READ_BYTES = 96 << 10;

// The floor of the file route: a bare page, opened from the file as the
// page is, that reads the pack's first 96 KB and offers a Blob of those
// bytes and a slice of the rest.
const floorPath = path.join(work, 'bench-floor.html');
fs.writeFileSync(
    floorPath,
    `<!doctype html><title>floor</title><input type="file" id="pack"><button id="go">go</button><a id="save"></a>
<script>
document.getElementById('go').onclick = async () => {
    const file = document.getElementById('pack').files[0];
    const head = await file.slice(0, ${FLOOR_READ_BYTES}).arrayBuffer();
    const save = document.getElementById('save');
    URL.revokeObjectURL(save.href);
    save.href = URL.createObjectURL(new Blob([head, file.slice(${FLOOR_READ_BYTES})]));
    save.download = 'dpack_0.pak';
    save.click();
};
</script>`,
);

// From the click to the download offered and to the copy saved, once, in
// the tab brought to the front first: a tab behind another gets no frame,
// and a click waits a second for one.
async function timedDownload(page, button) {
    await page.bringToFront();
    const start = performance.now();
    const [download] = await Promise.all([page.waitForEvent('download'), button.click()]);
    const offered = performance.now() - start;
    await download.path();
    const saved = performance.now() - start;
    await download.delete();
    return { offered, saved };
}

// The page and the floor on one pack, in one browser, turned each round;
// the page's side turns too, as a second press of one side asks for no
// second copy. Then the browser's peak memory during one more of the
// page's runs, apart: reading it from /proc stalls the timing.
async function fileRoute(packPath) {
    const context = await launchContext({ acceptDownloads: true });
    const page = await context.newPage();
    await page.goto(pathToFileURL(pagePath).href);
    await page.getByLabel('The pack (dpack_0.pak)').setInputFiles(packPath);
    await page.getByLabel("The mod's file (ustr.txt)").setInputFiles(path.join(work, 'ustr.txt'));
    await page.getByRole('status').locator('p').first().waitFor();
    const floor = await context.newPage();
    await floor.goto(pathToFileURL(floorPath).href);
    await floor.locator('#pack').setInputFiles(packPath);
    const runs = { page: [], floor: [] };
    const press = (round) => page.getByRole('button', { name: `Play as ${round % 2 ? 'Gauls' : 'Romans'}` });
    for (let round = 0; round < FILE_ROUNDS; ++round) {
        for (const what of round % 2 ? ['floor', 'page'] : ['page', 'floor']) {
            runs[what].push(await timedDownload(what === 'floor' ? floor : page, what === 'floor' ? floor.locator('#go') : press(round)));
        }
    }
    let peak = browserMemoryBytes();
    const sampler = setInterval(() => (peak = Math.max(peak, browserMemoryBytes())), 20);
    await timedDownload(page, press(FILE_ROUNDS));
    clearInterval(sampler);
    await context.close();
    const of = (list, key) => median(list.map((run) => run[key]));
    return {
        offered: of(runs.page, 'offered'),
        saved: of(runs.page, 'saved'),
        floorOffered: of(runs.floor, 'offered'),
        floorSaved: of(runs.floor, 'saved'),
        peakMiB: peak / (1 << 20),
    };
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
        Math.max(small.saved / small.floorSaved, large.saved / large.floorSaved) <= 1.2,
        `file route's copy saved within 1.2 times the floor's time: ${(small.saved / small.floorSaved).toFixed(2)} ` +
            `(10.5 MB), ${(large.saved / large.floorSaved).toFixed(2)} (1 GiB)`,
    ],
    [
        large.offered / small.offered <= 1.5,
        `file route's offer at 1 GiB within 1.5 times its offer at 10.5 MB: ${(large.offered / small.offered).toFixed(2)}`,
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
const fileRows = (label, run) => [
    `| files, the download offered | ${label} | ${run.offered.toFixed(1)} ms | ${(run.offered / run.floorOffered).toFixed(2)} | ${run.peakMiB.toFixed(0)} MiB |`,
    `| files, the copy saved | ${label} | ${run.saved.toFixed(1)} ms | ${(run.saved / run.floorSaved).toFixed(2)} | |`,
    `| floor: 96 KB read, a Blob of them and a slice, offered | ${label} | ${run.floorOffered.toFixed(1)} ms | 1.00 | |`,
    `| floor: the copy saved | ${label} | ${run.floorSaved.toFixed(1)} ms | 1.00 | |`,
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
        `${ROUNDS} runs of each, their order turned each round. File route, the two files chosen, from the page's file: from ` +
        'the click to the download offered and to the copy saved by the browser, against a floor of the same kind in the ' +
        "same browser (a bare page that reads the pack's first 96 KB and offers a `Blob` of those bytes and a `slice` " +
        `of the chosen file), the median of ${FILE_ROUNDS} runs of each, their order turned each round; and the ` +
        "browser's peak resident memory, all its processes together, during one more of the page's runs, apart (its " +
        'reading stalls the timing).\n',
    '| route | pack | time | against the floor | peak memory |',
    '|---|---|---:|---:|---:|',
    ...folderRows('private folder', '10.5 MB', inPlace.small),
    ...folderRows('private folder', '100 MB', inPlace.large),
    ...folderRows('real folder', '10.5 MB', onDisk.small),
    ...folderRows('real folder', '100 MB', onDisk.large),
    ...fileRows('10.5 MB', small),
    ...fileRows('1 GiB (sparse)', large),
    '',
    '### What the page must meet\n',
    ...checks.map(([met, text]) => `- ${met ? 'met' : 'MISSED'}: ${text}`),
    '',
];
console.log(out.join('\n'));
process.exit(checks.every(([met]) => met) ? 0 : 1);
