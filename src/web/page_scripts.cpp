/*
 * Builds the JavaScript that the web views run, as strings paired with the frames and script world
 * each belongs to; nothing is executed here. The fixed scripts are raw literals, while values from
 * the native side are spliced in as encoded literals. A page message passes through two of them:
 * the page-world shim turns postMessage into a DOM event, and the isolated-world forwarder queues
 * it in an envelope. The queue empties once bridgeViewScript has put the view's name in that same
 * world. The rest meet through flags and functions on window, so the order in which they are added
 * matters.
 */
#include "web/page_scripts.h"

#include "platform/page/page_call.h"

namespace orvik::page_scripts {
namespace {

// Keeps the caret of the last focused text field when focus leaves the page
// and comes back, and puts typing back into that field.
constexpr const char* kFocusKeeper = R"JS((function () {
  if (window.__orvikFocusKeeperInstalled) return;
  window.__orvikFocusKeeperInstalled = true;
  var NAV = { ArrowLeft: 1, ArrowRight: 1, ArrowUp: 1, ArrowDown: 1, Home: 1, End: 1, PageUp: 1, PageDown: 1 };
  var tracked = null, start = null, end = null, range = null, composing = false;
  function isField(el) { return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA'; }
  function editableFrom(node) {
    for (var n = node; n && n !== document; n = n.parentNode) {
      if (n.nodeType === 1 && (isField(n) || n.hasAttribute('contenteditable'))) return n;
    }
    return null;
  }
  function save() {
    try {
      if (!tracked) return;
      if (isField(tracked)) {
        if (tracked.selectionStart !== null) { start = tracked.selectionStart; end = tracked.selectionEnd; }
      } else {
        var s = window.getSelection();
        if (s && s.rangeCount && tracked.contains(s.anchorNode)) range = s.getRangeAt(0).cloneRange();
      }
    } catch (e) {}
  }
  function restore() {
    try {
      if (!tracked) return;
      if (isField(tracked)) {
        if (start !== null) tracked.setSelectionRange(start, end);
      } else if (range) {
        var s = window.getSelection();
        s.removeAllRanges();
        s.addRange(range);
      }
    } catch (e) {}
  }
  function onFocus() { restore(); }
  function track(e) {
    var el = editableFrom(e.target);
    if (!el || el === tracked) return;
    if (tracked) tracked.removeEventListener('focus', onFocus);
    tracked = el; start = end = null; range = null;
    el.addEventListener('focus', onFocus);
  }
  document.addEventListener('focusin', track, true);
  document.addEventListener('mousedown', track, true);
  document.addEventListener('compositionstart', function (e) { composing = true; track(e); }, true);
  document.addEventListener('compositionend', function () {
    composing = false;
    requestAnimationFrame(save);
  }, true);
  document.addEventListener('mouseup', function () { save(); }, true);
  document.addEventListener('keyup', function (e) { if (NAV[e.key]) save(); }, true);
  document.addEventListener('input', function (e) {
    if (!e.isTrusted || composing || e.isComposing || e.inputType === 'insertCompositionText') return;
    save();
    requestAnimationFrame(restore);
  }, true);
  document.addEventListener('keydown', function (e) {
    if (e.metaKey || e.ctrlKey || e.altKey) return;
    if (composing || e.isComposing || e.keyCode === 229 || NAV[e.key]) return;
    if (tracked && document.activeElement !== tracked && tracked.isConnected) {
      try { tracked.focus({ preventScroll: true }); } catch (err) {}
      restore();
    }
  }, true);
  window.__orvikRestoreFocus = function () {
    if (!tracked || !tracked.isConnected) return;
    try { tracked.focus({ preventScroll: true }); } catch (e) {}
    restore();
  };
})();)JS";

// Binds the console methods as they are when this runs. mainViewScripts adds it ahead of
// kConsoleForwarder, which replaces those methods, so calls through __orvikNativeConsole print
// without being posted to the "logger" handler as well. In the opposite order these references
// would be to the forwarding wrappers. The bind lets a caller detach a method from console and
// still call it.
constexpr const char* kNativeConsole =
    "window.__orvikNativeConsole = { log: console.log.bind(console), warn: console.warn.bind(console), error: "
    "console.error.bind(console) };";

