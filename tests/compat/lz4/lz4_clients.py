# Python's lz4 package on the library under test (LD_LIBRARY_PATH), every output checked by the
# statically linked lz4 command: block and frame round trips, dictionaries, HC levels, streaming
# frames in pieces. Usage: python3 lz4_clients.py WORKDIR [LIB_PATH_THAT_MUST_BE_LOADED]
import os, random, struct, subprocess, sys
import lz4.block, lz4.frame

work = sys.argv[1]
if len(sys.argv) > 2:
    if sys.argv[2] not in open('/proc/self/maps').read():
        sys.exit('FAIL: %s was not loaded' % sys.argv[2])

r = random.Random(1)
words = [bytes(r.getrandbits(8) % 26 + 97 for _ in range(r.randint(2, 9))) for _ in range(300)]
data = b' '.join(r.choice(words) for _ in range(120000)) + bytes(r.getrandbits(8) for _ in range(30000)) + b'x' * 70000
dictionary = data[1000:50000]
dict_path = os.path.join(work, 'dict')
open(dict_path, 'wb').write(dictionary)


def xxh32(b, seed=0):
    P1, P2, P3, P4, P5 = 2654435761, 2246822519, 3266489917, 668265263, 374761393
    M = 0xFFFFFFFF
    rotl = lambda x, r: ((x << r) | (x >> (32 - r))) & M
    n, i = len(b), 0
    if n >= 16:
        v = [(seed + P1 + P2) & M, (seed + P2) & M, seed, (seed - P1) & M]
        while i + 16 <= n:
            for k in range(4):
                v[k] = rotl((v[k] + struct.unpack_from('<I', b, i + 4 * k)[0] * P2) & M, 13) * P1 & M
            i += 16
        h = (rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18)) & M
    else:
        h = (seed + P5) & M
    h = (h + n) & M
    while i + 4 <= n:
        h = rotl((h + struct.unpack_from('<I', b, i)[0] * P3) & M, 17) * P4 & M
        i += 4
    while i < n:
        h = rotl((h + b[i] * P5) & M, 11) * P1 & M
        i += 1
    h ^= h >> 15; h = h * P2 & M; h ^= h >> 13; h = h * P3 & M; h ^= h >> 16
    return h


def lz4_cmd_decode(frame, use_dict=False):
    args = ['lz4', '-d', '-c'] + (['-D', dict_path] if use_dict else [])
    p = subprocess.run(args, input=frame, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise SystemExit('FAIL: lz4 -d: ' + p.stderr.decode())
    return p.stdout


def lz4_cmd_encode(payload, args):
    return subprocess.run(['lz4', '-c'] + args, input=payload, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout


def frame_of_block(block, n):
    # One independent block in a frame with 4 MiB blocks and no checksums.
    descriptor = bytes([0x60, 0x70])
    head = struct.pack('<I', 0x184D2204) + descriptor + bytes([(xxh32(descriptor) >> 8) & 0xFF])
    return head + struct.pack('<I', len(block)) + block + b'\0\0\0\0'


fails = 0
def check(cond, what):
    global fails
    if not cond:
        print('FAIL:', what)
        fails += 1

cases = [('default', {}), ('fast', {'acceleration': 1}), ('fast', {'acceleration': 8})]
cases += [('high_compression', {'compression': lvl}) for lvl in (1, 3, 4, 9, 10, 12)]
for mode, kw in cases:
    for d in (b'', dictionary):
        c = lz4.block.compress(data, mode=mode, dict=d, store_size=False, **kw)
        check(lz4.block.decompress(c, uncompressed_size=len(data), dict=d) == data, 'block round trip %s %s' % (mode, kw))
        check(lz4_cmd_decode(frame_of_block(c, len(data)), use_dict=bool(d)) == data, 'lz4 -d of block %s %s dict=%d' % (mode, kw, bool(d)))
        print('block %-16s %-20s dict=%d: %d bytes' % (mode, kw, bool(d), len(c)))

for lvl in (0, 1, 3, 6, 9, 12, -3):
    for linked in (True, False):
        for bs in (lz4.frame.BLOCKSIZE_MAX64KB, lz4.frame.BLOCKSIZE_MAX256KB, lz4.frame.BLOCKSIZE_MAX4MB):
            c = lz4.frame.compress(data, compression_level=lvl, block_linked=linked, block_size=bs,
                                   content_checksum=True, block_checksum=not linked, store_size=bs != 5)
            check(lz4.frame.decompress(c) == data, 'frame round trip %d %s %d' % (lvl, linked, bs))
            check(lz4_cmd_decode(c) == data, 'lz4 -d of frame %d %s %d' % (lvl, linked, bs))
    print('frame level %3d: %d bytes' % (lvl, len(c)))

# Streaming in pieces, both directions, and frames the lz4 command wrote.
for auto_flush in (False, True):
    ctx = lz4.frame.LZ4FrameCompressor(block_size=lz4.frame.BLOCKSIZE_MAX64KB, auto_flush=auto_flush, compression_level=4)
    c = ctx.begin() + b''.join(ctx.compress(data[i:i + 7777]) for i in range(0, len(data), 7777)) + ctx.flush()
    check(lz4_cmd_decode(c) == data, 'lz4 -d of streamed frame auto_flush=%s' % auto_flush)
for args in (['-1'], ['-9'], ['-12', '--no-frame-crc'], ['-1', '-B4', '-BD'], ['-3', '-BX', '-B7'], ['--content-size']):
    c = lz4_cmd_encode(data, args)
    dec = lz4.frame.LZ4FrameDecompressor()
    out = b''.join(dec.decompress(c[i:i + 1000]) for i in range(0, len(c), 1000))
    check(out == data and dec.eof, 'decoding the frame of lz4 %s' % ' '.join(args))
c = lz4_cmd_encode(dictionary[:20000], ['-1']) + lz4_cmd_encode(data, ['-9'])
check(lz4.frame.decompress(c) == dictionary[:20000], 'first of two frames')
# A damaged frame is an error, not data.
c = bytearray(lz4.frame.compress(data, content_checksum=True))
c[len(c) // 2] ^= 0x55
try:
    lz4.frame.decompress(bytes(c))
    check(False, 'damaged frame accepted')
except RuntimeError:
    pass
if fails:
    sys.exit('%d failures' % fails)
print('python-lz4 clients: all passed')
