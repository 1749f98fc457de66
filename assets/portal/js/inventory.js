(function () {
  function val(i) { var v = parseInt(i.value, 10); return isNaN(v) || v < 0 ? 0 : v; }
  document.querySelectorAll('.step').forEach(function (s) {
    var i = s.querySelector('input');
    s.querySelectorAll('button').forEach(function (b) {
      b.addEventListener('click', function () { i.value = Math.max(0, val(i) + parseInt(b.dataset.d, 10)); });
    });
    function clean() { i.value = val(i); }
    i.addEventListener('change', clean);
    i.addEventListener('blur', clean);
  });
  var go = document.getElementById('go'), label = go.textContent;
  go.addEventListener('click', function () {
    var body = [];
    document.querySelectorAll('.qty').forEach(function (i) { body.push({id: parseInt(i.dataset.id, 10), qty: val(i)}); });
    go.disabled = true;
    go.textContent = '同步中...';
    fetch('/inventory', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body),
                         credentials: 'same-origin'})
      .then(function (r) { return r.json(); })
      .then(function (j) {
        if (j.status === 'success') {
          go.textContent = '✅ 完成！返回首頁...';
          setTimeout(function () { location.href = '/'; }, 1500);
        } else {
          go.textContent = j.msg || label;
          go.disabled = false;
        }
      })
      .catch(function () { go.textContent = '❌ 連線失敗'; go.disabled = false; });
  });
})();
