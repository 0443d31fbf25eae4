// The file route: a patched copy of the chosen pack, offered as a
// download, for a browser that can't patch the pack where it lies. The
// copy is made of slices of the pack and the stretches, so the pack is
// never written, and read whole only where the browser would read a pack
// changed since it was chosen.

import { SIDES, say } from './words.js';
import { planEndBytes, stretchesFor } from './plan.js';
import { isTheModsFile, lengthNow, readSpan, sideFileHead } from './pack.js';
import { folderButtonShown, offerDownload, showWriting } from './view.js';

// Chromium's engine and WebKit refuse any read of a file changed since it
// was chosen, so the read of the plan's span tells such a pack at once.
// Firefox reads on regardless, at the size of its choice, and so does any
// engine not known here: the pack is read to its end there.
const refusesChangedFiles =
    'getAsFileSystemHandle' in DataTransferItem.prototype ||
    (/AppleWebKit\//.test(navigator.userAgent) && !/Chrom(e|ium)\//.test(navigator.userAgent));

export async function patchedCopy(key, what, progress) {
    const { pack, sideFile, refusedFolder } = what;
    progress.name = pack.file.name;
    // A press of the side whose copy the browser was asked for last would
    // only bring the same bytes again; Chromium asks whether the page may
    // download several files, and refuses the picker meanwhile.
    if (what.offered === key) {
        return mayBeBlocked([say.askedAlready(pack.file.name, SIDES[key])]);
    }
    // Said at once: where the pack is read to its end first, a large one takes a while.
    showWriting(say.copying(pack.file.name, SIDES[key]));
    if (!isTheModsFile(sideFile.file)) {
        return [say.notTheModsFile(sideFile.file.name)];
    }
    const head = await sideFileHead(sideFile.file);
    if (head === null) {
        return [say.chooseAgain(sideFile.file.name)];
    }
    const file = pack.file;
    if (pack.size < planEndBytes) {
        return [say.tooShort(file.name)];
    }
    // A pack changed on the disk since it was chosen would make a download
    // of the wrong length, or one that fails after the page has spoken.
    // Chromium and WebKit refuse the read of its span; where the browser
    // keeps the size and time of the choice and reads on regardless
    // (Firefox), the length read now tells a pack that grew.
    const stretches = stretchesFor(key === 'romans', head);
    const unchanged = file.lastModified === pack.lastModified && (await readSpan(file, stretches)).bytes !== null;
    const bytesNow = unchanged ? (refusesChangedFiles ? pack.size : await lengthNow(file)) : null;
    if (bytesNow === null) {
        return [say.replacedSinceChosen(file.name, folderButtonShown())];
    }
    if (bytesNow !== pack.size) {
        return [say.changedSinceChosen(file.name)];
    }
    // A side pressed while the pack was read wins, as the last press does
    // on the folder route: no copy is asked for before its own.
    if (progress.superseded()) {
        return [];
    }
    const parts = [];
    let end = 0;
    for (const { offset, bytes } of stretches) {
        parts.push(file.slice(end, offset), bytes);
        end = offset + bytes.length;
    }
    parts.push(file.slice(end, pack.size));
    offerDownload(parts);
    what.offered = key;
    return mayBeBlocked([say.askedToSave(file.name, SIDES[key], refusedFolder), say.mayBeRenamed]);
}

// Over plain http from any name but the loopback's, the browser may hold
// the copy back as insecure, out of the downloads, until the player keeps it.
function mayBeBlocked(lines) {
    return window.isSecureContext ? lines : [...lines, say.mayBeBlocked];
}

// A run of this route that ended in an error the page did not expect has
// left the pack as it was: the route only reads it.
export async function copyReadBack(progress) {
    return say.leftUnchanged(progress.name);
}
