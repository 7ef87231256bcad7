// The launcher page's flow: the publisher's manifest, installing the game over BitTorrent,
// updating it with patch archives, repairing it, and starting it. script.js draws it.
//
// Files in the game folder (the launcher's root folder):
//   publisher.txt            the publisher's address; DEFAULT_PUBLISHER when there is none
//   launcher/manifest.json   the last manifest fetched, used when the publisher is unreachable
//   launcher/installed.txt   the installed version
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
(function () {
  'use strict';
  var L = window.launcher;
  var DEFAULT_PUBLISHER = 'https://play.kelvor-pellion.example/publisher/';
  var FILES = {
    publisher: 'publisher.txt',
    manifest: 'launcher/manifest.json',
    manifestNew: 'launcher/manifest.new',
    installed: 'launcher/installed.txt',
    window: 'launcher/window.txt',
    resume: 'launcher/game.resume'
  };
  var RESUME_FLAGS = 3;              // flush the disk cache first; keep the torrent's metadata
  var ALERT_MASK = 1 | 8 | 16 | 64;  // error, storage, tracker, status
  var MENU = ['Open', 'Play', '-', 'Quit'];
  var SHOW = { hide: 0, minimize: 6, restore: 9 };
  // While the page is hidden nobody sees the progress: the status is asked for only this often,
  // to notice a failed download (its end arrives as an alert).
  var HIDDEN_POLL_MS = 5000;

  var LABELS = {
    starting: '…', offline: 'Retry', install: 'Install', downloading: 'Pause', paused: 'Resume',
    checking: 'Install', updating: 'Update', update: 'Update', repair: 'Repair', ready: 'Play',
    playing: 'Playing…', quitting: '…'
  };
  var ENABLED = { offline: 1, install: 1, downloading: 1, paused: 1, update: 1, repair: 1, ready: 1 };

  var app = {
    phase: 'starting', status: '', detail: '', progress: null, error: false,
    publisher: DEFAULT_PUBLISHER, manifest: null, online: false, installed: null,
    quickRun: false, clients: 0, exits: 0, hidden: false,
    session: false, torrentAdded: false, torrentMode: 'install', finishing: false,
    sawCheckingFiles: false, resumeRejected: false, resumeWaiters: [], pollTimer: null, polledAt: 0,
    quitAfterUpdate: false, notes: []
  };

  function noop() {}
  function note(text) {
    app.notes.push(text);
    console.log('launcher page: ' + text);
  }

  function label() {
    if (app.phase === 'checking' && app.torrentMode === 'repair') return 'Repair';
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
               clients: app.clients }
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

  function parseManifest(text) {
    try {
      var m = JSON.parse(text);
      if (typeof m.v !== 'number' || typeof m.c !== 'string') return null;
      return { v: m.v, b: typeof m.b === 'number' ? m.b : m.v, t: m.t || 'game.torrent',
               p: m.p || 'patch-%v.zip', c: m.c };
    } catch (e) {
      return null;
    }
  }

  function parseVersion(text) {
    var n = parseInt(text, 10);
    return isNaN(n) ? null : n;
  }

  // --- start ---

  function start() {
    set('starting', 'Connecting to the publisher…');
    return readText(FILES.publisher).then(function (text) {
      var address = (text || '').trim();
      if (address) app.publisher = /\/$/.test(address) ? address : address + '/';
      return fetchManifest();
    }).then(function () {
      return readText(FILES.installed);
    }).then(function (text) {
      app.installed = parseVersion(text);
      return decide();
    });
  }

  // The manifest is downloaded beside the kept copy, which replaces it only when it is good.
  function fetchManifest() {
    // The download needs its folder; writing a file makes it.
    return L.file.write(FILES.manifestNew, '').then(function () {
      return L.file.download_to(app.publisher + 'manifest.json', FILES.manifestNew);
    }).then(function () {
      return L.file.read(FILES.manifestNew);
    }).then(function (text) {
      var m = parseManifest(text);
      if (!m) throw new Error('not a manifest: ' + text);
      app.manifest = m;
      app.online = true;
      return L.file.write(FILES.manifest, text).catch(noop);
    }).catch(function (e) {
      note('manifest unavailable: ' + e.message);
      app.online = false;
      return readText(FILES.manifest).then(function (text) { app.manifest = text && parseManifest(text); });
    }).then(function () {
      return L.file.remove(FILES.manifestNew).catch(noop);
    });
  }

  function decide() {
    var m = app.manifest;
    if (!m) return fail('offline', 'The publisher cannot be reached.', app.publisher);
    if (app.installed === null) {
      // An install that was interrupted goes on by itself.
      return L.file.find(FILES.resume).then(function (names) { return names && names.length > 0; },
                                              function () { return false; }).then(function (resumable) {
        if (resumable) return startTorrent('install');
        set('install', 'Ready to install The Kelvor: Pellion.', 'Version ' + m.v + ' from ' + app.publisher);
      });
    }
    if (app.installed < m.v) return runUpdate();
    set('ready', app.online ? 'The game is up to date.' : 'Offline: the game starts as installed.',
        'Version ' + app.installed);
    if (app.quickRun) play();
  }

  // --- install and repair over BitTorrent ---

  function startTorrent(mode) {
    var m = app.manifest;
    app.torrentMode = mode;
    app.finishing = false;
    app.sawCheckingFiles = false;
    app.resumeRejected = false;
    note(mode + ' started');
    set(mode === 'repair' ? 'checking' : 'downloading',
        mode === 'repair' ? 'Checking the game files…' : 'Connecting to the publisher…', '', 0);
    L.torrent.on_alert = onAlert;
    // A publisher on this machine gets no port mapping and no local peer discovery.
    var flags = isLoopback(app.publisher) ? 1 : 3;
    return L.torrent.session_start(flags, ALERT_MASK).catch(function (e) {
      if (e.message !== 'session already started') throw e;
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
      return L.torrent.add_url(url(m.t), mode === 'repair' ? '' : FILES.resume);
    }).then(function () {
      app.torrentAdded = true;
      app.pollTimer = setInterval(poll, 500);
    }, torrentFailed);
  }

  function stopPolling() {
    if (app.pollTimer) clearInterval(app.pollTimer);
    app.pollTimer = null;
  }

  function stopSession() {
    stopPolling();
    app.torrentAdded = false;
    if (!app.session) return Promise.resolve();
    app.session = false;
    return L.torrent.session_stop().catch(noop);
  }

  function torrentFailed(e) {
    stopSession();
    fail(app.torrentMode === 'repair' ? 'repair' : 'install', 'The download failed.', e.message);
  }

  function poll() {
    var now = Date.now();
    if (document.hidden && now - app.polledAt < HIDDEN_POLL_MS) return;
    app.polledAt = now;
    L.torrent.get_status().then(function (s) {
      if (!app.pollTimer || !s || !s.state) return;
      if (s.error) return torrentFailed(new Error(s.error_text || 'the download stopped'));
      if (s.finished) return finishTorrent();
      if (app.phase === 'paused' || app.finishing) return;
      if (/checking/.test(s.state)) {
        set('checking', 'Checking the game files…', '', s.progress);
      } else if (s.downloading) {
        set('downloading', 'Downloading the game…',
            ui.formatBytes(s.dl_done) + ' of ' + ui.formatBytes(s.dl_total) + '  ·  ' +
            ui.formatBytes(s.dl_rate) + '/s', s.progress);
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
      var waiters = app.resumeWaiters;
      app.resumeWaiters = [];
      waiters.forEach(function (done) { done(); });
    }
    if (category & 1) note('alert ' + type + ': ' + message);
  }

  // Saves the resume data and waits for the engine to have written it.
  function saveResume() {
    if (!app.torrentAdded) return Promise.resolve();
    return new Promise(function (done) {
      var timer = setTimeout(done, 10000);
      app.resumeWaiters.push(function () { clearTimeout(timer); done(); });
      L.torrent.save_resume_data(RESUME_FLAGS, FILES.resume).catch(function () {
        clearTimeout(timer);
        done();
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
      note(app.torrentMode + ' finished');
      return decide();
    }, function (e) {
      fail('install', 'The installed version could not be recorded.', e.message);
    });
  }

  function pauseTorrent() {
    set('paused', 'Paused.', app.detail, app.progress);
    L.torrent.pause(true).then(saveResume).then(function () { note('paused'); });
  }

  function resumeTorrent() {
    set('downloading', 'Downloading the game…', '', app.progress);
    L.torrent.pause(false).then(function () { note('resumed'); });
  }

  // --- update with patch archives ---

  function runUpdate() {
    var m = app.manifest;
    var from = app.installed;
    var steps = m.v - from;
    var outcome = 'done';
    var chain = Promise.resolve();
    set('updating', 'Updating to version ' + m.v + '…', '', 0);
    for (var n = from; n < m.v; n++) {
      chain = chain.then(updateStep.bind(null, n, from, steps)).then(function (result) {
        if (outcome === 'done') outcome = result;
      });
    }
    return chain.then(function () {
      if (outcome === 'repair') {
        fail('repair', 'The update could not be applied: repair the game.', '');
      } else if (outcome !== 'done') {
        fail('update', 'The update could not be downloaded.', outcome);
      } else {
        note('update finished');
        set('ready', 'The game is up to date.', 'Version ' + app.installed);
        if (!app.quitAfterUpdate) decide();
      }
      if (app.quitAfterUpdate) quit();
    });
  }

  // Applies the archive from version n to n + 1: 'done', 'repair', or the text of a failure
  // that a later try may get past.
  function updateStep(n, from, steps) {
    if (app.installed !== n) return Promise.resolve('skipped');
    var file = 'launcher/patch-' + n + '.zip';
    var base = (n - from) / steps;
    set('updating', 'Downloading the update to version ' + (n + 1) + '…', '', base);
    return L.file.download_to(url(app.manifest.p.replace('%v', n)), file).then(function () {
      return applyArchive(file, function (name, done) {
        set('updating', 'Updating to version ' + (n + 1) + '…', name, base + done / steps);
      });
    }).then(function (result) {
      L.file.remove(file).catch(noop);
      if (result !== 'done') return result;
      app.installed = n + 1;
      return L.file.write(FILES.installed, String(n + 1)).then(function () { return 'done'; },
                                                              function (e) { return e.message; });
    }, function (e) {
      return e.message;
    });
  }

  // The same steps as launcher.patch.apply, with the failures judged here: a file to delete
  // that was not there is no harm; any other failed item needs a repair.
  function applyArchive(file, progress) {
    var result = 'done';
    L.patch.close();
    return L.patch.open(file).then(function (count) {
      var chain = Promise.resolve();
      for (var i = 0; i < count; i++) {
        chain = chain.then(applyItem.bind(null, i, count));
      }
      return chain;
    }).then(function () {
      L.patch.close();
      return result;
    }, function (e) {
      L.patch.close();
      return 'the archive cannot be read: ' + e.message;
    });

    function applyItem(i, count) {
      return L.patch.process(i).then(function () { return null; }, function (e) { return e; })
        .then(function (error) {
          return L.patch.name(i).then(function (name) {
            if (error && String(error.message).indexOf('file.delete:system') < 0) {
              result = 'repair';
              note('patch item failed: ' + name + ': ' + error.message);
            }
            progress(name, (i + 1) / count);
          }, noop);
        });
    }
  }

  // --- play ---

  function play() {
    app.quickRun = false;
    if (app.phase !== 'ready' && app.phase !== 'playing') return;
    app.clients++;
    note('client started');
    L.run_client(app.manifest.c);
    set('playing', 'The game is running.', app.clients > 1 ? app.clients + ' clients' : '');
  }

  L.on_exit_client = function () {
    app.clients = Math.max(0, app.clients - 1);
    app.exits++;
    note('client ended');
    if (app.phase === 'playing') {
      if (app.clients > 0) set('playing', 'The game is running.', app.clients > 1 ? app.clients + ' clients' : '');
      else set('ready', 'The game is up to date.', 'Version ' + app.installed);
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

  // Ends the session cleanly (the resume data saved first) and closes the launcher. A running
  // update finishes its archive first, so that no archive is ever applied twice.
  function quit() {
    if (app.phase === 'quitting') return;
    if (app.phase === 'updating') {
      app.quitAfterUpdate = true;
      app.status = 'Closing after the update…';
      draw();
      return;
    }
    note('quit');
    set('quitting', 'Closing…');
    stopPolling();
    saveResume().then(stopSession).then(function () {
      L.wnd.delete_notify_icon();
      L.close();
    });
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
  ui.onMain = function () {
    switch (app.phase) {
      case 'install': return startTorrent('install');
      case 'downloading': return pauseTorrent();
      case 'paused': return resumeTorrent();
      case 'update': return runUpdate();
      case 'repair': return startTorrent('repair');
      case 'ready': return play();
      case 'offline': return start();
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
        resumeRejected: app.resumeRejected, notes: app.notes.slice()
      };
    }
  };

  setupWindow();
  draw();
  note('page started');
  var args = L.cli.getArguments();
  Promise.resolve(args).then(function (list) {
    if ((list || []).some(function (a) { return a === '--quick-run' || a === '/fast'; })) app.quickRun = true;
  }, noop).then(start).catch(function (e) {
    fail('offline', 'Something went wrong.', e && e.message);
  });
})();
