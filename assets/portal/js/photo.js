(function () {
  var files = [], inp = document.getElementById('pick'), th = document.getElementById('thumbs'),
      up = document.getElementById('up'), sel = document.getElementById('item');
  function draw() {
    twDrawThumbs(th, files, draw);
    if (files.length) {
      up.disabled = false;
      up.className = 'btn up on';
      up.textContent = '上傳 ' + files.length + ' 張';
    } else {
      up.disabled = true;
      up.className = 'btn up';
      up.textContent = '請先選擇照片';
    }
  }
  document.getElementById('shot').addEventListener('click', function () { inp.click(); });
  inp.addEventListener('change', function () {
    for (var k = 0; k < inp.files.length; k++) files.push(inp.files[k]);
    inp.value = '';
    draw();
  });
  up.addEventListener('click', function () {
    if (!files.length) { alert('請先拍照或選擇照片'); return; }
    var list = files.slice(), stored = 0;
    up.disabled = true;
    up.textContent = '上傳中…';
    // The count the computer stored, not the count sent.
    function took(r) { stored += Number(r.headers.get('X-Photos-Stored')) || 0; return r; }
    twSendPhotos(location.pathname + location.search, list, {item_name: sel ? sel.value : ''}, took)
      .then(function () { alert('✅ 已上傳 ' + stored + ' 張'); location.reload(); })
      .catch(function (e) { twForget(files, list.slice(0, e.sent)); alert('上傳失敗,請重試'); draw(); });
  });
})();
