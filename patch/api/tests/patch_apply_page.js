// A page for the patch API test: runs the page script in node's JavaScript engine and drives
// launcher.patch.apply through a series of runs. The test process is the browser side:
//   stdout  "CALL\t<name>\t<call id>[\t<argument>]" for every api_call,
//           "REPORT\t<status as JSON>" for every on_patchProgress call,
//           "DONE\t<apply's outcome>", "CHECK\t<fact>", then "EXIT";
//   stdin   one script per line (the browser's launcher._end_call texts), run in the page.
// argv: the page script, then the archive names of the runs.
'use strict';
const fs = require('node:fs');
const readline = require('node:readline');
const vm = require('node:vm');

const [scriptPath, threeItems, noItems] = process.argv.slice(2);
const say = (...fields) => process.stdout.write(fields.join('\t') + '\n');

const native = {
  api_call(name, id, ...args) {
    say('CALL', name, id, ...args);
  },
};
const context = vm.createContext({ console, __kelvor_native: native });
vm.runInContext('var window = globalThis;', context);
vm.runInContext(fs.readFileSync(scriptPath, 'utf8'), context, { filename: 'launcher-extension.js' });
vm.runInContext('delete globalThis.__kelvor_native', context);
const launcher = context.launcher;
const ErrorInPage = vm.runInContext('Error', context);

readline.createInterface({ input: process.stdin }).on('line', (line) => vm.runInContext(line, context));

function report(status) {
  const shown = {};
  for (const key of Object.keys(status)) {
    const value = status[key];
    shown[key] = value instanceof ErrorInPage ? 'Error: ' + value.message : value;
  }
  say('REPORT', JSON.stringify(shown));
}

// Settles one apply and waits until every call it made has been answered.
async function run(promise) {
  try {
    await promise;
    say('DONE', 'fulfilled');
  } catch (e) {
    say('DONE', 'rejected', e instanceof ErrorInPage ? e.message : String(e));
  }
  while (Object.keys(launcher._pending_calls).length > 0) await new Promise((r) => setTimeout(r, 2));
}

async function main() {
  say('CHECK', 'same function', launcher.applyPatch === launcher.patch.apply);
  say('CHECK', 'proto', launcher.applyPatch.proto);
  say('CHECK', 'help', launcher.applyPatch.help);
  say('CHECK', 'for_n hidden', typeof context.for_n);

  // Without a callback: the empty name returns before one is installed, a run installs one.
  say('RUN', 'empty name');
  await run(launcher.patch.apply(''));
  say('CHECK', 'callback', typeof context.on_patchProgress);
  say('RUN', 'no items');
  await run(launcher.patch.apply(noItems));
  say('CHECK', 'callback', typeof context.on_patchProgress);

  context.on_patchProgress = report;
  say('RUN', 'three items');
  await run(launcher.applyPatch(threeItems));
  say('RUN', 'missing archive');
  await run(launcher.patch.apply('missing.zip'));
  say('RUN', 'stopped at once');
  const stopped = launcher.patch.apply(threeItems);
  await run(Promise.all([stopped, launcher.patch.apply('')]));
  say('EXIT');
  process.exit(0);
}

main().catch((e) => {
  say('FAIL', String(e && e.stack));
  process.exit(1);
});
