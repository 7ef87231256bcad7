
var launcher;
if (!launcher) launcher = {};
(function() {
    launcher.wnd = {};
    launcher.file = {};
    launcher.torrent = {};
    launcher.patch = {};
    launcher.test = {};
	launcher.cli = {};

    native function api_call();
    launcher._call_id = 0;
    launcher._pending_calls = {};
    launcher._begin_call = function(fulfill, reject) {
        var call_id = launcher._call_id++;
        launcher._pending_calls[call_id] = {"f": fulfill, "r": reject};
        //console.log('begin', call_id);
        return call_id;
    }
    launcher._end_call = function(id, result, errorStr) {
        //console.log('end', id);
        var callbacks = launcher._pending_calls[id];
        delete launcher._pending_calls[id];
        if (callbacks) {
            if (errorStr) {
                callbacks.r(new Error(errorStr));
            } else {
                callbacks.f(result);
            }
        } else {
            console.error('launcher._end_call with unknown id', id);
        }
    };

	launcher.on_exit_client = function() {
		console.log('On exit client');
	}

	launcher.on_quick_run = function(id) {
		console.log('On quick run:', id);
	}
    launcher.revision = '%REVISION%';


launcher.file.download_to=function(URL, fileName) {
	// Download URL to file
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('file.download_to', call_id, URL, fileName);
	}); 
};
launcher.file.download_to.help='Download URL to file';
launcher.file.download_to.proto='launcher.file.download_to(URL, fileName)';

launcher.os_id=function() {
	// Returns promise of a string which is unique to OS
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('os_id', call_id);
	}); 
};
launcher.os_id.help='Returns promise of a string which is unique to OS';
launcher.os_id.proto='launcher.os_id()';

launcher.fingerprint=function() {
	// System fingerprint
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('fingerprint', call_id);
	}); 
};
launcher.fingerprint.help='System fingerprint';
launcher.fingerprint.proto='launcher.fingerprint()';

launcher.restart=function() {
	// Restarts launcher
	var call_id = -1;
	api_call('restart', call_id);
	return Promise.resolve();
};
launcher.restart.help='Restarts launcher';
launcher.restart.proto='launcher.restart()';

launcher.run_client=function(filePath) {
	// Run file with given path
	var call_id = -1;
	api_call('run_client', call_id, filePath);
	return Promise.resolve();
};
launcher.run_client.help='Run file with given path';
launcher.run_client.proto='launcher.run_client(filePath)';

launcher.cli.getArguments=function() {
	// Returns an array of all arguments
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('cli.getArguments', call_id);
	}); 
};
launcher.cli.getArguments.help='Returns an array of all arguments';
launcher.cli.getArguments.proto='launcher.cli.getArguments()';

    // --- torrents ---
    launcher.torrent.on_alert = function(category, type, message, data) {
        if (category & 1) {
            console.error(message);
        }
    };
    launcher.torrent.on_alert.proto = 'launcher.torrent.on_alert(category, type, message, data)';
    launcher.torrent.on_alert.help = 'Callback. Will be called on torrent alerts.';
    launcher.torrent.add = function(urlOrFile) {
        return new Promise(function(fulfill, reject) {
            var timer;
            function stop(error) {
                window.clearInterval(timer);
                launcher.torrent.session_stop();
                if (error) {
                    reject(error);
                } else {
                    fulfill();
                }
            }
            launcher.torrent.session_start(3, 1).catch(stop);
            if (urlOrFile.indexOf('http://') === 0) {
                launcher.torrent.add_url(urlOrFile, '').catch(stop);
            } else {
                launcher.torrent.add_file(urlOrFile, '').catch(stop);
            }
            timer = window.setInterval(function() {
                launcher.torrent.get_status().then(function(status) {
                    window.on_torrentProgress(status);
                    if (status.finished) {
                        stop();
                    } else if (status.error) {
                        stop(new Error(status.error_text));
                    }
                });
            }, 1000);
        });
    };
    launcher.torrent.add.proto = 'launcher.torrent.add(urlOrFile)';
    launcher.torrent.add.help = '[DEPRECATED]';

