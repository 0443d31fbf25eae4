// The copies the browser writes a pack through, as a run that did not
// finish leaves them in the demo's folder: finding them, wording them and
// deleting them. Whether one is a leftover at all is asked of the lock,
// as another tab may be writing through it now.

import { say, sizeText } from './words.js';
import { lockedElsewhere } from './tabs.js';

// The copies the browser writes a pack through, left behind by a run
// that did not finish: "dpack_0.pak.crswap", "dpack_0.pak.1.crswap".
const LEFTOVER_NAME = /^dpack_0\.pak(?:\.\d+)?\.crswap$/;

export async function leftoversIn(folder) {
    const found = [];
    for await (const [name, handle] of folder.entries()) {
        if (handle.kind === 'file' && LEFTOVER_NAME.test(name)) {
            found.push({ name, bytes: (await handle.getFile()).size });
        }
    }
    return found.sort((a, b) => a.name.localeCompare(b.name));
}

const totalSize = (files) => sizeText(files.reduce((sum, file) => sum + file.bytes, 0));

// The lines on a folder's leftover copies, which the chosen folder `what`
// then offers to delete; none are leftovers while another tab of the
// page writes the pack through them.
export async function leftoverLines(what) {
    const found = await leftoversIn(what.folder).catch(() => []);
    what.leftovers = [];
    if (found.length === 0) {
        return [];
    }
    const names = found.map((file) => file.name);
    if (await lockedElsewhere(what.folder)) {
        return [say.copiesInUse(names)];
    }
    what.leftovers = found;
    return [say.leftovers(what.folder.name, names, totalSize(found))];
}

// Deletes the copies `leftovers` from `folder`: which went, the lines on
// those that stayed, and whether the browser refused leave to delete.
export async function deleteCopies(folder, leftovers) {
    const deleted = [];
    const lines = [];
    let refused = false;
    for (const leftover of leftovers) {
        try {
            await folder.removeEntry(leftover.name);
            deleted.push(leftover);
        } catch (error) {
            if (error?.name === 'NotAllowedError') {
                refused = true;
            } else {
                // A writer outside the page holds it: not ours to take away.
                lines.push(error?.name === 'NoModificationAllowedError' ? say.inUse(leftover.name) : say.cannotOpen(leftover.name));
            }
        }
    }
    if (deleted.length > 0) {
        lines.unshift(say.deleted(deleted.map((file) => file.name), totalSize(deleted)));
    }
    return { deleted, lines, refused };
}
