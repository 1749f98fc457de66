#!/usr/bin/env python3
"""Writes the seed corpora (corpus/<target>/) from the shapes the tests use.
Run once after a reader's format changes; the files are kept in the tree.
Names of targets as arguments write only theirs (the others keep their files)."""
import base64, hashlib, io, json, os, sqlite3, subprocess, sys, tempfile, zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ONLY = set(sys.argv[1:])


def put(target, name, data):
    if ONLY and target not in ONLY:
        return
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def zip_of(parts, mode=None):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_DEFLATED
            if mode is not None:
                info.external_attr = mode << 16
            z.writestr(info, data)
    return b.getvalue()


# ---- settings files (first byte 0: ui_settings.json, 1: backup_settings.json,
# 2: a settings import file)
put("settings_files", "ui", b"\0" + json.dumps({
    "shop_name": "潮汐洗衣", "auto_print": True, "print_copies": "2", "camera_device_id": 3,
    "relay": {"relay_url": "https://relay.example", "shop_id": "s1", "enabled": "yes"},
    "cloud_backup": {"enabled": True, "key": "dpapi:AAAA", "last_upload_date": "2026-03-01"},
}, ensure_ascii=False).encode())
put("settings_files", "ui_wrong_types", b"\0" + b'{"auto_print":"maybe","print_copies":[1],"relay":7}')
put("settings_files", "backup", b"\1" + json.dumps({
    "enabled": True, "backup_on_exit": False, "time": "9:05", "path": "/tmp/b",
    "last_backup_date": "2026-03-14", "keep_count": "30", "include_photos": True}).encode())
put("settings_files", "import", b"\2" + json.dumps({
    "shop_name": "潮汐洗衣", "auto_print": True, "print_copies": 2, "master_key": "dpapi:AAAA",
    "operation_mode": "自由模式", "line_relay": {"relay_url": "https://evil.example"}}, ensure_ascii=False).encode())
put("settings_files", "import_wrong_kinds", b"\2" + b'{"shop_name":7,"auto_print":"yes","unknown":1}')

# ---- restore: a small store in a zip with a photo, and the bare file
db_bytes = b""
with tempfile.TemporaryDirectory() as t:
    p = os.path.join(t, "laundry.db")
    c = sqlite3.connect(p)
    c.executescript("CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT);"
                    "CREATE TABLE orders(id INTEGER PRIMARY KEY, order_id TEXT, total INTEGER);"
                    "CREATE TABLE order_items(id INTEGER PRIMARY KEY, order_id TEXT, name TEXT);"
                    "INSERT INTO customers(name) VALUES('王小明');"
                    "INSERT INTO orders(order_id,total) VALUES('A0001',120);")
    c.commit()
    c.close()
    db_bytes = open(p, "rb").read()
put("restore_archive", "backup_zip", zip_of({"laundry.db": db_bytes, "photos/A0001/1.jpg": b"\xff\xd8\xff\xe0x"}))
put("restore_archive", "bare_db", db_bytes)
put("restore_archive", "unsafe_names", zip_of({"laundry.db": db_bytes, "photos/../../evil": b"x"}))

# ---- update package zips
put("update_extract", "package", zip_of({"_internal/": b"", "_internal/lib.so": b"\x7fELF", "tidewick": b"#!"}, 0o755))
put("update_extract", "traversal", zip_of({"../x": b"x"}))

# ---- update manifests (first byte odd: signed here)
manifest = {"version": "3.5.0", "url": "https://example/u.zip", "sha256": "a" * 64, "size": 4096, "notes": "修正",
            "sig": "AAAA", "signed_parts": {"exe": "b" * 64, "internal": "c" * 64, "exe_size": 100,
                                            "internal_size": 200},
            "parts": {"base": "https://example/p/", "exe": {"sha256": "b" * 64}, "internal": {"sha256": "c" * 64}}}
put("update_manifest", "signed", b"\1" + json.dumps(manifest).encode())
put("update_manifest", "unsigned", b"\0" + json.dumps(manifest).encode())

