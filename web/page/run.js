// The run and what the Play buttons act on: the choice the player made
// last, the run in progress, the side asked for during it and the button
// pressed last. A choice carries its own patch and its own read-back, so
// the run knows no route and any route can be run.

import { PACK, SIDES, say } from './words.js';
import {
    chooseFolderButton,
    focusOnward,
    offerDeletion,
    packInput,
    playButtons,
    playHasFocus,
    queued,
    show,
    shownLines,
} from './view.js';

// What the Play buttons use: the folder or the two files, whichever the
// player chose last.
export let chosen = null;
// While a run goes on, what settles when it ends; and the side asked for
// during it, which runs after it.
export let runEnded = null;
let pendingSide = null;
// From the start of a new choice until it is shown, the page can't name
// the pack a press would write: the choice before is gone, and the new one
// not yet read.
let choiceUnderWay = false;

// The side asked for during a run, which runs after it: said apart from
// the run's line, which stays, so that it is announced at once, and marked
// on its button.
function queue(key) {
    pendingSide = key;
    queued.textContent = key === null ? '' : say.then(SIDES[key]);
    for (const button of playButtons) {
        button.classList.toggle('queued', button.id === key);
    }
}

// The lines the last run ended with, as shown and as said beside a later
// choice's lines, where a route names what they are about.
let lastRun = { lines: [], named: [] };

// Every choice starts here. One made during a run takes effect after it,
// on the files as the run left them. It drops a side asked for meanwhile,
// at once, and its lines follow the run's, which stay: returns those,
// naming what they are about.
export async function afterTheRun() {
    choiceUnderWay = true;
    if (runEnded === null) {
        return [];
    }
    queue(null);
    while (runEnded !== null) {
        await runEnded;
    }
    const shown = shownLines();
    const same = shown.length === lastRun.lines.length && shown.every((line, i) => line === lastRun.lines[i]);
    return same ? lastRun.named : shown;
}

export function choose(what, lines) {
    chosen = what;
    choiceUnderWay = false;
    queue(null);
    const hadFocus = playHasFocus();
    for (const button of playButtons) {
        button.disabled = chosen === null;
    }
    show(lines);
    offerDeletion(chosen);
    // A disabled button can't keep the focus: on to choosing again.
    if (hadFocus) {
        focusOnward([chooseFolderButton, packInput]);
    }
}

// What the Play buttons patch, as the lines name it; null for nothing.
export function chosenName() {
    if (chosen === null) {
        return null;
    }
    return chosen.folder
        ? say.theFolder(chosen.folder.name)
        : say.theFiles(chosen.pack.file.name, chosen.sideFile.file.name);
}

// The lines of a picker, a prompt or a drop that ended with no new choice,
// which keeps the choice as it was: said under what the status says of
// that choice, in place of such lines said before, and naming what the
// Play buttons still patch, so that no press writes what no line names.
const keptLines = new Set();

export function keepChoice(lines, named = true) {
    const kept = chosenName();
    const said = named && kept !== null ? [...lines, say.stillPatches(kept)] : lines;
    for (const line of said) {
        keptLines.add(line);
    }
    show([...shownLines().filter((line) => !keptLines.has(line)), ...said]);
}

// No new folder came of a picker or a drop: the browser ends either alike
// for a cancel, a refusal to let the page see the folder, and its own
// refusal of a system's folder.
export function keepChoiceNoFolder() {
    const kept = chosenName();
    keepChoice([kept === null ? say.noFolderChosen : say.noNewFolder(kept), say.noFolderWaysOn], false);
}

// The Play button pressed last, where the focus goes back to.
export let lastPressed = null;

async function run(key) {
    const what = chosen;
    // `superseded`: whether a side was asked for since, which a run that
    // has not begun to write may give way to.
    const progress = { name: PACK, side: SIDES[key], openTried: false, written: false, superseded: () => pendingSide !== null };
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
        lines = [say.reported(progress.name, error?.name ?? 'an error'), await what.readBack(progress)];
    } finally {
        for (const button of playButtons) {
            button.classList.remove('running', 'writing');
        }
        runEnded = null;
        ended();
    }
    show(lines);
    lastRun = { lines, named: what.nameLines?.(lines) ?? lines };
    if (what === chosen) {
        offerDeletion(what);
    }
    const next = pendingSide;
    queue(null);
    if (next !== null && chosen !== null) {
        await run(next);
    }
}

// The buttons stay enabled during a run, so that the keyboard's focus
// stays where the player left it; a click then is kept for after it.
export function press(button) {
    if (chosen === null) {
        return;
    }
    if (choiceUnderWay) {
        queued.textContent = say.notKept;
        return;
    }
    lastPressed = button;
    if (runEnded !== null) {
        queue(button.id);
        return;
    }
    run(button.id);
}
