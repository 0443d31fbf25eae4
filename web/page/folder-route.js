// The folder route: the player's own pack in the demo's folder, looked up
// there afresh for each run, patched in place through a swap copy that the
// browser puts in its place whole at the close, then read back. What it
// says of a failure comes from what the browser reported and the pack as
// it is read afterwards, never from a guess.

import { PACK, SIDE_FILE, SIDES, say, sizeText } from './words.js';
import { planEndBytes, stretchesFor } from './plan.js';
import { readSpan, sameSpan, sideFileHead, sideHeld, sideLine, spanHolds } from './pack.js';
import { playerSystem, showWriting } from './view.js';
import { packLock, tabs, withPackLock } from './tabs.js';
import { leftoverLines } from './leftovers.js';

// The lines shown that say what the pack of the chosen folder holds: read
// again when another tab of the page writes it.
export const packLines = new Set();

// The second line of a refused save: why the browser may have refused. At
// the open, a file or disk it may not write; later, a refusal is the swap
// that a program holding the pack keeps out.
function whyRefused(error, packBytes, atOpen) {
    if (error?.name === 'QuotaExceededError') {
        return say.noRoom(sizeText(packBytes));
    }
    if (error?.name === 'NoModificationAllowedError' && atOpen) {
        return say.readOnly;
    }
    return say.mayBeHeld;
}

// Whether the folder refuses a new file, as the browser's copy of the pack
// is: asked by an empty file of the page's own, made and deleted at once,
// and only once the pack's open was refused as one nobody may write, to
// tell a folder nobody may write from a pack that is read-only.
const WRITE_CHECK_NAME = 'sidepatch-write-check.tmp';

async function folderRefusesFiles(folder) {
    // Something of that name that the page did not make is not its to touch.
    const named = await folder.getFileHandle(WRITE_CHECK_NAME).then(
        () => true,
        (error) => error?.name !== 'NotFoundError',
    );
    if (named) {
        return false;
    }
    try {
        await folder.getFileHandle(WRITE_CHECK_NAME, { create: true });
    } catch (error) {
        return error?.name === 'NoModificationAllowedError';
    }
    await folder.removeEntry(WRITE_CHECK_NAME).catch(() => {});
    return false;
}

// Whether the browser takes a writer that keeps other tabs out; Chromium
// refuses a mode it does not know before anything opens, by a TypeError.
let exclusiveWriter = true;

async function openWriter(pack) {
    if (exclusiveWriter) {
        try {
            return await pack.createWritable({ keepExistingData: true, mode: 'exclusive' });
        } catch (error) {
            if (error?.name !== 'TypeError') {
                throw error;
            }
            exclusiveWriter = false;
        }
    }
    return pack.createWritable({ keepExistingData: true });
}

// A folder deleted from the disk since it was chosen or remembered.
async function isGone(folder) {
    try {
        await folder.keys().next();
        return false;
    } catch (error) {
        return error?.name === 'NotFoundError';
    }
}

// Looks the two files up in the folder as it is now: a handle kept from an
// earlier look-up may point at what is now a folder, or at nothing, and
// would then read as empty. Returns the files with the side file's first
// bytes, or the lines that refuse with the one file found, if any, for a
// choice of that file alone.
export async function lookUp(folder) {
    const found = {};
    let blocked = false;
    for (const [key, name] of [['sideFile', SIDE_FILE], ['pack', PACK]]) {
        try {
            const handle = await folder.getFileHandle(name);
            found[key] = { handle, file: await handle.getFile() };
        } catch (error) {
            // The browser's settings refuse every look into the folder.
            blocked ||= error?.name === 'NotAllowedError';
            found[key] = null;
        }
    }
    if (!found.sideFile && !found.pack) {
        if (blocked) {
            return { refusal: [say.foldersBlocked] };
        }
        return (await isGone(folder))
            ? { refusal: [say.gone(folder.name)], gone: true }
            : { refusal: [say.neither(folder.name, true)] };
    }
    found.head = found.sideFile ? await sideFileHead(found.sideFile.file) : null;
    if (found.head === null) {
        return { refusal: [say.sideFileMissing], pack: found.pack };
    }
    if (!found.pack) {
        return { refusal: [say.cannotOpen(PACK)], sideFile: found.sideFile };
    }
    return found;
}

// The pack of a folder as this tab last saw it, when it is there: told
// apart from one written since, as a folder of the same name elsewhere
// shares the word that another tab wrote.
export async function packSeen(found) {
    if (found.refusal) {
        return null;
    }
    return { lastModified: found.pack.file.lastModified, line: await sideLine(PACK, found.pack.file, found.head) };
}

