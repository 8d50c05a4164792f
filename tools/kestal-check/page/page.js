
(function () {
  "use strict";
  var list = document.getElementById("list");
  var picked = document.getElementById("picked");
  var selected = null;
  function drawn(tag) { return document.querySelectorAll('svg .obj[data-tag="' + tag + '"]'); }
  function items(tag) { return list.querySelectorAll('li.item[data-tag="' + tag + '"]'); }
  function mark(tag, name, on) {
    drawn(tag).forEach(function (e) { e.classList.toggle(name, on); });
    items(tag).forEach(function (e) { e.classList.toggle(name, on); });
  }
  function describe(tag) {
    var li = items(tag)[0];
    if (!li) return "object " + tag + ": stayed constant";
    return li.querySelector(".head").textContent;
  }
  function select(tag, from) {
    if (selected !== null) {
      mark(selected, "sel", false);
      items(selected).forEach(function (e) { e.setAttribute("aria-selected", "false"); });
    }
    selected = tag;
    if (tag === null) { picked.textContent = ""; return; }
    mark(tag, "sel", true);
    var li = items(tag)[0];
    if (li) {
      li.setAttribute("aria-selected", "true");
      if (from !== "list") li.scrollIntoView({block: "nearest"});
    }
    var shown = drawn(tag)[0];
    if (shown && from === "list") {
      var sheet = shown.ownerSVGElement;
      if (sheet.reveal) sheet.reveal(shown);
      shown.scrollIntoView({block: "nearest", inline: "nearest"});
    }
    picked.textContent = "selected: " + describe(tag);
  }
  function tagOf(node, selector) {
    var e = node && node.closest ? node.closest(selector) : null;
    return e ? e.getAttribute("data-tag") : null;
  }

  list.addEventListener("click", function (event) {
    var tag = tagOf(event.target, "li.item");
    if (tag !== null) select(tag, "list");
  });
  list.addEventListener("keydown", function (event) {
    if (event.key !== "Enter" && event.key !== " ") return;
    var tag = tagOf(event.target, "li.item");
    if (tag !== null) { event.preventDefault(); select(tag, "list"); }
  });
  [list, document.getElementById("picture")].forEach(function (area) {
    var selector = area === list ? "li.item" : ".obj.nc";
    area.addEventListener("mouseover", function (event) {
      var tag = tagOf(event.target, selector);
      if (tag !== null) mark(tag, "hl", true);
    });
    area.addEventListener("mouseout", function (event) {
      var tag = tagOf(event.target, selector);
      if (tag !== null && tagOf(event.relatedTarget, selector) !== tag) mark(tag, "hl", false);
    });
  });

  document.getElementById("only-changed").addEventListener("change", function (event) {
    document.body.classList.toggle("only-changed", event.target.checked);
  });

  // Zoom about the pointer with the wheel, pan by dragging, fit on double-click.
  // A press that does not move is a click: it selects the object under it.
  document.querySelectorAll("svg.sheet").forEach(function (svg) {
    var home = svg.getAttribute("viewBox").split(" ").map(Number);
    var box = home.slice();
    var drag = null;
    function show() { svg.setAttribute("viewBox", box.join(" ")); }
    function unitsPerPixel() {
      var r = svg.getBoundingClientRect();
      return Math.max(box[2] / r.width, box[3] / r.height);
    }
    function toUser(event) {
      var m = svg.getScreenCTM();
      if (!m) return null;
      return new DOMPoint(event.clientX, event.clientY).matrixTransform(m.inverse());
    }
    svg.addEventListener("wheel", function (event) {
      var p = toUser(event);
      if (!p) return;
      event.preventDefault();
      var k = Math.exp(Math.max(-1, Math.min(1, event.deltaY / 300)));
      box = [p.x - (p.x - box[0]) * k, p.y - (p.y - box[1]) * k, box[2] * k, box[3] * k];
      show();
    }, {passive: false});
    svg.addEventListener("pointerdown", function (event) {
      if (event.button !== 0) return;
      drag = {x: event.clientX, y: event.clientY, box: box.slice(), target: event.target,
              moved: false, id: event.pointerId};
    });
    svg.addEventListener("pointermove", function (event) {
      if (!drag || event.pointerId !== drag.id) return;
      var dx = event.clientX - drag.x, dy = event.clientY - drag.y;
      if (!drag.moved && Math.abs(dx) + Math.abs(dy) < 4) return;
      if (!drag.moved) {
        drag.moved = true;
        svg.setPointerCapture(drag.id);
        svg.classList.add("dragging");
      }
      var u = unitsPerPixel();
      box = [drag.box[0] - dx * u, drag.box[1] - dy * u, drag.box[2], drag.box[3]];
      show();
    });
    function end(event) {
      if (!drag || event.pointerId !== drag.id) return;
      var was = drag;
      drag = null;
      svg.classList.remove("dragging");
      if (was.moved || event.type !== "pointerup") return;
      var tag = tagOf(was.target, ".obj[data-tag]");
      if (tag === null) return;
      if (items(tag).length) select(tag, "picture");
      else picked.textContent = "object " + tag + ": stayed constant";
    }
    svg.addEventListener("pointerup", end);
    svg.addEventListener("pointercancel", end);
    svg.addEventListener("dblclick", function () { box = home.slice(); show(); });
    // Brings an object that lies outside the zoomed box back into it: centred
    // at the same zoom, or the whole sheet when it is larger than the box.
    svg.reveal = function (element) {
      var b = element.getBBox();
      if (b.x >= box[0] && b.y >= box[1] && b.x + b.width <= box[0] + box[2] &&
          b.y + b.height <= box[1] + box[3]) return;
      if (b.width > box[2] || b.height > box[3]) { box = home.slice(); show(); return; }
      box = [b.x + b.width / 2 - box[2] / 2, b.y + b.height / 2 - box[3] / 2, box[2], box[3]];
      show();
    };
  });
})();
