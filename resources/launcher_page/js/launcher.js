// The launcher page's flow: the publisher's manifest, installing the game over BitTorrent,
// updating it with patch archives, repairing it, and starting it. script.js draws it.
//
// Files in the game folder (the launcher's root folder):
//   publisher.txt            the publisher's address; DEFAULT_PUBLISHER when there is none
//   launcher/manifest.json   the last good manifest, used at once and when the publisher is away
//   launcher/installed.txt   the installed version
//   launcher/work.txt        present while the files are not known to be that version:
//                            "update N K" (the archive from N, items before K applied) or
//                            "repair" (a check of every file is under way)
//   launcher/window.txt      the window's last position, "x,y"
//   launcher/game.resume     the torrent's resume data
//   launcher/patch-N.zip     the archive from version N to N+1, while it is applied
//
// The manifest, PUBLISHER/manifest.json, is a JSON object of at most 63 bytes (the file
// functions read no more):
//   v  the current version
//   b  the version the .torrent installs; archives bring it up to v
//   t  the .torrent's URL (default "game.torrent")
//   p  the archives' URL, "%v" standing for the version they update (default "patch-%v.zip")
//   c  the client's path, relative to the game folder, and its arguments
// Relative URLs are taken from the publisher's address.
//
// An update may be cut at any moment (the launcher killed, the disk full). Each archive is
// applied under a "work" record, so the next start continues it; an item whose base is not
// what the archive expects (its CRC differs, or it may already have been applied) leads to a
// repair: a full check of the torrent's files, then every archive again.
(function () {
  'use strict';
  var L = window.launcher;
  var DEFAULT_PUBLISHER = 'https://play.kelvor-pellion.example/publisher/';
  var FILES = {
    publisher: 'publisher.txt',
    manifest: 'launcher/manifest.json',
    manifestNew: 'launcher/manifest.new',
    installed: 'launcher/installed.txt',
    work: 'launcher/work.txt',
    window: 'launcher/window.txt',
    resume: 'launcher/game.resume'
  };
  var RESUME_FLAGS = 3;              // flush the disk cache first; keep the torrent's metadata
  var ALERT_MASK = 1 | 8 | 16 | 64;  // error, storage, tracker, status
  var MENU = ['Open', 'Play', '-', 'Quit'];
  var SHOW = { hide: 0, minimize: 6, restore: 9 };
  var MANIFEST_DEADLINE_MS = 15000;  // the whole manifest check, however the publisher answers
  var STALL_MS = 20000;              // no data for this long while downloading: no source
  var RESUME_EVERY_MS = 15000;       // resume data saved this often while downloading
  var START_MS = 8000;               // a started client that has not ended counts as running
  var ENDED_AT_ONCE_MS = 1000;       // a client that ends sooner could not start
  var RECORD_EVERY_MS = 500;         // the work record follows an archive this often
  var ITEMS_IN_FLIGHT = 1024;        // patch items posted ahead; the engine runs them in order
  var NAME_EVERY_MS = 200;           // an item's name is asked for the display this often
  var MAX_VERSION = 99999;
  // Kept in the session storage, which outlives the web process: a page shown again after its
  // web process ended finds the download paused as the player left it.
  var PAUSED_KEY = 'kelvor.paused';
  // The same for the clients started and not yet ended: an update waits for them. The launcher
  // gives a page shown again every end its page before did not see.
  var CLIENTS_KEY = 'kelvor.clients';
  // And a Quit the player chose ('now', or 'after-update' while an update runs): a page shown
  // again during it finishes it.
  var QUITTING_KEY = 'kelvor.quitting';

  // What the player reads: one sentence per cause; the raw error text goes to the details.
  var TEXT = {
    connect: 'The publisher cannot be reached.',
    timeout: 'The publisher does not answer.',
    httpError: 'The publisher answered with an error (HTTP %s).',
    badManifest: "The publisher's answer is not a valid game manifest.",
    cannotWrite: 'The launcher cannot write to the game folder.',
    diskFull: 'The disk is full: free some space to go on.',
    diskFullWaiting: 'The disk is full: the download goes on once some space is free.',
    noSource: 'No source of the game can be reached; the download goes on when one is.',
    torrentStopped: 'The download stopped.',
    archiveBad: 'The update from the publisher is damaged.',
    clientMissing: "The game's program is missing: repair the game.",
    clientEnded: 'The game closed as it started.',
    damaged: 'Some game files are damaged: repair the game.',
    unexpected: 'Something went wrong.'
  };
  // While the page is hidden nobody sees the progress: the status is asked for only this often,
  // to notice a failed download (its end arrives as an alert).
  var HIDDEN_POLL_MS = 5000;

  var LABELS = {
    starting: '…', retry: 'Retry', install: 'Install', downloading: 'Pause', paused: 'Resume',
    checking: '…', updating: '…', repair: 'Repair', ready: 'Play', playing: 'Playing…',
    quitting: '…'
  };
  var ENABLED = { retry: 1, install: 1, downloading: 1, paused: 1, repair: 1, ready: 1 };
  // Where the Game tab's verify-and-repair may start.
  var REPAIRABLE = { retry: 1, repair: 1, ready: 1 };

  var app = {
    phase: 'starting', status: '', detail: '', progress: null, error: false,
    publisher: DEFAULT_PUBLISHER, manifest: null, online: false, checkError: null, checking: false,
    installed: null, work: null, quickRun: false, clients: 0, exits: 0, hidden: false,
    session: false, torrentAdded: false, torrentMode: 'install', finishing: false,
    sawCheckingFiles: false, resumeRejected: false, resumeWaiters: [], pollTimer: null,
    lastData: 0, lastDone: -1, lastResumeSave: 0, torrentTrouble: null, troubleDone: 0,
    lastFileError: '', retry: null, polledAt: 0, repairedOnce: false, quitAfterUpdate: false,
    decideAfterPlay: false, manifestCheck: null,
    startTimer: null, startedAt: 0, notes: []
  };

  function noop() {}
  function note(text) {
    app.notes.push(text);
    console.log('launcher page: ' + text);
  }

  function label() {
    return LABELS[app.phase];
  }

  function draw() {
    var m = app.manifest;
    ui.draw({
      status: app.status, detail: app.detail, progress: app.progress, error: app.error,
      paused: app.phase === 'paused', label: label(), enabled: !!ENABLED[app.phase],
      repair: app.phase === 'repair',
      version: 'Installed: ' + (app.installed === null ? 'none' : app.installed) +
               '  ·  Available: ' + (m ? m.v : '?') + '  ·  Launcher ' + (L.revision || ''),
      facts: { installed: app.installed === null ? 'not yet' : 'version ' + app.installed,
               current: m ? 'version ' + m.v : 'unknown',
               publisher: app.publisher.replace(/^\w+:\/\//, '').replace(/\/.*$/, ''),
               clients: app.clients, canRepair: canRepair() }
    });
  }

  // set(phase, status, detail, progress, error)
  function set(phase, status, detail, progress, error) {
    app.phase = phase;
    app.status = status || '';
    app.detail = detail || '';
    app.progress = typeof progress === 'number' ? progress : null;
    app.error = !!error;
    draw();
  }

  function fail(phase, status, detail) {
    ui.error();
    note('error: ' + status + (detail ? ' ' + detail : ''));
    set(phase, status, detail, null, true);
  }

  // A failure the main button tries again.
  function failRetry(status, detail, again) {
    app.retry = again;
    fail('retry', status, detail);
  }

  function message(e) {
    return e && e.message !== undefined ? String(e.message) : String(e);
  }

  // The player's sentence for an error text 'key:category:code' of the launcher's functions.
  function describe(text) {
    var parts = /^([^:]*):(\w+):(-?\d+)$/.exec(text || '');
    if (!parts) return text === 'timeout' ? TEXT.timeout : TEXT.unexpected;
    var key = parts[1], category = parts[2], code = parseInt(parts[3], 10);
    if (category === 'net') {
      return code >= 100 && code < 600 ? TEXT.httpError.replace('%s', code) : TEXT.connect;
    }
    if (category !== 'system') return TEXT.unexpected;
    if (code === 112 || code === 39 || code === 1295) return TEXT.diskFull;
    if (code === 5 || code === 19 || code === 32) return TEXT.cannotWrite;
    // Socket errors of the .torrent's download (connection refused, timed out, no route…).
    if (code >= 10000 && code < 12000) return TEXT.connect;
    if (key === 'file_read' && code === 111) return TEXT.badManifest;
    return TEXT.unexpected;
  }

  function readText(name) {
    return L.file.read(name).then(function (text) { return typeof text === 'string' ? text : null; },
                                  function () { return null; });
  }

  function url(relative) {
    return /^[a-z][a-z0-9+.-]*:/i.test(relative) ? relative : app.publisher + relative;
  }

  function isLoopback(address) {
    return /^\w+:\/\/(127\.\d+\.\d+\.\d+|localhost|\[::1\])(:\d+)?(\/|$)/i.test(address);
  }

  function isVersion(n) {
    return typeof n === 'number' && Math.floor(n) === n && n >= 0 && n <= MAX_VERSION;
  }

  function parseManifest(text) {
    var m;
    try {
      m = JSON.parse(text);
    } catch (e) {
      return null;
    }
    if (!m || typeof m !== 'object' || !isVersion(m.v) || typeof m.c !== 'string' || !m.c) return null;
    var b = m.b === undefined ? m.v : m.b;
    if (!isVersion(b) || b > m.v) return null;
    if ((m.t !== undefined && typeof m.t !== 'string') || (m.p !== undefined && typeof m.p !== 'string')) {
      return null;
    }
    return { v: m.v, b: b, t: m.t || 'game.torrent', p: m.p || 'patch-%v.zip', c: m.c };
  }

  function parseVersion(text) {
    var n = parseInt(text, 10);
    return isVersion(n) ? n : null;
  }

  function parseWork(text) {
    var words = (text || '').trim().split(/\s+/);
    if (words[0] === 'repair') return { kind: 'repair' };
    if (words[0] === 'update' && isVersion(parseInt(words[1], 10))) {
      return { kind: 'update', from: parseInt(words[1], 10), done: Math.max(0, parseInt(words[2], 10) || 0) };
    }
    return null;
  }

  function writeWork(work) {
    app.work = work;
    if (!work) return L.file.remove(FILES.work).catch(noop);
    return L.file.write(FILES.work, work.kind === 'repair' ? 'repair' : 'update ' + work.from + ' ' + work.done);
  }

  function canRepair() {
    return !!REPAIRABLE[app.phase] && !!app.manifest;
  }

  // --- start ---

  function start() {
    app.retry = null;
    set('starting', 'Starting…');
    // A page that was shown before (the web process restarted) may have left an archive open.
    L.patch.close().catch(noop);
    return Promise.all([readText(FILES.publisher), readText(FILES.installed), readText(FILES.work),
                        readText(FILES.manifest)]).then(function (texts) {
      var address = (texts[0] || '').trim();
      if (address) app.publisher = /\/$/.test(address) ? address : address + '/';
      app.installed = parseVersion(texts[1]);
      app.work = parseWork(texts[2]);
      app.manifest = texts[3] ? parseManifest(texts[3]) : null;
      return adoptTorrent();
    }).then(function (adopted) {
      if (adopted) {
        // The kept manifest was enough to take the download over. The publisher is asked beside
        // it, so that what follows the download knows whether the publisher can be reached.
        app.manifestCheck = fetchManifest();
        return;
      }
      if (app.installed !== null && app.manifest && !app.work) {
        // Playable at once; the publisher is asked beside it.
        app.checking = true;
        showReady();
        // Clients started by the page shown before this one (its web process ended) still run.
        if (app.clients > 0) showPlaying();
        if (app.quickRun) play();
        return fetchManifest().then(function () {
          app.checking = false;
          // An update waits for every started client to end.
          if (app.clients > 0) app.decideAfterPlay = true;
          if (app.phase === 'ready' && app.clients === 0) decide();
          else draw();
        });
      }
      set('starting', 'Connecting to the publisher…');
      return fetchManifest().then(decide);
    });
  }

  // The manifest is downloaded beside the kept copy, which it replaces only when it is good. The
  // whole check has a deadline: a publisher that never answers is taken as away.
  function fetchManifest() {
    var check = L.file.write(FILES.manifestNew, '').then(function () {
      return L.file.download_to(app.publisher + 'manifest.json', FILES.manifestNew);
    }).then(function () {
      return L.file.read(FILES.manifestNew);
    }).then(function (text) {
      var m = parseManifest(text);
      if (!m) throw { sentence: TEXT.badManifest, message: 'not a manifest: ' + text };
      return L.file.write(FILES.manifest, text).catch(noop).then(function () { return m; });
    });
    var timer;
    var deadline = new Promise(function (ok, no) {
      timer = setTimeout(function () { no(new Error('timeout')); }, MANIFEST_DEADLINE_MS);
    });
    return Promise.race([check, deadline]).then(function (m) {
      clearTimeout(timer);
      app.manifest = m;
      app.online = true;
      app.checkError = null;
    }, function (e) {
      clearTimeout(timer);
      var raw = message(e);
      var text = raw;
      if (/^file_read:system:111$/.test(raw) && !e.sentence) text = 'the answer is too long';
      app.online = false;
      app.checkError = { sentence: e.sentence || describe(raw), raw: text };
      note('manifest unavailable: ' + raw);
      return readText(FILES.manifest).then(function (kept) {
        if (kept) app.manifest = parseManifest(kept) || app.manifest;
      });
    }).then(function () {
      if (app.online) L.file.remove(FILES.manifestNew).catch(noop);
    });
  }

  function showReady() {
    var e = app.checkError;
    if (app.checking) {
      set('ready', 'Checking for updates…', 'Version ' + app.installed);
    } else if (app.online) {
      set('ready', 'The game is up to date.', 'Version ' + app.installed);
    } else if (e && e.sentence === TEXT.connect) {
      set('ready', 'Offline: the game starts as installed.', 'Version ' + app.installed + '  ·  ' + e.raw);
    } else {
      set('ready', (e ? e.sentence + ' ' : '') + 'The game starts as installed.',
          'Version ' + app.installed + (e ? '  ·  ' + e.raw : ''), null, true);
    }
  }

  function decide() {
    if (app.manifestCheck) {
      var check = app.manifestCheck;
      app.manifestCheck = null;
      return check.then(decide);
    }
    var m = app.manifest;
    var w = app.work;
    if (!m || (w && !app.online)) {
      var e = app.checkError || { sentence: TEXT.connect, raw: app.publisher };
      var why = w ? 'The update is not finished; it goes on once the publisher can be reached.'
                  : e.sentence;
      return failRetry(why, e.raw, start);
    }
    if (w && w.kind === 'repair') return startTorrent('repair');
    if (app.installed === null) {
      // An install that was interrupted goes on by itself.
      return L.file.find(FILES.resume).then(function (names) { return names && names.length > 0; },
                                              function () { return false; }).then(function (resumable) {
        if (resumable) return startTorrent('install');
        set('install', 'Ready to install The Kelvor: Pellion.', 'Version ' + m.v + ' from ' + app.publisher);
      });
    }
    if (w && w.kind === 'update' && w.from !== app.installed) {
      // The archive was applied and the version recorded; only the record was left.
      return writeWork(null).then(decide);
    }
    if (app.installed < m.v) return runUpdate();
    // An archive was cut short and the publisher no longer offers it: only a repair knows.
    if (w && w.kind === 'update') return startTorrent('repair');
    showReady();
    // A Quit that waited for an update cut by a web-process end after the update had ended.
    if (app.quitAfterUpdate) return quit(true);
    if (app.quickRun) play();
  }

  // --- install and repair over BitTorrent ---

  // check: the files are checked even where resume data is kept.
  function startTorrent(mode, check) {
    var m = app.manifest;
    app.torrentMode = mode;
    app.finishing = false;
    app.sawCheckingFiles = false;
    app.resumeRejected = false;
    app.torrentTrouble = null;
    app.lastFileError = '';
    app.retry = null;
    note(mode + ' started');
    set(mode === 'repair' ? 'checking' : 'downloading',
        mode === 'repair' ? 'Checking the game files…' : 'Connecting to the publisher…', '', 0);
    L.torrent.on_alert = onAlert;
    // A publisher on this machine gets no port mapping and no local peer discovery.
    var flags = isLoopback(app.publisher) ? 1 : 3;
    var first = mode === 'repair' && !(app.work && app.work.kind === 'repair') ?
      writeWork({ kind: 'repair' }) : Promise.resolve();
    return first.then(function () {
      return L.torrent.session_start(flags, ALERT_MASK).catch(function (e) {
        if (e.message !== 'session already started') throw e;
      });
    }).then(function () {
      app.session = true;
      return Promise.all([
        L.torrent.set_session_option('connections_limit', 200),
        L.torrent.set_session_option('recv_socket_buffer_size', 1048576),
        L.torrent.set_session_option('send_socket_buffer_size', 1048576)
      ]);
    }).then(function () {
      return L.torrent.listen_on(6881, 6891).catch(function () { return L.torrent.listen_on(0, 0); });
    }).then(function () {
      // Without resume data the engine checks every file: that is the repair.
      return L.torrent.add_url(url(m.t), mode === 'repair' || check ? '' : FILES.resume);
    }).then(function () {
      app.torrentAdded = true;
      watchTorrent();
    }, torrentFailed);
  }

  // A torrent left running by the page shown before this one (the web process restarted) is
  // taken over as it is, paused or not; the engine's pause is set again to what the page shows.
  function adoptTorrent() {
    return L.torrent.get_status().then(function (s) {
      if (!s || !s.state || !app.manifest) return false;
      app.session = true;
      app.torrentAdded = true;
      app.torrentMode = app.work && app.work.kind === 'repair' ? 'repair' : 'install';
      L.torrent.on_alert = onAlert;
      note(app.torrentMode + ' taken over');
      var paused = rememberedPaused();
      L.torrent.pause(paused).catch(noop);
      if (paused) set('paused', 'Paused.', '', s.progress);
      else set('downloading', 'Connecting to the publisher…', '', s.progress);
      watchTorrent();
      return true;
    }, function () { return false; });
  }

  // Session storage, where there is one (without it a page shown again starts afresh).
  function stored(key) {
    try {
      return sessionStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }

  function store(key, value) {
    try {
      if (value === null) sessionStorage.removeItem(key);
      else sessionStorage.setItem(key, value);
    } catch (e) { /* no storage */ }
  }

  function rememberPaused(paused) {
    store(PAUSED_KEY, paused ? '1' : null);
  }

  function rememberedPaused() {
    return stored(PAUSED_KEY) === '1';
  }

  function rememberClients() {
    store(CLIENTS_KEY, app.clients > 0 ? String(app.clients) : null);
  }

  function rememberedClients() {
    return parseInt(stored(CLIENTS_KEY), 10) || 0;
  }

  function watchTorrent() {
    app.lastData = Date.now();
    app.lastDone = -1;
    // The first save comes soon, so that a launcher ended from outside resumes from it.
    app.lastResumeSave = Date.now() - RESUME_EVERY_MS + 3000;
    stopPolling();
    app.pollTimer = setInterval(poll, 500);
  }

  function stopPolling() {
    if (app.pollTimer) clearInterval(app.pollTimer);
    app.pollTimer = null;
  }

  function stopSession() {
    stopPolling();
    rememberPaused(false);
    app.torrentAdded = false;
    if (!app.session) return Promise.resolve();
    app.session = false;
    return L.torrent.session_stop().catch(noop);
  }

  // Retry after the engine stopped the torrent or stopped writing: the torrent is added again
  // and its files are checked. Its resume data would bring the stopped state back with it.
  function retryTorrent() {
    var mode = app.torrentMode;
    stopPolling();
    return stopSession().then(function () { return startTorrent(mode, true); });
  }

  function torrentFailed(e) {
    var raw = message(e);
    stopSession();
    failRetry(describe(raw) === TEXT.unexpected ? TEXT.torrentStopped : describe(raw), raw,
              startTorrent.bind(null, app.torrentMode));
  }

  // The engine's own wording of a stopped torrent, in the player's words.
  function describeTorrentError(text) {
    if (/space/i.test(text)) return TEXT.diskFull;
    if (/permission|read-only|access/i.test(text)) return TEXT.cannotWrite;
    return TEXT.torrentStopped;
  }

  function poll() {
    var now = Date.now();
    if (document.hidden && now - app.polledAt < HIDDEN_POLL_MS) return;
    app.polledAt = now;
    L.torrent.get_status().then(function (s) {
      if (!app.pollTimer || !s || !s.state) return;
      if (s.finished) return finishTorrent();
      if (app.finishing) return;
      var now = Date.now();
      if (s.error) {
        // Stopped by the engine: the player chooses Retry; the torrent stays as it is meanwhile.
        if (app.torrentTrouble !== 'error') {
          // A file error that came first is often the cause (a full disk leaves pieces short).
          var cause = describeTorrentError(app.lastFileError || '');
          if (cause === TEXT.torrentStopped) cause = describeTorrentError(s.error_text || '');
          app.torrentTrouble = 'error';
          app.retry = retryTorrent;
          fail('retry', cause, [s.error_text, app.lastFileError].filter(Boolean).join('  ·  '));
        }
        return;
      }
      if (s.upload_mode) {
        // The engine writes nothing until it tries again by itself; Retry tries at once. Writes
        // queued before it stopped may still land meanwhile: they are not the download going on.
        if (app.torrentTrouble !== 'disk') {
          app.torrentTrouble = 'disk';
          app.troubleDone = s.dl_done || 0;
          app.retry = retryTorrent;
          fail('retry', TEXT.diskFullWaiting, s.error_text || app.lastFileError || 'upload mode');
        } else {
          app.troubleDone = Math.max(app.troubleDone, s.dl_done || 0);
        }
        return;
      }
      // While the disk stays full the engine leaves upload mode for a moment at each retry: the
      // message stays until data is written again.
      if (app.torrentTrouble === 'disk' && s.downloading && !(s.dl_done > app.troubleDone)) return;
      if (app.torrentTrouble) {
        app.torrentTrouble = null;
        app.lastData = now;
        note('download goes on');
      }
      if (app.phase === 'paused') return;
      if (/checking/.test(s.state)) {
        app.lastData = now;
        set('checking', 'Checking the game files…', '', s.progress);
        return;
      }
      if (s.downloading) {
        if (s.dl_done !== app.lastDone) {
          app.lastDone = s.dl_done;
          app.lastData = now;
        }
        if (now - app.lastResumeSave > RESUME_EVERY_MS) {
          app.lastResumeSave = now;
          saveResume();
        }
        var stalled = now - app.lastData > STALL_MS;
        set('downloading', stalled ? TEXT.noSource : 'Downloading the game…',
            ui.formatBytes(s.dl_done) + ' of ' + ui.formatBytes(s.dl_total) + '  ·  ' +
            ui.formatBytes(s.dl_rate) + '/s', s.progress, stalled);
      } else {
        set('downloading', 'Connecting to the publisher…', '', s.progress);
      }
    }, noop);
  }

  function onAlert(category, type, message, data) {
    if (type === 'state_changed_alert' && data.state === 'checking_files') app.sawCheckingFiles = true;
    if (type === 'fastresume_rejected_alert') app.resumeRejected = true;
    if (type === 'torrent_finished_alert') finishTorrent();
    if (type === 'save_resume_data_alert' || type === 'save_resume_data_failed_alert') {
      var done = app.resumeWaiters.shift();
      if (done) done();
    }
    if (type === 'file_error_alert') app.lastFileError = message;
    if (category & 1) note('alert ' + type + ': ' + message);
  }

  // Saves the resume data and waits for the engine to have written it.
  function saveResume() {
    if (!app.torrentAdded) return Promise.resolve();
    return new Promise(function (done) {
      var settled = false;
      function once() {
        if (!settled) done();
        settled = true;
      }
      var timer = setTimeout(once, 10000);
      app.resumeWaiters.push(function () { clearTimeout(timer); once(); });
      L.torrent.save_resume_data(RESUME_FLAGS, FILES.resume).catch(function () {
        clearTimeout(timer);
        once();
      });
    });
  }

  function finishTorrent() {
    if (app.finishing || app.phase === 'quitting') return;
    app.finishing = true;
    stopPolling();
    var m = app.manifest;
    set('checking', 'Finishing…', '', 1);
    saveResume().then(function () {
      return L.torrent.remove().catch(noop);
    }).then(stopSession).then(function () {
      return L.file.write(FILES.installed, String(m.b));
    }).then(function () {
      app.installed = m.b;
      // From here the files are version b; what comes next is an update.
      return writeWork(m.v > m.b ? { kind: 'update', from: m.b, done: 0 } : null);
    }).then(function () {
      note(app.torrentMode + ' finished');
      app.finishing = false;
      return decide();
    }, function (e) {
      app.finishing = false;
      failRetry(describe(message(e)), message(e), finishTorrent);
    });
  }

  function pauseTorrent() {
    set('paused', 'Paused.', app.detail, app.progress);
    rememberPaused(true);
    L.torrent.pause(true).then(saveResume).then(function () { note('paused'); });
  }

  function resumeTorrent() {
    rememberPaused(false);
    app.lastData = Date.now();
    set('downloading', 'Downloading the game…', '', app.progress);
    L.torrent.pause(false).then(function () { note('resumed'); });
  }

  // Repair from the Game tab or after a damaged update: every file of the torrent is checked
  // and fetched again where it differs, then every archive is applied again.
  function repair() {
    if (!canRepair()) return;
    app.repairedOnce = false;
    startTorrent('repair');
  }

  // --- update with patch archives ---

  // Applies the archives one after another, from the installed version up to the current one.
  function runUpdate() {
    var m = app.manifest;
    var from = app.installed;
    app.retry = null;
    set('updating', 'Updating to version ' + m.v + '…', '', 0);
    return step().then(function (outcome) {
      if (outcome === 'done') {
        return writeWork(null).then(function () {
          app.repairedOnce = false;
          note('update finished');
          showReady();
          if (app.quickRun && !app.quitAfterUpdate) play();
        });
      }
      if (outcome === 'repair') {
        if (!app.repairedOnce) {
          // Set right by itself once; a second time the player decides.
          app.repairedOnce = true;
          note('update needs a repair');
          return startTorrent('repair');
        }
        return fail('repair', TEXT.damaged, 'the update still does not apply after a repair');
      }
      failRetry(outcome.sentence, outcome.raw, runUpdate);
    }).then(function () {
      if (app.quitAfterUpdate) quit(true);
    });

    function step() {
      var n = app.installed;
      if (n >= m.v) return Promise.resolve('done');
      return updateStep(n, (n - from) / (m.v - from), 1 / (m.v - from)).then(function (result) {
        return result === 'done' ? step() : result;
      });
    }
  }

  // Applies the archive from version n to n + 1: 'done', 'repair', or {sentence, raw} for a
  // failure that a later try may get past.
  function updateStep(n, base, share) {
    var file = 'launcher/patch-' + n + '.zip';
    var w = app.work;
    var resumed = w && w.kind === 'update' && w.from === n ? w : null;
    var work = { kind: 'update', from: n, done: resumed ? resumed.done : 0 };
    set('updating', 'Downloading the update to version ' + (n + 1) + '…', '', base);
    return writeWork(work).then(function () {
      return L.file.download_to(url(app.manifest.p.replace('%v', n)), file);
    }).then(function () {
      set('updating', 'Updating to version ' + (n + 1) + '…', '', base);
      return applyArchive(file, work, !!resumed, function (name, part) {
        set('updating', 'Updating to version ' + (n + 1) + '…', name || app.detail, base + part * share);
      });
    }).then(function (result) {
      L.file.remove(file).catch(noop);
      if (result !== 'done') return result;
      return L.file.write(FILES.installed, String(n + 1)).then(function () {
        app.installed = n + 1;
        return 'done';
      });
    }).catch(function (e) {
      var raw = message(e);
      return { sentence: describe(raw), raw: raw };
    });
  }

  // The items of an archive are posted ahead of their results, a window at a time; the engine
  // applies them in order on its thread. A name is asked for only to show it now and then, and
  // for a failed item. The record `work` says how many items from the start are known to be
  // applied; on a continued update those are skipped. An item that fails because its base is not
  // what the archive expects (or, on a continued update, may already have been applied) ends the
  // archive with 'repair'.
  function applyArchive(file, work, resumed, progress) {
    return L.patch.close().catch(noop).then(function () {
      return L.patch.open(file);
    }).then(function (count) {
      if (!resumed) return count;
      return plainDiffsFrom(work.done, count).then(function (plain) {
        if (plain) note('an archive of unchecked diffs cannot be continued: ' + plain);
        return plain ? -1 : count;
      });
    }).then(function (count) {
      if (count < 0) return 'repair';
      var started = Date.now();
      return new Promise(function (resolve) {
        var next = work.done;
        var pending = 0;
        var outcome = 'done';
        var finished = {};
        var contiguous = work.done;
        var lastRecord = Date.now();
        var lastName = 0;
        var stopped = false;

        function post() {
          while (!stopped && pending < ITEMS_IN_FLIGHT && next < count) launch(next++);
          if (pending === 0) {
            note('archive applied from item ' + work.done + ' of ' + count + ' in ' + (Date.now() - started) + ' ms');
            resolve(outcome);
          }
        }
        function launch(i) {
          pending++;
          L.patch.process(i).then(function () { settle(i, null); }, function (e) { settle(i, e); });
        }
        function settle(i, e) {
          var verdict = e ? judge(message(e)) : null;
          if (verdict) {
            stopped = true;
            if (outcome === 'done') outcome = verdict;
            L.patch.name(i).then(function (name) {
              note('patch item failed: ' + name + ': ' + message(e));
            }, noop);
          }
          if (!verdict) {
            finished[i] = true;
            while (finished[contiguous]) delete finished[contiguous++];
          }
          var now = Date.now();
          if (now - lastRecord > RECORD_EVERY_MS && contiguous > work.done) {
            lastRecord = now;
            work.done = contiguous;
            writeWork(work).catch(noop);
          }
          if (now - lastName > NAME_EVERY_MS || contiguous === count) {
            lastName = now;
            var part = contiguous / count;
            L.patch.name(i).then(function (name) { progress(name, part); }, noop);
          }
          pending--;
          post();
        }
        // null: no harm; otherwise the archive's outcome.
        function judge(text) {
          // A file or folder to delete that is not there.
          if (/^(file|dir)\.delete:system:(2|3)$/.test(text)) return null;
          if (/^(bsdiff\.crc_old|old\.read):/.test(text)) return 'repair';
          var sentence = describe(text);
          if (sentence === TEXT.diskFull || sentence === TEXT.cannotWrite) {
            return { sentence: sentence, raw: text };
          }
          return { sentence: TEXT.archiveBad, raw: text };
        }
        post();
      });
    }).then(function (result) {
      L.patch.close().catch(noop);
      return result;
    }, function (e) {
      L.patch.close().catch(noop);
      var raw = message(e);
      var sentence = describe(raw);
      return { sentence: sentence === TEXT.unexpected || sentence === TEXT.badManifest ? TEXT.archiveBad : sentence,
               raw: raw };
    });
  }

  // The name of the first item from `first` on that is a diff without a check of its base:
  // applied twice, such an item would go unnoticed.
  function plainDiffsFrom(first, count) {
    var names = [];
    for (var i = first; i < count; i++) names.push(L.patch.name(i));
    return Promise.all(names).then(function (list) {
      for (var k = 0; k < list.length; k++) if (/\.bsdiff$/.test(list[k])) return list[k];
      return null;
    });
  }

  // --- play ---

  // The client's path: the text up to the first space (the rest are its arguments).
  function clientPath(command) {
    return command.trim().split(/\s+/)[0];
  }

  // run_client gives no result (a program that cannot be started ends at once); the page first
  // makes sure the program is there.
  function play() {
    app.quickRun = false;
    if (app.phase !== 'ready' && app.phase !== 'playing') return;
    var command = app.manifest.c;
    L.file.read(clientPath(command)).then(function () { return true; }, function (e) {
      // Larger than the file functions read, so it is there.
      return /^file_read:system:111$/.test(message(e)) ? true : message(e);
    }).then(function (present) {
      if (present !== true) return fail('repair', TEXT.clientMissing, present);
      app.clients++;
      app.startedAt = Date.now();
      rememberClients();
      note('client started');
      L.run_client(command);
      showPlaying();
      // A client that runs a while: Play is offered again.
      clearTimeout(app.startTimer);
      app.startTimer = setTimeout(function () {
        if (app.phase !== 'playing') return;
        set('ready', 'The game was started.',
            'If it does not appear, repair it on the Game tab.' + (app.clients > 1 ? '  ·  ' + app.clients + ' clients' : ''));
      }, START_MS);
    });
  }

  function showPlaying() {
    set('playing', 'The game is running.', app.clients > 1 ? app.clients + ' clients' : '');
  }

  L.on_exit_client = function () {
    app.clients = Math.max(0, app.clients - 1);
    rememberClients();
    app.exits++;
    var early = Date.now() - app.startedAt < ENDED_AT_ONCE_MS;
    if (app.clients === 0) clearTimeout(app.startTimer);
    note('client ended');
    if (app.decideAfterPlay && app.clients === 0 && (app.phase === 'playing' || app.phase === 'ready')) {
      app.decideAfterPlay = false;
      decide();
    } else if (app.phase === 'playing' || (app.phase === 'ready' && app.status === 'The game was started.')) {
      if (app.clients > 0 && app.phase === 'playing') {
        showPlaying();
      } else if (app.clients === 0 && early) {
        // It could not be started, or closed by itself at once.
        set('ready', TEXT.clientEnded, 'If it did not appear, repair it on the Game tab.');
      } else if (app.clients === 0) {
        showReady();
      } else {
        draw();
      }
    } else {
      draw();
    }
  };

  L.on_quick_run = function () {
    app.quickRun = true;
    if (app.phase === 'ready') play();
  };

  // --- window and tray ---

  function hideToTray() {
    L.wnd.show(SHOW.minimize);
    L.wnd.show(SHOW.hide);
    app.hidden = true;
  }

  function openWindow() {
    L.wnd.show(SHOW.minimize);
    L.wnd.show(SHOW.restore);
    app.hidden = false;
  }

  // The window also comes back without the page (the tray icon's click, a second start).
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') app.hidden = false;
  });

  // Ends the session cleanly (the resume data saved first) and closes the launcher. A running
  // update finishes its archive first.
  function quit(afterUpdate) {
    if (app.phase === 'quitting') return;
    if (app.phase === 'updating' && !afterUpdate) {
      app.quitAfterUpdate = true;
      store(QUITTING_KEY, 'after-update');
      app.status = 'Closing after the update…';
      draw();
      return;
    }
    note('quit');
    store(QUITTING_KEY, 'now');
    set('quitting', 'Closing…');
    closeSession();
  }

  function closeSession() {
    stopPolling();
    saveResume().then(stopSession).then(function () {
      L.wnd.delete_notify_icon();
      L.close();
    });
  }

  // The Quit of the page shown before this one, cut by the end of its web process: the torrent
  // it left running, if any, is saved and stopped before the launcher closes.
  function finishQuit() {
    note('quit taken over');
    set('quitting', 'Closing…');
    L.torrent.get_status().then(function (s) {
      if (!s || !s.state) return;
      app.session = true;
      app.torrentAdded = true;
      L.torrent.on_alert = onAlert;
    }, noop).then(closeSession);
  }

  function setupWindow() {
    L.makeFrameless(900, 600);
    readText(FILES.window).then(function (text) {
      var at = /^(-?\d+),(-?\d+)$/.exec((text || '').trim());
      if (at) L.moveTo(parseInt(at[1], 10), parseInt(at[2], 10));
    });
    L.wnd.on_move_stop = function (x, y) {
      L.file.write(FILES.window, x + ',' + y).catch(noop);
    };
    L.wnd.add_notify_icon();
    L.wnd.set_notify_icon_menu(MENU);
    L.wnd.on_notify_icon_menu = function (index) {
      var item = MENU[index];
      if (item === 'Open') openWindow();
      if (item === 'Play') {
        openWindow();
        if (app.phase === 'ready') play();
      }
      if (item === 'Quit') quit();
    };
  }

  ui.onClose = hideToTray;
  ui.onRepair = repair;
  ui.onMain = function () {
    switch (app.phase) {
      case 'install': return startTorrent('install');
      case 'downloading': return pauseTorrent();
      case 'paused': return resumeTorrent();
      case 'repair': return repair();
      case 'ready': return play();
      case 'retry': return app.retry ? app.retry() : start();
    }
  };

  // What the page shows and knows, for whoever drives it (the tests do).
  window.kelvor = {
    snapshot: function () {
      return {
        phase: app.phase, label: label(), enabled: !!ENABLED[app.phase], status: app.status,
        detail: app.detail, progress: app.progress, error: app.error, installed: app.installed,
        current: app.manifest ? app.manifest.v : null, online: app.online, clients: app.clients,
        exits: app.exits, hidden: app.hidden, sawCheckingFiles: app.sawCheckingFiles,
        resumeRejected: app.resumeRejected, canRepair: canRepair(),
        work: app.work ? (app.work.kind === 'repair' ? 'repair' : 'update ' + app.work.from) : null,
        notes: app.notes.slice()
      };
    }
  };

  setupWindow();
  app.clients = rememberedClients();
  draw();
  note('page started');
  if (stored(QUITTING_KEY) === 'now') {
    finishQuit();
    return;
  }
  // The update, taken up again from its work record, closes the launcher when it ends.
  app.quitAfterUpdate = stored(QUITTING_KEY) === 'after-update';
  var args = L.cli.getArguments();
  Promise.resolve(args).then(function (list) {
    if ((list || []).some(function (a) { return a === '--quick-run' || a === '/fast'; })) app.quickRun = true;
  }, noop).then(start).catch(function (e) {
    fail('retry', TEXT.unexpected, message(e));
  });
})();
