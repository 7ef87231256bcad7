// The launcher page's frame: menu, templates, picture slider, window buttons, dragging and
// sounds. The flow (launcher.js) draws its state through `ui`.
(function () {
  'use strict';
  var L = window.launcher;

  // Templates: {{name}} is replaced by the escaped value, {{#list}}…{{/list}} repeats its body
  // for each element of the list.
  function escapeHtml(text) {
    return String(text === undefined || text === null ? '' : text).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }
  function render(template, data) {
    return template.replace(/\{\{#(\w+)\}\}([\s\S]*?)\{\{\/\1\}\}/g, function (_, key, body) {
      return (data[key] || []).map(function (item) { return render(body, item); }).join('');
    }).replace(/\{\{(\w+)\}\}/g, function (_, key) { return escapeHtml(data[key]); });
  }

  var NEWS = [
    { date: 'VERSION 2', title: 'The Ember Tides',
      text: 'The harbour beacon burns again; new tides, a quieter world map and a fresh start screen.' },
    { date: 'VERSION 1', title: 'Pellion opens its gates',
      text: 'The first chapter of the ridge lands. Install once; updates arrive as small patches.' }
  ];

  // The launcher's resource scheme takes the whole URL as a resource name, so the cache-busting
  // query that the sound player appends would name no resource: it is dropped for launcher URLs.
  function withoutQuery(url) {
    var absolute = new URL(url, document.baseURI);
    return absolute.protocol === 'launcher:' ? absolute.href.replace(/[?#].*$/, '') : url;
  }
  var open = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (method, url) {
    var args = Array.prototype.slice.call(arguments);
    args[1] = withoutQuery(url);
    return open.apply(this, args);
  };
  var srcProperty = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
  if (srcProperty && srcProperty.set) {
    Object.defineProperty(HTMLMediaElement.prototype, 'src', {
      get: srcProperty.get,
      set: function (url) { srcProperty.set.call(this, withoutQuery(url)); },
      configurable: true
    });
  }

  // The sound player's audio context renders silence for as long as it runs, a few percent of a
  // core: it is suspended a little after the longest sound has ended, and resumed to play one.
  // The context is the one that decodes the sounds.
  var SOUND_MS = 2000;
  var audioContext = null, quietTimer = null;
  function quietLater() {
    clearTimeout(quietTimer);
    quietTimer = setTimeout(function () { audioContext.suspend(); }, SOUND_MS);
  }
  var Context = window.AudioContext || window.webkitAudioContext;
  if (Context) {
    var decode = Context.prototype.decodeAudioData;
    Context.prototype.decodeAudioData = function () {
      if (!audioContext) {
        audioContext = this;
        quietLater();
      }
      return decode.apply(this, arguments);
    };
  }

  var soundReady = false;
  try {
    if (window.ion && ion.sound) {
      ion.sound({
        sounds: [{ name: 'button_click', volume: 0.5 }, { name: 'computer_error', volume: 0.6 }],
        path: 'js/vendor/ion.sound-2.1.3/sounds/',
        preload: true,
        multiplay: true
      });
      soundReady = true;
    }
  } catch (e) {
    console.warn('sounds unavailable: ' + e.message);
  }
  function play(name) {
    if (!soundReady) return;
    if (audioContext) {
      quietLater();
      audioContext.resume();  // the sound starts as soon as the context runs
    }
    try { ion.sound.play(name); } catch (e) { /* no audio output */ }
  }

  var state = { tab: 'news', facts: {} };
  function showPanel() {
    var template = document.getElementById('tpl-' + state.tab).innerHTML;
    var data = state.tab === 'news' ? { news: NEWS } : state.facts;
    if (state.tab === 'game') data.disabled = data.canRepair ? '' : 'disabled';
    var html = render(template, data);
    // Drawn again only when it changed, so a focused button keeps its focus.
    if (html !== state.html) document.getElementById('panel').innerHTML = state.html = html;
  }

  function formatBytes(n) {
    if (n >= 1048576) return (n / 1048576).toFixed(1) + ' MB';
    if (n >= 1024) return Math.round(n / 1024) + ' KB';
    return n + ' B';
  }

  // The flow draws the whole view at every status poll; only what differs is written, since a
  // text or attribute written again, even unchanged, repaints it (with the button's glow, tens of
  // milliseconds of CPU a time in software rendering).
  function put(target, property, value) {
    if (target[property] !== value) target[property] = value;
  }

  window.ui = {
    formatBytes: formatBytes,
    click: function () { play('button_click'); },
    error: function () { play('computer_error'); },
    // view: {status, detail, progress (0..1 or null), paused, error, label, enabled, repair,
    //        version, facts}
    draw: function (view) {
      var status = document.getElementById('status');
      put(status, 'textContent', view.status || '');
      put(status, 'className', view.error ? 'error' : '');
      put(document.getElementById('detail'), 'textContent', view.detail || '');
      var shown = typeof view.progress === 'number';
      var fill = document.getElementById('bar-fill');
      put(fill.style, 'width', shown ? Math.round(Math.max(0, Math.min(1, view.progress)) * 560) + 'px' : '0px');
      put(fill, 'className', view.paused ? 'paused' : '');
      put(document.getElementById('percent'), 'textContent', shown ? Math.floor(view.progress * 100) + '%' : '');
      var button = document.getElementById('main');
      put(button, 'textContent', view.label);
      put(button, 'disabled', !view.enabled);
      put(button, 'className', view.repair ? 'repair' : '');
      put(document.getElementById('version'), 'textContent', view.version || '');
      state.facts = view.facts || {};
      if (state.tab === 'game') showPanel();
    },
    onMain: null
  };

  // The slides cross-fade in FADE_STEPS steps on timers rather than on every display frame: the
  // page then changes a few frames per slide instead of about 40. The slides stay stacked in
  // document order, so the upper of the two fades, in over the old slide or out from over the
  // new one: the blend is the same either way. The slider keeps the timing, the navigation and the
  // pause while hidden or under the pointer; its own fade and restacking are instant and have no
  // effect (index.html pins its slides' opacity and z-index).
  var FADE_MS = 700, FADE_STEPS = 4;
  var fadeTimer = null;
  function crossFade(slider) {
    var panes = slider.slides.children('.slide');
    var from = slider.currentSlide, to = slider.animatingTo;
    var upper = Math.max(from, to);
    clearTimeout(fadeTimer);
    panes.each(function (i) {
      this.style.opacity = i === from || (i === to && to < from) ? '1' : '0';
    });
    var step = 0;
    (function next() {
      step++;
      var eased = 0.5 - Math.cos(Math.PI * step / FADE_STEPS) / 2;
      var shown = step === FADE_STEPS ? 1 : eased;
      panes[upper].style.opacity = String(to > from ? shown : 1 - shown);
      fadeTimer = step < FADE_STEPS ? setTimeout(next, FADE_MS / FADE_STEPS) : null;
    })();
  }

  $(function () {
    $('#slider').flexslider({ animation: 'fade', slideshowSpeed: 6000, animationSpeed: 0,
                              directionNav: false, controlNav: true, pauseOnHover: true,
                              before: crossFade });
    // The slider's play() while it already plays clears its timer and sets none, so the slides
    // stop for good while it reads as playing. That happens whenever a visibility event comes
    // after the page has already read the new state: the event is a task of its own, so a page
    // shown during its load, or hidden and shown while busy, is told "shown" once it plays.
    var slider = $('#slider').data('flexslider');
    var play = slider.play;
    slider.play = function () {
      if (!slider.playing) play();
    };
    showPanel();
    $('#menu a').on('keydown', function (e) {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        $(this).trigger('click');
      }
    });
    $('#panel').on('click', '#repair', function () {
      ui.click();
      if (ui.onRepair) ui.onRepair();
    });
    $('#menu a').on('click', function () {
      ui.click();
      $('#menu a').removeClass('active');
      $(this).addClass('active');
      state.tab = $(this).data('tab');
      showPanel();
    });
    $('#drag, #logo').on('mousedown', function (e) {
      if (e.button === 0) L.wnd.beginMove();
    });
    $('#minimize').on('click', function () { ui.click(); L.minimize(); });
    $('#close').on('click', function () {
      ui.click();
      if (ui.onClose) ui.onClose();
    });
    $('#main').on('click', function () {
      ui.click();
      if (ui.onMain) ui.onMain();
    });
  });
})();
