// The page's modules that know no document, run in Node with no browser:
// the plan, the pack and the leftover copies' names. The plan runs on the
// module the built page holds, so these are the bytes that ship.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { before, describe, test } from 'node:test';

import {
    CHOOSE_AGAIN,
    COPIES_IN_USE,
    LEFTOVERS,
    NOT_PATCHED,
    PLAN_END_BYTES,
    TOO_SHORT,
    assertSameBytes,
    originalPack,
    pagePath,
    patched,
    sideFile,
} from './support.mjs';

import { planEndBytes, sideFileUsedBytes, startPlan, stretchesFor } from '../../web/page/plan.js';
import { isTheModsFile, sideFileHead, sideLine } from '../../web/page/pack.js';

// The leftovers ask the browser's Web Locks whether another tab writes
// through a copy, and load beside the tabs' channel: a stand-in window with
// no channel, and locks whose held list ({ name, mode }) a test sets.
const heldLocks = [];
Object.defineProperty(globalThis, 'window', { value: {}, configurable: true });
Object.defineProperty(globalThis, 'navigator', {
    value: { locks: { query: async () => ({ held: [...heldLocks] }) } },
    configurable: true,
});
const { leftoverLines } = await import('../../web/page/leftovers.js');

// Each side by the flag the plan takes for it.
const ROMANS = { gauls: false, romans: true };

before(async () => {
    const page = fs.readFileSync(pagePath, 'utf8');
    const module = /<script type="application\/wasm" id="module">([^<]*)<\/script>/.exec(page);
    assert.ok(module, `${pagePath} holds no #module`);
    await startPlan(Buffer.from(module[1].trim(), 'base64'));
});

const head = () => sideFileHead(new Blob([sideFile]));

function applied(pack, stretches) {
    const bytes = Buffer.from(pack);
    for (const { offset, bytes: written } of stretches) {
        bytes.set(written, offset);
    }
    return bytes;
}

describe('the plan on the shipped module', () => {
    test('reads the first bytes of the side file, and lands within the demo pack', () => {
        assert.equal(planEndBytes, PLAN_END_BYTES);
        assert.equal(sideFileUsedBytes, 2_374 + 2 + 3_124);
    });

    for (const [side, romans] of Object.entries(ROMANS)) {
        test(`its stretches for the ${side}, written into the stand-in pack, make the tool's pack`, async () => {
            const written = applied(originalPack, stretchesFor(romans, await head()));
            assertSameBytes(written, patched[side], `the pack for the ${side}`);
        });
    }

    test('gives the same span for either side, in file order, ending where the plan ends', async () => {
        const spans = Object.values(ROMANS).map(async (romans) =>
            stretchesFor(romans, await head()).map(({ offset, bytes }) => [offset, bytes.length]),
        );
        const [gauls, romans] = await Promise.all(spans);
        assert.deepEqual(gauls, romans);
        gauls.slice(1).forEach(([offset], i) => {
            assert.ok(offset >= gauls[i][0] + gauls[i][1], `stretch ${i + 1} starts before the one before it ends`);
        });
        const [lastOffset, lastLength] = gauls.at(-1);
        assert.equal(lastOffset + lastLength, PLAN_END_BYTES);
    });
});

