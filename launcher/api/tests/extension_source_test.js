// Runs the page script (as the browser layer binds it) in node's JavaScript engine with a
// recording native api_call, and checks the call protocol the page relies on.
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const vm = require('node:vm');

const source = execFileSync(process.argv[2], { encoding: 'utf8' });

function load() {
  const calls = [];
  const errors = [];
  const native = {
    throwNext: null,
    api_call(...args) {
      calls.push(args);
      if (native.throwNext) {
        const text = native.throwNext;
        native.throwNext = null;
        throw new Error(text);
      }
    },
  };
  const context = vm.createContext({
    console: { log() {}, error: (...a) => errors.push(a) },
    __kelvor_native: native,
  });
  vm.runInContext(source, context, { filename: 'launcher-extension.js' });
  vm.runInContext('delete globalThis.__kelvor_native', context);
  const builtin = (name) => vm.runInContext(name, context);
  return { context, calls, errors, native, builtin, launcher: context.launcher };
}

async function main() {
  const page = load();
  const { launcher, calls, context, builtin } = page;

  // api_call stays private to the script.
  assert.equal(vm.runInContext('typeof api_call', context), 'undefined');
  assert.equal(vm.runInContext('typeof __kelvor_native', context), 'undefined');
  assert.match(launcher.revision, /^[0-9a-f]{8}$/);

  // Promise wrappers register the call and pass name, id and arguments; ids start at 0.
  const p0 = launcher.test.echo_sync('a');
  const p1 = launcher.test.error_async('b');
  const p2 = launcher.test.echo_async();  // a missing argument is passed as undefined
  assert.ok(p0 instanceof builtin('Promise'));
  assert.deepEqual(calls.slice(0, 3), [['test.echo_sync', 0, 'a'], ['test.error_async', 1, 'b'],
                                        ['test.echo_async', 2, undefined]]);
  assert.equal(calls[2].length, 3);

  // _end_call settles them: result fulfils, an error text rejects, an empty one fulfils.
  launcher._end_call(1, undefined, 'file.open:system:2');
  launcher._end_call(0, 'a', undefined);
  launcher._end_call(2, undefined, '');
  assert.equal(await p0, 'a');
  await assert.rejects(p1, (e) => e instanceof builtin('Error') && e.message === 'file.open:system:2');
  assert.equal(await p2, undefined);

  // An unknown id only logs.
  launcher._end_call(0, 'again', undefined);
  assert.deepEqual(page.errors, [['launcher._end_call with unknown id', 0]]);

  // Noresult wrappers pass -1 and return a resolved promise.
  calls.length = 0;
  const r = launcher.test.alert_noresult('hi');
  const b = launcher.test.bug1();
  assert.deepEqual(calls, [['test.alert_noresult', -1, 'hi'], ['test.bug1', -1]]);
  assert.ok(r instanceof builtin('Promise'));
  assert.equal(await r, undefined);
  assert.equal(await b, undefined);

  // A refused native call rejects a promise wrapper and throws from a noresult wrapper.
  page.native.throwNext = 'invalid number of arguments';
  await assert.rejects(launcher.test.echo_sync('x'), /invalid number of arguments/);
  page.native.throwNext = 'Unknown API function';
  assert.throws(() => launcher.test.error_noresult('x'), /Unknown API function/);
  assert.equal(launcher._call_id, 4);  // the refused call's id stays used

  // Documentation properties.
  assert.equal(launcher.test.echo_sync.help, '');
  assert.equal(launcher.test.echo_sync.proto, 'launcher.test.echo_sync(str)');
  assert.equal(launcher.test.bug1.proto, 'launcher.test.bug1()');
  for (const obj of ['wnd', 'file', 'torrent', 'patch', 'test', 'cli']) {
    assert.equal(typeof launcher[obj], 'object', obj);
  }

  // A new page starts again at id 0.
  const fresh = load();
  fresh.launcher.test.echo_sync('z');
  assert.deepEqual(fresh.calls, [['test.echo_sync', 0, 'z']]);
  console.log('extension source: ok');
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
