
// Photos go up at most TW_PHOTO_BATCH to a request, one request after another,
// so no upload is refused for its count. Resolves with the number sent; a
// failure rejects with `sent`, the number of files from the start of the list
// already stored. `check` may refuse an answer that came back with success.
window.twSendPhotos = function (url, files, fields, check) {
  var sent = 0;
  function next() {
    if (sent >= files.length) return Promise.resolve(sent);
    var batch = files.slice(sent, sent + TW_PHOTO_BATCH), fd = new FormData();
    Object.keys(fields || {}).forEach(function (k) { fd.append(k, fields[k]); });
    batch.forEach(function (f) { fd.append('photos', f, f.name); });
    return fetch(url, {method: 'POST', body: fd, credentials: 'same-origin'})
      .then(function (r) {
        if (!r.ok) throw new Error(String(r.status));
        return check ? check(r) : r;
      })
      .then(function () { sent += batch.length; return next(); });
  }
  return next().catch(function (e) {
    if (!(e instanceof Error)) e = new Error(String(e));
    e.sent = sent;
    throw e;
  });
};
// Drops the files of `sent` from `files` (picks may change while sending).
window.twForget = function (files, sent) {
  sent.forEach(function (f) { var i = files.indexOf(f); if (i >= 0) files.splice(i, 1); });
};
// Thumbnails of the chosen files, each with a red × that drops it.
window.twDrawThumbs = function (box, files, redraw) {
  box.innerHTML = '';
  files.forEach(function (f, i) {
    var d = document.createElement('div'), im = document.createElement('img'), x = document.createElement('span');
    d.className = 'th';
    im.src = URL.createObjectURL(f);
    im.addEventListener('load', function () { URL.revokeObjectURL(im.src); });
    x.className = 'x';
    x.textContent = '×';
    x.addEventListener('click', function () { files.splice(i, 1); redraw(); });
    d.appendChild(im);
    d.appendChild(x);
    box.appendChild(d);
  });
};