// Copies console lines to the native log through the "logger" handler.
constexpr const char* kConsoleForwarder = R"JS((function () {
  if (window.__orvikConsoleForwarded) return;
  window.__orvikConsoleForwarded = true;
  function text(v) {
    try {
      if (v === undefined) return 'undefined';
      if (v === null) return 'null';
      if (v instanceof Error) return v.name + ': ' + v.message + (v.stack ? '\n' + v.stack : '');
      if (typeof v === 'object') { var j = JSON.stringify(v); return j === undefined ? String(v) : j; }
      return String(v);
    } catch (e) {
      try { return String(v); } catch (e2) { return '?'; }
    }
  }
  function cut(s) { return s.length > 4000 ? s.slice(0, 4000) + '\u2026(' + s.length + ' chars)' : s; }
  ['log', 'warn', 'error'].forEach(function (method) {
    var original = console[method];
    console[method] = function () {
      try {
        var args = Array.prototype.map.call(arguments, function (a) { return cut(text(a)); });
        window.webkit.messageHandlers.logger.postMessage({ type: method, args: args });
      } catch (e) {}
      return original.apply(console, arguments);
    };
  });
})();)JS";

// Suppresses the context menu on images and videos, and on whatever lies inside a picture or video
// element, which the closest() test finds. It listens in the capture phase on document and does
// not stop propagation, so the page's own contextmenu listeners still receive the event, already
// marked as default-prevented. Targets that are not elements are left alone.
constexpr const char* kImageContextMenuBlocker = R"JS(document.addEventListener('contextmenu', function (e) {
  var t = e.target;
  if (!t || t.nodeType !== 1) return;
  if (t.tagName === 'IMG' || t.tagName === 'VIDEO' || (t.closest && t.closest('img, video, picture'))) e.preventDefault();
}, true);)JS";

// Collects what went wrong while the page loaded, for the render checks.
constexpr const char* kLoadErrorCollector = R"JS((function () {
  if (Array.isArray(window.__orvikLoadErrors)) return;
  var list = window.__orvikLoadErrors = [];
  function add(s) { if (list.length < 15) list.push(String(s).slice(0, 300)); }
  function bare(u) { u = String(u || ''); var i = u.indexOf('?'); return i < 0 ? u : u.slice(0, i); }
  window.addEventListener('error', function (e) {
    var t = e.target;
    if (t && t !== window && t.nodeType === 1) {
      var tag = t.tagName.toLowerCase();
      if (tag === 'script' || tag === 'link') add('resource failed: <' + tag + '> ' + bare(t.src || t.href));
      return;
    }
    add('js error: ' + (e.message || '?') + ' @ ' + bare(e.filename) + ':' + (e.lineno || 0) + ':' + (e.colno || 0));
  }, true);
  window.addEventListener('unhandledrejection', function (e) {
    var r = e.reason;
    add('unhandled rejection: ' + (r && r.message ? r.message : String(r)));
  });
})();)JS";

// Page world, top frame: the page's window.webkit.messageHandlers. A message
// travels as a cancelable event to the isolated world, which acknowledges it
// by cancelling. document.domain cannot be set, so a same-host frame cannot
// make itself same-origin with the top.
constexpr const char* kBridgeShim = R"JS((function () {
  if (window.top !== window) return;
  function handler(name) {
    return Object.freeze({ postMessage: function (body) {
      window.dispatchEvent(new CustomEvent('orvikbridge-' + name, { detail: body, cancelable: true }));
    } });
  }
  var handlers = {};
  __ORVIK_HANDLER_NAMES__.forEach(function (name) { handlers[name] = handler(name); });
  Object.freeze(handlers);
  var webkit = window.webkit || {};
  try { Object.defineProperty(webkit, 'messageHandlers', { value: handlers, enumerable: true }); } catch (e) {}
  try { Object.defineProperty(window, 'webkit', { value: webkit, enumerable: true }); } catch (e) {}
  var domain = Object.getOwnPropertyDescriptor(Document.prototype, 'domain');
  if (domain && domain.get) {
    Object.defineProperty(document, 'domain', {
      get: function () { return domain.get.call(document); },
      set: function () { throw new DOMException('document.domain cannot be changed', 'SecurityError'); }
    });
  }
})();)JS";

