(function(){
// One id per opened form: a submit sent again (a retry after a dropped answer,
// a second tap) gets the first one's answer instead of a second order.
function requestId(){var b=new Uint8Array(16);crypto.getRandomValues(b);
return Array.prototype.map.call(b,function(x){return (x<16?'0':'')+x.toString(16);}).join('');}
var S={pieces:[],cust:null,pay:'unpaid',oid:'',cat:0,open:{},data:null,camUid:'',rid:requestId()};
var $=function(id){return document.getElementById(id);};
function esc(s){return String(s==null?'':s).replace(/&/g,'&amp;').replace(/</g,'&lt;').replace(/>/g,'&gt;')
.replace(/"/g,'&quot;').replace(/'/g,'&#39;');}
function safeColor(h){return /^#[0-9a-fA-F]{3,8}$/.test(String(h||''))?h:'#FFFFFF';}
function money(n){return '$'+Number(n||0).toLocaleString('en-US');}
function uid(){var s='';for(var i=0;i<10;i++)s+='0123456789abcdef'[Math.floor(Math.random()*16)];return s;}
function hexOf(name){var c=(S.data&&S.data.colors||[]).filter(function(x){return x.name===name;})[0];
return safeColor(c?c.hex:'#FFFFFF');}
function ink(hex){var h=safeColor(hex).slice(1);if(h.length<6)h=h.split('').map(function(c){return c+c;}).join('');
var r=parseInt(h.substr(0,2),16),g=parseInt(h.substr(2,2),16),b=parseInt(h.substr(4,2),16);
return (299*r+587*g+114*b)/1000>150?'#000':'#fff';}
function colorText(p){return p.color&&p.color2?p.color+'拼'+p.color2:(p.color||p.color2||'');}
function rateText(r){return (Math.round(r*100)/10)+'折';}
function dayText(d){function z(n){return (n<10?'0':'')+n;}return d.getFullYear()+'-'+z(d.getMonth()+1)+'-'+z(d.getDate());}
function getJSON(url){return fetch(url,{credentials:'same-origin'}).then(function(r){return r.json();});}
function postJSON(url,body,signal){return fetch(url,{method:'POST',credentials:'same-origin',signal:signal,
headers:{'Content-Type':'application/json'},body:JSON.stringify(body)}).then(function(r){return r.json();});}

// ---- groups: runs of consecutive pieces with the same item and method
function groups(){var out=[],seen={};S.pieces.forEach(function(p,i){var last=out[out.length-1];
if(last&&last.name===p.name&&last.method===p.method){last.idx.push(i);return;}
var k=p.name+'\u0000'+p.method;seen[k]=(seen[k]||0)+1;out.push({name:p.name,method:p.method,key:k+'\u0000'+seen[k],idx:[i]});});
return out;}

function removePieces(idxs){idxs.slice().sort(function(a,b){return b-a;}).forEach(function(i){var p=S.pieces[i];
if(p.photos>0&&S.oid)postJSON('/api/no_piece_photo_del',{oid:S.oid,uid:p.uid}).catch(function(){});
S.pieces.splice(i,1);});changed();}

function renderList(){var el=$('list');if(!S.pieces.length){el.innerHTML='<div class="muted">尚未加入項目</div>';return;}
var h='';groups().forEach(function(g,gi){var ps=g.idx.map(function(i){return S.pieces[i];});
var texts=ps.map(colorText),same=texts.every(function(t){return t===texts[0];});
var sw=same?'<span class="sw" data-act="gedit" data-g="'+gi+'" style="background:'+hexOf(ps[0].color)+';color:'+
ink(hexOf(ps[0].color))+'">'+(texts[0]?esc(texts[0]):'標色')+'</span>':'<span class="sw" data-act="gedit" data-g="'+gi+'">混色 ✎</span>';
var sub=ps.reduce(function(a,p){return a+p.price;},0);
var pats=ps.map(function(p){return p.pattern;}),pat=pats.every(function(x){return x===pats[0];})?(pats[0]==='無'?'':pats[0]):'(多種)';
var prices=ps.map(function(p){return p.price;}),lo=Math.min.apply(null,prices),hi=Math.max.apply(null,prices);
var withPh=ps.filter(function(p){return p.photos>0;}).length;
h+='<div class="grp"><div class="row">'+sw+'<b data-act="toggle" data-g="'+gi+'" style="flex:1">'+esc(g.name)+' ×'+ps.length+
'</b><span>'+money(sub)+'</span></div><div class="row muted"><span>'+esc(g.method)+(pat?' ・'+esc(pat):'')+' ・'+
(lo===hi?money(lo):money(lo)+'~'+money(hi))+'</span>'+(withPh?'<span>📷 '+withPh+'/'+ps.length+'</span>':'')+'</div>'+
'<div class="row"><span class="qty"><button data-act="minus" data-g="'+gi+'">−</button><span>'+ps.length+
'</span><button data-act="plus" data-g="'+gi+'">＋</button></span><button class="mini" data-act="gdel" data-g="'+gi+'">刪整組</button></div>';
if(S.open[g.key])g.idx.forEach(function(i,n){var p=S.pieces[i];var parts=[];if(colorText(p))parts.push(colorText(p));
if(p.pattern&&p.pattern!=='無')parts.push(p.pattern);if(p.summary)parts.push(p.summary);
h+='<div class="piece"><span>件'+(n+1)+'</span><span class="lbl" data-act="pedit" data-i="'+i+'">'+
(parts.length?esc(parts.join('・')):'＋ 標色/花色')+'</span><button class="mini" data-act="cam" data-i="'+i+'">📷 '+p.photos+
'</button><button class="mini" data-act="pdel" data-i="'+i+'">✕</button></div>';});
h+='</div>';});el.innerHTML=h;}

$('list').addEventListener('click',function(e){var t=e.target.closest('[data-act]');if(!t)return;
var gs=groups(),g=gs[+t.dataset.g],act=t.dataset.act;
if(act==='toggle'){S.open[g.key]=!S.open[g.key];renderList();}
else if(act==='minus'){removePieces([g.idx[g.idx.length-1]]);}
else if(act==='plus'){var last=S.pieces[g.idx[g.idx.length-1]];S.pieces.splice(g.idx[g.idx.length-1]+1,0,
{name:last.name,method:last.method,color:last.color,color2:last.color2,pattern:last.pattern,price:last.price,summary:'',uid:uid(),photos:0});changed();}
else if(act==='gdel'){if(confirm('確定刪除「'+g.name+'」這 '+g.idx.length+' 件?'))removePieces(g.idx);}
else if(act==='gedit'){openEditor(g.idx,g.name+' ×'+g.idx.length+'：整組顏色 / 花色');}
else if(act==='pedit'){var i=+t.dataset.i;openEditor([i],S.pieces[i].name+'：顏色 / 花色');}
else if(act==='pdel'){removePieces([+t.dataset.i]);}
else if(act==='cam'){S.camUid=S.pieces[+t.dataset.i].uid;$('cam').value='';$('cam').click();}});

// ---- the colour and pattern editor
function openEditor(idxs,title){var p=S.pieces[idxs[0]],st={color:p.color,color2:p.color2,pattern:p.pattern,summary:p.summary};
var one=idxs.length===1,sh=$('sheet');
function sws(which){var cur=st[which],h='<div class="chips"><button class="chip'+(cur?'':' on')+'" data-'+which+'="">🚫 無</button>';
(S.data.colors||[]).forEach(function(c,n){var hx=safeColor(c.hex);h+='<button class="chip'+(cur===c.name?' on':'')+'" data-'+which+
'-i="'+n+'" style="background:'+hx+';color:'+ink(hx)+(cur===c.name?';outline:3px solid #1565C0':'')+'">'+esc(c.name)+'</button>';});return h+'</div>';}
function draw(){var h='<div class="row"><b>'+esc(title)+'</b></div><div>主色</div>'+sws('color')+'<div>加拼色</div>'+sws('color2')+
'<div>花色</div><div class="chips">';(S.data.patterns||[]).forEach(function(x,n){h+='<button class="chip'+(st.pattern===x?' on':'')+
'" data-pat="'+n+'">'+esc(x)+'</button>';});h+='</div>';
if(one){h+='<div>摘要 / 衣物狀況</div><input type="text" id="sum" placeholder="選填" style="width:100%;box-sizing:border-box" value="'+
esc(st.summary)+'"><div class="chips">';(S.data.condition_tags||[]).forEach(function(x,n){h+='<button class="chip" data-tag="'+n+'">'+esc(x)+'</button>';});h+='</div>';}
h+='<button id="done" style="width:100%;padding:12px;font-size:16px;border:0;border-radius:10px;background:#1565C0;color:#fff">完成</button>';
sh.innerHTML=h;}
draw();sh.classList.remove('hidden');
sh.onclick=function(e){var t=e.target.closest('button');if(!t)return;var d=t.dataset;
if(one&&$('sum'))st.summary=$('sum').value;
if('color' in d)st.color='';else if('colorI' in d)st.color=S.data.colors[+d.colorI].name;
else if('color2' in d)st.color2='';else if('color2I' in d)st.color2=S.data.colors[+d.color2I].name;
else if('pat' in d)st.pattern=S.data.patterns[+d.pat];
else if('tag' in d){st.summary=(st.summary?st.summary+' ':'')+S.data.condition_tags[+d.tag];}
else if(t.id==='done'){idxs.forEach(function(i){var q=S.pieces[i];q.color=st.color;q.color2=st.color2;q.pattern=st.pattern;
if(one)q.summary=st.summary;});sh.classList.add('hidden');sh.innerHTML='';changed();return;}
draw();};}

// ---- camera per piece
// The number became another order's meanwhile: this page takes a new one (photos
// filed under the old number stay there) and sends the pick again under it.
function reserveAgain(){return getJSON('/api/no_reserve_oid').then(function(a){
if(!a.ok){var e=new Error('reserve');e.msg='單號已被其他訂單使用,且無法取得新單號,照片未存入,請稍後再拍';throw e;}
S.oid=a.oid;$('oid').textContent=a.oid;S.pieces.forEach(function(p){p.photos=0;});});}
$('cam').addEventListener('change',function(){var files=this.files,u=S.camUid;if(!files||!files.length)return;
if(!S.oid){alert('單號尚未產生,請稍候再拍');return;}
var list=Array.prototype.slice.call(files);
function took(a){if(!a.ok){var e=new Error('refused');e.msg=a.msg||'上傳失敗';e.taken=!!a.taken;throw e;}
S.pieces.forEach(function(p){if(p.uid===u)p.photos=a.total;});}
function send(){return twSendPhotos('/api/no_piece_photo',list,{oid:S.oid,uid:u},function(r){return r.json().then(took);});}
send().catch(function(e){if(!e.taken)throw e;return reserveAgain().then(send);})
.then(function(){renderList();}).catch(function(e){renderList();alert(e.msg||'上傳失敗,請重試');});});

// ---- catalogue
function renderCats(){var cs=S.data.categories||[],h='';cs.forEach(function(c,i){h+='<button class="chip'+(i===S.cat?' on':'')+'" data-c="'+i+'">'+esc(c.name)+'</button>';});
$('cats').innerHTML=h;var c=cs[S.cat],t='';if(!c||!c.items.length)t='<div class="muted" style="grid-column:1/-1">此分類沒有項目</div>';
else c.items.forEach(function(it,i){var ms=Object.keys(it.prices);t+='<button class="tile" data-t="'+i+'">'+esc(it.name)+
(ms.length===1?'<small>'+money(it.prices[ms[0]])+'</small>':'')+'</button>';});$('tiles').innerHTML=t;}
function firstPattern(){return (S.data.patterns&&S.data.patterns[0])||'無';}
function addPiece(name,method,price){S.pieces.push({name:name,method:method,color:'',color2:'',pattern:firstPattern(),price:price,summary:'',uid:uid(),photos:0});changed();}
$('cats').addEventListener('click',function(e){var t=e.target.closest('[data-c]');if(!t)return;S.cat=+t.dataset.c;renderCats();});
$('tiles').addEventListener('click',function(e){var t=e.target.closest('[data-t]');if(!t)return;
var it=S.data.categories[S.cat].items[+t.dataset.t],ms=Object.keys(it.prices);
if(ms.length===1){addPiece(it.name,ms[0],it.prices[ms[0]]);return;}
var sh=$('sheet'),h='<b>'+esc(it.name)+' — 選擇處理方式</b><div class="chips">';
ms.forEach(function(m,i){h+='<button class="chip" data-m="'+i+'">'+esc(m)+' '+money(it.prices[m])+'</button>';});
sh.innerHTML=h+'</div>';sh.classList.remove('hidden');
sh.onclick=function(e){var b=e.target.closest('[data-m]');if(!b)return;var m=ms[+b.dataset.m];sh.classList.add('hidden');sh.innerHTML='';
addPiece(it.name,m,it.prices[m]);};});

// ---- customers
var qTimer=null;
$('q').addEventListener('input',function(){clearTimeout(qTimer);var q=this.value.trim();qTimer=setTimeout(function(){
if(!q){$('hits').innerHTML='';return;}getJSON('/api/no_cust?q='+encodeURIComponent(q)).then(function(list){
S.hits=list;if(!list.length){$('hits').innerHTML='<div class="muted">查無顧客</div>';return;}
$('hits').innerHTML=list.map(function(c,i){return '<div class="hit" data-h="'+i+'"><b>'+esc(c.name)+'</b> '+esc(c.phone)+
' 餘額'+money(c.balance)+(c.level?'｜'+esc(c.level):'')+'</div>';}).join('');}).catch(function(){});},300);});
$('hits').addEventListener('click',function(e){var t=e.target.closest('[data-h]');if(!t)return;S.cust=S.hits[+t.dataset.h];
$('hits').innerHTML='';renderCust();changed();});
function renderCust(){var c=S.cust;if(!c){$('cust').innerHTML='';return;}
$('cust').innerHTML='✅ <b>'+esc(c.name)+'</b> '+esc(c.phone)+'｜餘額 '+money(c.balance)+(c.level?'｜'+esc(c.level)+' ('+rateText(c.rate)+')':'');}

// ---- price
var quoteTimer=null,quoteCtl=null;
function rawSum(){return S.pieces.reduce(function(a,p){return a+(+p.price||0);},0);}
function changed(){renderList();clearTimeout(quoteTimer);quoteTimer=setTimeout(quote,250);}
function estimate(){$('total').textContent='總額(估): '+money(rawSum());$('totalNote').textContent='';}
function quote(){if(quoteCtl)quoteCtl.abort();var ctl=quoteCtl=new AbortController();
postJSON('/api/no_quote',{cust_id:S.cust?S.cust.id:'',items:S.pieces,rush:$('rush').checked},ctl.signal).then(function(a){
if(ctl!==quoteCtl)return;if(!a.ok){estimate();return;}$('total').textContent='總額: '+money(a.final);var n=[];
if(a.rate<1)n.push((a.level||'會員')+' '+rateText(a.rate));if(a.rush_fee>0)n.push('含急件 +'+money(a.rush_fee));
if(a.final>a.raw&&!a.rush_fee)n.push('已補最低消費/進位');$('totalNote').textContent=n.join('｜');})
.catch(function(){if(ctl===quoteCtl)estimate();});}
$('rush').addEventListener('change',changed);
document.querySelectorAll('input[name=pay]').forEach(function(r){r.addEventListener('change',function(){S.pay=this.value;});});

// ---- submit
$('submit').addEventListener('click',function(){if(!S.cust){alert('請先選取顧客');return;}
if(!S.pieces.length){alert('請先加入服務項目');return;}var b=this;b.disabled=true;b.textContent='建單中...';
postJSON('/api/no_submit',{request_id:S.rid,cust_id:S.cust.id,items:S.pieces,payment:S.pay,oid:S.oid,rush:$('rush').checked,
staff:$('staff').value,order_date:$('odate').value,expected_date:$('edate').value}).then(function(a){
if(!a.ok){alert(a.msg||'建單失敗');b.disabled=false;b.textContent='🧺 建立訂單';return;}
var o=encodeURIComponent(a.oid);document.querySelector('.wrap').innerHTML='<div class="card" id="done" style="text-align:center">'+
'<div style="font-size:48px">✅</div><div class="big">訂單已建立</div><div>單號 <b>'+esc(a.oid)+'</b></div><div class="big">'+money(a.total)+'</div>'+
(a.discount>0?'<div>已折讓 '+money(a.discount)+(a.level?'（'+esc(a.level)+'）':'')+'</div>':'')+'</div>'+
'<a class="card" style="display:block" href="/photo/'+o+'">📸 補拍照片 ▸<div class="muted">建單時逐件拍過的免再拍;此處補漏拍或加拍整單照片</div></a>'+
'<a class="card" style="display:block" href="/o/'+o+'">🧾 查看收據明細</a><a class="card" style="display:block" href="/neworder">➕ 再開一單</a>'+
'<a class="card" style="display:block" href="/">回首頁</a>';}).catch(function(){alert('建單失敗');b.disabled=false;b.textContent='🧺 建立訂單';});});

// ---- start
getJSON('/api/no_reserve_oid').then(function(a){if(a.ok){S.oid=a.oid;$('oid').textContent=a.oid;}else $('oid').textContent='(送出時產生)';})
.catch(function(){$('oid').textContent='(送出時產生)';});
getJSON('/api/no_data').then(function(d){S.data=d;var st=$('staff');(d.staffs||[]).forEach(function(n){var o=document.createElement('option');
o.value=n;o.textContent=n;if(n===d.me)o.selected=true;st.appendChild(o);});
if(!d.rush_enabled)$('rushHint').textContent='(設定未啟用,不加價)';$('odate').value=d.today||'';
if(d.auto_expected_days>0){var x=new Date();x.setDate(x.getDate()+d.auto_expected_days);$('edate').value=dayText(x);}
renderCats();renderList();}).catch(function(){S.data={categories:[],colors:[],patterns:['無'],condition_tags:[]};renderCats();renderList();});
})();
