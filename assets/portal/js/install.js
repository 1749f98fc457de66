(function () {
  var ua = navigator.userAgent || '';
  function show(id) { document.getElementById(id).classList.remove('hide'); }
  function hide(id) { document.getElementById(id).classList.add('hide'); }
  var ios = /iPad|iPhone|iPod/.test(ua) || (navigator.platform === 'MacIntel' && navigator.maxTouchPoints > 1);
  var safari = ua.indexOf('Safari') >= 0 && !/CriOS|FxiOS|EdgiOS|OPiOS/.test(ua);
  var standalone = (window.matchMedia && window.matchMedia('(display-mode: standalone)').matches) ||
      navigator.standalone === true;
  if (standalone) { show('card-done'); return; }
  if (ios) { show(safari ? 'card-ios' : 'card-ios-other'); return; }
  var offer = null, offered = false;
  window.addEventListener('beforeinstallprompt', function (e) {
    e.preventDefault();
    offer = e;
    offered = true;
    hide('card-android-manual');
    show('card-android');
  });
  document.getElementById('btn-install').addEventListener('click', function () {
    if (!offer) return;
    var o = offer;
    offer = null;
    o.prompt();
    Promise.resolve(o.userChoice).then(function (c) {
      if (c && c.outcome === 'accepted') { show('card-done'); hide('card-android'); }
    });
  });
  setTimeout(function () { if (!offered) show('card-android-manual'); }, 1200);
})();
