// The pack and the side file as the browser hands them over: reading their
// spans exactly, telling which side a pack holds, and telling the mod's
// file from a pack chosen in its place. No page here, so that it loads
// beside the plan alone.

import { SIDES, say } from './words.js';
import { planEndBytes, sideFileUsedBytes, stretchesFor } from './plan.js';

// Reads a slice of a file, exactly as long as asked; none when the read
// fails or comes up short, as it does for a file changed or removed since
// it was chosen.
export async function readExactly(file, from, length) {
    try {
        const bytes = new Uint8Array(await file.slice(from, from + length).arrayBuffer());
        return bytes.length === length ? bytes : null;
    } catch {
        return null;
    }
}

// How long the file is now, read to its end; none when the read fails. A
// file's size is the one it had when it was chosen, and Firefox reads no
// slice past it, though the file may have grown since; a whole read goes
// to the end the file has now. Read into one buffer, over and over, where
// the browser can, so that a large pack costs no memory.
const LENGTH_READ_BYTES = 1 << 20;

export async function lengthNow(file) {
    try {
        const stream = file.stream();
        let reader;
        let buffer = null;
        try {
            reader = stream.getReader({ mode: 'byob' });
            buffer = new ArrayBuffer(LENGTH_READ_BYTES);
        } catch {
            reader = stream.getReader();
        }
        let bytes = 0;
        for (;;) {
            const { done, value } = await (buffer ? reader.read(new Uint8Array(buffer)) : reader.read());
            if (done) {
                return bytes;
            }
            bytes += value.length;
            buffer &&= value.buffer;
        }
    } catch {
        return null;
    }
}

// The first bytes of the side file, the only ones the rule reads.
export const sideFileHead = (file) => readExactly(file, 0, Math.min(file.size, sideFileUsedBytes));

// The pack from the first stretch to the end of the last, in one read: the
// same span for either side, as the plan's offsets do not depend on it.
export async function readSpan(file, stretches) {
    const from = stretches[0].offset;
    const last = stretches[stretches.length - 1];
    return { from, bytes: await readExactly(file, from, last.offset + last.bytes.length - from) };
}

export function spanHolds({ from, bytes }, stretches) {
    return (
        bytes !== null &&
        stretches.every((stretch) => stretch.bytes.every((byte, i) => bytes[stretch.offset - from + i] === byte))
    );
}

export const sameSpan = (a, b) => a.bytes.length === b.bytes.length && a.bytes.every((byte, i) => byte === b.bytes[i]);

// Which side a span of the pack holds, by every stretch of the plan with
// the side file's blocks: `whole` names it; `begun`, a side of which only
// the roster is there, as a run cut short leaves it.
export function sideHeld(span, head) {
    const bySide = Object.keys(SIDES).map((key) => [key, stretchesFor(key === 'romans', head)]);
    const whole = bySide.find(([, stretches]) => spanHolds(span, stretches));
    const begun = bySide.find(([, [roster]]) => spanHolds(span, [roster]));
    return { whole: whole?.[0], begun: begun?.[0] };
}

// Which side the pack holds now, as one line of the status; `wholeLine`
// words a pack that is all one side's.
export async function sideLine(name, pack, head, wholeLine = say.patchedFor) {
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
export function isTheModsFile(file) {
    return MODS_FILE_NAME.test(file.name) && file.size < planEndBytes;
}
