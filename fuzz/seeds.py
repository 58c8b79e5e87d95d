#!/usr/bin/env python3
"""Writes the seed corpus of a fuzz target from the string literals of the
tests that exercise the same reader: seeds <target> <folder>."""
import base64
import gzip
import io
import json
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
LITERAL = re.compile(r'R"\((.*?)\)"|"((?:[^"\\\n]|\\.)*)"', re.S)
ESCAPE = re.compile(r'\\(x[0-9a-fA-F]{1,2}|u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|[0-7]{1,3}|.)', re.S)
SIMPLE = {'n': b'\n', 't': b'\t', 'r': b'\r', 'f': b'\f', 'b': b'\b', '0': b'\0', 'a': b'\a', 'v': b'\v'}


def unescape(text):
    out = bytearray()
    pos = 0
    for m in ESCAPE.finditer(text):
        out += text[pos:m.start()].encode()
        e = m.group(1)
        if e[0] == 'x':
            out.append(int(e[1:], 16))
        elif e[0] in 'uU':
            out += chr(int(e[1:], 16)).encode('utf-8', 'surrogatepass')
        elif e[0].isdigit() and e != '0':
            out.append(int(e, 8) & 0xFF)
        else:
            out += SIMPLE.get(e, e.encode())
        pos = m.end()
    out += text[pos:].encode()
    return bytes(out)


def literals(*files):
    seen = []
    for f in files:
        for m in LITERAL.finditer((ROOT / f).read_text()):
            b = m.group(1).encode() if m.group(1) is not None else unescape(m.group(2))
            if b and b not in seen:
                seen.append(b)
    return seen


def json_like(items):
    return [b for b in items if b.lstrip()[:1] in (b'{', b'[')]


def records():
    texts = json_like(literals('tests/core/test_records.cpp', 'tests/core/test_json_read.cpp',
                               'tests/core/test_settings.cpp', 'tests/api/test_client.cpp',
                               'tests/engine/test_claim_requests.cpp', 'tests/api/test_context.cpp',
                               'tests/viewer/test_stats.cpp'))
    return [bytes([i % 15]) + t for i, t in enumerate(texts)]


def tokenizer():
    source = (ROOT / 'fuzz/fuzz_tokenizer.cpp').read_text()
    fixture = re.search(r'R"\((.*?)\)"', source, re.S).group(1).encode()
    texts = [t for t in literals('tests/viewer/test_tokenizer.cpp') if not t.startswith(b'{')]
    return [b'\x01' + fixture] + [b'\x00' + t for t in texts]


def safetensors():
    def file(header, data):
        h = json.dumps(header).encode()
        return struct.pack('<Q', len(h)) + h + data
    floats = struct.pack('<4f', 1, 2, 3, 4)
    return [
        file({'a': {'dtype': 'F32', 'shape': [2, 2], 'data_offsets': [0, 16]}}, floats),
        file({'__metadata__': {'format': 'pt'}, 'x': {'dtype': 'F32', 'shape': [4], 'data_offsets': [0, 16]}}, floats),
        file({'a': {'dtype': 'F16', 'shape': [2], 'data_offsets': [0, 4]},
              'x': {'dtype': 'F32', 'shape': [1, 3], 'data_offsets': [4, 16]}}, floats),
        file({'a': {'dtype': 'F32', 'shape': [], 'data_offsets': [0, 4]}}, floats[:4]),
    ]


def url():
    return [t for t in literals('tests/shell/test_shell_config.cpp', 'tests/recognition/test_place_keys.cpp')
            if b'://' in t or t.startswith(b'mailto:')]


def window_text():
    texts = literals('tests/recognition/test_place_keys.cpp', 'tests/recognition/test_window_text.cpp',
                     'tests/recognition/test_matcher.cpp')
    return [b'\x01' * (i % 4) + t for i, t in enumerate(texts)]


def bridge():
    port = '0'
    heads = [
        'GET /challenge?n=abc HTTP/1.1\r\nHost: 127.0.0.1:{p}\r\n\r\n',
        'GET /challenge?n=1 HTTP/1.0\r\nHost: localhost:{p}\r\nOrigin: chrome-extension://abc\r\n\r\n',
        'POST /context HTTP/1.1\r\nHost: 127.0.0.1:{p}\r\nX-Observer-Nonce: 0123456789abcdef\r\n'
        'X-Fuzz-Prove: 1\r\nX-Observer-Ext-Version: 2.0.1\r\nContent-Length: 40\r\n\r\n'
        '{{"url":"https://example.org/a","title":"A","hint":"h"}}',
        'POST /context HTTP/1.1\r\nHost: 127.0.0.1:{p}\r\nTransfer-Encoding: chunked\r\n\r\n'
        '["https://example.org/","T"]',
        'HEAD /challenge HTTP/1.1\r\nHost: 127.0.0.1:{p}\r\n\r\n',
    ]
    return [h.format(p=port).encode() for h in heads]