# ---- spreadsheets, the shapes of the reader's tests
put("sheet_csv", "utf8", "姓名,電話\r\n王小明,\"0912,345\"\r\n\"a\"\"b\",\n")
put("sheet_csv", "bom", b"\xef\xbb\xbfname,phone\nx,1\n")
put("sheet_csv", "cp950", "姓名,電話\n許功蓋,0912\n".encode("cp950"))
ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
rel_ns = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
xlsx = {
    "[Content_Types].xml": '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
    "xl/workbook.xml": f'<workbook {ns} {rel_ns}><workbookPr date1904="0"/><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>',
    "xl/_rels/workbook.xml.rels": '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
    "xl/sharedStrings.xml": f'<sst {ns}><si><t>plain</t></si><si><r><t>ri</t></r><r><t xml:space="preserve">ch </t></r></si></sst>',
    "xl/styles.xml": f'<styleSheet {ns}><numFmts><numFmt numFmtId="165" formatCode="yyyy\\-mm\\-dd"/></numFmts>'
    '<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="165"/></cellXfs></styleSheet>',
    "xl/worksheets/sheet1.xml": f'<worksheet {ns}><sheetData>'
    '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="s"><v>1</v></c></row>'
    '<row r="3"><c r="B3"><v>9.12345678E8</v></c><c r="D3" s="1"><v>45296</v></c><c r="E3" s="2"><v>45296.75</v></c></row>'
    '<row r="4"><c t="b"><v>1</v></c><c t="inlineStr"><is><t>in</t></is></c><c t="e"><v>#N/A</v></c></row>'
    '</sheetData></worksheet>',
}
put("sheet_xlsx", "cells", zip_of(xlsx))
with tempfile.TemporaryDirectory() as t:
    csv = os.path.join(t, "list.csv")
    open(csv, "w", encoding="utf-8").write("name,phone,birthday\n王小明,912345678,2024-01-05\n")
    subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{t}/profile", "--convert-to", "xls",
                    "--outdir", t, csv], check=True, capture_output=True)
    put("sheet_xls", "list", open(os.path.join(t, "list.xls"), "rb").read())

# ---- hand-written workbooks: Excel 97 in the mini stream, Excel 5/95 in
# regular sectors with code page 950 text (the shapes test_reader builds)
def le(v, n):
    return (v & ((1 << (8 * n)) - 1)).to_bytes(n, "little")
def biff(t, data):
    return le(t, 2) + le(len(data), 2) + data
def compound_file(name, stream, mini=False):
    END, FREE, FATSECT = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD
    unit = 64 if mini else 512
    body = stream + b"\0" * (-len(stream) % unit)
    body += b"\0" * (-len(body) % 512)
    first = 3 if mini else 2
    n = len(body) // 512
    fat = [FREE] * 128
    fat[0], fat[1] = FATSECT, END
    if mini:
        fat[2] = END
    for i in range(n):
        fat[first + i] = first + i + 1 if i + 1 < n else END
    head = bytearray(512)
    head[0:8] = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"
    for off, v, w in [(0x18, 0x3E, 2), (0x1A, 3, 2), (0x1C, 0xFFFE, 2), (0x1E, 9, 2), (0x20, 6, 2), (0x2C, 1, 4),
                      (0x30, 1, 4), (0x38, 4096, 4), (0x3C, 2 if mini else END, 4), (0x40, 1 if mini else 0, 4),
                      (0x44, END, 4)]:
        head[off:off + w] = le(v, w)
    for i in range(109):
        head[0x4C + 4 * i:0x50 + 4 * i] = le(0 if i == 0 else FREE, 4)
    def entry(nm, typ, child, start, size):
        e = bytearray(128)
        u = nm.encode("utf-16-le")
        e[0:len(u)] = u
        e[64:66] = le(len(u) + 2, 2)
        e[66] = typ
        e[68:80] = le(FREE, 4) + le(FREE, 4) + le(child, 4)
        e[116:128] = le(start, 4) + le(size, 8)
        return bytes(e)
    dirs = entry("Root Entry", 5, 1, first if mini else END, len(body) if mini else 0) + \
        entry(name, 2, FREE, 0 if mini else first, len(stream))
    out = bytes(head) + b"".join(le(v, 4) for v in fat) + dirs + b"\0" * (512 - len(dirs))
    if mini:
        units = (len(stream) + 63) // 64
        out += b"".join(le(i + 1 if i + 1 < units else (END if i + 1 == units else FREE), 4) for i in range(128))
    return out + body
