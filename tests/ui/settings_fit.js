// A plain script for a page of the main window, shared by the browser tests and the desktop probe
// that runs in the program's own web engine: settingsCut() answers what of the Settings page does
// not show whole. A control narrower than its own width (a choice narrower than its longest
// option, a time field than its digits) is cut; so is a title or description that is clipped or
// leaves its card, and the page when it scrolls sideways.
function settingsCut() {
  const out = [];
  const main = document.getElementById("main");
  if (main.scrollWidth > main.clientWidth) out.push(`the page scrolls sideways by ${main.scrollWidth - main.clientWidth}px`);
  const probe = document.createElement("div");
  probe.style.cssText = "position:absolute;left:0;top:0;width:max-content;visibility:hidden";
  document.getElementById("p-settings").appendChild(probe);
  for (const card of document.querySelectorAll("#p-settings .scard")) {
    const box = card.getBoundingClientRect();
    for (const el of card.querySelectorAll(".sctl select, .sctl input:not([type=checkbox]), .sctl button, .stxt b, .sdesc")) {
      const r = el.getBoundingClientRect();
      const what = `"${(el.tagName === "SELECT" ? el.selectedOptions[0].text : el.value || el.textContent).trim()}"`;
      if (r.left < box.left - 0.5 || r.right > box.right + 0.5) out.push(`${what} leaves its card`);
      if (el.matches(".stxt b, .sdesc")) {
        if (el.scrollWidth > el.clientWidth + 1) out.push(`${what} is clipped`);
        continue;
      }
      const twin = el.cloneNode(true);
      twin.style.maxWidth = "none";
      probe.appendChild(twin);
      const own = twin.getBoundingClientRect().width;
      if (own > r.width + 0.5) out.push(`${what} is ${Math.round(r.width)}px of its ${Math.round(own)}px`);
    }
  }
  probe.remove();
  return out;
}
