// A stand-in for the launcher's native API, so that the page also opens in an ordinary browser.
// It defines itself only where no `launcher` exists, and does nothing but log each call: every
// function returns a promise fulfilled with undefined.
(function () {
  'use strict';
  if (window.launcher) return;

  var groups = {
    '': ['os_id', 'fingerprint', 'restart', 'run_client', 'begin_move_2', 'moveTo', 'moveBy',
         'makeFrameless', 'resizeToClient', 'minimize', 'show', 'close', 'readFile', 'writeFile'],
    cli: ['getArguments'],
    file: ['download_to', 'read', 'write', 'remove', 'find'],
    torrent: ['session_start', 'session_stop', 'pause', 'set_alert_mask', 'set_session_option',
              'listen_on', 'enable_upnp', 'enable_natpmp', 'post_status', 'add_url', 'add_file',
              'remove', 'save_resume_data', 'get_status', 'add'],
    patch: ['open', 'close', 'process', 'name', 'apply'],
    wnd: ['beginMove', 'moveTo', 'moveBy', 'makeFrameless', 'minimize', 'show', 'close',
          'add_notify_icon', 'delete_notify_icon', 'set_notify_icon_menu'],
    test: []
  };

  function mock(path) {
    return function () {
      var args = Array.prototype.map.call(arguments, function (a) { return JSON.stringify(a); });
      console.log('mock launcher: ' + path + '(' + args.join(', ') + ')');
      return Promise.resolve();
    };
  }

  var api = { revision: 'mock' };
  Object.keys(groups).forEach(function (group) {
    var target = group ? (api[group] = {}) : api;
    groups[group].forEach(function (name) {
      target[name] = mock(group ? group + '.' + name : name);
    });
  });
  api.on_exit_client = function () { console.log('mock launcher: on_exit_client'); };
  api.on_quick_run = function (id) { console.log('mock launcher: on_quick_run', id); };
  api.wnd.on_move_stop = function () {};
  api.wnd.on_notify_icon_menu = function (idx) { console.log('mock launcher: menu item', idx); };
  api.torrent.on_alert = function () {};
  window.launcher = api;
})();
