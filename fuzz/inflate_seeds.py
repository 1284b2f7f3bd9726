# Writes raw DEFLATE streams of a few texts at every level and strategy into the corpus folder given.
import os, sys, zlib

texts = [b"", b"a", b"abcabcabcabc" * 40, bytes(range(256)) * 8, b"theme " * 500 + bytes(3000)]
folder = sys.argv[1]
for t, text in enumerate(texts):
    for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE):
        for level in range(10):
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
            with open(os.path.join(folder, "seed-%d-%d-%d" % (t, strategy, level)), "wb") as f:
                f.write(c.compress(text) + c.flush())
