// The module, which holds the patch plan and the side file's rule: what
// goes where in the pack comes from there alone. This module starts it
// from the bytes it is given and asks it for the stretches of a side; it
// knows nothing of the page, so it loads wherever the module's bytes do.

// The module's exports once started; null until then, or if it can't start.
export let plan = null;
export let planEndBytes = 0;
export let sideFileUsedBytes = 0;

export async function startPlan(bytes) {
    const { instance } = await WebAssembly.instantiate(bytes, {});
    instance.exports._initialize();
    plan = instance.exports;
    planEndBytes = plan.sidepatch_plan_end_bytes() >>> 0;
    sideFileUsedBytes = plan.sidepatch_side_file_used_bytes() >>> 0;
}

// Copies `length` bytes of the module's memory from `from`.
function moduleBytes(from, length) {
    return new Uint8Array(plan.memory.buffer).slice(from, from + length);
}

// The stretches to write for a side: offset and bytes, in file order, from
// the first bytes of the side file by the console tool's own rule.
export function stretchesFor(romans, head) {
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