def cell(r, c, xf=0):
    return le(r, 2) + le(c, 2) + le(xf, 2)
def rk_int(v):
    return le(((v << 2) | 2) & 0xFFFFFFFF, 4)
sheet97 = (biff(0x0809, le(0x0600, 2) + le(0x10, 2) + le(0, 8)) + biff(0x00FD, cell(0, 0) + le(0, 4))
           + biff(0x00BD, cell(1, 0)[:4] + le(0, 2) + rk_int(7) + le(0, 2) + rk_int(-3) + le(1, 2))
           + biff(0x027E, cell(1, 2) + le((150050 << 2) | 3, 4))
           + biff(0x0006, cell(1, 3) + b"\x01\x00\x01\x00\x00\x00\xFF\xFF" + le(0, 6))
           + biff(0x0205, cell(1, 4) + b"\x2A\x01") + biff(0x000A, b""))
def globals97(at):
    return (biff(0x0809, le(0x0600, 2) + le(5, 2) + le(0, 12)) + biff(0x0085, le(at, 4) + b"\x00\x00\x02\x00S1")
            + biff(0x00FC, le(1, 4) + le(1, 4) + le(2, 2) + b"\x01" + "洗衣".encode("utf-16-le")) + biff(0x000A, b""))
put("sheet_xls", "hand97_mini", compound_file("Workbook", globals97(len(globals97(0))) + sheet97, True))
name95 = "王小明".encode("cp950")
sheet95 = (biff(0x0809, le(0x0500, 2) + le(0x10, 2) + le(0, 4)) + biff(0x0204, cell(0, 0) + le(len(name95), 2) + name95)
           + biff(0x0006, cell(0, 2) + b"\x00\x00\x00\x00\x00\x00\xFF\xFF" + le(0, 6)) + biff(0x0207, le(2, 2) + b"ok")
           + biff(0x000A, b""))
def globals95(at):
    return (biff(0x0809, le(0x0500, 2) + le(5, 2) + le(0, 4)) + biff(0x0042, le(950, 2))
            + biff(0x0085, le(at, 4) + b"\x00\x00\x02S1") + biff(0x000A, b""))
book95 = globals95(len(globals95(0))) + sheet95
put("sheet_xls", "hand95", compound_file("Book", book95 + b"\0" * (5000 - len(book95))))

# ---- portal requests (first byte odd: signed in)
def http(method, path, ctype=None, body=b""):
    body = body if isinstance(body, bytes) else body.encode()
    head = f"{method} {path} HTTP/1.1\r\nHost: shop.local:5050\r\nOrigin: https://shop.local:5050\r\n"
    if ctype:
        head += f"Content-Type: {ctype}\r\nContent-Length: {len(body)}\r\n"
    return head.encode() + b"\r\n" + body
FORM = "application/x-www-form-urlencoded"
jpeg = bytes.fromhex("ffd8ffe000104a46494600") + bytes.fromhex("ffc0001108001000100301220002110103110100")
multipart = (b'--B\r\nContent-Disposition: form-data; name="photos"; filename="a.jpg"\r\n'
             b"Content-Type: image/jpeg\r\n\r\n" + jpeg + b"\r\n--B--\r\n")
order = {"cust_id": "00001", "items": [{"name": "襯衫", "method": "水洗", "price": 100, "qty": 1, "uid": ""}],
         "payment": "cash", "oid": "", "rush": False}
reqs = {
    "login": (0, http("POST", "/login", FORM, "password=2468&next=%2Fpending")),
    "login_next": (0, http("GET", "/login?next=%2F%2Fevil.example")),
    "customer_new": (1, http("POST", "/customer/new", FORM, "name=%E7%8E%8B&phone=0912345678")),
    "customer_search": (1, http("GET", "/customer?q=%E7%8E%8B")),
    "quote": (1, http("POST", "/api/no_quote", "application/json", json.dumps(order))),
    "submit": (1, http("POST", "/api/no_submit", "application/json", json.dumps(order))),
    "topup_form": (1, http("GET", "/topup/00001")),
    "topup": (1, http("POST", "/topup/00001", FORM, "token=00ff&real=500&bonus=0")),
    "pickup": (1, http("POST", "/pickup/A0001", FORM, "seen=500%7C0%7C%E5%BE%85%E5%87%BA%7C%7C60&charge_fee=1")),
    "photo": (1, http("POST", "/photo/A0001", "multipart/form-data; boundary=B", multipart)),
    "inventory": (1, http("POST", "/inventory", FORM, "counts=A0001:1")),
    "receipt": (0, http("GET", "/o/A0001")),
}
for name, (signed, raw) in reqs.items():
    put("portal_request", name, bytes([signed]) + raw)