describe('the side line', () => {
    const PATCHED_FOR = (side) => `dpack_0.pak is patched to play as the ${side}.`;
    const PARTLY = (side) => `dpack_0.pak is only partly patched for the ${side}: pick a side to make it whole.`;
    // A pack patched up to `end`, the demo's own from there on.
    const patchedUpTo = (side, end) => Buffer.concat([patched[side].subarray(0, end), originalPack.subarray(end)]);
    // A run writes in file order, the roster first; cut short after it,
    // the demo's bytes start at the units.
    const UNITS_OFFSET = 10_382_305;
    const otherSideFile = Buffer.from(sideFile);
    otherSideFile[0] ^= 1;
    const cases = [
        { name: "the demo's own roster", pack: () => originalPack, line: NOT_PATCHED },
        { name: "the Gauls' pack", pack: () => patched.gauls, line: PATCHED_FOR('Gauls') },
        { name: "the Romans' pack", pack: () => patched.romans, line: PATCHED_FOR('Romans') },
        {
            name: "the Gauls' roster alone, as a run cut short leaves it",
            pack: () => patchedUpTo('gauls', UNITS_OFFSET),
            line: PARTLY('Gauls'),
        },
        { name: "the Romans' roster alone", pack: () => patchedUpTo('romans', UNITS_OFFSET), line: PARTLY('Romans') },
        {
            name: "the Romans' pack but for its last byte",
            pack: () => patchedUpTo('romans', PLAN_END_BYTES - 1),
            line: PARTLY('Romans'),
        },
        {
            name: "the Romans' pack, judged with another side file",
            pack: () => patched.romans,
            sideFile: otherSideFile,
            line: PARTLY('Romans'),
        },
        {
            name: 'a pack one byte short of the plan',
            pack: () => patched.gauls.subarray(0, PLAN_END_BYTES - 1),
            line: TOO_SHORT('dpack_0.pak'),
        },
        {
            name: 'a pack that ends where the plan does',
            pack: () => patched.gauls.subarray(0, PLAN_END_BYTES),
            line: PATCHED_FOR('Gauls'),
        },
    ];
    for (const { name, pack, sideFile: side = sideFile, line } of cases) {
        test(name, async () => {
            const sideHead = await sideFileHead(new Blob([side]));
            assert.equal(await sideLine('dpack_0.pak', new Blob([pack()]), sideHead), line);
        });
    }

    test('words a whole side by the line it is given', async () => {
        const nowPlays = (name, side) => `${name} now plays as the ${side}.`;
        const line = await sideLine('dpack_0.pak', new Blob([patched.romans]), await head(), nowPlays);
        assert.equal(line, 'dpack_0.pak now plays as the Romans.');
    });

    test('a pack that can no longer be read is to be chosen again', async () => {
        const gone = {
            size: originalPack.length,
            slice: () => ({ arrayBuffer: () => Promise.reject(new DOMException('gone', 'NotFoundError')) }),
        };
        assert.equal(await sideLine('dpack_0.pak', gone, await head()), CHOOSE_AGAIN('dpack_0.pak'));
    });

    test('a pack cut short since it was chosen is to be chosen again', async () => {
        const shorter = new Blob([originalPack.subarray(0, PLAN_END_BYTES - 1)]);
        const cut = { size: originalPack.length, slice: (from, to) => shorter.slice(from, to) };
        assert.equal(await sideLine('dpack_0.pak', cut, await head()), CHOOSE_AGAIN('dpack_0.pak'));
    });
});

describe("the mod's file", () => {
    const cases = [
        ['ustr.txt', 5_500, true],
        ['USTR.TXT', 5_500, true],
        ['ustr (1).txt', 5_500, true],
        ['ustr(12).txt', 5_500, true],
        ['ustr-1.txt', 5_500, true],
        ['ustr.txt', PLAN_END_BYTES - 1, true],
        ['ustr.txt', PLAN_END_BYTES, false],
        ['ustr.txt', originalPack.length, false],
        ['dpack_0.pak', 5_500, false],
        ['ustr.txt.bak', 5_500, false],
        ['my ustr.txt', 5_500, false],
        ['ustr_1.txt', 5_500, false],
        ['ustr ().txt', 5_500, false],
        ['ustr-.txt', 5_500, false],
    ];
    for (const [name, size, taken] of cases) {
        test(`${name} of ${size} bytes is ${taken ? '' : 'not '}taken as the mod's file`, () => {
            assert.equal(isTheModsFile({ name, size }), taken);
        });
    }
});

