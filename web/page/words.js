// Every sentence the page says, and the names it says them about: in one
// table, so that the words are read and changed in one place and every
// other module says what happened by a key of it.

export const PACK = 'dpack_0.pak';
export const SIDE_FILE = 'ustr.txt';
export const SIDES = { gauls: 'Gauls', romans: 'Romans' };

// The console tool that writes a pack where the player's rights allow it,
// by the player's system: Linux's writes the pack where it lies, with no
// copy beside it; the exe offers to run as administrator.
const RIGHTS_WAY_OUT = {
    linux:
        ' If it is a folder your rights may not change, the Linux tool sidepatch can patch the pack where it lies, ' +
        `as it writes no copy beside it: drop ${PACK} onto it.`,
    windows:
        " If it is a folder your rights may not change (such as Windows's own Program Files), sidepatch.exe can " +
        `patch the pack where it lies: drop ${PACK} onto it, and it offers to try again as administrator.`,
};

export const say = {
    sideFileMissing: `You must have "${SIDE_FILE}" in the same folder as ${PACK}!`,
    cannotOpen: (name) => `Failed to open file ${name}`,
    chooseAgain: (name) => `Failed to open file ${name}: choose it again`,
    changedSinceChosen: (name) => `File ${name} changed after it was chosen: choose it again`,
    // Chromium reads no file that was replaced after it was chosen, as the
    // patched copy put in place of the pack is.
    // Only a page that shows the folder button names it.
    replacedSinceChosen: (name, folderShown) =>
        `Failed to open file ${name}: it was changed, moved or replaced after it was chosen (as it is once a ` +
        `patched copy is put in its place). Choose ${folderShown ? "the demo's folder or " : ''}the two files again.`,
    tooShort: (name) => `File ${name} is too short to be the demo's pack, so it was left unchanged`,
    cannotOpenForWriting: (name) => `Failed to open file ${name} for writing, so it was left unchanged`,
    writeFailed: (name) => `Failed to write file ${name}, so it was left unchanged`,
    partlyWritten: (name) => `Failed to write file ${name}, which may now be only partly patched`,
    mayBeHeld:
        'It may be open in the game, or the browser was not allowed to save it: close the game, allow the ' +
        'page to save changes when the browser asks, and try again.',
    noRoom: (size) =>
        `There is not enough free space on the disk that holds ${PACK}: the browser needs room for a copy ` +
        `of it (${size}). Free that much space and try again.`,
    otherTab: `Another tab or window is writing to ${PACK}: let it finish, or close it, and try again.`,
    // The page can't tell a disk that takes no writes from a folder the
    // player's rights can't change: each way out says which it is for. The
    // console tool is named for the player's own system, where there is one.
    folderNotWritable: (folder, system) =>
        `The browser may not write in the folder ${folder}, and it writes ${PACK} through a copy beside it. ` +
        "If its disk can't be written (read-only, or mounted read-only), copy the demo's folder to a disk you " +
        'can write to, and patch it there.' +
        (RIGHTS_WAY_OUT[system] ?? ''),
    readOnly:
        "It may be read-only, on a disk that can't be written, or open for writing in another window: clear " +
        "its read-only flag, or copy the demo's folder to a disk you can write to, and try again.",
    folderRefused:
        "This browser can't open that folder for changes: choose the two files above instead, and put the " +
        'patched copy in place of the old pack.',
    // The browser ends the picker alike for a cancel, for "Don't allow" at
    // its question whether the page may see the folder, and for a cancelled
    // "Can't open this folder": the line names the way on from each.
    noFolderChosen: 'No folder was chosen.',
    // Two demos' folders often share a name, so the one kept is named as
    // the one chosen before, not the one just refused.
    noNewFolder: (chosen) => `No new folder was chosen: the page still patches ${chosen}, chosen before.`,
    noFolderWaysOn:
        'If you did not allow the page to see the folder, choose it again and allow it. Where the browser ' +
        "won't open the demo's folder (it refuses Steam's library and Windows's own Program Files), choose the " +
        'two files instead.',
    stillPatches: (chosen) => `The page still patches ${chosen}, chosen before.`,
    theFolder: (folder) => `the folder ${folder}`,
    theFiles: (pack, sideFile) => `the files ${pack} and ${sideFile}`,
    notAllowedToSee:
        'You did not allow the page to see that folder: choose it again and allow it, or choose the two files instead.',
    noFilesInDrop:
        `This browser gave the page no files with the drop: choose the two files, ${PACK} and ${SIDE_FILE}, ` +
        'with the buttons above.',
    savedInstead: (folder) =>
        `The browser won't let the page change files in the folder ${folder} (it refuses Steam's library and ` +
        "Windows's own Program Files), so it will save a patched copy to your downloads: pick a side.",
    notAllowedToSave: (folder) =>
        `You did not allow the page to save changes in the folder ${folder}: press Play again and allow it, or choose ` +
        'the two files instead.',
    reported: (name, error) => `Failed to write file ${name}: the browser reported ${error}`,
    leftUnchanged: (name) => `${name} was left unchanged.`,
    mayBePartly: (name) => `${name} may now be only partly patched.`,
    notListed: (folder) =>
        `The browser would not list what the folder ${folder} holds: choose its two files, ${PACK} and ` +
        `${SIDE_FILE}, above instead, or drop the two together.`,
    neither: (folder, folderShown) =>
        `The folder ${folder} holds neither ${PACK} nor ${SIDE_FILE}: ${folderShown ? 'choose' : 'drop'} the ` +
        "demo's folder, the one that holds both.",
    // Of loose files, only dpack_0.pak is the pack beside others that could be.
    whichPack: (names) =>
        `${names.join(', ').replace(/, (?=[^,]*$)/, ' and ')} could each be the pack, and none is named ${PACK}, so ` +
        `nothing was taken: drop the two files alone, the demo's ${PACK} and the mod's ${SIDE_FILE}.`,
    // The browser's settings, not the player, refused: it showed nothing to answer.
    foldersBlocked:
        "This browser's settings keep the page from opening folders, so it can show no folder picker or " +
        "question: choose the two files instead, or allow the page to view files in the browser's settings " +
        'for this site.',
    foldersBlockedSavedInstead: (folder) =>
        `This browser's settings keep the page from opening the folder ${folder} for changes, so it will save ` +
        'a patched copy to your downloads: pick a side.',
    savingBlocked: (folder) =>
        `This browser's settings keep the page from saving changes in folders, so ${PACK} in the folder ` +
        `${folder} was left unchanged: choose the two files instead, or allow the page to edit files in the ` +
        "browser's settings for this site.",
    chose: (folder) => `Chose the folder ${folder}: pick a side.`,
    choseFolder: (folder) => `Chose the folder ${folder}.`,
    choseFiles: (pack, sideFile) => `Chose the files ${pack} and ${sideFile}.`,
    choseFileOf: (name, folder) => `Chose the file ${name} from the folder ${folder}.`,
    folderNoLonger: (folder) => `The folder ${folder} is no longer chosen.`,
    nowChooseSideFile: `Now choose the mod's ${SIDE_FILE} too.`,
    nowChoosePack: `Now choose ${PACK} too.`,
    forgotten: (folder) => `The page no longer remembers the folder ${folder}.`,
    gone: (folder) => `The folder ${folder} is no longer there: choose the demo's folder again.`,
    patchedFor: (name, side) => `${name} is patched to play as the ${side}.`,
    notPatched: (name) => `${name} is not patched for either side yet.`,
    partlyPatched: (name, side) => `${name} is only partly patched for the ${side}: pick a side to make it whole.`,
    notTheModsFile: (name) => `${name} is not the mod's ${SIDE_FILE}: choose ${SIDE_FILE} as the mod's file.`,
    writing: (name, side) => `Writing to file ${name}... (for the ${side})`,
    written: (name) => `Writing to file ${name}...Done`,
    nowPlays: (name, side) => `${name} now plays as the ${side}.`,
    // The same, where a later choice's lines stand beside it.
    nowPlaysIn: (name, folder, side) => `${name} in ${folder} now plays as the ${side}.`,
    ranIn: (folder) => `In the folder ${folder}:`,
    nowPlaysElsewhere: (name, side) => `${name} now plays as the ${side} (patched in another tab or window).`,
    askedToSave: (name, side, folder = null) =>
        `The browser was asked to save a copy of ${name}, patched to play as the ${side}, to your downloads ` +
        `as ${PACK}. Put it in ${folder === null ? "the demo's folder" : `the folder ${folder}`} in place of the old one.`,
    // Chromium holds a download from a page it does not trust behind a
    // warning of its own, with no word to the page.
    mayBeBlocked:
        'This page was opened over plain http, so the browser may block the download as insecure: in Chrome ' +
        'and Edge, open the downloads bubble by the address bar and press Keep.',
    askedAlready: (name, side) =>
        `The browser was already asked to save a copy of ${name} patched to play as the ${side}: look in your ` +
        'downloads, or choose the files again for another copy.',
    mayBeRenamed:
        `If your downloads already hold a ${PACK}, the browser may name this one dpack_0(1).pak or similar: ` +
        `name it ${PACK} when you put it in the demo's folder.`,
    then: (side) => `Then: the ${side}.`,
    notKept:
        'Not kept: the page is still reading the folder or files chosen last. Pick a side once it says what ' +
        'they hold.',
    noWasm:
        "This browser can't run the page's WebAssembly module, so the page can't patch the pack: use " +
        'sidepatch.exe on Windows, the sidepatch tool on Linux, or another browser.',
    inFrame: 'Open this page in a tab of its own to patch the pack.',
    inPlaceElsewhere: "In Chrome, Edge or Opera this page can patch the pack where it lies, in the demo's folder.",
    notTrusted:
        'This page was opened from an address that the browser does not trust with changes (plain http): open it ' +
        'from the file, or over https, to patch the pack in place.',
    notAllowed: (folder) => `You did not allow the page to use the folder ${folder}: use it again and allow it, or choose it again.`,
    copying: (name, side) => `Making a patched copy of ${name}... (for the ${side})`,
    useAgain: (folder) => `Use the folder ${folder} again`,
    // No tab of the page opened from here writes through them; one opened
    // from another address or from the file is out of the page's sight.
    leftovers: (folder, names, size) =>
        names.length === 1
            ? `The folder ${folder} holds a copy that the browser left from a run that did not finish ` +
              `(${names[0]}, ${size}), unless this page, opened from another address or from its file, is ` +
              'writing through it now. Once no run goes on, it is safe to delete.'
            : `The folder ${folder} holds copies that the browser left from a run that did not finish ` +
              `(${names.join(', ')}, ${size} in all), unless this page, opened from another address or from ` +
              'its file, is writing through them now. Once no run goes on, they are safe to delete.',
    copiesInUse: (names) =>
        `${names.join(', ')} ${names.length === 1 ? 'is' : 'are'} in use by another tab or window: let that one finish.`,
    deleted: (names, size) => `Deleted ${names.join(', ')} (${size} in all).`,
    inUse: (name) => `${name} is in use by another tab or window, so it was left: let that one finish, or close it.`,
    notAllowedToDelete: (folder) => `The browser was not allowed to delete the leftover copies in ${folder}.`,
};

export function sizeText(bytes) {
    const gib = 1 << 30;
    return bytes >= gib ? `${(bytes / gib).toFixed(1)} GB` : `${(bytes / (1 << 20)).toFixed(1)} MB`;
}
