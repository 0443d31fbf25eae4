// Choosing the two files. The two inputs hold the file choice, whether the
// player chose by them or dropped the files: that is why a drop writes its
// files into them and the choice always reads them back from there, so
// that what the inputs show is what the Play buttons patch.

import { PACK, SIDE_FILE, say } from './words.js';
import { planEndBytes } from './plan.js';
import { isTheModsFile, sideFileHead, sideLine } from './pack.js';
import { packInput, sideFileInput } from './view.js';
import { copyReadBack, patchedCopy } from './file-route.js';
import { afterTheRun, choose, chosen, keepChoice } from './run.js';

// Each file with its size and time as the browser gives them at the
// choice: asked now, so that a file changed later is told apart.
function chosenFile(file) {
    return { file, size: file.size, lastModified: file.lastModified };
}

export const chooseFiles = () => chooseInputs(null, []);

// `refused`: the folder the two files were dropped in, whose pack the
// browser won't let the page change, as { folder, line }, the line saying
// why; or null. `lead`: the lines said first when one file of the two is
// chosen.
async function chooseInputs(refused, lead) {
    const [pack] = packInput.files;
    const [sideFile] = sideFileInput.files;
    const runLines = await afterTheRun();
    // Chosen again meanwhile: the later choice speaks.
    const stillChosen = () => packInput.files[0] === pack && sideFileInput.files[0] === sideFile;
    if (!stillChosen()) {
        return;
    }
    // After a run, the lines name what they speak of.
    const named = runLines.length > 0 && pack && sideFile ? [...runLines, say.choseFiles(pack.name, sideFile.name)] : runLines;
    if (!pack || !sideFile) {
        // One file of the two: a folder chosen before is the choice no more.
        const lines = chosen?.folder ? [say.folderNoLonger(chosen.folder.name), ...lead] : [...lead];
        if (pack) {
            lines.push(say.nowChooseSideFile);
        } else if (sideFile) {
            lines.push(isTheModsFile(sideFile) ? say.nowChoosePack : say.notTheModsFile(sideFile.name));
        }
        choose(null, [...named, ...lines]);
        return;
    }
    if (pack.size < planEndBytes) {
        choose(null, [...named, say.tooShort(pack.name)]);
        return;
    }
    const what = {
        patch: patchedCopy,
        readBack: copyReadBack,
        pack: chosenFile(pack),
        sideFile: chosenFile(sideFile),
        refusedFolder: refused?.folder ?? null,
    };
    let lines = [say.notTheModsFile(sideFile.name)];
    if (isTheModsFile(sideFile)) {
        const head = await sideFileHead(sideFile);
        lines = [head === null ? say.chooseAgain(sideFile.name) : await sideLine(pack.name, pack, head)];
        if (head !== null && refused !== null) {
            lines.unshift(refused.line);
        }
    }
    if (stillChosen()) {
        choose(what, [...named, ...lines]);
    }
}

// Both inputs empty, so that they show no file of a choice made before.
export function emptyInputs() {
    packInput.value = '';
    sideFileInput.value = '';
}

function setFile(input, file) {
    const transfer = new DataTransfer();
    transfer.items.add(file);
    input.files = transfer.files;
}

// Dropped files go where the two inputs would take them, by their names
// first: ustr.txt as the mod's file, dpack_0.pak as the pack whenever it
// came. `refused` is the folder they come from where the browser refused
// to patch in place, as chooseInputs takes it. The one file of a dropped
// folder that lacks the other (`fromFolder`) is the choice alone: the
// other input is emptied, and `lead` says why.
export function takeFiles(files, { refused = null, fromFolder = null, lead = [] } = {}) {
    const bySize = [...files].sort((a, b) => a.size - b.size);
    // Failing a file by the mod's name, the smallest not named as the pack
    // is taken for it, and so is one alone that is too short to be a pack
    // and not named as one: refused by its name as the input would, the
    // pack kept.
    const alone = files.length === 1 && files[0].size < planEndBytes && files[0].name !== PACK;
    const side =
        files.find((file) => file.name === SIDE_FILE && isTheModsFile(file)) ??
        files.find(isTheModsFile) ??
        (files.length > 1 || alone ? bySize.find((file) => file.name !== PACK) : undefined);
    const rest = bySize.reverse().filter((file) => file !== side);
    // A pack of another name only where it is the one file that could be
    // the pack: of two or more, none is taken for the pack's bytes.
    const couldBe = rest.filter((file) => file.size >= planEndBytes);
    const named = rest.find((file) => file.name === PACK);
    if (!named && couldBe.length > 1) {
        keepChoice([say.whichPack(couldBe.map((file) => file.name))]);
        return;
    }
    const pack = named ?? rest[0];
    if (fromFolder !== null) {
        emptyInputs();
        lead = [...lead, say.choseFileOf((pack ?? side).name, fromFolder)];
    }
    if (side) {
        setFile(sideFileInput, side);
    }
    if (pack) {
        setFile(packInput, pack);
    }
    chooseInputs(refused, lead);
}
