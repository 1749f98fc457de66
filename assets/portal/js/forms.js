(function () {
  document.addEventListener('submit', function (e) {
    var f = e.target;
    if (f.dataset && f.dataset.confirm !== undefined && !confirm(f.dataset.confirm)) e.preventDefault();
  });
  document.addEventListener('click', function (e) {
    var chip = e.target.closest ? e.target.closest('[data-tag]') : null;
    var field = document.getElementById('f_tags');
    if (!chip || !field) return;
    var tag = chip.dataset.tag;
    var tags = field.value.split(',').map(function (s) { return s.trim(); }).filter(function (s) { return s; });
    if (tags.indexOf(tag) < 0) tags.push(tag);
    field.value = tags.join(',');
  });
  var real = document.getElementById('real'), bonus = document.getElementById('bonus');
  if (real && bonus && Number(real.dataset.threshold) > 0) {
    real.addEventListener('input', function () {
      var r = parseInt(real.value, 10) || 0;
      bonus.value = Math.floor(r / Number(real.dataset.threshold)) * Number(real.dataset.bonus);
    });
  }
})();
