// What the page's tabs tell one another about a pack: Web Locks held while
// a run writes it, and a message on a channel when a run ends. The lock and
// the message are named for the folder's name, as they always were, so
// that tabs of an older page hear this one; as two folders may share a
// name, a tab that writes also answers, for the folder it writes, whether
// it is the one another tab asks about.

import { PACK } from './words.js';

// Each tab of the page tells the others when a run on a pack ends.
export const tabs = 'BroadcastChannel' in window ? new BroadcastChannel('sidepatch') : null;

export const packLock = (folder) => `sidepatch ${folder.name}/${PACK}`;

// Every run holds, for as long as it writes, the lock named for its pack,
// shared among folders of that name, and one of its own tab's beside it,
// which the others find to ask whose folder it is. A tab of an older page
// holds the pack's lock alone, and not shared. A browser without locks
// goes without: each tab sees only the refusal.
const thisTab = crypto.getRandomValues(new Uint32Array(2)).join('');
const tabLock = (name, tab) => `${name} ${tab}`;
// Whom this tab's run is of: the lock's name from its start, the folder
// once it may write.
let running = null;
let questions = 0;

// Takes a lock and keeps it until the function it resolves to is called;
// resolves to null where the lock is not to be had at once.
function holdLock(name, options) {
    return new Promise((resolve, reject) => {
        navigator.locks
            .request(name, options, (lock) => (lock ? new Promise((release) => resolve(release)) : resolve(null)))
            .catch(reject);
    });
}

export function withPackLock(folder, work) {
    if (!navigator.locks) {
        return work(true);
    }
    const name = packLock(folder);
    return navigator.locks.request(tabLock(name, thisTab), async () => {
        running = { name, folder: null };
        try {
            // One tab at a time looks and then takes, so that two tabs on
            // one folder never both write.
            const looked = await holdLock(`${name}?`, {});
            let shared = null;
            try {
                if (!(await writtenElsewhere(folder))) {
                    shared = await holdLock(name, { mode: 'shared', ifAvailable: true });
                }
                running.folder = shared ? folder : null;
            } finally {
                looked();
            }
            try {
                return await work(shared !== null);
            } finally {
                shared?.();
            }
        } finally {
            running = null;
        }
    });
}

// Whether another tab of the page writes this very folder's pack now.
async function writtenElsewhere(folder) {
    const name = packLock(folder);
    const { held } = await navigator.locks.query();
    // An older page's run can't be asked which folder it writes.
    if (held.some((lock) => lock.name === name && lock.mode === 'exclusive')) {
        return true;
    }
    const others = held
        .map((lock) => lock.name)
        .filter((lockName) => lockName.startsWith(`${name} `) && lockName !== tabLock(name, thisTab));
    if (others.length === 0) {
        return false;
    }
    if (!tabs) {
        return true;
    }
    questions += 1;
    const question = `${thisTab} ${questions}`;
    const answers = others.map((lockName) => answerOf(lockName, question));
    tabs.postMessage({ asks: name, folder, question });
    return (await Promise.all(answers)).includes(true);
}

// The answer of the tab that holds `lockName`, or no as soon as it lets the
// lock go: its run is over then, or its tab closed.
function answerOf(lockName, question) {
    const tab = lockName.slice(lockName.lastIndexOf(' ') + 1);
    const released = new AbortController();
    return new Promise((resolve) => {
        const heard = ({ data }) => {
            if (data?.answers === question && data.tab === tab) {
                end(data.same === true);
            }
        };
        const end = (same) => {
            tabs.removeEventListener('message', heard);
            released.abort();
            resolve(same);
        };
        tabs.addEventListener('message', heard);
        navigator.locks.request(lockName, { signal: released.signal }, () => end(false)).catch(() => {});
    });
}

// Another tab asks whether this one writes its folder.
export async function answerTabs(data) {
    const run = running;
    if (typeof data?.asks !== 'string' || run?.name !== data.asks) {
        return;
    }
    const same = run.folder !== null && (await run.folder.isSameEntry(data.folder).catch(() => false));
    tabs.postMessage({ answers: data.question, tab: thisTab, same });
}

export const lockedElsewhere = (folder) => (navigator.locks ? writtenElsewhere(folder) : false);