// Isolated world, top frame: wraps each message in an envelope built from this
// world's own location, which the page cannot forge, and names the web view
// it came from once the native side has said which one that is (until then
// messages wait, in order). Views share one content manager, whose signals
// do not say which view posted; the page cannot reach this world to change
// the name.
constexpr const char* kBridgeForwarder = R"JS((function () {
  var waiting = [];
  function flush() {
    var view = window.__orvikBridgeView;
    if (typeof view !== 'string') return;
    var list = waiting;
    waiting = [];
    list.forEach(function (m) {
      m.envelope.view = view;
      try { window.webkit.messageHandlers[m.name].postMessage(m.envelope); } catch (err) {}
    });
  }
  window.__orvikBridgeFlush = flush;
  __ORVIK_HANDLER_NAMES__.forEach(function (name) {
    window.addEventListener('orvikbridge-' + name, function (e) {
      e.preventDefault();
      waiting.push({ name: name,
        envelope: { origin: location.origin, href: location.href, top: window === window.top, body: e.detail } });
      flush();
    }, true);
  });
})();)JS";

// The call page's console lines to "callWindowLogger", in call-window
// documents only, and once per realm.
constexpr const char* kCallWindowConsole = R"JS((function () {
  if (!/callWindow=true/.test(String(location.href)) || window.__orvikCallLogHooked) return;
  window.__orvikCallLogHooked = true;
  function text(v) {
    if (typeof v === 'object') { try { return JSON.stringify(v); } catch (e) { return String(v); } }
    return String(v);
  }
  ['log', 'warn', 'error'].forEach(function (level) {
    var original = console[level].bind(console);
    console[level] = function () {
      try {
        var msg = Array.prototype.map.call(arguments, text).join(' ');
        window.webkit.messageHandlers.callWindowLogger.postMessage({ level: level, msg: msg });
      } catch (e) {}
      return original.apply(null, arguments);
    };
  });
})();)JS";

// Fills a bridge template with the handler names as a JavaScript array, for example
// ["nativeApp","logger"], on which the template then calls forEach. The source is taken by value,
// so the shared template constant stays as it is.
std::string withHandlerNames(std::string source, const std::vector<std::string>& names) {
  const std::string placeholder = "__ORVIK_HANDLER_NAMES__";
  // Replaces the first occurrence alone, which suffices while each template holds the placeholder
  // once; a second would stay behind as an undefined identifier and throw when the script runs.
  // The placeholder must be present: without it find returns npos, and replace throws
  // std::out_of_range.
  source.replace(source.find(placeholder), placeholder.size(), platform::jsLiteral(nlohmann::json(names)));
  return source;
}

std::vector<UserScript> bridgeScriptsFor(const std::vector<std::string>& names) {
  // Both scripts must get the same names: the shim dispatches "orvikbridge-" plus the name and the
  // forwarder listens for exactly that event, so a name known to one side alone would lose its
  // messages without an error. The shim runs in the page's world, where the page can call it, and
  // the forwarder in kBridgeWorld.
  return {{withHandlerNames(kBridgeShim, names), true, {}}, {withHandlerNames(kBridgeForwarder, names), true, kBridgeWorld}};
}

// The result carries its own quotes, so callers join it straight into the script and must not add
// more: abc becomes "abc".
std::string literal(const std::string& text) { return platform::jsLiteral(text); }

}  // namespace

std::string appVersion(const std::string& shortVersion, const std::string& build) {
  // Each part falls back separately: an empty short version with build 77 gives "1.0 (77)", and
  // 3.2 without a build gives "3.2 (1)".
  return (shortVersion.empty() ? "1.0" : shortVersion) + " (" + (build.empty() ? "1" : build) + ")";
}

std::vector<UserScript> bridgeScripts() {
  // The shim freezes its handlers object, so a page can reach through it just the names listed
  // here. The console scripts post to "logger" and "callWindowLogger" inside a try block: dropping
  // either name would silence their lines without an error.
  return bridgeScriptsFor({kNativeAppHandler, kLoggerHandler, kCallWindowLoggerHandler, kCallWindowReadyHandler});
}

// Goes into every frame because the script itself checks the address for callWindow=true and
// returns elsewhere. Its installed flag differs from kConsoleForwarder's, so where both run, one
// wraps the other and a line is posted to both handlers.
UserScript callWindowConsoleScript() { return {kCallWindowConsole, false, {}}; }

std::string bridgeViewScript(const std::string& view) {
  // The name is set before the flush, since flush returns early while the name is not a string.
  // Where the forwarder has not run yet there is no flush function to call; the name then stays on
  // window, and the first message to arrive picks it up.
  return "window.__orvikBridgeView = " + literal(view) + "; if (window.__orvikBridgeFlush) window.__orvikBridgeFlush();";
}

