// The page's elements and what is shown in them: the status lines, the
// first state, where the focus goes and the download. The one module of
// the page's own, beside its main, that looks into the document.

import { PACK } from './words.js';

const status = document.getElementById('status');
export const queued = document.getElementById('queued');
export const folderRoute = document.getElementById('folder-route');
export const filesRoute = document.getElementById('files-route');
export const sidesSection = document.getElementById('sides');
export const filesHeading = document.getElementById('files-heading');
export const inPlaceElsewhere = document.getElementById('in-place-elsewhere');
export const packInput = document.getElementById('pack');
export const sideFileInput = document.getElementById('side-file');
export const playButtons = [document.getElementById('gauls'), document.getElementById('romans')];
const download = document.getElementById('download');
export const rememberedSection = document.getElementById('remembered');
export const useAgainButton = document.getElementById('use-again');
export const deleteLeftoversButton = document.getElementById('delete-leftovers');
export const dropHint = document.getElementById('drop-hint');
export const chooseFolderButton = document.getElementById('choose-folder');
export const forgetButton = document.getElementById('forget');
export const refusedDropHint = document.getElementById('refused-drop');

// The player's system, for the console tool a line names: by the user
// agent, which every browser gives; null for one with no console tool.
const agent = navigator.userAgent;
export const playerSystem = /Windows/.test(agent) ? 'windows' : /Linux/.test(agent) && !/Android|CrOS/.test(agent) ? 'linux' : null;

// Whether the page shows the folder button, which a line may then name.
export const folderButtonShown = () => !folderRoute.hidden;

export function show(lines) {
    status.replaceChildren(
        ...lines.map((line) => {
            const paragraph = document.createElement('p');
            paragraph.textContent = line;
            return paragraph;
        }),
    );
    if (lines.length > 0) {
        status.scrollIntoView({ block: 'nearest' });
    }
}

// The line of the write in progress, which the status announces as it
// does every line: nothing on the page changes while the pack is written,
// so nothing is marked busy.
export const showWriting = (line) => show([line]);

export function shownLines() {
    return [...status.children].map((paragraph) => paragraph.textContent);
}

// The page's first state is set here, whatever the file holds: a copy saved
// from the browser keeps the state it was saved in.
export function firstState() {
    status.replaceChildren();
    queued.replaceChildren();
    for (const section of [folderRoute, filesRoute, sidesSection, inPlaceElsewhere, rememberedSection, deleteLeftoversButton, dropHint]) {
        section.hidden = true;
    }
    for (const button of playButtons) {
        button.disabled = true;
        button.classList.remove('running', 'writing', 'queued');
    }
    packInput.value = '';
    sideFileInput.value = '';
    download.hidden = true;
    download.removeAttribute('href');
    filesHeading.textContent = filesHeading.dataset.alone;
}

// One line more under what the status says, the choice as it was.
export function addLine(line) {
    show([...shownLines().filter((shown) => shown !== line), line]);
}

export const playHasFocus = () => playButtons.includes(document.activeElement);

// When the control that had the focus goes or is disabled, the focus moves
// on to the first of `candidates` that can take it, not back to the page's top.
export function focusOnward(candidates) {
    const had = document.activeElement;
    if (had !== null && had !== document.body && had.checkVisibility() && !had.disabled) {
        return;
    }
    candidates.find((control) => control && !control.disabled && control.checkVisibility())?.focus();
}

// The delete button belongs to the folder chosen now, and to nothing else.
export function offerDeletion(chosen) {
    deleteLeftoversButton.hidden = !(chosen?.leftovers?.length > 0);
    if (!deleteLeftoversButton.hidden) {
        deleteLeftoversButton.scrollIntoView({ block: 'nearest' });
    }
}

// Offers `parts` to the browser to save as the pack.
export function offerDownload(parts) {
    if (download.href) {
        URL.revokeObjectURL(download.href);
    }
    download.href = URL.createObjectURL(new Blob(parts, { type: 'application/octet-stream' }));
    download.download = PACK;
    download.click();
}
