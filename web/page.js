// Moves bytes between the player's files and the module, which holds the
// patch plan and the side file's rule: what goes where in the pack comes
// from there alone.

const PACK = 'dpack_0.pak';
const SIDE_FILE = 'ustr.txt';
const SIDES = { gauls: 'Gauls', romans: 'Romans' };

const say = {
    sideFileMissing: `You must have "${SIDE_FILE}" in the same folder as ${PACK}!`,
    cannotOpen: (name) => `Failed to open file ${name}`,
    chooseAgain: (name) => `Failed to open file ${name}: choose it again`,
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
    folderRefused:
        "This browser can't open that folder for changes: choose the two files below instead, and put the " +
        'patched copy in place of the old pack.',
    neither: (folder) =>
        `The folder ${folder} holds neither ${PACK} nor ${SIDE_FILE}: choose the demo's folder, the one that ` +
        'holds both.',
    chose: (folder) => `Chose the folder ${folder}: pick a side.`,
    patchedFor: (name, side) => `${name} is patched to play as the ${side}.`,
    notPatched: (name) => `${name} is not patched for either side yet.`,
    notTheModsFile: (name) => `${name} is not the mod's ${SIDE_FILE}: choose ${SIDE_FILE} as the mod's file.`,
    writing: (name) => `Writing to file ${name}...`,
    written: (name) => `Writing to file ${name}...Done`,
    nowPlays: (name, side) => `${name} now plays as the ${side}.`,
    askedToSave: (name, side) =>
        `The browser was asked to save a copy of ${name}, patched to play as the ${side}, to your downloads ` +
        `as ${PACK}. Put it in the demo's folder in place of the old one.`,
    mayBeRenamed:
        `If your downloads already hold a ${PACK}, the browser may name this one dpack_0(1).pak or similar: ` +
        `name it ${PACK} when you put it in the demo's folder.`,
    then: (side) => `Then: the ${side}.`,
    noWasm:
        "This browser can't run the page's WebAssembly module, so the page can't patch the pack: use " +
        'sidepatch.exe on Windows, the sidepatch tool on Linux, or another browser.',
    inFrame: 'Open this page in a tab of its own to patch the pack.',
    notAllowed: (folder) => `The browser was not allowed to use the folder ${folder}: choose it again.`,
    useAgain: (folder) => `Use the folder ${folder} again`,
    leftovers: (folder, names, size) =>
        `The folder ${folder} holds copies that the browser left from a run that did not finish ` +
        `(${names.join(', ')}, ${size} in all). They are safe to delete.`,
    deleted: (names, size) => `Deleted ${names.join(', ')} (${size} in all).`,
    inUse: (name) => `${name} is in use by another tab or window, so it was left: let that one finish, or close it.`,
};

const status = document.getElementById('status');
const folderRoute = document.getElementById('folder-route');
const filesRoute = document.getElementById('files-route');
const sidesSection = document.getElementById('sides');
const filesHeading = document.getElementById('files-heading');
const inPlaceElsewhere = document.getElementById('in-place-elsewhere');
const packInput = document.getElementById('pack');
const sideFileInput = document.getElementById('side-file');
const playButtons = [document.getElementById('gauls'), document.getElementById('romans')];
const download = document.getElementById('download');
const rememberedSection = document.getElementById('remembered');
const useAgainButton = document.getElementById('use-again');
const deleteLeftoversButton = document.getElementById('delete-leftovers');
const dropHint = document.getElementById('drop-hint');