// A run's lines beside those of a later choice, which may be of a folder
// of the same name: the side now in the pack names its folder, and lines
// of any other end are said to be of that folder.
export function namedRunLines(folder, lines) {
    const side = Object.values(SIDES).find((name) => lines.includes(say.nowPlays(PACK, name)));
    if (side === undefined) {
        return [say.ranIn(folder.name), ...lines];
    }
    return lines.map((line) => (line === say.nowPlays(PACK, side) ? say.nowPlaysIn(PACK, folder.name, side) : line));
}

// The folder route: the player's own pack, written through a swap file that
// the browser puts in its place whole at the close, then read back.
// `progress` says how far it got, for an error it does not expect.
export async function patchInPlace(key, what, progress) {
    const { folder } = what;
    // A folder picked or dropped comes with no leave to write: asked for
    // at the first click, which the browser takes as the player's say-so.
    // A prompt that fails is a refusal too. Leave already denied before
    // the request is the browser's settings: it asks nobody.
    if (what.askToWrite) {
        if ((await folder.queryPermission({ mode: 'readwrite' }).catch(() => 'prompt')) === 'denied') {
            return [say.savingBlocked(folder.name)];
        }
        if ((await folder.requestPermission({ mode: 'readwrite' }).catch(() => 'denied')) !== 'granted') {
            return [say.notAllowedToSave(folder.name)];
        }
        what.askToWrite = false;
    }
    const found = await lookUp(folder);
    if (found.refusal) {
        return found.refusal;
    }
    if (found.pack.file.size < planEndBytes) {
        return [say.tooShort(PACK)];
    }
    const stretches = stretchesFor(key === 'romans', found.head);
    Object.assign(progress, { pack: found.pack.handle, head: found.head });
    const lines = await withPackLock(folder, (ours) =>
        ours ? writeStretches(folder, found.pack, stretches, progress) : [say.cannotOpenForWriting(PACK), say.otherTab],
    );
    // Other tabs showing what this pack holds read it again.
    if (progress.openTried) {
        what.seen = await packSeen(await lookUp(folder));
        tabs?.postMessage(packLock(folder));
    }
    if (progress.written) {
        packLines.add(say.written(PACK)).add(say.nowPlays(PACK, SIDES[key]));
        // Copies left from before are still there, and so is their button.
        return [...lines, say.nowPlays(PACK, SIDES[key]), ...(await leftoverLines(what))];
    }
    // A save that failed may leave the browser's copy of the pack behind,
    // taking the very room the player is asked to free. An open refused
    // because something keeps the pack made no copy, and a copy there may
    // be what keeps it.
    return progress.openTried && !progress.keptOut ? [...lines, ...(await leftoverLines(what))] : lines;
}

async function writeStretches(folder, pack, stretches, progress) {
    const before = pack.file;
    showWriting(say.writing(PACK, progress.side));
    progress.before = await readSpan(before, stretches);
    progress.openTried = true;
    let writable;
    try {
        writable = await openWriter(pack.handle);
    } catch (error) {
        progress.keptOut = error?.name === 'NoModificationAllowedError';
        if (progress.keptOut && (await folderRefusesFiles(folder))) {
            return [say.cannotOpenForWriting(PACK), say.folderNotWritable(folder.name, playerSystem)];
        }
        return [say.cannotOpenForWriting(PACK), whyRefused(error, before.size, true)];
    }
    try {
        for (const { offset, bytes } of stretches) {
            await writable.write({ type: 'write', position: offset, data: bytes });
        }
        await writable.close();
    } catch (error) {
        await writable.abort().catch(() => {});
        return [say.writeFailed(PACK), whyRefused(error, before.size, false)];
    }
    let after;
    try {
        after = await pack.handle.getFile();
    } catch {
        return [say.partlyWritten(PACK)];
    }
    if (after.size !== before.size || !spanHolds(await readSpan(after, stretches), stretches)) {
        return [say.partlyWritten(PACK)];
    }
    progress.written = true;
    return [say.written(PACK)];
}

// What the pack holds after a run that ended in an error of the browser's
// that it did not expect: read back, never guessed.
export async function packNow(progress) {
    if (!progress.openTried) {
        return say.leftUnchanged(progress.name);
    }
    try {
        const now = await readSpan(await progress.pack.getFile(), stretchesFor(false, progress.head));
        if (now.bytes === null) {
            return say.mayBePartly(progress.name);
        }
        if (progress.before.bytes !== null && sameSpan(now, progress.before)) {
            return say.leftUnchanged(progress.name);
        }
        const { whole } = sideHeld(now, progress.head);
        return whole ? say.patchedFor(progress.name, SIDES[whole]) : say.mayBePartly(progress.name);
    } catch {
        return say.mayBePartly(progress.name);
    }
}
