// A drop anywhere on the page, taken apart into what it holds: a folder's
// handle goes to the folder route; a folder the browser gives only as an
// entry, or refuses to hand over but lets read, or loose files, go into
// the two inputs as files chosen there.

import { PACK, SIDE_FILE, say } from './words.js';
import { keepChoice, takeFolder } from './choose-folder.js';
import { takeFiles } from './choose-files.js';
import { choose } from './run.js';

// The two files of a dropped folder, where the browser gives no handle for
// it: from its entries. A browser that won't list the folder (Chromium
// without the folder picker, on file://) says so apart.
async function filesOfEntry(folder) {
    const entries = [];
    const reader = folder.createReader();
    for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject)).catch(() => null);
        if (batch === null) {
            return { unlisted: true };
        }
        if (batch.length === 0) {
            break;
        }
        entries.push(...batch);
    }
    const file = (name) => {
        const entry = entries.find((candidate) => candidate.isFile && candidate.name === name);
        return entry ? new Promise((resolve, reject) => entry.file(resolve, reject)) : null;
    };
    return { pack: await file(PACK), sideFile: await file(SIDE_FILE) };
}

// All of a drop must be taken while its event lasts; what it holds is
// read afterwards.
export function dropped(transfer) {
    const items = [...transfer.items].filter((item) => item.kind === 'file');
    // Chromium keeps the call on an address it does not trust, and kills
    // the tab that makes it there.
    const askHandles = window.isSecureContext && 'getAsFileSystemHandle' in DataTransferItem.prototype;
    const handles = askHandles ? items.map((item) => item.getAsFileSystemHandle()) : [];
    const entries = items.map((item) => item.webkitGetAsEntry?.() ?? null);
    const files = [...transfer.files];
    takeDrop(handles, entries, files);
}

// How the browser refuses the handle of a dropped folder it counts as the
// system's (Steam's library, Program Files, ~/Library), once its dialog is
// answered: the entry taken in the same drop still reads the two files.
const REFUSALS = ['AbortError', 'NotAllowedError', 'SecurityError'];

async function takeDrop(handlePromises, entries, files) {
    // Chromium gives no handle for files that are not on the disk, and
    // none for a folder it counts as the system's.
    const handles = await Promise.all(handlePromises.map((handle) => handle.then((found) => ({ found }), (error) => ({ error }))));
    const folder = handles.find(({ found }) => found?.kind === 'directory')?.found;
    const canPatchInPlace = 'showDirectoryPicker' in window;
    if (folder && canPatchInPlace) {
        await takeFolder(folder, true);
        return;
    }
    const folderEntry = entries.find((entry) => entry?.isDirectory);
    const refusal = handles.find(({ error }) => error)?.error;
    if (folderEntry && canPatchInPlace && refusal) {
        const found = REFUSALS.includes(refusal.name) ? await filesOfEntry(folderEntry).catch(() => ({})) : {};
        if (found.pack && found.sideFile) {
            takeFiles([found.pack, found.sideFile], folderEntry.name);
        } else {
            keepChoice(refusal);
        }
        return;
    }
    if (!folderEntry) {
        takeFiles(files);
        return;
    }
    const found = await filesOfEntry(folderEntry).catch(() => ({}));
    if (found.unlisted) {
        choose(null, [say.notListed(folderEntry.name)]);
    } else if (!found.pack && !found.sideFile) {
        choose(null, [say.neither(folderEntry.name)]);
    } else if (!found.sideFile) {
        choose(null, [say.sideFileMissing]);
    } else if (!found.pack) {
        choose(null, [say.cannotOpen(PACK)]);
    } else {
        takeFiles([found.pack, found.sideFile]);
    }
}