std::string callWindowUdidLogLine(const std::string& deviceUdid) {
  // Shows at most the last 12 bytes of the identifier: 18 characters are cut from offset 6. The
  // size test keeps the unsigned subtraction from wrapping below zero, so a value of 12 or fewer
  // is shown whole.
  const std::string shown =
      deviceUdid.empty() ? "EMPTY" : "…" + deviceUdid.substr(deviceUdid.size() > 12 ? deviceUdid.size() - 12 : 0);
  return "[udid] injected window.__orvikDeviceUdid into CALL-WINDOW realm (" + shown + ")";
}

// Callers and tests rely on the order of this list. The ringtone script is the one optional entry;
// when present it sits at index 5 and moves the later ones down by one.
std::vector<UserScript> mainViewScripts(const Inputs& inputs) {
  // Encoded once and used twice below: as the global's value and in the event's detail.
  const std::string version = literal(inputs.appVersion);
  std::vector<UserScript> scripts;
  scripts.push_back({kFocusKeeper, false, {}});
  scripts.push_back({kNativeConsole, false, {}});
  scripts.push_back({kConsoleForwarder, false, {}});
  // The globals are assigned before the event is dispatched, so a listener already finds them set.
  // At document start few listeners can exist, and code that loads later reads window.APP_VERSION
  // instead.
  scripts.push_back({"window.APP_VERSION = " + version +
                         ";\nwindow.ORVIK_NATIVE_CALL_SUPPORTED = true;\nwindow.ORVIK_DISTRIBUTION = " +
                         literal(kDistribution) +
                         ";\ntry { window.dispatchEvent(new CustomEvent('appVersionAvailable', { detail: { version: " +
                         version + " } })); } catch (e) {}",
                     false,
                     {}});
  // Every frame runs it, so the check is the document's own whole origin
  // (which an about:blank or srcdoc child inherits from its creator), read
  // before any script of the document could change what it sees: the
  // trusted host on another port is another origin.
  scripts.push_back({"(function () {\n  var origins = " +
                         platform::jsLiteral(nlohmann::json(inputs.trustedOrigins)) +
                         ";\n  if (origins.indexOf(String(self.origin)) >= 0) window.__orvikDeviceUdid = " +
                         literal(inputs.deviceUdid) + ";\n})();",
                     false,
                     {}});
  // An empty stored ringtone counts as none, so the page never gets an empty string written as its
  // choice.
  if (inputs.storedRingtone && !inputs.storedRingtone->empty()) {
    // Writes the value just where the page has none stored, so a ringtone chosen in the page is
    // not overwritten at the next load. The try block is needed because touching localStorage
    // throws in documents that are denied storage.
    scripts.push_back({"try{if(!localStorage.getItem('orvik_incomingRingtone'))localStorage.setItem('orvik_"
                       "incomingRingtone'," +
                           literal(*inputs.storedRingtone) + ")}catch(e){}",
                       true,
                       {}});
  }
  scripts.push_back({"window.__orvikHasAppActivationEvents = true;", true, {}});
  // The std::string is needed because two character pointers cannot be added. The value goes in as
  // a bare true or false, not as a string that would be truthy either way.
  scripts.push_back({std::string("window.__orvikNativeVP9 = ") + (inputs.nativeVP9 ? "true" : "false") + ";", true, {}});
  scripts.push_back({"window.__orvikNativeFileDrag = true;", true, {}});
  scripts.push_back({"window.__orvikNativeLaunchId = " + literal(inputs.launchId) + ";", true, {}});
  // Runs in every frame, because an event inside a child frame does not reach the parent's
  // document.
  scripts.push_back({kImageContextMenuBlocker, false, {}});
  // Has to be listening before the page requests its resources. Failed scripts and stylesheets
  // raise error events that do not bubble, so the collector hears them in the capture phase. It
  // keeps the first 15 entries, each cut to 300 characters, and drops the query from addresses.
  scripts.push_back({kLoadErrorCollector, true, {}});
  return scripts;
}

// Applies the same cut as callWindowUdidLogLine, for the main view's documents: 20 characters are
// shown from offset 8.
std::string udidInjectedLogLine(const std::string& deviceUdid) {
  // The identifier is ASCII hex: cutting bytes cuts characters.
  const std::string shown =
      deviceUdid.empty() ? "EMPTY" : "…" + deviceUdid.substr(deviceUdid.size() > 12 ? deviceUdid.size() - 12 : 0);
  return "[udid] injected window.__orvikDeviceUdid at documentStart (" + shown + ")";
}

}  // namespace orvik::page_scripts