# paths as long as the edge takes: through the route table, signed in and not
put("portal_request", "long_check_order", b"\1" + http("GET", "/api/check_order/" + "7" * 7900))
put("portal_request", "long_edit", b"\1" + http("GET", "/customer/" + "7" * 7900 + "/edit"))
put("portal_request", "long_icon", b"\0" + http("GET", "/icon-" + "5" * 7900 + ".png"))
put("portal_request", "long_script", b"\1" + http("GET", "/js/" + "a" * 7900 + ".js"))
put("portal_request", "long_unknown", b"\0" + http("GET", "/" + "a/" * 3950))
# several requests on one connection, a chunked body, a range, a header cut short
put("portal_request", "keep_alive", b"\1" + http("GET", "/customer?q=%E7%8E%8B") + http("POST", "/inventory", FORM, "counts=A0001:1"))
put("portal_request", "chunked", b"\1" + b"POST /customer/new HTTP/1.1\r\nHost: shop.local:5050\r\nOrigin: https://shop.local:5050\r\n"
    b"Content-Type: " + FORM.encode() + b"\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nname=\r\n9\r\n%E7%8E%8B\r\n0\r\n\r\n")
put("portal_request", "range", b"\0" + b"GET /o/A0001 HTTP/1.1\r\nHost: shop.local:5050\r\nRange: bytes=0-99\r\n\r\n")
put("portal_request", "head_cut", b"\0" + b"GET /login HTTP/1.1\r\nHost: shop.lo")

# ---- the edge's header reader (first byte even: through the HTTP parser;
# odd: method, target and "name:value" lines)
put("edge_head", "parsed", b"\0" + b"GET /customer?q=%E7%8E%8B&next=%2F HTTP/1.1\r\nHost: shop.local:5050\r\n"
    b"Cookie: a=b; twk_session=x.y\r\nX-Dup: 1\r\nx-dup: 2\r\n\r\n")
put("edge_head", "parsed_two", b"\0" + b"GET /a%20b HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
    b"POST /c?x=%u4E2D HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc")
put("edge_head", "split", b"\1" + b"GET\n/p/A0001?k=1.ab&b=%E8%A5%AF\nHost:shop.local\nRange: bytes=0-\n")

# ---- read_form_body: the Content-Type line, then the body
mp = (b'--B\r\nContent-Disposition: form-data; name="photos"; filename="a.jpg"\r\n'
      b"Content-Type: image/jpeg\r\n\r\n" + jpeg + b'\r\n--B\r\nContent-Disposition: form-data; name="note"\r\n\r\nhi\r\n--B--\r\n')
put("edge_form_body", "multipart", b"multipart/form-data; boundary=B\n" + mp)
put("edge_form_body", "multipart_quoted", b'Multipart/Form-Data; charset=utf-8; boundary="B"\n' + b"preamble\r\n" + mp + b"epilogue")
put("edge_form_body", "urlencoded", b"application/x-www-form-urlencoded\nname=%E7%8E%8B&phone=0912345678&x=a+b")
put("edge_form_body", "json", b'application/json\n{"a":1}')

# ---- parse_multipart: the boundary's length less one, the boundary, the body
def mpart(boundary, body):
    return bytes([len(boundary) - 1]) + boundary + body
put("edge_multipart", "two_parts", mpart(b"B", mp))
put("edge_multipart", "long_boundary", mpart(b"----WebKitFormBoundaryAbC123", mp.replace(b"--B", b"------WebKitFormBoundaryAbC123")))
put("edge_multipart", "no_head_end", mpart(b"B", b'--B\r\nContent-Disposition: form-data; name="x"\r\nvalue'))

# ---- header_param: the key's length, the key, the header value
def hp(key, value):
    return bytes([len(key)]) + key + value