launcher.torrent.session_start=function(flags, alert_mask) {
	// Start libtorrent session. |flags| should be 3, |alert_mask| should be 1
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('torrent.session_start', call_id, flags, alert_mask);
	}); 
};
launcher.torrent.session_start.help='Start libtorrent session. |flags| should be 3, |alert_mask| should be 1';
launcher.torrent.session_start.proto='launcher.torrent.session_start(flags, alert_mask)';

launcher.torrent.session_stop=function() {
	// End libtorrent session
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('torrent.session_stop', call_id);
	}); 
};
launcher.torrent.session_stop.help='End libtorrent session';
launcher.torrent.session_stop.proto='launcher.torrent.session_stop()';

launcher.torrent.pause=function(paused) {
	// Pause libtorrent session if |paused| is true, resume otherwise
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('torrent.pause', call_id, paused);
	}); 
};
launcher.torrent.pause.help='Pause libtorrent session if |paused| is true, resume otherwise';
launcher.torrent.pause.proto='launcher.torrent.pause(paused)';

launcher.torrent.set_alert_mask=function(mask) {
	// Set libtorrent alert mask
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('torrent.set_alert_mask', call_id, mask);
	}); 
};
launcher.torrent.set_alert_mask.help='Set libtorrent alert mask';
launcher.torrent.set_alert_mask.proto='launcher.torrent.set_alert_mask(mask)';

launcher.torrent.set_session_option=function(name, value) {
	// Set libtorrent session option
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('torrent.set_session_option', call_id, name, value);
	}); 
};
launcher.torrent.set_session_option.help='Set libtorrent session option';
launcher.torrent.set_session_option.proto='launcher.torrent.set_session_option(name, value)';

launcher.torrent.listen_on=function(port_first, port_last) {
	// Set libtorrent port range
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('torrent.listen_on', call_id, port_first, port_last);
	}); 
};
launcher.torrent.listen_on.help='Set libtorrent port range';
launcher.torrent.listen_on.proto='launcher.torrent.listen_on(port_first, port_last)';

launcher.torrent.enable_upnp=function(enabled) {
	// Starts or stops UPnP service
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('torrent.enable_upnp', call_id, enabled);
	}); 
};
launcher.torrent.enable_upnp.help='Starts or stops UPnP service';
launcher.torrent.enable_upnp.proto='launcher.torrent.enable_upnp(enabled)';

launcher.torrent.enable_natpmp=function(enabled) {
	// Starts or stops NAT-PMP service
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('torrent.enable_natpmp', call_id, enabled);
	}); 
};
launcher.torrent.enable_natpmp.help='Starts or stops NAT-PMP service';
launcher.torrent.enable_natpmp.proto='launcher.torrent.enable_natpmp(enabled)';

launcher.torrent.post_status=function() {
	// Ask for state_update_alert
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('torrent.post_status', call_id);
	}); 
};
launcher.torrent.post_status.help='Ask for state_update_alert';
launcher.torrent.post_status.proto='launcher.torrent.post_status()';

launcher.torrent.add_url=function(url, resumeDataName) {
	// Add torrent at given URL
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('torrent.add_url', call_id, url, resumeDataName);
	}); 
};
launcher.torrent.add_url.help='Add torrent at given URL';
launcher.torrent.add_url.proto='launcher.torrent.add_url(url, resumeDataName)';

launcher.torrent.add_file=function(name, resumeDataName) {
	// Add torrent file
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('torrent.add_file', call_id, name, resumeDataName);
	}); 
};
launcher.torrent.add_file.help='Add torrent file';
launcher.torrent.add_file.proto='launcher.torrent.add_file(name, resumeDataName)';

launcher.torrent.remove=function() {
	// Remove torrent
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('torrent.remove', call_id);
	}); 
};
launcher.torrent.remove.help='Remove torrent';
launcher.torrent.remove.proto='launcher.torrent.remove()';

launcher.torrent.save_resume_data=function(flags, resumeDataName) {
	// Begin saving resume data
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('torrent.save_resume_data', call_id, flags, resumeDataName);
	}); 
};
launcher.torrent.save_resume_data.help='Begin saving resume data';
launcher.torrent.save_resume_data.proto='launcher.torrent.save_resume_data(flags, resumeDataName)';

