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
    readOnly:
        "It may be read-only, on a disk that can't be written, or open for writing in another window: clear " +
        "its read-only flag, or copy the demo's folder to a disk you can write to, and try again.",
    folderRefused:
        "This browser can't open that folder for changes: choose the two files above instead, and put the " +
        'patched copy in place of the old pack.',
    noFolderChosen:
        "No folder was chosen. Where the browser won't open the demo's folder (it refuses Steam's library " +
        'and Program Files), choose the two files instead.',
    notAllowedToSave: (folder, retry) =>
        `The browser was not allowed to save changes in ${folder}: ${retry}, or choose the two files instead.`,
    reported: (name, error) => `Failed to write file ${name}: the browser reported ${error}`,
    leftUnchanged: (name) => `${name} was left unchanged.`,
    mayBePartly: (name) => `${name} may now be only partly patched.`,
    neither: (folder) =>
        `The folder ${folder} holds neither ${PACK} nor ${SIDE_FILE}: choose the demo's folder, the one that ` +
        'holds both.',
    chose: (folder) => `Chose the folder ${folder}: pick a side.`,
    choseFolder: (folder) => `Chose the folder ${folder}.`,
    choseFiles: (pack, sideFile) => `Chose the files ${pack} and ${sideFile}.`,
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
    nowPlaysElsewhere: (name, side) => `${name} now plays as the ${side} (patched in another tab or window).`,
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
    inPlaceElsewhere: "In Chrome, Edge or Opera this page can patch the pack where it lies, in the demo's folder.",
    notTrusted:
        'This page was opened from an address that the browser does not trust with changes (plain http): open it ' +
        'from the file, or over https, to patch the pack in place.',
    notAllowed: (folder) => `The browser was not allowed to use the folder ${folder}: choose it again.`,
    useAgain: (folder) => `Use the folder ${folder} again`,
    leftovers: (folder, names, size) =>
        names.length === 1
            ? `The folder ${folder} holds a copy that the browser left from a run that did not finish ` +
              `(${names[0]}, ${size}). It is safe to delete.`
            : `The folder ${folder} holds copies that the browser left from a run that did not finish ` +
              `(${names.join(', ')}, ${size} in all). They are safe to delete.`,
    copiesInUse: (names) =>
        `${names.join(', ')} ${names.length === 1 ? 'is' : 'are'} in use by another tab or window: let that one finish.`,
    deleted: (names, size) => `Deleted ${names.join(', ')} (${size} in all).`,
    inUse: (name) => `${name} is in use by another tab or window, so it was left: let that one finish, or close it.`,
    notAllowedToDelete: (folder) => `The browser was not allowed to delete the leftover copies in ${folder}.`,
};

const status = document.getElementById('status');
const queued = document.getElementById('queued');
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
const chooseFolderButton = document.getElementById('choose-folder');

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

// The line of the write in progress, marked busy: it alone is.
function showWriting(line) {
    const paragraph = document.createElement('p');
    paragraph.textContent = line;
    paragraph.setAttribute('aria-busy', 'true');
    status.replaceChildren(paragraph);
}

function shownLines() {
    return [...status.children].map((paragraph) => paragraph.textContent);
}

