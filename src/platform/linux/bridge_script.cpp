#include "platform/linux/bridge_script.h"

namespace platform::linux_os {

// hourloom.invoke(command, args) -> Promise of the answer; rejects with the error text.
// hourloom.listen(event, handler) -> a function that stops listening.
// hourloom.window.minimize() / toggleMaximize() / show() / hide() / startDragging().
// Elements carrying data-drag-region move the window when dragged with the
// primary button (controls inside them keep their clicks).
// The shell delivers events by calling the hidden deliver function with the
// event name and the payload written as JSON; events held while the page was
// not loaded come through the replay function and wait for their first listener.
// Before a hidden window rests (its web process ends; shown again, it loads its
// page anew), the shell calls the rest function: it sends the page a cancelable
// "hourloom-rest" event, in which the page may write its view into the
// address's fragment (the shell loads that address again) and cancel the rest
// while it holds input not yet saved; it answers as JSON text with whether to
// keep the page, the page's address and its background colour.
const char* const kBridgeScript = R"JS((() => {
  if (window.hourloom) return;
  const post = (message) => window.webkit.messageHandlers.ipc.postMessage(message);
  const listeners = new Map();
  // Events held while the page was not loaded, kept until something listens for them.
  const backlog = [];
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try { handler(payload); } catch (e) { console.error(e); }
    }
  };
  const call = (message) => post(message).then((r) => {
    if (r && Object.prototype.hasOwnProperty.call(r, 'err')) throw r.err;
    return r ? r.ok : null;
  }, (e) => { throw (typeof e === 'string' ? e : (e && e.message) || String(e)); });
  const win = (op) => call({ kind: 'window', op });
  const api = {
    invoke(command, args) {
      return call({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (payload) => handler(payload);
      listeners.get(name).add(entry);
      const waiting = backlog.filter((b) => b[0] === name);
      if (waiting.length) {
        backlog.splice(0, backlog.length, ...backlog.filter((b) => b[0] !== name));
        // After the caller's own start-up code, which may set what the event changes.
        setTimeout(() => { for (const b of waiting) deliver(b[0], b[1]); }, 0);
      }
      return () => { const set = listeners.get(name); if (set) set.delete(entry); };
    },
    window: Object.freeze({
      minimize: () => win('minimize'),
      toggleMaximize: () => win('toggle_maximize'),
      show: () => win('show'),
      hide: () => win('hide'),
      startDragging: () => win('start_dragging'),
    }),
  };
  Object.defineProperty(api, '__deliver', { value: deliver });
  Object.defineProperty(api, '__replay', {
    value: (event, payload) => {
      const set = listeners.get(event);
      if (set && set.size) deliver(event, payload); else backlog.push([event, payload]);
    },
  });
  Object.defineProperty(api, '__rest', {
    value: () => {
      const ask = new CustomEvent('hourloom-rest', { cancelable: true });
      window.dispatchEvent(ask);
      const root = document.documentElement;
      return JSON.stringify({
        keep: ask.defaultPrevented,
        href: String(location.href),
        background: root ? getComputedStyle(root).backgroundColor : '',
      });
    },
  });
  Object.defineProperty(window, 'hourloom', { value: Object.freeze(api), enumerable: true });
  const controls = 'button, a, input, select, textarea, label, [data-no-drag]';
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest('[data-drag-region]');
    if (!region) return;
    const control = e.target.closest(controls);
    if (control && region.contains(control)) return;
    e.preventDefault();
    api.window.startDragging();
  });
})();
)JS";

const char* const kOpaqueWindowScript = R"JS((() => {
  const mark = () => document.documentElement.classList.add("opaque-window");
  if (document.documentElement) {
    mark();
    return;
  }
  new MutationObserver((changes, watch) => {
    if (!document.documentElement) return;
    watch.disconnect();
    mark();
  }).observe(document, { childList: true });
})();)JS";

}  // namespace platform::linux_os
