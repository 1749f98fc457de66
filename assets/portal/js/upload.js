(function () {
  var files = [];
  function $(id) { return document.getElementById(id); }
  var inp = $('pick'), th = $('thumbs'), up = $('up'), shot = $('shot'), home = $('home'), busy = $('busy'),
      msg = $('msg');
  function draw() {
    twDrawThumbs(th, files, draw);
    up.style.display = files.length ? 'block' : 'none';
    up.textContent = '2. 確認上傳 (' + files.length + '張)';
  }
  function show(on) {
    [shot, up, home].forEach(function (b) { b.style.display = on ? 'block' : 'none'; });
    if (on) draw();
    busy.style.display = on ? 'none' : 'block';
  }
  shot.addEventListener('click', function () { inp.click(); });
  inp.addEventListener('change', function () {
    for (var k = 0; k < inp.files.length; k++) files.push(inp.files[k]);
    inp.value = '';
    draw();
  });
  up.addEventListener('click', function () {
    var list = files.slice();
    msg.textContent = '';
    show(false);
    twSendPhotos('/upload', list, {}).then(function () {
      busy.style.display = 'none';
      msg.style.color = '#2E7D32';
      msg.textContent = '✅ 上傳成功！請看電腦畫面。';
      setTimeout(function () { location.href = '/'; }, 2000);
    }).catch(function (e) {
      twForget(files, list.slice(0, e.sent));
      show(true);
      msg.style.color = '#D32F2F';
      msg.textContent = '❌ 上傳失敗，請重試';
    });
  });
})();
