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
    var list = files.slice();
    up.disabled = true;
    up.textContent = '上傳中…';
    twSendPhotos(location.pathname + location.search, list, {item_name: sel ? sel.value : ''})
      .then(function () { alert('✅ 已上傳 ' + list.length + ' 張'); location.reload(); })
      .catch(function (e) { twForget(files, list.slice(0, e.sent)); alert('上傳失敗,請重試'); draw(); });
  });
})();
