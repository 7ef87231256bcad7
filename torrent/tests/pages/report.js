// What the torrent test pages share: checks reported as "KV {...}" console lines, a count of
// the failed ones for "KV-DONE failures=N", and a promise of a pause.
var report = {
  failures: 0,
  check: function (name, ok, detail) {
    if (!ok) report.failures++;
    console.log('KV ' + JSON.stringify({ name: name, ok: !!ok, detail: detail === undefined ? null : String(detail) }));
  },
  sleep: function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); },
};