launcher.torrent.get_status=function() {
	// Returns promise of a JS object with torrent status
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('torrent.get_status', call_id);
	}); 
};
launcher.torrent.get_status.help='Returns promise of a JS object with torrent status';
launcher.torrent.get_status.proto='launcher.torrent.get_status()';

    // --- window ---
    launcher.wnd.on_move_stop = function(x, y) {};
    launcher.wnd.on_move_stop.proto = 'launcher.wnd.on_move_stop(x, y)';

    launcher.wnd.on_notify_icon_menu = function(idx) {
        console.log('menu item', idx);
    }
    launcher.wnd.on_notify_icon_menu.proto = 'launcher.wnd.on_notify_icon_menu(idx)';
    launcher.wnd.on_notify_icon_menu.help = 'Callback. Will be called on notify icon menu item clicks. |idx| is the index of the clicked item';

launcher.wnd.beginMove=function() {
	// Begin move window
	var call_id = -1;
	api_call('wnd.beginMove', call_id);
	return Promise.resolve();
};
launcher.wnd.beginMove.help='Begin move window';
launcher.wnd.beginMove.proto='launcher.wnd.beginMove()';

launcher.wnd.moveTo=function(x, y) {
	// Move window to the specified position
	var call_id = -1;
	api_call('wnd.moveTo', call_id, x, y);
	return Promise.resolve();
};
launcher.wnd.moveTo.help='Move window to the specified position';
launcher.wnd.moveTo.proto='launcher.wnd.moveTo(x, y)';

launcher.wnd.moveBy=function(dx, dy) {
	// Move window by the specified amount of pixels
	var call_id = -1;
	api_call('wnd.moveBy', call_id, dx, dy);
	return Promise.resolve();
};
launcher.wnd.moveBy.help='Move window by the specified amount of pixels';
launcher.wnd.moveBy.proto='launcher.wnd.moveBy(dx, dy)';

launcher.wnd.makeFrameless=function(cx, cy) {
	// Remove window frame and set window size
	var call_id = -1;
	api_call('wnd.makeFrameless', call_id, cx, cy);
	return Promise.resolve();
};
launcher.wnd.makeFrameless.help='Remove window frame and set window size';
launcher.wnd.makeFrameless.proto='launcher.wnd.makeFrameless(cx, cy)';

launcher.wnd.minimize=function() {
	// Minimize window
	var call_id = -1;
	api_call('wnd.minimize', call_id);
	return Promise.resolve();
};
launcher.wnd.minimize.help='Minimize window';
launcher.wnd.minimize.proto='launcher.wnd.minimize()';

launcher.wnd.show=function(nCmdShow) {
	// Sets window show state. 0 - hide, 5 - show. See the Win32 ShowWindow function for details
	var call_id = -1;
	api_call('wnd.show', call_id, nCmdShow);
	return Promise.resolve();
};
launcher.wnd.show.help='Sets window show state. 0 - hide, 5 - show. See the Win32 ShowWindow function for details';
launcher.wnd.show.proto='launcher.wnd.show(nCmdShow)';

launcher.wnd.close=function() {
	// Close window
	var call_id = -1;
	api_call('wnd.close', call_id);
	return Promise.resolve();
};
launcher.wnd.close.help='Close window';
launcher.wnd.close.proto='launcher.wnd.close()';

launcher.wnd.add_notify_icon=function() {
	// Add icon to tray
	var call_id = -1;
	api_call('wnd.add_notify_icon', call_id);
	return Promise.resolve();
};
launcher.wnd.add_notify_icon.help='Add icon to tray';
launcher.wnd.add_notify_icon.proto='launcher.wnd.add_notify_icon()';

launcher.wnd.delete_notify_icon=function() {
	// Remove icon from tray
	var call_id = -1;
	api_call('wnd.delete_notify_icon', call_id);
	return Promise.resolve();
};
launcher.wnd.delete_notify_icon.help='Remove icon from tray';
launcher.wnd.delete_notify_icon.proto='launcher.wnd.delete_notify_icon()';

launcher.wnd.set_notify_icon_menu=function(items) {
	// Add menu for the try icon. |items| is an array of strings
	var call_id = -1;
	api_call('wnd.set_notify_icon_menu', call_id, items);
	return Promise.resolve();
};
launcher.wnd.set_notify_icon_menu.help='Add menu for the try icon. |items| is an array of strings';
launcher.wnd.set_notify_icon_menu.proto='launcher.wnd.set_notify_icon_menu(items)';