// The page's first state is set here, whatever the file holds: a copy saved
// from the browser keeps the state it was saved in.
function firstState() {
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

// The first bytes of the side file, the only ones the rule reads.
const sideFileHead = (file) => readExactly(file, 0, Math.min(file.size, sideFileUsedBytes));

// The pack from the first stretch to the end of the last, in one read: the
// same span for either side, as the plan's offsets do not depend on it.
async function readSpan(file, stretches) {
    const from = stretches[0].offset;
    const last = stretches[stretches.length - 1];
    return { from, bytes: await readExactly(file, from, last.offset + last.bytes.length - from) };
}

function spanHolds({ from, bytes }, stretches) {
    return (
        bytes !== null &&
        stretches.every((stretch) => stretch.bytes.every((byte, i) => bytes[stretch.offset - from + i] === byte))
    );
}

const sameSpan = (a, b) => a.bytes.length === b.bytes.length && a.bytes.every((byte, i) => byte === b.bytes[i]);

// Which side a span of the pack holds, by every stretch of the plan with
// the side file's blocks: `whole` names it; `begun`, a side of which only
// the roster is there, as a run cut short leaves it.
function sideHeld(span, head) {
    const bySide = Object.keys(SIDES).map((key) => [key, stretchesFor(key === 'romans', head)]);
    const whole = bySide.find(([, stretches]) => spanHolds(span, stretches));
    const begun = bySide.find(([, [roster]]) => spanHolds(span, [roster]));
    return { whole: whole?.[0], begun: begun?.[0] };
}

// The lines shown that say what the pack of the chosen folder holds: read
// again when another tab of the page writes it.
const packLines = new Set();

// Which side the pack holds now, as one line of the status; `wholeLine`
// words a pack that is all one side's.
async function sideLine(name, pack, head, wholeLine = say.patchedFor) {
    if (pack.size < planEndBytes) {
        return say.tooShort(name);
    }
    const span = await readSpan(pack, stretchesFor(false, head));
    if (span.bytes === null) {
        return say.chooseAgain(name);
    }
    const { whole, begun } = sideHeld(span, head);
    if (whole) {
        return wholeLine(name, SIDES[whole]);
    }
    return begun ? say.partlyPatched(name, SIDES[begun]) : say.notPatched(name);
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

// Each tab of the page tells the others when a run on a pack ends.
const tabs = 'BroadcastChannel' in window ? new BroadcastChannel('sidepatch') : null;

// Another tab wrote the pack of the folder chosen here: where a line here
// says what it holds, that line is read again.
async function packWrittenElsewhere(lock) {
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
    const line = await sideLine(PACK, found.pack.file, found.head, say.nowPlaysElsewhere);
    packLines.add(line);
    show([...shownLines().filter((shown) => !packLines.has(shown)), line]);
}

// Every run holds a lock named for its pack for as long as it writes, so
// that the page's tabs tell one another from a pack nobody may write. A
// browser without locks goes without: each tab sees only the refusal.
const packLock = (folder) => `sidepatch ${folder.name}/${PACK}`;

function withPackLock(folder, work) {
    return navigator.locks
        ? navigator.locks.request(packLock(folder), { ifAvailable: true }, (lock) => work(lock !== null))
        : work(true);
}

async function lockedElsewhere(folder) {
    if (!navigator.locks) {
        return false;
    }
    const { held } = await navigator.locks.query();
    return held.some((lock) => lock.name === packLock(folder));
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
// bytes, or the lines that refuse.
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
        return (await isGone(folder))
            ? { refusal: [say.gone(folder.name)], gone: true }
            : { refusal: [say.neither(folder.name)] };
    }
    found.head = found.sideFile ? await sideFileHead(found.sideFile.file) : null;
    if (found.head === null) {
        return { refusal: [say.sideFileMissing] };
    }
    if (!found.pack) {
        return { refusal: [say.cannotOpen(PACK)] };
    }
    return found;
}

// The folder route: the player's own pack, written through a swap file that
// the browser puts in its place whole at the close, then read back.
// `progress` says how far it got, for an error it does not expect.
async function patchInPlace(key, what, progress) {
    const { folder } = what;
    // A dropped folder comes with no leave to write: asked for at the
    // first click, which the browser takes as the player's say-so. A
    // prompt that fails is a refusal too.
    if (what.askToWrite) {
        if ((await folder.requestPermission({ mode: 'readwrite' }).catch(() => 'denied')) !== 'granted') {
            return [say.notAllowedToSave(folder.name, 'press Play again and allow it')];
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
        ours ? writeStretches(found.pack, stretches, progress) : [say.cannotOpenForWriting(PACK), say.otherTab],
    );
    // Other tabs showing what this pack holds read it again.
    if (progress.openTried) {
        tabs?.postMessage(packLock(folder));
    }
    if (progress.written) {
        packLines.add(say.written(PACK)).add(say.nowPlays(PACK, SIDES[key]));
        return [...lines, say.nowPlays(PACK, SIDES[key])];
    }
    // A save that failed may leave the browser's copy of the pack behind,
    // taking the very room the player is asked to free. An open refused
    // because something keeps the pack made no copy, and a copy there may
    // be what keeps it.
    return progress.openTried && !progress.keptOut ? [...lines, ...(await leftoverLines(what))] : lines;
}

async function writeStretches(pack, stretches, progress) {
    const before = pack.file;
    showWriting(say.writing(PACK, progress.side));
    progress.before = await readSpan(before, stretches);
    progress.openTried = true;
    let writable;
    try {
        writable = await openWriter(pack.handle);
    } catch (error) {
        progress.keptOut = error?.name === 'NoModificationAllowedError';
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
async function packNow(progress) {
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

// The file route: a patched copy, made of slices of the chosen pack and the
// stretches, so the pack is never read whole, offered as a download.
async function patchedCopy(key, { pack, sideFile }, progress) {
    progress.name = pack.file.name;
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

// The side asked for during a run, which runs after it: said apart from
// the busy line, so that it is announced at once, and marked on its button.
function queue(key) {
    pendingSide = key;
    queued.textContent = key === null ? '' : say.then(SIDES[key]);
    for (const button of playButtons) {
        button.classList.toggle('queued', button.id === key);
    }
}

// A choice made during a run takes effect after it, on the files as the
// run left them. It drops a side asked for meanwhile, at once, and its
// lines follow the run's, which stay: returns those.
async function afterTheRun() {
    if (runEnded === null) {
        return [];
    }
    queue(null);
    while (runEnded !== null) {
        await runEnded;
    }
    return shownLines();
}

function choose(what, lines) {
    chosen = what;
    for (const button of playButtons) {
        button.disabled = chosen === null;
    }
    show(lines);
    offerDeletion();
}

// One line more under what the status says, the choice as it was.
function addLine(line) {
    show([...shownLines().filter((shown) => shown !== line), line]);
}

// Each file with its size and time as the browser gives them at the
// choice: asked now, so that a file changed later is told apart.
function chosenFile(file) {
    return { file, size: file.size, lastModified: file.lastModified };
}

async function chooseFiles() {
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
        const lines = chosen?.folder ? [say.folderNoLonger(chosen.folder.name)] : [];
        if (pack || sideFile) {
            lines.push(pack ? say.nowChooseSideFile : say.nowChoosePack);
        }
        choose(null, [...named, ...lines]);
        return;
    }
    if (pack.size < planEndBytes) {
        choose(null, [...named, say.tooShort(pack.name)]);
        return;
    }
    const what = { patch: patchedCopy, pack: chosenFile(pack), sideFile: chosenFile(sideFile) };
    let lines = [say.notTheModsFile(sideFile.name)];
    if (isTheModsFile(sideFile)) {
        const head = await sideFileHead(sideFile);
        lines = [head === null ? say.chooseAgain(sideFile.name) : await sideLine(pack.name, pack, head)];
    }
    if (stillChosen()) {
        choose(what, [...named, ...lines]);
    }
}

// A picker or a drop that ended without a folder keeps the choice as it
// was: the page can't tell the player's cancel from the browser's refusal
// of a folder it counts as the system's, so it names the way round both.
function keepChoice(error) {
    addLine(
        error?.name === 'NotAllowedError'
            ? say.notAllowedToSave('that folder', 'choose it again and allow it')
            : say.noFolderChosen,
    );
}

function noFolderFrom(error) {
    if (error?.name === 'AbortError' || error?.name === 'NotAllowedError') {
        keepChoice(error);
    } else {
        choose(null, [say.folderRefused]);
    }
}

// While its picker is open, the folder button does nothing more.
let picking = false;

async function chooseFolder() {
    if (picking) {
        return;
    }
    picking = true;
    let folder;
    try {
        folder = await window.showDirectoryPicker({ mode: 'readwrite' });
    } catch (error) {
        noFolderFrom(error);
        return;
    } finally {
        picking = false;
    }
    await takeFolder(folder, false);
}

// The copies the browser writes a pack through, left behind by a run
// that did not finish: "dpack_0.pak.crswap", "dpack_0.pak.1.crswap".
const LEFTOVER_NAME = /^dpack_0\.pak(?:\.\d+)?\.crswap$/;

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

// The lines on a folder's leftover copies, which the chosen folder `what`
// then offers to delete; none are leftovers while another tab of the
// page writes the pack through them.
async function leftoverLines(what) {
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

// The delete button belongs to the folder chosen now, and to nothing else.
function offerDeletion() {
    deleteLeftoversButton.hidden = !(chosen?.leftovers?.length > 0);
    if (!deleteLeftoversButton.hidden) {
        deleteLeftoversButton.scrollIntoView({ block: 'nearest' });
    }
}

async function deleteLeftovers() {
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
    const deleted = [];
    const lines = [];
    let refused = false;
    for (const leftover of what.leftovers) {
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
    what.leftovers = what.leftovers.filter((leftover) => !deleted.includes(leftover));
    if (chosen !== what) {
        return;
    }
    if (refused) {
        // The folder's lines stay: nothing about it changed.
        addLine(say.notAllowedToDelete(folder.name));
        offerDeletion();
    } else {
        choose(what, lines);
    }
    focusOnward([lastPressed, ...playButtons, chooseFolderButton]);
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
const forgetFolder = () =>
    canRemember ? inFolderStore('readwrite', (store) => store.delete('demo')).catch(() => {}) : null;
const rememberedFolder = () =>
    canRemember ? inFolderStore('readonly', (store) => store.get('demo')).catch(() => undefined) : undefined;

// The folder offered again, if any.
let offered = null;

function offerAgain(folder) {
    offered = folder;
    rememberedSection.hidden = !folder;
    if (folder) {
        useAgainButton.textContent = say.useAgain(folder.name);
        useAgainButton.onclick = async () => {
            if ((await folder.requestPermission({ mode: 'readwrite' }).catch(() => 'denied')) === 'granted') {
                await takeFolder(folder, false);
            } else {
                choose(null, [say.notAllowed(folder.name)]);
            }
            focusOnward([deleteLeftoversButton, lastPressed, ...playButtons, chooseFolderButton]);
        };
    }
}

async function forgetOffered() {
    const folder = offered;
    await forgetFolder();
    offerAgain(null);
    addLine(say.forgotten(folder.name));
    focusOnward([chooseFolderButton]);
}

// The Play button pressed last, where the focus goes back to.
let lastPressed = null;

// When the control that had the focus goes, the focus moves on to the
// first of `candidates` that can take it, not back to the page's top.
function focusOnward(candidates) {
    const had = document.activeElement;
    if (had !== null && had !== document.body && had.checkVisibility()) {
        return;
    }
    candidates.find((control) => control && !control.disabled && control.checkVisibility())?.focus();
}

// A folder chosen by the picker, again, or by a drop: what it holds, which
// side the pack holds, and what it holds that need not be there.
async function takeFolder(folder, askToWrite) {
    packInput.value = '';
    sideFileInput.value = '';
    const runLines = await afterTheRun();
    // After a run, even a refusal names the folder it speaks of.
    const named = runLines.length > 0 ? [...runLines, say.choseFolder(folder.name)] : [];
    const found = await lookUp(folder);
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
    const what = { patch: patchInPlace, folder, askToWrite, leftovers: [] };
    const held = await sideLine(PACK, found.pack.file, found.head);
    packLines.add(held);
    const lines = [say.chose(folder.name), held];
    choose(what, [...runLines, ...lines, ...(await leftoverLines(what))]);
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
        keepChoice(refusal);
        return;
    }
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
    const progress = { name: PACK, side: SIDES[key], openTried: false, written: false };
    let ended;
    runEnded = new Promise((resolve) => (ended = resolve));
    for (const button of playButtons) {
        button.classList.add('running');
        button.classList.toggle('writing', button.id === key);
    }
    let lines;
    try {
        lines = await what.patch(key, what, progress);
    } catch (error) {
        // Whatever the browser does that the run did not expect still ends
        // in a line, with what the pack holds now.
        lines = [say.reported(progress.name, error?.name ?? 'an error'), await packNow(progress)];
    } finally {
        for (const button of playButtons) {
            button.classList.remove('running', 'writing');
        }
        runEnded = null;
        ended();
    }
    show(lines);
    if (what === chosen) {
        offerDeletion();
    }
    const next = pendingSide;
    queue(null);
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
        chooseFolderButton.addEventListener('click', chooseFolder);
        document.getElementById('forget').addEventListener('click', forgetOffered);
        deleteLeftoversButton.addEventListener('click', deleteLeftovers);
    } else {
        // No browser offers the picker to a page it does not trust.
        inPlaceElsewhere.textContent = window.isSecureContext ? say.inPlaceElsewhere : say.notTrusted;
        inPlaceElsewhere.hidden = false;
    }
    // The buttons stay enabled during a run, so that the keyboard's focus
    // stays where the player left it; a click then is kept for after it.
    for (const button of playButtons) {
        button.addEventListener('click', () => {
            if (chosen === null) {
                return;
            }
            lastPressed = button;
            if (runEnded !== null) {
                queue(button.id);
                return;
            }
            run(button.id);
        });
    }
    tabs?.addEventListener('message', ({ data }) => packWrittenElsewhere(data));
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
