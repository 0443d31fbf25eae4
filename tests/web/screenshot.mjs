// The picture of the page in the README: the folder route, right after a
// run for the Romans, in Debian's Chromium.
//
//   node tests/web/screenshot.mjs docs/web-page.png

import { PrivateFolder, launchBrowser, originalPack, sideFile, startServer } from './support.mjs';

const out = process.argv[2];
if (!out) {
    console.error('usage: node tests/web/screenshot.mjs PNG');
    process.exit(2);
}
const browser = await launchBrowser();
const server = await startServer();
const context = await browser.newContext({ viewport: { width: 760, height: 900 }, colorScheme: 'light' });
const folder = await new PrivateFolder(context, server).open();
await folder.put('dpack_0.pak', originalPack);
await folder.put('ustr.txt', sideFile);
const page = await context.newPage();
await page.addInitScript(() => {
    window.showDirectoryPicker = async () => (await navigator.storage.getDirectory()).getDirectoryHandle('demo');
});
await page.goto(server.pageUrl);
await page.getByRole('button', { name: "Choose the demo's folder" }).click();
await page.getByRole('button', { name: 'Play as Romans' }).and(page.locator(':enabled')).click();
await page.getByText('Writing to file dpack_0.pak...Done').waitFor();
await page.screenshot({ path: out, fullPage: true });
await browser.close();
await server.close();