def minisign_files():
    """A key file and signatures in both forms, made by minisign as the tests make them."""
    if not shutil.which('minisign'):
        return [], []
    with tempfile.TemporaryDirectory() as d:
        d = pathlib.Path(d)
        subprocess.run(['minisign', '-G', '-W', '-f', '-p', d / 'k.pub', '-s', d / 'k.key'],
                       check=True, capture_output=True)
        (d / 'm').write_bytes(b'package bytes\n' + b'x' * 100)
        sigs = []
        for legacy in (False, True):
            subprocess.run(['minisign', '-S', '-s', d / 'k.key', '-m', d / 'm', '-t', 'version 1.4.12']
                           + (['-l'] if legacy else []), check=True, capture_output=True)
            sigs.append((d / 'm.minisig').read_bytes())
        return [(d / 'k.pub').read_bytes()], sigs


def release():
    keys, sigs = minisign_files()
    keys.append((ROOT / 'config/update-key.pub').read_bytes())
    keys += [k.splitlines()[1] for k in keys] + [base64.b64encode(k) for k in keys]
    sigs += [s.replace(b'\n', b'\r\n') for s in sigs]
    texts = literals('tests/update/test_release.cpp')
    feeds = [b'{"version":"%s","notes":"Fixes.\\r\\nMore\\u0007","url":"https://x.test/p.tar.gz","signature":"s"}' % v
             for v in (b'1.4.12', b'2.0', b'1.5.0-rc.1+build.7', b'1.4.11')]
    versions = [b'\n'.join(texts[i:i + 3]) for i in range(0, len(texts), 3)]
    return ([b'\x00' + f for f in feeds + json_like(texts)] + [b'\x01' + v for v in versions]
            + [b'\x08' + t for t in texts[:20]] + [b'\x80' + t for t in texts[:20]]
            + [b'\x03' + k for k in keys] + [b'\x04' + s for s in sigs]
            + [b'\x05' + b'version 1.4.12\n' + t for t in texts[:10]])


def tar_of(entries, fmt):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode='w', format=fmt) as t:
        for kind, name, content, mode in entries:
            info = tarfile.TarInfo(name)
            info.mode = mode
            info.mtime = 1700000000
            if kind == '5':
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            elif kind in '12':
                info.type = tarfile.SYMTYPE if kind == '2' else tarfile.LNKTYPE
                info.linkname = content
                t.addfile(info)
            else:
                info.size = len(content)
                t.addfile(info, io.BytesIO(content.encode()))
    return out.getvalue()


def release_archive():
    good = [('5', 'bin', '', 0o755), ('0', 'bin/qv-observer', '#!/bin/sh\necho new\n', 0o755),
            ('0', 'share/icons/32x32.png', 'png', 0o644), ('2', 'share/icon.png', 'icons/32x32.png', 0o777)]
    long_name = [('0', 'share/' + 'n' * 150 + '/file.txt', 'long', 0o644), ('2', 'share/' + 'l' * 120, '../bin', 0o777),
                 ('2', 'share/far', 'icons/' + 'x' * 120, 0o777), ('0', './share/./dotted', '', 0o600),
                 ('5', '.', '', 0o755)]
    bad = [[('0', '/etc/cron.d/x', 'x', 0o644)], [('0', 'bin/../../x', 'x', 0o644)],
           [('2', 'bin/up', '../../x', 0o777)], [('5', 'd', '', 0o755), ('2', 'l', 'd', 0o777), ('0', 'l/x', 'x', 0o644)],
           [('1', 'bin/h', 'bin/qv-observer', 0o644)], [('0', 'a', '1', 0o644), ('2', 'a', 'b', 0o777)]]
    # The entries go in the folder of the version the reader is told (an
    # absolute path and the archive's own top stay as they are).
    def in_folder(entries):
        return [(k, n if n.startswith('/') or n == '.' else '1.4.12/' + n.removeprefix('./'), c, m)
                for k, n, c, m in entries]
    good = in_folder([('5', '', '', 0o755)] + good)
    long_name, bad = in_folder(long_name), [in_folder(b) for b in bad]
    seeds = []
    for i, fmt in enumerate((tarfile.USTAR_FORMAT, tarfile.GNU_FORMAT, tarfile.PAX_FORMAT)):
        entries = good + (long_name if fmt != tarfile.USTAR_FORMAT else [])
        tar = tar_of(entries, fmt)
        seeds += [bytes([0, 0]) + tar, bytes([2, 1 + 50 * i]) + tar, bytes([1, 0]) + gzip.compress(tar, mtime=0)]
    seeds += [bytes([0, 0]) + tar_of(b, tarfile.GNU_FORMAT) for b in bad]
    return seeds


TARGETS = {'fuzz_json_records': records, 'fuzz_tokenizer': tokenizer, 'fuzz_safetensors': safetensors,
           'fuzz_url': url, 'fuzz_window_text': window_text, 'fuzz_bridge': bridge,
           'fuzz_release': release, 'fuzz_release_archive': release_archive}

if __name__ == '__main__':
    target, folder = sys.argv[1], pathlib.Path(sys.argv[2])
    folder.mkdir(parents=True, exist_ok=True)
    for i, seed in enumerate(TARGETS[target]()):
        (folder / f'seed-{i:04d}').write_bytes(seed)
