// The picture of the page in the README: the folder route, right after a
// run for the Romans, in Debian's Chromium.
//
//   node tests/web/screenshot.mjs docs/web-page.png

import { launchBrowser, originalPack, pageWithPrivateFolder, sideFile, startServer } from './support.mjs';

const out = process.argv[2];
if (!out) {
    console.error('usage: node tests/web/screenshot.mjs PNG');
    process.exit(2);
}
const browser = await launchBrowser();
const server = await startServer();
const { folder, page } = await pageWithPrivateFolder(browser, server, {
    viewport: { width: 760, height: 900 },
    colorScheme: 'light',
});
await folder.put('dpack_0.pak', originalPack);
await folder.put('ustr.txt', sideFile);
await page.goto(server.pageUrl);
await page.getByRole('button', { name: "Choose the demo's folder" }).click();
await page.getByRole('button', { name: 'Play as Romans' }).and(page.locator(':enabled')).click();
await page.getByText('Writing to file dpack_0.pak...Done').waitFor();
await page.screenshot({ path: out, fullPage: true });
await browser.close();
await server.close();