function show(lines) {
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

function shownLines() {
    return [...status.children].map((paragraph) => paragraph.textContent);
}

// The page's first state is set here, whatever the file holds: a copy saved
// from the browser keeps the state it was saved in.
function firstState() {
    status.replaceChildren();
    status.removeAttribute('aria-busy');
    for (const section of [folderRoute, filesRoute, sidesSection, inPlaceElsewhere, rememberedSection, deleteLeftoversButton, dropHint]) {
        section.hidden = true;
    }
    for (const button of playButtons) {
        button.disabled = true;
        button.classList.remove('running');
    }
    packInput.value = '';
    sideFileInput.value = '';
    download.hidden = true;
    download.removeAttribute('href');
    filesHeading.textContent = filesHeading.dataset.alone;
}

firstState();

let plan = null;
if (window.top !== window.self) {
    show([say.inFrame]);
} else if (typeof WebAssembly !== 'object') {
    show([say.noWasm]);
} else {
    try {
        const moduleText = document.getElementById('module').textContent.trim();
        const moduleBytes = Uint8Array.from(atob(moduleText), (c) => c.charCodeAt(0));
        const { instance } = await WebAssembly.instantiate(moduleBytes, {});
        plan = instance.exports;
        plan._initialize();
    } catch {
        show([say.noWasm]);
    }
}

// Copies `length` bytes of the module's memory from `from`.
function moduleBytes(from, length) {
    return new Uint8Array(plan.memory.buffer).slice(from, from + length);
}

// The stretches to write for a side: offset and bytes, in file order, from
// the first bytes of the side file by the console tool's own rule.
function stretchesFor(romans, head) {
    new Uint8Array(plan.memory.buffer).set(head, plan.sidepatch_side_file_buffer());
    const count = plan.sidepatch_prepare(romans ? 1 : 0, head.length);
    const stretches = [];
    for (let i = 0; i < count; ++i) {
        stretches.push({
            offset: plan.sidepatch_stretch_offset(i) >>> 0,
            bytes: moduleBytes(plan.sidepatch_stretch_bytes(i) >>> 0, plan.sidepatch_stretch_length(i) >>> 0),
        });
    }
    return stretches;
}

// The roster stretch, the first of the plan, for each side: where it lies
// and what it holds. It does not depend on the side file.
function rosters() {
    const found = {};
    for (const key of Object.keys(SIDES)) {
        const [roster] = stretchesFor(key === 'romans', new Uint8Array(0));
        found[key] = roster;
    }
    return found;
}

const planEndBytes = plan ? plan.sidepatch_plan_end_bytes() >>> 0 : 0;
const sideFileUsedBytes = plan ? plan.sidepatch_side_file_used_bytes() >>> 0 : 0;

// Reads a slice of a file, exactly as long as asked; none when the read
// fails or comes up short, as it does for a file changed or removed since
// it was chosen.
async function readExactly(file, from, length) {
    try {
        const bytes = new Uint8Array(await file.slice(from, from + length).arrayBuffer());
        return bytes.length === length ? bytes : null;
    } catch {
        return null;
    }
}

function sameBytes(a, b) {
    return a.length === b.length && a.every((byte, i) => byte === b[i]);
}

// Which side the pack holds now, as one line of the status.
async function sideLine(name, pack) {
    if (pack.size < planEndBytes) {
        return say.tooShort(name);
    }
    const found = rosters();
    const held = await readExactly(pack, found.gauls.offset, found.gauls.bytes.length);
    if (held === null) {
        return say.chooseAgain(name);
    }
    for (const [key, roster] of Object.entries(found)) {
        if (sameBytes(held, roster.bytes)) {
            return say.patchedFor(name, SIDES[key]);
        }
    }
    return say.notPatched(name);
}

// Browsers rename a second download of the same name "ustr (1).txt",
// "ustr(1).txt" or "ustr-1.txt".
const MODS_FILE_NAME = /^ustr(?: ?\(\d+\)|-\d+)?\.txt$/i;

// A pack chosen as the mod's file would be written into itself.
function isTheModsFile(file) {
    return MODS_FILE_NAME.test(file.name) && file.size < planEndBytes;
}

function sizeText(bytes) {
    const gib = 1 << 30;
    return bytes >= gib ? `${(bytes / gib).toFixed(1)} GB` : `${(bytes / (1 << 20)).toFixed(1)} MB`;
}

// The second line of a refused save: why the browser may have refused. At
// the open, the one writer it allows may be another tab's; later, a
// refusal is the swap that a program holding the pack keeps out.
function whyRefused(error, packBytes, atOpen) {
    if (error?.name === 'QuotaExceededError') {
        return say.noRoom(sizeText(packBytes));
    }
    if (error?.name === 'NoModificationAllowedError' && atOpen && exclusiveWriter) {
        return say.otherTab;
    }
    return say.mayBeHeld;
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

// Looks the two files up in the folder as it is now: a handle kept from an
// earlier look-up may point at what is now a folder, or at nothing, and
// would then read as empty. Returns the files, or the lines that refuse.
async function lookUp(folder) {
    const found = {};
    for (const [key, name] of [['sideFile', SIDE_FILE], ['pack', PACK]]) {
        try {
            const handle = await folder.getFileHandle(name);
            found[key] = { handle, file: await handle.getFile() };
        } catch {
            found[key] = null;
        }
    }
    if (!found.sideFile && !found.pack) {
        return { refusal: [say.neither(folder.name)] };
    }
    if (!found.sideFile) {
        return { refusal: [say.sideFileMissing] };
    }
    if (!found.pack) {
        return { refusal: [say.cannotOpen(PACK)] };
    }
    return found;
}

// The folder route: the player's own pack, written through a swap file that
// the browser puts in its place whole at the close, then read back.
async function patchInPlace(key, what) {
    const { folder } = what;
    // A dropped folder comes with no leave to write: asked for at the
    // first click, which the browser takes as the player's say-so.
    if (what.askToWrite) {
        if ((await folder.requestPermission({ mode: 'readwrite' })) !== 'granted') {
            return [say.notAllowed(folder.name)];
        }
        what.askToWrite = false;
    }
    const found = await lookUp(folder);
    if (found.refusal) {
        return found.refusal;
    }
    const head = await readExactly(found.sideFile.file, 0, Math.min(found.sideFile.file.size, sideFileUsedBytes));
    if (head === null) {
        return [say.sideFileMissing];
    }
    const before = found.pack.file;
    if (before.size < planEndBytes) {
        return [say.tooShort(PACK)];
    }
    const stretches = stretchesFor(key === 'romans', head);
    show([say.writing(PACK)]);
    let writable;
    try {
        writable = await openWriter(found.pack.handle);
    } catch (error) {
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
        after = await found.pack.handle.getFile();
    } catch {
        return [say.partlyWritten(PACK)];
    }
    if (after.size !== before.size || !(await holdsStretches(after, stretches))) {
        return [say.partlyWritten(PACK)];
    }
    return [say.written(PACK), say.nowPlays(PACK, SIDES[key])];
}

// Read back in one piece, from the first stretch to the end of the last.
async function holdsStretches(file, stretches) {
    const from = stretches[0].offset;
    const last = stretches[stretches.length - 1];
    const found = await readExactly(file, from, last.offset + last.bytes.length - from);
    return (
        found !== null &&
        stretches.every(({ offset, bytes }) => bytes.every((byte, i) => found[offset - from + i] === byte))
    );
}

// The file route: a patched copy, made of slices of the chosen pack and the
// stretches, so the pack is never read whole, offered as a download.
async function patchedCopy(key, { pack, sideFile }) {
    if (!isTheModsFile(sideFile.file)) {
        return [say.notTheModsFile(sideFile.file.name)];
    }
    const head = await readExactly(sideFile.file, 0, Math.min(sideFile.size, sideFileUsedBytes));
    if (head === null) {
        return [say.chooseAgain(sideFile.file.name)];
    }
    const file = pack.file;
    if (pack.size < planEndBytes) {
        return [say.tooShort(file.name)];
    }
    // A pack changed on the disk since it was chosen would make a download
    // of the wrong length, or one that fails after the page has spoken.
    const changed = file.lastModified !== pack.lastModified;
    if (changed || (await readExactly(file, pack.size - 1, 1)) === null) {
        return [say.chooseAgain(file.name)];
    }
    const stretches = stretchesFor(key === 'romans', head);
    const parts = [];
    let end = 0;
    for (const { offset, bytes } of stretches) {
        parts.push(file.slice(end, offset), bytes);
        end = offset + bytes.length;
    }
    parts.push(file.slice(end, pack.size));
    if (download.href) {
        URL.revokeObjectURL(download.href);
    }
    download.href = URL.createObjectURL(new Blob(parts, { type: 'application/octet-stream' }));
    download.download = PACK;
    download.click();
    return [say.askedToSave(file.name, SIDES[key]), say.mayBeRenamed];
}

// What the Play buttons use: the folder or the two files, whichever the
// player chose last.
let chosen = null;
// While a run goes on, what settles when it ends; and the side asked for
// during it, which runs after it.
let runEnded = null;
let pendingSide = null;

// A choice made during a run takes effect after it, on the files as the
// run left them, and its word is the one left showing. It drops a side
// asked for meanwhile.
async function afterTheRun() {
    pendingSide = null;
    while (runEnded !== null) {
        await runEnded;
    }
}

function choose(what, lines) {
    chosen = what;
    for (const button of playButtons) {
        button.disabled = chosen === null;
    }
    show(lines);
}

// Each file with its size and time as the browser gives them at the
// choice: asked now, so that a file changed later is told apart.
function chosenFile(file) {
    return { file, size: file.size, lastModified: file.lastModified };
}

async function chooseFiles() {
    const [pack] = packInput.files;
    const [sideFile] = sideFileInput.files;
    await afterTheRun();
    if (!pack || !sideFile) {
        choose(null, []);
        return;
    }
    const what = { patch: patchedCopy, pack: chosenFile(pack), sideFile: chosenFile(sideFile) };
    const lines = isTheModsFile(sideFile) ? [await sideLine(pack.name, pack)] : [say.notTheModsFile(sideFile.name)];
    // Chosen again meanwhile: the later choice speaks.
    if (packInput.files[0] === pack && sideFileInput.files[0] === sideFile) {
        choose(what, lines);
    }
}

async function chooseFolder() {
    let folder;
    try {
        folder = await window.showDirectoryPicker({ mode: 'readwrite' });
    } catch (error) {
        // A cancelled picker changes nothing.
        if (error?.name !== 'AbortError') {
            choose(null, [say.folderRefused]);
        }
        return;
    }
    await takeFolder(folder, false);
}

// The copies the browser writes a pack through, left behind by a run
// that did not finish: "dpack_0.pak.crswap", "dpack_0.pak.1.crswap".
const LEFTOVER_NAME = /^dpack_0\.pak(?:\.\d+)?\.crswap$/;
let leftovers = [];

async function leftoversIn(folder) {
    const found = [];
    for await (const [name, handle] of folder.entries()) {
        if (handle.kind === 'file' && LEFTOVER_NAME.test(name)) {
            found.push({ name, bytes: (await handle.getFile()).size });
        }
    }
    return found.sort((a, b) => a.name.localeCompare(b.name));
}

const totalSize = (files) => sizeText(files.reduce((sum, file) => sum + file.bytes, 0));

async function deleteLeftovers() {
    const { folder } = chosen;
    const deleted = [];
    const lines = [];
    for (const leftover of leftovers) {
        try {
            await folder.removeEntry(leftover.name);
            deleted.push(leftover);
        } catch (error) {
            // Another tab's run writes through it: not ours to take away.
            lines.push(error?.name === 'NoModificationAllowedError' ? say.inUse(leftover.name) : say.cannotOpen(leftover.name));
        }
    }
    if (deleted.length > 0) {
        lines.unshift(say.deleted(deleted.map((file) => file.name), totalSize(deleted)));
    }
    leftovers = leftovers.filter((leftover) => !deleted.includes(leftover));
    deleteLeftoversButton.hidden = leftovers.length === 0;
    show(lines);
}

// The remembered folder: its handle in the page's own IndexedDB, and
// nothing else. Only on an origin of the page's own: Chromium's file://
// pages share one storage, which any page opened from a file could read.
const canRemember = location.protocol === 'http:' || location.protocol === 'https:';

function inFolderStore(mode, request) {
    return new Promise((resolve, reject) => {
        const opening = indexedDB.open('sidepatch', 1);
        opening.onupgradeneeded = () => opening.result.createObjectStore('folders');
        opening.onerror = () => reject(opening.error);
        opening.onsuccess = () => {
            const database = opening.result;
            const transaction = database.transaction('folders', mode);
            const asked = request(transaction.objectStore('folders'));
            transaction.oncomplete = () => {
                database.close();
                resolve(asked.result);
            };
            transaction.onerror = () => {
                database.close();
                reject(transaction.error);
            };
        };
    });
}

// Remembering is a convenience: a storage that refuses costs nothing else.
const rememberFolder = (folder) =>
    canRemember ? inFolderStore('readwrite', (store) => store.put(folder, 'demo')).catch(() => {}) : null;
const forgetFolder = () => inFolderStore('readwrite', (store) => store.delete('demo')).catch(() => {});
const rememberedFolder = () =>
    canRemember ? inFolderStore('readonly', (store) => store.get('demo')).catch(() => undefined) : undefined;

function offerAgain(folder) {
    rememberedSection.hidden = !folder;
    if (folder) {
        useAgainButton.textContent = say.useAgain(folder.name);
        useAgainButton.onclick = async () => {
            if ((await folder.requestPermission({ mode: 'readwrite' })) === 'granted') {
                await takeFolder(folder, false);
            } else {
                choose(null, [say.notAllowed(folder.name)]);
            }
        };
    }
}

// A folder chosen by the picker, again, or by a drop: what it holds, which
// side the pack holds, and what it holds that need not be there.
async function takeFolder(folder, askToWrite) {
    packInput.value = '';
    sideFileInput.value = '';
    await afterTheRun();
    const found = await lookUp(folder);
    if (found.refusal) {
        choose(null, found.refusal);
        return;
    }
    leftovers = await leftoversIn(folder).catch(() => []);
    const lines = [say.chose(folder.name), await sideLine(PACK, found.pack.file)];
    if (leftovers.length > 0) {
        lines.push(say.leftovers(folder.name, leftovers.map((file) => file.name), totalSize(leftovers)));
    }
    choose({ patch: patchInPlace, folder, askToWrite }, lines);
    deleteLeftoversButton.hidden = leftovers.length === 0;
    if (leftovers.length > 0) {
        deleteLeftoversButton.scrollIntoView({ block: 'nearest' });
    }
    await rememberFolder(folder);
    offerAgain(null);
}

function setFile(input, file) {
    const transfer = new DataTransfer();
    transfer.items.add(file);
    input.files = transfer.files;
}

// Dropped files go where the two inputs would take them: the mod's file
// by its name and size, the pack the other one.
function takeFiles(files) {
    const bySize = [...files].sort((a, b) => a.size - b.size);
    // Failing a file by the mod's name, the smaller of two is taken for it,
    // and refused by its name as the input would.
    const side = files.find(isTheModsFile) ?? (files.length > 1 ? bySize[0] : undefined);
    const pack = bySize.reverse().find((file) => file !== side);
    if (side) {
        setFile(sideFileInput, side);
    }
    if (pack) {
        setFile(packInput, pack);
    }
    chooseFiles();
}

// The two files of a dropped folder, where the browser gives no handle for
// it: from its entries.
async function filesOfEntry(folder) {
    const entries = [];
    const reader = folder.createReader();
    for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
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
function dropped(transfer) {
    const items = [...transfer.items].filter((item) => item.kind === 'file');
    const handles = 'getAsFileSystemHandle' in DataTransferItem.prototype ? items.map((item) => item.getAsFileSystemHandle()) : [];
    const entries = items.map((item) => item.webkitGetAsEntry?.() ?? null);
    const files = [...transfer.files];
    takeDrop(handles, entries, files);
}

async function takeDrop(handlePromises, entries, files) {
    // Chromium gives no handle for files that are not on the disk.
    const handles = await Promise.all(handlePromises.map((handle) => handle.catch(() => null)));
    const folder = handles.find((handle) => handle?.kind === 'directory');
    if (folder && 'showDirectoryPicker' in window) {
        await takeFolder(folder, true);
        return;
    }
    const folderEntry = entries.find((entry) => entry?.isDirectory);
    if (!folderEntry) {
        takeFiles(files);
        return;
    }
    const found = await filesOfEntry(folderEntry).catch(() => ({}));
    if (!found.pack && !found.sideFile) {
        choose(null, [say.neither(folderEntry.name)]);
    } else if (!found.sideFile) {
        choose(null, [say.sideFileMissing]);
    } else if (!found.pack) {
        choose(null, [say.cannotOpen(PACK)]);
    } else {
        takeFiles([found.pack, found.sideFile]);
    }
}

async function run(key) {
    const what = chosen;
    let ended;
    runEnded = new Promise((resolve) => (ended = resolve));
    status.setAttribute('aria-busy', 'true');
    for (const button of playButtons) {
        button.classList.add('running');
    }
    let lines;
    try {
        lines = await what.patch(key, what);
    } finally {
        status.removeAttribute('aria-busy');
        for (const button of playButtons) {
            button.classList.remove('running');
        }
        runEnded = null;
        ended();
    }
    show(lines);
    const next = pendingSide;
    pendingSide = null;
    if (next !== null && chosen !== null) {
        await run(next);
    }
}

if (plan) {
    filesRoute.hidden = false;
    sidesSection.hidden = false;
    packInput.addEventListener('change', chooseFiles);
    sideFileInput.addEventListener('change', chooseFiles);
    if ('showDirectoryPicker' in window) {
        folderRoute.hidden = false;
        filesHeading.textContent = filesHeading.dataset.folderRoute;
        document.getElementById('choose-folder').addEventListener('click', chooseFolder);
        document.getElementById('forget').addEventListener('click', async () => {
            await forgetFolder();
            offerAgain(null);
        });
        deleteLeftoversButton.addEventListener('click', deleteLeftovers);
    } else {
        inPlaceElsewhere.hidden = false;
    }
    // The buttons stay enabled during a run, so that the keyboard's focus
    // stays where the player left it; a click then is kept for after it.
    for (const button of playButtons) {
        button.addEventListener('click', () => {
            if (chosen === null) {
                return;
            }
            if (runEnded !== null) {
                pendingSide = button.id;
                show([...shownLines().filter((line) => !line.startsWith('Then: ')), say.then(SIDES[button.id])]);
                return;
            }
            run(button.id);
        });
    }
    // Anything dragged over the page can be dropped anywhere on it.
    document.addEventListener('dragover', (event) => {
        event.preventDefault();
        dropHint.hidden = false;
    });
    document.addEventListener('dragleave', (event) => {
        if (event.relatedTarget === null) {
            dropHint.hidden = true;
        }
    });
    document.addEventListener('drop', (event) => {
        event.preventDefault();
        dropHint.hidden = true;
        dropped(event.dataTransfer);
    });
    window.addEventListener('beforeunload', (event) => {
        if (runEnded !== null) {
            event.preventDefault();
            event.returnValue = '';
        }
    });
    // Last, once every control answers.
    if ('showDirectoryPicker' in window) {
        offerAgain(await rememberedFolder());
    }
}
