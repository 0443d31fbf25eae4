// A drop anywhere on the page, taken apart into what it holds: a folder's
// handle goes to the folder route; a folder the browser gives only as an
// entry, or refuses to hand over but lets read, or loose files, go into
// the two inputs as files chosen there.

import { PACK, SIDE_FILE, say } from './words.js';
import { takeFolder } from './choose-folder.js';
import { emptyInputs, takeFiles } from './choose-files.js';
import { choose, keepChoice, keepChoiceNoFolder } from './run.js';
import { folderButtonShown } from './view.js';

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
    // WebKitGTK hands over a drag from the file manager as its addresses
    // alone, with no file to read.
    if (items.length === 0 && files.length === 0) {
        if (transfer.types.includes('text/uri-list') || transfer.types.includes('Files')) {
            keepChoice([say.noFilesInDrop]);
        }
        return;
    }
    takeDrop(handles, entries, files);
}

// How the browser refuses the handle of a dropped folder it counts as the
// system's (Steam's library, Program Files, ~/Library), once its dialog is
// answered: the entry taken in the same drop still reads the two files.
const REFUSALS = ['AbortError', 'NotAllowedError', 'SecurityError'];

// A folder dropped that gives nothing to patch is the choice now, as a
// folder chosen is: the inputs show none of the files chosen before.
function chooseNothing(lines) {
    emptyInputs();
    choose(null, lines);
}

async function takeDrop(handlePromises, entries, files) {
    // Chromium gives no handle for files that are not on the disk, and
    // none for a folder it counts as the system's.
    const handles = await Promise.all(handlePromises.map((handle) => handle.then((found) => ({ found }), (error) => ({ error }))));
    const folder = handles.find(({ found }) => found?.kind === 'directory')?.found;
    const canPatchInPlace = 'showDirectoryPicker' in window;
    // A handle the browser's settings let the page read nothing through is
    // denied before anything is asked; its entry may still read the files.
    const blocked = folder && (await folder.queryPermission({ mode: 'read' }).catch(() => 'prompt')) === 'denied';
    if (folder && canPatchInPlace && !blocked) {
        await takeFolder(folder, true);
        return;
    }
    const folderEntry = entries.find((entry) => entry?.isDirectory);
    if (!folderEntry) {
        takeFiles(files);
        return;
    }
    // A folder refused is judged by what it holds, as one handed over is.
    const refusal = canPatchInPlace ? handles.find(({ error }) => error)?.error : undefined;
    const readable = refusal === undefined || REFUSALS.includes(refusal.name);
    const found = readable ? await filesOfEntry(folderEntry).catch(() => ({})) : { unlisted: true };
    const { name } = folderEntry;
    if (found.unlisted) {
        if (blocked) {
            keepChoice([say.foldersBlocked]);
        } else if (refusal?.name === 'NotAllowedError') {
            keepChoice([say.notAllowedToSee]);
        } else if (refusal) {
            keepChoiceNoFolder();
        } else {
            chooseNothing([say.notListed(name)]);
        }
    } else if (!found.pack && !found.sideFile) {
        chooseNothing([say.neither(name, folderButtonShown())]);
    } else if (!found.sideFile) {
        takeFiles([found.pack], { fromFolder: name, lead: [say.sideFileMissing] });
    } else if (!found.pack) {
        takeFiles([found.sideFile], { fromFolder: name, lead: [say.cannotOpen(PACK)] });
    } else {
        const why = blocked ? say.foldersBlockedSavedInstead(name) : refusal ? say.savedInstead(name) : null;
        takeFiles([found.pack, found.sideFile], { refused: why && { folder: name, line: why } });
    }
}
