(function () {
  var btn = document.getElementById('scan'), input = document.getElementById('file');
  var statusEl = document.getElementById('status'), canvas = document.getElementById('cv');
  function say(text, color) { statusEl.textContent = text; statusEl.style.color = color; }
  function fail(text, color) { say(text, color || '#C62828'); btn.disabled = false; }
  function hasNative() { return typeof window.BarcodeDetector === 'function'; }
  function hasJsQR() { return typeof window.jsQR === 'function'; }
  async function nativeDecode(file) {
    if (!hasNative()) return null;
    try {
      var codes = await new BarcodeDetector({formats: ['qr_code']}).detect(await createImageBitmap(file));
      return codes.length ? codes[0].rawValue : null;
    } catch (e) { return null; }
  }
  function loadImage(file) {
    return new Promise(function (ok, ko) {
      var img = new Image(), url = URL.createObjectURL(file);
      img.onload = function () { URL.revokeObjectURL(url); ok(img); };
      img.onerror = function () { URL.revokeObjectURL(url); ko(new Error('image')); };
      img.src = url;
    });
  }
  // {text} or {error: 'nodecoder' | 'image' | 'nocode'}
  async function decode(file) {
    var text = await nativeDecode(file);
    if (text) return {text: text};
    // No outside copy of the decoder is ever loaded: the shop may have no internet.
    if (!hasJsQR()) return {error: hasNative() ? 'nocode' : 'nodecoder'};
    var img;
    try { img = await loadImage(file); } catch (e) { return {error: 'image'}; }
    var w = img.naturalWidth, h = img.naturalHeight;
    if (w > 800) { h = Math.max(1, Math.round(h * 800 / w)); w = 800; }
    canvas.width = w; canvas.height = h;
    var ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0, w, h);
    var code = jsQR(ctx.getImageData(0, 0, w, h).data, w, h, {inversionAttempts: 'dontInvert'});
    return code ? {text: code.data} : {error: 'nocode'};
  }
  async function check(num) {
    say('🔍 格式正確，正在向主機驗證單號...', '#1565C0');
    var found;
    try {
      var r = await fetch('/api/check_order/' + encodeURIComponent(num), {credentials: 'same-origin'});
      found = (await r.json()).exists === true;
    } catch (e) { return fail('❌ 網路異常，無法連線至主機'); }
    if (!found) return fail('❌ 系統查無此單號 (' + num + ')！');
    say('✅ 驗證成功！正在開啟取件作業...', '#2E7D32');
    setTimeout(function () { location.href = '/pickup/' + encodeURIComponent(num); }, 800);
  }
  btn.addEventListener('click', function () { input.value = ''; input.click(); });
  input.addEventListener('change', async function () {
    var file = input.files && input.files[0];
    if (!file) return say('已取消掃描', '#888');
    say('🔄 照片解析中，請稍候...', '#1565C0');
    btn.disabled = true;
    var out = await decode(file);
    if (out.error === 'nodecoder')
      return fail('❌ 掃描元件載入失敗：這支手機沒有內建解碼、店內電腦也沒有解碼檔，請通知維修人員');
    if (out.error === 'image') return fail('❌ 圖片載入失敗');
    if (out.error) return fail('⚠️ 無法辨識 QR Code，請確認標籤清晰並重新拍攝。', '#EF6C00');
    var text = String(out.text).trim();
    if (!/^[0-9]{10,14}$/.test(text))
      return fail('❌ 非本系統洗標 (掃描內容: ' + Array.from(text).slice(0, 15).join('') + '...)');
    await check(text);
  });
  input.addEventListener('cancel', function () { say('已取消掃描', '#888'); });
})();