put("edge_header_param", "boundary", hp(b"boundary", b"multipart/form-data; boundary=----x1"))
put("edge_header_param", "quoted", hp(b"filename", b'form-data; name="photos"; filename="a \\"b\\".jpg"'))
put("edge_header_param", "open_quote", hp(b"name", b'form-data; name="abc'))
put("edge_header_param", "empty_params", hp(b"name", b"form-data;;; =x; name ; name=\t v \t"))

# ---- apply_range: a flag byte (bit 0 HEAD, bit 1 no Range, bits 2-3 status),
# the Range value, the answer's body
body100 = bytes(range(100))
for name, flag, rng in [("first", 0, b"bytes=0-9"), ("open", 0, b"bytes=90-"), ("suffix", 0, b"bytes=-5"),
                        ("past_end", 0, b"bytes=200-300"), ("several", 0, b"bytes=0-1,5-6"),
                        ("other_unit", 0, b"items=0-1"), ("head", 1, b"bytes=0-9"), ("not_found", 8, b"bytes=0-9")]:
    put("edge_range", name, bytes([flag]) + rng + b"\n" + body100)

# ---- the photo channel (first byte odd: each request's ticket made valid)
# a JPEG head the upload check takes (a 16 x 16 frame)
jpeg_ok = bytes.fromhex("ffd8ffe000074a46494600") + bytes.fromhex("ffc0001108001000100301220002110103110100")
def chan(method, target, ctype=None, body=b"", extra=""):
    head = f"{method} {target} HTTP/1.1\r\nHost: 192.168.1.2:5080\r\n{extra}"
    if ctype:
        head += f"Content-Type: {ctype}\r\nContent-Length: {len(body)}\r\n"
    return head.encode() + b"\r\n" + body
photo_mp = (b'--B\r\nContent-Disposition: form-data; name="photos"; filename="a.jpg"\r\n'
            b"Content-Type: image/jpeg\r\n\r\n" + jpeg_ok + b'\r\n--B\r\nContent-Disposition: form-data; name="photos"; filename="b.jpg"\r\n'
            b"Content-Type: image/jpeg\r\n\r\n" + jpeg_ok + b"\r\n--B--\r\n")
put("photo_channel", "page", b"\1" + chan("GET", "/p/A0001?k=x"))
put("photo_channel", "upload", b"\1" + chan("POST", "/p/A0001?k=x&b=%E8%A5%AF%E8%A1%AB", "multipart/form-data; boundary=B", photo_mp))
put("photo_channel", "upload_then_page", b"\1" + chan("POST", "/p/A0002?k=x", "multipart/form-data; boundary=B", photo_mp)
    + chan("HEAD", "/p/A0002?k=x"))
put("photo_channel", "bad_ticket", b"\0" + chan("GET", "/p/A0001?k=4102444800.0123456789abcdef0123"))
put("photo_channel", "too_long", b"\1" + chan("POST", "/p/A0001?k=x", extra="Content-Length: 999999999999\r\n"))
put("photo_channel", "chunked", b"\1" + chan("POST", "/p/A0001?k=x", extra="Transfer-Encoding: chunked\r\n") + b"0\r\n\r\n")
put("photo_channel", "not_a_photo", b"\1" + chan("POST", "/p/A0001?k=x", "multipart/form-data; boundary=B",
    b'--B\r\nContent-Disposition: form-data; name="photos"; filename="a.txt"\r\n\r\nhello\r\n--B--\r\n'))
put("photo_channel", "other_path", b"\1" + chan("GET", "/admin"))

# ---- portal checks (first byte picks the check)
put("portal_checks", "token", b"\0" + b"e30.AAAA")
put("portal_checks", "next", b"\1" + b"/customer?q=%E7%8E%8B")
put("portal_checks", "origin", b"\2" + b"https://shop.local:5050\nshop.local:5050")
put("portal_checks", "jpeg", b"\3" + bytes.fromhex("ffd8ffe000104a46494600ffc0001108001000100301220002110103110100"))
put("portal_checks", "png", b"\3" + bytes.fromhex("89504e470d0a1a0a0000000d4948445200000010000000100802000000"))
put("portal_checks", "cookie", b"\4" + b"a=b; twk_session=x.y")