describe('leftover copies', () => {
    const MIB = 1 << 20;
    const file = (bytes) => ({ kind: 'file', getFile: async () => ({ size: bytes }) });
    const folderOf = (entries, name = 'demo') => ({
        name,
        async *entries() {
            yield* Object.entries(entries);
        },
    });
    const demo = {
        'dpack_0.pak': file(originalPack.length),
        'ustr.txt': file(sideFile.length),
        'dpack_0.pak.crswap': file(MIB),
        'dpack_0.pak.2.crswap': file(2 * MIB),
        'dpack_0.pak.10.crswap': file(MIB / 2),
        'dpack_0.pak.3.crswap': { kind: 'directory' },
        'notes.crswap': file(10),
        'ustr.txt.crswap': file(10),
        'dpack_0.pak.crswap.old': file(10),
        'dpack_0.pak.x.crswap': file(10),
        'dpack_0.pak.crswap~': file(10),
    };

    test('are the swap copies of the pack alone, named in order with their size', async () => {
        const what = { folder: folderOf(demo) };
        assert.deepEqual(await leftoverLines(what), [
            LEFTOVERS(['dpack_0.pak.10.crswap', 'dpack_0.pak.2.crswap', 'dpack_0.pak.crswap'], '3.5 MB'),
        ]);
        assert.deepEqual(what.leftovers, [
            { name: 'dpack_0.pak.10.crswap', bytes: MIB / 2 },
            { name: 'dpack_0.pak.2.crswap', bytes: 2 * MIB },
            { name: 'dpack_0.pak.crswap', bytes: MIB },
        ]);
    });

    test('one copy is named alone', async () => {
        const what = { folder: folderOf({ 'dpack_0.pak': file(10), 'dpack_0.pak.crswap': file(3 * 2 ** 30) }) };
        assert.deepEqual(await leftoverLines(what), [LEFTOVERS(['dpack_0.pak.crswap'], '3.0 GB')]);
        assert.deepEqual(what.leftovers, [{ name: 'dpack_0.pak.crswap', bytes: 3 * 2 ** 30 }]);
    });

    // An older page's run holds the pack's lock alone; this page's holds it
    // shared, beside one of its tab's own, and with no channel to ask that
    // tab whose folder it writes, the copies count as in use.
    const writers = [
        ["an older page's run", [{ name: 'sidepatch demo/dpack_0.pak', mode: 'exclusive' }]],
        [
            "this page's run in another tab",
            [
                { name: 'sidepatch demo/dpack_0.pak', mode: 'shared' },
                { name: 'sidepatch demo/dpack_0.pak 1234', mode: 'exclusive' },
            ],
        ],
    ];
    for (const [writer, locks] of writers) {
        test(`are no leftovers while ${writer} writes the pack through them`, async (t) => {
            heldLocks.push(...locks);
            t.after(() => heldLocks.splice(0));
            const what = { folder: folderOf(demo) };
            assert.deepEqual(await leftoverLines(what), [
                COPIES_IN_USE(['dpack_0.pak.10.crswap', 'dpack_0.pak.2.crswap', 'dpack_0.pak.crswap']),
            ]);
            assert.deepEqual(what.leftovers, []);
        });
    }

    test("another folder's lock leaves them leftovers", async (t) => {
        heldLocks.push({ name: 'sidepatch other/dpack_0.pak', mode: 'exclusive' });
        t.after(() => heldLocks.splice(0));
        const what = { folder: folderOf(demo) };
        assert.equal((await leftoverLines(what)).length, 1);
        assert.equal(what.leftovers.length, 3);
    });

    test('none, and none in a folder that can no longer be listed, give no line', async () => {
        const unlisted = {
            name: 'demo',
            entries() {
                const next = () => Promise.reject(new DOMException('gone', 'NotFoundError'));
                return { [Symbol.asyncIterator]: () => ({ next }) };
            },
        };
        for (const folder of [folderOf({ 'dpack_0.pak': file(10), 'ustr.txt': file(10) }), folderOf({}), unlisted]) {
            const what = { folder, leftovers: [{ name: 'dpack_0.pak.crswap', bytes: 1 }] };
            assert.deepEqual(await leftoverLines(what), []);
            assert.deepEqual(what.leftovers, []);
        }
    });
});
