// The Browser page's measurements, run inside the page (the body of an async function, the same
// text in Chromium and in the real WebKitGTK window). bench/ui_browser_folder.mjs puts the folder
// of many entries in place of BIG_FOLDER and the number of rounds in place of ROUNDS;
// bench/ui_browser_trace.mjs runs its opening and its two frame runs on their own.
//
// It opens the folder from the left pane (a double-click on its row) ROUNDS times and goes back up
// with Backspace in between; each time it notes the page's mark "list_directory answered" and the
// first frame painted after the folder's first row is in the page. Then, with the folder open,
// it records frame intervals while the list scrolls 16,000 px in four seconds and while Down is
// held for four seconds (a key every 33 ms, as a keyboard repeats). Last come two controls, timed
// the same way in the same page: four seconds with nothing moving, and a static copy of the drawn
// rows scrolled in the list's place (the same look, no script, no rows made while it scrolls).
// What these two drop is the floor the machine and the engine set, not the page's doing.
const BIG = BIG_FOLDER;
const rounds = ROUNDS;
const pane = () => document.querySelector('[data-testid=left-pane]');
const rowOf = (path) => [...pane().querySelectorAll('button[role=option]')].find((b) => b.dataset.path === path);
const inBig = () => [...pane().querySelectorAll('button[role=option]')].some((b) => b.dataset.path.startsWith(BIG + '/'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const wait = async (test, what, ms = 60000) => {
  const end = performance.now() + ms;
  while (!test()) {
    if (performance.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(20);
  }
};
// The moment the next frame was painted: a task queued from requestAnimationFrame runs after it.
const afterFrame = () =>
  new Promise((resolve) =>
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => resolve(performance.now());
      ch.port2.postMessage(0);
    })
  );
const key = (k) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));

let answered = -1;
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) if (e.name === 'list_directory answered') answered = e.startTime;
}).observe({ type: 'mark' });

async function openBig() {
  await wait(() => pane() && rowOf(BIG), 'the folder row');
  answered = -1;
  const drawn = new Promise((resolve) => {
    const watch = new MutationObserver(() => {
      if (!inBig()) return;
      watch.disconnect();
      resolve(performance.now());
    });
    watch.observe(pane(), { childList: true, subtree: true });
  });
  const asked = performance.now();
  rowOf(BIG).dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  const seen = await drawn;
  const painted = await afterFrame();
  await wait(() => answered >= 0, 'the answer mark', 5000);
  return { total: painted - asked, answerToRows: painted - answered, answerToDom: seen - answered };
}

const opens = [];
for (let i = 0; i < rounds; i++) {
  opens.push(await openBig());
  key('Backspace');
  await wait(() => !inBig() && rowOf(BIG), 'the way back up');
  await sleep(200);
}
await openBig();
const count = pane().querySelectorAll('button[role=option]').length;
const footer = document.querySelector('[data-testid=left-footer]').textContent.replace(/\s+/g, ' ').trim();
await sleep(300);

async function sampled(drive) {
  const intervals = [];
  let last = -1;
  let on = true;
  const step = (now) => {
    // A frame asked for before the run ended and drawn after it belongs to what comes next (the
    // static copy's rows made after the idle run, the jump back to the top after the scroll).
    if (!on) return;
    if (last >= 0) intervals.push(now - last);
    last = now;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
  await drive();
  on = false;
  return intervals;
}

// Scrolls `target` 16,000 px (or as far as it goes) in four seconds, one step each frame.
const drive = (target) =>
  new Promise((resolve) => {
    const px = Math.min(target.scrollHeight - target.clientHeight, 16000);
    let start = -1;
    const step = (now) => {
      if (start < 0) start = now;
      const t = Math.min(1, (now - start) / 4000);
      target.scrollTop = px * t;
      if (t < 1) requestAnimationFrame(step);
      else resolve();
    };
    requestAnimationFrame(step);
  });

// Holds Down for four seconds: a key every 33 ms, as a keyboard repeats. Counts the presses.
let presses = 0;
async function holdDown() {
  const end = performance.now() + 4000;
  while (performance.now() < end) {
    key('ArrowDown');
    presses++;
    await sleep(33);
  }
}

// Four seconds with nothing moving.
const idle = () => sampled(() => sleep(4000));

// A static copy over the list: the drawn rows repeated down 17,000 px in a scroller of the same
// place and size, drawn once, scrolled as the list is; removed afterwards.
async function staticCopy(scroller) {
  const box = scroller.getBoundingClientRect();
  const copy = document.createElement('div');
  copy.style.cssText = `position:fixed;overflow:auto;z-index:50;background:inherit;left:${box.left}px;top:${box.top}px;width:${box.width}px;height:${box.height}px`;
  const drawn = [...scroller.querySelectorAll('button[role=option]')];
  for (let n = 0; n * 32 < 17000; n++) {
    const row = drawn[n % drawn.length].cloneNode(true);
    row.removeAttribute('role');
    row.style.position = 'relative';
    row.style.transform = 'none';
    row.style.width = '100%';
    copy.append(row);
  }
  scroller.closest('section').append(copy);
  await sleep(300);
  const intervals = await sampled(() => drive(copy));
  copy.remove();
  return intervals;
}

const scroller = document.querySelector('[data-testid=left-rows]');
const scroll = await sampled(() => drive(scroller));
scroller.scrollTop = 0;
await sleep(300);
const down = await sampled(holdDown);
const cursorRow = pane().querySelector('button.cursor');
const cursor = cursorRow?.dataset.path ?? '';
// The row the cursor is on (each row sits at its index times 32 px): one row down for each press.
const cursorAt = cursorRow ? Math.round(Number(/translateY\(([\d.]+)px\)/.exec(cursorRow.style.transform)?.[1] ?? NaN) / 32) : -1;
await sleep(300);
const still = await idle();
const copied = await staticCopy(scroller);
return { opens, count, footer, scroll, down, cursor, cursorAt, presses, idle: still, control: copied };
