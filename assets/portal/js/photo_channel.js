
(function () {
  var files = [], inp = document.getElementById('pick'), th = document.getElementById('thumbs'),
      send = document.getElementById('send'), msg = document.getElementById('msg');
  function draw() {
    th.innerHTML = '';
    files.forEach(function (f, i) {
      var d = document.createElement('div'), im = document.createElement('img'), x = document.createElement('span');
      d.className = 'th';
      im.src = URL.createObjectURL(f);
      x.className = 'x';
      x.textContent = '×';
      x.addEventListener('click', function () { files.splice(i, 1); draw(); });
      d.appendChild(im);
      d.appendChild(x);
      th.appendChild(d);
    });
    send.disabled = !files.length;
    send.className = files.length ? 'btn send on' : 'btn send';
    send.textContent = files.length ? '上傳 ' + files.length + ' 張' : '請先拍照';
  }
  function forget(list) {
    list.forEach(function (f) { var i = files.indexOf(f); if (i >= 0) files.splice(i, 1); });
  }
  document.getElementById('shot').addEventListener('click', function () { inp.click(); });
  inp.addEventListener('change', function () {
    for (var k = 0; k < inp.files.length; k++) files.push(inp.files[k]);
    inp.value = '';
    draw();
  });
  send.addEventListener('click', function () {
    var list = files.slice(), sent = 0, stored = 0;
    if (!list.length) return;
    send.disabled = true;
    send.textContent = '上傳中…';
    function next() {
      if (sent >= list.length) return Promise.resolve();
      var batch = list.slice(sent, sent + BATCH), fd = new FormData();
      batch.forEach(function (f) { fd.append('photos', f, f.name); });
      return fetch(location.pathname + location.search, {method: 'POST', body: fd}).then(function (r) {
        if (!r.ok) throw new Error(r.status);
        // What the computer stored, which may be fewer than were sent.
        stored += Number(r.headers.get('X-Photos-Stored')) || 0;
        sent += batch.length;
        return next();
      });
    }
    next().then(function () {
      forget(list);
      draw();
      if (stored < list.length) {
        msg.style.color = '#D32F2F';
        msg.textContent = '⚠️ 已存入 ' + stored + ' / ' + list.length + ' 張,請重拍未存入的';
      } else {
        msg.style.color = '';
        msg.textContent = '✅ 已送出 ' + stored + ' 張到電腦' + ',可以繼續拍下一件。';
      }
    }).catch(function () {
      forget(list.slice(0, sent));
      draw();
      send.disabled = false;
      send.className = 'btn send on';
      send.textContent = '重新上傳 ' + files.length + ' 張';
      msg.style.color = '';
      msg.textContent = '上傳失敗' + ',請確認手機仍連著店裡的 Wi-Fi 後再試一次。';
    });
  });
})();
