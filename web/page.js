// The page's main, which only wires: the first state, the checks that the
// page runs in a tab of its own and can run its module, then the controls.
// What each control does lives in web/page/, one module for each concern.

import { say } from './page/words.js';
import { plan, startPlan } from './page/plan.js';
import {
    chooseFolderButton,
    deleteLeftoversButton,
    dropHint,
    filesHeading,
    filesRoute,
    firstState,
    folderRoute,
    forgetButton,
    inPlaceElsewhere,
    packInput,
    playButtons,
    refusedDropHint,
    show,
    sideFileInput,
    sidesSection,
} from './page/view.js';
import { answerTabs, tabs } from './page/tabs.js';
import { rememberedFolder } from './page/remembered.js';
import { press, runEnded } from './page/run.js';
import { chooseFolder, deleteLeftovers, forgetOffered, offerAgain, packWrittenElsewhere } from './page/choose-folder.js';
import { chooseFiles } from './page/choose-files.js';
import { dropped } from './page/drop.js';

firstState();

if (window.top !== window.self) {
    show([say.inFrame]);
} else if (typeof WebAssembly !== 'object') {
    show([say.noWasm]);
} else {
    try {
        const moduleText = document.getElementById('module').textContent.trim();
        await startPlan(Uint8Array.from(atob(moduleText), (c) => c.charCodeAt(0)));
    } catch {
        show([say.noWasm]);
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
        // Chromium reads a dropped folder that it won't hand over only in a
        // page from a web address: from a file, it refuses the read too.
        refusedDropHint.hidden = location.protocol === 'file:';
        chooseFolderButton.addEventListener('click', chooseFolder);
        forgetButton.addEventListener('click', forgetOffered);
        deleteLeftoversButton.addEventListener('click', deleteLeftovers);
    } else {
        // No browser offers the picker to a page it does not trust, and of
        // those without it there, only Chromium's engines, which keep a
        // drop's handles on their items even then, offer it where they do.
        const untrusted = !window.isSecureContext && 'getAsFileSystemHandle' in DataTransferItem.prototype;
        inPlaceElsewhere.textContent = untrusted ? say.notTrusted : say.inPlaceElsewhere;
        inPlaceElsewhere.hidden = false;
    }
    for (const button of playButtons) {
        button.addEventListener('click', () => press(button));
    }
    tabs?.addEventListener('message', ({ data }) => {
        answerTabs(data);
        packWrittenElsewhere(data);
    });
    // Anything dragged over the page can be dropped anywhere on it. Both
    // dragenter and dragover take the drag: Chromium takes the answer to
    // dragenter for the point where the pointer crossed into an element,
    // and a drag from the desktop on X11 gets no dragover at a point it
    // rests on, so one let go just past an element's edge would go to the
    // browser, which opens the files itself.
    for (const type of ['dragenter', 'dragover']) {
        document.addEventListener(type, (event) => {
            event.preventDefault();
            dropHint.hidden = false;
        });
    }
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
    // A drag that ended anywhere else leaves no hint: the pointer moves
    // over the page again only once no drag goes on.
    document.addEventListener('pointermove', () => {
        dropHint.hidden = true;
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
