// Decoration stands still while nobody sees it move. The root element carries "still" while the
// page is hidden (its window hidden or minimised), while the program says its window is covered
// by others, and, where the root asks for it with data-still-unfocused, while the window does not
// have the focus. The style sheet pauses the decoration's animations under it. While the window
// is covered the root also carries "covered", and the page holds back its redraws (nobody sees
// them); an "uncovered" event on the document tells it to draw what it held back.
(function () {
  "use strict";
  var root = document.documentElement;
  var covered = false;
  function update() {
    var unfocused = root.hasAttribute("data-still-unfocused") && !document.hasFocus();
    root.classList.toggle("still", document.hidden || covered || unfocused);
  }
  document.addEventListener("visibilitychange", update);
  window.addEventListener("focus", update);
  window.addEventListener("blur", update);
  if (window.hourloom && typeof window.hourloom.listen === "function") {
    window.hourloom.listen("window", function (p) {
      var was = covered;
      covered = !!(p && p.covered);
      root.classList.toggle("covered", covered);
      update();
      if (was && !covered) document.dispatchEvent(new Event("uncovered"));
    });
  }
  update();
})();