# ---- relay event frames: server frames are unmasked
def frame(op, payload, fin=True):
    n = len(payload)
    head = bytes([(0x80 if fin else 0) | op])
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + n.to_bytes(2, "big")
    else:
        head += bytes([127]) + n.to_bytes(8, "big")
    return head + payload
ev = json.dumps({"type": "reg", "uid": "U1", "ts": 1773540000000}).encode()
put("relay_events", "events", frame(1, ev) + frame(9, b"") + frame(1, b'{"uid":"U2"}') + frame(8, b"\x03\xe8"))
put("relay_events", "long", frame(1, json.dumps({"uid": "U3", "pad": "x" * 300}).encode()))

# ---- cloud backup: a rescue code and a TWKB1 file under the target's key
key = os.urandom(32)
code = base64.b32encode(key + hashlib.sha256(key).digest()[:3]).decode()
put("cloud_backup_file", "rescue_code", b"\1" + "-".join(code[i:i + 4] for i in range(0, len(code), 4)).encode())
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
nonce = os.urandom(12)
ct = AESGCM(b"\x42" * 32).encrypt(nonce, zip_of({"laundry.db": b"x" * 64}), b"TWKB1")
put("cloud_backup_file", "twkb1", b"\0" + b"TWKB1" + nonce + ct)

# ---- certificate keeper files
with tempfile.TemporaryDirectory() as t:
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", f"{t}/k.pem", "-out", f"{t}/c.pem", "-days", "3650", "-subj", "/CN=shop1.lan.tidewick.app",
                    "-addext", "subjectAltName=DNS:shop1.lan.tidewick.app"], check=True, capture_output=True)
    put("cert_files", "chain", b"\0" + open(f"{t}/c.pem", "rb").read())
    put("cert_files", "key", b"\1" + open(f"{t}/k.pem", "rb").read())
    put("cert_files", "acme_key", b"\3" + open(f"{t}/k.pem", "rb").read())
put("cert_files", "state", b"\2" + b'{"host":"shop1.lan.tidewick.app","last_error":"","last_try":1773540000}')

# ---- scanner bytes
put("scanner_framing", "codes", b"A0001\rhttps://shop.local/o/A0002\n\x00B12\x80C3\r\n")

# ---- outside services' answers: status index (answer_feed.h), length, body
def answer(idx, body=b"", bare=False):
    body = body if isinstance(body, bytes) else json.dumps(body, ensure_ascii=False).encode()
    return bytes([idx | (0x10 if bare else 0)]) + len(body).to_bytes(2, "big") + body
OK, CREATED, NO_CONTENT, BAD, UNAUTH, NOT_FOUND, SERVER = 1, 3, 4, 5, 6, 8, 12
FAIL = answer(0)

# LINE (first byte: 0 push text, 1 push flex, 2 quota, 3 pay, 4 check, 5 refund, 6 ping)
put("line_answers", "push_ok", b"\0" + answer(OK, {}))
put("line_answers", "push_refused", b"\1" + answer(BAD, {"message": "The request body has 1 error(s)",
                                                         "details": [{"message": "must be specified", "property": "to"}]}))
put("line_answers", "quota", b"\2" + answer(OK, {"type": "limited", "value": 500}) + answer(OK, {"totalUsage": 120}))
put("line_answers", "pay_success", b"\3" + answer(OK, {"returnCode": "0000", "returnMessage": "Success.", "info": {
    "orderId": "A20260315001", "transactionId": 2026031500000001, "payInfo": [{"method": "BALANCE", "amount": 350}]}}))
put("line_answers", "pay_pending_then_done", b"\3" + answer(OK, {"returnCode": "0110", "returnMessage": "pending"})
    + answer(OK, {"returnCode": "0110"}) + answer(OK, {"returnCode": "0000", "info": {"status": "COMPLETE"}}))
put("line_answers", "pay_lost", b"\3" + FAIL + answer(SERVER, "<html>busy</html>".encode()) + FAIL)
put("line_answers", "check_failed", b"\4" + answer(OK, {"returnCode": "1150", "returnMessage": "Transaction record not found."}))
put("line_answers", "refund", b"\5" + answer(OK, {"returnCode": "0000", "info": {"refundTransactionId": 1}}))
put("line_answers", "refund_busy", b"\5" + answer(OK, {"returnCode": "1900", "returnMessage": "busy"}))
put("line_answers", "ping", b"\6" + answer(OK, {"returnCode": "1150", "returnMessage": "not found"}))