launcher.begin_move_2=function() {
	// [DEPRECATED, use wnd.beginMove]
	var call_id = -1;
	api_call('begin_move_2', call_id);
	return Promise.resolve();
};
launcher.begin_move_2.help='[DEPRECATED, use wnd.beginMove]';
launcher.begin_move_2.proto='launcher.begin_move_2()';

launcher.moveTo=function(x, y) {
	// [DEPRECATED, use wnd.*]
	var call_id = -1;
	api_call('moveTo', call_id, x, y);
	return Promise.resolve();
};
launcher.moveTo.help='[DEPRECATED, use wnd.*]';
launcher.moveTo.proto='launcher.moveTo(x, y)';

launcher.moveBy=function(dx, dy) {
	// [DEPRECATED, use wnd.*]
	var call_id = -1;
	api_call('moveBy', call_id, dx, dy);
	return Promise.resolve();
};
launcher.moveBy.help='[DEPRECATED, use wnd.*]';
launcher.moveBy.proto='launcher.moveBy(dx, dy)';

launcher.makeFrameless=function(cx, cy) {
	// [DEPRECATED, use wnd.*]
	var call_id = -1;
	api_call('makeFrameless', call_id, cx, cy);
	return Promise.resolve();
};
launcher.makeFrameless.help='[DEPRECATED, use wnd.*]';
launcher.makeFrameless.proto='launcher.makeFrameless(cx, cy)';

launcher.resizeToClient=function(cx, cy) {
	// [DEPRECATED]
	var call_id = -1;
	api_call('resizeToClient', call_id, cx, cy);
	return Promise.resolve();
};
launcher.resizeToClient.help='[DEPRECATED]';
launcher.resizeToClient.proto='launcher.resizeToClient(cx, cy)';

launcher.minimize=function() {
	// [DEPRECATED, use wnd.*]
	var call_id = -1;
	api_call('minimize', call_id);
	return Promise.resolve();
};
launcher.minimize.help='[DEPRECATED, use wnd.*]';
launcher.minimize.proto='launcher.minimize()';

launcher.show=function(nCmdShow) {
	// [DEPRECATED, use wnd.*]
	var call_id = -1;
	api_call('show', call_id, nCmdShow);
	return Promise.resolve();
};
launcher.show.help='[DEPRECATED, use wnd.*]';
launcher.show.proto='launcher.show(nCmdShow)';

launcher.close=function() {
	// [DEPRECATED, use wnd.*]
	var call_id = -1;
	api_call('close', call_id);
	return Promise.resolve();
};
launcher.close.help='[DEPRECATED, use wnd.*]';
launcher.close.proto='launcher.close()';

    // --- patcher ---

    function for_n(n, body) {
        return new Promise(function(fulfill, reject) {
            var i = 0;
            function next() {
                if (i >= n) {
                    fulfill();
                    return;
                }
                body(i++).then(next, reject);
            }
            next();
        });
    }

    launcher.patch.apply = function(fileName) {
        launcher.patch.close();
        if (fileName === '') return Promise.resolve();
        if (!window.on_patchProgress) window.on_patchProgress = function(status) {};
        return launcher.patch.open(fileName).then(function(num) {
            return for_n(num, function(i) {
                function report(error) {
                    launcher.patch.name(i).then(function(name) {
                        var status = {file_name: name, progress: i / num};
                        if (error !== undefined) status.error_text = error;
                        window.on_patchProgress(status);
                    }, function(ignore_error) {});
                }
                return launcher.patch.process(i).then(function() {
                    report(undefined);
                }, function(error) {
                    report(error);
                });
            }).then(function() {
                launcher.patch.close();
                window.on_patchProgress({finished: true, progress: 1});
            });
        });
    };
    launcher.patch.apply.proto = 'launcher.patch.apply(fileName)';
    launcher.patch.apply.help = 'Apply patch. Calls on_patchProgress(status)';
    launcher.applyPatch = launcher.patch.apply;
    launcher.applyPatch.proto = launcher.patch.apply.proto;
    launcher.applyPatch.help = launcher.patch.apply.help;

