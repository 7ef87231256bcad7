// Reporting from a test page to the harness through the console ("enable-logging").
var kv = {
  failures: 0,
  check: function (name, ok, detail) {
    if (!ok) kv.failures++;
    console.log('KV ' + JSON.stringify({ name: name, ok: !!ok, detail: detail === undefined ? null : String(detail) }));
  },
  note: function (name, detail) {
    console.log('KV-NOTE ' + name + ' ' + detail);
  },
  done: function () {
    console.log('KV-DONE failures=' + kv.failures);
  },
  // Settles with {ok, value} or {ok: false, error} instead of throwing.
  settle: function (promise) {
    return promise.then(function (v) { return { ok: true, value: v }; },
                        function (e) { return { ok: false, error: e && e.message }; });
  },
  // Captures console.error calls made by the launcher in this page.
  captureErrors: function () {
    var seen = [];
    var original = console.error.bind(console);
    console.error = function () {
      seen.push(Array.prototype.slice.call(arguments).join(' '));
      original.apply(null, arguments);
    };
    return seen;
  },
  sleep: function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
};
