// The picture of the page in the README: the folder route, right after a
// run for the Romans, in Debian's Chromium; with a second PNG, the same at
// a phone's width, to look at.
//
//   node tests/web/screenshot.mjs docs/web-page.png [PHONE_PNG]

import { originalPack, pageWithPrivateFolder, sideFile, startServer } from './support.mjs';

const [out, phoneOut] = process.argv.slice(2);
if (!out) {
    console.error('usage: node tests/web/screenshot.mjs PNG [PHONE_PNG]');
    process.exit(2);
}
const server = await startServer();
for (const [file, viewport] of [
    [out, { width: 760, height: 900 }],
    [phoneOut, { width: 390, height: 844 }],
]) {
    if (!file) {
        continue;
    }
    const { context, folder, page } = await pageWithPrivateFolder(server, { viewport, colorScheme: 'light' });
    await folder.put('dpack_0.pak', originalPack);
    await folder.put('ustr.txt', sideFile);
    await page.goto(server.pageUrl);
    await page.getByRole('button', { name: "Choose the demo's folder" }).click();
    await page.getByRole('button', { name: 'Play as Romans' }).and(page.locator(':enabled')).click();
    await page.getByText('dpack_0.pak now plays as the Romans.').waitFor();
    await page.screenshot({ path: file, fullPage: file === out });
    await context.close();
}
await server.close();
