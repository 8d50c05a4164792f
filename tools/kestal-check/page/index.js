(function () {
  "use strict";
  // The batch index's filters: a pair's row shows when its outcome and its
  // since are both ticked. The markup lists every pair; this only hides rows.
  var form = document.getElementById("filters");
  if (!form) return;
  var rows = document.querySelectorAll("tr.pair");
  var shown = document.getElementById("shown");
  function ticked(name) {
    var on = {};
    form.querySelectorAll('input[name="' + name + '"]').forEach(function (box) {
      on[box.value] = box.checked;
    });
    return on;
  }
  function apply() {
    var outcome = ticked("outcome"), since = ticked("since"), count = 0;
    rows.forEach(function (row) {
      var show = outcome[row.dataset.outcome] !== false && since[row.dataset.since] !== false;
      row.hidden = !show;
      if (show) count += 1;
    });
    document.querySelectorAll("table#failing, table#passing").forEach(function (table) {
      var any = table.querySelector("tr.pair:not([hidden])") !== null;
      table.hidden = !any;
      table.previousElementSibling.hidden = !any;
    });
    shown.textContent = count + " of " + rows.length + " pairs shown";
  }
  form.addEventListener("change", apply);
  form.hidden = false;
  apply();
})();
