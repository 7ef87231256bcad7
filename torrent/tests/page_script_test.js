// The torrent section of the page script in node: the default alert handler and the deprecated
// launcher.torrent.add, against fake launcher.torrent calls.
//   node page_script_test.js SECTION_FILE
'use strict';
const fs = require('fs');
const assert = require('assert');

const section = fs.readFileSync(process.argv[2], 'utf8');
const errors = [];
const window = {
    setInterval: (f) => setInterval(f, 1),  // ticks at once instead of every second
    clearInterval: (t) => clearInterval(t),
};
const console_ = {error: (m) => errors.push(m)};
const launcher = {torrent: {}};
new Function('launcher', 'window', 'console', section)(launcher, window, console_);

function fakes({start = null, statuses = []}) {
    const calls = [];
    const t = launcher.torrent;
    t.session_start = (...a) => { calls.push(['session_start', ...a]); return start ? Promise.reject(start) : Promise.resolve(); };
    t.session_stop = () => { calls.push(['session_stop']); return Promise.resolve(); };
    t.add_url = (...a) => { calls.push(['add_url', ...a]); return Promise.resolve(); };
    t.add_file = (...a) => { calls.push(['add_file', ...a]); return Promise.resolve(); };
    let i = 0;
    t.get_status = () => Promise.resolve(statuses[Math.min(i++, statuses.length - 1)] || {});
    const progress = [];
    window.on_torrentProgress = (s) => progress.push(s);
    return {calls, progress};
}

(async () => {
    assert.strictEqual(launcher.torrent.on_alert.proto, 'launcher.torrent.on_alert(category, type, message, data)');
    assert.strictEqual(launcher.torrent.on_alert.help, 'Callback. Will be called on torrent alerts.');
    assert.strictEqual(launcher.torrent.add.proto, 'launcher.torrent.add(urlOrFile)');
    assert.strictEqual(launcher.torrent.add.help, '[DEPRECATED]');

    // Only alerts of the error category (bit 0) are logged, as their message.
    launcher.torrent.on_alert(65, 'torrent_error_alert', 'disk full', {});
    launcher.torrent.on_alert(64, 'state_changed_alert', 'state', {});
    assert.deepStrictEqual(errors, ['disk full']);

    // Finished: fulfilled, session stopped, progress reported on every tick.
    let f = fakes({statuses: [{progress: 0.5}, {finished: true, progress: 1}]});
    assert.strictEqual(await launcher.torrent.add('http://host/game.torrent'), undefined);
    assert.deepStrictEqual(f.calls.slice(0, 2), [['session_start', 3, 1], ['add_url', 'http://host/game.torrent', '']]);
    assert.deepStrictEqual(f.calls[f.calls.length - 1], ['session_stop']);
    assert.ok(f.progress.length >= 2 && f.progress[f.progress.length - 1].finished);

    // Anything but a lower-case "http://" start is a file name.
    for (const name of ['https://host/game.torrent', 'HTTP://host/game.torrent', 'game.torrent']) {
        f = fakes({statuses: [{finished: true}]});
        await launcher.torrent.add(name);
        assert.deepStrictEqual(f.calls[1], ['add_file', name, '']);
    }

    // An engine error in the status rejects with its text.
    f = fakes({statuses: [{error: true, error_text: 'disk full'}]});
    await assert.rejects(launcher.torrent.add('game.torrent'), (e) => e instanceof Error && e.message === 'disk full');
    assert.deepStrictEqual(f.calls[f.calls.length - 1], ['session_stop']);

    // A failing session_start rejects with its error.
    f = fakes({start: new Error('torrents are disabled'), statuses: [{}]});
    await assert.rejects(launcher.torrent.add('game.torrent'), /torrents are disabled/);
    console.log('ok');
})().catch((e) => { console.log(e); process.exit(1); });