launcher.patch.open=function(fileName) {
	// Open patch file. Returns number of elements (as Promise)
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('patch.open', call_id, fileName);
	}); 
};
launcher.patch.open.help='Open patch file. Returns number of elements (as Promise)';
launcher.patch.open.proto='launcher.patch.open(fileName)';

launcher.patch.close=function() {
	// Close patch file
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('patch.close', call_id);
	}); 
};
launcher.patch.close.help='Close patch file';
launcher.patch.close.proto='launcher.patch.close()';

launcher.patch.process=function(index) {
	// Process patch item with given index
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('patch.process', call_id, index);
	}); 
};
launcher.patch.process.help='Process patch item with given index';
launcher.patch.process.proto='launcher.patch.process(index)';

launcher.patch.name=function(index) {
	// Returns name of patch item with given index (as Promise)
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('patch.name', call_id, index);
	}); 
};
launcher.patch.name.help='Returns name of patch item with given index (as Promise)';
launcher.patch.name.proto='launcher.patch.name(index)';

    // --- files ---

    launcher.readFile = function(name) {
        launcher.file.read(name).then(function(text) {
            if (on_readFile) on_readFile(name, text);
        }, function(ignore_error) {
            if (on_readFile) on_readFile(name, '');
        });
    };

    launcher.writeFile = function(name, text) {
        launcher.file.write(name, text).then(function() {
            if (on_writeFile) on_writeFile(name, 0);
        }, function(ignore_error) {
            if (on_writeFile) on_writeFile(name, 1287); // ERROR_UNIDENTIFIED_ERROR
        });
    };

launcher.file.read=function(fileName) {
	// Read file. Returns file text promise
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('file.read', call_id, fileName);
	}); 
};
launcher.file.read.help='Read file. Returns file text promise';
launcher.file.read.proto='launcher.file.read(fileName)';

launcher.file.write=function(fileName, data) {
	// Write text to file
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('file.write', call_id, fileName, data);
	}); 
};
launcher.file.write.help='Write text to file';
launcher.file.write.proto='launcher.file.write(fileName, data)';

launcher.file.remove=function(fileName) {
	// Remove file
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('file.remove', call_id, fileName);
	}); 
};
launcher.file.remove.help='Remove file';
launcher.file.remove.proto='launcher.file.remove(fileName)';

launcher.file.find=function(mask) {
	// Find files
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('file.find', call_id, mask);
	}); 
};
launcher.file.find.help='Find files';
launcher.file.find.proto='launcher.file.find(mask)';

launcher.test.alert_noresult=function(str) {
	// 
	var call_id = -1;
	api_call('test.alert_noresult', call_id, str);
	return Promise.resolve();
};
launcher.test.alert_noresult.help='';
launcher.test.alert_noresult.proto='launcher.test.alert_noresult(str)';

launcher.test.echo_sync=function(str) {
	// 
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('test.echo_sync', call_id, str);
	}); 
};
launcher.test.echo_sync.help='';
launcher.test.echo_sync.proto='launcher.test.echo_sync(str)';

launcher.test.echo_async=function(str) {
	// 
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('test.echo_async', call_id, str);
	}); 
};
launcher.test.echo_async.help='';
launcher.test.echo_async.proto='launcher.test.echo_async(str)';

launcher.test.error_noresult=function(str) {
	// 
	var call_id = -1;
	api_call('test.error_noresult', call_id, str);
	return Promise.resolve();
};
launcher.test.error_noresult.help='';
launcher.test.error_noresult.proto='launcher.test.error_noresult(str)';

launcher.test.error_sync=function(str) {
	// 
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('test.error_sync', call_id, str);
	}); 
};
launcher.test.error_sync.help='';
launcher.test.error_sync.proto='launcher.test.error_sync(str)';

launcher.test.error_async=function(str) {
	// 
	return new Promise(function(fulfill, reject){
		var call_id = launcher._begin_call(fulfill, reject);
		api_call('test.error_async', call_id, str);
	}); 
};
launcher.test.error_async.help='';
launcher.test.error_async.proto='launcher.test.error_async(str)';

launcher.test.bug1=function() {
	// 
	var call_id = -1;
	api_call('test.bug1', call_id);
	return Promise.resolve();
};
launcher.test.bug1.help='';
launcher.test.bug1.proto='launcher.test.bug1()';
})();
