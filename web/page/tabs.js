// What the page's tabs tell one another about a pack: a Web Lock held
// while a run writes it, and a message on a channel when a run ends. Their
// names stay as they are, so that tabs of an older page hear this one.

import { PACK } from './words.js';

// Each tab of the page tells the others when a run on a pack ends.
export const tabs = 'BroadcastChannel' in window ? new BroadcastChannel('sidepatch') : null;

// Every run holds a lock named for its pack for as long as it writes, so
// that the page's tabs tell one another from a pack nobody may write. A
// browser without locks goes without: each tab sees only the refusal.
export const packLock = (folder) => `sidepatch ${folder.name}/${PACK}`;

export function withPackLock(folder, work) {
    return navigator.locks
        ? navigator.locks.request(packLock(folder), { ifAvailable: true }, (lock) => work(lock !== null))
        : work(true);
}

export async function lockedElsewhere(folder) {
    if (!navigator.locks) {
        return false;
    }
    const { held } = await navigator.locks.query();
    return held.some((lock) => lock.name === packLock(folder));
}
