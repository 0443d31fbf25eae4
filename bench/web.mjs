// Times the web page in Debian's Chromium on the 10.5 MB stand-in pack, and
// measures the browser's memory on the file route at 10.5 MB and 1 GiB.
// Prints a Markdown section for docs/benchmarks.md (bench/run adds it) and
// exits 1 when a figure the page must meet is missed.
//
//   node bench/web.mjs
//
// Folder route: from the click to "Done", read-back included, against the
// browser's own floor on the same file in the same page: a writable opened
// with the pack's bytes kept and closed with no write, the copy into the
// swap file that every in-place save costs. File route: from the click to
// the download, and the browser's peak resident memory meanwhile.

import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import {
    browserMemoryBytes,
    launchBrowser,
    originalPack,
    pagePath,
    pageWithPrivateFolder,
    sideFile,
    startServer,
    work,
} from '../tests/web/support.mjs';

const ROUNDS = 15;

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
};

const browser = await launchBrowser();
const server = await startServer();

async function folderRoute() {
    const { context, folder, page } = await pageWithPrivateFolder(browser, server);
    await folder.put('dpack_0.pak', originalPack);
    await folder.put('ustr.txt', sideFile);
    await page.goto(server.pageUrl);
    await page.getByRole('button', { name: "Choose the demo's folder" }).click();
    await page.getByRole('button', { name: 'Play as Romans' }).and(page.locator(':enabled')).waitFor();
    const runs = { patch: [], floor: [] };
    for (let round = 0; round < ROUNDS; ++round) {
        // Turned each round, so that drift in the machine's load touches both.
        for (const what of round % 2 ? ['floor', 'patch'] : ['patch', 'floor']) {
            runs[what].push(
                await page.evaluate(async (kind) => {
                    if (kind === 'floor') {
                        const folderHandle = await (await navigator.storage.getDirectory()).getDirectoryHandle('demo');
                        const pack = await folderHandle.getFileHandle('dpack_0.pak');
                        const start = performance.now();
                        const writable = await pack.createWritable({ keepExistingData: true });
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
    const context = await browser.newContext({ acceptDownloads: true });
    const page = await context.newPage();
    await page.goto(pathToFileURL(pagePath).href);
    await page.getByLabel('The pack (dpack_0.pak)').setInputFiles(packPath);
    await page.getByLabel("The mod's side file (ustr.txt)").setInputFiles(path.join(work, 'ustr.txt'));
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

const inPlace = await folderRoute();
const small = await fileRoute(path.join(work, 'dpack_0.pak'));
const largePath = path.join(work, 'large.pak');
fs.copyFileSync(path.join(work, 'dpack_0.pak'), largePath);
fs.truncateSync(largePath, 1 << 30);
const large = await fileRoute(largePath);
await browser.close();
await server.close();

const ratio = inPlace.patch / inPlace.floor;
const checks = [
    [ratio <= 1.5, `folder route within 1.5 times the browser's floor: ${ratio.toFixed(2)}`],
    [inPlace.worstRound <= 2, `folder route never past 2 times the floor in a round: ${inPlace.worstRound.toFixed(2)} at worst`],
    [large.peakMiB - small.peakMiB < 64, `file route's memory flat in pack size: ${(large.peakMiB - small.peakMiB).toFixed(1)} MiB more at 1 GiB`],
];
const out = [
    '## The web page\n',
    `In Debian's Chromium (${browser.version()}), headless, on the 10.5 MB stand-in pack. Folder route: from the click to "Done", ` +
        'read-back included, against the browser\'s floor on the same file in the same page (`createWritable({keepExistingData: true})`, ' +
        'then `close()` with no write: the copy into the swap file that every in-place save costs); the median of ' +
        `${ROUNDS} runs of each, their order turned each round. File route: from the click to the download, and the browser's peak ` +
        'resident memory, all its processes together, while it saves the patched copy.\n',
    '| route | pack | time | against the floor | peak memory |',
    '|---|---|---:|---:|---:|',
    `| folder, in place | 10.5 MB | ${inPlace.patch.toFixed(1)} ms | ${ratio.toFixed(2)} | |`,
    `| floor: open and close a writable | 10.5 MB | ${inPlace.floor.toFixed(1)} ms | 1.00 | |`,
    `| files, a download | 10.5 MB | ${small.offered.toFixed(1)} ms | | ${small.peakMiB.toFixed(0)} MiB |`,
    `| files, a download | 1 GiB (sparse) | ${large.offered.toFixed(1)} ms | | ${large.peakMiB.toFixed(0)} MiB |`,
    '',
    '### What the page must meet\n',
    ...checks.map(([met, text]) => `- ${met ? 'met' : 'MISSED'}: ${text}`),
    '',
];
console.log(out.join('\n'));
process.exit(checks.every(([met]) => met) ? 0 : 1);
