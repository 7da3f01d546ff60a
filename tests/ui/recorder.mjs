// Runs in a page before its scripts (as the harness's init script): records the
// page's own window operations, which a browser tab cannot carry out, and with
// {audio: true} replaces the Web Audio interface by one that records every tone.
export function recorder(opts) {
  window.__win = [];
  let bridge;
  // The host's bridge script assigns window.hourloom once; keep its commands and
  // events, and wrap its window operations so a test can see them.
  Object.defineProperty(window, "hourloom", {
    configurable: true,
    get: () => bridge,
    set: (b) => {
      const w = {};
      for (const k of Object.keys(b.window)) {
        w[k] = () => {
          window.__win.push(k);
          return b.window[k]();
        };
      }
      bridge = Object.freeze({ invoke: b.invoke, listen: b.listen, window: Object.freeze(w) });
    },
  });
  if (!opts || !opts.audio) return;
  window.__tones = [];
  const param = (log) => ({
    setValueAtTime: (v, t) => log.push(["set", v, t]),
    exponentialRampToValueAtTime: (v, t) => log.push(["ramp", v, t]),
  });
  window.AudioContext = class {
    constructor() {
      this.currentTime = 0;
      this.destination = {};
      this.state = "running";
    }
    createOscillator() {
      const o = { type: "", frequency: { value: 0 }, connect() {}, start(t) { o.at = t; }, stop(t) { o.until = t; } };
      window.__tones.push(o);
      return o;
    }
    createGain() {
      const log = [];
      window.__tones.push({ gain: log });
      return { gain: param(log), connect() {} };
    }
  };
}

export const windowOps = (page) => page.evaluate(() => window.__win);