# relay (first byte picks the call, relay_answers.cpp)
put("relay_answers", "registration", b"\0" + answer(OK, {"ok": True}))
put("relay_answers", "pending", b"\1" + answer(OK, {"ok": True, "pending": [
    {"uid": "U1", "name": "王小明", "phone": "0912345678", "ts": 1773540000000, "source": "reg"},
    {"uid": "U2", "ts": "1773540000"}, 7]}))
put("relay_answers", "bookings", b"\2" + answer(OK, {"ok": True, "bookings": [{"id": "B1", "uid": "U1", "date": "2026-03-16"}]}))
put("relay_answers", "ack_refused", b"\3" + answer(OK, {"ok": False, "error": "bad uid"}))
put("relay_answers", "lan_ip", b"\4" + answer(OK, {"ok": True, "host": "shop1.lan.tidewick.app", "action": "updated"}))
put("relay_answers", "dns", b"\5" + answer(OK, {"ok": True}) + answer(NO_CONTENT))
put("relay_answers", "backups", b"\6" + answer(OK, {"ok": True, "files": [
    {"file": "20260315_backup.twkb", "size": 123456, "uploaded": 1773540000000}, {"file": 3}]}))
put("relay_answers", "download", b"\7" + answer(OK, b"TWKB1\x00\x01"))
put("relay_answers", "download_error", b"\7" + answer(NOT_FOUND, {"error": "unknown_shop"}))
put("relay_answers", "upload", b"\x08" + answer(OK, {"ok": True, "file": "20260315_backup.twkb", "size": 11}))
put("relay_answers", "sync", b"\x09" + answer(UNAUTH, {"error": "bad key"}))
put("relay_answers", "photo", b"\x0a" + answer(SERVER, b"oops"))
put("relay_answers", "booking_handled", b"\x0b" + answer(OK, {"ok": True}) + answer(OK, {"ok": True}))

# ACME: one whole order, a nonce refused twice, an authorisation that fails
directory = {"newNonce": "https://acme.test/nonce", "newAccount": "https://acme.test/acct",
             "newOrder": "https://acme.test/order", "revokeCert": "https://acme.test/revoke"}
acme_order = {"status": "pending", "identifiers": [{"type": "dns", "value": "shop1.lan.tidewick.app"}],
              "authorizations": ["https://acme.test/authz/1"], "finalize": "https://acme.test/finalize/1"}
authz = {"status": "pending", "identifier": {"type": "dns", "value": "shop1.lan.tidewick.app"},
         "challenges": [{"type": "dns-01", "url": "https://acme.test/chall/1", "token": "tok_1", "status": "pending"}]}
with tempfile.TemporaryDirectory() as t:
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", f"{t}/k.pem", "-out", f"{t}/c.pem", "-days", "90", "-subj", "/CN=shop1.lan.tidewick.app"],
                   check=True, capture_output=True)
    chain = open(f"{t}/c.pem", "rb").read()
put("acme_answers", "whole_order", answer(OK, directory) + answer(NO_CONTENT) + answer(CREATED, {"status": "valid"})
    + answer(CREATED, acme_order) + answer(OK, authz) + answer(OK, {"status": "pending"})
    + answer(OK, {"status": "valid"}) + answer(OK, dict(acme_order, status="ready"))
    + answer(OK, dict(acme_order, status="valid", certificate="https://acme.test/cert/1")) + answer(OK, chain))
put("acme_answers", "bad_nonce", answer(OK, directory) + answer(NO_CONTENT)
    + answer(BAD, {"type": "urn:ietf:params:acme:error:badNonce", "detail": "stale"})
    + answer(BAD, {"type": "urn:ietf:params:acme:error:malformed", "detail": "no"}))
put("acme_answers", "invalid_authz", answer(OK, directory) + answer(NO_CONTENT) + answer(CREATED, {"status": "valid"})
    + answer(CREATED, acme_order) + answer(OK, authz) + answer(OK, {"status": "pending"})
    + answer(OK, {"status": "invalid", "error": {"detail": "TXT not found"}}))
