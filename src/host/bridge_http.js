// The page bridge over loopback HTTP, for the headless host. The host puts this script inline
// at the very start of <head> of every HTML page it serves, so window.hourloom exists before the
// page's own scripts run. Same object as the desktop shell's (see the comment in ui/app.js).
(function () {
  "use strict";
  if (window.hourloom) return;

  var listeners = {};
  var source = null;

  function connect() {
    if (source || typeof EventSource === "undefined") return;
    source = new EventSource("/events");
    source.onmessage = function (msg) {
      var ev;
      try {
        ev = JSON.parse(msg.data);
      } catch (e) {
        return;
      }
      var list = listeners[ev && ev.event];
      if (!list) return;
      list.slice().forEach(function (fn) {
        try {
          fn(ev.payload);
        } catch (e) {
          setTimeout(function () { throw e; });
        }
      });
    };
  }

  function invoke(command, args) {
    return fetch("/invoke/" + encodeURIComponent(command), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(args === undefined ? {} : args),
    }).then(
      function (res) {
        return res.text().then(function (text) {
          var body;
          try {
            body = JSON.parse(text);
          } catch (e) {
            throw "bad answer from the host: " + text.slice(0, 200);
          }
          if (body && Object.prototype.hasOwnProperty.call(body, "err")) throw String(body.err);
          return body && Object.prototype.hasOwnProperty.call(body, "ok") ? body.ok : null;
        });
      },
      function (e) {
        throw String(e && e.message ? e.message : e);
      }
    );
  }

  function listen(event, handler) {
    (listeners[event] = listeners[event] || []).push(handler);
    connect();
    return function () {
      var list = listeners[event] || [];
      var i = list.indexOf(handler);
      if (i >= 0) list.splice(i, 1);
    };
  }

  // A browser tab has no window of its own to move; these succeed and do nothing, and so the
  // drag regions (data-drag-region) need nothing here either.
  function nothing() {
    return Promise.resolve();
  }

  window.hourloom = Object.freeze({
    invoke: invoke,
    listen: listen,
    window: Object.freeze({
      minimize: nothing,
      toggleMaximize: nothing,
      show: nothing,
      hide: nothing,
      startDragging: nothing,
    }),
  });
})();
