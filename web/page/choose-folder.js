// Choosing the demo's folder: by the picker, by the remembered folder
// offered again, or by a drop that hands over its handle; what the page
// then says of it, the leftover copies' button, and a line read again
// when another tab writes its pack.

import { PACK, say } from './words.js';
import { planEndBytes } from './plan.js';
import { sideLine } from './pack.js';
import { takeFiles } from './choose-files.js';
import {
    addLine,
    chooseFolderButton,
    deleteLeftoversButton,
    focusOnward,
    offerDeletion,
    packInput,
    playButtons,
    rememberedSection,
    show,
    shownLines,
    sideFileInput,
    useAgainButton,
} from './view.js';
import { lockedElsewhere, packLock } from './tabs.js';
import { deleteCopies, leftoverLines } from './leftovers.js';
import { forgetFolder, rememberFolder } from './remembered.js';
import { lookUp, namedRunLines, packLines, packNow, packSeen, patchInPlace } from './folder-route.js';
import { afterTheRun, choose, chosen, keepChoice, keepChoiceNoFolder, lastPressed, runEnded } from './run.js';

// A picker that ended without a folder keeps the choice as it was. The
// player's cancel and "Don't allow" end it as AbortError; NotAllowedError
// comes at once, with no picker shown, from the browser's settings.
function noFolderFrom(error) {
    if (error?.name === 'AbortError') {
        keepChoiceNoFolder();
    } else if (error?.name === 'NotAllowedError') {
        keepChoice([say.foldersBlocked]);
    } else {
        choose(null, [say.folderRefused]);
    }
}

// While its picker is open, the folder button does nothing more.
let picking = false;

export async function chooseFolder() {
    if (picking) {
        return;
    }
    picking = true;
    let folder;
    try {
        // Leave to save is asked for apart, at the first Play: a prompt
        // refused there is known as such, with the folder chosen, where
        // the picker would end as it does when cancelled.
        folder = await window.showDirectoryPicker({ mode: 'read' });
    } catch (error) {
        noFolderFrom(error);
        return;
    } finally {
        picking = false;
    }
    await takeFolder(folder, true);
}

// The folder offered again, if any.
let offered = null;

export function offerAgain(folder) {
    offered = folder;
    rememberedSection.hidden = !folder;
    if (folder) {
        useAgainButton.textContent = say.useAgain(folder.name);
        useAgainButton.onclick = async () => {
            // Leave to see the folder alone: Chromium's prompt to restore the
            // leave of a last visit then ends the request at once when
            // refused, where for leave to save it would go on to a prompt
            // of its own. Leave to save is asked at the first Play.
            // Leave denied before it is asked for is the browser's settings.
            if ((await folder.queryPermission({ mode: 'read' }).catch(() => 'prompt')) === 'denied') {
                keepChoice([say.foldersBlocked]);
            } else if ((await folder.requestPermission({ mode: 'read' }).catch(() => 'denied')) === 'granted') {
                await takeFolder(folder, true);
            } else {
                keepChoice([say.notAllowed(folder.name)]);
            }
            focusOnward([deleteLeftoversButton, lastPressed, ...playButtons, chooseFolderButton]);
        };
    }
}

export async function forgetOffered() {
    const folder = offered;
    await forgetFolder();
    offerAgain(null);
    addLine(say.forgotten(folder.name));
    focusOnward([chooseFolderButton]);
}

// A folder chosen by the picker, again, or by a drop: what it holds, which
// side the pack holds, and what it holds that need not be there.
export async function takeFolder(folder, askToWrite) {
    packInput.value = '';
    sideFileInput.value = '';
    const runLines = await afterTheRun();
    // After a run, even a refusal names the folder it speaks of.
    const named = runLines.length > 0 ? [...runLines, say.choseFolder(folder.name)] : [];
    const found = await lookUp(folder);
    // A folder that holds one of the two files makes that file the
    // choice, as its files dropped would.
    const alone = found.refusal && !found.gone ? (found.pack ?? found.sideFile) : undefined;
    if (alone) {
        takeFiles([alone.file], { fromFolder: folder.name, lead: [...named, ...found.refusal] });
        return;
    }
    if (found.refusal) {
        choose(null, [...named, ...found.refusal]);
        if (found.gone) {
            await forgetFolder();
            offerAgain(null);
        }
        return;
    }
    if (found.pack.file.size < planEndBytes) {
        choose(null, [...named, say.tooShort(PACK)]);
        return;
    }
    const held = await sideLine(PACK, found.pack.file, found.head);
    const seen = { lastModified: found.pack.file.lastModified, line: held };
    const what = {
        patch: patchInPlace,
        readBack: packNow,
        nameLines: (lines) => namedRunLines(folder, lines),
        folder,
        askToWrite,
        leftovers: [],
        seen,
    };
    packLines.add(held);
    const lines = [say.chose(folder.name), held];
    choose(what, [...runLines, ...lines, ...(await leftoverLines(what))]);
    await rememberFolder(folder);
    offerAgain(null);
}

export async function deleteLeftovers() {
    const what = chosen;
    // This page's own run writes through them meanwhile.
    while (runEnded !== null) {
        await runEnded;
    }
    if (chosen !== what || !(what?.leftovers?.length > 0)) {
        return;
    }
    const { folder } = what;
    if (await lockedElsewhere(folder)) {
        const names = what.leftovers.map((file) => file.name);
        what.leftovers = [];
        choose(what, [say.copiesInUse(names)]);
        return;
    }
    const { deleted, lines, refused } = await deleteCopies(folder, what.leftovers);
    what.leftovers = what.leftovers.filter((leftover) => !deleted.includes(leftover));
    if (chosen !== what) {
        return;
    }
    if (refused) {
        // The folder's lines stay: nothing about it changed.
        addLine(say.notAllowedToDelete(folder.name));
        offerDeletion(what);
    } else {
        choose(what, lines);
    }
    focusOnward([lastPressed, ...playButtons, chooseFolderButton]);
}

// Another tab wrote the pack of the folder chosen here: where a line here
// says what it holds, that line is read again.
export async function packWrittenElsewhere(lock) {
    const what = chosen;
    if (!what?.folder || packLock(what.folder) !== lock || runEnded !== null) {
        return;
    }
    if (!shownLines().some((line) => packLines.has(line))) {
        return;
    }
    const found = await lookUp(what.folder);
    if (found.refusal || chosen !== what || runEnded !== null) {
        return;
    }
    // The word was of a folder of the same name elsewhere: this one's pack
    // is as this tab last saw it.
    const seen = await packSeen(found);
    if (seen.lastModified === what.seen?.lastModified && seen.line === what.seen.line) {
        return;
    }
    what.seen = seen;
    const line = await sideLine(PACK, found.pack.file, found.head, say.nowPlaysElsewhere);
    packLines.add(line);
    show([...shownLines().filter((shown) => !packLines.has(shown)), line]);
}
