// The folder the page remembers between visits, so that a player can use
// it again with one click: its handle in the page's IndexedDB, under the
// names it has always had, so that a folder remembered before stays.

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
export const rememberFolder = (folder) =>
    canRemember ? inFolderStore('readwrite', (store) => store.put(folder, 'demo')).catch(() => {}) : null;
export const forgetFolder = () =>
    canRemember ? inFolderStore('readwrite', (store) => store.delete('demo')).catch(() => {}) : null;
export const rememberedFolder = () =>
    canRemember ? inFolderStore('readonly', (store) => store.get('demo')).catch(() => undefined) : undefined;
