// Moves bytes between the player's files and the module, which holds the
// patch plan and the side file's rule: what goes where in the pack comes
// from there alone.

const PACK = 'dpack_0.pak';
const SIDE_FILE = 'ustr.txt';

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
    folderRefused:
        "This browser can't open that folder for changes: choose the two files below instead, and put the " +
        'patched copy in place of the old pack.',
    written: (name) => `Writing to file ${name}...Done`,
    saved: `Saved a patched ${PACK} to your downloads: put it in the demo's folder in place of the old one.`,
};

const moduleText = document.getElementById('module').textContent.trim();
const moduleBytes = Uint8Array.from(atob(moduleText), (c) => c.charCodeAt(0));
const { instance } = await WebAssembly.instantiate(moduleBytes, {});
const plan = instance.exports;
plan._initialize();

// The stretches to write for a side: offset and bytes, in file order,
// from the side file by the console tool's own rule.
async function stretchesFor(romans, sideFile) {
    const head = new Uint8Array(await sideFile.slice(0, plan.sidepatch_side_file_used_bytes()).arrayBuffer());
    new Uint8Array(plan.memory.buffer).set(head, plan.sidepatch_side_file_buffer());
    const count = plan.sidepatch_prepare(romans ? 1 : 0, head.length);
    const stretches = [];
    for (let i = 0; i < count; ++i) {
        const from = plan.sidepatch_stretch_bytes(i) >>> 0;
        const length = plan.sidepatch_stretch_length(i) >>> 0;
        stretches.push({
            offset: plan.sidepatch_stretch_offset(i) >>> 0,
            bytes: new Uint8Array(plan.memory.buffer).slice(from, from + length),
        });
    }
    return stretches;
}

const planEndBytes = plan.sidepatch_plan_end_bytes() >>> 0;

// Read back in one piece, from the first stretch to the end of the last.
async function holdsStretches(file, stretches) {
    const from = stretches[0].offset;
    const last = stretches[stretches.length - 1];
    try {
        const found = new Uint8Array(await file.slice(from, last.offset + last.bytes.length).arrayBuffer());
        return stretches.every(({ offset, bytes }) =>
            bytes.every((byte, i) => found[offset - from + i] === byte),
        );
    } catch {
        return false;
    }
}

// The folder route: the player's own pack, written through a swap file that
// the browser puts in its place whole at the close, then read back.
async function patchInPlace(romans, { pack, sideFile }) {
    let stretches;
    try {
        stretches = await stretchesFor(romans, await sideFile.getFile());
    } catch {
        return [say.sideFileMissing];
    }
    let before;
    try {
        before = await pack.getFile();
    } catch {
        return [say.cannotOpen(PACK)];
    }
    if (before.size < planEndBytes) {
        return [say.tooShort(PACK)];
    }
    let writable;
    try {
        writable = await pack.createWritable({ keepExistingData: true });
    } catch {
        return [say.cannotOpenForWriting(PACK), say.mayBeHeld];
    }
    try {
        for (const { offset, bytes } of stretches) {
            await writable.write({ type: 'write', position: offset, data: bytes });
        }
        await writable.close();
    } catch {
        await writable.abort().catch(() => {});
        return [say.writeFailed(PACK), say.mayBeHeld];
    }
    let after;
    try {
        after = await pack.getFile();
    } catch {
        return [say.partlyWritten(PACK)];
    }
    if (after.size !== before.size || !(await holdsStretches(after, stretches))) {
        return [say.partlyWritten(PACK)];
    }
    return [say.written(PACK)];
}

const download = document.getElementById('download');

// The file route: a patched copy, made of slices of the chosen pack and the
// stretches, so the pack is never read whole, offered as a download.
async function patchedCopy(romans, { pack, sideFile }) {
    let stretches;
    try {
        stretches = await stretchesFor(romans, sideFile);
    } catch {
        return [say.chooseAgain(sideFile.name)];
    }
    if (pack.size < planEndBytes) {
        return [say.tooShort(pack.name)];
    }
    // A pack changed on disk since it was chosen can no longer be read, and
    // its download would fail without a word after the page said it saved.
    try {
        await pack.slice(0, 1).arrayBuffer();
    } catch {
        return [say.chooseAgain(pack.name)];
    }
    const parts = [];
    let end = 0;
    for (const { offset, bytes } of stretches) {
        parts.push(pack.slice(end, offset), bytes);
        end = offset + bytes.length;
    }
    parts.push(pack.slice(end));
    if (download.href) {
        URL.revokeObjectURL(download.href);
    }
    download.href = URL.createObjectURL(new Blob(parts, { type: 'application/octet-stream' }));
    download.download = PACK;
    download.click();
    return [say.saved];
}

const status = document.getElementById('status');
const packInput = document.getElementById('pack');
const sideFileInput = document.getElementById('side-file');
const playButtons = [document.getElementById('gauls'), document.getElementById('romans')];

function show(lines) {
    status.replaceChildren(
        ...lines.map((line) => {
            const paragraph = document.createElement('p');
            paragraph.textContent = line;
            return paragraph;
        }),
    );
}

// What the Play buttons use: the folder or the two files, whichever the
// player chose last.
let chosen = null;

function choose(what) {
    chosen = what;
    for (const button of playButtons) {
        button.disabled = chosen === null;
    }
}

function chooseFiles() {
    const [pack] = packInput.files;
    const [sideFile] = sideFileInput.files;
    choose(pack && sideFile ? { patch: patchedCopy, pack, sideFile } : null);
}

packInput.addEventListener('change', chooseFiles);
sideFileInput.addEventListener('change', chooseFiles);

async function chooseFolder() {
    let folder;
    try {
        folder = await window.showDirectoryPicker({ mode: 'readwrite' });
    } catch {
        show([say.folderRefused]);
        return;
    }
    packInput.value = '';
    sideFileInput.value = '';
    choose(null);
    let sideFile;
    try {
        sideFile = await folder.getFileHandle(SIDE_FILE);
    } catch {
        show([say.sideFileMissing]);
        return;
    }
    let pack;
    try {
        pack = await folder.getFileHandle(PACK);
    } catch {
        show([say.cannotOpen(PACK)]);
        return;
    }
    show([`Chose the folder ${folder.name}: pick a side.`]);
    choose({ patch: patchInPlace, pack, sideFile });
}

if ('showDirectoryPicker' in window) {
    document.getElementById('folder-route').hidden = false;
    const filesHeading = document.getElementById('files-heading');
    filesHeading.textContent = filesHeading.dataset.folderRoute;
    document.getElementById('choose-folder').addEventListener('click', chooseFolder);
}

// One run at a time. The buttons stay enabled meanwhile, so that the
// keyboard's focus stays where the player left it.
let running = false;

for (const button of playButtons) {
    button.addEventListener('click', async () => {
        const what = chosen;
        if (what === null || running) {
            return;
        }
        running = true;
        status.setAttribute('aria-busy', 'true');
        show([]);
        try {
            show(await what.patch(button.id === 'romans', what));
        } finally {
            status.removeAttribute('aria-busy');
            running = false;
        }
    });
}
